/*
 * Checks the utilities' results and side effects on files, time, child programs, thread names and
 * streams. The tests share a fixture that holds the object under test and offers helpers to write
 * and read box files. The utilities are given box paths, while standard streams and child programs
 * need the host path of the same file. Tests that depend on time install a manual clock, move it
 * by hand and pass null to setClock at their end.
 */
#include "ormelStbUtilities.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "clock/clock.h"
#include "system/system_command.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

using namespace stb;
using namespace std::chrono_literals;

class Utilities : public test::BoxRootTest {
protected:
    // A fresh object for each test, so it registers itself as the first instance again; the last
    // test relies on this.
    COrmelStbUtilities u;
};

TEST_F(Utilities, FileExtensionTable) {
    struct Case {
        const char* name;
        bool ok;
        const char* ext;
    } cases[] = {
        {"song.mp3", true, "mp3"},  {"archive.tar.gz", true, "gz"}, {"name.", false, ""},
        {"a", false, ""},           {"README", true, ""},           {".profile", true, "profile"},
        {"x.toolongext", false, ""}, {"", false, ""},
    };
    for (const Case& c : cases) {
        // A marker value shows that a refused name leaves ext alone, which an empty string could
        // not tell from the extension "".
        std::string ext = "unchanged";
        EXPECT_EQ(u.getFileExtension(c.name, ext, 8), c.ok) << c.name;
        EXPECT_EQ(ext, c.ok ? c.ext : "unchanged") << c.name;
    }
}

TEST_F(Utilities, TimeDifferencesBorrowASecond) {
    // 10.9 s to 11.1 s is 200 ms although the microsecond part falls from 900000 to 100000.
    // Swapping the two times must give the same amount with a minus sign.
    EXPECT_EQ(u.calcTimeDiff({10, 900000}, {11, 100000}), 200);
    EXPECT_EQ(u.calcTimeDiff({10, 100000}, {11, 900000}), 1800);
    EXPECT_EQ(u.calcTimeDiff({11, 100000}, {10, 900000}), -200);

    auto manual = std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1000)));
    clock::setClock(manual);
    // 1000 s minus 995.5 s is 4.5 s, and only the whole seconds count.
    EXPECT_EQ(u.calcTimeDiffFromCurrent({995, 500000}), 4);
    EXPECT_EQ(u.currentTimeSeconds(), 1000);
    manual->advance(10s);
    EXPECT_EQ(u.calcTimeDiffFromCurrent({995, 0}), 15);
    manual->setWall(clock::WallTime(std::chrono::seconds(2208988800LL)));  // 2040, past a 32-bit long
    EXPECT_EQ(u.currentTimeSeconds(), 2208988800LL);
    clock::setClock(nullptr);
}

TEST_F(Utilities, MillisleepWaitsOnTheBoxClock) {
    auto manual = std::make_shared<clock::ManualClock>();
    clock::setClock(manual);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        EXPECT_EQ(u.millisleep(3000), 0);
        woke.store(true);
    });
    while (manual->waits() == 0) std::this_thread::sleep_for(1ms);  // the sleeper waits
    // One millisecond short of the 3000 asked. The real pause after it gives a sleeper that woke
    // too early the time to set the flag before it is tested.
    manual->advance(2999ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke.load()) << "woke before the box time had passed";
    manual->advance(1ms);
    sleeper.join();  // only box time ends the sleep
    EXPECT_TRUE(woke.load());
    clock::setClock(nullptr);
}

TEST_F(Utilities, FileTestsAndSizes) {
    writeBoxFile("/dvbfiles/ch.db", "12345");
    EXPECT_TRUE(u.fileExists("/dvbfiles/ch.db"));
    EXPECT_FALSE(u.fileExists("/dvbfiles"));
    EXPECT_FALSE(u.fileExists(""));
    EXPECT_FALSE(u.fileExists("/dvbfiles/none"));
    EXPECT_TRUE(u.filePathExists("/dvbfiles", "ch.db"));
    EXPECT_FALSE(u.filePathExists("", "ch.db"));
    EXPECT_FALSE(u.filePathExists("/dvbfiles", ""));
    // The path exists but is a folder, so it does not count as a file.
    EXPECT_FALSE(u.filePathExists("/", "dvbfiles"));
    EXPECT_EQ(u.getFileSize("/dvbfiles/ch.db"), 5);
    EXPECT_EQ(u.getFileSize("/dvbfiles/none"), 0);
    EXPECT_EQ(u.getFileSize(""), 0);
}

