#pragma once
// Builds the property lists an iOS device keeps beside its music library, Ringtones.plist and
// Books.plist, as XML text, and writes them into a device tree as XML or in Apple's binary form
// (the form a device stores). The pieces are plain XML text, so a test can put any element where
// the device would put a key or a value.

#include "support/DeviceTreeWriter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace melodrift::test {

enum class TPlistForm : std::uint8_t { pfXml = 0, pfBinary = 1 };

// A key of a dictionary and its value element, written as given (see PlistString and the
// other value helpers).
struct TPlistPair
{
    std::string Key;
    std::string Value;
};
using TPlistDict = std::vector<TPlistPair>;

// Text with &, <, > and " escaped.
std::string XmlEscape(std::string_view AText);
std::string PlistKey(std::string_view AText);
std::string PlistString(std::string_view AText);
std::string PlistInteger(std::int64_t AValue);
std::string PlistBool(bool AValue);
std::string PlistDict(const TPlistDict& APairs);
// A complete XML property list holding ATop, one value element.
std::string PlistDocument(std::string_view ATop);

// One entry of Ringtones.plist: the ringtone's file name (the key) and its tag dictionary.
struct TRingtoneEntry
{
    std::string FileName;
    TPlistDict Tags;
};

// The tags the device writes for a ringtone: GUID, Name, Total Time, PID, Protected Content,
// and Album, Artist, Genre where given.
TRingtoneEntry MakeRingtone(std::string AFileName, std::string_view AName, std::string_view AAlbum = "",
                            std::string_view AArtist = "", std::string_view AGenre = "");
// The keys a device writes for a book: Name, Artist where given, Path, Persistent ID, Genre.
TPlistDict MakeBook(std::string_view AName, std::string_view APath, std::string_view AArtist = "");

// {"Ringtones": {file name: tags, ...}}
std::string RingtonesPlistXml(const std::vector<TRingtoneEntry>& AEntries);
// {"Books": [book, ...]}
std::string BooksPlistXml(const std::vector<TPlistDict>& ABooks);

// Writes AXml where the device keeps the list (iTunes_Control/iTunes/Ringtones.plist,
// Books/Books.plist), converted to the binary form with pfBinary; returns the file's path.
std::string WriteRingtonesPlist(TDeviceTreeWriter& ATree, std::string_view AXml, TPlistForm AForm);
std::string WriteBooksPlist(TDeviceTreeWriter& ATree, std::string_view AXml, TPlistForm AForm);

} // namespace melodrift::test
