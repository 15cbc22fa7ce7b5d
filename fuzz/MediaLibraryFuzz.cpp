// Arbitrary bytes as MediaLibrary.sqlitedb: the reader ends every input in a count and maybe a
// log line, never a crash, a hang or a runaway allocation.
#include "FuzzFile.h"

#include "core/music/IpodMusicDb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    static melodrift::fuzz::TFuzzFile file(".sqlitedb");
    melodrift::TIpodMusicDb db(nullptr);
    db.ReadMediaLibrary(file.Write(AData, ASize));
    return 0;
}
