// The DVB subtitle library on the BBC capture, against FFmpeg's own reading of the file:
// through the simulated demultiplexer as the receiver opens it, and fed damaged PES.
#include "dvbsub/dvbsub.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "testing/box_root_test.h"
#include "testing/case_name.h"
#include "testing/damaged_captures.h"
#include "testing/test_data.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace dvb = stb::sim::dvb;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kHz = 506000000;
constexpr guint16 kSubtitlePid = 0x1F9;
constexpr std::uint64_t kPtsMask = (1ull << 33) - 1;
const std::string kStartCode("\0\0\1\xBD", 4);

struct Region {
    int x, y, w, h, bits;
    std::vector<std::uint8_t> pixels;  // w x h, lines packed
    std::vector<std::uint32_t> palette;  // 2^bits entries
};
struct Page {
    std::uint64_t pts;
    int timeOut, width, height;
    std::vector<Region> regions;
};

std::string capture() { return stb::test::testData("ts/uk-bbcnews-dvbsub.ts"); }

// What FFmpeg makes of the file on its own: its demuxer and its decoder.
std::vector<Page> ffmpegPages(const std::string& file) {
    std::vector<Page> pages;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return pages;
    avformat_find_stream_info(fmt, nullptr);
    int index = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_id == AV_CODEC_ID_DVB_SUBTITLE && fmt->streams[i]->id == kSubtitlePid)
            index = int(i);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVB_SUBTITLE);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (index < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
        return pages;
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            AVSubtitle sub{};
            int got = 0;
            const std::uint64_t pts = std::uint64_t(pkt->pts) & kPtsMask;
            if (avcodec_decode_subtitle2(ctx, &sub, &got, pkt) >= 0 && got) {
                Page p{pts, int(std::min<std::uint32_t>(sub.end_display_time / 1000, 255)), 720, 576, {}};
                for (unsigned i = 0; i < sub.num_rects; ++i) {
                    const AVSubtitleRect* r = sub.rects[i];
                    Region g{r->x, r->y, r->w, r->h, 0, {}, {}};
                    while ((1 << g.bits) < r->nb_colors) ++g.bits;
                    for (int y = 0; y < r->h; ++y)
                        g.pixels.insert(g.pixels.end(), r->data[0] + y * r->linesize[0],
                                        r->data[0] + y * r->linesize[0] + r->w);
                    const auto* pal = reinterpret_cast<const std::uint32_t*>(r->data[1]);
                    g.palette.assign(pal, pal + r->nb_colors);
                    p.regions.push_back(std::move(g));
                }
                pages.push_back(std::move(p));
                avsubtitle_free(&sub);
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return pages;
}

// The subtitle PID's transport payloads one after another, as a PES filter gives them.
std::string pesBytes(const std::string& ts) {
    std::string out;
    for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + i);
        if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != kSubtitlePid || !(p[3] & 0x10)) continue;
        std::size_t off = 4;
        if (p[3] & 0x20) off += 1 + p[4];
        if (off < 188) out.append(reinterpret_cast<const char*>(p) + off, 188 - off);
    }
    return out;
}

// The pages the library calls back, copied out of its buffers.
struct Collector {
    std::vector<Page> pages;
    static void newData(DvbSub*, guint64 pts, DVBSubtitles* subs, guint8 timeOut, gpointer self) {
        Page p{pts, timeOut, subs->display_width, subs->display_height, {}};
        for (guint32 i = 0; i < subs->num_rects; ++i) {
            const DVBSubtitleRect* r = subs->rects[i];
            Region g{r->x, r->y, r->w, r->h, r->bits, {}, {}};
            for (int y = 0; y < r->h; ++y)
                g.pixels.insert(g.pixels.end(), r->pixels + y * r->rowstride, r->pixels + y * r->rowstride + r->w);
            g.palette.assign(r->palette, r->palette + (1u << r->bits));
            p.regions.push_back(std::move(g));
        }
        static_cast<Collector*>(self)->pages.push_back(std::move(p));
    }
};

class DvbSubTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        sub = dvb_sub_new();
        DvbSubCallbacks cb{};
        cb.new_data = &Collector::newData;
        dvb_sub_set_callbacks(sub, &cb, &got);
    }
    void TearDown() override {
        g_object_unref(sub);
        if (fe >= 0) stb::devport::close(fe);
        BoxRootTest::TearDown();
    }
    void feed(const std::string& bytes, std::size_t piece = 1000) {
        for (std::size_t i = 0; i < bytes.size(); i += piece)
            dvb_sub_feed(sub, reinterpret_cast<const guint8*>(bytes.data()) + i, std::min(piece, bytes.size() - i));
    }
    DvbSub* sub = nullptr;
    Collector got;
    int fe = -1;
};

