// Section records: whole sections are taken, damaged ones refused; descriptor checks.

#include <gtest/gtest.h>

#include <functional>

#include "si_descriptors.h"
#include "si_sections.h"
#include "si_test_sections.h"
#include "testing/case_name.h"

using namespace sitest;

namespace {

// Program number 0 is the network entry; it has to stay in the list at its place, so the last
// program is found at index 2.
TEST(SiSections, PatWithNetworkEntry) {
    const Bytes s = pat(18432, {{0, 16}, {3401, 258}, {3402, 257}});
    ProgramAssociationSection p;
    ASSERT_TRUE(p.parse(s.data(), s.size())) << p.error();
    EXPECT_EQ(p.transport_stream_id(), 18432);
    ASSERT_EQ(p.programs.size(), 3u);
    EXPECT_EQ(p.programs[0].program_number, 0);
    EXPECT_EQ(p.programs[0].pid, 16);
    EXPECT_EQ(p.programs[2].program_number, 3402);
    EXPECT_EQ(p.programs[2].pid, 257);
    EXPECT_TRUE(p.current());
}

// The 0x09 descriptor belongs to the program loop and the 0x0A one to the second stream; mixing up
// their loop lengths would misplace them.
TEST(SiSections, PmtStreamsAndDescriptors) {
    const Bytes lang = descriptor(0x0A, text("ita") + Bytes{0});
    const Bytes s = pmt(3401, 512, descriptor(0x09, u16(0x0B00) + u16(0xE100)),
                        {{2, 0x200, {}}, {4, 0x28A, lang}, {6, 0x240, descriptor(0x56, text("ita") + Bytes{0x09, 0x00})}});
    ProgramMapSection p;
    ASSERT_TRUE(p.parse(s.data(), s.size())) << p.error();
    EXPECT_EQ(p.program_number(), 3401);
    EXPECT_EQ(p.pcr_pid, 512);
    ASSERT_EQ(p.descriptors.size(), 1u);
    EXPECT_EQ(p.descriptors[0].tag, 0x09);
    ASSERT_EQ(p.streams.size(), 3u);
    EXPECT_EQ(p.streams[1].pid, 0x28A);
    ASSERT_EQ(p.streams[1].descriptors.size(), 1u);
    EXPECT_EQ(p.streams[1].descriptors[0].data, text("ita") + Bytes{0});
}

TEST(SiSections, TotCrcIsChecked) {
    const Bytes good = tot(62622, 0x000000, {});
    TimeOffsetSection t;
    ASSERT_TRUE(t.parse(good.data(), good.size())) << t.error();
    EXPECT_TRUE(t.crc_ok);
    EXPECT_EQ(t.utc_mjd, 62622);
    Bytes bad = good;
    // Byte 4 is the low byte of the date, after three header bytes, so 62622 becomes 62623 while
    // the framing still holds. Reusing t also shows that crc_ok goes back to false.
    bad[4] ^= 0x01;
    ASSERT_TRUE(t.parse(bad.data(), bad.size()));
    EXPECT_FALSE(t.crc_ok);
}

// A section builder and the parse it must fail.
struct Refusal {
    const char* what;
    // A function, so the section is built when the test runs and not while the static table is set
    // up.
    std::function<Bytes()> make;
    std::function<bool(const Bytes&, std::string&)> parse;
};

// Hides the record type S behind one function type, so a single table can mix records. Each call
// uses a fresh S.
template <class S>
std::function<bool(const Bytes&, std::string&)> parser() {
    return [](const Bytes& b, std::string& why) {
        S s;
        const bool ok = s.parse(b.data(), b.size());
        why = s.error();
        return ok;
    };
}

// The length field keeps its old value, so the byte count is one less than it promises. b must not
// be empty.
Bytes truncated(Bytes b) {
    b.pop_back();
    return b;
}

// A long section whose header length is right but whose body is given raw.
Bytes raw(uint8_t tid, const Bytes& body) { return long_section(tid, 1, 1, 0, 0, body); }

// Each row is aimed at one check. In the PMT program info row, 0xF0FF masks to a loop of 255 bytes
// while 2 remain; in the SDT row, 0x8040 asks for 64 and none remain.
const Refusal kRefusals[] = {
    {"PAT one byte short", [] { return truncated(pat(1, {{1, 100}})); }, parser<ProgramAssociationSection>()},
    {"PAT only a header", [] { return Bytes{0x00, 0xB0}; }, parser<ProgramAssociationSection>()},
    {"PAT loop not whole entries", [] { return raw(0x00, u16(1) + u16(0xE100) + Bytes{0x00}); },
     parser<ProgramAssociationSection>()},
    {"PAT section number above last", [] { return pat(1, {{1, 100}}, 2, 1); }, parser<ProgramAssociationSection>()},
    {"PAT without syntax indicator",
     [] {
         // 0x80 in this byte is the syntax indicator; the length bits stay as they were, so the
         // byte count check passes first.
         Bytes b = pat(1, {{1, 100}});
         b[1] &= 0x7F;
         return b;
     },
     parser<ProgramAssociationSection>()},
    {"PAT with a PMT table id", [] { return raw(0x02, u16(1) + u16(0xE100)); }, parser<ProgramAssociationSection>()},
    {"PMT program info past the end", [] { return raw(0x02, u16(0xE100) + u16(0xF0FF) + Bytes{0x09, 0x00}); },
     parser<ProgramMapSection>()},
    {"PMT stream info past the end",
     [] { return raw(0x02, u16(0xE100) + loop({}) + Bytes{0x02} + u16(0xE200) + u16(0xF010) + Bytes{0x0A, 0x04}); },
     parser<ProgramMapSection>()},
    {"PMT stream entry cut", [] { return raw(0x02, u16(0xE100) + loop({}) + Bytes{0x02, 0xE2}); },
     parser<ProgramMapSection>()},
    {"PMT descriptor past its loop",
     [] { return raw(0x02, u16(0xE100) + loop(Bytes{0x0A, 0x08, 'i', 't', 'a', 0})); }, parser<ProgramMapSection>()},
    {"NIT transport stream loop past the end",
     [] { return raw(0x40, loop({}) + u16(0xF020) + u16(1) + u16(2) + loop({})); },
     parser<NetworkInformationSection>()},
    {"NIT bytes after the transport stream loop",
     [] { return raw(0x40, loop({}) + loop(u16(1) + u16(2) + loop({})) + Bytes{0xFF, 0xFF}); },
     parser<NetworkInformationSection>()},
    {"SDT service descriptors past the end", [] { return raw(0x42, u16(1) + Bytes{0xFF} + u16(5) + Bytes{0xFC} + u16(0x8040)); },
     parser<ServiceDescriptionSection>()},
    {"EIT event cut", [] { return raw(0x4E, u16(1) + u16(2) + Bytes{0, 0x4E} + u16(7) + u16(0xE000)); },
     parser<EventInformationSection>()},
    {"TDT of wrong length", [] { return short_section(0x70, u16(1) + u24(0) + Bytes{0}, false); },
     parser<TimeAndDateSection>()},
    {"TOT descriptor loop past the CRC", [] { return short_section(0x73, u16(1) + u24(0) + u16(0xF010), true); },
     parser<TimeOffsetSection>()},
};

class SectionRefusal : public ::testing::TestWithParam<Refusal> {};

// A fresh record starts with an empty error, so text in why must come from this parse.
TEST_P(SectionRefusal, IsRefusedWithAReason) {
    std::string why;
    EXPECT_FALSE(GetParam().parse(GetParam().make(), why)) << GetParam().what;
    EXPECT_FALSE(why.empty()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Damaged, SectionRefusal, ::testing::ValuesIn(kRefusals), STB_CASE_NAME(what));

TEST(SiDescriptors, InnerLengthsAreChecked) {
    EXPECT_EQ(descriptor_fault(Descriptor{0x48, {1, 3, 'R', 'a', 'i', 1, 'X'}}), nullptr);
    EXPECT_NE(descriptor_fault(Descriptor{0x48, {1, 3, 'R', 'a', 'i', 5, 'X'}}), nullptr);   // name past the end
    EXPECT_NE(descriptor_fault(Descriptor{0x48, {1, 0xFE, 'R'}}), nullptr);                  // provider past the end
    // The event name takes 2 bytes, then the text length 9 meets a single byte; the next line has
    // 1 there and fits.
    EXPECT_NE(descriptor_fault(Descriptor{0x4D, {'c', 'z', 'e', 2, 'a', 'b', 9, 'x'}}), nullptr);
    EXPECT_EQ(descriptor_fault(Descriptor{0x4D, {'c', 'z', 'e', 2, 'a', 'b', 1, 'x'}}), nullptr);
    // Extended event: an item list longer than the descriptor.
    EXPECT_NE(descriptor_fault(Descriptor{0x4E, {0x02, 'c', 'z', 'e', 0x40, 1, 'a', 1, 'b', 0}}), nullptr);
    EXPECT_EQ(descriptor_fault(Descriptor{0x4E, {0x02, 'c', 'z', 'e', 4, 1, 'a', 1, 'b', 0}}), nullptr);
    // A language entry is four bytes, the code and an audio type, so three are a fault.
    EXPECT_NE(descriptor_fault(Descriptor{0x0A, {'i', 't', 'a'}}), nullptr);
    EXPECT_NE(descriptor_fault(Descriptor{0x5A, Bytes(10, 0)}), nullptr);
}

TEST(SiDescriptors, OwnDecoders) {
    std::vector<MultilingualServiceName> names;
    // The second entry has provider length 0, and that empty provider must not shift the service
    // name after it.
    ASSERT_TRUE(decode_multilingual_service_name(
        Descriptor{0x5D, text("eng") + Bytes{3} + text("BBC") + Bytes{4} + text("News") + text("deu") + Bytes{0, 1, 'N'}},
        names));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].lang, "deu");
    EXPECT_EQ(names[1].service, text("N"));
    // names still holds two entries here, and the failed call has to empty it. Provider length 3
    // has one byte behind it.
    EXPECT_FALSE(decode_multilingual_service_name(Descriptor{0x5D, text("eng") + Bytes{3, 'B'}}, names));
    EXPECT_TRUE(names.empty());

