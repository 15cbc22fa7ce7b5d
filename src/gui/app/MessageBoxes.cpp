/*
 * Routes every message box, opened address and folder choice through one process-wide record. When
 * it is scripted, calls are recorded and answered from queues; otherwise the standard Qt dialogs
 * and the desktop's services run. SetScripted resets the whole record, so answers and folders must
 * be queued after it. TakeShown and TakeOpened hand back what was recorded and leave it empty.
 */
#include "gui/app/MessageBoxes.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <deque>

namespace melodrift::MessageBoxes {

namespace {

// The one state every function here shares; it lives for the whole process and is replaced whole
// by SetScripted.
struct TScript
{
    bool Scripted = false;
    std::deque<bool> Answers;
    std::deque<QString> Folders;
    std::vector<TShownBox> Shown;
    QStringList Opened;
};

TScript& Script()
{
    static TScript script;
    return script;
}

// Turns the program's "\r" breaks into the "\n" that QMessageBox shows; CR LF is replaced first,
// so "a\r\nb" gives one break, not two.
QString DisplayText(const QString& AText)
{
    QString text = AText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

bool Show(QWidget* AParent, TBoxKind AKind, const QString& AText, bool AOkCancel)
{
    TScript& script = Script();
    if (script.Scripted) {
        // The text is recorded as written, still with "\r"; with no answer queued the box counts
        // as OK.
        script.Shown.push_back({AKind, AText, AOkCancel});
        if (script.Answers.empty())
            return true;
        const bool answer = script.Answers.front();
        script.Answers.pop_front();
        return answer;
    }
    const QMessageBox::StandardButtons buttons =
        AOkCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::StandardButtons(QMessageBox::Ok);
    const QString title = QApplication::applicationDisplayName();
    const QString text = DisplayText(AText);
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    switch (AKind) {
    case TBoxKind::bkInformation:
        answer = QMessageBox::information(AParent, title, text, buttons, QMessageBox::Ok);
        break;
    case TBoxKind::bkWarning:
        answer = QMessageBox::warning(AParent, title, text, buttons, QMessageBox::Ok);
        break;
    case TBoxKind::bkConfirmation:
        answer = QMessageBox::question(AParent, title, text, buttons, QMessageBox::Ok);
        break;
    }
    // Cancel, or any way of closing the box other than OK, gives false.
    return answer == QMessageBox::Ok;
}

void OpenUrl(const QUrl& AUrl)
{
    // The local pages live beside the program (<bin>/../share/melodrift/web); a copy of the
    // program moved elsewhere has none.
    if (AUrl.isLocalFile() && !QFileInfo::exists(AUrl.toLocalFile())) {
        // This check comes before the scripted branch, so in scripted mode a missing local file is
        // recorded as a warning box, not as an opened address.
        Warning(QApplication::activeWindow(), QStringLiteral("This page is not installed:\r") + AUrl.toLocalFile() +
                                                  QStringLiteral("\r\rThe program looks for its pages in "
                                                                 "share/melodrift/web beside its bin folder."));
        return;
    }
    TScript& script = Script();
    if (script.Scripted) {
        script.Opened.push_back(AUrl.toString());
        return;
    }
    if (!QDesktopServices::openUrl(AUrl))
        Warning(QApplication::activeWindow(),
                QStringLiteral("No program is set up to open this address:\r") + AUrl.toString());
}

QString ChooseFolder(QWidget* AParent, const QString& ACaption, const QString& AStart)
{
    TScript& script = Script();
    if (script.Scripted) {
        // An empty queue answers like a cancelled dialog: an empty string.
        if (script.Folders.empty())
            return QString();
        QString folder = script.Folders.front();
        script.Folders.pop_front();
        return folder;
    }
    return QFileDialog::getExistingDirectory(AParent, ACaption, AStart);
}

void SetScripted(bool AScripted)
{
    TScript& script = Script();
    // Drops queued answers and folders and unread records, whether scripting is turned on or off.
    script = TScript();
    script.Scripted = AScripted;
}

bool Scripted()
{
    return Script().Scripted;
}

void QueueAnswer(bool AOk)
{
    Script().Answers.push_back(AOk);
}

void QueueFolder(const QString& AFolder)
{
    Script().Folders.push_back(AFolder);
}

std::vector<TShownBox> TakeShown()
{
    std::vector<TShownBox> shown;
    // Swapping hands the records to the caller and leaves the shared list empty for the next
    // round.
    shown.swap(Script().Shown);
    return shown;
}

QStringList TakeOpened()
{
    QStringList opened;
    opened.swap(Script().Opened);
    return opened;
}

} // namespace melodrift::MessageBoxes
