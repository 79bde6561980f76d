// Tuning parameters: the descriptor conversion, the stored text, and round trips of the
// parameter sets of real scan tables (dtv-scan-tables, dvbv5 format).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "sdbl_test_fixture.h"
#include "sdbl_tuner_params.h"

using namespace sdbl_test;
using Rows = std::vector<std::string>;

namespace {

// One [CHANNEL] section of a dvbv5 scan table.
using DvbV5Entry = std::map<std::string, std::string>;

// Splits the file into sections of key and value. A file that cannot be opened gives an empty
// list, which the round-trip test takes as a reason to skip.
std::vector<DvbV5Entry> readDvbV5(const std::string& file) {
    std::vector<DvbV5Entry> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first);
        if (line[0] == '[') {
            // The section's name is dropped; the keys that follow go into this new entry until the
            // next bracket.
            out.emplace_back();
            continue;
        }
        const size_t eq = line.find('=');
        // Keys ahead of the first section have no entry to go to, and back() on an empty vector
        // would be undefined.
        if (eq == std::string::npos || out.empty()) continue;
        // The second erase also removes the carriage return of a CRLF file. A string of blanks is
        // emptied by the first erase; the second then finds npos, and npos + 1 is 0, so it erases
        // nothing more.
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t"));
            s.erase(s.find_last_not_of(" \t\r") + 1);
            return s;
        };
        // The split is at the first '=', so a value may contain further ones. A key repeated
        // within a section keeps its last value.
        out.back()[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return out;
}

// An unknown name marks the test as failed but does not stop it. The -1 returned then cannot be
// mistaken for a table value, since none of those is negative.
int lookup(const std::map<std::string, int>& names, const std::string& v) {
    auto it = names.find(v);
    EXPECT_NE(it, names.end()) << "unknown value " << v;
    return it == names.end() ? -1 : it->second;
}

// The Linux DVB frontend parameters a dvbv5 entry names.
dvb_frontend_parameters toFrontend(const DvbV5Entry& e) {
    // These tables know more names than those of toDescriptor: 32K, QAM/256, 1/128 and the AUTO
    // values have a Linux constant but no descriptor code there. A key missing from the entry
    // makes at() throw, which fails the test.
    static const std::map<std::string, int> bandwidth = {
        {"8000000", BANDWIDTH_8_MHZ}, {"7000000", BANDWIDTH_7_MHZ}, {"6000000", BANDWIDTH_6_MHZ}};
    static const std::map<std::string, int> fec = {{"NONE", FEC_NONE}, {"1/2", FEC_1_2}, {"2/3", FEC_2_3},
                                                   {"3/4", FEC_3_4},   {"5/6", FEC_5_6}, {"7/8", FEC_7_8},
                                                   {"AUTO", FEC_AUTO}};
    static const std::map<std::string, int> modulation = {
        {"QPSK", QPSK}, {"QAM/16", QAM_16}, {"QAM/64", QAM_64}, {"QAM/256", QAM_256}, {"QAM/AUTO", QAM_AUTO}};
    static const std::map<std::string, int> mode = {{"2K", TRANSMISSION_MODE_2K},
                                                    {"8K", TRANSMISSION_MODE_8K},
                                                    {"4K", TRANSMISSION_MODE_4K},
                                                    {"32K", TRANSMISSION_MODE_32K},
                                                    {"AUTO", TRANSMISSION_MODE_AUTO}};
    static const std::map<std::string, int> guard = {
        {"1/32", GUARD_INTERVAL_1_32}, {"1/16", GUARD_INTERVAL_1_16}, {"1/8", GUARD_INTERVAL_1_8},
        {"1/4", GUARD_INTERVAL_1_4},   {"1/128", GUARD_INTERVAL_1_128}, {"AUTO", GUARD_INTERVAL_AUTO}};
    static const std::map<std::string, int> hierarchy = {
        {"NONE", HIERARCHY_NONE}, {"1", HIERARCHY_1}, {"2", HIERARCHY_2}, {"4", HIERARCHY_4}};
    dvb_frontend_parameters p{};
    p.frequency = static_cast<__u32>(std::stoul(e.at("FREQUENCY")));
    p.inversion = INVERSION_OFF;
    p.u.ofdm.bandwidth = static_cast<fe_bandwidth_t>(lookup(bandwidth, e.at("BANDWIDTH_HZ")));
    p.u.ofdm.code_rate_HP = static_cast<fe_code_rate_t>(lookup(fec, e.at("CODE_RATE_HP")));
    p.u.ofdm.code_rate_LP = static_cast<fe_code_rate_t>(lookup(fec, e.at("CODE_RATE_LP")));
    p.u.ofdm.constellation = static_cast<fe_modulation_t>(lookup(modulation, e.at("MODULATION")));
    p.u.ofdm.transmission_mode = static_cast<fe_transmit_mode_t>(lookup(mode, e.at("TRANSMISSION_MODE")));
    p.u.ofdm.guard_interval = static_cast<fe_guard_interval_t>(lookup(guard, e.at("GUARD_INTERVAL")));
    p.u.ofdm.hierarchy_information = static_cast<fe_hierarchy_t>(lookup(hierarchy, e.at("HIERARCHY")));
    return p;
}

