/*
 * Routes each prompt to its test seam when one is set, otherwise to the Qt message box, folder
 * dialog or desktop service.
 */
#include "gui/dialogs/Prompts.h"

#include "gui/app/ProductInfo.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace melodrift {

TPromptSeams& PromptSeams()
{
    // Created on first use and shared by every caller.
    static TPromptSeams seams;
    return seams;
}

bool ShowMessage(QWidget* AParent, TPromptKind AKind, const QString& AText)
{
    if (PromptSeams().Message)
        return PromptSeams().Message(AKind, AText);
    // Only the real box rewrites "\r"; a seam receives AText unchanged.
    QString text = AText;
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QString title = ProductInfo.Name;
    switch (AKind) {
    case TPromptKind::pkInformation:
        QMessageBox::information(AParent, title, text, QMessageBox::Ok);
        return true;
    case TPromptKind::pkWarning:
        QMessageBox::warning(AParent, title, text, QMessageBox::Ok);
        return true;
    case TPromptKind::pkQuestion:
        break;
    }
    // Reached by pkQuestion and by any value outside the enum; only OK counts as yes, while
    // information and warning always return true.
    return QMessageBox::question(AParent, title, text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

QString ChooseFolder(QWidget* AParent, const QString& ATitle)
{
    if (PromptSeams().Folder)
        return PromptSeams().Folder(ATitle);
    return QFileDialog::getExistingDirectory(AParent, ATitle, QDir::homePath(), QFileDialog::ShowDirsOnly);
}

void OpenFolder(const QString& APath)
{
    if (PromptSeams().Open) {
        PromptSeams().Open(APath);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(APath));
}

} // namespace melodrift
