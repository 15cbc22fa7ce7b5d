#pragma once
// A music library on a simulated iOS device, built by hand track by track, and a destination
// folder to copy it into. Tests add tracks (their files are written onto the device), set the
// style and call CopyTracks directly.

#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"
#include "support/DeviceTreeWriter.h"
#include "support/LocalFiles.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace melodrift::test {

class TCopyEngineFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        FTree = std::make_unique<TDeviceTreeWriter>(FTemp.Sub("device"), true);
        FTree->MakeSkeleton();
        FSim = std::make_unique<TSimSession>(FTree->Root());
        ASSERT_TRUE(FSim->Session->Connected());
        FDb = std::make_unique<TIpodMusicDb>(FSim->Session.get());
        FDb->FDestFolder = Dest();
        FDb->FRetryPauseMs = 0;
        std::filesystem::create_directories(Dest());
    }

    void TearDown() override
    {
        FDb.reset();
        FSim.reset();
    }

    // A checked track whose file AName (below the device's music folder) holds ASize pattern
    // bytes seeded by ASeed.
    TTrackItem& AddTrack(const std::string& ATitle, const std::string& AArtist, const std::string& AAlbum,
                         const std::string& AName, std::size_t ASize = 1000, std::uint8_t ASeed = 1)
    {
        const std::string relative = FTree->MusicFolder() + AName;
        FTree->WriteFileOfSize(relative, ASize, ASeed);
        TTrackItem& track = AddItem(ATitle, ":" + ColonForm(relative), static_cast<std::int64_t>(ASize));
        track.FArtist = AArtist;
        track.FAlbum = AAlbum;
        return track;
    }

    // A checked track without a file on the device.
    TTrackItem& AddItem(const std::string& ATitle, const std::string& ALocation, std::int64_t ASize)
    {
        TTrackItem& track = FDb->Tracks().Add();
        track.SetFresh();
        track.FTitle = ATitle;
        track.FLocation = ALocation;
        track.FSize = ASize;
        track.FMediaKind = TIpodMusicDb::MediaKindOfExt(ALocation);
        FDb->Tracks().CountChecked(ASize);
        return track;
    }

    // Ten songs "Song 1" .. "Song 10" of distinct contents.
    void AddTenSongs()
    {
        for (int n = 1; n <= 10; ++n)
            AddTrack("Song " + std::to_string(n), "Artist", "Album", "F00/S" + std::to_string(n) + ".mp3",
                     1000 + static_cast<std::size_t>(n), static_cast<std::uint8_t>(n));
    }

    static std::string ColonForm(std::string AText)
    {
        for (char& c : AText)
            if (c == '/')
                c = ':';
        return AText;
    }

    // The bytes of a device file below the music folder.
    std::string DeviceBytes(const std::string& AName) const
    {
        return ReadFileText(FTree->Root() + "/" + FTree->MusicFolder() + AName);
    }

    // A path in the destination folder (which ends in "/").
    std::string Dest(const std::string& ARelative = "") const { return FTemp.Sub("dest/" + ARelative); }

    // Whatever a copy left behind under its own temporary names, anywhere below AFolder.
    static std::vector<std::string> Leftovers(const std::string& AFolder)
    {
        std::vector<std::string> found;
        for (const std::string& path : ListTree(AFolder))
            if (path.find(".part-") != std::string::npos || path.find(".zip-") != std::string::npos)
                found.push_back(path);
        return found;
    }

    void SetFaults(const TSimFaults& AFaults) { FSim->Sim->SetFaults(FSim->Device, AFaults); }
    void Unplug() { FSim->Sim->Detach(FSim->Device); }

    TTempDir FTemp;
    std::unique_ptr<TDeviceTreeWriter> FTree;
    std::unique_ptr<TSimSession> FSim;
    std::unique_ptr<TIpodMusicDb> FDb;
};

} // namespace melodrift::test
