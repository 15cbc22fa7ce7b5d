#pragma once
// One suite over both kinds of device: a classic iPod (a folder served as its root) and an iOS
// device (the same kind of folder served by the simulated device over AFC). A test writes its
// files with Tree(), then Connect()s, then works on Session().

#include "core/device/IpodDevice.h"
#include "support/DeviceTreeWriter.h"
#include "support/FakeServices.h"
#include "support/LocalFiles.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace melodrift::test {

enum class TDeviceKind : std::uint8_t { dkClassic = 0, dkIos = 1 };

inline std::string KindName(const testing::TestParamInfo<TDeviceKind>& AInfo)
{
    return AInfo.param == TDeviceKind::dkIos ? "Ios" : "Classic";
}

inline std::string ReplaceAll(std::string AText, char AFrom, char ATo)
{
    for (char& c : AText)
        if (c == AFrom)
            c = ATo;
    return AText;
}

// Number of times ANeedle occurs in AText.
inline int CountOf(const std::string& AText, const std::string& ANeedle)
{
    int count = 0;
    for (auto pos = AText.find(ANeedle); pos != std::string::npos; pos = AText.find(ANeedle, pos + 1))
        ++count;
    return count;
}

class TDeviceKindTest : public testing::TestWithParam<TDeviceKind>
{
protected:
    void SetUp() override
    {
        FTree = std::make_unique<TDeviceTreeWriter>(FTemp.Sub("device"), IsIos());
        FTree->MakeSkeleton();
        std::filesystem::create_directories(FTemp.Sub("out"));
    }

    void TearDown() override
    {
        FIos.reset();
        FClassic.reset();
    }

    bool IsIos() const { return GetParam() == TDeviceKind::dkIos; }
    TDeviceTreeWriter& Tree() { return *FTree; }

    TIpodDevice& Connect()
    {
        if (IsIos())
            FIos = std::make_unique<TSimSession>(FTree->Root());
        else
            FClassic = std::make_unique<TClassicSession>(FTree->Root());
        TIpodDevice& session = Session();
        EXPECT_TRUE(session.Connected());
        EXPECT_EQ(session.IsIos(), IsIos());
        // A classic session runs without the mobile-device library, which it notes at creation.
        FLogStart = session.Log().size();
        return session;
    }

    // What the session logged since Connect().
    std::string Logged() { return Session().Log().substr(FLogStart); }

    TIpodDevice& Session() { return IsIos() ? *FIos->Session : *FClassic->Session; }

    void SetFaults(const TSimFaults& AFaults)
    {
        ASSERT_TRUE(FIos) << "faults are injected through the simulated device";
        FIos->Sim->SetFaults(FIos->Device, AFaults);
    }

    // The music folder of the kind, as a relative path and as a location.
    std::string Music(const std::string& AName) const { return FTree->MusicFolder() + AName; }
    static std::string Location(const std::string& ARelative)
    {
        return ":" + ReplaceAll(ARelative, '/', ':');
    }
    // The camera-roll form of a path below the device root.
    std::string DevicePath(const std::string& ARelative)
    {
        return IsIos() ? "/" + ARelative : Session().Root() + "/" + ARelative;
    }
    // A path in the test's output folder (outside the device).
    std::string Out(const std::string& ARelative = "") const { return FTemp.Sub("out/" + ARelative); }

    TTempDir FTemp;
    std::unique_ptr<TDeviceTreeWriter> FTree;
    std::unique_ptr<TSimSession> FIos;
    std::unique_ptr<TClassicSession> FClassic;
    std::size_t FLogStart = 0;
};

} // namespace melodrift::test
