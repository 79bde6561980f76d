// Power cuts during an update: the box must still start a complete system afterwards.
//
// The boot loader is modelled as the box's one does it: it takes the environment when its
// CRC is right (read here with Debian's fw_printenv) and otherwise its built-in one, which
// starts the failsafe system; "bootchoice" 4 starts the failsafe system first, anything
// else the user system (kernel "/dev/mtd6", file system named by "fspart"); a system starts
// when its kernel image checks out (dumpimage) and its file system is a complete image,
// and when the first choice does not start, the other is tried.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "flash_box.h"
#include "mtd/sim_mtd.h"
#include "testing/subprocess.h"

namespace {

using namespace flashtest;
namespace mtd = stb::sim::mtd;

// Consecutive erases or writes of one partition: one step of the update.
struct Step {
    std::string device;
    std::string kind;
    int firstOp = 0;  // 1-based count of flash-changing operations
    int ops = 0;
};

std::vector<Step> stepsOf(const std::vector<std::string>& journal) {
    std::vector<Step> steps;
    int op = 0;
    for (const auto& line : journal) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string device = line.substr(0, space);
        const std::string kind = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        if (kind != "erase" && kind != "write") continue;
        ++op;
        if (steps.empty() || steps.back().device != device || steps.back().kind != kind)
            steps.push_back(Step{device, kind, op, 0});
        ++steps.back().ops;
    }
    return steps;
}

class PowerCut : public FlashBox, public ::testing::WithParamInterface<std::tuple<bool, int>> {
protected:
    bool failsafe() const { return std::get<0>(GetParam()); }

    // A box running its old software, the new images in "/tmp/images".
    void layOldSystem() {
        for (int n : {kBootLoader, kEnv, kFailsafeKernel, kFailsafeFs, kUserKernel, kUserFs1, kUserFs2, kSettings})
            ASSERT_TRUE(mtd::create(n, mtd::geometry(n)));
        mtd::clearJournal();
        writeEnv({{"bootchoice", failsafe() ? "4" : "2"}, {"fspart", "7"}});
        old_ = {{"u-boot.bin", makeImage("old.u-boot", 30000, 11)},
                {"user.kernel", makeKernel("old.user.kernel", 56000, 12)},
                {"failsafe.kernel", makeKernel("old.failsafe.kernel", 52000, 13)},
                {"user.fs", makeImage("old.user.fs", 130000, 14)},
                {"user.settings", makeImage("old.user.settings", 8000, 15)},
                {"failsafe.fs", makeImage("old.failsafe.fs", 122000, 16)}};
        const std::pair<int, const char*> placed[] = {{kBootLoader, "u-boot.bin"},   {kUserKernel, "user.kernel"},
                                                      {kFailsafeKernel, "failsafe.kernel"}, {kUserFs1, "user.fs"},
                                                      {kSettings, "user.settings"}, {kFailsafeFs, "failsafe.fs"}};
        for (const auto& [n, name] : placed) ASSERT_TRUE(mtd::program(n, 0, old_.at(name)));
        new_ = makeAllImages(5);
    }

    bool completeImage(int partition, const char* name) const {
        const std::string good = mtd::goodContents(partition);
        for (const auto* set : {&old_, &new_}) {
            const std::string& image = set->at(name);
            if (good.compare(0, image.size(), image) == 0) return true;
        }
        return false;
    }

    bool starts(const std::string& system, int fspart) const {
        if (!completeImage(kBootLoader, "u-boot.bin")) return false;
        if (system == "failsafe") return holdsKernel(kFailsafeKernel) && completeImage(kFailsafeFs, "failsafe.fs");
        if (fspart != kUserFs1 && fspart != kUserFs2) return false;
        return holdsKernel(kUserKernel) && completeImage(fspart, "user.fs");
    }

    // Reads the environment as the boot loader does; false when it would not take it.
    bool readEnv() {
        const auto r = stb::test::runProcess({"fw_printenv", "-c", fwConfig()});
        envFailsafe_ = true;
        fspart_ = 0;
        if (r.exitStatus != 0) return false;
        envFailsafe_ = r.out.find("bootchoice=4\n") != std::string::npos;
        const auto at = r.out.find("fspart=");
        if (at != std::string::npos) fspart_ = std::atoi(r.out.c_str() + at + 7);
        return true;
    }

