#pragma once
// Whole-file reading and writing for the air tools.
#include <string>

namespace stb::air {

// The file's bytes; empty when it cannot be read.
std::string readWholeFile(const std::string& path);
// Writes through a temporary file renamed into place, so readers never see half a file.
bool writeWholeFile(const std::string& path, const std::string& data);
// Creates a folder and its parents.
bool makeFolders(const std::string& dir);

}  // namespace stb::air
