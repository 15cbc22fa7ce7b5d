#pragma once
// One music transfer off the UI thread: copies the checked tracks, optionally adds them and the
// playlists to the user's music library, writes two summary lines to the music log and reports
// to its owner through the copy-thread protocol.

#include "core/transfer/CopyThread.h"

namespace melodrift {

class TIpodMusicDb;
class IMusicLibraryTarget;

class TMusicCopyThread : public TCopyThread
{
public:
    // ATarget is the music library the tracks are added to when AAddToITunes (may be null
    // otherwise). Empties the music log and installs the progress handler.
    TMusicCopyThread(TIpodMusicDb& ADb, bool AAddToITunes, bool AAbortOnErrors, IMusicLibraryTarget* ATarget,
                     TSynchronize ASynchronize);
    ~TMusicCopyThread() override;

    // Tracks copied; after the library step, the tracks it placed.
    int Result() const { return FResult; }

protected:
    void Execute() override;

private:
    void CopyProgress(const std::string& AText);
    // Clears what a transfer that was killed left in the folders this one writes into.
    void RemoveStaleTemporaries();

    TIpodMusicDb& FDb;
    bool FAddToITunes;
    bool FAbortOnErrors;
    IMusicLibraryTarget* FTarget;
    int FResult = 0;
};

} // namespace melodrift