// The fields a terrestrial delivery system descriptor (EN 300 468) codes for a DVB-T entry;
// false when the entry uses a value the descriptor has no code for.
bool toDescriptor(const DvbV5Entry& e, TerrestrialDescriptorFields& d) {
    // The numbers here are descriptor codes, not Linux constants: 2/3 is 1, while FEC_2_3 is 2.
    // The converter has tables of its own, so a wrong entry on one side shows up as a mismatch in
    // the round trip.
    static const std::map<std::string, int> bandwidth = {{"8000000", 0}, {"7000000", 1}, {"6000000", 2}};
    static const std::map<std::string, int> fec = {{"1/2", 0}, {"2/3", 1}, {"3/4", 2}, {"5/6", 3}, {"7/8", 4}};
    static const std::map<std::string, int> modulation = {{"QPSK", 0}, {"QAM/16", 1}, {"QAM/64", 2}};
    static const std::map<std::string, int> mode = {{"2K", 0}, {"8K", 1}, {"4K", 2}};
    static const std::map<std::string, int> guard = {{"1/32", 0}, {"1/16", 1}, {"1/8", 2}, {"1/4", 3}};
    static const std::map<std::string, int> hierarchy = {{"NONE", 0}, {"1", 1}, {"2", 2}, {"4", 3}};
    // A name without a code returns false and leaves out untouched. As the calls below are chained
    // with &&, d may then be partly filled and must not be used.
    auto get = [&](const std::map<std::string, int>& m, const char* key, int& out) {
        auto it = m.find(e.at(key));
        if (it == m.end()) return false;
        out = it->second;
        return true;
    };
    // Entries of another delivery system leave before their values are looked at.
    if (e.at("DELIVERY_SYSTEM") != "DVBT") return false;
    d.frequency_hz = std::stoi(e.at("FREQUENCY"));
    // Without hierarchy the LP code rate is not used; the descriptor still carries a code.
    d.code_rate_lp = 0;
    // An LP rate of NONE passes and keeps the 0 set above. The converter turns that into FEC_1_2,
    // so such a set does not come back with the FEC_NONE it started from.
    return get(bandwidth, "BANDWIDTH_HZ", d.bandwidth) && get(fec, "CODE_RATE_HP", d.code_rate_hp) &&
           (e.at("CODE_RATE_LP") == "NONE" || get(fec, "CODE_RATE_LP", d.code_rate_lp)) &&
           get(modulation, "MODULATION", d.constellation) && get(mode, "TRANSMISSION_MODE", d.transmission_mode) &&
           get(guard, "GUARD_INTERVAL", d.guard_interval) && get(hierarchy, "HIERARCHY", d.hierarchy);
}

