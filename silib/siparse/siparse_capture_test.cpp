// Real captures played by the simulated air, read through Section_filter from the
// simulated demux and parsed by Siparse into the scan tables: the rows must say what
// ffprobe says of the same files and what the captures' README states.

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "clock/box_time.h"
#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "si_time.h"
#include "siparse.h"
#include "siparse_test_fixture.h"
#include "sivra_trace.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace dvb = stb::sim::dvb;
using namespace std::chrono_literals;

namespace {

using Rows = std::vector<std::string>;

// Fixture for tests that play a capture and check what arrives. A test calls tune() first, because
// it sets the frequency that the filters are added with; then run() or scanMultiplex() moves
// sections from the filters to the parser or to a sink.
class CaptureScanTest : public SiparseDbTest {
protected:
    void SetUp() override {
        SiparseDbTest::SetUp();
        dvb::setSpeed(0);
        // The tests count passes of the capture and wait for a second or third one, so the file
        // has to start again when it ends.
        dvb::setLooping(true);
    }
    void TearDown() override {
        // The handle stays at -1 until tune() has run, so a test that fails earlier closes nothing
        // here.
        if (fe >= 0) stb::devport::close(fe);
        SiparseDbTest::TearDown();
    }

    // Lays the capture on the air at hz and tunes adapter 0 to it.
    void tune(const std::string& capture, int hz) {
        freq = hz;
        fe = dvb::layCaptureAndTune(0, uint32_t(hz), stb::test::testData(capture));
        ASSERT_GE(fe, 0);
    }

    // The scan loop of the engine, on this thread: program filters, wait, read every ready
    // filter and hand its section on (to Siparse unless a sink is given), until done().
    bool run(const std::function<bool()>& done,
             const std::function<void(const char*, int, int)>& sink = nullptr) {
        // One buffer serves every read of the loop, so a sink has to copy whatever it wants to
        // keep after its call returns.
        char buf[Section_filter::kSectionBufferSize];
        // The limit runs on real time, not on the fixture's clock, so a capture that never
        // satisfies done() ends in false after a minute instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            clock->advance(20ms);
            filters->check_feed_activation();
            filters->recalculate_filters();
            if (filters->wait_for_data(20) > 0) {
                for (dvb_filter_desc* d : filters->flist()) {
                    const int n = filters->get_section_data(d, buf);
                    // Zero or less means there is no section to hand on. The check has to come
                    // before the cast to size_t below, which would turn a negative count into a
                    // huge length.
                    if (n <= 0) continue;
                    // With a sink the parser does not see the section, so this loop writes no scan
                    // rows from it; the sink does its own decoding.
                    if (sink)
                        sink(buf, n, d->pid);
                    else
                        parser->scan_assembled_section(buf, size_t(n), d->pid, d->freq, nullptr, SCAN_STATE_PAT);
                }
            }
            // Asked once per round, after the whole filter list has been read, so a round may
            // deliver more sections than done() needed.
            if (done()) return true;
        }
        return false;
    }

    // The PAT phase of a multiplex: PAT, then its PMTs, NIT and SDT.
    void scanMultiplex(bool need_nit) {
        filters->addfilter(0, 0x00, freq);
        // Passes are counted from here, not from zero: if the counter stands at 3 now, the stop
        // without a NIT is allowed from 5 on.
        const long long first_pass = dvb::counters(0).passes;
        ASSERT_TRUE(run([&] {
            // A table still being collected shows as a filter in the list. The scan is over when
            // the PAT (PID 0) and SDT (PID 17, table 0x42) filters are gone and nothing but EIT or
            // time filters remains; those may stay without holding it up.
            const bool tables_left = filters->pid_tid_in_list(0, 0x00) || filters->pid_tid_in_list(17, 0x42) ||
                                     !filters->eit_or_time_only_in_filter_list();
            if (!tables_left) return true;
            // Without a NIT in the capture, stop when everything else is in after two passes.
            if (!need_nit && dvb::counters(0).passes >= first_pass + 2) {
                return !filters->pid_tid_in_list(0, 0x00) && !filters->pid_tid_in_list(17, 0x42) &&
                       !has_pmt_filter();
            }
            return false;
        })) << "the scan did not finish";
    }
    bool has_pmt_filter() {
        // The state is checked as well as the table id, so that a free entry still holding 0x02
        // does not count as a PMT being waited for.
        for (dvb_filter_desc* d : filters->flist())
            if (d->state != FILTER_FREE && d->tid() == 0x02) return true;
        return false;
    }

    int fe = -1;
    int freq = 0;
};

