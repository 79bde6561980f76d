// How long live TV's GUI side takes on a full guide: 8 days of 50 services (12,000 events
// in the guide database), CHANNEL_UP from the key to the bar's new contents painted (the
// provider's events and mining, the canvas's repaint; the core is the fake link), and one
// forced rebuild of the list guide's day list. Prints the median and the longest of each;
// the aim for the key is 100 ms at most (the status is 1 when the median is above).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "KvQGUILabel.h"
#include "KvQKeys.h"
#include "KvQSTBTunerState.h"
#include "info_test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 kGuideStart = 1798329600;  // the generated guide's first midnight
constexpr int kRuns = 40;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-40s median %7.2f ms  longest %7.2f ms  (%zu runs)\n", what, v[v.size() / 2], v.back(), v.size());
}

class FullGuide : public stb::test::InfoTest {
protected:
    void SetUp() override {
        InfoTest::SetUp();
        // 43 more television services beside the generated air's 7, in the user's list.
        ASSERT_EQ(sql("INSERT INTO kanalid (freq, pat_prnr, pmt_pid, orig_network_id, tstream_id, lcn, pcr_pid, "
                      "serv_name, serv_type, prov_name, network_name, scan_state) SELECT freq, 2000 + n, pmt_pid, "
                      "orig_network_id, tstream_id, 100 + n, pcr_pid, 'Bench ' || n, 1, prov_name, network_name, "
                      "scan_state FROM kanalid, (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                      "WHERE n < 43) SELECT n FROM c) WHERE channel = 1;"),
                  "");
        ASSERT_EQ(sql("INSERT INTO estreams (channel, revision, es_pid, es_type, es_subtype, codec, languages, "
                      "lang_codes, p1, p2, ca_sysid, ca_pid, row_status) SELECT k.channel, e.revision, e.es_pid, "
                      "e.es_type, e.es_subtype, e.codec, e.languages, e.lang_codes, e.p1, e.p2, e.ca_sysid, e.ca_pid, "
                      "e.row_status FROM estreams e, kanalid k WHERE e.channel = 1 AND k.pat_prnr > 2000;"),
                  "");
        ASSERT_TRUE(db->clearUserChannels());
        ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
        ASSERT_EQ(db->getUserMaxChannel("default"), 50);
        // 8 days of 48-minute shows on each.
        ASSERT_EQ(sql("DELETE FROM epgdb.epglist_lang; DELETE FROM epgdb.epglist; INSERT INTO epgdb.epglist "
                      "(channel, start_epoch, dur_sec) SELECT k.channel, " + std::to_string(kGuideStart) +
                      " + i * 2880, 2880 FROM kanalid k, (WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
                      "FROM c WHERE i < 239) SELECT i FROM c) WHERE k.serv_type IN (1, 17, 22, 25); INSERT INTO "
                      "epgdb.epglist_lang (source_oid, lang, ev_name, ev_desc, ext_desc) SELECT entry, 'deu', "
                      "'Show ' || entry, 'Folge ' || entry, 'Eine Sendung über das, was läuft' FROM epgdb.epglist;"),
                  "");
        ASSERT_EQ(sql("SELECT count(*) FROM epgdb.epglist;"), "12000");
    }
};

TEST_F(FullGuide, ChannelUpAndADayListRebuild) {
    setWall(kGuideStart + 3 * 86400 + 20 * 3600 + 600);  // an evening: today's list runs to 03:00
    settings.userChannelNo = 1;
    makeProvider();
    proxy->infoPanel->panelShow();
    paint();
    std::vector<double> keys, rebuilds;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = Clock::now();
        press(KvQKey::CHANNEL_UP);
        release(KvQKey::CHANNEL_UP);
        paint();
        keys.push_back(ms(Clock::now() - t0));
        ASSERT_EQ(bar->chName->getContent(), tuner->serviceName);
        ASSERT_FALSE(bar->prgDesc->getContent().isEmpty()) << tuner->absChannel;
        if (!sent(KvQSTBCommandInterface::ShowChannel).empty()) answerLast(KvQSTBCommandInterface::ShowChannel, 0);
        guide->channels->setDataIndex(i % 50);
        const auto r0 = Clock::now();
        dp->updateTimeProgLists(true, false);
        rebuilds.push_back(ms(Clock::now() - r0));
        ASSERT_GE(dp->dayListStarts().size(), 8);  // to 03:00
    }
    report("CHANNEL_UP to the bar painted", keys);
    report("forced day-list rebuild", rebuilds);
    std::sort(keys.begin(), keys.end());
    EXPECT_LE(keys[keys.size() / 2], 100.0) << "the aim for the key";
}

}  // namespace
