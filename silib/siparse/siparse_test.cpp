// Siparse over a real database: what each table stores, which filters follow, when the
// clock is set, and that damaged sections store nothing.

#include <gtest/gtest.h>
#include <linux/dvb/frontend.h>

#include "clock/box_time.h"
#include "si_test_sections.h"
#include "siparse.h"
#include "si_time.h"
#include "siparse_test_fixture.h"
#include "sivra_trace.h"

using namespace sitest;

namespace {

// Matches the terrestrial delivery descriptor used below, whose frequency field 0x02F7E340 is
// 49800000 units of 10 Hz. The tuning lookup by kFreq depends on the two being equal.
constexpr int kFreq = 498000000;

// Sections go straight into the parser, without a demultiplexer. A test then looks at two results:
// the rows in the scan tables and the filter list, which shows the tables the parser still waits
// for.
class SiparseTest : public SiparseDbTest {
protected:
    // The filter list is not consulted, so a section is parsed even if no filter for it is open;
    // several tests feed a table after its filter has gone. The phase matters for PMTs, which
    // SCAN_STATE_PMT compares with known versions.
    void feed(const Bytes& s, int pid, SCAN_STATE phase = SCAN_STATE_PAT) {
        parser->scan_assembled_section(reinterpret_cast<const char*>(s.data()), s.size(), pid, kFreq, nullptr, phase);
    }
    // True while the parser still wants this table on this PID; a completed table is recognised by
    // its filter being gone.
    bool has(int pid, int tid) { return filters->pid_tid_in_list(pid, tid); }
};

using Rows = std::vector<std::string>;

TEST_F(SiparseTest, EverySectionOfThePatIsTakenOnce) {
    filters->addfilter(0, 0x00, kFreq);
    // Section 0 of a table whose last section is 1. Program 0 is the network entry: its PID 0x20
    // is where the NIT will be sought, and it must not show up as a service row.
    const Bytes first = pat(18432, {{0, 0x20}, {3401, 258}}, 0, 1);
    feed(first, 0);
    feed(first, 0);  // the carousel repeats it
    EXPECT_EQ(scan("SELECT pat_prnr, tstream_id, pmt_pid, freq FROM kanalid_scan_DVBNR;"),
              Rows{"3401|18432|258|498000000"});
    EXPECT_TRUE(has(0, 0x00)) << "the PAT is not complete yet";
    EXPECT_TRUE(has(258, 0x02));
    // The SDT filter waits for the complete PAT, while the PMT filter of a listed program is
    // opened at once.
    EXPECT_FALSE(has(17, 0x42));

    // Section 1 completes the table: the PAT filter goes, and the SDT and NIT filters are opened.
    feed(pat(18432, {{3402, 257}}, 1, 1), 0);
    EXPECT_EQ(scan("SELECT pat_prnr, pmt_pid FROM kanalid_scan_DVBNR ORDER BY pat_prnr;"),
              (Rows{"3401|258", "3402|257"}));
    EXPECT_FALSE(has(0, 0x00));
    EXPECT_TRUE(has(257, 0x02));
    EXPECT_TRUE(has(17, 0x42));
    EXPECT_TRUE(has(0x20, 0x40)) << "the NIT goes on the PID the PAT names";
    EXPECT_EQ(parser->network_pid(), 0x20);
}

TEST_F(SiparseTest, ThePatIsReadAgainWhenItsFilterIsAddedAgain) {
    filters->addfilter(0, 0x00, kFreq);
    feed(pat(1, {{10, 100}}), 0);
    EXPECT_EQ(parser->network_pid(), 16) << "no network entry: the NIT is on 16";
    EXPECT_TRUE(has(16, 0x40));
    // With the scan table emptied, a row found at the end can only come from the second reading.
    db->clear_temp_tables(0);
    // Adding the filter again must also make the parser forget which sections it has seen.
    // Otherwise the identical PAT below would pass for a repetition and store nothing.
    filters->addfilter(0, 0x00, kFreq);  // a rescan
    feed(pat(1, {{10, 100}}), 0);
    EXPECT_EQ(scan("SELECT pat_prnr FROM kanalid_scan_DVBNR;"), Rows{"10"});
}

TEST_F(SiparseTest, TheNitOnThePatsPidGivesLcnsNamesAndTuning) {
    filters->addfilter(0, 0x00, kFreq);
    feed(pat(18432, {{0, 0x20}, {3401, 258}, {3402, 257}}), 0);
    // The first four bytes are the frequency, 498 MHz. 0x1F holds bandwidth code 0 (8 MHz) in its
    // top bits; 0x81 is 64-QAM, no hierarchy and rate 2/3 for the high-priority stream; 0x3A is
    // rate 2/3 for the low-priority stream, guard interval 1/4 and 8K mode.
    const Bytes terrestrial = descriptor(0x5A, Bytes{0x02, 0xF7, 0xE3, 0x40, 0x1F, 0x81, 0x3A, 0xFF, 0xFF, 0xFF, 0xFF});
    // Service 0x0D49 is 3401; in 0xFC01 the top bit is the visibility flag and the low ten bits
    // are the number, 1.
    const Bytes lcn1 = descriptor(0x83, Bytes{0x0D, 0x49, 0xFC, 0x01});
    const Bytes lcn2 = descriptor(0x83, Bytes{0x0D, 0x4A, 0xFC, 0x02});
    // Builds one of two NIT sections, both for network 12289 and for transport stream 18432 of
    // original network 318, so that the two LCNs arrive separately.
    const auto nit = [&](uint8_t section, const Bytes& ts_descriptors) {
        return long_section(0x40, 12289, 3, section, 1,
                            loop(descriptor(0x40, text("Rai"))) +
                                loop(u16(18432) + u16(318) + loop(ts_descriptors)));
    };
    feed(nit(0, terrestrial + lcn1), 16);
    // 65535 is what the lcn column holds as long as no number has been stored for the service.
    EXPECT_EQ(scan("SELECT lcn FROM kanalid_scan_DVBNR WHERE pat_prnr = 3401;"), Rows{"65535"})
        << "a NIT on 16 is not the one the PAT names";
    feed(nit(0, terrestrial + lcn1), 0x20);
    EXPECT_TRUE(has(0x20, 0x40)) << "one section of two";
    feed(nit(1, lcn2), 0x20);
    EXPECT_FALSE(has(0x20, 0x40));
    // Service 3401 got its number from the first section and 3402 from the second, while the
    // network ids and the name are on both rows.
    EXPECT_EQ(scan("SELECT pat_prnr, lcn, network_id, orig_network_id, network_name FROM kanalid_scan_DVBNR "
                   "ORDER BY pat_prnr;"),
              (Rows{"3401|1|12289|318|Rai", "3402|2|12289|318|Rai"}));
    dvb_frontend_parameters p{};
    // Reads the tuning back as the frontend parameters for kFreq, which shows that the
    // descriptor's codes were translated into linux-dvb constants.
    ASSERT_TRUE(db->fill_frontend_control(0, 0, kFreq, &p));
    EXPECT_EQ(p.u.ofdm.bandwidth, BANDWIDTH_8_MHZ);
    EXPECT_EQ(p.u.ofdm.constellation, QAM_64);
    EXPECT_EQ(p.u.ofdm.code_rate_HP, FEC_2_3);
    EXPECT_EQ(p.u.ofdm.code_rate_LP, FEC_2_3);
    EXPECT_EQ(p.u.ofdm.guard_interval, GUARD_INTERVAL_1_4);
    EXPECT_EQ(p.u.ofdm.transmission_mode, TRANSMISSION_MODE_8K);
}

TEST_F(SiparseTest, TheSdtCompletesWithItsSectionsWhateverTheNames) {
    feed(pat(7, {{1, 100}, {2, 101}, {3, 102}}), 0);
    // In the DVB default character table 0xC2 is an acute accent that precedes its letter, so C2
    // followed by "i" becomes a single accented letter in the expected row.
    feed(sdt(7, 318, {{1, service_descriptor(1, "", "Babylon Berl\xC2" "in")}}, 0, 1), 17);
    EXPECT_TRUE(has(17, 0x42));
    // The leading 0x15 marks the provider name as UTF-8. The literal is split after 0xA1 because
    // the following "d" would otherwise be read as part of the hex escape. Service 3 has no
    // descriptor at all and running status 1.
    feed(sdt(7, 318, {{2, service_descriptor(2, "\x15" "R\xC3\xA1" "dio", "Radio 2")}, {3, {}, 1}}, 1, 1), 17);
    EXPECT_FALSE(has(17, 0x42)) << "complete, though service 1 has no provider name";
    // Service 3 keeps type 0 and empty names, yet its running status is stored: that comes from
    // the service entry and not from a descriptor.
    EXPECT_EQ(scan("SELECT pat_prnr, serv_type, serv_name, prov_name, run_status FROM kanalid_scan_DVBNR ORDER BY "
                   "pat_prnr;"),
              (Rows{"1|1|Babylon Berl\u00EDn||4", "2|2|Radio 2|R\u00E1dio|4", "3|0|||1"}));
}

TEST_F(SiparseTest, PmtStreamsCarryTheirCodecsLanguagesAndPages) {
    feed(pat(1, {{257, 110}}), 0);
    const Bytes fre = descriptor(0x0A, text("fre") + Bytes{0});
    const Bytes fra_eng = descriptor(0x0A, text("fra") + Bytes{0} + text("eng") + Bytes{3});
    // Two subtitles with one language code: they share an entry, so the second, with type 0x20,
    // composition page 2 and ancillary page 3, is the one that remains.
    const Bytes subs_same_lang = descriptor(0x59, text("fra") + Bytes{0x10} + u16(1) + u16(1) + text("fra") +
                                                      Bytes{0x20} + u16(2) + u16(3));
    // Two different languages on one PID must become two rows.
    const Bytes subs_two_langs =
        descriptor(0x59, text("fra") + Bytes{0x10} + u16(4) + u16(5) + text("deu") + Bytes{0x13} + u16(6) + u16(7));
    // The byte after the language packs type and magazine: 0x09 is type 1 in magazine 1, 0x10 is
    // type 2 in magazine 0.
    const Bytes teletext = descriptor(0x56, text("ita") + Bytes{0x09, 0x00} + text("eng") + Bytes{0x10, 0x88});
    // Stream type 0x06 says no more than private data, so for those streams the codec or the kind
    // of text has to come from the descriptors. The PMT arrives on PID 110, where the PAT
    // announced program 257, and its PCR PID is 120.
    feed(pmt(257, 120, {},
             {{0x1B, 0x78, {}},
              {0x06, 0x82, fre + descriptor(0x7A, {0x00})},
              {0x06, 0x83, fra_eng + descriptor(0x7A, {0x80, 0x42})},
              {0x0F, 0x84, descriptor(0x7C, {0x58}) + descriptor(0x0A, text("qaa") + Bytes{0})},
              {0x06, 0x85, descriptor(0x6A, {0x00})},
              {0x06, 0x86, descriptor(0x7C, {0x51, 0x00})},
              // Audio description: the supplementary audio descriptor's language leaves
              // the ISO 639 descriptor's.
              {0x06, 0x87, descriptor(0x0A, text("qad") + Bytes{3}) + descriptor(0x7F, Bytes{0x06, 0x87} + text("eng"))},
              {0x06, 0x8C, subs_same_lang},
              {0x06, 0x8E, subs_two_langs},
              {0x06, 0x240, teletext}}),
         110);
    const std::string ac3 = std::to_string(kSubtypeAc3), eac3 = std::to_string(kSubtypeEac3),
                      aac = std::to_string(kSubtypeAac);
    // Builds the expected es_subtype as the parser does, with the descriptor's type and the
    // subtitle marker in one integer.
    const auto sub = [](int type) { return std::to_string(int(uint32_t(type) | uint32_t(kSubtypeSubtitle))); };
    const auto txt = [](int type) { return std::to_string(int(uint32_t(type) | uint32_t(kSubtypeTeletext))); };
    // Sorting by languages as well fixes the order of rows that share a PID, such as the two on
    // 142 and the two on 576. For subtitles p1 is the ancillary page; for teletext it is the page
    // number, with the magazine in p2.
    EXPECT_EQ(scan("SELECT es_pid, es_type, es_subtype, codec, languages, lang_codes, p1, p2 FROM estreams_scan_DVBNR "
                   "ORDER BY es_pid, languages;"),
              (Rows{"120|27|0||||0|0",  // the video (PID 0x78)
                    "130|6|" + eac3 + "|EAC3|fre |0 |0|0",
                    "131|6|" + eac3 + "|EAC3|fra eng |0 3 |0|0",
                    "132|15|" + aac + "|HE_AAC|qaa |0 |0|0",
                    "133|6|" + ac3 + "|AC3|||0|0",
                    "134|6|" + aac + "|AAC|||0|0",
                    "135|6|0||qad |3 |0|0",
                    "140|6|" + sub(0x20) + "||fra||3|2",
                    "142|6|" + sub(0x13) + "||deu||7|6",
                    "142|6|" + sub(0x10) + "||fra||5|4",
                    "576|6|" + txt(0x02) + "||eng||136|0",
                    "576|6|" + txt(0x01) + "||ita||0|1"}));
    EXPECT_EQ(scan("SELECT pcr_pid FROM kanalid_scan_DVBNR;"), Rows{"120"});
    // The PAT listed a single program on this PID, so one PMT is enough to release the filter.
    EXPECT_FALSE(has(110, 0x02));
}

TEST_F(SiparseTest, ProgramsSharingAPmtPidAreAllTakenOnce) {
    // Both programs have their PMT on PID 100, so the filter may not be dropped after the first
    // one.
    feed(pat(1, {{5, 100}, {6, 100}}), 0);
    feed(pmt(5, 101, {}, {{0x02, 0x200, {}}}), 100);
    EXPECT_TRUE(has(100, 0x02)) << "program 6 is still awaited on the PID";
    feed(pmt(5, 101, {}, {{0x02, 0x200, {}}}), 100);  // repeated: not stored twice
    feed(pmt(6, 102, {}, {{0x02, 0x210, {}}}), 100);
    EXPECT_FALSE(has(100, 0x02));
    // Two rows for three sections: 0x200 is 512 and 0x210 is 528. A repeated PMT stored again
    // would show 512 twice.
    EXPECT_EQ(scan("SELECT es_pid FROM estreams_scan_DVBNR ORDER BY es_pid;"), (Rows{"512", "528"}));
}

TEST_F(SiparseTest, ProgramLevelCaWinsOverTheStreams) {
    feed(pat(1, {{5, 100}}), 0);
    // The CA PID is the low 13 bits, so 0xE1FF is 511. Stream 0x200 carries a different CA of its
    // own, and 0x201 has none; both must end up with the program's system 0x0B00 = 2816.
    feed(pmt(5, 101, descriptor(0x09, u16(0x0B00) + u16(0xE1FF)),
             {{0x02, 0x200, descriptor(0x09, u16(0x0100) + u16(0xE123))}, {0x04, 0x201, {}}}),
         100);
    EXPECT_EQ(scan("SELECT es_pid, ca_sysid, ca_pid FROM estreams_scan_DVBNR ORDER BY es_pid;"),
              (Rows{"512|2816|511", "513|2816|511"}));
}

TEST_F(SiparseTest, DamagedSectionsAreRefusedAndStoreNothing) {
    sivra_set_verbosity(0);
    filters->addfilter(0, 0x00, kFreq);
    Bytes short_pat = pat(1, {{10, 100}, {11, 101}});
    // One byte less than the section's length field announces, so the section has to be refused as
    // a whole, including the programs that could still be read.
    short_pat.pop_back();
    testing::internal::CaptureStderr();
    feed(short_pat, 0);
    std::string err = testing::internal::GetCapturedStderr();
    // Verbosity 0 still lets this through, so a refusal is reported at the most urgent trace
    // level.
    EXPECT_NE(err.find("ERROR: Refused PAT section on pid 0"), std::string::npos) << err;
    EXPECT_TRUE(scan("SELECT * FROM kanalid_scan_DVBNR;").empty());
    EXPECT_TRUE(has(0, 0x00)) << "the next PAT is awaited";

    // An intact PAT is taken after the refused one, and it creates the row and the PMT filter that
    // the next step needs.
    feed(pat(1, {{10, 100}}), 0);
    // A stream loop that claims more than the section holds: neither the PCR nor a stream.
    Bytes body = u16(0xE000 | 300) + loop({}) + Bytes{0x02} + u16(0xE000 | 0x200) + u16(0xF000 | 40) +
                 descriptor(0x52, {1});
    testing::internal::CaptureStderr();
    feed(long_section(0x02, 10, 1, 0, 0, body), 100);
    err = testing::internal::GetCapturedStderr();
    // The trace prints the PID in hexadecimal: 64 is PID 100.
    EXPECT_NE(err.find("ERROR: Refused PMT section on pid 64"), std::string::npos) << err;
    EXPECT_TRUE(scan("SELECT * FROM estreams_scan_DVBNR;").empty());
    // The PCR PID of 300 stands in front of the faulty stream loop, so a value of 0 here shows
    // that the section is checked in full before its first field is stored.
    EXPECT_EQ(scan("SELECT pcr_pid FROM kanalid_scan_DVBNR;"), Rows{"0"});
    EXPECT_TRUE(has(100, 0x02));

    // A descriptor whose name runs past it is skipped; the rest of the section is used.
    feed(sdt(1, 2, {{10, descriptor(0x48, Bytes{1, 3, 'R', 'a', 'i', 40, 'X'})}}), 17);
    // The running status 4 from the service entry is stored although the name, which claims 40
    // bytes and has one, is not.
    EXPECT_EQ(scan("SELECT serv_name, run_status FROM kanalid_scan_DVBNR;"), Rows{"|4"});
}

TEST_F(SiparseTest, OtherNetworksTablesAreNotTaken) {
    // The message about an unrecognised section is checked at verbosity 1, so it has to be traced
    // at level 1 or lower.
    sivra_set_verbosity(1);
    testing::internal::CaptureStderr();
    // Table 0x46 describes the services of another transport stream and 0x4F the present and
    // following events of another one. Both come on the PIDs of the accepted tables, so the table
    // id has to tell them apart.
    feed(long_section(0x46, 1, 1, 0, 0, u16(2) + Bytes{0xFF}), 17);
    feed(long_section(0x4F, 1, 1, 0, 0, u16(2) + u16(3) + Bytes{0, 0x4F}), 18);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unreckognized section 46"), std::string::npos) << err;
    EXPECT_NE(err.find("Unreckognized section 4f"), std::string::npos) << err;
}

TEST_F(SiparseTest, PmtPhaseSkipsKnownVersionsAndStoresNewOnes) {
    // A first scan puts the service into the channel table.
    feed(pat(1, {{257, 110}}), 0);
    feed(sdt(1, 2, {{257, service_descriptor(1, "P", "TV")}}), 17);
    feed(pmt(257, 120, {}, {{0x02, 0x200, {}}}, 4), 110);
    // Moves the scanned service into kanalid, the lasting channel table. Emptying the scan tables
    // afterwards makes sure that later rows come from the PMT phase.
    db->update_master_scan_data(0, 0, 0, kFreq, SCAN_STATE_PAT);
    db->clear_temp_tables(0);
    const Rows channel = rows("SELECT channel FROM kanalid;");
    ASSERT_EQ(channel.size(), 1u);

    // The list holds the pointer itself, so the test can read through entry what the parser writes
    // into it.
    auto* entry = new SQL_cache;
    entry->service_id = 257;
    entry->pmt_pid = 110;
    // scan_mark holds the PMT version last stored, here the 4 of the section fed above.
    entry->scan_mark = 4;
    parser->cache_list.push_back(entry);
    // Opens a PMT filter for the cached service, on the PID taken from its entry.
    parser->init_pmt_table_scan_from_database(kFreq);
    EXPECT_TRUE(has(110, 0x02));
    feed(pmt(257, 120, {}, {{0x02, 0x200, {}}}, 4), 110, SCAN_STATE_PMT);
    EXPECT_TRUE(parser->pmt_versions_match());
    EXPECT_FALSE(has(110, 0x02));
    // Version 4 equals the cached mark, so the PMT is acknowledged and its filter dropped without
    // writing the streams again.
    EXPECT_TRUE(scan("SELECT * FROM estreams_scan_DVBNR;").empty());

    // The filter was released by the previous PMT, so the phase is started anew before version 5
    // arrives.
    parser->init_pmt_table_scan_from_database(kFreq);
    feed(pmt(257, 120, {}, {{0x02, 0x200, {}}, {0x04, 0x201, {}}}, 5), 110, SCAN_STATE_PMT);
    EXPECT_FALSE(parser->pmt_versions_match());
    // The new version is written back to the cache entry, so a repetition of it would count as
    // known.
    EXPECT_EQ(entry->scan_mark, 5);
    // In this phase the streams are stored under the channel number from kanalid, since the PAT
    // has not put a row into the scan table.
    EXPECT_EQ(scan("SELECT channel, es_pid FROM estreams_scan_DVBNR ORDER BY es_pid;"),
              (Rows{channel[0] + "|512", channel[0] + "|513"}));

    // The filter is added by hand because program 999 has no cache entry from which the parser
    // could open one.
    filters->addfilter(111, 0x02, kFreq);
    feed(pmt(999, 120, {}, {{0x02, 0x300, {}}}, 1), 111, SCAN_STATE_PMT);
    EXPECT_FALSE(has(111, 0x02)) << "a program the database does not know";
    // Still the two streams of program 257; nothing was added for 999.
    EXPECT_EQ(scan("SELECT count(*) FROM estreams_scan_DVBNR;"), Rows{"2"});
}

// ---- The clock ----

Bytes tot_at(long long t, const Bytes& descriptors = {}) {
    // The TOT carries its time as a Modified Julian Date and a BCD time of day, so the epoch
    // seconds are converted first.
    uint16_t mjd = 0;
    uint32_t hms = 0;
    dvb_time(t, mjd, hms);
    return tot(mjd, hms, descriptors);
}

// A box clock a day after this software was built: the earliest a TOT can be taken.
long long dayAfterBuild(stb::clock::ManualClock& clock) {
    // The parser refuses times before the build, so tests count from the build time instead of a
    // fixed date. The extra day leaves room for times that lie before the box clock but after the
    // build.
    const long long t = build_epoch() + 86400;
    clock.setWall(stb::clock::WallTime(std::chrono::seconds(t)));
    return t;
}

TEST_F(SiparseTest, TheClockFollowsATotOnlyBeyondTenSeconds) {
    const long long t0 = dayAfterBuild(*clock);
    filters->addfilter(20, 0x73, kFreq);
    // Five seconds off is within the tolerance: the clock is not set, yet the TOT confirms it as
    // valid and its filter is released.
    feed(tot_at(t0 + 5), 20);
    EXPECT_TRUE(stb::clock::recordedBoxTimes().empty());
    EXPECT_TRUE(parser->systime_valid());
    EXPECT_FALSE(has(20, 0x73));
    // Eleven seconds is just past the limit. The filter has already gone, but feed does not need
    // one.
    feed(tot_at(t0 + 11), 20);
    const auto set = stb::clock::recordedBoxTimes();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].tv_sec, t0 + 11);
    EXPECT_EQ(now(), t0 + 11);
}

