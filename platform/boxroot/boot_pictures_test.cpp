/*
 * Runs the built stb-root and stb-boot-pictures programs as child processes and judges them by
 * exit status, printed text and the files they leave in the test's box root. The programs are
 * given host paths (rootDir(), hostPath()), while the box file helpers and the phStbImage calls
 * take box paths such as /FactorySettings/..., so both views must meet in the same folder. A root
 * is laid before its contents are read, and laid again where a test shows that existing content
 * survives. The picture tests share one table of names and sizes, which has to agree with the
 * generator's own list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "image/phStbImage.h"
#include "testing/box_root_test.h"
#include "testing/command_line_cases.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using namespace stb;

// A picture's box path and the pixel size its PNG header must report.
struct PictureCase {
    const char* name;
    int w, h;
};
// Same names and sizes as the pictures table in the generator's main(), with the folder put in
// front; a picture added or resized there needs the same change here.
const PictureCase kPictures[] = {
    {"/FactorySettings/boot_application_86_720p.png", 640, 360},
    {"/FactorySettings/restart_application_720p.png", 640, 360},
    {"/FactorySettings/boot_application_86_PAL.png", 400, 300},
    {"/FactorySettings/restart_application_PAL.png", 400, 300},
    {"/FactorySettings/boot_update_init_720p.png", 640, 360},
    {"/FactorySettings/boot_update_init_PAL.png", 400, 300},
    {"/FactorySettings/boot_update_kern_68_720p_prj.png", 640, 360},
    {"/FactorySettings/boot_update_kern_68_PAL_prj.png", 400, 300},
    {"/FactorySettings/boot_update_filesys_86_720p_prj.png", 640, 360},
    {"/FactorySettings/boot_update_filesys_86_PAL_prj.png", 400, 300},
    {"/FactorySettings/boot_poweroff_720p.png", 640, 360},
    {"/FactorySettings/boot_poweroff_PAL.png", 400, 300},
    {"/FactorySettings/boot_directfb_40_top_720p.png", 512, 144},
    {"/FactorySettings/boot_application_68_top_720p.png", 512, 144},
};

class BootPictures : public test::BoxRootTest {};

// The file written before the first laying stands for one the box already had: stb-root must fill
// in the others around it.
TEST_F(BootPictures, ALaidRootHasTheBootAndRestartPictures) {
    writeBoxFile("/FactorySettings/restart_application_PAL.png", "mine");
    const auto r = test::runProcess({test::buildPath("platform/boxroot/stb-root"), "--root", rootDir()});
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    for (const PictureCase& p : kPictures) {
        // This one now holds the text "mine", which has no image dimensions to read; its content
        // is compared after the loop instead.
        if (std::string(p.name).find("restart_application_PAL") != std::string::npos) continue;
        int32_t w = 0, h = 0;
        ASSERT_EQ(phStbImage_GetDimensions(p.name, &w, &h), phStbImage_Ok) << p.name;
        EXPECT_EQ(w, p.w) << p.name;
        EXPECT_EQ(h, p.h) << p.name;
    }
    EXPECT_EQ(readBoxFile("/FactorySettings/restart_application_PAL.png"), "mine") << "a file already there is kept";
}

TEST_F(BootPictures, TheGeneratorDrawsDecodablePicturesOfTheBoxSizes) {
    // The generator is an ordinary host program and needs the host path; the decoder below opens
    // the same folder by its box path.
    const std::string out = hostPath("/tmp/images");
    // One picture of each size and kind of motif: drawing all takes long without
    // optimisation (the committed ones are checked above).
    const std::vector<std::string> drawn = {"restart_application_PAL.png", "boot_update_kern_68_PAL_prj.png",
                                            "boot_application_68_top_720p.png", "boot_poweroff_720p.png"};
    std::vector<std::string> argv = {test::buildPath("platform/boxroot/stb-boot-pictures"), "--out", out};
    argv.insert(argv.end(), drawn.begin(), drawn.end());
    // Drawing is slow in a sanitized build on a loaded machine: the bound only catches a hang.
    const auto r = test::runProcess(argv, {}, {}, 500000);
    // The generator ends with 2 when a requested name matches no picture, so status 0 also shows
    // that each name in drawn was known to it.
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    for (const PictureCase& p : kPictures) {
        // Cuts the folder and its slash off, leaving the bare name as it was passed on the command
        // line; pictures that were not requested have no file here.
        if (std::find(drawn.begin(), drawn.end(), std::string(p.name).substr(std::string("/FactorySettings/").size())) ==
            drawn.end())
            continue;
        // Here the slash stays: "/FactorySettings/boot_poweroff_720p.png" becomes
        // "/tmp/images/boot_poweroff_720p.png".
        const std::string file = std::string("/tmp/images") + std::string(p.name).substr(std::string("/FactorySettings").size());
        int32_t w = 0, h = 0;
        ASSERT_EQ(phStbImage_GetDimensions(file.c_str(), &w, &h), phStbImage_Ok) << file;
        EXPECT_EQ(w, p.w);
        EXPECT_EQ(h, p.h);
        // One 32-bit word per pixel, matching the ARGB8888 mode set below. Output size equals
        // picture size, so the decoder has nothing to scale and buf can be indexed by w.
        std::vector<uint32_t> buf(size_t(w) * size_t(h), 0u);
        phStbImage_SetupParams_t s{};
        s.pInBuffer = reinterpret_cast<uint8_t*>(buf.data());
        s.InBufferWidth = s.OutImageWidth = w;
        s.InBufferHeight = s.OutImageHeight = h;
        s.gfxMode = phStbImage_GfxMode_ARGB8888;
        ASSERT_EQ(phStbImage_Decode(file.c_str(), &s), phStbImage_Ok);
        // Alpha is the top byte of an ARGB word. The generator writes plain RGB, so the decoder
        // has to supply full opacity.
        EXPECT_EQ(buf[0] >> 24, 0xFFu) << "opaque";
        // Compares the top left corner with a point on the middle row, an eighth of the width left
        // of centre: column 150, row 150 at 400x300. In the restart picture that lies inside the
        // ring, where the background gradient makes the difference; in the power-off picture it
        // lies on the white ring.
        EXPECT_NE(buf[0], buf[size_t(h / 2) * size_t(w) + size_t(w / 2) - size_t(w) / 8]) << "not a blank picture";
    }
}

// A laid root has the devices the maintenance tools need, in the state a box has them.
TEST_F(BootPictures, ALaidRootHasTheFlashPartitionsAndTheFrameBuffer) {
    const std::string stbRoot = test::buildPath("platform/boxroot/stb-root");
    auto r = test::runProcess({stbRoot, "--root", rootDir()});
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    const std::string procMtd = readBoxFile("/proc/mtd");
    // Size and erase size are in hex bytes, from the block counts in box_devices.cpp: u-boot has 4
    // blocks of 0x20000, giving 0x80000, and rootfs2 has 32, giving 0x400000.
    for (const char* line : {"mtd1: 00080000 00020000 \"u-boot\"", "mtd2: 00040000 00020000 \"u-boot-env\"",
                             "mtd8: 00400000 00020000 \"rootfs2\"", "mtd9: 00100000 00020000 \"settings\""})
        EXPECT_NE(procMtd.find(line), std::string::npos) << procMtd;
    // Device, offset and size of the environment. The size must equal kEnvSize, since the checksum
    // at the start of the block covers everything after it up to that size.
    writeBoxFile("/etc/fw_env.config", rootDir() + "/sim/mtd/mtd2/data 0x0 0x20000\n");
    r = test::runProcess({"fw_printenv", "-c", hostPath("/etc/fw_env.config")});
    EXPECT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    EXPECT_EQ(r.out, "CONFIG_NAME=LMX7304SQ\nbootchoice=2\nfspart=7\n");
    // Four bytes per pixel, 3686400 in all.
    EXPECT_EQ(readBoxFile("/dev/fb0").size(), 1280u * 720u * 4u);

    // Laid again, what changed is kept.
    r = test::runProcess({"fw_setenv", "-c", hostPath("/etc/fw_env.config"), "fspart", "8"});
    // The second laying must find partition 2 present and skip it; writing the start environment
    // again would bring fspart back to 7.
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    r = test::runProcess({stbRoot, "--root", rootDir()});
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    r = test::runProcess({"fw_printenv", "-c", hostPath("/etc/fw_env.config"), "-n", "fspart"});
    EXPECT_EQ(r.out, "8\n");
}

// The box's production record: laid once with the time and a new serial number, kept when
// the root is laid again, and handed to the start-up's environment with the build's time.
TEST_F(BootPictures, ALaidRootHasItsProductionRecordAndTellsTheStartUpEnvironment) {
    const std::string stbRoot = test::buildPath("platform/boxroot/stb-root");
    // Taken before the program starts, so that MFDATE must fall between this and the time read
    // afterwards, both ends included as the clock counts whole seconds.
    const long long before = (long long)std::time(nullptr);
    auto r = test::runProcess({stbRoot, "--root", rootDir()});
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    const std::string record = readBoxFile("/FactorySettings/production");
    long long made = 0;
    char serial[64] = {};
    // The width 63 leaves room for the ending zero in serial; 2 means both fields were read.
    ASSERT_EQ(std::sscanf(record.c_str(), "MFDATE=%lld\nSERIAL_NR=%63s\n", &made, serial), 2) << record;
    EXPECT_GE(made, before);
    EXPECT_LE(made, (long long)std::time(nullptr));
    EXPECT_EQ(std::string(serial).rfind("ZX8735-", 0), 0u) << serial;
    // Seven characters of prefix and eight that follow.
    EXPECT_EQ(std::string(serial).size(), 15u) << serial;
    r = test::runProcess({stbRoot, "--root", rootDir()});
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    EXPECT_EQ(readBoxFile("/FactorySettings/production"), record) << "a box keeps its production record";

    // The start-up's environment: the record and the time the program was built.
    const std::string program = hostPath("/opt/program");
    writeBoxFile("/opt/program", "#!/bin/sh\n");
    // Sets a fixed modification time, in seconds since 1970, which is what FS_BUILD must show. It
    // has to come after the write, which would set the time to now.
    const auto runs = test::runProcess({"touch", "-d", "@1262304000", program});
    ASSERT_EQ(runs.exitStatus, 0) << stb::test::describe(runs);
    r = test::runProcess({stbRoot, "--root", rootDir(), "--start-environment", program});
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    EXPECT_EQ(r.out, "MFDATE=" + std::to_string(made) + "\nSERIAL_NR=" + serial + "\nFS_BUILD=1262304000\n");
    // A record that is not as stb-root lays it is left out; a program that is not there is named.
    writeBoxFile("/FactorySettings/production", "MFDATE=soon\nSERIAL_NR=$(reboot)\n");
    r = test::runProcess({stbRoot, "--root", rootDir(), "--start-environment", program});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "FS_BUILD=1262304000\n");
    // A missing program gives status 1, unlike the 2 of a refused command line.
    r = test::runProcess({stbRoot, "--root", rootDir(), "--start-environment", program + ".gone"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(program + ".gone"), std::string::npos) << r.err;
}

TEST_F(BootPictures, StbRootTellsItsUsage) {
    const std::string stbRoot = test::buildPath("platform/boxroot/stb-root");
    auto r = test::runProcess({stbRoot, "--help"});
    EXPECT_EQ(r.exitStatus, 0);
    // rfind with position 0 matches only at the very start, so the text after the checked part is
    // free to change.
    EXPECT_EQ(r.out.rfind("usage: stb-root --root DIR\n", 0), 0u) << r.out;
    r = test::runProcess({stbRoot, "--rot", "x"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err.rfind("stb-root: unknown argument --rot\nusage:", 0), 0u) << r.err;
    r = test::runProcess({stbRoot});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err.rfind("stb-root: --root DIR is missing\n", 0), 0u) << r.err;
    r = test::runProcess({stbRoot, "--root", rootDir(), "--start-environment"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err.rfind("stb-root: --start-environment needs a program\n", 0), 0u) << r.err;
}

TEST_F(BootPictures, StbBootPicturesTellsItsUsage) {
    // Each row holds the arguments, the exit status and the expected standard output and error
    // text. With "nosuch.png" the generator skips its whole list, so nothing is drawn before it
    // reports the leftover name.
    test::expectCommandLineAnswers(test::buildPath("platform/boxroot/stb-boot-pictures"), {
        {{"--help"}, 0, "usage: stb-boot-pictures --out DIR [NAME.png ...]\n", ""},
        {{}, 2, "", "stb-boot-pictures: --out DIR is needed\nusage: stb-boot-pictures --out DIR"},
        {{"--out"}, 2, "", "stb-boot-pictures: --out needs a folder\nusage:"},
        {{"--in", "x"}, 2, "", "stb-boot-pictures: unknown argument --in\nusage:"},
        {{"--out", hostPath("/tmp"), "nosuch.png"}, 2, "", "stb-boot-pictures: no picture named nosuch.png\n"},
    });
}

}  // namespace
