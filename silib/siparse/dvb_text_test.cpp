// DVB text to UTF-8: one table of cases per character-table selector.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "dvb_text.h"
#include "sivra_trace.h"
#include "utf8_text.h"
#include "testing/case_name.h"

namespace {

// One row of the table: the raw broadcast bytes, selector included, and the exact UTF-8 expected.
struct TextCase {
    const char* what;
    std::string in;
    std::string out;
};

// Takes the bytes as numbers, so a 0x00 in the middle is kept; a string built from a plain literal
// would end there.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

class DvbTextTest : public ::testing::TestWithParam<TextCase> {
protected:
    // Many rows provoke conversion errors on purpose, and those are traced at level 0, so the
    // verbosity has to go below 0 to keep the test output quiet.
    void SetUp() override { sivra_set_verbosity(-1); }
    void TearDown() override { sivra_set_verbosity(3); }
};

TEST_P(DvbTextTest, ConvertsToUtf8) {
    DvbTextConverter conv;
    std::string s = GetParam().in;
    conv.to_utf8(&s);
    EXPECT_EQ(s, GetParam().out) << GetParam().what;
    // Checks the promise of valid UTF-8 on its own, so a row whose expected text is itself
    // malformed fails too.
    EXPECT_TRUE(utf8_valid(s));
}

// Literals are split after a hexadecimal escape, as in "\xC2" "a", because the escape would
// otherwise swallow a following a to f or digit. Rows kept as they came still pass the final
// cleaning: the long form with part 0x11 loses its 0x00, and 0xE9 after selector 0x08 becomes
// U+FFFD. A broken UTF-8 sequence gives one U+FFFD per byte, so E2 82 at the end becomes two.
const TextCase kCases[] = {
    // Table 00: ISO/IEC 6937 with the euro sign; diacritics before their letter.
    {"6937 plain ASCII", "Rai 1", "Rai 1"},
    {"6937 Czech acute and caron", "Z\xC2" "azraky p\xCF" "r\xC2" "irody", "Z\u00E1zraky p\u0159\u00EDrody"},
    {"6937 Czech acute", "Babylon Berl\xC2" "in", "Babylon Berl\u00EDn"},
    {"6937 capital with caron", "\xCF" "Ceskob\xC2" "e", "\u010Ceskob\u00E9"},
    {"6937 euro at 0xA4, dollar at 0x24", "5 \xA4 = 6 $", "5 \u20AC = 6 $"},
    {"6937 currency sign at 0xA8, hash at 0xA6", "\xA8\xA6", "\u00A4#"},
    {"6937 ring, cedilla, ogonek, double acute", "\xCA" "a\xCB" "c\xCE" "e\xCD" "o", "\u00E5\u00E7\u0119\u0151"},
    {"6937 letters of row E and F", "\xE1\xE8\xF1\xFB", "\u00C6\u0141\u00E6\u00DF"},
    {"6937 diacritic before a space is its spacing form", "a\xC2 b", "a\u00B4b"},
    {"6937 diacritic at the end", "a\xC8", "a\u00A8"},
    {"6937 diacritic on a letter without a precomposed form", "\xC8" "q", "q\u0308"},
    {"6937 CR/LF control code and emphasis", "one\x8A\x86two\x87", "one\ntwo"},
    {"6937 unassigned position dropped", "a\xC0" "b\xE5", "ab"},
    // 0x01..0x0B: ISO/IEC 8859-5 .. 15, selector dropped.
    {"8859-5 Cyrillic", bytes({0x01, 0xBC, 0xDE, 0xE1, 0xDA, 0xD2, 0xD0}), "\u041C\u043E\u0441\u043A\u0432\u0430"},
    {"8859-6 Arabic", bytes({0x02, 0xC7, 0xE4}), "\u0627\u0644"},
    {"8859-7 Greek", bytes({0x03, 0xC5, 0xCB, 0xCB, 0xC1, 0xC4, 0xC1}), "\u0395\u039B\u039B\u0391\u0394\u0391"},
    {"8859-9 Turkish", bytes({0x05, 'I', 's', 't', 'a', 'n', 'b', 'u', 'l', ' ', 0xDD, 0xFE}), "Istanbul \u0130\u015F"},
    {"8859-15 euro", bytes({0x0B, 0xA4, '5'}), "\u20AC5"},
    {"8859-x CR/LF control code", bytes({0x05, 'a', 0x8A, 'b'}), "a\nb"},
    {"8859-12 does not exist: kept, made valid", bytes({0x08, 'a', 0xE9}), "\x08" "a\uFFFD"},
    {"selector alone", bytes({0x05}), ""},
    // 0x10 0x00 n: ISO/IEC 8859-n.
    {"8859-2 long form", bytes({0x10, 0x00, 0x02, 0xE8, 'e', 's', 'k', 0xE1}), "\u010Desk\u00E1"},
    {"8859-1 long form", bytes({0x10, 0x00, 0x01, 'c', 'a', 'f', 0xE9}), "caf\u00E9"},
    {"8859-3 undefined byte", bytes({0x10, 0x00, 0x03, 'a', 0xA5, 'b'}), "a\uFFFDb"},
    {"long form with a bad part", bytes({0x10, 0x00, 0x11, 'a'}), bytes({0x10, 0x11, 'a'})},
    {"long form cut short", bytes({0x10, 0x00}), bytes({0x10})},
    // 0x11: the basic multilingual plane, two bytes per character, big-endian.
    {"UCS-2BE", bytes({0x11, 0x04, 0x1F, 0x04, 0x40, 0x00, 0x20, 0x20, 0xAC}), "\u041F\u0440 \u20AC"},
    {"UCS-2BE CR/LF control code", bytes({0x11, 0x00, 'a', 0xE0, 0x8A, 0x00, 'b'}), "a\nb"},
    {"UCS-2BE odd length", bytes({0x11, 0x00, 'A', 0x00}), "A\uFFFD"},
    {"UCS-2BE surrogate", bytes({0x11, 0xD8, 0x00, 0x00, 'A'}), "\uFFFDA"},
    // 0x12..0x14: not converted, kept with the selector.
    {"Korean kept", bytes({0x12, 'a', 'b'}), bytes({0x12, 'a', 'b'})},
    {"Simplified Chinese kept, made valid", bytes({0x13, 0xC4, 0xE3}), "\x13\uFFFD\uFFFD"},
    {"Traditional Chinese kept", bytes({0x14, 'x'}), bytes({0x14, 'x'})},
    // 0x15: UTF-8.
    {"UTF-8", "\x15Z\u00E1zraky", "Z\u00E1zraky"},
    {"UTF-8 invalid byte", bytes({0x15, 'a', 0xFF, 'b'}), "a\uFFFDb"},
    {"UTF-8 overlong slash", bytes({0x15, 0xC0, 0xAF}), "\uFFFD\uFFFD"},
    {"UTF-8 truncated sequence", bytes({0x15, 'a', 0xE2, 0x82}), "a\uFFFD\uFFFD"},
    {"UTF-8 control code form", "\x15" "a\uE08Ab\uE086", "a\nb"},
    // Reserved and unsupported selectors: kept as they came.
    {"reserved 0x0C", bytes({0x0C, 'a'}), bytes({0x0C, 'a'})},
    {"reserved 0x1E", bytes({0x1E, 'a'}), bytes({0x1E, 'a'})},
    {"TR 101 162 encoding", bytes({0x1F, 0x01, 'a'}), bytes({0x1F, 0x01, 'a'})},
    // Empty and degenerate texts.
    {"empty", "", ""},
    {"first byte NUL", bytes({0x00, 'a'}), "a"},
};

// Each row runs as a test of its own with a fresh converter, so one failing row hides no other and
// no iconv state passes between them.
INSTANTIATE_TEST_SUITE_P(Selectors, DvbTextTest, ::testing::ValuesIn(kCases), STB_CASE_NAME(what));

TEST(DvbTextLimits, LongTextIsOnlyMadeValid) {
    sivra_set_verbosity(-1);
    DvbTextConverter conv;
    // One byte over the limit, 2001, the shortest text that takes the early way out.
    std::string s(DvbTextConverter::kMaxInput + 1, 'x');
    s[0] = char(0x05);
    // With selector 0x05 a conversion from ISO 8859-9 would make this byte a valid letter. Finding
    // U+FFFD in its place shows that the text was only cleaned.
    s[1] = char(0xFF);
    const std::string before = s;
    conv.to_utf8(&s);
    EXPECT_EQ(s.substr(0, 1), before.substr(0, 1));  // selector kept: not converted
    // U+FFFD takes three bytes in UTF-8, hence the length of 3.
    EXPECT_EQ(s.substr(1, 3), "\uFFFD");
    EXPECT_TRUE(utf8_valid(s));
    sivra_set_verbosity(3);
}

TEST(DvbTextLimits, AnyBytesGiveValidUtf8) {
    sivra_set_verbosity(-1);
    DvbTextConverter conv;
    // The fixed seed gives the same texts on every run, so the round number printed by a failure
    // is enough to reproduce it.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 39, so empty texts and selectors without enough bytes after them
        // come up as well.
        std::string s(size_t(rng() % 40), '\0');
        for (char& c : s) c = char(rng());
        // A random first byte is below 0x20 only one time in eight, and the rest go to ISO 6937.
        // Forcing it in every fourth round gives the other branches a fair share.
        if (!s.empty() && round % 4 == 0) s[0] = char(rng() % 0x20);  // every selector
        std::string t = s;
        conv.to_utf8(&t);
        ASSERT_TRUE(utf8_valid(t)) << round;
        // Random input is full of NUL bytes, and the kept, unconverted texts would carry them
        // along if the final cleaning did not remove them.
        ASSERT_EQ(t.find('\0'), std::string::npos) << round;
    }
    sivra_set_verbosity(3);
}

}  // namespace
