#pragma once
// Answers the program's message boxes, folder chooser and folder opening in place of a person,
// and records what they were asked; the seams are cleared again when the recorder goes.

#include "gui/dialogs/Prompts.h"

#include <QStringList>

namespace melodrift::test {

struct TPromptRecorder
{
    TPromptRecorder()
    {
        PromptSeams().Message = [this](TPromptKind, const QString& AText) {
            Messages << AText;
            return true;
        };
        PromptSeams().Folder = [this](const QString&) { return ChosenFolder; };
        PromptSeams().Open = [this](const QString& APath) { Opened << APath; };
    }
    ~TPromptRecorder() { PromptSeams() = {}; }
    TPromptRecorder(const TPromptRecorder&) = delete;
    TPromptRecorder& operator=(const TPromptRecorder&) = delete;

    QStringList Messages;
    QStringList Opened;
    // The folder chooser's next answer; empty: the user cancels.
    QString ChosenFolder;
};

} // namespace melodrift::test