// A failed run is reported but does not stop here. Output that is not JSON gives an empty object,
// which expect_as_ffprobe() then rejects because it has no programs.
QJsonObject ffprobe(const std::string& capture) {
    const auto r = stb::test::runProcess(
        {"ffprobe", "-v", "quiet", "-show_programs", "-show_streams", "-of", "json", stb::test::testData(capture)});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

// The languages ffprobe gives a stream ("ita,ita,eng"), once each, sorted.
std::set<std::string> language_set(const std::string& list) {
    // The set drops repeats and order: "ita,ita,eng" becomes {eng, ita}. An empty string gives an
    // empty set, which matches a stream stored without a language.
    std::set<std::string> out;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) out.insert(item);
    return out;
}

// Compares the scan rows of every program and stream with ffprobe's view of the file.
void expect_as_ffprobe(const QJsonObject& probe,
                       const std::function<Rows(const std::string&)>& scan) {
    const QJsonArray programs = probe["programs"].toArray();
    // Without this check an empty probe would skip the loop below and compare no program at all.
    ASSERT_FALSE(programs.isEmpty());
    // The count closes the other direction: the loop finds one row for each program of ffprobe,
    // and equal counts leave no room for a row that ffprobe does not know.
    EXPECT_EQ(scan("SELECT count(*) FROM kanalid_scan_DVBNR;"), Rows{std::to_string(programs.size())});
    for (const QJsonValue& pv : programs) {
        const QJsonObject p = pv.toObject();
        const int number = p["program_num"].toInt();
        const QJsonObject tags = p["tags"].toObject();
        SCOPED_TRACE("program " + std::to_string(number));
        const Rows row = scan("SELECT channel, pmt_pid, pcr_pid, serv_name, prov_name FROM kanalid_scan_DVBNR WHERE "
                              "pat_prnr = " + std::to_string(number) + ";");
        ASSERT_EQ(row.size(), 1u);
        // The channel is the scan table's own key and has no counterpart in ffprobe. It is cut off
        // at the first bar, used to select the streams below, and the rest of the row is compared
        // as one string.
        const std::string channel = row[0].substr(0, row[0].find('|'));
        EXPECT_EQ(row[0].substr(channel.size() + 1),
                  std::to_string(p["pmt_pid"].toInt()) + "|" + std::to_string(p["pcr_pid"].toInt()) + "|" +
                      tags["service_name"].toString().toStdString() + "|" +
                      tags["service_provider"].toString().toStdString());
        std::set<int> probe_pids, our_pids;
        for (const QJsonValue& sv : p["streams"].toArray()) {
            const QJsonObject s = sv.toObject();
            // ffprobe writes the PID as hexadecimal text, so "0x83" has to be read in base 16 to
            // give the 131 stored in es_pid.
            const int pid = int(std::stoul(s["id"].toString().toStdString(), nullptr, 16));
            probe_pids.insert(pid);
            SCOPED_TRACE("stream " + std::to_string(pid));
            const Rows es = scan("SELECT es_type, codec, languages FROM estreams_scan_DVBNR WHERE channel = " + channel +
                                 " AND es_pid = " + std::to_string(pid) + ";");
            ASSERT_FALSE(es.empty());
            std::set<std::string> langs;
            std::string type, codec;
            // A PID may have several rows. Their languages are gathered into one set, while type
            // and codec keep the values of the last row read.
            for (const std::string& r : es) {
                std::stringstream ss(r);
                std::string lang;
                std::getline(ss, type, '|');
                std::getline(ss, codec, '|');
                // The third field is the rest of the row, a list separated by blanks. Reading it
                // word by word also drops a trailing blank, as in "qad ".
                std::getline(ss, lang);
                std::stringstream words(lang);
                std::string w;
                while (words >> w) langs.insert(w);
            }
            // Base 0 lets the prefix decide, so a codec tag of "0x0006" is read as 6 and compared
            // with the stored stream type.
            EXPECT_EQ(std::stoi(type), s["codec_tag"].toString().toInt(nullptr, 0));
            const std::string probe_lang = s["tags"].toObject()["language"].toString().toStdString();
            // ffprobe names an audio description stream by its supplementary audio
            // descriptor's language; the stream keeps its ISO 639 descriptor's, a code of
            // local use (qaa..qtz) on France 2.
            const bool local_use = langs.size() == 1 && langs.begin()->size() == 3 && (*langs.begin())[0] == 'q' &&
                                   (*langs.begin())[1] <= 't';
            // A lone "qad" is passed over, while "fra" is compared, and so is a set of two
            // languages even if one of them is a local code.
            if (!local_use) { EXPECT_EQ(langs, language_set(probe_lang)); }
            const std::string probe_codec = s["codec_name"].toString().toStdString();
            // Codecs other than these three are not compared. ffprobe says "aac" for HE-AAC too,
            // so both stored names are accepted for it.
            if (probe_codec == "eac3") {
                EXPECT_EQ(codec, "EAC3");
            } else if (probe_codec == "ac3") {
                EXPECT_EQ(codec, "AC3");
            } else if (probe_codec == "aac") {
                EXPECT_TRUE(codec == "AAC" || codec == "HE_AAC") << codec;
            }
        }
        for (const std::string& r : scan("SELECT es_pid FROM estreams_scan_DVBNR WHERE channel = " + channel + ";"))
            our_pids.insert(std::stoi(r));
        // Catches the opposite error, a stored stream that ffprobe does not list for this program.
        // Sets are compared because a PID can have more than one row.
        EXPECT_EQ(our_pids, probe_pids);
    }
}

