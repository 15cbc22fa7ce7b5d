/*
 * Finds the user's folders from the environment and the XDG user-dirs file. XdgUserDir reads
 * user-dirs.dirs under $XDG_CONFIG_HOME, or under ~/.config when that variable is unset or
 * relative. UserMediaFolder falls back to Music or Pictures under $HOME. XdgDataHome and
 * LocalLibraryIndexPath place the library index under the data folder. Each function reads the
 * environment again on every call and returns an empty string when neither a variable nor a home
 * folder gives a result.
 */
#include "platform/XdgFolders.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"

#include <cstdlib>

namespace melodrift {

namespace {

std::string Home()
{
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) : std::string();
}

} // namespace

std::string XdgUserDir(const char* AKey)
{
    const std::string home = Home();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string configDir;
    // Relative values are invalid and ignored.
    if (config != nullptr && config[0] == '/')
        configDir = config;
    else if (!home.empty())
        configDir = home + "/.config";
    std::string text;
    // The file is read with a 1 << 20 byte limit; when there is no config folder or ReadWholeFile
    // reports failure, the key counts as unset.
    if (configDir.empty() || !ReadWholeFile(configDir + "/user-dirs.dirs", text, 1 << 20))
        return std::string();
    const std::string key = std::string(AKey) + "=";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only lines that start exactly with KEY= match, so indented or commented-out lines are
        // skipped; when a match gives no absolute path, later lines are still tried.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Example: XDG_MUSIC_DIR="$HOME/Tunes" with HOME=/home/u gives /home/u/Tunes; without HOME
        // the line is skipped rather than turned into a relative path.
        if (value.compare(0, 5, "$HOME") == 0) {
            if (home.empty())
                continue;
            value = home + value.substr(5);
        }
        if (!value.empty() && value.front() == '/')
            return value;
    }
    return std::string();
}

std::string UserMediaFolder(bool APictures)
{
    std::string path = XdgUserDir(APictures ? "XDG_PICTURES_DIR" : "XDG_MUSIC_DIR");
    if (path.empty()) {
        const std::string home = Home();
        if (home.empty())
            return std::string();
        path = JoinPath(home, APictures ? "Pictures" : "Music");
    }
    // path is not empty here, so back() is defined; the slash is added only once, e.g.
    // /home/u/Music becomes /home/u/Music/.
    if (path.back() != '/')
        path += '/';
    return path;
}

std::string XdgDataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return data;
    const std::string home = Home();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string LocalLibraryIndexPath(const std::string& AHome)
{
    const std::string dataDir = XdgDataHome();
    // AHome is joined under the data folder, e.g. /home/u/.local/share with X gives
    // /home/u/.local/share/X/library.sqlite.
    return dataDir.empty() ? std::string() : JoinPath(JoinPath(dataDir, AHome), "library.sqlite");
}

} // namespace melodrift
