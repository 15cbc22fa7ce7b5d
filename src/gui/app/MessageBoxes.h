#pragma once
// The program's message boxes, page and folder opening and folder choosing, behind one seam:
// a test switches to scripted mode, sets the next answers and reads back what was shown, so
// that no modal box ever waits for a click under the offscreen platform.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <vector>

class QWidget;

namespace melodrift {

enum class TBoxKind : std::uint8_t { bkInformation = 0, bkWarning = 1, bkConfirmation = 2 };

struct TShownBox
{
    TBoxKind Kind = TBoxKind::bkInformation;
    // The text as the program wrote it ("\r" for a line break).
    QString Text;
    bool OkCancel = false;
};

namespace MessageBoxes {

// Shows a standard box with OK (or OK and Cancel); true when the user chose OK. Message texts
// use "\r" as their line break.
bool Show(QWidget* AParent, TBoxKind AKind, const QString& AText, bool AOkCancel = false);
inline void Information(QWidget* AParent, const QString& AText)
{
    Show(AParent, TBoxKind::bkInformation, AText);
}
inline void Warning(QWidget* AParent, const QString& AText)
{
    Show(AParent, TBoxKind::bkWarning, AText);
}
inline bool Confirm(QWidget* AParent, const QString& AText)
{
    return Show(AParent, TBoxKind::bkConfirmation, AText, true);
}

// Opens a page, a file or a folder with the desktop's own program. A local file that does not
// exist, or an address no program takes, is told to the user in a warning instead.
void OpenUrl(const QUrl& AUrl);
// A folder the user picks, empty when cancelled.
QString ChooseFolder(QWidget* AParent, const QString& ACaption, const QString& AStart = QString());

// --- test seam -----------------------------------------------------------------------------
// In scripted mode nothing is shown or opened: boxes and opened addresses are recorded, boxes
// answer with the queued answers (OK when none is queued), folder choices with the queued folders.
void SetScripted(bool AScripted);
bool Scripted();
void QueueAnswer(bool AOk);
void QueueFolder(const QString& AFolder);
// What was shown and opened since the last call; clears the record.
std::vector<TShownBox> TakeShown();
QStringList TakeOpened();

} // namespace MessageBoxes

} // namespace melodrift
