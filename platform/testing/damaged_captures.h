#pragma once
// The captures of testdata/ts with the damage real air has and they do not, made by
// ts_rewrite: the fixtures of the decoders' tests for damaged broadcasts.
#include <cstdint>
#include <string>

namespace stb::test {

constexpr std::uint16_t kArteTeletextPid = 0x42C;
constexpr std::uint16_t kBbcSubtitlePid = 0x1F9;

// fr-arte-teletext-p889.ts whose teletext PES packets all carry stuffing units before and
// after their teletext units and first-field line numbers out of order (7, 10, 11, 9);
// one of them also carries a unit whose data unit id is damaged (0x94), and one ends in a
// teletext unit cut short. No teletext unit of the capture is lost.
std::string damagedArteTeletext();

// uk-bbcnews-dvbsub.ts with transport packets lost off the tails of three subtitle PES
// packets: the first (an acquisition point: its second line's object and the end of the
// display set), the fourth (the end of its object) and the seventh (the next acquisition
// point, its second line's object cut).
std::string bbcSubtitlesWithCutTails();

}  // namespace stb::test
