#pragma once
// The program's main window. For now it only carries the program's name and version in
// its title; the device session, the views and the menu join it later.

#include <QMainWindow>

namespace melodrift {

class TMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMainWindow(QWidget* AParent = nullptr);
};

} // namespace melodrift
