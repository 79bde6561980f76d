#pragma once
// A full guide on the information bar's test bed: 43 more television services beside the
// generated air's 7 in the user's list (50), each with 8 days of 48-minute shows from the
// generated guide's first midnight (12,000 events in the guide database).
#include <gtest/gtest.h>

#include <string>

#include "info_test_env.h"

namespace stb::test {

constexpr qint64 kFullGuideStart = 1798329600;  // the generated guide's first midnight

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
                      "(channel, start_epoch, dur_sec) SELECT k.channel, " + std::to_string(kFullGuideStart) +
                      " + i * 2880, 2880 FROM kanalid k, (WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
                      "FROM c WHERE i < 239) SELECT i FROM c) WHERE k.serv_type IN (1, 17, 22, 25); INSERT INTO "
                      "epgdb.epglist_lang (source_oid, lang, ev_name, ev_desc, ext_desc) SELECT entry, 'deu', "
                      "'Show ' || entry, 'Folge ' || entry, 'Eine Sendung über das, was läuft' FROM epgdb.epglist;"),
                  "");
        ASSERT_EQ(sql("SELECT count(*) FROM epgdb.epglist;"), "12000");
    }
};

}  // namespace stb::test
