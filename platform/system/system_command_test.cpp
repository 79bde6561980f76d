/*
 * Exercises the running of external programs with real processes, and checks that rebooting
 * commands end up in the log instead. The fixture gives each test a fresh STB_ROOT, so the log
 * starts empty and scripts written as box files resolve inside it. Recognition is checked first on
 * argument vectors alone, then through run() with harmless scripts put in front on PATH, so that a
 * command missed there leaves a file behind and does not stop the machine.
 */
#include "system/system_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/box_root_test.h"

namespace {

using namespace stb;

class SystemCommand : public test::BoxRootTest {};

TEST_F(SystemCommand, ReturnsTheExitStatusAndPassesArgumentsWithoutAShell) {
    EXPECT_EQ(system::run({"true"}), 0);
    EXPECT_EQ(system::run({"false"}), 1);
    EXPECT_EQ(system::run({"sh", "-c", "exit 7"}), 7);
    // A shell would split at ";" and expand "$HOME"; here they are plain argument text.
    EXPECT_EQ(system::run({"test", "a;b $HOME", "=", "a;b $HOME"}), 0);
    // Neither the box root nor the host has it, so execv fails and the child leaves with 127.
    EXPECT_EQ(system::run({"/no/such/program"}), 127);
    EXPECT_EQ(system::run({}), -1);
    // The inner sh expands $$ to its own process id and kills itself, so run() hands back the raw
    // wait status that the macros below take apart.
    const int raw = system::run({"sh", "-c", "kill -9 $$"});
    EXPECT_TRUE(WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), 9);
}

TEST_F(SystemCommand, RebootIsRecordedNeverRun) {
    EXPECT_EQ(system::run({"/sbin/reboot", "-f"}), 0);
    EXPECT_EQ(system::run({"reboot"}), 0);
    const auto rec = system::recordedCommands();
    ASSERT_EQ(rec.size(), 2u);
    // The leading blank is the one that follows the milliseconds in the log line.
    EXPECT_NE(rec[0].find(" /sbin/reboot -f"), std::string::npos) << rec[0];
    EXPECT_NE(rec[1].find(" reboot"), std::string::npos) << rec[1];
    EXPECT_TRUE(system::isRecordedOnly("/bin/poweroff"));
    // The whole last path component must match, so a longer name that begins with "reboot" still
    // runs.
    EXPECT_FALSE(system::isRecordedOnly("/usr/bin/rebooter"));
}

TEST_F(SystemCommand, EveryWayToRebootHaltOrPowerOffIsRecorded) {
    using Argv = std::vector<std::string>;
    const Argv recorded[] = {
        {"busybox", "reboot"},          {"/bin/busybox", "poweroff", "-f"}, {"shutdown", "-r", "now"},
        {"/sbin/shutdown", "-h", "+1"}, {"systemctl", "reboot"},            {"systemctl", "--force", "poweroff"},
        {"systemctl", "halt"},          {"systemctl", "kexec"},             {"init", "6"},
        {"/sbin/telinit", "0"},         {"sudo", "reboot"},                 {"env", "A=1", "/sbin/halt"},
        {"nohup", "poweroff"},          {"sh", "-c", "sync; reboot -f"},    {"sh", "-c", "echo b > /proc/sysrq-trigger"},
        {"kexec", "-e"},                {"bash", "-c", "(halt)"},
    };
    for (const Argv& argv : recorded) EXPECT_TRUE(system::isRecordedOnly(argv)) << argv[0] << " " << argv[1];
    const Argv run[] = {{"true"}, {"/usr/bin/rebooter"}, {"init", "3"}, {"sh", "-c", "exit 7"}, {"echo", "rebooting"},
                        {"/check_integrity", "/tmp/dvb_info.db"}};
    for (const Argv& argv : run) EXPECT_FALSE(system::isRecordedOnly(argv)) << argv[0];

    // Through PATH: stand-ins that would leave a mark if they ran.
    const std::string bin = hostPath("/host-bin");
    const std::string mark = hostPath("/ran");
    for (const char* name : {"busybox", "shutdown", "systemctl", "telinit"}) {
        const std::string host = writeBoxFile(std::string("/host-bin/") + name, "#!/bin/sh\ntouch " + mark + "\n");
        ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
    }
    const char* path = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv gave.
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    const Argv viaPath[] = {{"busybox", "reboot"}, {"shutdown", "-r", "now"}, {"systemctl", "poweroff"}, {"telinit", "6"}};
    // The scripts would exit with 0 too, so only the missing mark and the log entries below prove
    // that none ran.
    for (const Argv& argv : viaPath) EXPECT_EQ(system::run(argv), 0) << argv[0];
    ::setenv("PATH", savedPath.c_str(), 1);
    struct stat st {};
    EXPECT_NE(::stat(mark.c_str(), &st), 0) << "a stand-in ran";
    const auto rec = system::recordedCommands();
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_NE(rec[1].find(" shutdown -r now"), std::string::npos) << rec[1];
}

TEST_F(SystemCommand, BoxProgramsRunFromTheBoxRoot) {
    const std::string host = writeBoxFile("/opt/zad/bin/answer", "#!/bin/sh\nexit 42\n");
    // Without the execute bit resolveProgram would pass over the file and return the bare box
    // path.
    ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
    EXPECT_EQ(system::resolveProgram("/opt/zad/bin/answer"), host);
    EXPECT_EQ(system::run({"/opt/zad/bin/answer"}), 42);
    EXPECT_EQ(system::resolveProgram("/usr/bin/addr2line"), "/usr/bin/addr2line");
}

}  // namespace
