#pragma once
// Where tests find their inputs and the programs the build made.
#include <string>

namespace stb::test {

// Host path of a file in the test-data folder, e.g. testData("ts/it-rai-mux-498mhz.ts").
// The folder is STB_TESTDATA when set, else the source tree's testdata/.
std::string testData(const std::string& relative);

// Host path of a file in the build tree, e.g. buildPath("tools/irkeymap/irkeymap").
std::string buildPath(const std::string& relative);

// True when an executable is found on PATH (or the path given is executable).
bool haveProgram(const std::string& name);

}  // namespace stb::test
