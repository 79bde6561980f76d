/*
 * Derives damaged broadcasts from good captures, so the damage is the same on each run. For
 * teletext, arteEdit takes one PES packet apart, alters its data units and puts it together again
 * with a corrected length; the subtitle capture just loses packet tails.
 */
#include "testing/damaged_captures.h"

#include <vector>

#include "testing/box_root_test.h"
#include "testing/test_data.h"
#include "testing/ts_rewrite.h"

namespace stb::test {

namespace {

constexpr std::size_t kFixedHeader = 9;
constexpr char kStuffingUnit = '\xFF', kDamagedUnit = '\x94';
constexpr std::size_t kUnitLength = 0x2C;
// Arbitrary packets of the 916, well inside the capture's 36 s.
constexpr std::size_t kWithDamagedUnit = 300, kWithCutUnit = 600;

std::string unit(char id, const std::string& body) {
    return std::string{id, char(body.size())} + body;
}

std::string arteEdit(std::size_t index, const std::string& captured) {
    if (captured.size() < kFixedHeader) return captured;
    // Bytes 4 and 5 hold the length of what follows the first six bytes: 0x01 0x6C is 364, so 370
    // bytes are kept.
    const std::string pes =
        captured.substr(0, 6 + (std::size_t(std::uint8_t(captured[4])) << 8 | std::uint8_t(captured[5])));
    // Skips the optional header, whose size is in byte 8, and the data identifier: 36 gives 9 + 36
    // + 1 = 46.
    const std::size_t units = kFixedHeader + std::uint8_t(pes[8]) + 1;
    if (units > pes.size()) return captured;
    std::vector<std::string> teletext;
    for (std::size_t at = units; at + 2 <= pes.size();) {
        const std::size_t length = std::uint8_t(pes[at + 1]);
        teletext.push_back(pes.substr(at, 2 + length));
        at += 2 + length;
    }
    // The first field's lines 8, 9 and 10 (field parity set) renumbered 10, 11 and 9.
    int renumbered = 0;
    for (std::string& u : teletext) {
        if (u.size() < 3 || (u[2] & 0x20) == 0 || (u[2] & 0x1F) < 8 || renumbered == 3) continue;
        static const int kLines[] = {10, 11, 9};
        u[2] = char((u[2] & ~0x1F) | kLines[renumbered++]);
    }
    const std::string stuffing = unit(kStuffingUnit, std::string(kUnitLength, '\xFF'));
    std::string body = stuffing;
    for (const std::string& u : teletext) body += u;
    body += stuffing;
    if (index == kWithDamagedUnit && !teletext.empty()) body += kDamagedUnit + teletext.front().substr(1);
    // The length byte stays as it was, so the unit promises more than the packet holds.
    if (index == kWithCutUnit && !teletext.empty()) body += teletext.front().substr(0, 22);
    std::string out = pes.substr(0, units) + body;
    const std::size_t length = out.size() - 6;
    out[4] = char(length >> 8);
    out[5] = char(length & 0xFF);
    return out;
}

}  // namespace

std::string damagedArteTeletext() {
    return rewritePes(readFile(testData("ts/fr-arte-teletext-p889.ts")), kArteTeletextPid, arteEdit);
}

std::string bbcSubtitlesWithCutTails() {
    // The first number of each pair counts PES packets from 0.
    return cutPesTails(readFile(testData("ts/uk-bbcnews-dvbsub.ts")), kBbcSubtitlePid, {{0, 2}, {3, 1}, {6, 1}});
}

}  // namespace stb::test
