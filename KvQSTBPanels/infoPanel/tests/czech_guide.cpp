/*
 * Replays a recorded transport stream through the SI parser, so that a test's guide database holds
 * a real broadcaster's events. Packets become whole sections first, held in memory, and the parser
 * then draws on them table by table. The channel rows are rewritten and their old events deleted
 * before that store runs.
 */
#include "czech_guide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "sdbl.h"
#include "section_filter.h"
#include "siparse.h"
#include "sivra_trace.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"
#include "ts/section_assembler.h"

namespace stb::test {

void storeCzechGuide(const std::string& infoDb) {
    const std::string ts = readFile(testData("ts/cz-ct-eit.ts"));
    std::vector<std::vector<char>> sections;
    stb::ts::SectionAssembler eit;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + at);
        // The PID is the low five bits of byte 1 followed by byte 2: 0x40 0x12 gives 18, the EIT's
        // PID.
        if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != 18) continue;
        eit.push(p, [&](const std::uint8_t* sec, std::size_t n) { sections.emplace_back(sec, sec + n); });
    }
    ASSERT_FALSE(sections.empty());
    sivra_set_verbosity(-1);
    Sdbl db(infoDb.c_str());
    Section_filter filters("/dev/dvb/adapter0/demux0");
    Siparse parser(&filters, 0, 0, 0, &db);
    parser.start_eit_scan(kCzechFreq, SCAN_STATE_EIT);
    // The parser wants one table at a time, so the sections are offered again on each pass and
    // only those with the wanted table id go in; the limit of 100 ends a scan that never
    // completes.
    for (int pass = 0; parser.eit_scan_running() && pass < 100; ++pass)
        for (const auto& sec : sections)
            if (static_cast<unsigned char>(sec[0]) == parser.current_eit_table())
                parser.scan_assembled_section(sec.data(), sec.size(), 18, kCzechFreq, nullptr, SCAN_STATE_EIT);
    ASSERT_GT(parser.get_eit_stored(), 0);
}

void layCzechGuide(const std::function<std::string(const std::string&)>& sql, const std::function<int(int)>& absOf) {
    std::string channels;
    for (int i = 0; i < int(std::size(kCzechServices)); ++i) {
        const std::string abs = std::to_string(absOf(i + 1));
        channels += (i ? "," : "") + abs;
        ASSERT_EQ(sql("UPDATE kanalid SET freq=" + std::to_string(kCzechFreq) +
                      ", pat_prnr=" + std::to_string(kCzechServices[i]) + " WHERE channel=" + abs + ";"),
                  "");
    }
    // Texts go first: their subquery finds them through the epglist rows that the second statement
    // deletes.
    ASSERT_EQ(sql("DELETE FROM epgdb.epglist_lang WHERE source_oid IN (SELECT entry FROM epgdb.epglist WHERE channel "
                  "IN (" +
                  channels + ")); DELETE FROM epgdb.epglist WHERE channel IN (" + channels + ");"),
              "");
    ASSERT_NO_FATAL_FAILURE(storeCzechGuide("/tmp/dvb_info.db"));
}

}  // namespace stb::test