TEST_F(CaptureScanTest, ItalianMultiplexAsFfprobeAndTheReadmeSayIt) {
    tune("ts/it-rai-mux-498mhz.ts", 498000000);
    // Waits for the NIT as well, since the checks below need the network name and the delivery
    // parameters of the multiplex.
    scanMultiplex(true);
    expect_as_ffprobe(ffprobe("ts/it-rai-mux-498mhz.ts"), [this](const std::string& q) { return scan(q); });
    // The README: LCNs, network, transport stream and the delivery parameters.
    EXPECT_EQ(scan("SELECT pat_prnr, lcn FROM kanalid_scan_DVBNR ORDER BY pat_prnr;"),
              (Rows{"3401|1", "3402|2", "3403|3", "3404|701", "3405|702", "3406|703", "3410|100", "3411|48"}));
    EXPECT_EQ(scan("SELECT DISTINCT tstream_id, orig_network_id, network_id, network_name FROM kanalid_scan_DVBNR;"),
              Rows{"18432|318|12289|Rai"});
    dvb_frontend_parameters p{};
    ASSERT_TRUE(db->fill_frontend_control(0, 0, 498000000, &p));
    EXPECT_EQ(p.frequency, 498000000u);
    EXPECT_EQ(p.u.ofdm.bandwidth, BANDWIDTH_8_MHZ);
    EXPECT_EQ(p.u.ofdm.constellation, QAM_64);
    EXPECT_EQ(p.u.ofdm.guard_interval, GUARD_INTERVAL_1_4);
    EXPECT_EQ(p.u.ofdm.transmission_mode, TRANSMISSION_MODE_8K);
    // The merge takes the scan into the channel table.
    EXPECT_NE(db->update_master_scan_data(0, 0, 0, 498000000, SCAN_STATE_PAT), 0);
    // The eight rows are the eight programs listed with their LCNs above; the count is taken from
    // the channel table after the merge, not from the scan table.
    EXPECT_EQ(rows("SELECT count(*) FROM kanalid WHERE freq = 498000000;"), Rows{"8"});
}

TEST_F(CaptureScanTest, France2StreamsWithEac3AndSubtitles) {
    tune("ts/fr-france2-pmt.ts", 506000000);
    // Does not insist on a NIT, so the scan may end after two passes once the PAT, SDT and PMTs
    // are in.
    scanMultiplex(false);
    // The audio description's "qad" is a local code and is skipped in this comparison, which is
    // why its language is checked by itself at the end.
    expect_as_ffprobe(ffprobe("ts/fr-france2-pmt.ts"), [this](const std::string& q) { return scan(q); });
    // The two subtitle streams (0x8C, 0x8E) are stored as DVB subtitles.
    EXPECT_EQ(scan("SELECT es_pid, languages FROM estreams_scan_DVBNR WHERE es_pid IN (140, 142) AND es_subtype != 0 "
                   "ORDER BY es_pid;"),
              (Rows{"140|fra", "142|fra"}));
    // The audio description (0x83) keeps its ISO 639 language.
    EXPECT_EQ(scan("SELECT languages FROM estreams_scan_DVBNR WHERE es_pid = 131;"), Rows{"qad "});
}

