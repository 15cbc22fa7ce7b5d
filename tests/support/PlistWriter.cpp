/*
 * Assembles XML property lists as plain strings. Each value helper returns one element, PlistDict
 * joins key/value pairs into a dictionary, and PlistDocument wraps a single top element in the
 * plist header. MakeRingtone, MakeBook and the two …PlistXml functions build from these the
 * ringtone and book lists a device holds. Keys and string text go through XmlEscape, but a
 * TPlistPair value is inserted as given, so callers build it with the helpers. The Write functions
 * pass the finished text to the device tree writer, converting it to the binary form first when
 * asked.
 */
#include "support/PlistWriter.h"

#include <utility>

namespace melodrift::test {

namespace {

// Shared by both Write functions: the XML is stored verbatim for pfXml, and any other form goes
// through BinaryPlistFromXml. It returns whatever path WriteFile returns.
std::string WriteList(TDeviceTreeWriter& ATree, std::string_view ARelative, std::string_view AXml,
                      TPlistForm AForm)
{
    return ATree.WriteFile(ARelative,
                           AForm == TPlistForm::pfBinary ? BinaryPlistFromXml(AXml) : std::string(AXml));
}

} // namespace

// Copies one character at a time and replaces each of the four characters by its entity, so "a<b"
// becomes "a&lt;b". Reserving the input size avoids regrowth when nothing needs escaping.
std::string XmlEscape(std::string_view AText)
{
    std::string escaped;
    escaped.reserve(AText.size());
    for (const char c : AText) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string PlistKey(std::string_view AText)
{
    return "<key>" + XmlEscape(AText) + "</key>";
}

std::string PlistString(std::string_view AText)
{
    return "<string>" + XmlEscape(AText) + "</string>";
}

std::string PlistInteger(std::int64_t AValue)
{
    return "<integer>" + std::to_string(AValue) + "</integer>";
}

std::string PlistBool(bool AValue)
{
    return AValue ? "<true/>" : "<false/>";
}

std::string PlistDict(const TPlistDict& APairs)
{
    std::string xml = "<dict>\n";
    // Each pair becomes a tab-indented key line followed by its value line, and the value is not
    // escaped; an empty APairs gives "<dict>\n</dict>".
    for (const TPlistPair& pair : APairs)
        xml += "\t" + PlistKey(pair.Key) + "\n\t" + pair.Value + "\n";
    return xml + "</dict>";
}

std::string PlistDocument(std::string_view ATop)
{
    // The top element goes on its own line between the plist tags, unescaped and unchecked.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           std::string(ATop) + "\n</plist>\n";
}

TRingtoneEntry MakeRingtone(std::string AFileName, std::string_view AName, std::string_view AAlbum,
                            std::string_view AArtist, std::string_view AGenre)
{
    // Tags are pushed in a fixed order, with the optional Album, Artist and Genre between Total
    // Time and PID. The GUID, time and PID values are constants, so every ringtone made here
    // shares them.
    TRingtoneEntry entry{std::move(AFileName), {}};
    entry.Tags.push_back({"GUID", PlistString("7F3A9C21D4E5B608")});
    entry.Tags.push_back({"Name", PlistString(AName)});
    entry.Tags.push_back({"Total Time", PlistInteger(29876)});
    if (!AAlbum.empty())
        entry.Tags.push_back({"Album", PlistString(AAlbum)});
    if (!AArtist.empty())
        entry.Tags.push_back({"Artist", PlistString(AArtist)});
    if (!AGenre.empty())
        entry.Tags.push_back({"Genre", PlistString(AGenre)});
    entry.Tags.push_back({"PID", PlistInteger(-4977391047853386011)});
    entry.Tags.push_back({"Protected Content", PlistBool(false)});
    return entry;
}

TPlistDict MakeBook(std::string_view AName, std::string_view APath, std::string_view AArtist)
{
    TPlistDict book;
    book.push_back({"Name", PlistString(AName)});
    if (!AArtist.empty())
        book.push_back({"Artist", PlistString(AArtist)});
    // Path follows the optional Artist. The Persistent ID is a constant, so every book made here
    // shares it.
    book.push_back({"Path", PlistString(APath)});
    book.push_back({"Persistent ID", PlistString("5C2B1A0F9E8D7C6B")});
    book.push_back({"Genre", PlistString("Books")});
    return book;
}

std::string RingtonesPlistXml(const std::vector<TRingtoneEntry>& AEntries)
{
    TPlistDict ringtones;
    // Each entry's file name becomes a key of the inner dictionary, and two entries with the same
    // file name give duplicate keys, kept in order.
    for (const TRingtoneEntry& entry : AEntries)
        ringtones.push_back({entry.FileName, PlistDict(entry.Tags)});
    return PlistDocument(PlistDict({{"Ringtones", PlistDict(ringtones)}}));
}

std::string BooksPlistXml(const std::vector<TPlistDict>& ABooks)
{
    std::string array = "<array>\n";
    for (const TPlistDict& book : ABooks)
        array += PlistDict(book) + "\n";
    array += "</array>";
    // The array is built by hand because PlistDict only makes dictionaries; an empty ABooks gives
    // an empty array element.
    return PlistDocument(PlistDict({{"Books", array}}));
}

std::string WriteRingtonesPlist(TDeviceTreeWriter& ATree, std::string_view AXml, TPlistForm AForm)
{
    // The ringtone list goes under the tree's iTunes folder, concatenated directly with the file
    // name, while the book list has a fixed path relative to the tree.
    return WriteList(ATree, ATree.ItunesFolder() + "Ringtones.plist", AXml, AForm);
}

std::string WriteBooksPlist(TDeviceTreeWriter& ATree, std::string_view AXml, TPlistForm AForm)
{
    return WriteList(ATree, "Books/Books.plist", AXml, AForm);
}

} // namespace melodrift::test
