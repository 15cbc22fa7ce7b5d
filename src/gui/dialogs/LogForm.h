#pragma once
// The error log window: one read-only text.

#include <QDialog>

class QPlainTextEdit;

namespace melodrift {

class TLogForm : public QDialog
{
    Q_OBJECT

public:
    explicit TLogForm(QWidget* AOwner);

    QString Text() const;
    // Log texts break their lines with CR LF.
    void SetText(const QString& AText);

    QPlainTextEdit* LogMem = nullptr;
};

} // namespace melodrift
