// The master merge: scan tables filled through the writers as the SI parser fills them,
// merged, and the channel tables compared before and after.

#include <gtest/gtest.h>

#include "sdbl_test_fixture.h"

using namespace sdbl_test;
using Rows = std::vector<std::string>;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

constexpr int kFreqRai = 498000000;

struct Stream {
    int pid;
    int type;
    std::string codec;
    std::string languages;
    std::vector<PMT_subtxt_lang> subs = {};
};

// Special values stand for data that did not arrive: pcr_pid 0 makes scanPat skip the PMT, an
// empty name skips the SDT entry, and lcn 65535 skips the nit_lcn call.
struct Service {
    int sid;
    int pcr_pid;  // 0: its PMT did not come in this scan
    std::string name;
    std::string provider = "RAI";
    int lcn = 65535;
    int free_ca = 0;
    std::vector<Stream> streams = {};
    int pmt_pid = 0;  // 0: 0x100 + sid
};

struct Mux {
    int freq;
    int nid, onid, tsid;
    std::string network;
    std::vector<Service> services;
};

// The pids are derived from sid, so expected rows can be worked out by hand: sid 1 gives video pid
// 0x201 (513), which is also the PCR PID, and audio pid 0x301 (769). The LCN is the sid itself.
Service tv(int sid, const std::string& name, const std::string& audio_lang = "ita") {
    return Service{sid, 0x200 + sid, name, "RAI", sid, 0,
                   {{0x200 + sid, 2, "mpeg2", ""}, {0x300 + sid, 3, "mpeg1", audio_lang}}};
}

class MergeTest : public SdblTest {
protected:
    void SetUp() override {
        SdblTest::SetUp();
        db->create_temp_tables(kAdapter);
        t0 = now();
    }

    // Writes what a parser writes for a whole-multiplex scan, then merges it (PAT phase).
    int scanPat(const Mux& mux) {
        const std::string scan = "kanalid_scan_" + std::to_string(kAdapter);
        const std::string lang_scan = "kanalid_lang_scan_" + std::to_string(kAdapter);
        db->clear_temp_tables(kAdapter);
        for (const Service& s : mux.services)
            EXPECT_GT(db->pat_for_network(kAdapter, 0, 0, mux.freq, s.sid, mux.tsid, s.pmt_pid ? s.pmt_pid : 0x100 + s.sid),
                      0);
        for (const Service& s : mux.services) {
            if (s.pcr_pid == 0) continue;
            // The id returned here is the key under which writeStreams stores the streams. It is a
            // scan id and need not equal the channel id in kanalid.
            const int ch = db->pmt_channel_number(kAdapter, 0, 0, mux.freq, s.sid, s.pcr_pid, SCAN_STATE_PAT);
            EXPECT_GT(ch, 0);
            writeStreams(ch, s);
        }
        if (mux.nid) {
            db->nit_for_network(kAdapter, 0, 0, mux.freq, "network_id", mux.nid);
            // The multiplex's own pair goes between two foreign ones, so a merge that took the
            // first or the last orig_network_id would fail. For raiMux these are 319 on stream 4,
            // 318 on stream 3 and 320 on stream 5, and 318 is expected in kanalid.
            db->nit_for_network(kAdapter, 0, 0, mux.freq, "orig_network_id", mux.onid + 1, mux.tsid + 1);
            db->nit_for_network(kAdapter, 0, 0, mux.freq, "orig_network_id", mux.onid, mux.tsid);
            db->nit_for_network(kAdapter, 0, 0, mux.freq, "orig_network_id", mux.onid + 2, mux.tsid + 2);
            db->nit_network_name(kAdapter, 0, 0, mux.freq, mux.nid, mux.network);
            for (const Service& s : mux.services)
                if (s.lcn != 65535) db->nit_lcn(kAdapter, 0, 0, mux.tsid, mux.onid, s.sid, s.lcn);
        }
        for (const Service& s : mux.services) {
            if (s.name.empty()) continue;  // its SDT entry did not come
            const int oid = db->sdt_for_service(kAdapter, 0, 0, mux.freq, s.sid, 4, s.free_ca);
            EXPECT_GT(oid, 0);
            db->modify_table_oid(oid, scan, "serv_type", 1);
            db->modify_table_oid(oid, scan, "serv_name", s.name);
            db->modify_table_oid(oid, scan, "prov_name", s.provider);
            db->modify_lang_table_oid(oid, lang_scan, "ita", "serv_name", s.name);
        }
        // The result is a bit mask. In the expectations below 0x1 goes with a missing service, 0x2
        // with a channel added or updated, 0x10 with a stream removed and 0x20 with a stream
        // added, so a replaced stream gives 0x30.
        const int result = db->update_master_scan_data(kAdapter, 0, 0, mux.freq, SCAN_STATE_PAT, tolerance);
        db->clear_temp_tables(kAdapter);
        return result;
    }

