/*
 * Checks TNameTable against a std::unordered_map used as a model. A seeded random run of adds,
 * sets, erases and lookups must give the same answers and sizes at every step. Afterwards the
 * table must hold every pair that survived, find nothing after Clear, and accept the empty string
 * as a key.
 */
#include "core/common/NameTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

namespace melodrift::test {
namespace {

// Adds, changes and removes many names in a random order, with names that share prefixes and
// lengths and names removed and added again, and checks every answer against a plain map.
TEST(TNameTableTest, AgreesWithAMapThroughGrowthAndRemoval)
{
    TNameTable table;
    std::unordered_map<std::string, std::int64_t> expected;
    // The fixed seed 7 makes every run draw the same sequence, so a failure repeats exactly.
    std::mt19937 random(7);
    auto nameOf = [](unsigned AKey) {
        // Keys divisible by three give distinct "Track N.mp3" names. Other keys give AKey % 40
        // letters 'a' followed by "b", so there are only 40 such names, sharing prefixes. For
        // example, keys 1 and 41 both give "ab", which produces many repeats of one name.
        return AKey % 3 == 0 ? "Track " + std::to_string(AKey) + ".mp3" : std::string(AKey % 40, 'a') + "b";
    };
    for (int step = 0; step < 200000; ++step) {
        const std::string name = nameOf(random() % 30000);
        // Values run from -3 to 996, so negative values are covered too.
        const std::int64_t value = static_cast<std::int64_t>(random() % 1000) - 3;
        switch (random() % 4) {
        case 0:
            EXPECT_EQ(table.Add(name, value), expected.emplace(name, value).second) << name;
            break;
        case 1:
            table.Set(name, value);
            expected[name] = value;
            break;
        case 2:
            EXPECT_EQ(table.Erase(name), expected.erase(name) == 1) << name;
            break;
        default: {
            const std::int64_t* found = table.Find(name);
            const auto it = expected.find(name);
            ASSERT_EQ(found != nullptr, it != expected.end()) << name;
            if (found != nullptr) {
                EXPECT_EQ(*found, it->second) << name;
            }
            break;
        }
        }
        // Size is compared after every step, so a miscount shows at the step that caused it.
        ASSERT_EQ(table.Size(), expected.size());
    }
    for (const auto& [name, value] : expected) {
        ASSERT_NE(table.Find(name), nullptr) << name;
        EXPECT_EQ(*table.Find(name), value);
    }
    // Every generated name ends in "b" or ".mp3", so the empty name was never added and must be
    // absent.
    EXPECT_EQ(table.Find(""), nullptr);
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.Find("Track 3.mp3"), nullptr);
    EXPECT_TRUE(table.Add("", 5)) << "an empty name is a name like any other";
    EXPECT_EQ(*table.Find(""), 5);
}

} // namespace
} // namespace melodrift::test
