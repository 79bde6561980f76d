// How long the GUI thread waits for the guide database while the library stores a guide:
// the swept box's databases, the library's guide store taking the Czech capture's EIT
// sections in its bursts (one transaction per burst) on a thread of its own, the grid's
// rebuilds in Qt's pool, and the GUI thread asking what runs now and next on every
// channel, as the information bar and the guide do. Reports the longest single call of
// the GUI thread and how many took over 100 ms (the aim: none).
#include <QCoreApplication>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KvQSTBDatabase.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"
#include "boxroot/boxroot.h"
#include "database_test_env.h"
#include "sdbl.h"
#include "section_filter.h"
#include "siparse.h"
#include "sivra_trace.h"
#include "sweep_databases.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"
#include "ts/section_assembler.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFreq = 514000000;
constexpr int kServices[] = {257, 258, 259, 260, 264, 16641, 16642, 16643, 16644, 16645, 16646, 16647, 16648};
constexpr int kScans = 20;

std::vector<std::vector<char>> eitSections(const std::string& file) {
    const std::string ts = stb::test::readFile(file);
    std::vector<std::vector<char>> out;
    stb::ts::SectionAssembler eit;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + at);
        if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != 18) continue;
        eit.push(p, [&](const std::uint8_t* s, std::size_t n) { out.emplace_back(s, s + n); });
    }
    return out;
}

// The library's side: first scans of the capture's guide into the box's guide file, each
// after the previous one's events were taken out again, in the engine's bursts.
void storeGuides(const std::vector<std::vector<char>>& sections, int sweptChannels, std::atomic<long long>& stored) {
    Sdbl db("/tmp/dvb_info.db");
    for (int s : kServices)
        db.sql_exec(db.db_handle(), "INSERT INTO kanalid (freq, pat_prnr, pcr_pid, serv_type) VALUES (?, ?, 1, 1);",
                    {kFreq, s});
    Section_filter filters("/dev/dvb/adapter0/demux0");
    Siparse parser(&filters, 0, 0, 0, &db);
    const std::string capture = " WHERE channel > " + std::to_string(sweptChannels);
    for (int scan = 0; scan < kScans; ++scan) {
        // The capture's events go, in one transaction, as a new scan of the multiplex
        // would find them changed.
        db.sql_exec(db.db_handle(), "BEGIN;");
        db.sql_exec(db.db_handle(),
                    "DELETE FROM epg_db.epglist_lang WHERE source_oid IN (SELECT entry FROM epg_db.epglist" + capture + ");");
        db.sql_exec(db.db_handle(), "DELETE FROM epg_db.epglist" + capture + ";");
        db.sql_exec(db.db_handle(), "COMMIT;");
        parser.reset_cache_list();
        parser.start_eit_scan(kFreq, SCAN_STATE_EIT);
        int inBurst = 0;
        std::unique_ptr<Sdbl::GuideBatch> burst;
        for (int pass = 0; parser.eit_scan_running() && pass < 100; ++pass)
            for (const auto& s : sections) {
                if (static_cast<unsigned char>(s[0]) != parser.current_eit_table()) continue;
                if (!burst) burst = std::make_unique<Sdbl::GuideBatch>(&db);
                parser.scan_assembled_section(s.data(), s.size(), 18, kFreq, nullptr, SCAN_STATE_EIT);
                if (++inBurst == Sdbl::kGuideBurstSections) {
                    burst.reset();
                    inBurst = 0;
                }
            }
        burst.reset();
        stored += parser.get_eit_stored();
    }
}

}  // namespace

int main(int argc, char** argv) {
    sivra_set_verbosity(-1);
    QCoreApplication app(argc, argv);
    const std::string root = stb::test::makeTempDir("guidestall");
    ::setenv("STB_ROOT", root.c_str(), 1);
    std::string e = stb::test::layBoxRoot(root);
    if (e.empty()) e = stb::test::copySweptDatabases(root);
    if (!e.empty()) {
        std::fprintf(stderr, "guide_stall_bench: %s\n", e.c_str());
        return 1;
    }
    KvQSTBSystem system;
    KvQSTBSystem::runTime = &system;
    stb::test::RestoringHost host;
    host.root = root;
    KvQSTBDatabase* db = KvQSTBDatabase::getInstance();
    db->setHost(&host);
    QList<int> channels;
    {
        KvQSTBStatementUse q(*db, KvQSTBStatements::GuideAllEvents);
        q.bind(":whereCurTime1", 0u).bind(":whereCurTime2", 0u).bind(":whereCurTime3", 0u);
        q.bind(":whereListEndTime", 4000000000u).run("channels");
        while (q.next())
            if (!channels.contains(q.value(0).toInt())) channels << q.value(0).toInt();
    }
    const int swept = channels.isEmpty() ? 0 : *std::max_element(channels.begin(), channels.end());
    for (int i = 1; i <= int(sizeof kServices / sizeof kServices[0]); ++i) channels << swept + i;
    unsigned int now = 0;
    {
        KvQSTBStatementUse q(*db, KvQSTBStatements::GuideAllEvents);
        q.bind(":whereCurTime1", 0u).bind(":whereCurTime2", 0u).bind(":whereCurTime3", 0u);
        q.bind(":whereListEndTime", 4000000000u).run("first start");
        while (q.next()) now = now ? std::min(now, q.value(2).toUInt()) : q.value(2).toUInt();
    }

    const auto sections = eitSections(stb::test::testData("ts/cz-ct-eit.ts"));
    std::atomic<long long> stored{0};
    std::atomic<bool> writing{true};
    const auto t0 = Clock::now();
    std::thread writer([&] {
        storeGuides(sections, swept, stored);
        writing = false;
    });
    // The grid's rebuilds, one after the other, as the guide panel asks while scrolling.
    QFuture<void> grid = QtConcurrent::run([&] {
        for (int i = 0; writing; ++i) KvQSTBDatabase::updateMatrixGuideLUT(now + unsigned(i % 24) * 3600, 6 * 3600);
    });

    std::vector<double> calls;
    while (writing) {
        for (int channel : channels) {
            QString name, description;
            unsigned int from = 0, to = 0;
            const auto a = Clock::now();
            db->getShowInfo(channel, now + 1800, name, description, from, to);
            KvQSTBStatementUse next(*db, KvQSTBStatements::GuideNextEvent);
            next.bind(":whereAbsChannel", channel).bind(":whereCurTime1", now + 1800).bind(":whereCurTime2", now + 1800);
            next.bind(":whereLangCode", db->getEPGISOLangCode(channel)).run("next");
            next.next();
            calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            QCoreApplication::processEvents();
        }
    }
    writer.join();
    grid.waitForFinished();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(calls.begin(), calls.end());
    const auto over = std::count_if(calls.begin(), calls.end(), [](double ms) { return ms > 100; });
    std::printf("guide store: %lld events in %.1f s, %d channels asked\n", stored.load(), took, int(channels.size()));
    if (!calls.empty())
        std::printf("GUI thread: %zu calls, longest %.1f ms, 99th percentile %.1f ms, %ld over 100 ms, exits asked %d\n",
                    calls.size(), calls.back(), calls[calls.size() * 99 / 100], long(over), host.exits);
    delete db;
    KvQSTBSystem::runTime = nullptr;
    stb::test::removeTree(root);
    return 0;
}
