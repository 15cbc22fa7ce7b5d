#pragma once
// "Prepare to transfer": the options of one transfer (destination folder, organisation style
// and, for music, whether the copied tracks go into the user's music library), shown before
// the progress dialog. The choices are remembered in the settings of the identity.

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace melodrift {

class TTransForm : public QDialog
{
    Q_OBJECT

public:
    explicit TTransForm(QWidget* AOwner);

    // Fills the dialog before it is shown: "Transfer selected " + AInfo, the style list of the
    // kind, the check box only for music, then the stored settings.
    void Prepare(const QString& AInfo, bool AIsMusic);
    void LoadSettings(bool AIsMusic);
    void SaveSettings(bool AIsMusic);

    // After the dialog was confirmed, the caller hands the destination to the library's check
    // (ASetDest: the music or photo library's SetDestFolder, which replaces its argument by the
    // message on a refusal). A refusal is shown as a warning; the destination as accepted, or
    // empty. Only an accepted destination stores the choices of the confirmed dialog (the
    // child of AParent whose DestEdt holds ADest) as the next defaults.
    static std::string AcceptDestination(QWidget* AParent, const QString& ADest,
                                         const std::function<bool(std::string& APath)>& ASetDest);

    // Controls read by the caller after OK.
    QLabel* InfoLb;
    QCheckBox* iTunesCb; // NOLINT(readability-identifier-naming): the control keeps its own name
    QLineEdit* DestEdt;
    QComboBox* FormatCb;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QToolButton* BrowseBtn;
    // The style index selected when the dialog closed with OK.
    int FOrganize = 0;

private slots:
    void OKBtnClick();
    void BrowseBtnClick();

private:
    bool FIsMusic = true;
};

// AText without leading and trailing blanks and control characters.
QString TrimControls(const QString& AText);

} // namespace melodrift
