// The teletext decoder on the French capture (ARTE, teletext PID 0x42C, subtitles on page
// 889 with the cues of its .srt): the page cache, the rendered pages against libzvbi's own
// reading of the same stream, the teletext subtitles' pictures and times, the filter on
// the tuned multiplex, and bad input.
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "KvQBoxTimer.h"
#include "KvQSTBSubtitleTimer.h"
#include "KvQSTBZvbiManager.h"
#include "control_test_env.h"
#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "testing/case_name.h"
#include "testing/damaged_captures.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "ts/ts_packet.h"

namespace dvb = stb::sim::dvb;

namespace {

constexpr int kTeletextPid = 0x42C;
constexpr std::uint32_t kHz = 522000000;

std::string capture() { return stb::test::testData("ts/fr-arte-teletext-p889.ts"); }

// The teletext PID's transport payloads, one string per packet, as a PES filter gives them.
std::vector<std::string> payloads(const std::string& ts = stb::test::readFile(capture())) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + i);
        if (p[0] != 0x47 || stb::ts::pid(p) != kTeletextPid) continue;
        const std::size_t off = stb::ts::payloadOffset(p);
        if (off < 188) out.emplace_back(ts.data() + i + off, 188 - off);
    }
    return out;
}

// libzvbi's own reading of the capture: its demultiplexer and decoder, nothing of ours.
class Reference {
public:
    Reference() : decoder(vbi_decoder_new()), demux(vbi_dvb_pes_demux_new(&lines, this)) {
        vbi_event_handler_register(decoder, VBI_EVENT_TTX_PAGE, [](vbi_event*, void*) {}, nullptr);
    }
    ~Reference() {
        vbi_dvb_demux_delete(demux);
        vbi_decoder_delete(decoder);
    }
    void feed(const std::string& bytes) {
        vbi_dvb_demux_feed(demux, reinterpret_cast<const std::uint8_t*>(bytes.data()), unsigned(bytes.size()));
    }
    vbi_decoder* decoder;

private:
    static vbi_bool lines(vbi_dvb_demux*, void* self, const vbi_sliced* s, unsigned n, int64_t pts) {
        std::vector<vbi_sliced> copy(s, s + n);
        vbi_decode(static_cast<Reference*>(self)->decoder, copy.data(), int(n), double(pts) / 90000.0);
        return TRUE;
    }
    vbi_dvb_demux* demux;
};

struct Shown {
    QImage image;
    QRect region;
    bool fullPage;
};
struct Handed {
    std::uint64_t pts;
    std::vector<QRect> rects;
    std::vector<QImage> images;
};

class TeletextTest : public stb::test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        makeFront();
        link->decoderResult = -1;  // no decoder time: subtitles are handed on at once
        ttx = std::make_unique<KvQSTBZvbiManager>();
        QObject::connect(ttx.get(), &KvQSTBZvbiManager::teletextPageImageChanged,
                         [this](QImage& image, QRect& region, bool full) { shown.push_back({image.copy(), region, full}); });
        QObject::connect(ttx->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged,
                         [this](QList<QPixmap*>* images, QList<QRect*>* rects, QSize& grid, int timeOut) {
                             Handed h{ttx->timer()->lastHandedPts(), {}, {}};
                             EXPECT_EQ(QSize(492, 250), grid);
                             EXPECT_EQ(999999, timeOut);
                             for (QRect* r : *rects) h.rects.push_back(*r);
                             for (QPixmap* p : *images) h.images.push_back(p->toImage());
                             qDeleteAll(*images);
                             handed.push_back(std::move(h));
                         });
    }
    void TearDown() override {
        ttx.reset();
        if (fe >= 0) stb::devport::close(fe);
        ControlTest::TearDown();
    }
    void settle() {
        QCoreApplication::processEvents();
        pump();
    }
    // The capture (or another stream) packet by packet, the deferred renders run between
    // packets as the broadcast's pace would let them.
    void feedCapture(const std::vector<std::string>& packets = payloads()) {
        for (const std::string& p : packets) {
            ttx->feed(reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
            settle();
        }
        settle();
    }
    std::unique_ptr<KvQSTBZvbiManager> ttx;
    std::vector<Shown> shown;
    std::vector<Handed> handed;
    int fe = -1;
};

