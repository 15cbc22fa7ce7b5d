/*
 * Parses and dispatches the melodrift-cli command line. RunCli answers --version and help requests
 * itself and hands the devices, music and photos commands their remaining arguments. A thrown
 * TUsageError becomes a message plus exit code 2, and any other exception becomes exit code 1. The
 * help texts sit in one table of topics keyed by space-joined command words: PrintHelpOf walks the
 * words down that table, and PrintTopic appends the shared --device and --help lines to command
 * topics. Command handlers consume their options with TakeOption and TakeFlag and call RejectRest
 * last, so anything left over is reported. A misspelt command gets a suggestion from
 * NearestChoice, which ranks choices by edit distance.
 */
#include "cli/Cli.h"

#include <algorithm>
#include <ostream>

#ifndef MELODRIFT_VERSION_TEXT
// Fallback used when the build does not define the version text, so the --version line still
// prints.
#define MELODRIFT_VERSION_TEXT "unknown"
#endif

namespace melodrift::cli {

namespace {

// One help page: Name is the command words joined by single spaces, empty for the top-level usage;
// Text is printed as is.
struct THelpTopic
{
    const char* Name;
    const char* Text;
};

// Appended by PrintTopic after the topic's own options, for each topic of a command that opens a
// device.
constexpr const char* cDeviceHelp =
    "  --device PATH       a classic iPod: its mount point, or any folder holding iPod_Control/iTunes/\n"
    "  --device sim:PATH   a folder served as a simulated iPhone (for trying the program out)\n"
    "                      without --device the first device found is used\n";

// Entry 0 must stay the top-level usage: RunCli prints cTopics[0] when given no argument, and
// FindTopic("") finds it there. A group name such as "music" must also be listed for its children
// such as "music list" to be reachable, because PrintHelpOf extends a topic one word at a time.
const THelpTopic cTopics[] = {
    {"",
     "Usage: melodrift-cli COMMAND [OPTIONS]\n"
     "Copies music and photos off iPods, iPhones, iPod touches and iPads.\n"
     "\n"
     "Commands:\n"
     "  devices          list the connected devices\n"
     "  music list       list the device's tracks and playlists\n"
     "  music copy       copy the device's tracks into a folder\n"
     "  photos list      list the device's photos, albums and camera roll\n"
     "  photos export    export the device's photos into a folder\n"
     "  help [COMMAND]   show the help of a command\n"
     "\n"
     "Options:\n"
     "  -h, --help       show this help, or a command's help after the command\n"
     "  --version        show the version\n"
     "\n"
     "Run 'melodrift-cli COMMAND --help' for the options of a command.\n"
     "Exit codes: 0 done, 1 something failed, 2 wrong command line or nothing to do,\n"
     "3 no music or photo library on the device, 130 stopped with Ctrl-C.\n"},
    {"devices",
     "Usage: melodrift-cli devices [--device PATH]\n"
     "Lists the connected devices: mounted classic iPods and the iPhone, iPod touch or iPad\n"
     "the mobile-device service reports.\n"
     "\n"
     "Options:\n"},
    {"music",
     "Usage: melodrift-cli music list|copy [OPTIONS]\n"
     "\n"
     "Commands:\n"
     "  list    list the device's tracks and playlists\n"
     "  copy    copy the device's tracks into a folder\n"
     "\n"
     "Run 'melodrift-cli music COMMAND --help' for the options of a command.\n"},
    {"music list",
     "Usage: melodrift-cli music list [--device PATH] [--json] [--verbose]\n"
     "Lists the tracks and playlists of the device's music library.\n"
     "\n"
     "Options:\n"
     "  --json              print the library as JSON (see docs/json.md)\n"
     "  --verbose           when nothing can be read, also print the log that says why\n"},
    {"music copy",
     "Usage: melodrift-cli music copy [--to DIR] [--style 0-7] [--source SOURCE] [OPTIONS]\n"
     "Copies the tracks of SOURCE into DIR. A track whose copy is there already (same name and\n"
     "size) is not copied again.\n"
     "\n"
     "Options:\n"
     "  --to DIR            the destination; by default the music folder (XDG_MUSIC_DIR, else\n"
     "                      ~/Music), or its iTunes/iTunes Media folder when there is one;\n"
     "                      the folder chosen is printed before anything is copied\n"
     "  --style N           file names (default 1):\n"
     "                        0  Artist/Album/Title       4  Album - Artist - Title\n"
     "                        1  Title                    5  Artist - Album - Title\n"
     "                        2  Artist - Title           6  Title - Album - Artist\n"
     "                        3  Title - Artist           7  Title - Artist - Album\n"
     "  --source SOURCE     library (default), music, movies, books, tones or playlist:NAME\n"
     "  --add-to-library    add the copied tracks, ratings, play counts and playlists to the\n"
     "                      local music library index ($XDG_DATA_HOME/Melodrift/library.sqlite;\n"
     "                      playlists become .m3u8 files in DIR/Playlists)\n"
     "  --verbose           also print the transfer's log\n"
     "  --json              print the result as JSON (see docs/json.md); progress goes to stderr\n"},
    {"photos",
     "Usage: melodrift-cli photos list|export [OPTIONS]\n"
     "\n"
     "Commands:\n"
     "  list      list the device's photos, albums and camera roll\n"
     "  export    export the device's photos into a folder\n"
     "\n"
     "Run 'melodrift-cli photos COMMAND --help' for the options of a command.\n"},
    {"photos list",
     "Usage: melodrift-cli photos list [--device PATH] [--json] [--verbose]\n"
     "Lists the photos, albums and camera-roll files of the device.\n"
     "\n"
     "Options:\n"
     "  --json              print the library as JSON (see docs/json.md)\n"
     "  --verbose           when nothing can be read, also print the log that says why\n"},
    {"photos export",
     "Usage: melodrift-cli photos export [--to DIR] [--flat] [--camera-roll] [OPTIONS]\n"
     "Exports every photo of the device as a JPEG file into DIR, one folder per album.\n"
     "\n"
     "Options:\n"
     "  --to DIR            the destination; by default \"iPod Photos\" in the pictures folder\n"
     "                      (XDG_PICTURES_DIR, else ~/Pictures)\n"
     "  --flat              all photos directly into DIR, no album folders\n"
     "  --camera-roll       also copy the camera-roll files, into DIR/Camera_Roll\n"
     "  --verbose           also print the export's log\n"
     "  --json              print the result as JSON (see docs/json.md); progress goes to stderr\n"},
    {"help",
     "Usage: melodrift-cli help [COMMAND [SUBCOMMAND]]\n"
     "Shows the help of a command, as 'melodrift-cli COMMAND --help' does.\n"},
};

// Linear search by exact name. Returns nullptr for an unknown name, so callers check before
// dereferencing.
const THelpTopic* FindTopic(const std::string& AName)
{
    for (const THelpTopic& topic : cTopics)
        if (AName == topic.Name)
            return &topic;
    return nullptr;
}

void PrintTopic(std::ostream& AOut, const THelpTopic& ATopic)
{
    AOut << ATopic.Text;
    // A name with a space is a subcommand such as "music copy"; the group pages, "help" and the
    // top level get no device lines.
    const std::string name = ATopic.Name;
    // Every command that reads a device takes --device.
    if (name == "devices" || name.find(' ') != std::string::npos)
        AOut << cDeviceHelp << "  -h, --help          show this help\n";
}

// The words that name a command ("music copy"), up to the first option.
std::vector<std::string> CommandWords(const std::vector<std::string>& AArgs)
{
    std::vector<std::string> words;
    for (const std::string& arg : AArgs) {
        // Only a leading '-' stops the scan; an empty argument is not an option, so it joins the
        // words.
        if (!arg.empty() && arg[0] == '-')
            break;
        words.push_back(arg);
    }
    return words;
}

// Prints the help of the command that AWords name; an unknown word is a usage error.
int PrintHelpOf(const std::vector<std::string>& AWords, std::ostream& AOut, std::ostream& AErr)
{
    // Grows one word at a time, keeping the longest valid prefix for the error message. Example:
    // {"music", "cpy"} accepts "music", fails on "music cpy", offers the names one word below
    // "music" ("list", "copy"), and prints "melodrift-cli music: unknown command 'cpy'; did you
    // mean 'copy'?".
    std::string topic;
    for (const std::string& word : AWords) {
        const std::string longer = topic.empty() ? word : topic + " " + word;
        if (FindTopic(longer) != nullptr) {
            topic = longer;
            continue;
        }
        std::vector<std::string> choices;
        for (const THelpTopic& known : cTopics) {
            const std::string name = known.Name;
            const std::string prefix = topic.empty() ? "" : topic + " ";
            // rfind(prefix, 0) == 0 is a starts-with test; the space test keeps only names exactly
            // one word below the current topic, so at the top level only single-word names are
            // offered.
            if (!name.empty() && name.rfind(prefix, 0) == 0 && name.find(' ', prefix.size()) == std::string::npos)
                choices.push_back(name.substr(prefix.size()));
        }
        AErr << "melodrift-cli" << (topic.empty() ? "" : " " + topic) << ": " << UnknownCommand(word, choices)
             << "\n";
        return cExitUsage;
    }
    // FindTopic cannot return null here: topic is either empty, which names entry 0, or a name the
    // loop found. With no words this prints the top-level usage.
    PrintTopic(AOut, *FindTopic(topic));
    return cExitOk;
}

// Levenshtein distance kept in a single row: row[j] is the distance from the first i characters of
// A to the first j of B, and diagonal saves the previous row's row[j-1] before it is overwritten.
// Example: "lst" to "list" is 1, one insertion.
std::size_t EditDistance(const std::string& A, const std::string& B)
{
    std::vector<std::size_t> row(B.size() + 1);
    for (std::size_t j = 0; j <= B.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= A.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= B.size(); ++j) {
            const std::size_t above = row[j];
            // Deletion comes from the row above, insertion from the left, and substitution (free
            // on a match) from the diagonal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (A[i - 1] == B[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[B.size()];
}

} // namespace

bool TakeOption(std::vector<std::string>& AArgs, const std::string& AName, std::string& AValue)
{
    // "--to A --to B" would silently drop one of the two.
    const auto count = std::count_if(AArgs.begin(), AArgs.end(), [&AName](const std::string& AArg) {
        // Both spellings are counted, so a mixed "--to A --to=B" is a repeat too; "--top" is not
        // counted for "--to", because the prefix form requires the '='.
        return AArg == AName || AArg.rfind(AName + "=", 0) == 0;
    });
    if (count > 1)
        throw TUsageError(AName + " was given more than once");
    for (auto it = AArgs.begin(); it != AArgs.end(); ++it) {
        if (*it == AName) {
            // "--to --json" would copy into a folder named "--json": a value never starts with "--".
            if (it + 1 == AArgs.end() || (it + 1)->rfind("--", 0) == 0)
                throw TUsageError(AName + " needs a value");
            AValue = *(it + 1);
            // Erases the name and its value together; the iterator is invalid afterwards, which is
            // why the function returns at once.
            AArgs.erase(it, it + 2);
            return true;
        }
        if (it->rfind(AName + "=", 0) == 0) {
            // The value after '=' may itself start with "--", unlike the separate form; "--to="
            // with nothing after it is rejected below.
            AValue = it->substr(AName.size() + 1);
            if (AValue.empty())
                throw TUsageError(AName + " needs a value");
            AArgs.erase(it);
            return true;
        }
    }
    return false;
}

// Removes only the first occurrence: a repeated flag leaves its second copy in AArgs, which
// RejectRest then reports as an unknown option.
bool TakeFlag(std::vector<std::string>& AArgs, const std::string& AName)
{
    const auto it = std::find(AArgs.begin(), AArgs.end(), AName);
    if (it == AArgs.end())
        return false;
    AArgs.erase(it);
    return true;
}

// Called after a command has taken all its options, so whatever remains was not understood; only
// the first leftover is named, as an option if it starts with '-' and as an argument otherwise.
void RejectRest(const std::vector<std::string>& AArgs)
{
    if (AArgs.empty())
        return;
    if (AArgs[0].rfind("-", 0) == 0)
        throw TUsageError("unknown option '" + AArgs[0] + "'");
    throw TUsageError("unexpected argument '" + AArgs[0] + "'");
}

// The allowed distance depends on the choice's length: "copy" (4 characters) allows max(1, 4/3) =
// 1 edit, and "photos" (6) allows 2. Only a strictly smaller distance replaces the best, so ties
// keep the earliest choice. Returns empty when nothing is close enough.
std::string NearestChoice(const std::string& AWord, const std::vector<std::string>& AChoices)
{
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& choice : AChoices) {
        const std::size_t distance = EditDistance(AWord, choice);
        // A third of the word may be mistyped, at least one character.
        if (distance > std::max<std::size_t>(1, choice.size() / 3))
            continue;
        if (best.empty() || distance < bestDistance) {
            best = choice;
            bestDistance = distance;
        }
    }
    return best;
}

// With no close choice, all choices are listed instead, e.g. "unknown command 'xyz' (commands:
// list, copy)".
std::string UnknownCommand(const std::string& AWord, const std::vector<std::string>& AChoices)
{
    std::string text = "unknown command '" + AWord + "'";
    const std::string nearest = NearestChoice(AWord, AChoices);
    if (!nearest.empty())
        return text + "; did you mean '" + nearest + "'?";
    std::string list;
    for (const std::string& choice : AChoices)
        list += (list.empty() ? "" : ", ") + choice;
    return text + " (commands: " + list + ")";
}

int RunCli(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr)
{
    // No arguments: the top-level usage goes to the error stream and counts as a usage error.
    if (AArgs.empty()) {
        PrintTopic(AErr, cTopics[0]);
        return cExitUsage;
    }
    // Only checked as the first argument; anywhere else it is passed on to the command like any
    // other word.
    if (AArgs[0] == "--version" || AArgs[0] == "-V") {
        AOut << "melodrift-cli " << MELODRIFT_VERSION_TEXT << "\n";
        return cExitOk;
    }
    // "help music copy" and "music copy --help" end in the same PrintHelpOf call.
    if (AArgs[0] == "help")
        return PrintHelpOf(std::vector<std::string>(AArgs.begin() + 1, AArgs.end()), AOut, AErr);
    // A help option anywhere wins over running the command. CommandWords keeps the words before
    // the first option, so "music copy --to x -h" shows the "music copy" help, while "-h music"
    // leaves no words and shows the top-level usage.
    if (std::find(AArgs.begin(), AArgs.end(), "--help") != AArgs.end() ||
        std::find(AArgs.begin(), AArgs.end(), "-h") != AArgs.end())
        return PrintHelpOf(CommandWords(AArgs), AOut, AErr);

    const std::string command = AArgs[0];
    std::vector<std::string> rest(AArgs.begin() + 1, AArgs.end());
    // Only known commands return inside the try; an unknown one falls through to the suggestion
    // code after it.
    try {
        if (command == "devices")
            return DevicesCommand(std::move(rest), AOut, AErr);
        if (command == "music")
            return MusicCommand(std::move(rest), AOut, AErr);
        if (command == "photos")
            return PhotoCommand(std::move(rest), AOut, AErr);
    } catch (const TUsageError& e) {
        const std::vector<std::string> words = CommandWords(AArgs);
        std::string name = command;
        // The second word is added only when it names a help topic, so the hint points at e.g.
        // 'music copy --help' and never at a misspelt subcommand.
        if (words.size() > 1 && FindTopic(command + " " + words[1]) != nullptr)
            name += " " + words[1];
        AErr << "melodrift-cli " << name << ": " << e.what() << "\n"
             << "Try 'melodrift-cli " << name << " --help'.\n";
        return cExitUsage;
    } catch (const std::exception& e) {
        // Any other exception ends the run with its message and exit code 1.
        AErr << "melodrift-cli: " << e.what() << "\n";
        return cExitFailed;
    }
    // "help" is offered as a suggestion even though it was handled above.
    std::string message = UnknownCommand(command, {"devices", "music", "photos", "help"});
    if (message.find("did you mean") == std::string::npos) {
        // "list" or "copy" alone: the commands that have one of that name.
        std::string commands;
        // Tries the word against every subcommand: "lst" gives "did you mean 'music list' or
        // 'photos list'?".
        for (const THelpTopic& topic : cTopics) {
            const std::string name = topic.Name;
            const auto space = name.find(' ');
            // NearestChoice with a single choice serves as a close-enough test against the word
            // after the space.
            if (space != std::string::npos && NearestChoice(command, {name.substr(space + 1)}) != "")
                commands += (commands.empty() ? "'" : " or '") + name + "'";
        }
        if (!commands.empty())
            message = "unknown command '" + command + "'; did you mean " + commands + "?";
    }
    AErr << "melodrift-cli: " << message << "\n"
         << "Try 'melodrift-cli --help'.\n";
    return cExitUsage;
}

} // namespace melodrift::cli