TEST_F(Utilities, ValueToFileWritesTheFirstLine) {
    EXPECT_EQ(u.valueToFile("/dvbfiles/counter", 2), 0);
    EXPECT_EQ(readBoxFile("/dvbfiles/counter"), "2\n");
    writeBoxFile("/dvbfiles/longer", "12345\n");
    // The new text is shorter than the old, so only the first line is compared; what follows it is
    // left over from "12345".
    EXPECT_EQ(u.valueToFile("/dvbfiles/longer", -7), 0);
    std::ifstream in(hostPath("/dvbfiles/longer"));
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "-7");
    EXPECT_EQ(u.valueToFile("/no/such/folder/counter", 1), -1);
}

TEST_F(Utilities, DataBaseCopyAndMove) {
    writeBoxFile("/dvbfiles/dvb_info.db", "database");
    writeBoxFile("/tmp/old.db", "old");
    EXPECT_EQ(u.makeDataBaseCopy("/dvbfiles", "dvb_info.db", "/tmp", "old.db"), 0);
    EXPECT_EQ(readBoxFile("/tmp/old.db"), "database");
    EXPECT_EQ(readBoxFile("/dvbfiles/dvb_info.db"), "database");

    writeBoxFile("/tmp/keep.db", "keep");
    // The target exists beforehand, so this shows that a missing source neither empties nor
    // removes it.
    EXPECT_EQ(u.makeDataBaseCopy("/dvbfiles", "missing.db", "/tmp", "keep.db"), 120);
    EXPECT_EQ(readBoxFile("/tmp/keep.db"), "keep") << "a failed copy leaves the target";
    EXPECT_EQ(u.makeDataBaseCopy("/dvbfiles", "dvb_info.db", "/no/folder", "x.db"), 120);

    // Unlike the copy above, moving a missing source counts as success.
    EXPECT_EQ(u.moveDataBaseCopy("/dvbfiles", "missing.db", "/tmp", "keep.db"), 0);
    EXPECT_EQ(readBoxFile("/tmp/keep.db"), "keep") << "nothing moved";
    EXPECT_EQ(u.moveDataBaseCopy("/dvbfiles", "dvb_info.db", "/tmp", "keep.db"), 0);
    EXPECT_EQ(readBoxFile("/tmp/keep.db"), "database");
    EXPECT_FALSE(u.fileExists("/dvbfiles/dvb_info.db"));
    writeBoxFile("/dvbfiles/again.db", "x");
    EXPECT_EQ(u.moveDataBaseCopy("/dvbfiles", "again.db", "/no/folder", "x.db"), 120);
    // A move that fails must leave the source in place, or the only copy would be lost.
    EXPECT_TRUE(u.fileExists("/dvbfiles/again.db"));
}

