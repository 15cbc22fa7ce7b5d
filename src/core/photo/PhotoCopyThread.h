#pragma once
// One photo transfer off the UI thread: exports the checked photos, then (when asked) copies the
// checked camera-roll files, writes a summary line for each pass to the photo log and reports to
// its owner through the copy-thread protocol.

#include "core/photo/PhotoExport.h"
#include "core/transfer/CopyThread.h"

#include <cstdint>

namespace melodrift {

class TIpodPhotoDb;

class TPhotoCopyThread : public TCopyThread
{
public:
    // Empties the photo log and installs the progress handler as the library's FOnProgress.
    TPhotoCopyThread(TIpodPhotoDb& ADb, bool AWithCameraRoll, TSynchronize ASynchronize);
    ~TPhotoCopyThread() override;

    // Files written: photos, then plus camera-roll files.
    std::int32_t Result() const { return FResult; }
    // What became of the checked items of each pass (read once the thread has finished).
    const TExportTally& PhotoTally() const { return FPhotoTally; }
    const TExportTally& CameraTally() const { return FCameraTally; }

protected:
    void Execute() override;

private:
    void CopyProgress(const std::string& AText);

    TIpodPhotoDb& FDb;
    bool FWithCameraRoll;
    std::int32_t FResult = 0;
    TExportTally FPhotoTally;
    TExportTally FCameraTally;
};

} // namespace melodrift
