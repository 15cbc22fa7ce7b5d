/*
 * Builds the fixed-size options dialog, fills it per kind from the stored settings, and checks the
 * typed destination on OK. Prepare must run before the dialog is shown, since it fills the style
 * list that LoadSettings bounds the stored index by. OKBtnClick leaves the final destination,
 * ending in '/', in DestEdt. AcceptDestination finds the confirmed dialog again by that text and
 * writes its choices back only once the caller's check accepts the destination.
 */
#include "gui/dialogs/TransForm.h"

#include "core/music/Naming.h"
#include "gui/app/ProductInfo.h"
#include "gui/dialogs/Prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace melodrift {

namespace {

// Keys of the stored choices: music and photo keep separate destinations and styles, and only
// music stores the library flag.
const char* const cMediaDest = "MediaDest";
const char* const cMediaToiTunes = "MediaToiTunes";
const char* const cOrgnize = "Orgnize";
const char* const cPicDest = "PicDest";
const char* const cPicOrgnize = "PicOrgnize";

// Any read or format error makes the store unusable, and then nothing is read or written.
bool SettingsUsable(const QSettings& ASettings)
{
    return ASettings.status() == QSettings::NoError;
}

} // namespace

// Every code unit up to 0x20 counts as blank, so tabs and line breaks go too: "\t /music \r\n"
// gives "/music". Blanks inside stay, and all-blank input gives an empty string.
QString TrimControls(const QString& AText)
{
    qsizetype first = 0;
    qsizetype last = AText.size();
    while (first < last && AText.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && AText.at(last - 1).unicode() <= 0x20)
        --last;
    return AText.mid(first, last - first);
}

TTransForm::TTransForm(QWidget* AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Prepare to transfer"));
    setFixedSize(533, 224);

    auto* band = new QFrame(this);
    band->setGeometry(0, 0, 533, 49);
    band->setStyleSheet(
        QStringLiteral("background-color: rgb(248,248,248); border-bottom: 1px solid white;"));

    InfoLb = new QLabel(QStringLiteral("Ready"), this);
    InfoLb->setGeometry(9, 16, 515, 20);

    auto* destLabel = new QLabel(QStringLiteral("Save to:"), this);
    DestEdt = new QLineEdit(this);
    DestEdt->setGeometry(64, 64, 421, 24);
    destLabel->setBuddy(DestEdt);
    destLabel->adjustSize();
    // Right-aligned 5 pixels left of the edit and centred on its 24-pixel height: a label 16 high
    // sits at y 68.
    destLabel->move(64 - 5 - destLabel->width(), 64 + (24 - destLabel->height()) / 2);

    BrowseBtn = new QToolButton(this);
    BrowseBtn->setGeometry(493, 64, 30, 29);
    BrowseBtn->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    BrowseBtn->setToolTip(QStringLiteral("Save files to"));
    connect(BrowseBtn, &QToolButton::clicked, this, &TTransForm::BrowseBtnClick);

    FormatCb = new QComboBox(this);
    FormatCb->setGeometry(64, 100, 422, 24);
    FormatCb->setEditable(false);

    iTunesCb =
        new QCheckBox(QStringLiteral("Add tracks and playlists to my music library automatically"), this);
    iTunesCb->setGeometry(9, 131, 384, 22);
    iTunesCb->setChecked(true);

    auto* bevel = new QFrame(this);
    bevel->setGeometry(10, 160, 515, 2);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);

    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setGeometry(9, 176, 98, 36);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    OKBtn = new QPushButton(QStringLiteral("Start Transfer"), this);
    OKBtn->setGeometry(384, 176, 140, 36);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &TTransForm::OKBtnClick);
}