TEST_F(SiparseTest, AnInvalidClockBecomesValidFromATot) {
    // The clock is set before the second parser is created, because that parser judges it on
    // construction; the fixture's own parser was created earlier.
    clock->setWall(stb::clock::WallTime(std::chrono::seconds(631152000)));  // 1990
    Siparse fresh(filters.get(), 0, 0, 0, db.get());
    EXPECT_FALSE(fresh.systime_valid());
    // A time in the year 2030, which the parser accepts as plausible.
    const Bytes s = tot_at(1900000000);
    fresh.scan_assembled_section(reinterpret_cast<const char*>(s.data()), s.size(), 20, kFreq, nullptr,
                                 SCAN_STATE_PAT);
    EXPECT_TRUE(fresh.systime_valid());
    EXPECT_EQ(now(), 1900000000);
}

TEST_F(SiparseTest, NoClockFromADamagedOrImplausibleTotOrFromTheTdt) {
    const long long t0 = dayAfterBuild(*clock);
    filters->addfilter(20, 0x73, kFreq);
    Bytes bad_crc = tot_at(t0 + 3600);
    // One flipped bit makes the CRC fail, although the time an hour ahead would otherwise be
    // taken.
    bad_crc[5] ^= 0x01;
    feed(bad_crc, 20);
    EXPECT_TRUE(has(20, 0x73)) << "the next TOT is awaited";
    feed(tot(47892, 0x120000, {}), 20);  // 1990-01-01: before any valid time
    // Hour 25 and minute 60 are valid BCD digits, so it takes a range check to refuse them.
    feed(tot(60000, 0x256000, {}), 20);  // not a time of day
    // An old recording played in a loop: a good CRC, a time before the build.
    feed(tot_at(build_epoch() - 3600), 20);
    // Two days before t0 is one day before the build, so this is refused for the same reason as
    // the section above.
    feed(tot_at(t0 - 2 * 86400), 20);
    uint16_t mjd = 0;
    uint32_t hms = 0;
    dvb_time(t0 + 3600, mjd, hms);
    // The TDT carries a plausible time one hour ahead, far beyond the ten seconds. It has no CRC,
    // so it must not set the clock.
    feed(short_section(0x70, u16(mjd) + u24(hms), false), 20);
    EXPECT_TRUE(stb::clock::recordedBoxTimes().empty());
    EXPECT_EQ(now(), t0);
}

