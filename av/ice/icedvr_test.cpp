// ICEDVR recordings of the generated network from the live ring, checked with FFmpeg's
// tools and an independent walk of the files.
#include "ice/icedvr.h"

#include <gtest/gtest.h>
#include <linux/dvb/frontend.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "air/generator.h"
#include "air/network_truth.h"
#include "clock/clock.h"
#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "ice/dvb_devices.h"
#include "ice/dvr_recording_files.h"
#include "ice/icedvr_events.h"
#include "ice/ice_test_support.h"
#include "ice/pid_filter.h"
#include "ice/recording_thread.h"
#include "simdev/sim_state.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

namespace sim = stb::sim::dvb;
using namespace std::chrono_literals;

// What the callbacks saw.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> seen;  // (event, mode)
    void add(int event, int mode) {
        std::lock_guard<std::mutex> l(m);
        seen.emplace_back(event, mode);
        cv.notify_all();
    }
    bool waitFor(int event) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 60s, [&] {
            for (auto& e : seen)
                if (e.first == event) return true;
            return false;
        });
    }
    int count(int event) {
        std::lock_guard<std::mutex> l(m);
        int n = 0;
        for (auto& e : seen) n += e.first == event;
        return n;
    }
};

void onRecordEvent(ICEDVR_RecordingHandle, ICEDVR_RecordEvent event, void* user, ICEDVR_RecordingsMode mode) {
    static_cast<Events*>(user)->add(event, mode);
}

std::string readHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const stb::air::AirService* findService(int id, std::uint32_t* hz) {
    for (const auto& mux : stb::air::syntheticNetwork().muxes)
        for (const auto& s : mux.services)
            if (s.serviceId == id) {
                *hz = mux.frequencyHz;
                return &s;
            }
    return nullptr;
}

ICEDVR_RecordParams paramsOf(const stb::air::AirService& s) {
    ICEDVR_RecordParams p{};
    for (const auto& st : s.streams) {
        int kind = ICEDVR_PID_MPEG_AUDIO;
        if (st.kind == stb::air::StreamKind::Video) kind = st.codec == "h264" ? ICEDVR_PID_H264_VIDEO : ICEDVR_PID_MPEG2_VIDEO;
        else if (st.codec == "ac3") kind = ICEDVR_PID_AC3_AUDIO;
        else if (st.kind == stb::air::StreamKind::Teletext) kind = ICEDVR_PID_TELETEXT;
        else if (st.kind == stb::air::StreamKind::Subtitles) kind = ICEDVR_PID_SUBTITLES;
        p.pids[p.count++] = {kind, st.pid};
    }
    return p;
}

// Waits for the condition with a bound that only catches a hang (recordings of a minute of
// box time take a while on a loaded machine).
bool waitLong(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + 300s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

int pidAt(const std::string& ts, std::uint64_t off) {
    return ((static_cast<unsigned char>(ts[off + 1]) & 0x1F) << 8) | static_cast<unsigned char>(ts[off + 2]);
}

// The packet offset of the first byte of the first picture start code (MPEG-2 00 00 01 00;
// H.264 the 00 00 01 of a slice NAL, with a leading zero when it has one) of the video PES
// packet that starts at pesPacket: walks the video PID's payload bytes in order.
std::uint64_t pictureStartPacket(const std::string& ts, std::uint64_t pesPacket, int pid, bool h264) {
    std::vector<std::pair<unsigned char, std::uint64_t>> bytes;  // payload byte, its packet
    for (std::uint64_t off = pesPacket; off + 188 <= ts.size() && bytes.size() < 20000; off += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(ts.data() + off);
        if (pidAt(ts, off) != pid) continue;
        if (off != pesPacket && (p[1] & 0x40)) break;
        std::size_t at = (p[3] & 0x20) ? 5 + p[4] : 4;
        if (!(p[3] & 0x10)) continue;
        if (off == pesPacket) at += 9 + p[at + 8];
        for (; at < 188; ++at) bytes.emplace_back(p[at], off);
    }
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i].first || bytes[i + 1].first || bytes[i + 2].first != 1) continue;
        const unsigned char next = bytes[i + 3].first;
        const bool picture = h264 ? ((next & 0x1F) == 1 || (next & 0x1F) == 5) : next == 0;
        if (!picture) continue;
        if (h264 && i > 0 && bytes[i - 1].first == 0) return bytes[i - 1].second;
        return bytes[i].second;
    }
    return ~0ULL;
}