void TTransForm::Prepare(const QString& AInfo, bool AIsMusic)
{
    FIsMusic = AIsMusic;
    InfoLb->setText(QStringLiteral("Transfer selected ") + AInfo);
    iTunesCb->setVisible(AIsMusic);
    // Cleared first so that a second Prepare does not append the list again; LoadSettings comes
    // after the filling because it checks the stored index against the list's length.
    FormatCb->clear();
    if (AIsMusic) {
        for (std::string_view text : cMusicStyleTexts)
            FormatCb->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    } else {
        for (std::string_view text : cPhotoStyleTexts)
            FormatCb->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    LoadSettings(AIsMusic);
}

void TTransForm::LoadSettings(bool AIsMusic)
{
    // Reset before the store is opened, so an unusable store leaves style 0 recorded.
    FOrganize = 0;
    const auto settings = OpenSettings();
    if (!SettingsUsable(*settings))
        return;
    bool ok = false;
    if (AIsMusic) {
        // A missing flag leaves the check box as it is; a style that is missing or not a number,
        // such as "x", stays 0.
        if (settings->contains(QLatin1String(cMediaToiTunes)))
            iTunesCb->setChecked(settings->value(QLatin1String(cMediaToiTunes)).toInt() != 0);
        if (settings->contains(QLatin1String(cOrgnize))) {
            const int value = settings->value(QLatin1String(cOrgnize)).toInt(&ok);
            FOrganize = ok ? value : 0;
        }
        // Read even when missing: a missing key gives an empty string, so the edit is emptied.
        DestEdt->setText(settings->value(QLatin1String(cMediaDest)).toString());
    } else {
        DestEdt->setText(settings->value(QLatin1String(cPicDest)).toString());
        if (settings->contains(QLatin1String(cPicOrgnize))) {
            const int value = settings->value(QLatin1String(cPicOrgnize)).toInt(&ok);
            FOrganize = ok ? value : 0;
        }
    }
    // A stored index from another version of the list (or a hand-edited file) picks the first.
    if (FOrganize < 0 || FOrganize >= FormatCb->count())
        FOrganize = 0;
    FormatCb->setCurrentIndex(FOrganize);
}

void TTransForm::SaveSettings(bool AIsMusic)
{
    const auto settings = OpenSettings();
    // Skipped silently when the store cannot be read or written.
    if (!SettingsUsable(*settings) || !settings->isWritable())
        return;
    const QString dest = TrimControls(DestEdt->text());
    if (AIsMusic) {
        settings->setValue(QLatin1String(cMediaDest), dest);
        settings->setValue(QLatin1String(cMediaToiTunes), iTunesCb->isChecked() ? 1 : 0);
        settings->setValue(QLatin1String(cOrgnize), FormatCb->currentIndex());
    } else {
        settings->setValue(QLatin1String(cPicDest), dest);
        settings->setValue(QLatin1String(cPicOrgnize), FormatCb->currentIndex());
    }
    settings->sync();
}

void TTransForm::OKBtnClick()
{
    QString dest = TrimControls(DestEdt->text());
    // The trimmed text is written back so the edit shows exactly what is checked and later read.
    DestEdt->setText(dest);
    if (dest.isEmpty()) {
        ShowMessage(this, TPromptKind::pkWarning,
                    QStringLiteral("Please input a valid folder to save the files."));
        return;
    }
    // The edit, not dest, gains the '/': "  /music " ends as "/music/", the text the caller reads
    // and passes back to AcceptDestination.
    if (!dest.endsWith(QLatin1Char('/')))
        DestEdt->setText(dest + QLatin1Char('/'));
    // The choices are stored once the caller accepted the destination (AcceptDestination): a
    // refused one must not become the next default.
    FOrganize = FormatCb->currentIndex();
    accept();
}

void TTransForm::BrowseBtnClick()
{
    const QString folder = ChooseFolder(this, QStringLiteral("Save files to"));
    if (!folder.isEmpty())
        DestEdt->setText(QDir::toNativeSeparators(folder));
}

std::string TTransForm::AcceptDestination(QWidget* AParent, const QString& ADest,
                                          const std::function<bool(std::string& APath)>& ASetDest)
{
    std::string path = ADest.toStdString();
    // ASetDest may rewrite path: on a refusal it holds the message shown below, on success the
    // destination as the library took it, which is what is returned.
    if (!ASetDest(path)) {
        ShowMessage(AParent, TPromptKind::pkWarning, QString::fromStdString(path));
        return {};
    }
    // The dialog that was confirmed with this destination is the caller's child; its choices
    // become the stored defaults now.
    if (AParent != nullptr) {
        for (TTransForm* form : AParent->findChildren<TTransForm*>(Qt::FindDirectChildrenOnly)) {
            // Only an accepted dialog whose edit still holds exactly ADest is saved, and only the
            // first such child.
            if (form->result() == QDialog::Accepted && form->DestEdt->text() == ADest) {
                form->SaveSettings(form->FIsMusic);
                break;
            }
        }
    }
    return path;
}

} // namespace melodrift
