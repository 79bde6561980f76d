#pragma once
// A capture laid as a test box's whole air by stb-air --capture, with the channel database
// its sweep leaves and a channel list made from it. A capture without a NIT leaves its
// services with no network and no logical number: the list is made with no preferred
// network, so they come in the sweep's order from channel 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KvQSTBDatabase.h"
#include "KvQSTBSystem.h"
#include "sweep_databases.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace stb::test {

// `capture` names a file of testdata/ts, `hz` its frequency; db is the test's database
// object, made again on the new files. Empty when done, else what failed.
inline std::string layCaptureAsAir(const std::string& rootDir, const std::string& capture, const std::string& hz,
                                   KvQSTBDatabase*& db, KvQSTBSystem& system) {
    delete db;
    db = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(rootDir + "/sim/air", ignored);
    const auto laid = runProcess({buildPath("platform/air/stb-air"), "--root", rootDir, "--capture",
                                  testData("ts/" + capture) + "@" + hz},
                                 {}, {}, 600000);
    if (laid.exitStatus != 0) return "stb-air: " + describe(laid);
    if (std::string e = copyCaptureDatabases(rootDir, capture, hz); !e.empty()) return e;
    db = KvQSTBDatabase::getInstance();
    system.curPrefProviderName = QString();
    if (!db->clearUserChannels() || !db->copyChannelInfoToUserTable(false)) return "the channel list was not made";
    return std::string();
}

}  // namespace stb::test