class IceDvrRecording : public stb::icetest::LiveAdapterTest {
protected:
    void SetUp() override {
        LiveAdapterTest::SetUp();
        ASSERT_TRUE(stb::icetest::layGeneratedAir(rootDir()));
        ASSERT_EQ(dvbCoreStart(), 1);
        ASSERT_EQ(ICEDVR_Init(), 1);
    }
    void TearDown() override {
        RecordingThread_setSplitBytes(0);
        RecordingThread_setLengthWriter(nullptr);
        sim::setSpeed(1);
        ICEDVR_Term();
        dvbCoreStop();
        stb::clock::setClock(nullptr);
        LiveAdapterTest::TearDown();
    }
    void tuneTo(std::uint32_t hz) {
        fe_ = sim::layCaptureAndTune(0, hz, sim::airFile(hz));
        ASSERT_GE(fe_, 0);
        ASSERT_TRUE(sim::waitForStatus(0, FE_HAS_LOCK, true, 30s));
    }
    std::string partsOf(const std::string& base, std::vector<std::uint64_t>* sizes, std::string* concat) {
        std::string all;
        std::string list = "concat:";
        for (int part = 0;; ++part) {
            char name[300];
            DvrRecordingFiles_partName(base.c_str(), part, name, sizeof name);
            const std::string host = hostPath(name);
            if (access(host.c_str(), F_OK) != 0) break;
            const std::string bytes = readHost(host);
            sizes->push_back(bytes.size());
            all += bytes;
            list += (part ? "|" : "") + host;
        }
        *concat = list;
        return all;
    }
};

