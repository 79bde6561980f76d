// The guide scan's course through the tables, with sections built byte by byte: when a
// service has completed a table, when the table is finished, which filter follows, and
// what is stored.

#include <gtest/gtest.h>

#include <chrono>

#include "boxroot/boxroot.h"
#include "si_test_sections.h"
#include "siparse_test_fixture.h"
#include "sivra_trace.h"

using namespace sitest;
using namespace std::chrono_literals;
using Rows = std::vector<std::string>;

namespace {

constexpr int kFreq = 626000000;
constexpr long long kT0 = 1700000000;  // the fixture's wall clock

struct Ev {
    int id;
    long long start;
    int dur;
    std::string name;
};

Bytes short_event(const std::string& name) {
    return descriptor(0x4D, text("cze") + Bytes{uint8_t(name.size())} + text(name) + Bytes{0});
}

Bytes eit(int tid, int service, int section, int last, int last_table, const std::vector<Ev>& events, int version = 1) {
    Bytes body = u16(273) + u16(8395) + Bytes{uint8_t(last), uint8_t(last_table)};
    for (const Ev& e : events) {
        uint16_t mjd = 0;
        uint32_t hms = 0;
        dvb_time(e.start, mjd, hms);
        const unsigned dur_bcd = unsigned((e.dur / 3600 / 10) << 20 | (e.dur / 3600 % 10) << 16 |
                                          (e.dur / 60 % 60 / 10) << 12 | (e.dur / 60 % 10) << 8 |
                                          (e.dur % 60 / 10) << 4 | (e.dur % 10));
        const Bytes descriptors = e.name.empty() ? Bytes{} : short_event(e.name);
        body = body + u16(unsigned(e.id)) + u16(mjd) + u24(hms) + u24(dur_bcd) +
               u16(0x8000 | unsigned(descriptors.size())) + descriptors;
    }
    return long_section(uint8_t(tid), uint16_t(service), uint8_t(version), uint8_t(section), uint8_t(last), body);
}

class EitScanTest : public SiparseDbTest {
protected:
    void service(int channel, int service_id, int type) {
        ASSERT_EQ(db->sql_exec(db->db_handle(),
                               "INSERT INTO kanalid (channel, freq, pat_prnr, pmt_pid, pcr_pid, serv_type) VALUES (?, "
                               "?, ?, ?, 100, ?);",
                               {channel, kFreq, service_id, 0x1000 + service_id, type}),
                  SQLITE_DONE);
    }
    void feed(const Bytes& s) {
        parser->scan_assembled_section(reinterpret_cast<const char*>(s.data()), s.size(), 18, kFreq, nullptr,
                                       SCAN_STATE_EIT);
    }
    // One pass of a carousel: every section once.
    void carousel(const std::vector<Bytes>& sections, int passes = 1) {
        for (int i = 0; i < passes; ++i)
            for (const Bytes& s : sections) feed(s);
    }
    bool filtering(int tid) { return filters->pid_tid_in_list(18, tid); }
    Rows guide(const std::string& sql) { return sdbl_test::queryFile(stb::boxroot::path(sdbl_test::kEpgPath), sql); }
};

}  // namespace

TEST_F(EitScanTest, PresentFollowingFinishesWhenEveryServiceSawItsLastSectionTwice) {
    service(1, 101, 0x01);
    service(2, 102, 0x19);
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    ASSERT_EQ(parser->cache_list.size(), 2u);
    EXPECT_TRUE(filtering(0x4E));
    const std::vector<Bytes> pf = {
        eit(0x4E, 101, 0, 1, 0x4E, {{1, kT0, 600, "Now on 101"}}),
        eit(0x4E, 101, 1, 1, 0x4E, {{2, kT0 + 600, 600, "Next on 101"}}),
        eit(0x4E, 102, 0, 1, 0x4E, {{3, kT0 - 60, 1200, "Now on 102"}}),
        eit(0x4E, 102, 1, 1, 0x4E, {}),  // no following event
    };
    carousel(pf, 1);
    carousel({pf[0], pf[1], pf[2]});
    EXPECT_TRUE(filtering(0x4E)) << "102 has seen its last section once only";
    feed(pf[3]);
    EXPECT_TRUE(filtering(0x4E));
    EXPECT_FALSE(parser->get_eit_info_available());
    // Both services are done: the next section finishes the table.
    feed(pf[0]);
    EXPECT_FALSE(filtering(0x4E));
    EXPECT_TRUE(filtering(0x50));
    EXPECT_EQ(parser->current_eit_table(), 0x50);
    EXPECT_TRUE(parser->get_eit_info_available());
    EXPECT_EQ(guide("SELECT e.channel, e.ev_id, e.start_epoch - 1700000000, e.dur_sec, l.ev_name FROM epglist e JOIN "
                    "epglist_lang l ON l.source_oid = e.entry ORDER BY e.start_epoch;"),
              (Rows{"2|3|-60|1200|Now on 102", "1|1|0|600|Now on 101", "1|2|600|600|Next on 101"}));
    EXPECT_EQ(parser->get_eit_stored(), 3) << "the carousel's repetitions are stored once";
}

