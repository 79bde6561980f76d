/*
 * Makes test pictures with ffmpeg and compares colours channel by channel.
 */
#include "testing/pictures.h"

#include <cstdio>

#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace stb::test {

bool makeSolidPng(const std::string& hostPath, std::uint32_t rgb, int width, int height) {
    char source[64];
    // The mask drops any alpha: 0xFF102030 is passed as 0x102030.
    std::snprintf(source, sizeof source, "color=c=0x%06X:s=%dx%d", unsigned(rgb & 0xFFFFFF), width, height);
    if (!makeParents(hostPath)) return false;
    const auto r =
        runProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v", "1", "-y", hostPath});
    return r.exitStatus == 0;
}

bool nearColour(std::uint32_t a, std::uint32_t b, int tolerance) {
    // Four steps of eight bits, so alpha is compared as well; 0xFF102030 and 0xFF122030 differ by
    // 2 and still match at tolerance 2.
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

}  // namespace stb::test
