#pragma once
// Qt Test classes of the GUI all run in the one gui_tests executable. A test file defines
// its QObject test class and registers it once, in the class's namespace, in place of QTEST_MAIN:
//
//     MELODRIFT_GUI_TEST(TMainWindowTest)
//     #include "MainWindowTest.moc"
//
// `gui_tests` runs every class; `gui_tests TMainWindowTest [qtest options]` runs one.
//
// A class that changes the whole process for good (a private mount namespace, say) registers
// with MELODRIFT_GUI_TEST_OWN_PROCESS: it runs only when named, as its own ctest entry.

#include <QObject>

#include <functional>
#include <memory>

namespace melodrift::test {

using TGuiTestFactory = std::function<std::unique_ptr<QObject>()>;

// Returns a dummy value so that registration can happen in a namespace-scope initializer.
int RegisterGuiTest(const char* AName, TGuiTestFactory AFactory, bool AOwnProcess = false);

} // namespace melodrift::test

#define MELODRIFT_GUI_TEST(AClass)                                                                           \
    namespace {                                                                                              \
    const int AClass##Registration = ::melodrift::test::RegisterGuiTest(                                     \
        #AClass, [] { return std::unique_ptr<QObject>(std::make_unique<AClass>()); });                       \
    }

#define MELODRIFT_GUI_TEST_OWN_PROCESS(AClass)                                                               \
    namespace {                                                                                              \
    const int AClass##Registration = ::melodrift::test::RegisterGuiTest(                                     \
        #AClass, [] { return std::unique_ptr<QObject>(std::make_unique<AClass>()); }, true);                 \
    }
