// The boot progress screen on the frame-buffer stand-in: the geometry in-process, the
// program as a process (with a fast box clock), its frames looked at pixel by pixel.
#include "boot_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devport/devport.h"
#include "fb/sim_fb.h"
#include "testing/box_root_test.h"
#include "testing/pictures.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

extern char** environ;

namespace {

namespace fb = stb::sim::fb;
using Clock = std::chrono::steady_clock;

constexpr const char* kFirstLogo = "/FactorySettings/boot_directfb_40_top_720p.png";
constexpr const char* kSecondLogo = "/FactorySettings/boot_application_68_top_720p.png";
constexpr std::uint32_t kGrey = 0xFF808080;

// The frame buffer's memory at one moment.
struct Frame {
    std::string memory;
    int lineLength = 0, yoffset = 0, xoffset = 0;
    // Coordinates count from the visible corner, as in the program. A negative y reaches the
    // memory above a panned screen: with yoffset 80, y = -1 is row 79.
    std::uint32_t at(int x, int y) const {
        std::uint32_t v = 0;
        std::memcpy(&v, memory.data() + std::size_t(y + yoffset) * lineLength + std::size_t(x + xoffset) * 4, 4);
        return v;
    }
};

class BootProgress : public stb::test::BoxRootTest {
protected:
    // Reads the file behind the simulated device, so drawing done by another process is seen too.
    // The layout is taken from the current mode, because panning and line length may have changed
    // since the screen was created.
    Frame frame() const {
        const fb::Mode m = fb::mode();
        return Frame{stb::test::readFile(hostPath("/dev/fb0")), m.lineLength, m.yoffset, m.xoffset};
    }
    // Logos of the logo box's shape, so that they fill it.
    void makePicture(const std::string& boxPath, std::uint32_t rgb) {
        // 1024 x 288 is exactly the logo box at 1280 x 720; at 720 x 576 the box is 576 x 230 and
        // the decoder has to scale.
        ASSERT_TRUE(stb::test::makeSolidPng(hostPath(boxPath), rgb, 1024, 288));
    }
    void makeLogos() {
        makePicture(kFirstLogo, 0xC00000);
        makePicture(kSecondLogo, 0x0000C0);
    }
    static std::string program() { return stb::test::buildPath("tools/bootprogress/bootprogress"); }
    stb::test::ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                 int timeoutMs = 60000) {
        std::vector<std::string> argv = {program()};
        argv.insert(argv.end(), args.begin(), args.end());
        return stb::test::runProcess(argv, env, {}, timeoutMs);
    }
    // Fills the whole frame-buffer memory with a marker, to see what was drawn.
    void mark() const {
        // The marker reads as pixel 0x55555555, which is neither the bar's grey nor the cleared 0,
        // so clearing shows as a change as well. The file keeps its size.
        const std::string path = hostPath("/dev/fb0");
        stb::test::writeFile(path, std::string(stb::test::readFile(path).size(), '\x55'));
    }
};

