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
    // A 64-bit id as a string: JSON readers such as jq and JavaScript keep numbers as doubles,
    // which lose digits above 2^53.
    void IdValue(std::uint64_t AId) { Value(std::to_string(AId)); }
    void IdValue(std::int64_t AId) { Value(std::to_string(AId)); }
    // A log as an array of its non-empty lines.
    void LogValue(const std::string& ALog);

    // Text as a JSON string literal; invalid UTF-8 bytes become U+FFFD.
    static std::string Quote(const std::string& AText);

private:
    void Separate();

    std::ostream& FOut;
    std::vector<bool> FFirst;  // per open container: no element written yet
    bool FAfterKey = false;
};

// The non-empty lines of a log ("\r\n" or "\n" separated).
std::vector<std::string> LogLines(const std::string& ALog);

} // namespace melodrift::cli