TEST_F(TeletextTest, TheCaptureFillsTheCacheWith98PagesFrom100To889) {
    feedCapture();
    std::set<int> pages;
    int page = 100;
    for (int i = 0; i < 200; ++i) {
        ttx->showNextPage(&page, page);
        if (!pages.insert(page).second) break;
    }
    EXPECT_EQ(98u, pages.size());
    EXPECT_EQ(100, *pages.begin());
    EXPECT_EQ(889, *pages.rbegin());
    int back = 0;
    ttx->showPrevPage(&back, 100);
    EXPECT_EQ(889, back) << "stepping back from 100 wraps to the last cached page";
}

TEST_F(TeletextTest, APageIsDrawnInTheColoursLibzvbiGivesItsCells) {
    Reference ref;
    for (const std::string& p : payloads()) ref.feed(p);
    vbi_page want;
    ASSERT_TRUE(vbi_fetch_vt_page(ref.decoder, &want, 0x100, VBI_ANY_SUBNO, VBI_WST_LEVEL_3p5, 25, TRUE));
    // libzvbi keeps its colours as 0xAABBGGRR: red is 0xFF0000FF.
    EXPECT_EQ(0xFF0000FFu, want.color_map[VBI_RED]);

    feedCapture();
    ttx->showPage(100, -1);
    settle();
    ASSERT_FALSE(shown.empty());
    const Shown& page = shown.back();
    EXPECT_TRUE(page.fullPage);
    EXPECT_EQ(QRect(0, 0, 492, 250), page.region);
    ASSERT_EQ(QSize(492, 250), page.image.size());
    EXPECT_EQ(11, ttx->currentState());
    // Every blank cell is its background colour throughout, red where libzvbi says red.
    int checked = 0;
    for (int row = 0; row < want.rows; ++row)
        for (int col = 0; col < want.columns; ++col) {
            const vbi_char& ch = want.text[row * want.columns + col];
            if (ch.unicode != 0x20 || ch.size != VBI_NORMAL_SIZE) continue;
            const vbi_rgba c = want.color_map[ch.background];
            const QRgb expect = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 12; ++x)
                    ASSERT_EQ(expect, page.image.pixel(col * 12 + x, row * 10 + y) | 0xFF000000u)
                        << "cell " << col << "," << row;
            ++checked;
        }
    EXPECT_GT(checked, 100);
    vbi_unref_page(&want);
}

TEST_F(TeletextTest, ACellLibzvbiColoursRedIsRed) {
    Reference ref;
    for (const std::string& p : payloads()) ref.feed(p);
    // The first cached page with a blank cell on red, as libzvbi reads the capture.
    int found = 0, col = 0, row = 0;
    for (int pgno = 0x100; pgno <= 0x899 && !found; ++pgno) {
        if ((pgno & 0xF) > 9 || (pgno & 0xF0) > 0x90) continue;
        vbi_page pg;
        if (!vbi_fetch_vt_page(ref.decoder, &pg, pgno, VBI_ANY_SUBNO, VBI_WST_LEVEL_3p5, 25, FALSE)) continue;
        for (int i = 0; i < pg.rows * pg.columns && !found; ++i)
            if (pg.text[i].background == VBI_RED && pg.text[i].unicode == 0x20 && pg.text[i].size == VBI_NORMAL_SIZE &&
                pg.color_map[VBI_RED] == 0xFF0000FFu) {
                found = pgno;
                col = i % pg.columns;
                row = i / pg.columns;
            }
        vbi_unref_page(&pg);
    }
    ASSERT_NE(0, found) << "no page of the capture has a cell on red";
    feedCapture();
    ttx->showPage(((found >> 8) & 0xF) * 100 + ((found >> 4) & 0xF) * 10 + (found & 0xF), -1);
    settle();
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(shown.back().fullPage);
    EXPECT_EQ(qRgb(255, 0, 0), shown.back().image.pixel(col * 12 + 6, row * 10 + 5) | 0xFF000000u)
        << "page " << std::hex << found << std::dec << " cell " << col << "," << row;
}

// The cues of the .srt, in seconds from its start.
std::vector<std::pair<double, double>> cues() {
    std::ifstream in(stb::test::testData("ts/fr-arte-teletext-p889.srt"));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::regex line(R"((\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+))");
    std::vector<std::pair<double, double>> out;
    for (std::sregex_iterator i(all.begin(), all.end(), line), e; i != e; ++i) {
        auto t = [&](int k) {
            return std::stod((*i)[k]) * 3600 + std::stod((*i)[k + 1]) * 60 + std::stod((*i)[k + 2]) +
                   std::stod((*i)[k + 3]) / 1000;
        };
        out.emplace_back(t(1), t(5));
    }
    return out;
}