    // The system the boot loader starts, or "" when none starts.
    std::string bootedSystem() const {
        const std::string first = envFailsafe_ ? "failsafe" : "user";
        const std::string second = envFailsafe_ ? "user" : "failsafe";
        if (starts(first, fspart_)) return first;
        return starts(second, fspart_) ? second : "";
    }

    bool envFailsafe_ = true;
    int fspart_ = 0;

    std::map<std::string, std::string> old_, new_;
};

TEST_P(PowerCut, LeavesASystemThatStarts) {
    layOldSystem();
    const auto reference = runFlashupdate({});
    ASSERT_EQ(reference.exitStatus, 0) << reference.out;
    const std::vector<Step> steps = stepsOf(mtd::journal());
    const int index = std::get<1>(GetParam());
    if (index >= int(steps.size())) GTEST_SKIP() << "the update has " << steps.size() << " steps";
    const Step step = steps[size_t(index)];
    // A failsafe update rewrites the boot loader itself; with one copy of it, a cut there
    // cannot be survived, and no later step is safer for it.
    if (step.device == "mtd1") GTEST_SKIP() << "the boot loader's own partition";

    layOldSystem();
    mtd::setPowerCutAfter(step.firstOp + step.ops / 2);
    const auto cut = runFlashupdate({});
    ASSERT_EQ(cut.termSignal, SIGKILL) << cut.out;
    ASSERT_TRUE(mtd::powerWasCut());

    // "fspart" never names a file system that is not completely in place.
    if (readEnv()) {
        EXPECT_TRUE(completeImage(fspart_, "user.fs")) << "fspart " << fspart_ << " after a cut in " << step.kind
                                                       << " of " << step.device;
    }
    const std::string booted = bootedSystem();
    EXPECT_NE(booted, "") << "cut in " << step.kind << " of " << step.device;
    // A failsafe update keeps the failsafe system chosen until it is done.
    if (failsafe()) {
        EXPECT_EQ(booted, "failsafe") << "cut in " << step.kind << " of " << step.device;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, PowerCut, ::testing::Combine(::testing::Bool(), ::testing::Range(0, 12)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "Failsafe" : "Application") + "Step" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace

namespace {

// A power cut while "-s" rewrites the environment: every erase and page write of it. The
// block left behind is the old one, the new one or one the boot loader would not take;
// in that last case "-f" puts the default environment back and updates the box.
class EnvironmentPowerCut : public FlashBox, public ::testing::WithParamInterface<int> {};

TEST_P(EnvironmentPowerCut, FailsafeUpdateRecoversTheEnvironment) {
    const Variables before = {{"bootchoice", "2"}, {"fspart", "7"}};
    writeEnv(before);
    mtd::clearJournal();
    mtd::setPowerCutAfter(GetParam());
    const auto cut = runFlashupdate({"-s"});
    ASSERT_EQ(cut.termSignal, SIGKILL) << cut.out;
    mtd::clearJournal();

    const auto printed = stb::test::runProcess({"fw_printenv", "-c", fwConfig()});
    if (printed.exitStatus == 0) {
        EXPECT_TRUE(printed.out == "bootchoice=2\nfspart=7\n" || printed.out == "bootchoice=4\nfspart=7\n")
            << printed.out;
        return;
    }
    // Without "-f" the run says what to do and changes nothing.
    auto r = runFlashupdate({});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_NE(r.out.find("flashupdate -f writes the default environment"), std::string::npos) << r.out;
    EXPECT_EQ(erasesOf(kEnv), 0);

    const auto images = makeAllImages(5);
    r = runFlashupdate({"-f"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("writing the default environment to /dev/mtd2\n"), std::string::npos) << r.out;
    EXPECT_TRUE(holdsImage(kUserFs2, images.at("user.fs")));
    EXPECT_EQ(fwPrintenv(), "bootchoice=2\nfspart=8\n");
}

// The rewrite of a 256 KiB partition of 2 KiB pages: two erases, then 64 page writes.
INSTANTIATE_TEST_SUITE_P(Operations, EnvironmentPowerCut, ::testing::Range(1, 2 + 64 + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "CutAtOperation" + std::to_string(info.param);
                         });

}  // namespace
