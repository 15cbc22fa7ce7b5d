// Arbitrary bytes as an iTunesDB and as an iTunesCDB: the reader must end every input in a
// result and maybe a log line, never a crash, a hang or a runaway allocation.
#include "core/common/MemoryStream.h"
#include "core/music/IpodMusicDb.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    for (const bool compressed : {false, true}) {
        melodrift::TMemoryStream stream;
        stream.Write(AData, ASize);
        stream.SetPosition(0);
        melodrift::TIpodMusicDb db(nullptr);
        db.ReadITunesDbStream(stream, compressed);
    }
    return 0;
}