// (service id, event id) -> event name, from the toolkit's dump of the capture.
std::map<std::pair<int, int>, std::string> dumped_event_names(const std::string& file) {
    std::map<std::pair<int, int>, std::string> names;
    std::ifstream in(file);
    std::string line;
    // The dump is read as a running state: a name belongs to the last service and event lines
    // before it. Until those appear the ids are -1, and a repeated pair keeps the name read last.
    int service = -1, event = -1;
    while (std::getline(in, line)) {
        int a = 0, b = 0;
        // Both numbers must match for the line to count, but the decimal one in brackets is the
        // one kept.
        if (std::sscanf(line.c_str(), " Service Id: 0x%x (%d)", &a, &b) == 2) service = b;
        if (std::sscanf(line.c_str(), " - Event Id: 0x%x (%d)", &a, &b) == 2) event = b;
        const size_t at = line.find("Event name: \"");
        if (at != std::string::npos && line.back() == '"') {
            // 13 is the length of the searched text including its opening quote. For a line that
            // is just Event name: "News", 18 characters long, the name starts at 13 and has 18 - 1
            // - 13 = 4 characters.
            const size_t start = at + 13;
            names[{service, event}] = line.substr(start, line.size() - 1 - start);
        }
    }
    return names;
}

TEST_F(CaptureScanTest, CzechGuideTextsWithTheirDiacritics) {
    tune("ts/cz-ct-eit.ts", 514000000);
    filters->addfilter(18, 0x4E, freq);
    filters->addfilter(18, 0x50, freq);
    std::map<std::pair<int, int>, std::string> names;
    const auto expected = dumped_event_names(stb::test::testData("ts/cz-ct-eit.tables.txt"));
    // Guards against a dump that could not be opened or read: with nothing expected, the
    // comparison at the end would pass without checking an event.
    ASSERT_GT(expected.size(), 100u);
    const auto all_in = [&] {
        for (const auto& kv : expected)
            if (!names.count(kv.first)) return false;
        return true;
    };
    const long long pass = dvb::counters(0).passes;
    // Three passes also end the loop, so a missing event is reported by its ids below instead of
    // as a timeout.
    ASSERT_TRUE(run([&] { return all_in() || dvb::counters(0).passes >= pass + 3; },
                    [&](const char* s, int n, int) {
                        EventInformationSection eit;
                        ASSERT_TRUE(eit.parse(reinterpret_cast<const uint8_t*>(s), size_t(n))) << eit.error();
                        for (const EitEvent& e : eit.events) {
                            // The descriptors add their texts to epg_langs, so it is emptied
                            // before each event; otherwise the names of the previous event would
                            // be filed under this one.
                            parser->epg_langs.clear();
                            for (const Descriptor& d : e.descriptors) parser->parse_descriptor_info(d, 1);
                            for (const EIT_lang& l : parser->epg_langs)
                                if (!l.name.empty()) names[{eit.service_id(), e.event_id}] = l.name;
                        }
                    }));
    EXPECT_EQ(names.at({257, 19243}), "Z\u00E1zraky p\u0159\u00EDrody");
    EXPECT_EQ(names.at({258, 19277}), "Babylon Berl\u00EDn, Babylon Berlin");
    // Only events of the dump are required. Others that were received do not fail the test.
    for (const auto& [key, name] : expected) {
        auto it = names.find(key);
        ASSERT_NE(it, names.end()) << key.first << "/" << key.second;
        EXPECT_EQ(it->second, name) << key.first << "/" << key.second;
    }
}