TEST_F(EitScanTest, TheScheduleRunsUpToTheLastTableTheServicesAnnounce) {
    service(1, 101, 0x01);
    service(2, 102, 0x16);
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    carousel({eit(0x4E, 101, 0, 0, 0x4E, {}), eit(0x4E, 102, 0, 0, 0x4E, {})}, 4);
    ASSERT_EQ(parser->current_eit_table(), 0x50);
    // 101 sends 0x50 and 0x51, 102 only 0x50.
    const std::vector<Bytes> t50 = {eit(0x50, 101, 0, 0, 0x51, {{10, kT0 + 3600, 600, "Schedule 101"}}),
                                    eit(0x50, 102, 0, 0, 0x50, {{20, kT0 + 3600, 600, "Schedule 102"}})};
    carousel(t50, 4);
    ASSERT_EQ(parser->current_eit_table(), 0x51);
    EXPECT_TRUE(filtering(0x51));
    // 102 announced no 0x51: only 101 holds the table.
    carousel({eit(0x51, 101, 0, 0, 0x51, {{11, kT0 + 86400 * 4, 600, "Day five"}})}, 4);
    EXPECT_FALSE(parser->eit_scan_running());
    for (int tid = 0x4E; tid <= 0x5F; ++tid) EXPECT_FALSE(filtering(tid)) << tid;
    EXPECT_EQ(guide("SELECT ev_id FROM epglist ORDER BY ev_id;"), (Rows{"10", "11", "20"}));
}

TEST_F(EitScanTest, AfterTable5FNoGuideFilterRemains) {
    service(1, 101, 0x01);
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    carousel({eit(0x4E, 101, 0, 0, 0x4E, {})}, 4);
    for (int tid = 0x50; tid <= 0x5F; ++tid) {
        ASSERT_EQ(parser->current_eit_table(), tid);
        carousel({eit(tid, 101, 0, 0, 0x5F, {})}, 4);
    }
    EXPECT_FALSE(parser->eit_scan_running());
    for (int tid = 0x4E; tid <= 0x5F; ++tid) EXPECT_FALSE(filtering(tid)) << tid;
}

TEST_F(EitScanTest, TablesThatNeverComeEndByTheServiceTimers) {
    service(1, 101, 0x01);
    service(2, 102, 0x1F);
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    // Not one guide section: present/following gives up after 10 s.
    clock->advance(9900ms);
    parser->check_eit_timers(kFreq);
    EXPECT_EQ(parser->current_eit_table(), 0x4E);
    clock->advance(100ms);
    parser->check_eit_timers(kFreq);
    EXPECT_EQ(parser->current_eit_table(), 0x50);
    EXPECT_TRUE(parser->get_eit_info_available());
    // One service sends its schedule, the other stays silent: 180 s for it.
    carousel({eit(0x50, 101, 0, 0, 0x52, {{1, kT0 + 100, 60, "Only one"}})}, 3);
    parser->check_eit_timers(kFreq);
    EXPECT_EQ(parser->current_eit_table(), 0x50);
    clock->advance(180s);
    parser->check_eit_timers(kFreq);
    EXPECT_EQ(parser->current_eit_table(), 0x51);
    // 0x51 is announced but never sent.
    clock->advance(180s);
    parser->check_eit_timers(kFreq);
    EXPECT_EQ(parser->current_eit_table(), 0x52);
    clock->advance(180s);
    parser->check_eit_timers(kFreq);
    EXPECT_FALSE(parser->eit_scan_running());
    EXPECT_EQ(guide("SELECT ev_id FROM epglist;"), Rows{"1"});
}