// A minute of box time of each video codec through ICEDVR, parts split small: FFmpeg reads
// the set cleanly, parts end on packets, every index line points at a video packet, the I
// lines at the packets where an independent walk finds the I pictures' start codes, and
// the length agrees with the recorded time.
TEST_F(IceDvrRecording, AMinuteOfEachCodecReadsCleanly) {
    if (!stb::test::haveProgram("ffprobe") || !stb::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no FFmpeg";
    auto clock = std::make_shared<stb::clock::ScaledClock>(4.0);
    stb::clock::setClock(clock);
    constexpr std::uint64_t kSplit = 1000000;
    RecordingThread_setSplitBytes(kSplit);
    for (int serviceId : {301, 201}) {
        SCOPED_TRACE(serviceId);
        std::uint32_t hz = 0;
        const auto* service = findService(serviceId, &hz);
        ASSERT_NE(service, nullptr);
        if (fe_ >= 0) stb::devport::close(fe_);
        tuneTo(hz);
        const ICEDVR_RecordParams params = paramsOf(*service);
        const int videoPid = params.pids[0].pid;
        const bool h264 = params.pids[0].kind == ICEDVR_PID_H264_VIDEO;
        const std::string base = "/media/rec" + std::to_string(serviceId);
        Events events;
        const auto overflowsBefore = FrontEndReadThread_overflowCount(dvbCoreFrontEndReader());
        const auto start = stb::clock::boxClock().monotonic();
        ICEDVR_RecordingHandle h = ICEDVR_RecordStart(base.c_str(), 0, &params, onRecordEvent, &events);
        const auto started = stb::clock::boxClock().monotonic();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(events.waitFor(icedvr_record_event_started));
        // Recording information while it grows.
        ICEDVR_RecordingInfo live{};
        ASSERT_TRUE(waitLong([&] {
            return ICEDVR_GetRecordingInfo(base.c_str(), &live) == 1 && live.size_kb > 0 && live.length >= 30;
        }));
        ASSERT_TRUE(waitLong([&] { return stb::clock::boxClock().monotonic() - start >= std::chrono::seconds(60); }));
        const auto stopping = stb::clock::boxClock().monotonic();
        ASSERT_EQ(ICEDVR_RecordStop(h), 1);
        const auto stopped = stb::clock::boxClock().monotonic();
        // The recorded time lies between the inner and the outer span of the calls.
        const auto inner = std::chrono::duration_cast<std::chrono::seconds>(stopping - started).count();
        const auto outer = std::chrono::duration_cast<std::chrono::seconds>(stopped - start).count() + 1;
        ASSERT_EQ(events.count(icedvr_record_event_stopped), 1);
        EXPECT_EQ(events.seen.back(), std::make_pair(int(icedvr_record_event_stopped), int(icedvr_mode_free)));
        EXPECT_EQ(events.count(icedvr_record_event_write_failed) + events.count(icedvr_record_event_disk_full), 0);
        for (const auto& p : params.pids) EXPECT_EQ(DeDupedDvbPidFilter_users(0, p.pid) & PID_FILTER_USER_RECORD, 0u);

        std::vector<std::uint64_t> sizes;
        std::string concat;
        const std::string ts = partsOf(base, &sizes, &concat);
        ASSERT_GE(sizes.size(), 3u) << "split at " << kSplit;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(sizes[i] % 188, 0u) << "part " << i;
            if (i + 1 < sizes.size()) { EXPECT_GE(sizes[i], kSplit) << "part " << i; }
        }
        for (std::uint64_t off = 0; off < ts.size(); off += 188) ASSERT_EQ(ts[off], 0x47) << off;

        // Length and information of the finished recording.
        int32_t length = -1;
        ASSERT_EQ(DvrLengthFile_read(base.c_str(), &length), 1);
        EXPECT_LE(length, outer);
        EXPECT_GE(length, inner - 1);
        ICEDVR_RecordingInfo info{};
        ASSERT_EQ(ICEDVR_GetRecordingInfo(base.c_str(), &info), 1);
        EXPECT_EQ(info.length, std::uint32_t(length));
        std::uint64_t kb = 0;
        for (auto s : sizes) kb += s / 1024;
        EXPECT_EQ(info.size_kb, kb);

        // FFmpeg reads the whole set without an error (when the ring kept up with the air).
        const bool complete = FrontEndReadThread_overflowCount(dvbCoreFrontEndReader()) == overflowsBefore;
        auto decode = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", concat, "-f", "null", "-"}, {},
                                            {}, 300000);
        EXPECT_EQ(decode.exitStatus, 0) << decode.err;
        // The index.
        const std::string ndx = readBoxFile(base + ".ndx");
        ASSERT_FALSE(ndx.empty());
        ASSERT_EQ(ndx.size() % DVR_INDEX_LINE_BYTES, 0u);
        std::set<std::uint64_t> indexI;
        int sequences = 0;
        std::uint64_t previous = 0;
        for (std::size_t at = 0; at < ndx.size(); at += DVR_INDEX_LINE_BYTES) {
            DvrIndexEntry e{};
            ASSERT_EQ(DvrIndexLine_parse(ndx.data() + at, DVR_INDEX_LINE_BYTES, &e), 1) << ndx.substr(at, 37);
            ASSERT_EQ(e.offset % 188, 0u);
            ASSERT_LT(e.offset, ts.size());
            EXPECT_EQ(ts[e.offset], 0x47);
            EXPECT_EQ(pidAt(ts, e.offset), videoPid);
            if (e.kind == 'S') {
                ++sequences;
                EXPECT_EQ(e.size, 376u);
            } else {
                EXPECT_GE(e.offset, previous) << "I lines in stream order";
                previous = e.offset;
                EXPECT_EQ(e.size % 188, 0u);
                EXPECT_LE(e.offset + e.size, ts.size());
                indexI.insert(e.offset);
            }
        }
        ASSERT_GT(sequences, 0);

        // From the first sequence header (before it the recording began mid-stream) to the
        // last (after it the stop cut a picture), FFmpeg reports nothing at all.
        if (complete) {
            DvrIndexEntry first{}, last{};
            DvrIndexLine_parse(ndx.data(), DVR_INDEX_LINE_BYTES, &first);
            for (std::size_t at = 0; at < ndx.size(); at += DVR_INDEX_LINE_BYTES) {
                DvrIndexEntry e{};
                DvrIndexLine_parse(ndx.data() + at, DVR_INDEX_LINE_BYTES, &e);
                if (first.kind != 'S' && e.kind == 'S') first = e;
                if (e.kind == 'S') last = e;
            }
            ASSERT_LT(first.offset, last.offset);
            const std::string cut = rootDir() + "/cut.ts";
            std::ofstream(cut, std::ios::binary) << ts.substr(first.offset, last.offset - first.offset);
            auto clean = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", cut, "-f", "null", "-"}, {},
                                               {}, 300000);
            EXPECT_EQ(clean.exitStatus, 0);
            EXPECT_EQ(clean.err, "");
        }

        // The I pictures as ffprobe finds them, led to their start codes by a walk of our own.
        // The last video PES packet is left out: the stop cut it, and a reference picture cut
        // short there makes FFmpeg's decoder drop the I picture it holds back for reordering,
        // whose line the recorder rightly wrote (it needs only the two pictures after it).
        std::uint64_t lastPes = ts.size();
        while (lastPes >= 188) {
            lastPes -= 188;
            if (pidAt(ts, lastPes) == videoPid && (ts[lastPes + 1] & 0x40)) break;
        }
        const std::string whole = rootDir() + "/whole-pictures.ts";
        std::ofstream(whole, std::ios::binary) << ts.substr(0, lastPes);
        auto probe = stb::test::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_frames",
                                            "-show_entries", "frame=pict_type,pkt_pos", "-of", "csv=p=0", whole},
                                           {}, {}, 300000);
        ASSERT_EQ(probe.exitStatus, 0) << probe.err;
        std::vector<std::uint64_t> walked;
        std::istringstream lines(probe.out);
        for (std::string line; std::getline(lines, line);) {
            const auto comma = line.find(',');
            if (comma == std::string::npos) continue;
            std::string pos = line.substr(0, comma), type = line.substr(comma + 1);
            if (type.find('I') == std::string::npos || pos == "N/A") continue;
            const std::uint64_t at = pictureStartPacket(ts, std::stoull(pos), videoPid, h264);
            if (at != ~0ULL) walked.push_back(at);
        }
        ASSERT_GE(walked.size(), 4u);
        // Every I line is an I picture; every I picture but the last two (whose lines wait
        // for two more pictures) has its line.
        // (ffprobe decodes nothing before the first sequence header.)
        for (auto off : indexI)
            if (off >= walked.front()) {
                EXPECT_NE(std::find(walked.begin(), walked.end(), off), walked.end()) << off;
            }
        if (complete) {
            for (std::size_t i = 0; i + 2 < walked.size(); ++i) EXPECT_EQ(indexI.count(walked[i]), 1u) << walked[i];
        }
    }
}

