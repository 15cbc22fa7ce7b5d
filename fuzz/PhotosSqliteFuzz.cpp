// Arbitrary bytes as Photos.sqlite: the reader raises TSqliteError or returns, never crashes,
// hangs or allocates without bound.
#include "FuzzFile.h"

#include "core/common/Sqlite.h"
#include "core/photo/IpodPhotoDb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    static melodrift::fuzz::TFuzzFile file(".sqlite");
    melodrift::TIpodPhotoDb db(nullptr, false);
    try {
        db.ReadPhotosSqlite(file.Write(AData, ASize));
    } catch (const melodrift::TSqliteError&) {
    }
    return 0;
}