TEST_F(EitScanTest, WithoutTelevisionServicesNothingIsStored) {
    service(1, 101, 0x02);  // radio
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    EXPECT_TRUE(parser->cache_list.empty());
    feed(eit(0x4E, 101, 0, 0, 0x4E, {{1, kT0, 60, "Radio show"}}));
    EXPECT_EQ(parser->current_eit_table(), 0x50);
    feed(eit(0x50, 101, 0, 0, 0x50, {{1, kT0, 60, "Radio show"}}));
    EXPECT_FALSE(parser->eit_scan_running());
    EXPECT_EQ(guide("SELECT count(*) FROM epglist;"), Rows{"0"});
}

TEST_F(EitScanTest, SectionsOfAnotherTableAreCountedAndIgnored) {
    service(1, 101, 0x01);
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    testing::internal::CaptureStderr();
    feed(eit(0x51, 101, 0, 0, 0x51, {{1, kT0, 60, "Wrong table"}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("EIT table current nr is 4e, scanned table 51 cnt 0"),
              std::string::npos);
    EXPECT_EQ(parser->eit_mismatches(), 1);
    EXPECT_EQ(guide("SELECT count(*) FROM epglist;"), Rows{"0"});
}

TEST_F(EitScanTest, ChangedAndMovedEventsReplaceWhatWasStored) {
    service(1, 101, 0x01);
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    feed(eit(0x4E, 101, 0, 1, 0x4E, {{1, kT0, 600, "Old id"}}));
    feed(eit(0x4E, 101, 1, 1, 0x4E, {{2, kT0 + 600, 600, "Second"}, {3, kT0 + 1200, 600, "Third"}}));
    // A new version: the first event gets a new id, the second moves over the third.
    feed(eit(0x4E, 101, 0, 1, 0x4E, {{9, kT0, 600, "New id"}}, 2));
    feed(eit(0x4E, 101, 1, 1, 0x4E, {{2, kT0 + 900, 900, "Later and longer"}}, 2));
    EXPECT_EQ(guide("SELECT e.ev_id, e.start_epoch - 1700000000, e.dur_sec, l.ev_name FROM epglist e JOIN "
                    "epglist_lang l ON l.source_oid = e.entry ORDER BY e.start_epoch;"),
              (Rows{"9|0|600|New id", "2|900|900|Later and longer"}));
    EXPECT_EQ(guide("SELECT count(*) FROM epglist_lang;"), Rows{"2"});
}

TEST_F(EitScanTest, AnUnchangedCarouselStoresNothingEvenWhereItsTablesDisagree) {
    service(1, 101, 0x01);
    // Present/following and the schedule disagree on the running event's length, and
    // each overlaps what the other stored.
    const std::vector<Bytes> pf = {eit(0x4E, 101, 0, 1, 0x50, {{1, kT0, 600, "Short"}}),
                                   eit(0x4E, 101, 1, 1, 0x50, {{2, kT0 + 600, 600, "Next"}})};
    const std::vector<Bytes> schedule = {eit(0x50, 101, 0, 0, 0x50, {{1, kT0, 900, "Long"}, {3, kT0 + 900, 300, "After"}})};
    auto cycle = [&] {
        parser->reset_cache_list();
        parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
        carousel(pf, 3);
        EXPECT_EQ(parser->current_eit_table(), 0x50);
        carousel(schedule, 3);
        EXPECT_FALSE(parser->eit_scan_running());
    };
    cycle();
    const int stored = parser->get_eit_stored();
    const Rows first = guide("SELECT ev_id, start_epoch - 1700000000, dur_sec FROM epglist ORDER BY start_epoch;");
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_EQ(parser->get_eit_stored(), stored);
    EXPECT_EQ(guide("SELECT ev_id, start_epoch - 1700000000, dur_sec FROM epglist ORDER BY start_epoch;"), first);
    // A new version is taken.
    const Bytes changed = eit(0x50, 101, 0, 0, 0x50, {{4, kT0, 900, "Renamed"}}, 2);
    parser->reset_cache_list();
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    carousel(pf, 3);
    carousel({changed}, 3);
    EXPECT_GT(parser->get_eit_stored(), stored);
    EXPECT_EQ(guide("SELECT count(*) FROM epglist WHERE ev_id = 4;"), Rows{"1"});
}

TEST_F(EitScanTest, EndedEventsTheScheduleStillSendsStayWhenPresentFollowingHasMovedOn) {
    service(1, 101, 0x01);
    // Scanned at 12:51 (the fixture's now): the schedule's 11:50:00-12:03:39 and
    // 12:03:39-12:37:41 have ended, 12:37:41-14:37:24 runs. Present/following has moved
    // on to it with its actual start, 20 s before the planned one, so it overlaps the
    // end of the event before it.
    const long long at1150 = kT0 - 3660, at1203 = kT0 - 2841, at1237 = kT0 - 799, at1437 = kT0 + 6384;
    // Present/following comes in a new version every time round (its running states
    // move on), the schedule stays as it is.
    const auto pf = [&](int version) {
        return std::vector<Bytes>{eit(0x4E, 101, 0, 1, 0x50, {{3, at1237 - 20, 7203, "Running"}}, version),
                                  eit(0x4E, 101, 1, 1, 0x50, {{4, at1437, 1800, "Following"}}, version)};
    };
    const std::vector<Bytes> schedule = {eit(0x50, 101, 0, 0, 0x50,
                                             {{1, at1150, 819, "First"},
                                              {2, at1203, 2042, "Second"},
                                              {3, at1237, 7183, "Running"},
                                              {4, at1437, 1800, "Following"}})};
    // The guide scan comes round again and again: present/following, then the schedule.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        parser->reset_cache_list();
        parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
        carousel(pf(1 + cycle), 3);
        ASSERT_EQ(parser->current_eit_table(), 0x50);
        EXPECT_EQ(guide("SELECT l.ev_name FROM epglist e JOIN epglist_lang l ON l.source_oid = e.entry WHERE "
                        "e.start_epoch + e.dur_sec <= 1700000000 ORDER BY e.start_epoch;"),
                  cycle == 0 ? Rows{} : (Rows{"First", "Second"}))
            << "present/following took an ended event";
        carousel(schedule, 3);
        ASSERT_FALSE(parser->eit_scan_running());
        // Each event once: the ended ones, the running one (in the times of whichever
        // table came last) and the one that follows.
        EXPECT_EQ(guide("SELECT e.ev_id, l.ev_name FROM epglist e JOIN epglist_lang l ON l.source_oid = e.entry "
                        "ORDER BY e.start_epoch;"),
                  (Rows{"1|First", "2|Second", "3|Running", "4|Following"}));
    }
}

// A schedule section carries the event that has ended, the running one and the two to
// come; present/following carries the running and the next one with the very same times.
// Whichever table the scan meets first, every event the schedule sends is stored, once,
// also when the guide file is full the first times the section comes (SQLite then refuses
// the write and rolls back its transaction): it is stored when the section comes again
// after room was made, also if that completes the scan's pass, and the refusal is logged.
TEST_F(EitScanTest, AScheduleSectionHoldingThePresentAndFollowingEventsIsStoredWhole) {
    service(1, 101, 0x01);
    // Scanned at 12:51 (the fixture's now): 12:03:39-12:37:41 has ended, 12:37:41-14:37:24
    // runs, 14:37:24 and 15:07:24 are to come.
    const long long at1203 = kT0 - 2841, at1237 = kT0 - 799, at1437 = kT0 + 6384, at1507 = kT0 + 8184;
    const std::vector<Bytes> pf = {eit(0x4E, 101, 0, 1, 0x4E, {{3, at1237, 7183, "Running"}}),
                                   eit(0x4E, 101, 1, 1, 0x4E, {{4, at1437, 1800, "Following"}})};
    const std::vector<Bytes> schedule = {eit(0x50, 101, 0, 0, 0x50,
                                             {{2, at1203, 2042, "Ended"},
                                              {3, at1237, 7183, "Running"},
                                              {4, at1437, 1800, "Following"},
                                              {5, at1507, 1800, "After"}})};
    const Rows all{"2|Ended", "3|Running", "4|Following", "5|After"};
    const std::string stored =
        "SELECT e.ev_id, l.ev_name FROM epglist e JOIN epglist_lang l ON l.source_oid = e.entry "
        "ORDER BY e.start_epoch;";
    // The guide file full: no more pages, and the room left in them taken by the texts of
    // another channel, and by its events unless an event still fits (its texts do not).
    auto fill = [&](bool eventsFit) {
        const int pages = std::stoi(libRows(0, "PRAGMA epg_db.page_count;").at(0));
        libRows(0, "PRAGMA epg_db.max_page_count = " + std::to_string(pages + 2) + ";");
        long long filler = 1000000;
        while (!eventsFit &&
               db->sql_exec(db->db_handle(), "INSERT INTO epg_db.epglist (channel, start_epoch) VALUES (99, ?);",
                            {filler++}) == SQLITE_DONE) {
        }
        for (int size : {400, 100, 20, 1})
            while (db->sql_exec(db->db_handle(),
                                "INSERT INTO epg_db.epglist_lang (source_oid, lang, ev_name) VALUES (?, 'zzz', ?);",
                                {filler++, std::string(std::size_t(size), 'f')}) == SQLITE_DONE) {
            }
    };
    auto makeRoom = [&] {
        ASSERT_EQ(db->sql_exec(db->db_handle(), "DELETE FROM epg_db.epglist_lang WHERE source_oid >= 1000000;"),
                  SQLITE_DONE);
        ASSERT_EQ(db->sql_exec(db->db_handle(), "DELETE FROM epg_db.epglist WHERE channel = 99;"), SQLITE_DONE);
        libRows(0, "PRAGMA epg_db.max_page_count = 1000000;");
    };
    for (const bool eventsFit : {false, true})
        for (const bool scheduleFirst : {false, true}) {
            SCOPED_TRACE(std::string(scheduleFirst ? "the schedule first" : "present/following first") +
                         (eventsFit ? ", room for an event but not its texts" : ", no room"));
            ASSERT_EQ(db->sql_exec(db->db_handle(), "DELETE FROM epg_db.epglist_lang;"), SQLITE_DONE);
            ASSERT_EQ(db->sql_exec(db->db_handle(), "DELETE FROM epg_db.epglist;"), SQLITE_DONE);
            parser->init_cache_list(kFreq, SCAN_STATE_EIT);
            parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
            if (scheduleFirst) {
                // Present/following stays away this time round: its timer ends the table.
                clock->advance(10s);
                parser->check_eit_timers(kFreq);
            } else {
                carousel(pf, 3);
                EXPECT_EQ(guide(stored), (Rows{"3|Running", "4|Following"}));
            }
            ASSERT_EQ(parser->current_eit_table(), 0x50);
            // It stays full for two repetitions of the section.
            testing::internal::CaptureStderr();
            for (int i = 0; i < 2; ++i) {
                fill(eventsFit);
                feed(schedule[0]);
            }
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_NE(log.find("database or disk is full"), std::string::npos) << log;
            EXPECT_NE(
                log.find("ERROR: Guide writes were refused: the guide sections of the multiplex are taken again\n"),
                std::string::npos)
                << log;
            makeRoom();
            // The carousel goes on until the guide scan rests (and its filter goes).
            for (int i = 0; i < 3 && parser->eit_scan_running(); ++i) feed(schedule[0]);
            ASSERT_FALSE(parser->eit_scan_running());
            EXPECT_EQ(guide(stored), all);
            if (scheduleFirst) {
                // The next time round present/following comes, with the same events.
                parser->reset_cache_list();
                parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
                carousel(pf, 3);
                for (int i = 0; i < 3 && parser->eit_scan_running(); ++i) feed(schedule[0]);
                EXPECT_EQ(guide(stored), all);
            }
            EXPECT_EQ(guide("SELECT count(*) FROM epglist_lang;"), Rows{"4"});
        }
}

TEST_F(EitScanTest, EveryHundredthStoredEventIsTraced) {
    service(1, 101, 0x01);
    parser->start_eit_scan(kFreq, SCAN_STATE_EIT);
    std::vector<Ev> events;
    for (int i = 0; i < 100; ++i) events.push_back({i, kT0 + 60 * i, 60, "Event " + std::to_string(i)});
    feed(eit(0x4E, 101, 0, 1, 0x4E, events));
    sivra_set_verbosity(3);
    testing::internal::CaptureStderr();
    feed(eit(0x4E, 101, 1, 1, 0x4E, {{100, kT0 + 6000, 60, "The 101st"}}));
    const std::string log = testing::internal::GetCapturedStderr();
    sivra_set_verbosity(0);
    EXPECT_EQ(parser->get_eit_stored(), 101);
    EXPECT_NE(log.find("Stored 101 EPG entries\n"), std::string::npos) << log;
}

TEST_F(EitScanTest, EveryTelevisionTypeGetsItsPmtRescans) {
    service(1, 101, 0x01);
    service(2, 102, 0x16);
    service(3, 103, 0x19);
    service(4, 104, 0x1F);
    service(5, 105, 0x02);
    service(6, 106, 0x11);
    parser->init_cache_list(kFreq, SCAN_STATE_EIT);
    parser->init_pmt_table_scan_from_database(kFreq);
    for (int s : {101, 102, 103, 104, 106}) EXPECT_TRUE(filters->pid_tid_in_list(0x1000 + s, 0x02)) << s;
    EXPECT_FALSE(filters->pid_tid_in_list(0x1000 + 105, 0x02));
}
