// The information bar on the television, for real, on both screens the box drives (HD
// 1280x720 and SD 720x576): CHANNEL_UP written to the remote's FIFO on the live core
// opens the bar, which covers its strip at the bottom of the picture as the bar lays it
// out; the video outside the strip is FFmpeg's decode of the shown picture; the progress
// bar's filled length is the provider's progress; the service name reads back with
// tesseract. Each screen size needs its own DirectFB, so each case runs in its own
// process.
#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "KvQDataTimeProvider.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQPainter.h"
#include "air/network_truth.h"
#include "core_live_shot.h"
#include "ice/ice_video_state.h"
#include "info_test_env.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "qpa/qpa_test_support.h"
#include "remote/remote_input.h"
#include "screen/picture_file.h"
#include "testing/ocr.h"

namespace {

namespace air = stb::air;
using Dp = KvQSTBInfoPanelDP;
using stb::test::Tuned;
using stb::test::videoPid;
using Shot = stb::videoprov::test::Picture;

// PSNR of the shot against the decode over the rows [top, bottom] of the picture's
// rectangle (picture coordinates, the decode's rows relative to it).
double psnrOfRows(const stb::screen::Picture& shot, const Shot& decode, const ormel::video::Rect& dest, int top,
                  int bottom) {
    Shot a, b;
    top = std::max(top, dest.y);
    bottom = std::min(bottom, dest.y + dest.height - 1);
    if (bottom < top) return 0;
    a.width = b.width = dest.width;
    a.height = b.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y)
        for (int x = dest.x; x < dest.x + dest.width; ++x) {
            a.pixels.push_back(shot.pixels[std::size_t(y) * std::size_t(shot.width) + std::size_t(x)]);
            b.pixels.push_back(
                decode.pixels[std::size_t(y - dest.y) * std::size_t(dest.width) + std::size_t(x - dest.x)]);
        }
    return stb::videoprov::test::psnr(a, b);
}

// PSNR of the shot against the decode inside a rectangle of the screen.
double psnrIn(const stb::screen::Picture& shot, const Shot& decode, const ormel::video::Rect& dest, const QRect& r) {
    Shot a, b;
    const QRect area = r.intersected(QRect(dest.x, dest.y, dest.width, dest.height));
    a.width = b.width = area.width();
    a.height = b.height = area.height();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            a.pixels.push_back(shot.pixels[std::size_t(y) * std::size_t(shot.width) + std::size_t(x)]);
            b.pixels.push_back(
                decode.pixels[std::size_t(y - dest.y) * std::size_t(dest.width) + std::size_t(x - dest.x)]);
        }
    return stb::videoprov::test::psnr(a, b);
}

int channelDistance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)));
    return d;
}

// The filled length of the progress bar's handle in the shot: the longest run of the
// handle's colour over its rows, from the middle of its left end, that stays within the
// rectangle the bar gives its handle.
int filledLength(const stb::screen::Picture& shot, const QRect& handle) {
    int longest = 0;
    const int start = handle.left() + std::min(handle.height(), handle.width()) / 2;
    for (int y = std::max(handle.top(), 0); y <= handle.bottom() && y < shot.height; ++y) {
        const std::uint32_t* row = &shot.pixels[std::size_t(y) * std::size_t(shot.width)];
        const std::uint32_t colour = row[start];
        int right = start, left = start;
        while (right + 1 < shot.width && channelDistance(row[right + 1], colour) <= 24) ++right;
        while (left > 0 && channelDistance(row[left - 1], colour) <= 24) --left;
        // A row of the track's outline or of the panel runs on past the handle's ends.
        if (left < handle.left() - 2 || right > handle.right() + 2) continue;
        longest = std::max(longest, right - left + 1);
    }
    return longest;
}

// A part of the shot, scaled up three times for the reader.
stb::screen::Picture enlarged(const stb::screen::Picture& shot, const QRect& r) {
    const QRect area = r.intersected(QRect(0, 0, shot.width, shot.height));
    stb::screen::Picture out;
    out.width = area.width() * 3;
    out.height = area.height() * 3;
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[std::size_t(y) * std::size_t(out.width) + std::size_t(x)] =
                shot.pixels[std::size_t(area.top() + y / 3) * std::size_t(shot.width) +
                            std::size_t(area.left() + x / 3)];
    return out;
}

std::string lettersOf(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        if (std::isalnum(c)) out += char(std::tolower(c));
    return out;
}

