// Arbitrary bytes as a Photo Database: the reader must end every input in a result and maybe a
// log line, never a crash, a hang or a runaway allocation. The model it leaves must hold
// together: counters that describe the items, album members that are photo positions.
#include "core/common/MemoryStream.h"
#include "core/photo/IpodPhotoDb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    melodrift::TMemoryStream stream;
    stream.Write(AData, ASize);
    stream.SetPosition(0);
    melodrift::TIpodPhotoDb db(nullptr, false);
    db.ReadPhotoDatabaseStream(stream);

    const melodrift::TPhotoList& photos = db.Photos();
    std::int32_t checked = 0;
    std::int64_t size = 0;
    for (int i = 0; i < photos.Count(); ++i) {
        if (photos.Items(i).FChecked) {
            ++checked;
            size += photos.Items(i).FSize;
        }
    }
    if (checked != photos.CheckedCount() || size != photos.CheckedSize())
        std::abort();
    for (int a = 0; a < db.Albums().Count(); ++a) {
        const melodrift::TPhotoAlbumItem& album = db.Albums().Items(a);
        if (album.FCount != static_cast<std::int32_t>(album.FPhotoIndexes.size()))
            std::abort();
        for (const std::int32_t index : album.FPhotoIndexes)
            if (index < 0 || index >= photos.Count())
                std::abort();
    }
    return 0;
}