void expectSamePages(const std::vector<Page>& want, const std::vector<Page>& got) {
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].pts, got[i].pts) << "page " << i;
        EXPECT_EQ(want[i].timeOut, got[i].timeOut) << "page " << i;
        ASSERT_EQ(want[i].regions.size(), got[i].regions.size()) << "page " << i;
        for (std::size_t k = 0; k < want[i].regions.size(); ++k) {
            const Region &a = want[i].regions[k], &b = got[i].regions[k];
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
            EXPECT_EQ(a.w, b.w);
            EXPECT_EQ(a.h, b.h);
            EXPECT_EQ(a.bits, b.bits);
            EXPECT_TRUE(a.pixels == b.pixels) << "page " << i << " region " << k;
            EXPECT_TRUE(a.palette == b.palette) << "page " << i << " region " << k;
        }
    }
}

TEST_F(DvbSubTest, TheTunedMultiplexGivesThePagesFFmpegDecodesFromTheFile) {
    const std::vector<Page> want = ffmpegPages(capture());
    // What FFmpeg sees in the capture: 12 pages of two SD-wide lines for 30 s.
    ASSERT_EQ(12u, want.size());
    for (const Page& p : want) {
        ASSERT_EQ(2u, p.regions.size());
        EXPECT_EQ(30, p.timeOut);
        EXPECT_EQ(0, p.regions[0].x);
        EXPECT_EQ(382 + 418, p.regions[0].y + p.regions[1].y);
        EXPECT_EQ(36, std::abs(p.regions[0].y - p.regions[1].y));
        EXPECT_EQ(720, p.regions[0].w);
        EXPECT_EQ(36, p.regions[0].h);
        EXPECT_EQ(4, p.regions[0].bits);
    }

    dvb::setSpeed(0);  // a full filter holds the player up: nothing is lost
    dvb::setLooping(false);
    // The filter is set before the tune: at full speed the one pass of the capture may be
    // over before a busy test thread comes back from the tune.
    const int fd = dvb_sub_open_pid(sub, kSubtitlePid, "/dev/dvb/adapter0/demux0");
    ASSERT_GE(fd, 0);
    fe = dvb::layCaptureAndTune(0, kHz, capture());
    ASSERT_GE(fe, 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;  // only catches a hang
    while (got.pages.size() < want.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (stb::devport::poll(&p, 1, 100) > 0) dvb_sub_read_data(sub, fd);
    }
    for (const Page& p : got.pages) {
        EXPECT_EQ(720, p.width);
        EXPECT_EQ(576, p.height);
    }
    expectSamePages(want, got.pages);
    dvb_sub_close_pid(sub);
}

struct Damage {
    const char* description;
    std::string (*make)(const std::string& pes);
    std::size_t pages;  // of the capture's 12 still decoded
};

std::string garbage(std::size_t n) {
    std::string g;
    unsigned v = 12345;
    for (std::size_t i = 0; i < n; ++i) g.push_back(char((v = v * 1103515245 + 12345) >> 16));
    return g;
}

const Damage kDamage[] = {
    {"garbage before the first packet", [](const std::string& s) { return garbage(5000) + s; }, 12},
    {"a start code with zero length ahead", [](const std::string& s) { return std::string("\0\0\1\xBD\0\0", 6) + s; }, 12},
    {"the first packet cut in half",
     [](const std::string& s) {
         // The capture begins inside a packet: cut the first whole one.
         const std::size_t first = s.find(kStartCode), second = s.find(kStartCode, first + 4);
         return s.substr(0, first + (second - first) / 2) + s.substr(second);
     },
     11},
    {"a packet that is not a subtitle packet first",
     [](const std::string& s) { return std::string("\0\0\1\xBD\0\x08\x80\x00\x00\x10\x00\xFF\xFF\xFF", 14) + s; }, 12},
    {"a header whose length overruns the packet",
     [](const std::string& s) { return std::string("\0\0\1\xBD\0\x05\x80\x80\xF0\x20\x00", 11) + s; }, 12},
};

class DvbSubDamage : public DvbSubTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DvbSubDamage, DamagedInputIsSkippedAndTheRestDecoded) {
    const std::string pes = pesBytes(stb::test::readFile(capture()));
    ASSERT_FALSE(pes.empty());
    const std::string bytes = GetParam().make(pes);
    feed(bytes);
    EXPECT_EQ(GetParam().pages, got.pages.size());
    // A page after a lost one may lack the region that only the lost one defined.
    for (const Page& p : got.pages) {
        EXPECT_GE(p.regions.size(), 1u);
        for (const Region& r : p.regions) {
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= 720 && r.y + r.h <= 576);
            EXPECT_EQ(std::size_t(r.w) * std::size_t(r.h), r.pixels.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Broadcast, DvbSubDamage, ::testing::ValuesIn(kDamage), STB_CASE_NAME(description));

// A PES filter hands on what arrived by the time of each read: a packet comes in pieces of
// any size, its header split anywhere.
struct Pieces {
    const char* description;
    std::vector<std::size_t> sizes;  // taken in turn, over and over
};

const Pieces kPieces[] = {
    {"one byte at a time", {1}},
    {"a few bytes at a time", {5}},
    {"one transport payload at a time", {184}},
    {"irregular pieces", {3, 1, 700, 9, 2, 4096, 17, 1, 183, 65536, 6}},
};

class DvbSubPieces : public DvbSubTest, public ::testing::WithParamInterface<Pieces> {
protected:
    void feedInPieces(const std::string& bytes) {
        const std::vector<std::size_t>& sizes = GetParam().sizes;
        std::size_t k = 0;
        for (std::size_t i = 0; i < bytes.size(); k = (k + 1) % sizes.size()) {
            const std::size_t n = std::min(sizes[k], bytes.size() - i);
            dvb_sub_feed(sub, reinterpret_cast<const guint8*>(bytes.data()) + i, n);
            i += n;
        }
    }
};

TEST_P(DvbSubPieces, PiecesOfAnySizeGiveThePagesFFmpegDecodesFromTheFile) {
    feedInPieces(pesBytes(stb::test::readFile(capture())));
    expectSamePages(ffmpegPages(capture()), got.pages);
}

// The air plays the capture again and again: its last packet, cut, runs into the part of
// a packet the capture begins with and the next pass's first packets. The cut one is
// dropped, every whole one after it still decoded.
TEST_P(DvbSubPieces, TheCaptureAsTheAirLoopsItGivesEveryWholePageOfEachPass) {
    const std::string pes = pesBytes(stb::test::readFile(capture()));
    feedInPieces(pes + pes + pes);
    const std::vector<Page> want = ffmpegPages(capture());
    ASSERT_EQ(3 * want.size(), got.pages.size());
    for (std::size_t pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        expectSamePages(want, std::vector<Page>(got.pages.begin() + std::ptrdiff_t(pass * want.size()),
                                                got.pages.begin() + std::ptrdiff_t((pass + 1) * want.size())));
    }
}

INSTANTIATE_TEST_SUITE_P(Filter, DvbSubPieces, ::testing::ValuesIn(kPieces), STB_CASE_NAME(description));

// The capture's pages mostly update one of their two regions (the line that changed);
// only its acquisition points send both. A box that opens the PID between two of them
// shows, until the next one, the regions those pages sent: nothing of what followed is
// lost.
TEST_F(DvbSubTest, JoiningBetweenAcquisitionPointsGivesTheRegionsSentSinceAndBothFromTheNext) {
    const std::string pes = pesBytes(stb::test::readFile(capture()));
    const std::size_t first = pes.find(kStartCode), second = pes.find(kStartCode, first + 4);
    ASSERT_NE(std::string::npos, second);
    feed(pes.substr(second), 333);
    const std::vector<Page> whole = ffmpegPages(capture());
    ASSERT_EQ(whole.size() - 1, got.pages.size()) << "every page after the first";
    std::size_t partial = 0;
    for (std::size_t i = 0; i < got.pages.size(); ++i) {
        const Page& p = got.pages[i];
        EXPECT_EQ(whole[i + 1].pts, p.pts);
        ASSERT_FALSE(p.regions.empty()) << "page " << i;
        if (p.regions.size() == 2) break;
        ++partial;
        // The line the page updated, where the whole page has it (its background not yet
        // filled: only an acquisition point fills the regions).
        const Region& line = p.regions[0];
        bool placed = false;
        for (const Region& r : whole[i + 1].regions) placed = placed || (r.x == line.x && r.y == line.y && r.w == line.w);
        EXPECT_TRUE(placed) << "page " << i << ": its line at y " << line.y << " is not the whole page's";
    }
    EXPECT_GT(partial, 0u);
    expectSamePages(std::vector<Page>(whole.begin() + std::ptrdiff_t(partial + 1), whole.end()),
                    std::vector<Page>(got.pages.begin() + std::ptrdiff_t(partial), got.pages.end()));
}

// Transport packets lost off the tails of three PES packets (two acquisition points and a
// page that updates one line): FFmpeg decodes what lies whole before each cut, and the
// library gives each page FFmpeg gives, the cut segment alone dropped.
TEST_F(DvbSubTest, APesCutShortGivesThePagesFFmpegDecodesFromItsWholeSegments) {
    const std::string file = hostPath("/cut-tails.ts");
    writeBoxFile("/cut-tails.ts", stb::test::bbcSubtitlesWithCutTails());
    const std::vector<Page> want = ffmpegPages(file);
    // FFmpeg: the first line of each acquisition point, nothing of the page whose only
    // object was cut, every other page whole.
    ASSERT_EQ(11u, want.size());
    EXPECT_EQ(1u, want[0].regions.size());
    EXPECT_EQ(1u, want[5].regions.size());
    testing::internal::CaptureStderr();
    feed(pesBytes(stb::test::readFile(file)), 184);
    const std::string err = testing::internal::GetCapturedStderr();
    expectSamePages(want, got.pages);
    EXPECT_NE(std::string::npos,
              err.find("dvbsub: feed: PID 0: a PES packet cut short was decoded up to its last whole segment\n"))
        << err;
}

TEST_F(DvbSubTest, PureGarbageDecodesNothingAndNeverReadsPastIt) {
    feed(garbage(200000), 777);
    EXPECT_TRUE(got.pages.empty());
}

// Inserts a display definition segment declaring width x height before each packet's
// first segment.
std::string withDisplaySize(const std::string& pes, int width, int height) {
    std::string out;
    std::size_t at = pes.find(kStartCode);  // the capture begins inside a packet
    while (at + 9 <= pes.size()) {
        const std::size_t total = 6 + (std::uint8_t(pes[at + 4]) << 8 | std::uint8_t(pes[at + 5]));
        if (at + total > pes.size()) break;
        std::string p = pes.substr(at, total);
        const std::size_t seg = 9 + std::uint8_t(p[8]) + 2;
        const std::string dds = {'\x0F', '\x14', p[seg + 2], p[seg + 3], '\0', '\x05', '\0', char((width - 1) >> 8),
                                 char((width - 1) & 0xFF), char((height - 1) >> 8), char((height - 1) & 0xFF)};
        p.insert(seg, dds);
        const std::size_t len = p.size() - 6;
        p[4] = char(len >> 8);
        p[5] = char(len & 0xFF);
        out += p;
        at += total;
    }
    return out;
}

TEST_F(DvbSubTest, APageCarriesTheDisplaySizeTheStreamDeclares) {
    feed(withDisplaySize(pesBytes(stb::test::readFile(capture())), 1920, 1080));
    ASSERT_EQ(12u, got.pages.size());
    for (const Page& p : got.pages) {
        EXPECT_EQ(1920, p.width);
        EXPECT_EQ(1080, p.height);
    }
}

// A PES packet of the given segments, without a PTS.
std::string pesOf(const std::string& segments) {
    const std::string body = std::string("\x80\x00\x00\x20\x00", 5) + segments + "\xFF";
    return kStartCode + char(body.size() >> 8) + char(body.size() & 0xFF) + body;
}
std::string regionSegment(std::uint8_t id, unsigned w, unsigned h) {
    return std::string{'\x0F', '\x11', '\0', '\x01', '\0', '\x0A', char(id), '\x08', char(w >> 8), char(w & 0xFF),
                       char(h >> 8), char(h & 0xFF), '\x08', '\0', '\0', '\0'};
}

TEST_F(DvbSubTest, RegionsLargerThanTheDisplayOrPastTheBudgetAreRefusedAndTheCaptureStillDecodes) {
    // The fuzzer's find: one region of 65375 x 28672 made the decoder allocate and fill
    // 1.8 GB; then a display of 65536 x 65536 and eight full HD regions, twice the budget.
    std::string hostile = pesOf(regionSegment(0x77, 65375, 28672));
    std::string many("\x0F\x14\0\x01\0\x05\0\xFF\xFF\xFF\xFF", 11);
    for (std::uint8_t id = 0x80; id < 0x88; ++id) many += regionSegment(id, 1920, 1080);
    hostile += pesOf(many);
    testing::internal::CaptureStderr();
    feed(hostile + pesBytes(stb::test::readFile(capture())));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("dvbsub: feed: PID 0: 1 subtitle region(s) refused: larger than the display (720x576)"))
        << err;
    EXPECT_NE(std::string::npos, err.find("4 subtitle region(s) refused")) << err;
    expectSamePages(ffmpegPages(capture()), got.pages);
}

TEST_F(DvbSubTest, AnAbsentAdapterIsRefusedWithALineNamingIt) {
    writeBoxFile("/sim/dvb/adapter0/absent", "");
    testing::internal::CaptureStderr();
    const int fd = dvb_sub_open_pid(sub, kSubtitlePid, "/dev/dvb/adapter0/demux0");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(-ENOENT, fd);
    EXPECT_NE(std::string::npos, err.find("/dev/dvb/adapter0/demux0")) << err;
    EXPECT_EQ('\n', err.back());
    EXPECT_EQ(0, stb::devport::openSimulatedCount());
}

}  // namespace