// A start that fails gives back its slot, filters and recorder: the next start works.
TEST_F(IceDvrRecording, AFailedStartIsUndone) {
    std::uint32_t hz = 0;
    const auto* service = findService(301, &hz);
    ASSERT_NE(service, nullptr);
    tuneTo(hz);
    ICEDVR_RecordParams params = paramsOf(*service);
    Events events;
    struct Case {
        const char* what;
        std::string base;
        int badPid;   // added after the good ones, -1 none
        int tuner;
    } cases[] = {
        {"missing folder", "/media/no/such/folder/rec", -1, 0},
        {"second tuner", "/media/rec", -1, 1},
        {"filter refused", "/media/rec", 0x2000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ICEDVR_RecordParams p = params;
        if (c.badPid >= 0) p.pids[p.count++] = {ICEDVR_PID_TELETEXT, c.badPid};
        for (int round = 0; round < 4; ++round)  // more than the slots: each failure gave its slot back
            EXPECT_EQ(ICEDVR_RecordStart(c.base.c_str(), c.tuner, &p, onRecordEvent, &events), nullptr);
        for (const auto& pair : params.pids)
            if (pair.pid > 0) { EXPECT_EQ(DeDupedDvbPidFilter_users(0, pair.pid), 0u) << pair.pid; }
    }
    ICEDVR_RecordingHandle h = ICEDVR_RecordStart("/media/rec", 0, &params, onRecordEvent, &events);
    ASSERT_NE(h, nullptr) << "the recorder was given back";
    ASSERT_TRUE(events.waitFor(icedvr_record_event_started));
    EXPECT_EQ(ICEDVR_RecordStart("/media/rec2", 0, &params, onRecordEvent, &events), nullptr)
        << "one recorder per ring read position";
    EXPECT_EQ(ICEDVR_RecordStop(h), 1);
    EXPECT_EQ(ICEDVR_RecordStop(h), 0) << "already stopped";
    EXPECT_EQ(ICEDVR_RecordStop(nullptr), 0);
}

// Most broadcasts carry the PCR on the video PID: the PID listed twice is filtered once,
// the recording holds video, and the stop succeeds and leaves no filter behind.
TEST_F(IceDvrRecording, APcrOnTheVideoPidIsOneFilterAndStopsCleanly) {
    std::uint32_t hz = 0;
    const auto* service = findService(301, &hz);
    ASSERT_NE(service, nullptr);
    tuneTo(hz);
    const ICEDVR_RecordParams streams = paramsOf(*service);
    int videoPid = -1;
    for (int i = 0; i < streams.count; ++i)
        if (streams.pids[i].kind == ICEDVR_PID_MPEG2_VIDEO || streams.pids[i].kind == ICEDVR_PID_H264_VIDEO)
            videoPid = streams.pids[i].pid;
    ASSERT_GT(videoPid, 0);
    ICEDVR_RecordParams params{};
    params.pids[params.count++] = {ICEDVR_PID_PCR, videoPid};  // the wrapper lists the PCR first
    for (int i = 0; i < streams.count; ++i) params.pids[params.count++] = streams.pids[i];
    Events events;
    ICEDVR_RecordingHandle h = ICEDVR_RecordStart("/media/rec", 0, &params, onRecordEvent, &events);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(events.waitFor(icedvr_record_event_started));
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, videoPid), PID_FILTER_USER_RECORD);
    ICEDVR_RecordingInfo info{};
    ASSERT_TRUE(waitLong([&] { return ICEDVR_GetRecordingInfo("/media/rec", &info) == 1 && info.size_kb > 20; }));
    EXPECT_EQ(ICEDVR_RecordStop(h), 1);
    for (int i = 0; i < params.count; ++i) EXPECT_EQ(DeDupedDvbPidFilter_users(0, params.pids[i].pid), 0u);
    EXPECT_NE(access(hostPath("/media/rec.ndx").c_str(), F_OK), -1) << "the video was indexed";
}

