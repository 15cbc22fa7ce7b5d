#include "GuiTest.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace melodrift::test {

namespace {

struct TRegisteredTest
{
    std::string Name;
    TGuiTestFactory Factory;
    bool OwnProcess = false;
};

// A function-local list, so that registrations from other files' static initializers find
// it constructed whatever the initialization order.
std::vector<TRegisteredTest>& Registry()
{
    static std::vector<TRegisteredTest> registry;
    return registry;
}

} // namespace

int RegisterGuiTest(const char* AName, TGuiTestFactory AFactory, bool AOwnProcess)
{
    Registry().push_back({AName, std::move(AFactory), AOwnProcess});
    return static_cast<int>(Registry().size());
}

} // namespace melodrift::test

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTest::setMainSourcePath(__FILE__);

    const auto& registry = melodrift::test::Registry();
    // An optional first argument names the one class to run; the rest goes to QTest.
    const char* only = nullptr;
    std::vector<char*> args(argv, argv + argc);
    if (argc > 1 && argv[1][0] != '-') {
        only = argv[1];
        args.erase(args.begin() + 1);
    }

    int failures = 0;
    bool found = false;
    for (const auto& entry : registry) {
        if (only != nullptr ? entry.Name != only : entry.OwnProcess)
            continue;
        found = true;
        auto testObject = entry.Factory();
        failures += QTest::qExec(testObject.get(), static_cast<int>(args.size()), args.data());
    }
    if (!found) {
        std::fprintf(stderr, "gui_tests: no test class %s\n", only != nullptr ? only : "registered");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