TEST_F(BootProgress, GeometryAndBarFollowTheScreenSize) {
    ASSERT_TRUE(fb::create(1280, 720));
    ASSERT_EQ(osd_fb_open(), 0);
    calculate_screen();
    EXPECT_EQ(std::vector<int>({prline.x, prline.y, prline.w, prline.h}), std::vector<int>({128, 504, 1024, 21}));
    EXPECT_EQ(std::vector<int>({blogo.x, blogo.y, blogo.w, blogo.h}), std::vector<int>({128, 180, 1024, 288}));
    // Widths are 1024 * step / 100 rounded down: 10.24, 512 and 1013.76. The bar is wiped before
    // each value, and the pixels on both sides of its right edge are checked.
    for (const auto& [step, filled] : std::vector<std::pair<int, int>>{{1, 10}, {50, 512}, {99, 1013}}) {
        update_prline(0);
        EXPECT_EQ(fb::pixel(128, 504), 0u);
        update_prline(step);
        EXPECT_EQ(fb::pixel(128 + filled - 1, 504 + 20), kGrey) << step;
        EXPECT_EQ(fb::pixel(128 + filled, 504), 0u) << step;
        EXPECT_EQ(fb::pixel(128, 503), 0u);
    }
    EXPECT_EQ(cmapFunction(0x00FF8040), (7u << 5) | (4u << 2) | 1u);
    osd_fb_close();

    ASSERT_TRUE(fb::create(720, 576));
    ASSERT_EQ(osd_fb_open(), 0);
    calculate_screen();
    EXPECT_EQ(std::vector<int>({prline.x, prline.y, prline.w, prline.h}), std::vector<int>({72, 403, 576, 17}));
    EXPECT_EQ(std::vector<int>({blogo.x, blogo.y, blogo.w, blogo.h}), std::vector<int>({72, 144, 576, 230}));
    osd_fb_close();
    EXPECT_EQ(stb::devport::openSimulatedCount(), 0);
}

TEST_F(BootProgress, AFrameMidRunShowsTheLogoAndTheBarUntilTheCounterSaysTwo) {
    ASSERT_TRUE(fb::create(1280, 720));
    makeLogos();
    const std::string outFile = hostPath("/tmp/bootprogress.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A 999 ms pause is 200 ms: the whole run takes 20 s, far longer than the few steps
    // waited for, however loaded the machine.
    std::vector<std::string> env = {"STB_CLOCK_SPEED=5"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // Addresses are taken only once env is complete; a later emplace_back could move the strings
    // and leave envp pointing at freed memory.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    auto args = stb::test::withEmulator({program(), "999"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait for a few steps of the bar, then look at that frame.
    Frame f;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Offset 40 turns grey at step 5, whose bar is 51 pixels wide; step 4 fills 1024 * 4 / 100 =
    // 40 pixels, offsets 0 to 39. The deadline ends the loop if the program never draws.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        f = frame();
    } while (f.at(128 + 40, 510) != kGrey && Clock::now() < deadline);
    // The program is told to stop and is reaped before the frame is judged. A fatal assertion on
    // the frame ahead of this would leave the process running after the test.
    writeBoxFile("/tmp/ormel.test", "2\n");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    ASSERT_EQ(f.at(128 + 40, 510), kGrey);
    // The bar's width tells which step the frame caught: 614 is 1024 * 60 / 100 rounded down, the
    // width at step 60, where the second logo takes over.
    int filled = 0;
    while (filled < 1024 && f.at(128 + filled, 510) == kGrey) ++filled;
    EXPECT_EQ(f.at(128, 504 + 20), kGrey);
    EXPECT_EQ(f.at(128 + filled, 510), 0u);
    EXPECT_EQ(f.at(128, 503), 0u);
    // The first logo until step 60, then the second.
    EXPECT_TRUE(stb::test::nearColour(f.at(640, 324), filled < 614 ? 0xFFC00000 : 0xFF0000C0)) << std::hex << f.at(640, 324);
    // Opposite corners of the logo box: 128 + 1024 - 1 = 1151 and 180 + 288 - 1 = 467. Equal
    // colours mean the picture reaches both.
    EXPECT_TRUE(stb::test::nearColour(f.at(128, 180), f.at(1151, 467)));
    EXPECT_EQ(f.at(640, 179), 0u);
    EXPECT_EQ(f.at(5, 5), 0u);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Frame last = frame();
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{640, 324}, {128 + 40, 510}, {0, 0}, {1279, 719}})
        EXPECT_EQ(last.at(x, y), 0u) << x << "," << y;
    const std::string out = stb::test::readFile(outFile);
    EXPECT_EQ(out.rfind("Screen reso from framebuffer is 1280 x 720\nDecoded Image '/FactorySettings/"
                        "boot_directfb_40_top_720p.png'\n",
                        0),
              0u)
        << out;
}