    // A rescan of the PMTs of known services (PMT phase) with the given services' PMTs.
    int scanPmt(const Mux& mux) {
        // No PAT, NIT or SDT rows are written here, so the services must already be stored by an
        // earlier scanPat.
        db->clear_temp_tables(kAdapter);
        for (const Service& s : mux.services) {
            const int ch = db->pmt_channel_number(kAdapter, 0, 0, mux.freq, s.sid, s.pcr_pid, SCAN_STATE_PMT);
            EXPECT_GT(ch, 0);
            writeStreams(ch, s);
        }
        const int result = db->update_master_scan_data(kAdapter, 0, 0, mux.freq, SCAN_STATE_PMT);
        db->clear_temp_tables(kAdapter);
        return result;
    }

    void writeStreams(int ch, const Service& s) {
        for (const Stream& e : s.streams) {
            // pmt_for_service is expected to empty the list it is given, so it gets a copy and the
            // Stream stays usable for another scan.
            std::vector<PMT_subtxt_lang> subs = e.subs;
            db->pmt_for_service(kAdapter, ch, e.pid, e.type, 0, e.codec, e.languages, "", 0, 0, subs);
            EXPECT_TRUE(subs.empty());
        }
    }

    // service|name|scan_state|row_status|modified relative to t0
    Rows channels() {
        return rows("SELECT pat_prnr, serv_name, scan_state, row_status, modified - " + std::to_string(t0) +
                    " FROM kanalid ORDER BY pat_prnr;");
    }
    // service|pid|languages|row_status
    Rows streams() {
        // With this inner join a stream whose channel does not exist drops out of the list; tests
        // that look for leftovers count estreams directly.
        return rows("SELECT k.pat_prnr, e.es_pid, e.languages, e.row_status FROM estreams e JOIN kanalid k ON "
                    "k.channel = e.channel ORDER BY k.pat_prnr, e.es_pid, e.languages;");
    }

    static constexpr int kAdapter = 1;
    long long t0 = 0;
    int tolerance = 0;  // the frontend's, Hz
};

Mux raiMux(std::vector<Service> services) { return Mux{kFreqRai, 0x3001, 0x13E, 0x3, "Rai", std::move(services)}; }

}  // namespace

// Before the first scan the tables are empty.
TEST_F(MergeTest, FirstScanAddsEveryServiceAndItsStreams) {
    EXPECT_TRUE(channels().empty());
    Service ch3 = tv(3, "Rai 3");
    ch3.pcr_pid = 0;  // its PMT did not come
    Service ch2 = tv(2, "Rai 2");
    // One pid with two subtitle languages must become two estreams rows: pid 0x240 is 576, and its
    // entries give 16|888|1 for ita and 16|889|2 for eng.
    ch2.streams.push_back({0x240, 6, "", "", {{"ita", 0x10, 888, 1}, {"eng", 0x10, 889, 2}}});
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), ch2, ch3})), 0x22);
    // Service 3 has its name from the SDT but no PMT, so it is stored with scan_state 0 and
    // row_status 2, while the other two get 1 and 0.
    EXPECT_EQ(channels(), (Rows{"1|Rai 1|1|0|0", "2|Rai 2|1|0|0", "3|Rai 3|0|2|0"}));
    EXPECT_EQ(streams(), (Rows{"1|513||2", "1|769|ita|2", "2|514||2", "2|576|eng|2", "2|576|ita|2", "2|770|ita|2"}));
    EXPECT_EQ(rows("SELECT es_subtype, p1, p2 FROM estreams WHERE es_pid = 576 ORDER BY p1;"),
              (Rows{"16|888|1", "16|889|2"}));
    // What the scan carried reaches the channel rows, with the original network of this
    // transport stream (the NIT lists others after it).
    EXPECT_EQ(rows("SELECT network_id, orig_network_id, tstream_id, lcn, pmt_pid, pcr_pid, network_name, prov_name, "
                   "serv_type, run_status FROM kanalid WHERE pat_prnr = 1;"),
              Rows{"12289|318|3|1|257|513|Rai|RAI|1|4"});
    EXPECT_EQ(rows("SELECT k.pat_prnr, l.lang, l.serv_name FROM kanalid_lang l JOIN kanalid k ON k.channel = "
                   "l.source_oid ORDER BY 1;"),
              (Rows{"1|ita|Rai 1", "2|ita|Rai 2", "3|ita|Rai 3"}));
}

