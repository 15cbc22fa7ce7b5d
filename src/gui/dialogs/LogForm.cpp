/*
 * Builds a fixed-size dialog whose only child is a read-only text box filling it edge to edge.
 * SetText changes CR LF and lone CR to "\n" before showing it, so Text gives "\n" breaks, not the
 * ones passed in.
 */
#include "gui/dialogs/LogForm.h"

#include "gui/app/Scale.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace melodrift {

TLogForm::TLogForm(QWidget* AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Error Log"));
    // Sizes are for 120 dpi; Scaled(507) is (507*96+60)/120 = 406.
    setFixedSize(Scaled(507), Scaled(433));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    LogMem = new QPlainTextEdit(this);
    LogMem->setReadOnly(true);
    LogMem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMem->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LogMem);
}

QString TLogForm::Text() const
{
    return LogMem->toPlainText();
}

void TLogForm::SetText(const QString& AText)
{
    QString text = AText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    LogMem->setPlainText(text);
}

} // namespace melodrift
