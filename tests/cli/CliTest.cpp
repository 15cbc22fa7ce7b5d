// The command line itself: help on every command, the version, mistyped commands.
#include "CliRun.h"

#include <gtest/gtest.h>

namespace melodrift::cli {
namespace {

// Each way of asking for help (bare flags, the help command, and --help after a subcommand or even
// after other options) must exit with cExitOk, print nothing on stderr, and begin stdout with the
// usage line of the command asked about.
TEST(TCliTest, EveryCommandHasItsHelp)
{
    struct TCase
    {
        std::vector<std::string> Args;
        std::string Usage; // how the help starts
    };
    const TCase cases[] = {
        {{"--help"}, "Usage: melodrift-cli COMMAND"},
        {{"-h"}, "Usage: melodrift-cli COMMAND"},
        {{"help"}, "Usage: melodrift-cli COMMAND"},
        {{"devices", "--help"}, "Usage: melodrift-cli devices"},
        {{"music", "--help"}, "Usage: melodrift-cli music list|copy"},
        {{"help", "music"}, "Usage: melodrift-cli music list|copy"},
        {{"music", "list", "-h"}, "Usage: melodrift-cli music list"},
        {{"music", "copy", "--help"}, "Usage: melodrift-cli music copy"},
        {{"music", "copy", "--to", "x", "--help"}, "Usage: melodrift-cli music copy"},
        {{"help", "music", "copy"}, "Usage: melodrift-cli music copy"},
        {{"photos", "list", "--help"}, "Usage: melodrift-cli photos list"},
        {{"photos", "export", "--help"}, "Usage: melodrift-cli photos export"},
        {{"help", "help"}, "Usage: melodrift-cli help"},
    };
    for (const TCase& c : cases) {
        const TRun run = RunCommand(c.Args);
        // The trace names the first one or two arguments, so a failing case can be told apart in
        // the output.
        SCOPED_TRACE(c.Args.front() + (c.Args.size() > 1 ? " " + c.Args[1] : ""));
        EXPECT_EQ(run.Code, cExitOk) << run.Err;
        // rfind from position 0 can only match at the start, so the result is 0 exactly when the
        // output begins with the expected usage.
        EXPECT_EQ(run.Out.rfind(c.Usage, 0), 0u) << run.Out;
        EXPECT_EQ(run.Err, "");
    }
    // The copy's help documents its defaults.
    const std::string copy = RunCommand({"music", "copy", "--help"}).Out;
    EXPECT_TRUE(Has(copy, "by default the music folder")) << copy;
    EXPECT_TRUE(Has(copy, "(default 1)")) << copy;
}

TEST(TCliTest, VersionAndAMissingCommand)
{
    const TRun version = RunCommand({"--version"});
    EXPECT_EQ(version.Code, cExitOk);
    EXPECT_EQ(version.Out.rfind("melodrift-cli ", 0), 0u);
    // A dot anywhere in the output is taken as the sign that a version number follows the program
    // name.
    EXPECT_NE(version.Out.find('.'), std::string::npos) << version.Out;

    // No arguments at all is a usage error: the general usage goes to stderr and stdout stays
    // empty.
    const TRun none = RunCommand({});
    EXPECT_EQ(none.Code, cExitUsage);
    EXPECT_EQ(none.Out, "");
    EXPECT_TRUE(Has(none.Err, "Usage: melodrift-cli COMMAND"));
}

// An unknown word gets the closest command of its level, candidates from several commands, or the
// full command list when nothing is close; every case exits with cExitUsage. An unknown subcommand
// wins over a --help after it.
TEST(TCliTest, MistypedCommandsGetASuggestion)
{
    struct TCase
    {
        std::vector<std::string> Args;
        std::string Message;
    };
    const TCase cases[] = {
        {{"music", "lst"}, "melodrift-cli music: unknown command 'lst'; did you mean 'list'?\n"},
        {{"musc", "list"}, "melodrift-cli: unknown command 'musc'; did you mean 'music'?\n"},
        {{"photos", "exprot"}, "melodrift-cli photos: unknown command 'exprot'; did you mean 'export'?\n"},
        {{"help", "music", "cpy"}, "melodrift-cli music: unknown command 'cpy'; did you mean 'copy'?\n"},
        {{"music", "zzz", "--help"}, "melodrift-cli music: unknown command 'zzz' (commands: list, copy)\n"},
        {{"backup"}, "melodrift-cli: unknown command 'backup' (commands: devices, music, photos, help)\n"},
        {{"lst"}, "melodrift-cli: unknown command 'lst'; did you mean 'music list' or 'photos list'?\n"},
        {{"export"}, "melodrift-cli: unknown command 'export'; did you mean 'photos export'?\n"},
    };
    for (const TCase& c : cases) {
        const TRun run = RunCommand(c.Args);
        EXPECT_EQ(run.Code, cExitUsage) << c.Message;
        EXPECT_EQ(run.Out, "");
        // Only the message's prefix is compared, so further lines after it, such as a hint, do not
        // fail the case.
        EXPECT_EQ(run.Err.substr(0, c.Message.size()), c.Message);
    }
}

} // namespace
} // namespace melodrift::cli