// UTC times of the TOT (or TDT) sections of a toolkit dump, in file order.
std::vector<long long> dumped_times(const std::string& file, const char* table) {
    std::vector<long long> out;
    std::ifstream in(file);
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        // A line starting with "* " opens a table and decides for the lines after it, up to the
        // next such line, whether their times belong to the wanted table.
        if (line.rfind("* ", 0) == 0) in_table = line.rfind(std::string("* ") + table, 0) == 0;
        tm t{};
        if (in_table && std::sscanf(line.c_str(), " UTC time: %d/%d/%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                                    &t.tm_hour, &t.tm_min, &t.tm_sec) == 6) {
            // In 64 bits: timegm's time_t ends in 2038 on the box, and the captures go past it.
            long long y = t.tm_year - (t.tm_mon <= 2 ? 1 : 0);
            // Years are counted from March here, so January and February belong to the year
            // before. An era is 400 such years; the - 399 makes the division round down for
            // negative years.
            const long long era = (y >= 0 ? y : y - 399) / 400, yoe = y - era * 400;
            // With March as month 0, the leap day falls at the end of the year and shifts no other
            // month. April, month 1, gives (153 + 2) / 5 = 31 days before it.
            const long long doy = (153 * (t.tm_mon + (t.tm_mon > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
            // 719468 moves day zero to 1 January 1970. For that date y is 1969, era 4, yoe 369 and
            // doy 306: 584388 + 134685 + 92 - 3 + 306 - 719468 = 0.
            const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
            out.push_back(days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec);
        }
    }
    return out;
}

class TimeCaptureTest : public CaptureScanTest, public ::testing::WithParamInterface<int> {};

TEST_P(TimeCaptureTest, TotSetsTheClockToTheBroadcastDate) {
    const std::string name = "ts/uk-tdt-tot-" + std::to_string(GetParam());
    const std::vector<long long> tots = dumped_times(stb::test::testData(name + ".txt"), "TOT");
    ASSERT_GT(tots.size(), 10u);
    // Each capture gets its own frequency, from 530 MHz for the first to 570 MHz for the sixth.
    tune(name + ".ts", 522000000 + 8000000 * GetParam());
    // Siparse: the first TOT sets the clock.
    filters->addfilter(20, 0x73, freq);
    // The filter leaving the list is the sign that the parser has taken a TOT; no sink is given,
    // so the section goes through Siparse.
    ASSERT_TRUE(run([&] { return !filters->pid_tid_in_list(20, 0x73); }));
    const auto set = stb::clock::recordedBoxTimes();
    // The branch depends on the width of time_t in the build. With 32 bits the limit is
    // 2147483647, in January 2038.
    if (tots.front() > std::numeric_limits<time_t>::max()) {
        // Beyond a 32-bit clock (the box's): refused, not wrapped to 1901.
        EXPECT_TRUE(set.empty()) << set[0].tv_sec;
    } else {
        ASSERT_EQ(set.size(), 1u);
        // The test does not fix which TOT is received first, so any time of the dump is accepted.
        EXPECT_NE(std::find(tots.begin(), tots.end(), (long long)set[0].tv_sec), tots.end())
            << set[0].tv_sec << " is no TOT time of " << name;
        EXPECT_TRUE(parser->systime_valid());
    }
    // Checked in both cases: the local offsets have to be stored even when the clock refuses the
    // date.
    ASSERT_FALSE(parser->time_offsets.empty());
    EXPECT_EQ(parser->time_offsets[0].country, "GBR");

    // Every TOT and TDT of two passes decodes to the dump's time, across the MJD wrap.
    const std::vector<long long> tdts = dumped_times(stb::test::testData(name + ".txt"), "TDT");
    std::vector<long long> seen_tot, seen_tdt;
    // The first TOT filter has left the list, so it is added again, now for the sink below.
    filters->addfilter(20, 0x73, freq);
    filters->addfilter(20, 0x70, freq);
    const std::set<long long> want_tot(tots.begin(), tots.end()), want_tdt(tdts.begin(), tdts.end());
    const auto covered = [](const std::vector<long long>& seen, const std::set<long long>& want) {
        // Compares only how many different times were seen, so a wrongly decoded time counts too.
        // That merely ends the loop; the set comparisons at the end then show the difference.
        return std::set<long long>(seen.begin(), seen.end()).size() >= want.size();
    };
    ASSERT_TRUE(run([&] { return covered(seen_tot, want_tot) && covered(seen_tdt, want_tdt); },
                    [&](const char* s, int n, int) {
                        int64_t t = 0;
                        // The first byte is the table id. With two filters set, whatever is not a
                        // TDT (0x70) is parsed as a TOT.
                        if (uint8_t(s[0]) == 0x70) {
                            TimeAndDateSection tdt;
                            ASSERT_TRUE(tdt.parse(reinterpret_cast<const uint8_t*>(s), size_t(n))) << tdt.error();
                            ASSERT_TRUE(dvb_time_to_unix(tdt.utc_mjd, tdt.utc_hms_bcd, t));
                            seen_tdt.push_back(t);
                            return;
                        }
                        TimeOffsetSection tot;
                        ASSERT_TRUE(tot.parse(reinterpret_cast<const uint8_t*>(s), size_t(n))) << tot.error();
                        // A TOT ends in a CRC and a TDT has none, so this is checked for the TOT
                        // alone.
                        EXPECT_TRUE(tot.crc_ok);
                        ASSERT_TRUE(dvb_time_to_unix(tot.utc_mjd, tot.utc_hms_bcd, t));
                        seen_tot.push_back(t);
                    }));
    EXPECT_EQ(std::set<long long>(seen_tot.begin(), seen_tot.end()), want_tot);
    EXPECT_EQ(std::set<long long>(seen_tdt.begin(), seen_tdt.end()), want_tdt);
}

// The number names the capture file and also the test, as gtest needs a distinct name for each
// parameter.
INSTANTIATE_TEST_SUITE_P(Files, TimeCaptureTest, ::testing::Values(1, 2, 3, 4, 5, 6),
                         [](const auto& info) { return "Capture" + std::to_string(info.param); });

}  // namespace
