#pragma once
// A small streaming JSON writer for the commands' --json output. It collects the document in a
// buffer of its own and hands it to the stream in large blocks: a listing of a large library is
// written with a few hundred writes, not one per value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace melodrift::cli {

class TJsonWriter
{
public:
    explicit TJsonWriter(std::ostream& AOut);
    // Hands what is left to the stream.
    ~TJsonWriter();
    TJsonWriter(const TJsonWriter&) = delete;
    TJsonWriter& operator=(const TJsonWriter&) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The key of the next value inside an object; keys are plain ASCII names.
    TJsonWriter& Key(std::string_view AKey);
    void Value(std::string_view AText);
    void Value(const std::string& AText) { Value(std::string_view(AText)); }
    void Value(const char* AText) { Value(std::string_view(AText)); }
    void Value(std::int64_t ANumber);
    void Value(std::uint64_t ANumber);
    void Value(int ANumber) { Value(static_cast<std::int64_t>(ANumber)); }
    void Value(bool AFlag);
    // A 64-bit id as a string: JSON readers such as jq and JavaScript keep numbers as doubles,
    // which lose digits above 2^53.
    void IdValue(std::uint64_t AId);
    void IdValue(std::int64_t AId);
    // A log as an array of its non-empty lines.
    void LogValue(const std::string& ALog);
    // Hands the collected text to the stream (also done when the buffer fills and at the end).
    void Flush();

    // Text as a JSON string literal; invalid UTF-8 bytes become U+FFFD.
    static std::string Quote(std::string_view AText);

private:
    void Separate();
    void Put(const char* AText, std::size_t ACount)
    {
        if (ACount > cBufferSize - FUsed)
            PutSlow(AText, ACount);
        else {
            std::char_traits<char>::copy(FBuffer.get() + FUsed, AText, ACount);
            FUsed += ACount;
        }
    }
    void Put(char AChar)
    {
        if (FUsed == cBufferSize)
            Flush();
        FBuffer[FUsed++] = AChar;
    }
    void PutSlow(const char* AText, std::size_t ACount);
    void PutQuoted(std::string_view AText);
    template <typename TNumber> void PutNumber(TNumber ANumber);

    static constexpr std::size_t cBufferSize = 256 * 1024;
    std::ostream& FOut;
    std::unique_ptr<char[]> FBuffer;
    std::size_t FUsed = 0;
    std::vector<bool> FFirst; // per open container: no element written yet
    bool FAfterKey = false;
};

// The non-empty lines of a log ("\r\n" or "\n" separated).
std::vector<std::string> LogLines(const std::string& ALog);

} // namespace melodrift::cli
