#pragma once
// A small streaming JSON writer for the commands' --json output.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace melodrift::cli {

class TJsonWriter
{
public:
    explicit TJsonWriter(std::ostream& AOut) : FOut(AOut) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The key of the next value inside an object.
    TJsonWriter& Key(const std::string& AKey);
    void Value(const std::string& AText);
    void Value(const char* AText) { Value(std::string(AText)); }
    void Value(std::int64_t ANumber);
    void Value(std::uint64_t ANumber);
    void Value(int ANumber) { Value(static_cast<std::int64_t>(ANumber)); }
    void Value(bool AFlag);

    // Text as a JSON string literal; invalid UTF-8 bytes become U+FFFD.
    static std::string Quote(const std::string& AText);

private:
    void Separate();

    std::ostream& FOut;
    std::vector<bool> FFirst;  // per open container: no element written yet
    bool FAfterKey = false;
};

} // namespace melodrift::cli
