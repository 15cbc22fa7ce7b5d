#include "cli/Json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace melodrift::cli {
namespace {

// A device's text never reaches a terminal reading the JSON as a control character: C0, DEL
// and C1 are escaped, other characters are kept.
TEST(TJsonTest, ControlCharactersAreEscaped)
{
    EXPECT_EQ(TJsonWriter::Quote("a\x1b[2J\r\n\a\x7f" "b\xc2\x9b" "31m\xc2\xa0" "é"),
              "\"a\\u001b[2J\\r\\n\\u0007\\u007fb\\u009b31m\xc2\xa0" "é\"");
}

// The writer collects the document in a buffer of its own: a document many times its size, and a
// string larger than it, reach the stream whole and in order, escapes on the buffer's borders too.
TEST(TJsonTest, DocumentsLargerThanTheBuffer)
{
    std::ostringstream out;
    std::string expected = "{\"items\":[";
    const std::string huge = std::string(300'000, 'h') + "\n";
    {
        TJsonWriter json(out);
        json.BeginObject();
        json.Key("items").BeginArray();
        for (int i = 0; i < 70'000; ++i) {
            json.Value("a\"b");
            json.IdValue(static_cast<std::uint64_t>(i));
            expected += std::string(i == 0 ? "" : ",") + "\"a\\\"b\",\"" + std::to_string(i) + "\"";
        }
        json.EndArray();
        json.Key("huge").Value(huge);
        json.Key("flag").Value(false);
        json.EndObject();
        expected += "],\"huge\":\"" + std::string(300'000, 'h') + "\\n\",\"flag\":false}\n";
        // The end of the document hands it over at once.
        EXPECT_EQ(out.str().size(), expected.size());
    }
    EXPECT_EQ(out.str(), expected);
}

} // namespace
} // namespace melodrift::cli
