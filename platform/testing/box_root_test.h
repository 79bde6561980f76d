#pragma once
// A GoogleTest fixture that gives each test a fresh box root in a temporary folder and
// points STB_ROOT at it; the folder is removed afterwards unless STB_KEEP_ROOT is set.

#include <gtest/gtest.h>

#include <string>

namespace stb::test {

class BoxRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host path of the root folder.
    const std::string& rootDir() const { return root_; }
    // Host path of a box path under this test's root.
    std::string hostPath(const std::string& boxPath) const;
    // Writes a file at a box path (parents created); returns its host path.
    std::string writeBoxFile(const std::string& boxPath, const std::string& content) const;
    // Reads a whole file at a box path; empty when missing.
    std::string readBoxFile(const std::string& boxPath) const;

private:
    std::string root_;
    std::string previousRoot_;
    bool hadPreviousRoot_ = false;
};

// Makes a fresh temporary folder and returns its path.
std::string makeTempDir(const char* tag = "stb");
// Removes a folder tree (no shell).
void removeTree(const std::string& dir);
// Creates the parent folders of a host path.
bool makeParents(const std::string& hostPath);
std::string readFile(const std::string& hostPath);
bool writeFile(const std::string& hostPath, const std::string& content);

}  // namespace stb::test
