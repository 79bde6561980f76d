#pragma once
// The Czech capture's guide (2019-01-19) laid over the first channels of the default
// list: each of its services takes a channel's place (its frequency and programme
// number), the channels' own guide goes, and the library stores the capture's EIT
// sections as a scan of that multiplex would. Call from a test (gtest assertions).
#include <functional>
#include <string>

namespace stb::test {

constexpr int kCzechFreq = 514000000;
constexpr int kCzechServices[] = {257, 258, 259};

// sql runs a statement on the information database with the guide attached as epgdb
// (InfoTest::sql); absOf gives a user channel's absolute channel.
void layCzechGuide(const std::function<std::string(const std::string&)>& sql, const std::function<int(int)>& absOf);

// Only the library's store of the capture's EIT into the information database (box path).
void storeCzechGuide(const std::string& infoDb);

}  // namespace stb::test