TEST_F(MergeTest, TheSameScanAgainChangesNothing) {
    const Mux mux = raiMux({tv(1, "Rai 1"), tv(2, "Rai 2")});
    EXPECT_EQ(scanPat(mux), 0x22);
    const Rows before_channels = channels();
    // The clock moves so that a merge which renewed the time of unchanged channels would show 600
    // instead of 0.
    advance(600);
    EXPECT_EQ(scanPat(mux), 0);
    EXPECT_EQ(channels(), before_channels);
    EXPECT_EQ(streams(), (Rows{"1|513||0", "1|769|ita|0", "2|514||0", "2|770|ita|0"}));
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid_lang;"), Rows{"2"});
}

TEST_F(MergeTest, AServiceGoneFromThePatIsKeptAndMarked) {
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), tv(2, "Rai 2"), tv(3, "Rai 3")})), 0x22);
    const Rows streams_before = streams();
    advance(100);
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), tv(3, "Rai 3")})), 0x1);
    // The missing service keeps its row with scan_state 0 and row_status 1, and its modified time
    // becomes 100. The channels still present keep 0, as nothing in them changed.
    EXPECT_EQ(channels(), (Rows{"1|Rai 1|1|0|0", "2|Rai 2|0|1|100", "3|Rai 3|1|0|0"}));
    EXPECT_EQ(rows("SELECT count(*) FROM estreams WHERE channel = 2;"), Rows{"2"});
    // Still missing: counted again, its time renewed.
    advance(100);
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), tv(3, "Rai 3")})), 0x1);
    EXPECT_EQ(channels(), (Rows{"1|Rai 1|1|0|0", "2|Rai 2|0|1|200", "3|Rai 3|1|0|0"}));
    // Found again.
    advance(100);
    // There is no 0x20 here: the streams were kept while the service was missing, so they are
    // matched and not added again.
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), tv(2, "Rai 2"), tv(3, "Rai 3")})), 0x2);
    EXPECT_EQ(channels(), (Rows{"1|Rai 1|1|0|0", "2|Rai 2|1|0|300", "3|Rai 3|1|0|0"}));
    EXPECT_EQ(rows("SELECT count(*) FROM estreams WHERE channel = 2;"), Rows{"2"});
}

TEST_F(MergeTest, AStreamWhoseLanguageChangedIsReplaced) {
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), tv(2, "Rai 2")})), 0x22);
    // The language is part of a stream's identity: going from ita to eng on pid 769 removes one
    // row and adds another. The channel row does not change, so 0x2 is absent.
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1", "eng"), tv(2, "Rai 2")})), 0x30);
    EXPECT_EQ(streams(), (Rows{"1|513||0", "1|769|eng|2", "2|514||0", "2|770|ita|0"}));
}

TEST_F(MergeTest, APmtMergeKeepsTheStreamsOfChannelsWhosePmtDidNotCome) {
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), tv(2, "Rai 2")})), 0x22);
    EXPECT_EQ(scanPmt(raiMux({tv(1, "Rai 1")})), 0);
    EXPECT_EQ(scanPmt(raiMux({tv(1, "Rai 1", "deu")})), 0x30);
    // Service 2 sent no PMT, so its streams are kept with row_status 1 and were not reported as
    // removed. Its channel row is not marked, unlike that of a service missing from a PAT merge.
    EXPECT_EQ(streams(), (Rows{"1|513||0", "1|769|deu|2", "2|514||1", "2|770|ita|1"}));
    EXPECT_EQ(channels(), (Rows{"1|Rai 1|1|0|0", "2|Rai 2|1|0|0"}));
}