TEST_F(TeletextTest, SubtitlesOnPage889ComeAsTheSrtsCuesCutToTheirRows) {
    const auto srt = cues();
    ASSERT_EQ(9u, srt.size());
    ttx->showSubtitlePage(0x889);
    feedCapture();
    ASSERT_EQ(18u, handed.size());
    for (std::size_t i = 0; i < handed.size(); ++i) {
        const Handed& h = handed[i];
        // Each cue is put up after the page was erased: a clear, then its picture.
        if (i % 2 == 0) {
            EXPECT_TRUE(h.rects.empty()) << "change " << i << " clears";
            continue;
        }
        ASSERT_EQ(1u, h.rects.size()) << "change " << i;
        // Cut to the rows that hold the text, 20 to 23 at most, inside the grid.
        EXPECT_GE(h.rects[0].top(), 200) << i;
        EXPECT_LE(h.rects[0].bottom(), 239) << i;
        EXPECT_GE(h.rects[0].left(), 0);
        EXPECT_LE(h.rects[0].right(), 491);
        EXPECT_EQ(h.rects[0].size(), h.images[0].size());
        // The box is opaque where it has text, and it has some.
        EXPECT_EQ(255, qAlpha(h.images[0].pixel(h.images[0].width() / 2, h.images[0].height() / 2)));
    }
    // The changes keep the gaps of the cues: a picture at each start, the clear before it
    // at the end of the one before (the capture ends before the last cue's end).
    const std::uint64_t first = handed[1].pts;
    for (std::size_t cue = 0; cue < srt.size(); ++cue) {
        const double picture = double(handed[2 * cue + 1].pts - first) / 90000.0;
        EXPECT_NEAR(srt[cue].first - srt[0].first, picture, 0.1) << "cue " << cue + 1;
        if (cue == 0) continue;
        const double clear = double(handed[2 * cue].pts - first) / 90000.0;
        EXPECT_NEAR(srt[cue - 1].second - srt[0].first, clear, 0.1) << "end of cue " << cue;
    }
}

// The srt's cues with their lines.
std::vector<std::vector<std::string>> cueLines() {
    std::ifstream in(stb::test::testData("ts/fr-arte-teletext-p889.srt"));
    std::vector<std::vector<std::string>> out;
    std::string line;
    bool inText = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("-->") != std::string::npos) {
            out.emplace_back();
            inText = true;
        } else if (line.empty()) {
            inText = false;
        } else if (inText) {
            out.back().push_back(line);
        }
    }
    return out;
}

