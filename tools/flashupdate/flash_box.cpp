/*
 * Builds a throw-away box for updater tests and judges what the updater left in it. SetUp creates
 * the simulated partitions and the files that the later calls name by path, so it has to run
 * first. Images and environment blocks are made by external tools, read back as strings and
 * returned or programmed into a partition. After a run, the flash contents are copied to temporary
 * files, where cmp or dumpimage compares or checks them.
 */
#include "flash_box.h"

#include <random>

#include "mtd/sim_mtd.h"
#include "testing/test_data.h"

namespace flashtest {

namespace mtd = stb::sim::mtd;

void FlashBox::SetUp() {
    BoxRootTest::SetUp();
    const std::pair<int, mtd::Geometry> layout[] = {
        {kBootLoader, mtd::nand(4 * kBlock, "u-boot")},       {kEnv, mtd::nand(2 * kBlock, "u-boot-env")},
        {kFailsafeKernel, mtd::nand(8 * kBlock, "failsafe-kernel")}, {kFailsafeFs, mtd::nand(8 * kBlock, "failsafe-fs")},
        {kUserKernel, mtd::nand(8 * kBlock, "kernel")},        {kUserFs1, mtd::nand(8 * kBlock, "rootfs1")},
        {kUserFs2, mtd::nand(8 * kBlock, "rootfs2")},          {kSettings, mtd::nand(4 * kBlock, "settings")},
    };
    // A failed ASSERT returns from SetUp at once, so the configuration files below are then not
    // written.
    for (const auto& [number, geometry] : layout) ASSERT_TRUE(mtd::create(number, geometry));
    // DirectFB keeps a few start-up allocations for the life of the process.
    writeBoxFile("/tmp/lsan.supp", "leak:libdirectfb\nleak:libfusion\nleak:libdirect\nleak:libfontconfig\n");
    // The line gives device, offset and size. The size has to equal the one writeEnv passes to
    // mkenvimage, because the environment's checksum covers the whole block: 0x20000 is 131072
    // bytes, one kBlock.
    writeBoxFile("/etc/fw_env.config", mtd::dataPath(kEnv) + " 0x0 0x20000\n");
}

std::string FlashBox::fwConfig() const { return hostPath("/etc/fw_env.config"); }

void FlashBox::writeEnv(const Variables& vars) {
    std::string text;
    for (const auto& [name, value] : vars) text += name + "=" + value + "\n";
    const std::string in = writeBoxFile("/tmp/env.txt", text), out = hostPath("/tmp/env.bin");
    const auto r = stb::test::runProcess({"mkenvimage", "-s", "0x20000", "-o", out, in});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_TRUE(mtd::program(kEnv, 0, stb::test::readFile(out)));
}

std::string FlashBox::fwPrintenv(const std::string& name) const {
    std::vector<std::string> argv = {"fw_printenv", "-c", fwConfig()};
    // With -n the value comes without its "name=" prefix. The output is returned as printed, so a
    // line break at its end stays in the string.
    if (!name.empty()) argv.insert(argv.end(), {"-n", name});
    const auto r = stb::test::runProcess(argv);
    // EXPECT, not ASSERT: the function returns a value, and ASSERT's bare return would not compile
    // here.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

std::string FlashBox::makeImage(const std::string& name, std::size_t size, unsigned seed) {
    // The standard fixes this generator's sequence, so the same seed and size give the same bytes
    // in every run.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random() & 0xFF);
    writeBoxFile("/tmp/images/" + name, bytes);
    return bytes;
}

// mkimage puts a 64-byte header before the payload, so the returned image is 64 bytes longer than
// `payload`. The raw file is removed afterwards, which leaves only the finished image under its
// name.
std::string FlashBox::makeKernel(const std::string& name, std::size_t payload, unsigned seed) {
    const std::string raw = hostPath("/tmp/images/" + name + ".raw");
    makeImage(name + ".raw", payload, seed);
    const std::string out = hostPath("/tmp/images/" + name);
    const auto r = stb::test::runProcess({"mkimage", "-A", "mips", "-O", "linux", "-T", "kernel", "-C", "none", "-a",
                                          "0x80000000", "-e", "0x80000000", "-n", name, "-d", raw, out});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    ::unlink(raw.c_str());
    return stb::test::readFile(out);
}

// Each image has its own seed, so contents that land in the wrong partition do not compare equal.
// `smaller` must not be 0; the division drops the remainder, so 250001 with 2 gives 125000.
std::map<std::string, std::string> FlashBox::makeAllImages(std::size_t smaller) {
    return {
        {"u-boot.bin", makeImage("u-boot.bin", 150000 / smaller, 1)},
        {"user.kernel", makeKernel("user.kernel", 300000 / smaller, 2)},
        {"failsafe.kernel", makeKernel("failsafe.kernel", 250001 / smaller, 3)},
        {"user.fs", makeImage("user.fs", 700001 / smaller, 4)},
        {"user.settings", makeImage("user.settings", 65541 / smaller, 5)},
        {"failsafe.fs", makeImage("failsafe.fs", 600000 / smaller, 6)},
    };
}

stb::test::ProcessResult FlashBox::runFlashupdate(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {stb::test::buildPath("tools/flashupdate/flashupdate")};
    argv.insert(argv.end(), args.begin(), args.end());
    return stb::test::runProcess(argv, {"STB_CLOCK_SPEED=1000", "LSAN_OPTIONS=suppressions=" + hostPath("/tmp/lsan.supp")});
}

// A mismatch fails the running test as well as returning false, so this cannot serve to show that
// an image is absent. Good blocks too small for the image give a plain false. For 700001 bytes in
// eight good blocks (1048576 bytes), 348575 bytes of 0xFF are expected behind the image.
bool FlashBox::holdsImage(int partition, const std::string& image) const {
    const std::string good = mtd::goodContents(partition);
    if (good.size() < image.size()) return false;
    const std::string expected = hostPath("/tmp/expected.bin"), actual = hostPath("/tmp/actual.bin");
    stb::test::writeFile(expected, image + std::string(good.size() - image.size(), '\xFF'));
    stb::test::writeFile(actual, good);
    const auto r = stb::test::runProcess({"cmp", expected, actual});
    EXPECT_EQ(r.exitStatus, 0) << "mtd" << partition << ": " << r.out;
    return r.exitStatus == 0;
}

bool FlashBox::holdsKernel(int partition) const {
    const std::string good = mtd::goodContents(partition);
    if (good.size() < 64) return false;
    // The boot loader checks the image the header describes: its 64 bytes and the data.
    const auto byte = [&good](int i) { return std::uint32_t(static_cast<unsigned char>(good[size_t(i)])); };
    // The size is stored big-endian: 00 04 93 E0 gives 300000. The cast to unsigned char keeps
    // bytes from 0x80 up from being sign-extended.
    const std::uint32_t dataSize = byte(12) << 24 | byte(13) << 16 | byte(14) << 8 | byte(15);
    // Subtracting on this side avoids a 32-bit wrap of dataSize + 64. An erased partition reads as
    // size 0xFFFFFFFF and is turned away here.
    if (dataSize > good.size() - 64) return false;
    const std::string file = hostPath("/tmp/kernel.img");
    stb::test::writeFile(file, good.substr(0, 64 + dataSize));
    const auto r = stb::test::runProcess({"dumpimage", "-T", "kernel", "-l", file});
    return r.exitStatus == 0 && r.out.find("MIPS Linux Kernel Image") != std::string::npos;
}

// The space behind the number keeps partition 1 from also counting lines that begin with "mtd10".
int erasesOf(int partition) {
    int n = 0;
    for (const auto& line : mtd::journal())
        if (line.rfind("mtd" + std::to_string(partition) + " erase", 0) == 0) ++n;
    return n;
}

}  // namespace flashtest
