/*
 * Tests the devices command against device trees written into a temporary folder: a classic
 * folder, a simulated iOS device given with the sim: prefix, and paths that are not a device. The
 * fixture's TTempDir gives each test its own folder. RunCommand captures the exit code, stdout and
 * stderr.
 */
#include "CliRun.h"
#include "support/DeviceTreeWriter.h"
#include "support/SimSession.h"

#include <gtest/gtest.h>
#include <sstream>

namespace melodrift::cli {
namespace {

using test::TDeviceTreeWriter;
using test::TTempDir;

class TDevicesCommandTest : public ::testing::Test
{
protected:
    TTempDir FDir;
};

TEST_F(TDevicesCommandTest, ListsClassicFolderWithItsCameraRollAndRecordings)
{
    // The false flag builds the classic layout; the camera-roll column is expected to be 1 below,
    // so the .THM beside the JPG must not count as a file of its own.
    TDeviceTreeWriter tree(FDir.Sub("ipod"), false);
    tree.MakeSkeleton();
    tree.WriteFileOfSize("DCIM/100APPLE/IMG_0001.JPG", 10);
    tree.WriteFileOfSize("DCIM/100APPLE/IMG_0001.THM", 10);
    tree.WriteFileOfSize("Recordings/Memo.m4a", 10);

    const TRun run = RunCommand({"devices", "--device", tree.Root()});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    std::istringstream lines(run.Out);
    std::string header;
    std::string row;
    // The first line is the header. Only the first data row is parsed, split on whitespace, so the
    // name must be one word and the location must hold no space.
    std::getline(lines, header);
    std::getline(lines, row);
    std::istringstream fields(row);
    std::string kind, name, location;
    int number = -1, cameraRoll = -1, recordings = -1;
    fields >> number >> kind >> name >> cameraRoll >> recordings >> location;
    EXPECT_EQ(number, 1) << "rows count from 1";
    EXPECT_EQ(kind, "classic");
    EXPECT_EQ(name, "iPod");
    EXPECT_EQ(cameraRoll, 1);
    EXPECT_EQ(recordings, 1);
    EXPECT_EQ(location, tree.Root());
}

TEST_F(TDevicesCommandTest, ListsSimulatedIosDeviceByItsName)
{
    TDeviceTreeWriter tree(FDir.Sub("phone"), true);
    tree.MakeSkeleton();
    tree.SetSimIdentity("Anna's iPhone", "00008030-TEST");
    tree.WriteFileOfSize("DCIM/100APPLE/IMG_0001.JPG", 10);

    // --device=sim:PATH is the joined form; the sim: prefix makes the folder a simulated iOS
    // device, and the printed location keeps the prefix.
    const TRun run = RunCommand({"devices", "--device=sim:" + tree.Root()});
    ASSERT_EQ(run.Code, cExitOk) << run.Err;
    EXPECT_NE(run.Out.find("ios"), std::string::npos);
    EXPECT_NE(run.Out.find("Anna's iPhone"), std::string::npos);
    EXPECT_NE(run.Out.find("sim:" + tree.Root()), std::string::npos);
}

TEST_F(TDevicesCommandTest, RefusesWhatIsNoDevice)
{
    const struct
    {
        std::vector<std::string> Args;
        int Code;
        std::string Message; // a part of the error; empty: any
    } cases[] = {
        {{"devices", "--device", FDir.Path()}, cExitUsage, "Not an iPod folder"},
        {{"devices", "--device", FDir.Sub("missing")}, cExitUsage, "No such folder: " + FDir.Sub("missing")},
        {{"devices", "--device", FDir.Sub("afile")}, cExitUsage, "Not a folder: " + FDir.Sub("afile")},
        {{"devices", "--device", "sim:" + FDir.Sub("missing")}, cExitUsage, "No such folder"},
        {{"devices", "extra"}, cExitUsage, ""},
        {{"frobnicate"}, cExitUsage, ""},
        {{}, cExitUsage, ""},
    };
    // afile must exist before the runs; the cases only hold its path as a string, so creating it
    // after the array is built is enough.
    TDeviceTreeWriter(FDir.Path(), false).WriteFile("afile", "not a folder");
    for (const auto& c : cases) {
        const TRun run = RunCommand(c.Args);
        EXPECT_EQ(run.Code, c.Code) << (c.Args.empty() ? "" : c.Args[0]);
        EXPECT_TRUE(run.Out.empty()) << run.Out;
        EXPECT_FALSE(run.Err.empty());
        // Has with an empty part always matches, so the cases without a message only check that
        // stderr is not empty.
        EXPECT_TRUE(Has(run.Err, c.Message)) << run.Err;
    }
}

} // namespace
} // namespace melodrift::cli