TEST_F(MergeTest, AChannelFoundAgainTakesWhatTheScanReceived) {
    Service one = tv(1, "Rai 1");
    Service two = tv(2, "Rai 2");
    Mux mux = raiMux({one, two});
    EXPECT_EQ(scanPat(mux), 0x22);
    one.name = "Rai 1 HD";
    one.provider = "Rai Way";
    one.lcn = 101;
    one.pmt_pid = 0x150;
    one.pcr_pid = 0x260;
    one.free_ca = 1;
    two.name = "";  // no SDT entry this time: the stored name stays
    two.pcr_pid = 0;  // no PMT either: the PCR PID and the streams stay
    mux = raiMux({one, two});
    mux.network = "Rai Way";
    EXPECT_EQ(scanPat(mux), 0x2);
    // Service 2 still takes the new network_name, which comes with the NIT for the whole
    // multiplex, while its name, its provider and PCR PID 514 stay as stored.
    EXPECT_EQ(rows("SELECT pat_prnr, serv_name, prov_name, lcn, pmt_pid, pcr_pid, free_ca, network_name FROM kanalid "
                   "ORDER BY 1;"),
              (Rows{"1|Rai 1 HD|Rai Way|101|336|608|1|Rai Way", "2|Rai 2|RAI|2|258|514|0|Rai Way"}));
    EXPECT_EQ(rows("SELECT source_oid, lang, serv_name FROM kanalid_lang ORDER BY 1;"),
              (Rows{"1|ita|Rai 1 HD", "2|ita|Rai 2"}));
    EXPECT_EQ(rows("SELECT count(*) FROM estreams WHERE channel = 2;"), Rows{"2"});
}

TEST_F(MergeTest, AChannelIsItsServiceOnItsFrequencyWhateverItsNetworkIds) {
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), tv(2, "Rai 2")})), 0x22);
    auto ids = [&] { return rows("SELECT pat_prnr, network_id, orig_network_id, tstream_id FROM kanalid ORDER BY 1;"); };
    // No NIT this time: service 1 is found again (its new stream taken, its ids kept),
    // service 9 is new and service 2 missing.
    Mux mux = raiMux({tv(9, "Rai 9"), tv(1, "Rai 1", "eng")});
    mux.nid = mux.onid = 0;
    CaptureStderr();
    // 0x33 combines four results: service 2 missing (0x1), service 9 new (0x2), the ita audio of
    // service 1 removed (0x10), and its eng audio plus the two streams of service 9 added (0x20).
    EXPECT_EQ(scanPat(mux), 0x33);
    EXPECT_EQ(GetCapturedStderr().find("ERROR"), std::string::npos);
    EXPECT_EQ(channels(), (Rows{"1|Rai 1|1|0|0", "2|Rai 2|0|1|0", "9|Rai 9|1|0|0"}));
    EXPECT_EQ(streams(), (Rows{"1|513||0", "1|769|eng|2", "2|514||2", "2|770|ita|2", "9|521||2", "9|777|ita|2"}));
    // A zero network id from the scan does not overwrite the stored 12289 and 318. Service 9 has
    // nothing stored, so it gets zeros, with tstream_id 3 known from the PAT.
    EXPECT_EQ(ids(), (Rows{"1|12289|318|3", "2|12289|318|3", "9|0|0|3"}));
    // The broadcaster gave its network a new id: the channels found take it.
    mux.nid = 0x3002;
    mux.onid = 0x13F;
    EXPECT_EQ(scanPat(mux), 0x3);
    EXPECT_EQ(ids(), (Rows{"1|12290|319|3", "2|12289|318|3", "9|12290|319|3"}));
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid;"), Rows{"3"});
}