// A symbolic link on the disk named like a file of the set (left there by whoever had the
// disk) is never written through: a start over a linked index or length file fails, a
// linked further part ends the recording with event 4, and what the links point to keeps
// its bytes.
TEST_F(IceDvrRecording, ALinkNamedLikeAFileOfTheSetIsNeverWrittenThrough) {
    std::uint32_t hz = 0;
    const auto* service = findService(301, &hz);
    ASSERT_NE(service, nullptr);
    tuneTo(hz);
    const ICEDVR_RecordParams params = paramsOf(*service);
    writeBoxFile("/tmp/precious", "keep me\n");
    RecordingThread_setSplitBytes(188 * 1000);
    struct Case {
        const char* ending;
        bool starts;
    } cases[] = {{".ts", false}, {".ndx", false}, {".len", false}, {".01ts", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        const std::string base = "/media/linked" + std::to_string(n++);
        ASSERT_EQ(::symlink(hostPath("/tmp/precious").c_str(), hostPath(base + c.ending).c_str()), 0);
        Events events;
        ICEDVR_RecordingHandle h = ICEDVR_RecordStart(base.c_str(), 0, &params, onRecordEvent, &events);
        if (!c.starts) {
            EXPECT_EQ(h, nullptr);
            if (h) ICEDVR_RecordStop(h);
        } else {
            ASSERT_NE(h, nullptr);
            EXPECT_TRUE(events.waitFor(icedvr_record_event_write_failed));
            EXPECT_EQ(ICEDVR_RecordStop(h), 1);
        }
        EXPECT_EQ(readBoxFile("/tmp/precious"), "keep me\n");
    }
}

// Without a video pair (or with video PID 0) the set has no index; the stream and the
// length are written.
TEST_F(IceDvrRecording, WithoutAVideoPidThereIsNoIndex) {
    std::uint32_t hz = 0;
    const auto* service = findService(301, &hz);
    tuneTo(hz);
    const ICEDVR_RecordParams all = paramsOf(*service);
    ICEDVR_RecordParams audioOnly{}, videoZero{};
    for (int i = 0; i < all.count; ++i)
        if (all.pids[i].kind != ICEDVR_PID_MPEG2_VIDEO) audioOnly.pids[audioOnly.count++] = all.pids[i];
    videoZero = audioOnly;
    videoZero.pids[videoZero.count++] = {ICEDVR_PID_MPEG2_VIDEO, 0};
    int n = 0;
    for (const auto* params : {&audioOnly, &videoZero}) {
        const std::string base = "/media/radio" + std::to_string(n++);
        Events events;
        ICEDVR_RecordingHandle h = ICEDVR_RecordStart(base.c_str(), 0, params, onRecordEvent, &events);
        ASSERT_NE(h, nullptr);
        ICEDVR_RecordingInfo info{};
        ASSERT_TRUE(waitLong([&] { return ICEDVR_GetRecordingInfo(base.c_str(), &info) == 1 && info.size_kb > 2; }));
        ASSERT_EQ(ICEDVR_RecordStop(h), 1);
        EXPECT_NE(access(hostPath(base + ".ts").c_str(), F_OK), -1);
        EXPECT_EQ(access(hostPath(base + ".ndx").c_str(), F_OK), -1) << base;
        const std::string len = readBoxFile(base + ".len");
        ASSERT_FALSE(len.empty());
        EXPECT_EQ(len.back(), '\n');
    }
}

// A length file that cannot be updated ends the recording's writing with an event: 5 when
// the disk is full, else 4. What was written stays.
std::atomic<int> lengthWrites{0};
std::atomic<int> lengthErrno{0};
int failingAfterStart(int fd, int32_t seconds) {
    if (lengthWrites.fetch_add(1) == 0) return DvrLengthFile_write(fd, seconds);
    errno = lengthErrno.load();
    return 0;
}

TEST_F(IceDvrRecording, AFailedLengthUpdateIsReported) {
    auto clock = std::make_shared<stb::clock::ScaledClock>(8.0);
    stb::clock::setClock(clock);
    std::uint32_t hz = 0;
    const auto* service = findService(301, &hz);
    tuneTo(hz);
    const ICEDVR_RecordParams params = paramsOf(*service);
    struct Case {
        int err;
        int event;
    } cases[] = {{EIO, icedvr_record_event_write_failed}, {ENOSPC, icedvr_record_event_disk_full}};
    RecordingThread_setLengthWriter(failingAfterStart);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        lengthWrites = 0;
        lengthErrno = c.err;
        Events events;
        ICEDVR_RecordingHandle h = ICEDVR_RecordStart("/media/len", 0, &params, onRecordEvent, &events);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(events.waitFor(c.event)) << "the update after 20 s fails";
        const std::uint64_t size = [&] {
            struct stat st {};
            stat(hostPath("/media/len.ts").c_str(), &st);
            return std::uint64_t(st.st_size);
        }();
        EXPECT_GT(size, 0u);
        ASSERT_EQ(ICEDVR_RecordStop(h), 1);
        EXPECT_EQ(readBoxFile("/media/len.len"), "0\n");
        EXPECT_EQ(events.count(c.event == icedvr_record_event_disk_full ? icedvr_record_event_write_failed
                                                                        : icedvr_record_event_disk_full),
                  0);
    }
    RecordingThread_setLengthWriter(nullptr);
}

