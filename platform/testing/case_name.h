#pragma once
// Readable names for the cases of parameterised tests: GoogleTest would otherwise name
// them by index and CTest would show their raw bytes.
#include <string>
#include <string_view>

namespace stb::test {

// A case's description as a test name: words joined, each begun in upper case, anything
// but letters and digits left out ("PAT one byte short" -> "PATOneByteShort").
std::string caseName(std::string_view description);

// For INSTANTIATE_TEST_SUITE_P: names each case by the description in its `field`.
#define STB_CASE_NAME(field) \
    [](const auto& info) { return ::stb::test::caseName(info.param.field); }

}  // namespace stb::test