TEST_F(Utilities, SystemCommandsRunWithoutAShell) {
    EXPECT_EQ(u.launchSystemCommand({"sh", "-c", "exit 5"}), 5);
    // A shell would run "touch" after ";"; as one argument it is only text to print.
    const std::string marker = hostPath("/tmp/marker");
    EXPECT_EQ(u.launchSystemCommand({"echo", "x; touch " + marker}), 0);
    EXPECT_FALSE(u.fileExists("/tmp/marker"));
    // $$ is the shell's own process id, so the shell ends itself by signal and the result must be
    // the raw wait status, which the W macros take apart.
    const int raw = u.launchSystemCommand({"sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << raw;
    EXPECT_EQ(u.launchSystemCommand({"reboot"}), 0);
    // Only "reboot" is expected in the record; the sh and echo commands before it must not show up
    // there.
    EXPECT_EQ(system::recordedCommands().size(), 1u);
    EXPECT_EQ(u.systemSync(), 0);
}

TEST_F(Utilities, FreeMemoryInKilobytes) {
    if (stb::test::underEmulator())
        GTEST_SKIP() << "qemu-user hands a 32-bit program the host's sysinfo() figures cut to 32 bits "
                        "(the kernel scales them by mem_unit instead)";
    std::int32_t sys = -1, proc = -1;
    ASSERT_EQ(u.GetSysinfoFreeMemInKB(sys), 0);
    ASSERT_EQ(u.GetProcFreeMemInKB(proc), 0);
    // Both read the kernel's free-page count; they differ only by what changed in between.
    EXPECT_GT(sys, 0);
    // The allowance is a tenth of the second figure plus 65536 kB: for 1000000 kB the two may
    // differ by 165536 kB.
    EXPECT_NEAR(double(sys), double(proc), 0.1 * double(proc) + 65536.0);
}

std::string threadName(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST_F(Utilities, ThreadNamesGetALeadingHashAndAreCut) {
    struct Case {
        // The limit of 14 includes the "#", so 13 letters of the long name remain, A to M.
        const char* name;
        const char* seen;
    } cases[] = {{"STBmain", "#STBmain"}, {"ABCDEFGHIJKLMNOPQRST", "#ABCDEFGHIJKLM"}, {"", "#"}};
    for (const Case& c : cases) {
        std::string seen;
        int rc = -1;
        // The name belongs to the calling thread, so a new thread is renamed and reads its own
        // name back. rc and seen are compared only after join, when the thread can no longer write
        // them.
        std::thread t([&] {
            rc = u.threadRename(c.name);
            seen = threadName(pid_t(::syscall(SYS_gettid)));
        });
        t.join();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(seen, c.seen);
    }
}

TEST_F(Utilities, StreamReaders) {
    const std::string host = writeBoxFile("/tmp/lines", "12 apples\nlast");
    FILE* f = std::fopen(host.c_str(), "r");
    ASSERT_TRUE(f);
    char buf[64];
    long n = -1;
    EXPECT_EQ(u.readLine(f, buf, sizeof buf, n), 0);
    EXPECT_EQ(n, 12);
    EXPECT_STREQ(buf, "12 apples\n");
    char block[4];
    // The number reader has consumed the whole first line, so exactly the four bytes of "last"
    // remain. The next read finds nothing and reports the end.
    EXPECT_EQ(u.readBlock(f, block, 4), 0);
    EXPECT_EQ(u.readBlock(f, block, 4), COrmelStbUtilities::kEndOfFile);
    EXPECT_EQ(u.readLine(f, buf, sizeof buf), COrmelStbUtilities::kEndOfFile);
    std::rewind(f);
    char big[100];
    // The file holds 14 bytes, fewer than the 100 asked but more than none, so this is a short
    // read and not the end of the file.
    EXPECT_EQ(u.readBlock(f, big, sizeof big), COrmelStbUtilities::kShortRead);
    std::fclose(f);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "first line\nx", 12), 12);
    ::close(fds[1]);
    char small[6];
    // Five characters and the terminator fill the buffer; the rest of the line is dropped. The
    // next call therefore returns "x", which ends without a line end, and the one after it finds
    // the closed pipe empty.
    EXPECT_EQ(u.readLineFd(fds[0], small, sizeof small), 5);
    EXPECT_STREQ(small, "first");
    EXPECT_EQ(u.readLineFd(fds[0], small, sizeof small), 1);
    EXPECT_EQ(u.readLineFd(fds[0], small, sizeof small), -1);
    ::close(fds[0]);

    std::string left, right;
    bool multi = false;
    u.splitString("  one two three", left, right, multi);
    EXPECT_TRUE(multi);
    EXPECT_EQ(left, "one");
    EXPECT_EQ(right, "two");
    u.splitString("alone", left, right, multi);
    EXPECT_FALSE(multi);
    EXPECT_EQ(left, "alone");
    EXPECT_EQ(right, "");
}

TEST_F(Utilities, TheFirstInstanceIsTheRunTimeOne) {
    EXPECT_EQ(COrmelStbUtilities::runTime(), &u);
    {
        // Neither constructing nor destroying a later instance may change the registered one.
        COrmelStbUtilities second;
        EXPECT_EQ(COrmelStbUtilities::runTime(), &u);
    }
    EXPECT_EQ(COrmelStbUtilities::runTime(), &u);
}

}  // namespace
