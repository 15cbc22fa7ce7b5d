#pragma once
// The program's modal questions to the user: standard message boxes, the folder chooser, and
// opening a folder in the file manager. Each goes through a replaceable function, so that a
// test sets the next answer instead of a person clicking (the seams below).

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace melodrift {

enum class TPromptKind : std::uint8_t { pkInformation = 0, pkWarning = 1, pkQuestion = 2 };

// A message box with OK (a question also has Cancel); "\r" in AText becomes a line break.
// True when the user answered OK.
bool ShowMessage(QWidget* AParent, TPromptKind AKind, const QString& AText);
// The folder chooser; the chosen folder, or empty when the user cancelled.
QString ChooseFolder(QWidget* AParent, const QString& ATitle);
// Shows a local folder in the user's file manager.
void OpenFolder(const QString& APath);

// Test seams: when set, they answer in place of the real dialogs and the file manager.
struct TPromptSeams
{
    std::function<bool(TPromptKind AKind, const QString& AText)> Message;
    std::function<QString(const QString& ATitle)> Folder;
    std::function<void(const QString& APath)> Open;
};
TPromptSeams& PromptSeams();

} // namespace melodrift
