/*
 * Writes, reads and hands on the small NAME=VALUE record of a box's making time and serial number.
 * layProduction() leaves an existing record alone, readProduction() accepts one only if its whole
 * content has the expected form, and startEnvironment() joins what was read with the program
 * file's modification time. The record's place comes from path(), so STB_ROOT must name the wanted
 * root before these calls.
 */
#include "production_data.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <regex>

#include "boxroot.h"

namespace stb::boxroot {

namespace {

constexpr const char* kMadeAt = "MFDATE";
constexpr const char* kSerial = "SERIAL_NR";
constexpr const char* kBuilt = "FS_BUILD";
constexpr std::size_t kMaxRecordBytes = 4096;  // a few lines; anything longer is not ours

// The chip's type and eight digits.
std::string newSerial() {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 9);
    std::string serial = "ZX8735-";
    for (int i = 0; i < 8; ++i) serial += char('0' + digit(random));
    return serial;
}

}  // namespace

bool layProduction(std::string& error) {
    const std::string file = path(kProductionFile);
    struct stat st {};
    // lstat does not follow links, so even a dangling link at this name counts as a record.
    if (::lstat(file.c_str(), &st) == 0) return true;  // laid before: kept as it is
    // The text is written beside its final name and renamed into place, so a reader finds either
    // no record or a complete one. A draft left by an interrupted run is truncated.
    const std::string draft = file + ".new";
    {
        std::ofstream out(draft, std::ios::trunc);
        out << kMadeAt << '=' << std::int64_t(std::time(nullptr)) << '\n' << kSerial << '=' << newSerial() << '\n';
        out.flush();
        if (!out) {
            error = draft + ": cannot be written";
            return false;
        }
    }
    if (std::rename(draft.c_str(), file.c_str()) != 0) {
        error = file + ": " + std::strerror(errno);
        std::remove(draft.c_str());
        return false;
    }
    return true;
}

std::optional<Production> readProduction() {
    const std::string file = path(kProductionFile);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) > kMaxRecordBytes)
        return std::nullopt;
    std::ifstream in(file);
    if (!in) return std::nullopt;
    // Twelve digits at most fit in 64 bits, so std::stoll below cannot overflow.
    static const std::regex madeAt("[0-9]{1,12}"), serial("[A-Za-z0-9-]{1,32}");
    Production p;
    bool hasDate = false, hasSerial = false;
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find('=');
        // Even an empty line rejects the whole record, as an unknown name or an ill-formed value
        // does further down.
        if (eq == std::string::npos) return std::nullopt;
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        if (name == kMadeAt && std::regex_match(value, madeAt)) {
            p.madeAt = std::stoll(value);
            hasDate = true;
        } else if (name == kSerial && std::regex_match(value, serial)) {
            p.serial = value;
            hasSerial = true;
        } else {
            return std::nullopt;
        }
    }
    if (!hasDate || !hasSerial) return std::nullopt;
    return p;
}

std::optional<std::vector<std::string>> startEnvironment(const std::string& program, std::string& error) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) {
        error = program + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::string> env;
    if (const std::optional<Production> p = readProduction()) {
        env.push_back(std::string(kMadeAt) + '=' + std::to_string(p->madeAt));
        env.push_back(std::string(kSerial) + '=' + p->serial);
    }
    // Given even without a valid record, unlike the two values above.
    env.push_back(std::string(kBuilt) + '=' + std::to_string(std::int64_t(st.st_mtime)));
    return env;
}

}  // namespace stb::boxroot
