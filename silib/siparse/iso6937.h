#pragma once
// DVB character code table 00: ISO/IEC 6937 with the euro sign at 0xA4.
//
// The C library's converter has no euro sign and fails the whole text on it, so the
// table is decoded here. Non-spacing diacritics (0xC1..0xCF) come before their base
// letter; the pair becomes the precomposed letter (NFC), a diacritic before a space or at
// the end becomes its spacing form. Unassigned positions are dropped; DVB control codes
// (0x80..0x9F) are kept as U+0080..U+009F for the common clean-up (utf8_sanitize).

#include <string>

// The bytes of a text in table 00 (no selector byte) as UTF-8.
std::string iso6937_to_utf8(const std::string& bytes);