// compare_lp is false for sets that went through a descriptor with an LP rate of NONE: want then
// holds FEC_NONE and got holds FEC_1_2. Inversion is compared with the constant because the stored
// text does not carry it.
void expectSame(const dvb_frontend_parameters& got, const dvb_frontend_parameters& want, bool compare_lp,
                const std::string& what) {
    EXPECT_EQ(got.frequency, want.frequency) << what;
    EXPECT_EQ(got.inversion, INVERSION_OFF) << what;
    EXPECT_EQ(got.u.ofdm.bandwidth, want.u.ofdm.bandwidth) << what;
    EXPECT_EQ(got.u.ofdm.code_rate_HP, want.u.ofdm.code_rate_HP) << what;
    if (compare_lp) {
        EXPECT_EQ(got.u.ofdm.code_rate_LP, want.u.ofdm.code_rate_LP) << what;
    }
    EXPECT_EQ(got.u.ofdm.constellation, want.u.ofdm.constellation) << what;
    EXPECT_EQ(got.u.ofdm.transmission_mode, want.u.ofdm.transmission_mode) << what;
    EXPECT_EQ(got.u.ofdm.guard_interval, want.u.ofdm.guard_interval) << what;
    EXPECT_EQ(got.u.ofdm.hierarchy_information, want.u.ofdm.hierarchy_information) << what;
}

// The round-trip test needs both files, and its expected counts are totals over the two.
const char* const kScanTables[] = {"/usr/share/dvb/dvb-t/it-All", "/usr/share/dvb/dvb-t/uk-CrystalPalace"};

}  // namespace

TEST_F(SdblTest, ADescriptorIsStoredAsLinuxValues) {
    // 8 MHz, 64-QAM, non-hierarchical, 2/3 and 2/3, guard 1/4, 8k at 490 MHz.
    db->terrestrial_tuner_info(0, 0, 490000000, 0, 2, 0, 1, 1, 3, 1);
    // Code rate 1 is stored as 2 and constellation 2 as 3, which shows that the text holds Linux
    // values and not the descriptor's codes.
    EXPECT_EQ(rows("SELECT freq, hf_conn, dvb_type, tuner_params FROM tuner_table;"),
              Rows{"490000000|0|0|Fr:  490000000 Bw:  0 CrH:  2 CrL:  2 Mod:  3 TrM:  1 Grd:  3 Hir:  0"});
    dvb_frontend_parameters p;
    ASSERT_TRUE(db->fill_frontend_control(0, 0, 490000000, &p));
    EXPECT_EQ(p.frequency, 490000000u);
    EXPECT_EQ(p.inversion, INVERSION_OFF);
    EXPECT_EQ(p.u.ofdm.bandwidth, BANDWIDTH_8_MHZ);
    EXPECT_EQ(p.u.ofdm.code_rate_HP, FEC_2_3);
    EXPECT_EQ(p.u.ofdm.code_rate_LP, FEC_2_3);
    EXPECT_EQ(p.u.ofdm.constellation, QAM_64);
    EXPECT_EQ(p.u.ofdm.transmission_mode, TRANSMISSION_MODE_8K);
    EXPECT_EQ(p.u.ofdm.guard_interval, GUARD_INTERVAL_1_4);
    EXPECT_EQ(p.u.ofdm.hierarchy_information, HIERARCHY_NONE);
    // The key has to match as a whole: another frequency, or the same one with another hf_conn,
    // finds nothing.
    EXPECT_FALSE(db->fill_frontend_control(0, 0, 498000000, &p));
    EXPECT_FALSE(db->fill_frontend_control(0, 1, 490000000, &p));
}

