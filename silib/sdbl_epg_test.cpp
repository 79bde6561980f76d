// Programme-guide storage: the service list, the event cache, writing, replacing and
// deleting events with their texts, old events, and the BCD times.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <list>

#include "boxroot/boxroot.h"
#include "sdbl_test_fixture.h"

using namespace sdbl_test;
using Rows = std::vector<std::string>;

namespace {

constexpr int kFreq = 634000000;

class EpgTest : public SdblTest {
protected:
    void SetUp() override {
        SdblTest::SetUp();
        sc.channel = 7;
        sc.service_id = 0x101;
    }
    Rows epg(const std::string& sql) { return queryFile(stb::boxroot::path(kEpgPath), sql); }
    // A channel row; the channel id is given.
    void addChannel(int channel, int service_id, int serv_type, int pcr_pid = 100, int freq = kFreq) {
        ASSERT_EQ(db->sql_exec(db->db_handle(),
                               "INSERT INTO kanalid (channel, freq, pat_prnr, pmt_pid, pcr_pid, serv_type) VALUES "
                               "(?, ?, ?, ?, ?, ?);",
                               {channel, freq, service_id, 0x100 + service_id, pcr_pid, serv_type}),
                  SQLITE_DONE);
    }
    // Stores an event the way the guide scan does: cache lookup, then the write and its
    // texts when the cache says it is new or changed. Its entry, 0 when skipped.
    int64_t store(int ev_id, int64_t start, int dur, const std::string& name) {
        bool changed = false, mismatch = false;
        if (db->lookup_epg_cache(&sc.events, ev_id, start, dur, changed, mismatch)) return 0;
        const std::string content = "0.0.0.0", rating = "0@est";
        const int64_t entry = db->eit_for_service(0, 0, kFreq, sc.service_id, &sc, 0x20190119, 0x190000, 0x010000,
                                                  start, dur, 4, 0, ev_id, &content, &rating, changed, mismatch);
        if (entry > 0) db->insert_epglist_lang(entry, "cze", name, name + " short", name + " long", "");
        return entry;
    }
    Rows events() { return epg("SELECT start_epoch, dur_sec, ev_id FROM epglist ORDER BY start_epoch;"); }
    Rows names() {
        return epg("SELECT e.start_epoch, l.ev_name FROM epglist e JOIN epglist_lang l ON l.source_oid = e.entry "
                   "ORDER BY 1;");
    }
    Rows cached() const {
        Rows out;
        for (const EPG_cache& e : sc.events)
            out.push_back(std::to_string(e.start_epoch) + "|" + std::to_string(e.dur_sec) + "|" +
                          std::to_string(e.ev_id));
        return out;
    }
    int textRows() { return std::stoi(epg("SELECT count(*) FROM epglist_lang;").at(0)); }
    // The box's wall clock at t (seconds since 1970): what has ended by then is past.
    void boxTime(int64_t t) { clock->setWall(stb::clock::WallTime(std::chrono::seconds(t))); }

    SQL_cache sc;
};

}  // namespace

TEST_F(EpgTest, TheCacheAnswersEveryKindOfRepetition) {
    struct Case {
        const char* what;
        int ev_id, start, dur;
        bool known, changed, mismatch;
        Rows cache;  // after the lookup
    };
    // Cached before each case: events 1000-1100 (id 1) and 2000-2100 (id 2).
    const Case cases[] = {
        {"the same event again", 1, 1000, 100, true, false, false, {"1000|100|1", "2000|100|2"}},
        {"a new id at the same time", 9, 1000, 100, false, true, false, {"1000|100|9", "2000|100|2"}},
        {"the same start with another duration", 1, 1000, 150, false, false, true, {"1000|150|1", "2000|100|2"}},
        {"a start inside a stored event", 3, 1050, 100, false, false, true,
         {"1000|100|1", "1050|100|3", "2000|100|2"}},
        {"an event covering a stored start", 4, 1900, 200, false, false, true,
         {"1000|100|1", "1900|200|4", "2000|100|2"}},
        {"a new event in a gap", 5, 1500, 100, false, false, false, {"1000|100|1", "1500|100|5", "2000|100|2"}},
        {"an event ending where the next begins", 6, 1900, 100, false, false, false,
         {"1000|100|1", "1900|100|6", "2000|100|2"}},
    };
    for (const Case& c : cases) {
        sc.events = {{1000, 1, 100}, {2000, 2, 100}};
        bool changed = true, mismatch = true;
        EXPECT_EQ(db->lookup_epg_cache(&sc.events, c.ev_id, c.start, c.dur, changed, mismatch), c.known) << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
        EXPECT_EQ(mismatch, c.mismatch) << c.what;
        EXPECT_EQ(cached(), c.cache) << c.what;
    }
    bool changed, mismatch;
    EXPECT_FALSE(db->lookup_epg_cache(nullptr, 1, 1, 1, changed, mismatch));
}