TEST_F(SiparseTest, LocalTimeOffsetsOfTheTot) {
    dayAfterBuild(*clock);
    // The second entry has its polarity bit set, so 01:30 has to come out as -90 minutes. The
    // first is positive and gives 60.
    feed(tot_at(now(), descriptor(0x58, local_time_offset("GBR", 0, false, 1, 0) +
                                            local_time_offset("XYZ", 3, true, 1, 30))),
         20);
    ASSERT_EQ(parser->time_offsets.size(), 2u);
    EXPECT_EQ(parser->time_offsets[0].country, "GBR");
    EXPECT_EQ(parser->time_offsets[0].offset_minutes, 60);
    EXPECT_EQ(parser->time_offsets[1].country, "XYZ");
    EXPECT_EQ(parser->time_offsets[1].region, 3);
    EXPECT_EQ(parser->time_offsets[1].offset_minutes, -90);
    // The owner is the frequency the section came from, the value by which apply_time_offsets
    // selects.
    EXPECT_EQ(parser->time_offsets[1].owner, kFreq);
}

// ---- Descriptors one by one ----

TEST_F(SiparseTest, EventDescriptorsFillTheEventFields) {
    parser->parse_descriptor_info(Descriptor{0x55, text("CZE") + Bytes{0x0C}}, 1);
    EXPECT_EQ(parser->rating, "0c@CZE ");
    parser->parse_descriptor_info(Descriptor{0x54, Bytes{0x30, 0x00, 0x12, 0x34}}, 1);
    EXPECT_EQ(parser->content, "3.0.0.0 1.2.3.4 ");

    parser->parse_descriptor_info(Descriptor{0x4D, text("cze") + Bytes{4} + text("Ahoj") + Bytes{2} + text("ok")}, 1);
    // Builds part nr of a three-part extended description: the high nibble is the part's number,
    // the low nibble the last number, 2.
    const auto ext = [](int nr, const Bytes& items, const std::string& t) {
        return Descriptor{0x4E, Bytes{uint8_t(nr << 4 | 2)} + text("cze") + Bytes{uint8_t(items.size())} + items +
                                    Bytes{uint8_t(t.size())} + text(t)};
    };
    // The item's description is six bytes long, since each accent is a byte in front of its
    // letter. The text breaks off in the middle of a word to show that parts are joined without a
    // separator.
    parser->parse_descriptor_info(ext(0, Bytes{6} + text("\xCF" "Z\xC2" "anr") + Bytes{3} + text("abc"), "J. \xCF" "Cen"), 1);
    // Part 0 of 0 to 2 does not end the description; ext_last is set by part 2.
    EXPECT_FALSE(parser->epg_langs[0].ext_last);
    parser->parse_descriptor_info(ext(1, {}, "sk\xC2y "), 1);
    parser->parse_descriptor_info(ext(2, {}, "konec"), 1);
    // The short event descriptor and the three extended ones share the language "cze", so they
    // fill one entry together.
    ASSERT_EQ(parser->epg_langs.size(), 1u);
    const EIT_lang& e = parser->epg_langs[0];
    EXPECT_EQ(e.lang, "cze");
    EXPECT_EQ(e.name, "Ahoj");
    EXPECT_EQ(e.short_text, "ok");
    EXPECT_EQ(e.ext_text, "J. \u010Censk\u00FD konec");
    EXPECT_EQ(e.ext_items, "\u017D\u00E1nr:abc,");
    EXPECT_TRUE(e.ext_seen);
    EXPECT_TRUE(e.ext_last);
}

TEST_F(SiparseTest, ServiceNamesNeedTheirChannel) {
    feed(pat(1, {{10, 100}}), 0);
    // An owner of -1 means that no channel row was found, and the name is dropped.
    parser->parse_descriptor_info(Descriptor{0x48, Bytes{1, 1, 'P', 1, 'N'}}, -1);
    EXPECT_EQ(scan("SELECT serv_name FROM kanalid_scan_DVBNR;"), Rows{""});
    const int channel = std::stoi(scan("SELECT channel FROM kanalid_scan_DVBNR;")[0]);
    parser->parse_descriptor_info(Descriptor{0x5D, text("eng") + Bytes{3} + text("BBC") + Bytes{4} + text("News")},
                                  channel);
    // The same channel and language as before with another service name, which has to replace the
    // first one and not add a second row.
    parser->parse_descriptor_info(Descriptor{0x5D, text("eng") + Bytes{3} + text("BBC") + Bytes{5} + text("News2")},
                                  channel);
    EXPECT_EQ(scan("SELECT source_oid, lang, prov_name, serv_name FROM kanalid_lang_scan_DVBNR;"),
              Rows{std::to_string(channel) + "|eng|BBC|News2"});
}

}  // namespace
