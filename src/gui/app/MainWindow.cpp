#include "gui/app/MainWindow.h"

#include <QString>
#include <QWidget>

namespace melodrift {

namespace {

const char* const cProductName = "Melodrift";
// The version text follows the product name after one space in the title.
const char* const cVersionText = MELODRIFT_VERSION_TEXT;

} // namespace

TMainWindow::TMainWindow(QWidget* AParent) : QMainWindow(AParent)
{
    setWindowTitle(QString::fromUtf8(cProductName) + QLatin1Char(' ') + QString::fromUtf8(cVersionText));
    setCentralWidget(new QWidget(this));
}

} // namespace melodrift
