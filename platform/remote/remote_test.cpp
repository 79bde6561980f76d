// The remote through real DirectFB: our input driver, fed by the FIFO (through the
// stb-remote tool), the infrared key table, the VNC keyboard and the in-process API.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "dfb/dfb_setup.h"
#include "dfb/event_wait.h"
#include "irinput/sim_irinput.h"
#include "remote/remote_input.h"
#include "remote/remote_keys.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

class Remote : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_EQ(stb::dfb::create(&dfb_, {720, 576}), DFB_OK);
        ASSERT_EQ(dfb_->CreateInputEventBuffer(dfb_, DICAPS_KEYS, DFB_TRUE, &events_), DFB_OK);
    }
    void TearDown() override {
        if (events_) events_->Release(events_);
        BoxRootTest::TearDown();
    }
    // The next key event; fails the test after a bound that only catches a hang.
    DFBInputEvent next() {
        DFBEvent e{};
        for (int i = 0; i < 100; ++i) {
            if (stb::dfb::waitForEventWithTimeout(events_, 0, 100) == DFB_OK && events_->GetEvent(events_, &e) == DFB_OK &&
                e.clazz == DFEC_INPUT && (e.input.type == DIET_KEYPRESS || e.input.type == DIET_KEYRELEASE))
                return e.input;
        }
        ADD_FAILURE() << "no key event came";
        return DFBInputEvent{};
    }
    void expectClick(DFBInputDeviceKeySymbol s) {
        const DFBInputEvent down = next();
        EXPECT_EQ(down.type, DIET_KEYPRESS);
        EXPECT_EQ(down.key_symbol, s) << stb::remote::nameOf(down.key_symbol);
        EXPECT_FALSE(down.flags & DIEF_REPEAT);
        const DFBInputEvent up = next();
        EXPECT_EQ(up.type, DIET_KEYRELEASE);
        EXPECT_EQ(up.key_symbol, s) << stb::remote::nameOf(up.key_symbol);
    }
    stb::test::ProcessResult tool(std::vector<std::string> keys) {
        std::vector<std::string> argv{STB_REMOTE_TOOL, "--root", rootDir()};
        argv.insert(argv.end(), keys.begin(), keys.end());
        return stb::test::runProcess(argv);
    }
    IDirectFB* dfb_ = nullptr;
    IDirectFBEventBuffer* events_ = nullptr;
};