TEST_F(MergeTest, TheSameTransportStreamWithinTheTunersToleranceIsTheSameMultiplex) {
    tolerance = 250000;
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), tv(2, "Rai 2")})), 0x22);
    const Rows before = channels();
    Mux mux = raiMux({tv(1, "Rai 1"), tv(2, "Rai 2")});
    mux.freq = kFreqRai + 100000;
    // The shift of 100000 Hz is within 250000 and the tsid is the same, so the channels are
    // matched. Their freq is rewritten to the scan's value, but the result does not report this.
    EXPECT_EQ(scanPat(mux), 0);
    EXPECT_EQ(channels(), before);
    EXPECT_EQ(rows("SELECT DISTINCT freq FROM kanalid;"), Rows{std::to_string(kFreqRai + 100000)});
    EXPECT_EQ(rows("SELECT count(*) FROM estreams;"), Rows{"4"});
    // Another transport stream within the tolerance, or the same one beyond it, is
    // another multiplex.
    Mux other = raiMux({tv(3, "Rai 3")});
    other.tsid = 4;
    // Stream 4 at 498000000 is 100000 Hz away from the stored stream 3, yet it adds its own
    // channel and does not mark services 1 and 2 as missing, which 0x1 would show.
    EXPECT_EQ(scanPat(other), 0x22);
    mux.freq = kFreqRai + 8000000;
    EXPECT_EQ(scanPat(mux), 0x22);
    EXPECT_EQ(rows("SELECT freq, count(*) FROM kanalid GROUP BY freq ORDER BY freq;"),
              (Rows{std::to_string(kFreqRai) + "|1", std::to_string(kFreqRai + 100000) + "|2",
                    std::to_string(kFreqRai + 8000000) + "|2"}));
}

TEST_F(MergeTest, ScanIdsEqualToChannelIdsDoNotMixStreams) {
    Mux first = raiMux({tv(1, "Rai 1"), tv(2, "Rai 2")});
    Mux second{kFreqRai + 8000000, 0x3001, 0x13E, 0x4, "Rai", {tv(3, "Rai 3"), tv(4, "Rai 4"), tv(5, "Rai 5")}};
    EXPECT_EQ(scanPat(first), 0x22);
    EXPECT_EQ(scanPat(second), 0x22);
    // row_status is left out, because it drops when the same scan is merged again and would make
    // the comparison fail.
    auto owned = [&] {
        return rows("SELECT k.pat_prnr, e.es_pid, e.languages FROM estreams e JOIN kanalid k ON k.channel = "
                    "e.channel ORDER BY 1, 2, 3;");
    };
    const Rows before = owned();
    // A new connection starts the scan tables' ids at 1 again, below the channel ids.
    openDb();
    db->create_temp_tables(kAdapter);
    // Services 3, 4 and 5 have channel ids 3, 4 and 5, but this order gives services 5, 3 and 4
    // the scan ids 1, 2 and 3. Id 3 is then service 4 in the scan and service 3 in kanalid, so a
    // merge that confused the two would move streams.
    second.services = {tv(5, "Rai 5"), tv(3, "Rai 3"), tv(4, "Rai 4")};
    EXPECT_EQ(scanPat(second), 0);
    EXPECT_EQ(owned(), before);
}

TEST_F(MergeTest, APatMergeWithoutScanRowsChangesNothing) {
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1")})), 0x22);
    const Rows before = channels();
    db->clear_temp_tables(kAdapter);
    // Empty scan tables mean that nothing was received, not that the services are gone, so 0x1 is
    // not set and no channel is marked.
    EXPECT_EQ(db->update_master_scan_data(kAdapter, 0, 0, kFreqRai, SCAN_STATE_PAT), 0);
    EXPECT_EQ(channels(), before);
    CaptureStderr();
    EXPECT_EQ(db->update_master_scan_data(kAdapter, 0, 0, kFreqRai, SCAN_STATE_EIT), 0);
    EXPECT_EQ(GetCapturedStderr(), "ERROR: Incorrect scan state entered: 3\n");
}

TEST_F(MergeTest, ATimedOutMultiplexIsMarked) {
    EXPECT_EQ(scanPat(raiMux({tv(1, "Rai 1"), tv(2, "Rai 2")})), 0x22);
    db->set_master_scan_timeout(0, 0, kFreqRai);
    // The single DISTINCT row shows that both channels on the frequency got scan_state 2.
    EXPECT_EQ(rows("SELECT DISTINCT scan_state FROM kanalid;"), Rows{"2"});
}