// What the README shows: a root laid by stb-root has the frame buffer and the logos.
TEST_F(BootProgress, RunsOnARootLaidByStbRoot) {
    const auto laid = stb::test::runProcess({stb::test::buildPath("platform/boxroot/stb-root"), "--root", rootDir()});
    ASSERT_EQ(laid.exitStatus, 0) << stb::test::describe(laid);
    writeBoxFile("/tmp/ormel.test", "1\n");
    const auto r = run({"0"});
    EXPECT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    EXPECT_EQ(r.out, std::string("Screen reso from framebuffer is 1280 x 720\nDecoded Image '") + kFirstLogo +
                         "'\nDecoded Image '" + kSecondLogo + "'\n");
}

TEST_F(BootProgress, OnlyTheExactCounterTextStopsTheBar) {
    ASSERT_TRUE(fb::create(720, 576));
    makeLogos();
    const std::string second = std::string("Decoded Image '") + kSecondLogo + "'\n";
    // The counter is read after the drawing of a step, so a match present from the start still
    // lets step 0 and the first logo through.
    writeBoxFile("/tmp/ormel.test", "2\n");
    auto r = run({"0"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, std::string("Screen reso from framebuffer is 720 x 576\nDecoded Image '") + kFirstLogo + "'\n");

    // Near misses, each of which must let the run reach step 60. The last is 72 bytes long, more
    // than the 63 the program reads, and must not pass for its first two bytes.
    for (const std::string& text :
         std::vector<std::string>{"1\n", "20\n", "12\n", "2", " 2\n", "2\n\n", "2\n" + std::string(70, ' ')}) {
        writeBoxFile("/tmp/ormel.test", text);
        r = run({"0"});
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_NE(r.out.find(second), std::string::npos) << "\"" << text << "\" stopped it";
    }
}

TEST_F(BootProgress, AMissingLogoIsReportedAndTheBarGoesOn) {
    ASSERT_TRUE(fb::create(720, 576));
    // Only the second picture exists. The failed first one must still move the table on, or step
    // 60 would draw nothing.
    makePicture(kSecondLogo, 0x00C000);
    const auto r = run({"0"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, std::string("Screen reso from framebuffer is 720 x 576\nFailed to decode image '") + kFirstLogo +
                         "' - error code -2\nDecoded Image '" + kSecondLogo + "'\n");
    EXPECT_EQ(fb::pixel(360, 250), 0u);  // cleared at the end
}

TEST_F(BootProgress, APauseOutsideZeroTo999MsIsRefusedAndNothingIsDrawn) {
    ASSERT_TRUE(fb::create(720, 576));
    mark();
    // Four digits are refused before conversion, the empty text has no digit, and the others hold
    // a character that is no decimal digit, in front or behind.
    for (const char* text : {"abc", "-5", "1000", "1500", "", " 5", "5ms", "0x10"}) {
        const auto r = run({text});
        EXPECT_EQ(r.exitStatus, 2) << text;
        EXPECT_EQ(r.out, "") << text;
        EXPECT_EQ(r.err, std::string("bootprogress: \"") + text +
                             "\" refused: the pause per step is a number of milliseconds from 0 to 999\n");
    }
    // This pixel lies in the bar (rows 403 to 419) and would be cleared by the first rect if the
    // screen had been opened.
    EXPECT_EQ(fb::pixel(360, 410), 0x55555555u);
}

TEST_F(BootProgress, WithoutAnArgumentItDrawsNothing) {
    ASSERT_TRUE(fb::create(720, 576));
    mark();
    auto r = run({});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("bootprogress: the pause per step is missing\nusage: bootprogress MS\n",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(fb::pixel(360, 410), 0x55555555u);
    // Help goes to standard output with status 0, and like the refusals it returns before the
    // frame buffer is opened.
    r = run({"--help"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("usage: bootprogress MS\n"), std::string::npos);
    EXPECT_EQ(fb::pixel(360, 410), 0x55555555u);
}

TEST_F(BootProgress, ACounterThatIsNoFileIsPassedOver) {
    ASSERT_TRUE(fb::create(720, 576));
    makeLogos();
    // Opened for reading in blocking mode, a FIFO without a writer would hang the program; the
    // run's time limit turns that into a failure.
    ASSERT_EQ(::mkfifo(hostPath("/tmp/ormel.test").c_str(), 0644), 0);  // nobody writes it
    const auto r = run({"0"}, {}, 60000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find(std::string("Decoded Image '") + kSecondLogo), std::string::npos) << "ran all the steps";
}

TEST_F(BootProgress, DrawsOnlyInsideTheMappingOfALongLinedPannedScreen) {
    ASSERT_TRUE(fb::create(1280, 720));
    const int fd = stb::devport::open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_var_screeninfo v{};
    ASSERT_EQ(stb::devport::ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
    // Lines of 1344 pixels against 1280 visible make the program decode logos through its copy of
    // the screen rather than straight into the mapping.
    v.xres_virtual = 1344;
    v.yres_virtual = 800;
    v.yoffset = 80;  // the visible screen ends at the memory's end
    ASSERT_EQ(stb::devport::ioctl(fd, FBIOPUT_VSCREENINFO, &v), 0);
    stb::devport::close(fd);
    makeLogos();
    mark();

    writeBoxFile("/tmp/ormel.test", "1\n");
    const auto r = run({"0"});
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    EXPECT_NE(r.out.find(std::string("Decoded Image '") + kSecondLogo), std::string::npos);
    const Frame f = frame();
    EXPECT_EQ(f.lineLength, 1344 * 4);
    EXPECT_EQ(f.at(0, 0), 0u);
    EXPECT_EQ(f.at(1279, 719), 0u);
    EXPECT_EQ(f.at(1280, 719), 0x55555555u);  // beyond the visible line
    EXPECT_EQ(f.at(0, -1), 0x55555555u);      // above the panned screen
}

// One way for the setup to fail. inject runs after a good screen was created and gets the root
// directory; err and out are the complete texts expected from the program.
struct SetupFault {
    const char* name;
    void (*inject)(const std::string& root);
    std::string err;
    std::string out;
};

class BootProgressSetup : public BootProgress, public ::testing::WithParamInterface<SetupFault> {};

TEST_P(BootProgressSetup, FailsWithoutDrawing) {
    ASSERT_TRUE(fb::create(720, 576));
    GetParam().inject(rootDir());
    const bool present = fb::exists();
    // Without the device there is no memory to mark. For the truncated file the marker is written
    // at its cut size, so the fault survives.
    if (present) mark();
    const auto r = run({"0"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.out, GetParam().out);
    if (present) {
        const std::string memory = stb::test::readFile(hostPath("/dev/fb0"));
        EXPECT_EQ(memory.find_first_not_of('\x55'), std::string::npos);
    }
}

// The missing device and the refused mapping are reported through perror on standard error, the
// pixel format on standard output. 16-bit lines take 720 * 2 = 1440 bytes. The cut file has 4096
// bytes where the mapping needs 720 * 4 * 576 = 1658880.
INSTANTIATE_TEST_SUITE_P(
    Faults, BootProgressSetup,
    ::testing::Values(
        SetupFault{"NoFrameBuffer", [](const std::string&) { fb::remove(); }, "/dev/fb0: No such file or directory\n",
                   ""},
        SetupFault{"SixteenBitPixels", [](const std::string&) { fb::create(720, 576, 16); }, "",
                   "Frame buffer not usable: 16 bits per pixel, line length 1440\n"},
        SetupFault{"MappingRefused",
                   [](const std::string& root) { ASSERT_EQ(::truncate((root + "/dev/fb0").c_str(), 4096), 0); },
                   "mmap: Invalid argument\n", ""}),
    [](const ::testing::TestParamInfo<SetupFault>& info) { return std::string(info.param.name); });

}  // namespace
