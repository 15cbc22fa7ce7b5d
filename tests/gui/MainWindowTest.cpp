#include "GuiTest.h"

#include "gui/app/MainForm.h"

#include <QTest>

namespace melodrift::test {

class TMainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void TitleIsNameAndVersion()
    {
        TMainForm window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Melodrift 8.3"));
        QVERIFY(window.centralWidget() != nullptr);
    }
};

MELODRIFT_GUI_TEST(TMainWindowTest)

} // namespace melodrift::test

#include "MainWindowTest.moc"