TEST_F(Remote, KeyNamesWrittenToTheFifoArriveAsDirectFbKeySymbols) {
    auto r = tool({"OK", "5", "red", "VOLUME_UP", "EXIT"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    expectClick(DIKS_OK);
    expectClick(DFBInputDeviceKeySymbol('5'));
    expectClick(DIKS_RED);
    expectClick(DIKS_VOLUME_UP);
    expectClick(DIKS_EXIT);

    // A bad key is refused before anything is sent.
    r = tool({"LEFT", "NO_SUCH_KEY"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("NO_SUCH_KEY"), std::string::npos) << r.err;
    // Unknown lines written straight to the FIFO are skipped; what follows still counts.
    const int fd = ::open(hostPath(stb::remote::fifoBoxPath()).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string lines = "FROBNICATE\nir:zz\nDOWN\n";
    ASSERT_EQ(::write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
    ::close(fd);
    expectClick(DIKS_CURSOR_DOWN);
}

TEST_F(Remote, ToolFollowsTheCommandLineConventions) {
    auto r = stb::test::runProcess({STB_REMOTE_TOOL, "--help"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("Usage: stb-remote"), std::string::npos);
    r = stb::test::runProcess({STB_REMOTE_TOOL, "OK"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("--root"), std::string::npos) << r.err;
    r = stb::test::runProcess({STB_REMOTE_TOOL, "--root", rootDir(), "--frob", "OK"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("--frob"), std::string::npos) << r.err;
    // A root whose box does not run: nobody reads its FIFO.
    const std::string other = stb::test::makeTempDir("remote");
    r = stb::test::runProcess({STB_REMOTE_TOOL, "--root", other, "OK"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("no box reads"), std::string::npos) << r.err;
    stb::test::removeTree(other);
    r = stb::test::runProcess({STB_REMOTE_TOOL, "--list"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("\nVOLUME_UP\n"), std::string::npos);
}

TEST_F(Remote, InfraredCodesGoThroughTheKeyTableInForce) {
    // Before irkeymap loaded a table the driver gives no key, and the refusal says why.
    auto r = tool({"ir:E60815"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err, "stb-remote: refused \"ir:E60815\": the remote-control driver has no infrared key table yet "
                     "(load one first: irkeymap NAME)\n");

    std::vector<stb::sim::irinput::Slot> table{{0xE60815, KEY_OK}, {0xE6085F, KEY_RED},
                                               {0xE60812, KEY_INFO}, {stb::sim::irinput::kEndCode, 511}};
    table.resize(256, {0, 0});
    const int fd = stb::devport::open("/dev/input/protocol", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(stb::devport::ioctl(fd, stb::chip::kRcSetKeyTable, table.data()), 0);
    stb::devport::close(fd);

    r = tool({"ir:E60815", "ir:0xE6085F"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    expectClick(DIKS_OK);
    expectClick(DIKS_RED);
    r = tool({"ir:123456"});  // not in the table
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("no key"), std::string::npos) << r.err;
}

TEST_F(Remote, AHeldKeyRepeatsUntilReleased) {
    stb::remote::press(DIKS_CURSOR_UP);
    DFBInputEvent e = next();
    EXPECT_EQ(e.type, DIET_KEYPRESS);
    EXPECT_EQ(e.key_symbol, DIKS_CURSOR_UP);
    EXPECT_FALSE(e.flags & DIEF_REPEAT);
    for (int i = 0; i < 3; ++i) {
        e = next();
        EXPECT_EQ(e.type, DIET_KEYPRESS);
        EXPECT_EQ(e.key_symbol, DIKS_CURSOR_UP);
        EXPECT_TRUE(e.flags & DIEF_REPEAT);
    }
    stb::remote::release(DIKS_CURSOR_UP);
    do {
        e = next();
    } while (e.type == DIET_KEYPRESS && (e.flags & DIEF_REPEAT));
    EXPECT_EQ(e.type, DIET_KEYRELEASE);
    EXPECT_EQ(e.key_symbol, DIKS_CURSOR_UP);
    // Nothing repeats after the release.
    EXPECT_EQ(stb::dfb::waitForEventWithTimeout(events_, 0, 3 * stb::remote::kRepeatPeriodMs), DFB_TIMEOUT);

    // Holding through the FIFO, and a second key releasing the first.
    ASSERT_EQ(tool({"+LEFT"}).exitStatus, 0);
    e = next();
    EXPECT_EQ(e.key_symbol, DIKS_CURSOR_LEFT);
    ASSERT_EQ(tool({"GREEN"}).exitStatus, 0);
    do {
        e = next();
    } while (e.type == DIET_KEYPRESS && (e.flags & DIEF_REPEAT));
    EXPECT_EQ(e.type, DIET_KEYRELEASE);
    EXPECT_EQ(e.key_symbol, DIKS_CURSOR_LEFT);
    expectClick(DIKS_GREEN);
}

TEST_F(Remote, VncKeyboardFollowsThePcMap) {
    struct Case {
        std::uint32_t keysym;
        DFBInputDeviceKeySymbol key;
    };
    const Case cases[] = {{0xff0d, DIKS_OK},     {0xff1b, DIKS_EXIT},         {0xff52, DIKS_CURSOR_UP},
                          {0xffbe, DIKS_RED},    {0xffc1, DIKS_BLUE},         {'7', DFBInputDeviceKeySymbol('7')},
                          {0xffb3, DFBInputDeviceKeySymbol('3')}, {0xff55, DIKS_PAGE_UP}, {'+', DIKS_VOLUME_UP}};
    stb::remote::vncKey(0xffe1, true);  // Shift: nothing on the box
    stb::remote::vncKey(0xffe1, false);
    for (const Case& c : cases) {
        stb::remote::vncKey(c.keysym, true);
        stb::remote::vncKey(c.keysym, false);
        expectClick(c.key);
    }
}

// A process that starts DirectFB before it has a box root (a test suite's set-up, or the
// box itself) gets the remote's driver without its FIFO: the FIFO's path would be the
// machine's own root. Keys of this process still arrive.
TEST(RemoteWithoutARoot, MakesNoFifoAtTheMachinesRootAndTakesThisProcesssKeys) {
    ::unsetenv("STB_ROOT");
    const std::string fifo = stb::remote::fifoBoxPath();
    struct stat before {};
    const bool there = ::lstat(fifo.c_str(), &before) == 0;  // left by another run
    IDirectFB* dfb = nullptr;
    ASSERT_EQ(stb::dfb::create(&dfb, {720, 576}), DFB_OK);
    IDirectFBEventBuffer* events = nullptr;
    ASSERT_EQ(dfb->CreateInputEventBuffer(dfb, DICAPS_KEYS, DFB_TRUE, &events), DFB_OK);
    stb::remote::click(DIKS_OK);
    DFBEvent e{};
    bool came = false;
    for (int i = 0; i < 100 && !came; ++i)
        came = stb::dfb::waitForEventWithTimeout(events, 0, 100) == DFB_OK && events->GetEvent(events, &e) == DFB_OK &&
               e.clazz == DFEC_INPUT && e.input.type == DIET_KEYPRESS && e.input.key_symbol == DIKS_OK;
    EXPECT_TRUE(came) << "the key of this process did not arrive";
    struct stat after {};
    if (!there) {
        EXPECT_NE(0, ::lstat(fifo.c_str(), &after)) << fifo << " was made at the machine's root";
    } else {
        ASSERT_EQ(0, ::lstat(fifo.c_str(), &after));
        EXPECT_TRUE(before.st_ino == after.st_ino && before.st_mtime == after.st_mtime) << fifo << " was made again";
    }
    events->Release(events);
}

}  // namespace