// Mode code 2 is the telling case: TRANSMISSION_MODE_4K is 3 in Linux, where 2 means AUTO, so
// passing the code straight through would fail here.
TEST_F(SdblTest, TransmissionModesAndOtherFieldsMapToTheirLinuxValues) {
    struct Case {
        int mode, want;
    } modes[] = {{0, TRANSMISSION_MODE_2K}, {1, TRANSMISSION_MODE_8K}, {2, TRANSMISSION_MODE_4K}};
    for (const Case& c : modes) {
        // Hierarchy 6 is binary 110; the mask removes the upper bit and leaves 2. HP and LP get
        // different rates, 4 and 3, so that a swap of the two would be noticed.
        TerrestrialDescriptorFields d{474000000, 1, 1, 6, 4, 3, 2, c.mode};
        dvb_frontend_parameters p;
        ASSERT_TRUE(sdbl_descriptor_to_frontend(d, p));
        EXPECT_EQ(p.u.ofdm.transmission_mode, c.want);
        EXPECT_EQ(p.u.ofdm.bandwidth, BANDWIDTH_7_MHZ);
        EXPECT_EQ(p.u.ofdm.constellation, QAM_16);
        EXPECT_EQ(p.u.ofdm.hierarchy_information, HIERARCHY_2);  // the interleaver bit is dropped
        EXPECT_EQ(p.u.ofdm.code_rate_HP, FEC_7_8);
        EXPECT_EQ(p.u.ofdm.code_rate_LP, FEC_5_6);
        EXPECT_EQ(p.u.ofdm.guard_interval, GUARD_INTERVAL_1_8);
    }
}

TEST_F(SdblTest, TheSameDescriptorChangesNothingAndANewGuardUpdates) {
    db->terrestrial_tuner_info(0, 0, 490000000, 0, 2, 0, 1, 1, 3, 1);
    // The second call finds the same text in the row and returns before any write.
    db->terrestrial_tuner_info(0, 0, 490000000, 0, 2, 0, 1, 1, 3, 1);
    EXPECT_EQ(rows("SELECT count(*) FROM tuner_table;"), Rows{"1"});
    // Only the guard changes, from 3 to 2. The query below has no condition, so its single result
    // also shows that the row was updated and no second one inserted.
    db->terrestrial_tuner_info(0, 0, 490000000, 0, 2, 0, 1, 1, 2, 1);
    EXPECT_EQ(rows("SELECT tuner_params FROM tuner_table;"),
              Rows{"Fr:  490000000 Bw:  0 CrH:  2 CrL:  2 Mod:  3 TrM:  1 Grd:  2 Hir:  0"});
}

