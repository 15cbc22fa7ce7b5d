#include "gui/app/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    melodrift::TMainWindow window;
    window.show();
    return QApplication::exec();
}