// An event queued for an earlier use of a slot does not reach the slot's new user.
TEST_F(IceDvrRecording, AStaleEventIsNotDeliveredToTheSlotsNextUser) {
    std::uint32_t hz = 0;
    const auto* service = findService(301, &hz);
    tuneTo(hz);
    ICEDVR_RecordParams params = paramsOf(*service);
    Events first, second;
    ICEDVR_RecordingHandle h = ICEDVR_RecordStart("/media/a", 0, &params, onRecordEvent, &first);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(first.waitFor(icedvr_record_event_started));
    const ICEDVR_EventTag old = ICEDVR_TagOf(h);
    ASSERT_EQ(ICEDVR_RecordStop(h), 1);
    ICEDVR_RecordingHandle again = ICEDVR_RecordStart("/media/b", 0, &params, onRecordEvent, &second);
    ASSERT_EQ(again, h) << "the same slot";
    ASSERT_TRUE(second.waitFor(icedvr_record_event_started));
    // The earlier recording's write failure arrives late, then one for the new user.
    ASSERT_EQ(ICEDVR_SendEvent(ICEDVR_EVENT_RECORDING, old, icedvr_record_event_write_failed), 1);
    ASSERT_EQ(ICEDVR_SendEvent(ICEDVR_EVENT_RECORDING, ICEDVR_TagOf(h), icedvr_record_event_disk_full), 1);
    ASSERT_TRUE(second.waitFor(icedvr_record_event_disk_full));
    EXPECT_EQ(second.count(icedvr_record_event_write_failed), 0);
    EXPECT_EQ(first.count(icedvr_record_event_write_failed), 0);
    ASSERT_EQ(ICEDVR_RecordStop(again), 1);
}