TEST_F(SdblTest, ReservedDescriptorValuesStoreNothing) {
    // A good row comes first and the bad calls reuse its key, so the comparison would reveal an
    // overwritten row as well as an added one.
    db->terrestrial_tuner_info(0, 0, 490000000, 0, 2, 0, 1, 1, 3, 1);
    const Rows before = rows("SELECT * FROM tuner_table;");
    // The columns are bandwidth, constellation, hierarchy, HP rate, LP rate, guard and mode, and a
    // row departs from the good set in one of them. Hierarchy has no row of its own because the
    // mask brings a value such as 4 back into range.
    const int bad[][7] = {
        {3, 2, 0, 1, 1, 3, 1},  // bandwidth 3
        {0, 3, 0, 1, 1, 3, 1},  // constellation 3
        {0, 2, 0, 5, 1, 3, 1},  // code rate HP 5
        {0, 2, 0, 1, 7, 3, 1},  // code rate LP 7
        {0, 2, 0, 1, 1, 4, 1},  // guard 4
        {0, 2, 0, 1, 1, 3, 3},  // transmission mode 3
    };
    for (const auto& b : bad) db->terrestrial_tuner_info(0, 0, 490000000, b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
    EXPECT_EQ(rows("SELECT * FROM tuner_table;"), before);
    // Frequency 0 is refused before the tables are consulted. It would have been a new key, hence
    // the count.
    db->terrestrial_tuner_info(0, 0, 0, 0, 2, 0, 1, 1, 3, 1);
    EXPECT_EQ(rows("SELECT count(*) FROM tuner_table;"), Rows{"1"});
}

TEST_F(SdblTest, AnUnreadableStoredTextIsNotUsed) {
    // The texts fail at different steps of the parser: no first label, no eighth field, text left
    // over at the end, a bandwidth out of range, a number too large for int, and a negative
    // frequency that parses but is not above zero.
    const char* texts[] = {
        "",
        "Fr:  490000000 Bw:  0 CrH:  2 CrL:  2 Mod:  3 TrM:  1 Grd:  3",
        "Fr:  490000000 Bw:  0 CrH:  2 CrL:  2 Mod:  3 TrM:  1 Grd:  3 Hir:  0 more",
        "Fr:  490000000 Bw: 99 CrH:  2 CrL:  2 Mod:  3 TrM:  1 Grd:  3 Hir:  0",
        "Fr: 99999999999 Bw:  0 CrH:  2 CrL:  2 Mod:  3 TrM:  1 Grd:  3 Hir:  0",
        "Fr: -490000000 Bw:  0 CrH:  2 CrL:  2 Mod:  3 TrM:  1 Grd:  3 Hir:  0",
    };
    int freq = 470000000;
    for (const char* t : texts) {
        // A frequency of its own for each text, 478000000 for the first, keeps the look-up from
        // meeting an earlier row. It need not agree with the number inside the text, as the two
        // are not compared.
        freq += 8000000;
        // Plain SQL is used because store_tuner_params would refuse these texts.
        ASSERT_EQ(db->sql_exec(db->db_handle(), "INSERT INTO tuner_table (freq, tuner_params) VALUES (?, ?);", {freq, t}),
                  SQLITE_DONE);
        dvb_frontend_parameters p;
        EXPECT_FALSE(db->fill_frontend_control(0, 0, freq, &p)) << t;
    }
}

// Every parameter set of two real scan tables goes in and comes back out unchanged: as
// Linux values, and for DVB-T sets also as the descriptor a NIT would carry.
TEST_F(SdblTest, RealScanTablesRoundTripThroughTheTuningTable) {
    size_t sets = 0, descriptors = 0;
    // Sets of frequencies, not counters: if a frequency occurs twice, the later set updates the
    // row of the earlier one. For the same reason a set is read back right after it is stored.
    std::set<unsigned> linux_freqs, descriptor_freqs;
    for (const char* file : kScanTables) {
        const std::vector<DvbV5Entry> entries = readDvbV5(file);
        // The skip leaves the test function at once, so the totals at the end are not checked when
        // a table is missing.
        if (entries.empty()) GTEST_SKIP() << file << " missing (package dtv-scan-tables)";
        for (const DvbV5Entry& e : entries) {
            const dvb_frontend_parameters want = toFrontend(e);
            const std::string what = std::string(file) + " " + e.at("FREQUENCY");
            // Linux values are stored under dvb_type 0 and descriptors below under 1. With one
            // type for both, the second read could be satisfied by the row the first half had
            // written.
            ASSERT_TRUE(db->store_tuner_params(0, 0, want)) << what;
            dvb_frontend_parameters got;
            ASSERT_TRUE(db->fill_frontend_control(0, 0, static_cast<int>(want.frequency), &got)) << what;
            // The LP rate is compared here even when it is FEC_NONE, since the text stores that
            // value as it is.
            expectSame(got, want, true, what);
            ++sets;
            linux_freqs.insert(want.frequency);

            TerrestrialDescriptorFields d;
            if (!toDescriptor(e, d)) continue;
            db->terrestrial_tuner_info(1, 0, d.frequency_hz, d.bandwidth, d.constellation, d.hierarchy,
                                       d.code_rate_hp, d.code_rate_lp, d.guard_interval, d.transmission_mode);
            ASSERT_TRUE(db->fill_frontend_control(1, 0, d.frequency_hz, &got)) << what;
            expectSame(got, want, e.at("CODE_RATE_LP") != "NONE", what);
            ++descriptors;
            descriptor_freqs.insert(want.frequency);
        }
    }
    // Fixed totals catch entries that the reader or toDescriptor drops without a failure: 66 sets,
    // of which 3 have no descriptor form. They depend on the contents of the installed tables.
    EXPECT_EQ(sets, 66u);
    EXPECT_EQ(descriptors, 63u);
    // One row per frequency and delivery type.
    EXPECT_EQ(rows("SELECT count(*) FROM tuner_table;"),
              Rows{std::to_string(linux_freqs.size() + descriptor_freqs.size())});
}
