// Arbitrary bytes as each of Library.itdb, Locations.itdb and Dynamic.itdb, read in the
// loader's order into one library.
#include "FuzzFile.h"

#include "core/music/IpodMusicDb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    static melodrift::fuzz::TFuzzFile file(".itdb");
    const std::string& path = file.Write(AData, ASize);
    melodrift::TIpodMusicDb db(nullptr);
    db.ReadItdbLibrary(path);
    db.ReadItdbLocations(path);
    db.ReadItdbStats(path);
    return 0;
}