// A playback that cannot start gives its slot and the DVR device back; the playback entry
// points refuse handles that are not playing.
TEST_F(IceDvrRecording, AFailedPlaybackStartIsUndone) {
    for (int round = 0; round < 4; ++round)
        EXPECT_EQ(ICEDVR_PlaybackStart(0, "/media/none", nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(ICEDVR_PlaybackStop(nullptr), 0);
    EXPECT_EQ(ICEDVR_PlaybackGetSpeed(nullptr), 0);
    EXPECT_EQ(ICEDVR_PlaybackSetSpeed(nullptr, 2000), 0);
    EXPECT_EQ(ICEDVR_PlaybackSetTime(nullptr, 10), 0);
    EXPECT_EQ(ICEDVR_PlaybackGetTime(nullptr), 0);
    std::uint32_t hz = 0;
    const auto* service = findService(301, &hz);
    tuneTo(hz);
    ICEDVR_RecordParams params = paramsOf(*service);
    Events events;
    ICEDVR_RecordingHandle h = ICEDVR_RecordStart("/media/p", 0, &params, onRecordEvent, &events);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ICEDVR_PlaybackStop(h), 0) << "a recording slot";
    EXPECT_EQ(ICEDVR_PlaybackGetTime(h), 0);
    EXPECT_EQ(ICEDVR_RecordStop(h), 1);
}

// A full disk ends the recording with event 5; every byte written stays readable and no
// index line points past the data.
TEST_F(IceDvrRecording, AFullDiskEndsTheRecordingWithEvent5) {
    const std::string dir = hostPath("/media/small");
    std::system(("mkdir -p '" + dir + "'").c_str());
    if (geteuid() != 0 || mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small disk here";
    struct Unmount {
        std::string d;
        ~Unmount() { umount2(d.c_str(), MNT_DETACH); }
    } unmount{dir};
    std::uint32_t hz = 0;
    const auto* service = findService(201, &hz);
    tuneTo(hz);
    ICEDVR_RecordParams params = paramsOf(*service);
    const int videoPid = params.pids[0].pid;
    Events events;
    RecordingThread_setSplitBytes(1000000);
    sim::setSpeed(8);  // the disk fills sooner; the recording's time does not matter here
    ICEDVR_RecordingHandle h = ICEDVR_RecordStart("/media/small/rec", 0, &params, onRecordEvent, &events);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(events.waitFor(icedvr_record_event_disk_full));
    EXPECT_EQ(events.count(icedvr_record_event_write_failed), 0);
    ASSERT_EQ(ICEDVR_RecordStop(h), 1);
    std::vector<std::uint64_t> sizes;
    std::string concat;
    const std::string ts = partsOf("/media/small/rec", &sizes, &concat);
    ASSERT_GT(ts.size(), 1000000u);
    for (std::uint64_t off = 0; off + 188 <= ts.size(); off += 188) ASSERT_EQ(ts[off], 0x47) << off;
    const std::string ndx = readBoxFile("/media/small/rec.ndx");
    for (std::size_t at = 0; at + DVR_INDEX_LINE_BYTES <= ndx.size(); at += DVR_INDEX_LINE_BYTES) {
        DvrIndexEntry e{};
        ASSERT_EQ(DvrIndexLine_parse(ndx.data() + at, DVR_INDEX_LINE_BYTES, &e), 1);
        ASSERT_LT(e.offset, ts.size());
        EXPECT_EQ(pidAt(ts, e.offset), videoPid);
        if (e.kind == 'I') { EXPECT_LE(e.offset + e.size, ts.size()); }
    }
    EXPECT_EQ(ndx.size() % DVR_INDEX_LINE_BYTES, 0u) << "the index was cut back to whole lines";
    const std::string whole = ts.substr(0, ts.size() / 188 * 188);
    const std::string copy = rootDir() + "/whole.ts";
    std::ofstream(copy, std::ios::binary) << whole;
    auto decode = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", copy, "-f", "null", "-"}, {}, {},
                                        300000);
    EXPECT_EQ(decode.exitStatus, 0) << decode.err;
}

// The same on the platform's folder disk (where the host allows no mounting): once its
// full switch is set the next write fails with ENOSPC, the recording ends with event 5,
// and what was written before stays whole.
TEST_F(IceDvrRecording, AFolderDiskThatReportsFullEndsTheRecordingWithEvent5) {
    ASSERT_EQ(::mkdir(hostPath("/media").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(::mkdir(hostPath("/media/disk1").c_str(), 0755), 0);
    ASSERT_TRUE(stb::simdev::writeState("usb/disk1", "disk", "type=0x4d44\nsize=2147483648\nfree=2147483648\n"));
    std::uint32_t hz = 0;
    const auto* service = findService(201, &hz);
    tuneTo(hz);
    ICEDVR_RecordParams params = paramsOf(*service);
    Events events;
    ICEDVR_RecordingHandle h = ICEDVR_RecordStart("/media/disk1/rec", 0, &params, onRecordEvent, &events);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(waitLong([&] { return readBoxFile("/media/disk1/rec.ts").size() > 200000; }));
    EXPECT_EQ(events.count(icedvr_record_event_disk_full), 0);
    ASSERT_TRUE(stb::simdev::setStateFlag("usb/disk1", "full", true));
    ASSERT_TRUE(events.waitFor(icedvr_record_event_disk_full));
    const std::size_t atFull = readBoxFile("/media/disk1/rec.ts").size();
    EXPECT_EQ(events.count(icedvr_record_event_write_failed), 0);
    ASSERT_EQ(ICEDVR_RecordStop(h), 1);
    const std::string ts = readBoxFile("/media/disk1/rec.ts");
    EXPECT_EQ(ts.size(), atFull) << "nothing written after the refusal";
    EXPECT_EQ(ts.size() % 188, 0u);
    for (std::uint64_t off = 0; off + 188 <= ts.size(); off += 188) ASSERT_EQ(ts[off], 0x47) << off;
    if (!stb::test::haveProgram("ffmpeg")) return;
    auto decode = stb::test::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", hostPath("/media/disk1/rec.ts"), "-f", "null", "-"}, {}, {}, 300000);
    EXPECT_EQ(decode.exitStatus, 0) << decode.err;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// kill -9 of a recording process

class IceDvrKilled : public stb::icetest::LiveAdapterTest, public ::testing::WithParamInterface<int> {};

// The recording process: records service 201 until it is killed.
[[noreturn]] void recordUntilKilled(std::uint32_t hz, const ICEDVR_RecordParams& params) {
    RecordingThread_setSplitBytes(300000);
    sim::setSpeed(4);
    const int fe = sim::layCaptureAndTune(0, hz, sim::airFile(hz));
    if (fe < 0 || !sim::waitForStatus(0, FE_HAS_LOCK, true, 30s) || dvbCoreStart() != 1 || ICEDVR_Init() != 1)
        _exit(3);
    if (!ICEDVR_RecordStart("/media/killed", 0, &params, nullptr, nullptr)) _exit(4);
    for (;;) pause();
}

// Killed at a random moment (after a random amount of data, and a random pause), the
// recording keeps every byte up to its last whole packet readable, and no index line points
// past the data.
TEST_P(IceDvrKilled, KeepsEverythingUpToTheLastPacket) {
    ASSERT_TRUE(stb::icetest::layGeneratedAir(rootDir()));
    std::uint32_t hz = 0;
    const auto* service = findService(201, &hz);
    const ICEDVR_RecordParams params = paramsOf(*service);
    const int videoPid = params.pids[0].pid;
    std::mt19937 random(GetParam());
    const std::uint64_t killAfter = 20000 + random() % 1500000;
    const int pauseUs = int(random() % 30000);

    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) recordUntilKilled(hz, params);
    auto bytesNow = [&] {
        std::uint64_t total = 0;
        for (int part = 0; part < 100; ++part) {
            char name[300];
            DvrRecordingFiles_partName("/media/killed", part, name, sizeof name);
            struct stat st {};
            if (stat(hostPath(name).c_str(), &st) != 0) break;
            total += std::uint64_t(st.st_size);
        }
        return total;
    };
    int status = 0;
    const bool reached = waitLong([&] { return bytesNow() >= killAfter || waitpid(child, &status, WNOHANG) != 0; });
    usleep(pauseUs);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recording process ended by itself: " << status;

    std::string ts;
    std::uint64_t parts = 0;
    for (int part = 0;; ++part) {
        char name[300];
        DvrRecordingFiles_partName("/media/killed", part, name, sizeof name);
        if (access(hostPath(name).c_str(), F_OK) != 0) break;
        const std::string bytes = readHost(hostPath(name));
        if (part > 0) { EXPECT_EQ(ts.size() % 188, 0u) << "part " << part - 1 << " ends on a packet"; }
        ts += bytes;
        ++parts;
    }
    ASSERT_GE(ts.size(), killAfter);
    const std::uint64_t whole = ts.size() / 188 * 188;
    for (std::uint64_t off = 0; off < whole; off += 188) ASSERT_EQ(ts[off], 0x47) << off;
    const std::string ndx = readBoxFile("/media/killed.ndx");
    for (std::size_t at = 0; at + DVR_INDEX_LINE_BYTES <= ndx.size(); at += DVR_INDEX_LINE_BYTES) {
        DvrIndexEntry e{};
        ASSERT_EQ(DvrIndexLine_parse(ndx.data() + at, DVR_INDEX_LINE_BYTES, &e), 1) << at;
        ASSERT_LT(e.offset + 188, whole + 1) << "line " << at / DVR_INDEX_LINE_BYTES;
        EXPECT_EQ(pidAt(ts, e.offset), videoPid);
        if (e.kind == 'I') { EXPECT_LE(e.offset + e.size, whole); }
    }
    const std::string copy = rootDir() + "/whole.ts";
    std::ofstream(copy, std::ios::binary) << ts.substr(0, whole);
    auto decode = stb::test::runProcess({"ffprobe", "-v", "error", "-show_entries", "format=size", "-of", "csv=p=0", copy},
                                        {}, {}, 300000);
    EXPECT_EQ(decode.exitStatus, 0) << decode.err;
    RecordProperty("parts", int(parts));
}

INSTANTIATE_TEST_SUITE_P(Moments, IceDvrKilled, ::testing::Range(1, 13));

}  // namespace

namespace {

// The information of finished recordings comes from their files: the length file and the
// parts' sizes in kilobytes of 1024.
class IceDvrInformation : public stb::test::BoxRootTest {};

TEST_F(IceDvrInformation, ComesFromTheFilesOfAFinishedRecording) {
    struct Case {
        const char* what;
        const char* len;   // null: no length file
        std::vector<std::size_t> parts;
        int result;
        std::uint32_t sizeKb, length;
    } cases[] = {
        {"two parts", "125\n", {1024 * 1000 + 500, 2047}, 1, 1000 + 1, 125},
        {"no length file", nullptr, {4096}, 0, 0, 0},
        {"length file without a number", "\n", {4096}, 1, 4, 0},
        {"all parts empty", "3\n", {0, 0}, 0, 0, 0},
        {"no parts", "3\n", {}, 0, 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = "/media/info" + std::to_string(n++);
        if (c.len) writeBoxFile(base + ".len", c.len);
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            char name[300];
            DvrRecordingFiles_partName(base.c_str(), int(i), name, sizeof name);
            writeBoxFile(name, std::string(c.parts[i], '\x47'));
        }
        ICEDVR_RecordingInfo info{};
        ASSERT_EQ(ICEDVR_GetRecordingInfo(base.c_str(), &info), c.result);
        if (c.result) {
            EXPECT_EQ(info.size_kb, c.sizeKb);
            EXPECT_EQ(info.length, c.length);
        }
    }
}

}  // namespace
