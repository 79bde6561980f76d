/*
 * Keeps encoded files in a folder under names computed from the command that made them, so that a
 * later run of the same command can find its result. Looking up and storing both go through one
 * name function, which gives an empty path when the cache is off. Failures are silent: the caller
 * gets no file and encodes again.
 */
#include "air/encode_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "air/files.h"

namespace stb::air {

EncodeCache::EncodeCache(std::string dir) : dir_(std::move(dir)) {
    if (dir_.empty()) {
        const char* env = std::getenv("STB_AIR_CACHE");
        if (env && *env) dir_ = env;
    }
}

std::string EncodeCache::pathOf(const std::vector<std::string>& command) const {
    if (dir_.empty() || command.empty()) return {};
    // FNV-1a over the arguments with their lengths, the output path left out.
    std::uint64_t h = 1469598103934665603ull;
    // Mixing each length in after its argument keeps "ab", "c" apart from "a", "bc".
    auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
    for (std::size_t i = 0; i + 1 < command.size(); ++i) {
        for (unsigned char c : command[i]) mix(c);
        const std::size_t n = command[i].size();
        for (int k = 0; k < 4; ++k) mix(static_cast<unsigned char>(n >> (8 * k)));
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.ts", static_cast<unsigned long long>(h));
    return dir_ + "/" + name;
}

std::string EncodeCache::find(const std::vector<std::string>& command) const {
    const std::string path = pathOf(command);
    struct stat st {};
    // An empty file counts as absent, so it is encoded afresh.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
    return path;
}

void EncodeCache::keep(const std::vector<std::string>& command, const std::string& encoded) const {
    const std::string path = pathOf(command);
    if (path.empty() || encoded.empty() || !makeFolders(dir_)) return;
    // The temporary file is in the cache folder itself, because rename works only within one
    // filesystem.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < encoded.size()) {
        const ssize_t n = ::write(fd, encoded.data() + done, encoded.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    // mkstemp creates the file readable by its owner alone; 0644 opens it to other users.
    const bool whole = done == encoded.size() && ::fchmod(fd, 0644) == 0;
    if (::close(fd) != 0 || !whole || std::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace stb::air
