/*
 * Lays out three product rows, each a picture, a name, a description and an Open button, at 120
 * dpi positions scaled by Scaled, with separator lines and a "More products ..." button below
 * them. Music and Photo set SelectedProductId and accept the dialog. More and Archivane open the
 * addresses kept by SetProductName through MessageBoxes, and Archivane asks first. The constructor
 * calls SetProductName with empty values, so the labels start generic and More starts hidden.
 */
#include "gui/dialogs/ProductForm.h"

#include "gui/app/MessageBoxes.h"
#include "gui/app/Scale.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace melodrift {

namespace {

struct TRow
{
    int Top;
    const char* Picture;
    const char* Description;
};

QFont NameFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(Scaled(17));
    font.setBold(true);
    return font;
}

} // namespace

TProductForm::TProductForm(QWidget* AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Select the Product"));
    setFixedSize(Scaled(602), Scaled(334));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);

    // Top is the row's y at 120 dpi: the name sits 6 above it, the description 20 below and the
    // button 12 below.
    const TRow rows[] = {
        {24, ":/pictures/product-music.svg", "Transfer music, movies and books to PC and iTunes library"},
        {112, ":/pictures/product-photo.svg", "Transfer pictures and photos from iPod and iPhone to PC"},
        {208, ":/pictures/product-archivane.svg", "Recover Messages, Contacts and more from iPhone backup and iCloud"},
    };
    QLabel* names[3] = {};
    QPushButton* buttons[3] = {};
    // Scaled(60) is (5760+60)/120 = 48 pixels, the same for width and height.
    const int pictureSize = Scaled(60);
    for (int i = 0; i < 3; ++i) {
        const TRow& row = rows[i];
        auto* picture = new QLabel(this);
        // The picture is rendered once, for the ratio of the screen the dialog is on while it is
        // built.
        picture->setPixmap(Picture(QString::fromLatin1(row.Picture), QSize(pictureSize, pictureSize), devicePixelRatioF()));
        picture->setGeometry(Scaled(16), Scaled(row.Top), pictureSize, pictureSize);
        names[i] = new QLabel(this);
        names[i]->setFont(NameFont());
        names[i]->setGeometry(Scaled(96), Scaled(row.Top - 6), Scaled(392), Scaled(26));
        // Two lines at most, clear of the line below the row whatever the font.
        auto* description = new QLabel(QString::fromUtf8(row.Description), this);
        description->setWordWrap(true);
        description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        description->setGeometry(Scaled(96), Scaled(row.Top + 20), Scaled(392), Scaled(44));
        buttons[i] = new QPushButton(QStringLiteral("Open"), this);
        buttons[i]->setGeometry(Scaled(496), Scaled(row.Top + 12), Scaled(92), Scaled(36));
    }
    // Only the third name is fixed; SetProductName sets the first two.
    names[2]->setText(QStringLiteral("Archivane"));
    MLb = names[0];
    PLb = names[1];
    MusicBtn = buttons[0];
    PhotoBtn = buttons[1];
    ArchivaneBtn = buttons[2];
    MLb->setObjectName(QStringLiteral("MLb"));
    PLb->setObjectName(QStringLiteral("PLb"));

    // Each line lies between rows: 89 is below the first picture (24+60) and above 112; 273 is
    // just under the third description (208+20+44).
    for (const int top : {89, 184, 273}) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        // The height of 2 pixels is not scaled, so the line stays thin on any screen.
        line->setGeometry(Scaled(16), Scaled(top), Scaled(572), 2);
    }

    MoreBtn = new QPushButton(QStringLiteral("More products ..."), this);
    MoreBtn->setGeometry(Scaled(16), Scaled(288), Scaled(153), Scaled(36));

    // No button is the default: Enter must not pick a product by accident.
    for (QPushButton* button : {MusicBtn, PhotoBtn, ArchivaneBtn, MoreBtn})
        button->setAutoDefault(false);

    connect(MusicBtn, &QPushButton::clicked, this, &TProductForm::MusicBtnClick);
    connect(PhotoBtn, &QPushButton::clicked, this, &TProductForm::PhotoBtnClick);
    connect(MoreBtn, &QPushButton::clicked, this, &TProductForm::MoreBtnClick);
    connect(ArchivaneBtn, &QPushButton::clicked, this, &TProductForm::ArchivaneBtnClick);
    SetProductName(QString(), QString(), QString());
}

void TProductForm::SetProductName(const QString& AProductName, const QString& AArchivaneUrl, const QString& AMoreUrl)
{
    // Any earlier choice is cleared, so a dialog shown again starts at 0 until a button is
    // pressed.
    SelectedProductId = 0;
    if (!AProductName.isEmpty()) {
        MLb->setText(AProductName + QStringLiteral(" Music"));
        PLb->setText(AProductName + QStringLiteral(" Photo"));
    } else {
        MLb->setText(QStringLiteral("Music Transfer"));
        PLb->setText(QStringLiteral("Photo Transfer"));
    }
    FMoreUrl = AMoreUrl;
    FArchivaneUrl = AArchivaneUrl;
    // The button is hidden when there is no address; FMoreUrl is then empty.
    MoreBtn->setVisible(!AMoreUrl.isEmpty());
}

void TProductForm::MusicBtnClick()
{
    // accept closes the dialog as accepted; the caller reads 1 (music) or 2 (photo) from
    // SelectedProductId.
    SelectedProductId = 1;
    accept();
}

void TProductForm::PhotoBtnClick()
{
    SelectedProductId = 2;
    accept();
}

void TProductForm::MoreBtnClick()
{
    MessageBoxes::OpenUrl(QUrl(FMoreUrl));
}

void TProductForm::ArchivaneBtnClick()
{
    // When the user answers Cancel nothing opens, and the dialog stays open because accept is
    // never called.
    if (MessageBoxes::Confirm(this, QStringLiteral("Do you want to download Archivane now?")))
        MessageBoxes::OpenUrl(QUrl(FArchivaneUrl));
}

} // namespace melodrift