TEST_F(EpgTest, BinarySearchFindsTheEventCoveringATime) {
    const std::vector<EPG_cache> cache = {{100, 1, 50}, {150, 2, 50}, {300, 3, 10}};
    EXPECT_EQ(Sdbl::epg_cache_binary_search(cache, 100), 0);
    EXPECT_EQ(Sdbl::epg_cache_binary_search(cache, 149), 0);
    EXPECT_EQ(Sdbl::epg_cache_binary_search(cache, 150), 1);
    EXPECT_EQ(Sdbl::epg_cache_binary_search(cache, 200), -1);
    EXPECT_EQ(Sdbl::epg_cache_binary_search(cache, 305), 2);
    EXPECT_EQ(Sdbl::epg_cache_binary_search(cache, 99), -1);
    EXPECT_EQ(Sdbl::epg_cache_binary_search({}, 100), -1);
}

TEST_F(EpgTest, TheGuideFileIsWrittenWithoutJournalOrSync) {
    // As the channel file: both live in /tmp and are lost at power-off anyway.
    EXPECT_EQ(libRows(0, "PRAGMA epg_db.journal_mode;"), Rows{"off"});
    EXPECT_EQ(libRows(0, "PRAGMA epg_db.synchronous;"), Rows{"0"});
}

TEST_F(EpgTest, AnEventRepeatedInTheCarouselIsStoredOnce) {
    // 2040-01-01: past the 32-bit seconds of 2038.
    constexpr int64_t k2040 = 2208988800;
    for (int64_t start : {int64_t(1000), k2040}) {
        EXPECT_GT(store(1, start, 100, "News"), 0);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(store(1, start, 100, "News"), 0) << start;
    }
    EXPECT_EQ(events(), (Rows{"1000|100|1", "2208988800|100|1"}));
    EXPECT_EQ(textRows(), 2);
    // Loaded again from the guide file, the cache knows both.
    addChannel(7, 0x101, 0x01);
    std::list<SQL_cache*> list;
    db->get_eit_scan_list(0, 0, 0, kFreq, list, SCAN_STATE_EIT);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list.front()->events.size(), 2u);
    EXPECT_EQ(list.front()->events[1].start_epoch, k2040);
    Sdbl::clear_eit_scan_list(list);
}

TEST_F(EpgTest, ANewEventIdReplacesTheRowAndItsTexts) {
    const long first = store(1, 1000, 100, "Old title");
    store(2, 2000, 100, "Next");
    const long second = store(9, 1000, 100, "New title");
    EXPECT_GT(second, first);
    EXPECT_EQ(events(), (Rows{"1000|100|9", "2000|100|2"}));
    EXPECT_EQ(names(), (Rows{"1000|New title", "2000|Next"}));
    EXPECT_EQ(textRows(), 2);  // nothing left under the replaced entry
    EXPECT_EQ(epg("SELECT count(*) FROM epglist_lang WHERE source_oid = " + std::to_string(first) + ";"), Rows{"0"});
}

TEST_F(EpgTest, AnEventMovingOverStoredOnesRemovesThemWithTheirTexts) {
    boxTime(900);  // all of them yet to come
    store(1, 1000, 100, "A");
    store(2, 1100, 100, "B");
    store(3, 1200, 100, "C");
    store(4, 1300, 100, "D");
    // A longer event from 1050 to 1250 overlaps A, B and C.
    EXPECT_GT(store(5, 1050, 200, "Long"), 0);
    EXPECT_EQ(names(), (Rows{"1050|Long", "1300|D"}));
    EXPECT_EQ(textRows(), 2);
    EXPECT_EQ(cached(), (Rows{"1050|200|5", "1300|100|4"}));
    // The same start with a new duration replaces it as well.
    EXPECT_GT(store(6, 1050, 60, "Short"), 0);
    EXPECT_EQ(names(), (Rows{"1050|Short", "1300|D"}));
    EXPECT_EQ(cached(), (Rows{"1050|60|6", "1300|100|4"}));
    // An event covering the start of a stored one removes it too.
    EXPECT_GT(store(7, 1250, 100, "Early"), 0);
    EXPECT_EQ(names(), (Rows{"1050|Short", "1250|Early"}));
    EXPECT_EQ(textRows(), 2);
}