class BarOnScreen : public stb::test::SuiteOnTheScreen<stb::test::InfoTest> {
protected:
    // DirectFB with the remote's FIFO and the screen's picture lives as long as the
    // process: it starts in a box root of the suite's own, on our Qt plugin.
    static void startIn(const char* mode) { startOnPlugin("info_screen", mode, "info_screen_test"); }
    void SetUp() override {
        InfoTest::SetUp();
        ASSERT_EQ("", stb::test::layLiveBox(rootDir()));
        startLiveProduct();
    }
    void TearDown() override {
        InfoTest::TearDown();
        installOrmelStbParts(COrmelStbParts{});
    }
    void press(const std::string& key) { remote(key + "\n"); }
    bool changeDone() {
        return waitFor([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); });
    }
    Tuned tunedOn(int userChannel) { return stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), absOf(userChannel)); }
    // Television in the clear whose chosen sound is MPEG audio (the picture is paced by
    // the sound, so holding the sound holds the picture).
    bool pacedTelevision(int userChannel) {
        const Tuned t = tunedOn(userChannel);
        if (!t.service || t.service->scrambled || t.service->width == 0) return false;
        const int chosen = db->getResolvedAudioPID(absOf(userChannel)).pid;
        for (const air::AirStream& st : t.service->streams)
            if (st.pid == chosen && st.codec == "mp2") return true;
        return false;
    }

    // CHANNEL_UP onto a paced television channel; the bar on the shot of the screen.
    void barCoversItsStripOverTheVideo(int W, int H) {
        ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
        int from = 0;
        for (int n = 1; n < 7 && !from; ++n)
            if (pacedTelevision(n + 1)) from = n;
        ASSERT_GT(from, 0) << "no television channel with MPEG sound after another";
        tuner->setUserChannelNo(from);
        proxy->requestChannelChange(tuner->absChannel);
        ASSERT_TRUE(changeDone());
        press("CHANNEL_UP");
        ASSERT_TRUE(waitFor([&] { return tuner->userChannel == from + 1 && bar->visible; }));
        ASSERT_TRUE(changeDone());
        const Tuned t = tunedOn(from + 1);
        ASSERT_NE(t.service, nullptr);
        SCOPED_TRACE(t.service->name);
        ASSERT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid(*t.service); }));
        ASSERT_TRUE(waitFor([&] { return bar->chName->getContent() == tuner->serviceName; }));

        // The strip as the bar lays it out on this screen: the framed base panel at
        // (0.05, 0.725) of the screen, 0.9 x 0.225 of it.
        ASSERT_EQ(canvas->width(), W);
        ASSERT_EQ(canvas->height(), H);
        const QRect base = bar->basePanel->getBoundingRect();
        EXPECT_EQ(base.left(), int(float(W) * 0.05f));
        EXPECT_EQ(base.top(), int(float(H) * 0.725f));
        EXPECT_EQ(base.width(), int(float(W) * 0.9f));
        EXPECT_EQ(base.height(), int(float(H) * 0.225f));

        // A shot with the bar open and its progress unchanged across it, whose picture is
        // FFmpeg's decode of the picture shown before it or of the next one, when that came
        // within one picture's time.
        COrmelStb* stb = COrmelStb::runTime.load();
        ASSERT_NE(stb, nullptr);
        COrmelVideoProvider* provider = stb->getTVjobVideoManager()->getVideoProvider();
        ASSERT_TRUE(waitFor([&] {
            const ormel::video::Rect src = provider->lastSource();
            return src.width == t.service->width && src.height == t.service->height;
        }));
        const ormel::video::Rect dest = provider->lastDestination(2);
        EXPECT_EQ(dest.x, 0);
        EXPECT_EQ(dest.y, 0);
        EXPECT_EQ(dest.width, W) << "the picture fills the screen";
        EXPECT_EQ(dest.height, H) << "the picture fills the screen";
        const std::string map = "0:i:" + std::to_string(t.service->streams[0].pid);
        const std::string airFile = stb::videoprov::test::airFile(rootDir(), t.hz);
        std::map<std::int64_t, Shot> decoded;
        // The picture the air played at a PTS is the file's at the file's own time.
        auto decodeOf = [&](std::int64_t pts, std::string* why) -> const Shot& {
            auto it = decoded.find(pts);
            if (it == decoded.end()) {
                const std::int64_t own = stb::videoprov::test::airFilePts(airFile, t.service->streams[0].pid, pts);
                it = decoded
                         .emplace(pts, stb::videoprov::test::ffmpegFrame(airFile, map, double(own) / 90000.0,
                                                                         dest.width, dest.height, why))
                         .first;
            }
            return it->second;
        };
        // The filled length the handle must show for a progress, in whole pixels.
        auto wantedFor = [&](int p) {
            const QRect track = bar->progBar->getBoundingRect();
            const int barH = std::min(track.height(), KvQPainter::getBarWidth());
            const int trackWidth = int(float(bar->basePanel->getContentRect().width()) * 0.236f);
            return std::max(double(barH), std::floor(double(trackWidth) * p / 100.0));
        };
        stb::screen::PictureReader reader(suiteRoot());
        stb::screen::Picture shot;
        const Shot* decode = nullptr;
        int progress = -1;
        QRect handle;
        double above = 0, below = 0, best = 0;
        std::string why;
        const bool taken = waitFor([&] {
            if (!bar->visible || extView->visible) {
                // The proxy's hide timer closed the bar: INFO opens it again.
                why = "the bar closed";
                if (!extView->visible) {
                    press("INFO");
                    waitFor([&] { return bar->visible; });
                }
                return false;
            }
            progress = bar->progBar->getProgress();
            handle = bar->progBar->getHandleRect();
            const std::int64_t pts = stb::corelive::shownPts();
            if (pts == 0 || reader.fetch(shot, 20000) != stb::screen::ReadResult::Ok) {
                why = "no shot from " + reader.path();
                return false;
            }
            const std::int64_t after = stb::corelive::shownPts();
            if (shot.width != W || shot.height != H) {
                why = "a shot of " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
                return false;
            }
            if (!bar->visible || extView->visible || bar->progBar->getProgress() != progress) {
                why = "the bar changed during the shot";
                return false;
            }
            std::vector<std::int64_t> candidates{pts};
            if (after != pts) {
                if (after < pts || after - pts > 90000 / 20) return false;
                candidates.push_back(after);
            }
            for (std::int64_t c : candidates) {
                const Shot& d = decodeOf(c, &why);
                if (d.pixels.empty()) continue;
                // The rows above the strip and its edge icons, and those below it.
                above = psnrOfRows(shot, d, dest, dest.y, base.top() - 3);
                below = psnrOfRows(shot, d, dest, base.bottom() + 3, dest.y + dest.height - 1);
                best = std::max(best, std::min(above, below));
                if (above >= 35.0 && below >= 35.0) {
                    // A slow machine may show the paint of a progress the bar has left:
                    // the shot is taken again until the screen shows the bar's progress.
                    const double filled = double(filledLength(shot, handle));
                    if (std::abs(filled - wantedFor(progress)) > 1.0) {
                        why = "the shot fills " + std::to_string(filled) + " px of the bar's " +
                              std::to_string(wantedFor(progress));
                        return false;
                    }
                    decode = &d;
                    return true;
                }
            }
            return false;
        });
        ASSERT_TRUE(taken) << "the video outside the bar is not the decoded picture: best " << best << " dB (above "
                           << above << ", below " << below << ") " << why;

        // Inside the strip the bar, not the video.
        const QRect inside = base.adjusted(4, 4, -4, -4);
        EXPECT_LT(psnrIn(shot, *decode, dest, inside), 25.0) << "the bar does not cover its strip";

        // The handle's filled length is the progress the provider published.
        const int published = value(Dp::PROGRESS_PREC).toInt();
        EXPECT_EQ(progress, published);
        ASSERT_GE(progress, 1);
        const QRect track = bar->progBar->getBoundingRect();
        EXPECT_NEAR(double(filledLength(shot, handle)), wantedFor(progress), 1.0)
            << "progress " << progress << " of the track " << track.width() << " handle " << handle.x() << ","
            << handle.y() << " " << handle.width() << "x" << handle.height();

        // The service name, as a viewer reads it.
        const QRect nameRect = bar->chName->getBoundingRect().adjusted(-4, -4, 4, 4);
        const std::string png = suiteRoot() + "/name.png";
        ASSERT_TRUE(stb::screen::savePng(enlarged(shot, nameRect), png)) << png;
        const stb::test::ProcessResult read = stb::test::readText(png, {"--psm", "7"});
        ASSERT_EQ(read.exitStatus, 0) << stb::test::describe(read);
        EXPECT_NE(lettersOf(read.out).find(lettersOf(t.service->name)), std::string::npos)
            << read.out << " for " << t.service->name;
    }
};

class BarOnHdScreen : public BarOnScreen {
protected:
    static void SetUpTestSuite() { startIn("1280x720"); }
};
class BarOnSdScreen : public BarOnScreen {
protected:
    static void SetUpTestSuite() { startIn("720x576"); }
};

// Under qemu-user a shot and its comparison take longer than the bar stays up.
constexpr const char* kTooSlowUnderQemu = "the shots outlast the bar's display time under qemu-user";

TEST_F(BarOnHdScreen, ChannelUpShowsTheBarInItsStripOverTheVideo) {
    if (stb::test::underEmulator()) GTEST_SKIP() << kTooSlowUnderQemu;
    barCoversItsStripOverTheVideo(1280, 720);
}
TEST_F(BarOnSdScreen, ChannelUpShowsTheBarInItsStripOverTheVideo) {
    if (stb::test::underEmulator()) GTEST_SKIP() << kTooSlowUnderQemu;
    barCoversItsStripOverTheVideo(720, 576);
}

}  // namespace
