#pragma once
// The product chooser: the music view or the photo view, the identity's page of more
// products, and the download of Archivane, another program of the same maker.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace melodrift {

class TProductForm : public QDialog
{
    Q_OBJECT

public:
    explicit TProductForm(QWidget* AOwner);

    // Labels and addresses; an empty AProductName gives the generic labels, an empty AMoreUrl
    // hides "More products ...".
    void SetProductName(const QString& AProductName, const QString& AArchivaneUrl, const QString& AMoreUrl);

    // 0 none (closed otherwise), 1 music, 2 photo.
    int SelectedProductId = 0;

    QLabel* MLb = nullptr;
    QLabel* PLb = nullptr;
    QPushButton* MusicBtn = nullptr;
    QPushButton* PhotoBtn = nullptr;
    QPushButton* ArchivaneBtn = nullptr;
    QPushButton* MoreBtn = nullptr;

public slots:
    void MusicBtnClick();
    void PhotoBtnClick();
    void MoreBtnClick();
    void ArchivaneBtnClick();

private:
    QString FMoreUrl;
    QString FArchivaneUrl;
};

} // namespace melodrift
