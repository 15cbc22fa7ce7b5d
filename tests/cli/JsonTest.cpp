#include "cli/Json.h"

#include <gtest/gtest.h>

namespace melodrift::cli {
namespace {

// A device's text never reaches a terminal reading the JSON as a control character: C0, DEL
// and C1 are escaped, other characters are kept.
TEST(JsonTest, ControlCharactersAreEscaped)
{
    EXPECT_EQ(TJsonWriter::Quote("a\x1b[2J\r\n\a\x7f" "b\xc2\x9b" "31m\xc2\xa0" "é"),
              "\"a\\u001b[2J\\r\\n\\u0007\\u007fb\\u009b31m\xc2\xa0" "é\"");
}

} // namespace
} // namespace melodrift::cli