std::string squeezed(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\n') {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

TEST_F(TeletextTest, EachSubtitlePictureIsLibzvbisRenderingOfItsCue) {
    const auto cues = cueLines();
    ASSERT_EQ(9u, cues.size());
    // The filter opened as for French (nothing arrives on it here): region 16, as libzvbi
    // is given for the reference too.
    ttx->openPID(kTeletextPid, "fra");
    ASSERT_EQ(kTeletextPid, ttx->getPID());
    Reference ref;
    vbi_teletext_set_default_region(ref.decoder, KvQSTBZvbiManager::regionForLanguage("fra"));
    EXPECT_EQ(16, KvQSTBZvbiManager::regionForLanguage("fra"));
    ttx->showSubtitlePage(0x889);
    std::size_t seen = 0;
    int cue = 0;
    // libzvbi's demultiplexer hands on a frame's lines when the next frame begins: it is
    // fed one PES packet (two transport packets here) ahead, so that both have decoded the
    // same packets.
    const std::vector<std::string> packets = payloads();
    constexpr std::size_t kAhead = 2;
    for (std::size_t i = 0; i < kAhead && i < packets.size(); ++i) ref.feed(packets[i]);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::string& p = packets[i];
        if (i + kAhead < packets.size()) ref.feed(packets[i + kAhead]);
        ttx->feed(reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
        settle();
        for (; seen < handed.size(); ++seen) {
            const Handed& h = handed[seen];
            if (h.rects.empty()) continue;
            ASSERT_LT(cue, 9);
            vbi_page pg;
            ASSERT_TRUE(vbi_fetch_vt_page(ref.decoder, &pg, 0x889, VBI_ANY_SUBNO, VBI_WST_LEVEL_3p5, 25, FALSE));
            const QRect& r = h.rects[0];
            const int c = r.left() / 12, row = r.top() / 10, w = r.width() / 12, rows = r.height() / 10;
            char text[4096] = {0};
            const int n = vbi_print_page_region(&pg, text, sizeof text - 1, "UTF-8", FALSE, TRUE, c, row, w, rows);
            const std::string got = squeezed(std::string(text, std::size_t(std::max(n, 0))));
            for (const std::string& line : cues[std::size_t(cue)])
                EXPECT_NE(std::string::npos, got.find(squeezed(line))) << "cue " << cue + 1 << ": \"" << got << "\"";
            // Pixel for pixel libzvbi's drawing of the box, red and blue in their places.
            std::vector<std::uint8_t> rgba(std::size_t(r.width()) * std::size_t(r.height()) * 4);
            vbi_draw_vt_page_region(&pg, VBI_PIXFMT_RGBA32_LE, rgba.data(), r.width() * 4, c, row, w, rows, FALSE, TRUE);
            int differ = 0;
            for (int y = 0; y < r.height(); ++y)
                for (int x = 0; x < r.width(); ++x) {
                    const std::uint8_t* q = &rgba[(std::size_t(y) * r.width() + x) * 4];
                    differ += (h.images[0].pixel(x, y) & 0xFFFFFF) != qRgb(q[0], q[1], q[2]) - 0xFF000000u;
                }
            EXPECT_EQ(0, differ) << "cue " << cue + 1;
            vbi_unref_page(&pg);
            ++cue;
        }
    }
    EXPECT_EQ(9, cue);
    ttx->closePID();
}

TEST_F(TeletextTest, WhileTheLayerIsOpenTheSubtitlePageIsNotRendered) {
    ttx->showSubtitlePage(0x889);
    ttx->showPage(100, -1);
    feedCapture();
    EXPECT_TRUE(handed.empty());
    ttx->teletextPanelClosed();
    settle();
    EXPECT_EQ(1u, handed.size()) << "closing the layer shows the subtitle at once";
}

TEST_F(TeletextTest, Page999KeepsTheHeaderRolling) {
    ttx->showPage(999, -1);
    feedCapture();
    EXPECT_EQ(10, ttx->currentState());
    ASSERT_FALSE(shown.empty());
    for (const Shown& s : shown) {
        EXPECT_FALSE(s.fullPage);
        EXPECT_EQ(QRect(96, 0, 384, 10), s.region) << "columns 8 to 39 of row 0";
    }
}

TEST_F(TeletextTest, GarbageBetweenPacketsLosesOnlyWhatItHit) {
    std::string junk;
    for (int i = 0; i < 184; ++i) junk.push_back(char(i * 37 + 11));
    int n = 0;
    for (const std::string& p : payloads()) {
        ttx->feed(reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
        if (++n % 50 == 0) ttx->feed(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size());
        settle();
    }
    ttx->showPage(100, -1);
    settle();
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().fullPage);
}

// A damaged broadcast: stuffing units around the teletext units of every packet, line
// numbers out of order in each, a unit whose data unit id is damaged and a unit cut short.
// Only the damaged units are lost: page 889 changes, at the times and in the pictures the
// clean capture gives, and reads the same once the broadcast ends.
TEST_F(TeletextTest, ADamagedBroadcastLosesOnlyItsDamagedUnits) {
    const std::vector<std::string> damaged = payloads(stb::test::damagedArteTeletext());
    // The clean capture first, as the product reads it.
    ttx->showSubtitlePage(0x889);
    feedCapture();
    ttx->showPage(889, -1);
    settle();
    ASSERT_FALSE(shown.empty());
    const Shown page = shown.back();
    const std::vector<Handed> clean = handed;
    ASSERT_EQ(18u, clean.size());

    ttx->closePID();  // as a zap does: the cache and the demultiplexer start afresh
    handed.clear();
    shown.clear();
    ttx->showSubtitlePage(0x889);
    testing::internal::CaptureStderr();
    feedCapture(damaged);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("teletext: /dev/dvb/adapter0/demux0: PID -1: a teletext data unit cut short was dropped\n", err);
    ASSERT_EQ(clean.size(), handed.size()) << "page 889 changes as in the clean capture";
    for (std::size_t i = 0; i < clean.size(); ++i) {
        EXPECT_EQ(clean[i].pts, handed[i].pts) << "change " << i;
        EXPECT_EQ(clean[i].rects, handed[i].rects) << "change " << i;
        ASSERT_EQ(clean[i].images.size(), handed[i].images.size());
        for (std::size_t k = 0; k < clean[i].images.size(); ++k)
            EXPECT_TRUE(clean[i].images[k] == handed[i].images[k]) << "change " << i;
    }
    ttx->showPage(889, -1);
    settle();
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().fullPage);
    EXPECT_TRUE(page.image == shown.back().image) << "page 889 as the clean capture leaves it";
}

