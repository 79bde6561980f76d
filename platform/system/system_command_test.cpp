#include "system/system_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
    EXPECT_EQ(system::run({"/no/such/program"}), 127);
    EXPECT_EQ(system::run({}), -1);
    const int raw = system::run({"sh", "-c", "kill -9 $$"});
    EXPECT_TRUE(WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), 9);
}

TEST_F(SystemCommand, RebootIsRecordedNeverRun) {
    EXPECT_EQ(system::run({"/sbin/reboot", "-f"}), 0);
    EXPECT_EQ(system::run({"reboot"}), 0);
    const auto rec = system::recordedCommands();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_NE(rec[0].find(" /sbin/reboot -f"), std::string::npos) << rec[0];
    EXPECT_NE(rec[1].find(" reboot"), std::string::npos) << rec[1];
    EXPECT_TRUE(system::isRecordedOnly("/bin/poweroff"));
    EXPECT_FALSE(system::isRecordedOnly("/usr/bin/rebooter"));
}

TEST_F(SystemCommand, BoxProgramsRunFromTheBoxRoot) {
    const std::string host = writeBoxFile("/opt/zad/bin/answer", "#!/bin/sh\nexit 42\n");
    ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
    EXPECT_EQ(system::resolveProgram("/opt/zad/bin/answer"), host);
    EXPECT_EQ(system::run({"/opt/zad/bin/answer"}), 42);
    EXPECT_EQ(system::resolveProgram("/usr/bin/addr2line"), "/usr/bin/addr2line");
}

}  // namespace