    std::vector<MultilingualNetworkName> nets;
    ASSERT_TRUE(decode_multilingual_network_name(Descriptor{0x5B, text("ita") + Bytes{3} + text("Rai")}, nets));
    ASSERT_EQ(nets.size(), 1u);
    EXPECT_EQ(nets[0].name, text("Rai"));
    EXPECT_FALSE(decode_multilingual_network_name(Descriptor{0x5B, text("it")}, nets));

    Ac3Info ac3;
    // The top two bits of 0xC0 announce component type and bsid, which follow in that order; the
    // 0x6A case below announces both but carries one.
    ASSERT_TRUE(decode_ac3(Descriptor{0x7A, {0xC0, 0x42, 0x10}}, ac3));
    EXPECT_TRUE(ac3.has_component_type);
    EXPECT_EQ(ac3.component_type, 0x42);
    EXPECT_EQ(ac3.bsid, 0x10);
    EXPECT_FALSE(decode_ac3(Descriptor{0x6A, {0xC0, 0x42}}, ac3));

    AacInfo aac;
    ASSERT_TRUE(decode_aac(Descriptor{0x7C, {0x58}}, aac));  // one byte is a whole AAC descriptor
    EXPECT_TRUE(aac.he_aac());
    // 0x51 is outside the HE-AAC profiles, so the answer comes from type 0x03, present because
    // 0x80 is set.
    ASSERT_TRUE(decode_aac(Descriptor{0x7C, {0x51, 0x80, 0x03}}, aac));
    EXPECT_TRUE(aac.has_type);
    EXPECT_TRUE(aac.he_aac());
    // With the flag clear, the type 0x03 left in aac by the last call must not count.
    ASSERT_TRUE(decode_aac(Descriptor{0x7C, {0x51, 0x00}}, aac));
    EXPECT_FALSE(aac.he_aac());
    EXPECT_FALSE(decode_aac(Descriptor{0x7C, {0x51, 0x80}}, aac));
}

}  // namespace