// The air comes round again with the same time stamps (a looped stream, a splice): the
// pages go on arriving, and the page asked for is drawn again from its new reception.
TEST_F(TeletextTest, PagesGoOnArrivingWhenTheTimeStampsComeRoundAgain) {
    feedCapture();
    feedCapture();
    ttx->showPage(100, -1);
    settle();
    ASSERT_FALSE(shown.empty());
    shown.clear();
    feedCapture();
    EXPECT_EQ(11, ttx->currentState());
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const Shown& s) { return s.fullPage; }))
        << "page 100 did not arrive in the third pass";
}

// A zap back to a service whose time stamps are behind the last one's: the cache, emptied by
// the switch, fills again.
TEST_F(TeletextTest, AServiceWhoseTimeStampsAreBehindTheLastOnesFillsTheCacheAgain) {
    feedCapture();
    ttx->closePID();  // as a zap does
    ttx->showPage(100, -1);
    settle();
    EXPECT_TRUE(shown.empty()) << "the previous service's pages are forgotten";
    feedCapture();
    EXPECT_EQ(11, ttx->currentState());
    ASSERT_FALSE(shown.empty()) << "no page arrived from the second service";
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const Shown& s) { return s.fullPage; }));
}

struct Language {
    const char* description;
    const char* code;
    int region;
};
const Language kLanguages[] = {
    {"est in capitals", "EST", 32}, {"empty", "", 16},        {"two letters", "fr", 16},  {"not in the table", "fra", 16},
    {"a longer word", "polski", 8}, {"Greek", "ell", 48},     {"Czech", "cze", 0},        {"Hebrew", "heb", 80},
    {"none", nullptr, 16},
};
class TeletextRegion : public ::testing::TestWithParam<Language> {};
TEST_P(TeletextRegion, TheLanguageCodeChoosesTheCharacterSetRegion) {
    EXPECT_EQ(GetParam().region, KvQSTBZvbiManager::regionForLanguage(GetParam().code));
}
INSTANTIATE_TEST_SUITE_P(Codes, TeletextRegion, ::testing::ValuesIn(kLanguages), STB_CASE_NAME(description));

TEST_F(TeletextTest, TheFilterTakesTheTunedMultiplex) {
    if (stb::test::underEmulator()) GTEST_SKIP() << "too slow under qemu-user for the tuned feed's bound";
    // The air at its own pace on the box clock, which goes on below while the page is
    // awaited.
    dvb::setSpeed(1);
    fe = dvb::layCaptureAndTune(0, kHz, capture());
    ASSERT_GE(fe, 0);
    testing::internal::CaptureStdout();
    ttx->openPID(kTeletextPid, "fra");
    const std::string out = testing::internal::GetCapturedStdout();
    advance(40);  // the tuner locks
    EXPECT_EQ(kTeletextPid, ttx->getPID());
    EXPECT_NE(std::string::npos, out.find("for PID 1068\n")) << out;
    ttx->showPage(100, -1);
    // Box time goes on while the page is awaited: the tuner's lock and the decoder's
    // renders run on it.
    EXPECT_TRUE(waitFor([&] {
        advance(10);
        return !shown.empty() && shown.back().fullPage;
    }));
    ttx->closePID();
    EXPECT_EQ(-1, ttx->getPID());
    EXPECT_EQ(0, stb::devport::openSimulatedCount() - 1) << "only the frontend is left open";
}

TEST_F(TeletextTest, AnAbsentAdapterIsALineAndStaysClosed) {
    writeBoxFile("/sim/dvb/adapter0/absent", "");
    testing::internal::CaptureStderr();
    ttx->openPID(kTeletextPid, "fra");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, ttx->getPID());
    EXPECT_EQ("open /dev/dvb/adapter0/demux0: No such file or directory\n", err);
    ttx->closePID();  // harmless
}

}  // namespace
