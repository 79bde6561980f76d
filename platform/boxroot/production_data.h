#pragma once
// The box's production record in its factory data: the time it was made and its serial
// number, laid once by stb-root and kept ever after (neither a firmware update nor a
// factory reset touches "/FactorySettings/production"). The box's start-up hands them to
// stbapp as the environment "MFDATE" (seconds since 1970) and "SERIAL_NR", beside
// "FS_BUILD", the time the program was built. Paths go through the box root (STB_ROOT).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stb::boxroot {

constexpr const char* kProductionFile = "/FactorySettings/production";

struct Production {
    std::int64_t madeAt = 0;  // seconds since 1970
    std::string serial;
};

// Lays the record when the root has none: made now, with a new serial number. False, with
// the reason, when it cannot be written.
bool layProduction(std::string& error);
// The record of the root; none when it is missing or not as stb-root lays it.
std::optional<Production> readProduction();
// The environment the box's start-up gives the program, as NAME=VALUE texts: MFDATE and
// SERIAL_NR from the record (left out without one) and FS_BUILD, the time the program's
// file was last written. None, with the reason, when the program's file cannot be read.
std::optional<std::vector<std::string>> startEnvironment(const std::string& program, std::string& error);

}  // namespace stb::boxroot
