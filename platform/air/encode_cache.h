#pragma once
// A folder of ffmpeg's encodes shared by the generations of one build. ffmpeg runs
// bit-exact here, so one command line always gives the same file: a generation whose
// command was run before takes that file instead of encoding it again. The folder is
// named by STB_AIR_CACHE (the tests' environment names one in the build folder); unset,
// nothing is kept.
#include <string>
#include <vector>

namespace stb::air {

class EncodeCache {
public:
    // dir: the cache folder; empty takes STB_AIR_CACHE, and with that unset the cache is off.
    explicit EncodeCache(std::string dir = {});

    // The cached file of this command (every argument but the output path, which is
    // the last), or "" when there is none.
    std::string find(const std::vector<std::string>& command) const;
    // Keeps a copy of the encoded file made by this command. Writers that race on one
    // command each write a whole file of their own and rename it into place.
    void keep(const std::vector<std::string>& command, const std::string& encoded) const;

private:
    std::string pathOf(const std::vector<std::string>& command) const;
    std::string dir_;
};

}  // namespace stb::air
