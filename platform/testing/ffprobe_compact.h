#pragma once
// One line of ffprobe's compact output ("-of compact=p=0": "key=value|key=value|..."), as
// a table of its fields; empty and "N/A" values are left out.
#include <map>
#include <string>

namespace stb::test {

std::map<std::string, std::string> compactFields(const std::string& line);

}  // namespace stb::test