TEST_F(EpgTest, DeletingARangeTakesEveryOverlappingEvent) {
    struct Case {
        int start, end;
        bool deleted;  // by a deletion of 100..200
    };
    const Case cases[] = {{150, 160, true}, {50, 150, true},   {50, 250, true},   {100, 200, true},
                          {199, 300, true}, {200, 300, false}, {10, 100, false}, {0, 99, false}};
    // Each event on a channel of its own, plus one on the channel the deletion names.
    int channel = 100;
    for (const Case& c : cases) {
        ++channel;
        SQL_cache own;
        own.channel = channel;
        for (SQL_cache* s : {&own, &sc}) {
            const long entry = db->eit_for_service(0, 0, kFreq, 0x101, s, 0, 0, 0, c.start + (s == &sc) * 1000 * channel,
                                                   c.end - c.start, 0, 0, 1, nullptr, nullptr, false, false);
            ASSERT_GT(entry, 0);
            db->insert_epglist_lang(entry, "eng", "ev", "", "", "");
        }
        own.events.push_back({c.start, 1, c.end - c.start});
        own.events.push_back({5000, 2, 10});
        EXPECT_EQ(db->delete_epglist_range(channel, 100, 200, true, &own), c.deleted ? 1 : 0) << c.start;
        EXPECT_EQ(epg("SELECT count(*) FROM epglist WHERE channel = " + std::to_string(channel) + ";"),
                  Rows{c.deleted ? "0" : "1"})
            << c.start;
        EXPECT_EQ(own.events.size(), c.deleted ? 1u : 2u) << c.start;
    }
    // The texts went with their events; the other channel kept all of its own.
    EXPECT_EQ(textRows(), 3 + 8);
    EXPECT_EQ(epg("SELECT count(*) FROM epglist_lang WHERE source_oid NOT IN (SELECT entry FROM epglist);"),
              Rows{"0"});
    EXPECT_EQ(epg("SELECT count(*) FROM epglist WHERE channel = 7;"), Rows{"8"});
}

TEST_F(EpgTest, AnEventOfNoDurationOverlapsOnlyWhatSharesOrCoversItsStart) {
    // A past event ending where the next begins, and a following event announced
    // without a duration at that time: it replaces the event of its start only.
    boxTime(900);  // the past event has not run yet: nothing here is kept for being past
    EXPECT_GT(store(1, 1000, 100, "Past"), 0);
    EXPECT_GT(store(2, 1100, 100, "Next"), 0);
    EXPECT_GT(store(3, 1100, 0, "Unknown length"), 0);
    EXPECT_EQ(events(), (Rows{"1000|100|1", "1100|0|3"}));
    EXPECT_EQ(cached(), (Rows{"1000|100|1", "1100|0|3"}));
    // The same start again, with its duration now.
    EXPECT_GT(store(2, 1100, 100, "Next"), 0);
    EXPECT_EQ(events(), (Rows{"1000|100|1", "1100|100|2"}));
    EXPECT_EQ(cached(), (Rows{"1000|100|1", "1100|100|2"}));
    // One inside a stored event takes it.
    EXPECT_GT(store(4, 1150, 0, "Inside"), 0);
    EXPECT_EQ(events(), (Rows{"1000|100|1", "1150|0|4"}));
    EXPECT_EQ(names(), (Rows{"1000|Past", "1150|Inside"}));
}

TEST_F(EpgTest, AnEventThatHasEndedAndOneThatHasNotNeverRemoveEachOther) {
    boxTime(1250);  // A has ended, B runs, C is to come
    EXPECT_GT(store(1, 1000, 100, "A"), 0);
    EXPECT_GT(store(2, 1100, 200, "B"), 0);
    EXPECT_GT(store(3, 1300, 100, "C"), 0);
    // The running event with its actual times, which begin inside the ended one: the
    // ended one stays, the planned times of the running one go.
    EXPECT_GT(store(2, 1090, 210, "B actual"), 0);
    EXPECT_EQ(names(), (Rows{"1000|A", "1090|B actual", "1300|C"}));
    // An ended event over both replaces the ended one only.
    EXPECT_GT(store(9, 1005, 90, "A again"), 0);
    EXPECT_EQ(names(), (Rows{"1005|A again", "1090|B actual", "1300|C"}));
    EXPECT_GT(store(1, 1000, 95, "A corrected"), 0);
    EXPECT_EQ(names(), (Rows{"1000|A corrected", "1090|B actual", "1300|C"}));
    EXPECT_EQ(textRows(), 3);
    EXPECT_EQ(cached(), (Rows{"1000|95|1", "1090|210|2", "1300|100|3"}));
}

