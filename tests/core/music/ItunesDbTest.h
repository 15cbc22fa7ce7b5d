#pragma once
// Shared by the iTunesDB reader tests: the two forms of the database (iTunesDB, and iTunesCDB
// with its body compressed) and the line the reader logs when a walk fails.

#include "core/common/MemoryStream.h"
#include "core/music/IpodMusicDb.h"
#include "support/ItunesDbWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace melodrift::test {

enum class TDbForm : std::uint8_t { dfItunesDb = 0, dfItunesCdb = 1 };

inline std::string FormName(const testing::TestParamInfo<TDbForm>& AInfo)
{
    return AInfo.param == TDbForm::dfItunesCdb ? "iTunesCDB" : "iTunesDB";
}

// The line a failed walk adds, before the session's own log.
inline const std::string cReadExceptionLine = "\r\nException on reading iTunesDb\xD4\x9E";

// The file bytes of AImage (an uncompressed image whose mhbd header is AHeaderLength bytes)
// in the given form.
inline std::string InForm(const std::string& AImage, TDbForm AForm, std::size_t AHeaderLength = 0x68)
{
    return AForm == TDbForm::dfItunesCdb ? CompressCdbBody(AImage, AHeaderLength) : AImage;
}

// Reads file bytes as the session would hand them over.
inline bool ReadBytes(TIpodMusicDb& ADb, const std::string& ABytes, TDbForm AForm)
{
    TMemoryStream stream;
    stream.Write(ABytes.data(), ABytes.size());
    stream.SetPosition(0);
    return ADb.ReadITunesDbStream(stream, AForm == TDbForm::dfItunesCdb);
}

} // namespace melodrift::test