TEST_F(EpgTest, ARefusedEventChangesNothing) {
    EXPECT_GT(store(1, 1000, 100, "A"), 0);
    // Another event at the same start without the cache knowing (another engine stored it).
    sc.events.clear();
    const std::string c = "x", r = "y";
    EXPECT_EQ(db->eit_for_service(0, 0, kFreq, 0x101, &sc, 0, 0, 0, 1000, 50, 0, 0, 2, &c, &r, false, false), -1);
    EXPECT_EQ(db->eit_for_service(0, 0, kFreq, 0x101, nullptr, 0, 0, 0, 3000, 50, 0, 0, 2, &c, &r, false, false), -1);
    // A start that could not be converted.
    EXPECT_EQ(db->eit_for_service(0, 0, kFreq, 0x101, &sc, 0, 0, 0, -1, 50, 0, 0, 2, &c, &r, false, false), -1);
    EXPECT_EQ(events(), Rows{"1000|100|1"});
    EXPECT_EQ(names(), Rows{"1000|A"});
}

TEST_F(EpgTest, EventFieldsAreStoredAsGiven) {
    const std::string content = "3.0.0.0", rating = "0@cze";
    const long entry = db->eit_for_service(0, 0, kFreq, 0x101, &sc, 0x20190119, 0x190000, 0x011050, 1547924400, 4250,
                                           4, 1, 0x4B2B, &content, &rating, false, false);
    ASSERT_GT(entry, 0);
    db->insert_epglist_lang(entry, "cze", "Zázraky přírody", "Zábavná show", "J. Čenský", "Žánr:zábavný,");
    EXPECT_EQ(epg("SELECT channel, ymd_bcd, hms_bcd, start_epoch, dur_bcd, dur_sec, content_id, rating, run_status, "
                  "free_ca, ev_id, pat_prnr FROM epglist;"),
              Rows{"7|538509593|1638400|1547924400|69712|4250|3.0.0.0|0@cze|4|1|19243|257"});
    EXPECT_EQ(epg("SELECT source_oid, lang, ev_name, ev_desc, ext_desc, ext_list FROM epglist_lang;"),
              Rows{std::to_string(entry) + "|cze|Zázraky přírody|Zábavná show|J. Čenský|Žánr:zábavný,"});
}

TEST_F(EpgTest, OldEventsGoWithTheirTextsAndStrayTexts) {
    const long t = now();
    store(1, t - 25 * 3600, 2 * 3600, "Still running, started 25 h ago");
    store(2, t - 3600, 1800, "An hour ago");
    store(3, t + 60, 1800, "Soon");
    db->insert_epglist_lang(99999, "cze", "Stray text of an event long gone", "", "", "");
    EXPECT_EQ(db->remove_old_entries(86400, false), 3);  // one event, its text, the stray text
    EXPECT_EQ(names(), (Rows{std::to_string(t - 3600) + "|An hour ago", std::to_string(t + 60) + "|Soon"}));
    EXPECT_EQ(textRows(), 2);
    EXPECT_EQ(db->remove_old_entries(0, true), 2);
    EXPECT_EQ(names(), Rows{std::to_string(t + 60) + "|Soon"});
}

TEST_F(EpgTest, ARunningEventMeansGuideInformationIsAvailable) {
    const long t = now();
    store(1, t - 60, 120, "Now");
    EXPECT_TRUE(db->eit_info_available(7));
    EXPECT_FALSE(db->eit_info_available(8));
    advance(61);
    EXPECT_FALSE(db->eit_info_available(7));
}

TEST_F(EpgTest, BcdTimes) {
    EXPECT_EQ(Sdbl::ymd_hms_to_tzepoch(0x20101231, 0x235959), 1293839999L);
    EXPECT_EQ(Sdbl::ymd_hms_to_tzepoch(0x20110101, 0x000000), 1293840000L);
    EXPECT_EQ(Sdbl::ymd_hms_to_tzepoch(0x19700101, 0x000000), 0L);
    EXPECT_EQ(Sdbl::ymd_hms_to_tzepoch(0x20190119, 0x190000), 1547924400L);
    for (auto [ymd, hms] : {std::pair{0x20191301u, 0u}, {0x20190431u, 0u}, {0x20190100u, 0u}, {0x20190229u, 0u},
                            {0x20190101u, 0x240000u}, {0x20190101u, 0x006000u}, {0x19691231u, 0u}})
        EXPECT_EQ(Sdbl::ymd_hms_to_tzepoch(ymd, hms), -1L) << std::hex << ymd << " " << hms;
    EXPECT_EQ(Sdbl::ymd_hms_to_tzepoch(0x20200229, 0x120000), 1582977600L);
    EXPECT_EQ(Sdbl::ymd_hms_to_tzepoch(0x20400101, 0x000000), int64_t(2208988800));
}

TEST_F(EpgTest, TheServiceListHoldsTheTelevisionServicesWithTheirEvents) {
    addChannel(7, 0x101, 0x01);
    addChannel(8, 0x102, 0x16);
    addChannel(9, 0x103, 0x19, 0);  // no PCR PID
    addChannel(10, 0x104, 0x1F);
    addChannel(11, 0x105, 0x02);  // radio
    addChannel(12, 0x106, 0x0C);  // data
    addChannel(13, 0x107, 0x01, 100, kFreq + 8000000);
    addChannel(15, 0x109, 0x11);  // MPEG-2 HD
    store(2, 5000, 100, "later");
    store(1, 1000, 100, "earlier");

    std::list<SQL_cache*> list;
    db->get_eit_scan_list(0, 0, 0, kFreq, list, SCAN_STATE_EIT);
    Rows got;
    for (const SQL_cache* c : list)
        got.push_back(std::to_string(c->channel) + "|" + std::to_string(c->service_id) + "|" +
                      std::to_string(c->pmt_pid) + "|" + std::to_string(c->events.size()) + "|" +
                      std::to_string(c->not_started) + std::to_string(c->finished) + std::to_string(c->passes) + "|" +
                      std::to_string(c->scan_mark));
    EXPECT_EQ(got, (Rows{"7|257|513|2|100|-1", "8|258|514|0|100|-1", "9|259|0|0|100|-1", "10|260|516|0|100|-1",
                         "15|265|521|0|100|-1"}));
    ASSERT_EQ(list.front()->events.size(), 2u);
    EXPECT_EQ(list.front()->events[0].start_epoch, 1000);
    EXPECT_EQ(list.front()->events[1].start_epoch, 5000);

    // A scan merges a new service: loading again adds it and keeps the entries there.
    SQL_cache* first = list.front();
    first->passes = 3;
    addChannel(14, 0x108, 0x01);
    db->get_eit_scan_list(0, 0, 0, kFreq, list, SCAN_STATE_PAT);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list.front(), first);
    EXPECT_EQ(first->passes, 3);
    EXPECT_EQ(list.back()->channel, 14);
    Sdbl::clear_eit_scan_list(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(EpgTest, TheServiceTimerRunsOutAfterTenSecondsAndAResetStartsItAgain) {
    addChannel(7, 0x101, 0x01);
    std::list<SQL_cache*> list;
    db->get_eit_scan_list(0, 0, 0, kFreq, list, SCAN_STATE_EIT);
    ASSERT_EQ(list.size(), 1u);
    SQL_cache* c = list.front();
    clock->advance(std::chrono::milliseconds(9999));
    EXPECT_FALSE(c->scan_timer.run_out());
    EXPECT_EQ(c->scan_timer.remaining_seconds(), 0);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(c->scan_timer.run_out());
    clock->advance(std::chrono::milliseconds(500));
    EXPECT_EQ(c->scan_timer.remaining_seconds(), 9);  // the period counts down again
    c->not_started = false;
    c->finished = true;
    c->passes = 2;
    c->scan_mark = 5;
    Sdbl::reset_eit_scan_list(list);
    EXPECT_TRUE(c->not_started);
    EXPECT_FALSE(c->finished);
    EXPECT_EQ(c->passes, 0);
    EXPECT_EQ(c->scan_mark, -1);
    EXPECT_FALSE(c->scan_timer.run_out());
    Sdbl::clear_eit_scan_list(list);
}
