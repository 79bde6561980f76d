// stb-screen and the VNC server against a box running in this test: the same picture
// from stb-screen --shot, from the box itself and from Debian's vncsnapshot.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "air/network_truth.h"
#include "boxroot/boxroot.h"
#include "dfb/chip_directfb.h"
#include "dfb/dfb_setup.h"
#include "screen/picture_file.h"
#include "screen/vnc_server.h"
#include "testing/box_root_test.h"
#include "testing/rfb_viewer.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "ts_program.h"
#include "videoprov/provider_harness.h"

namespace {

using stb::screen::Picture;
using stb::test::RfbViewer;
using stb::test::runProcess;

// Decodes a picture file with FFmpeg into RGB bytes.
bool decode(const std::string& file, int w, int h, std::string& rgb) {
    const auto r = runProcess({"ffmpeg", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    rgb = r.out;
    return r.exitStatus == 0 && rgb.size() == std::size_t(w) * std::size_t(h) * 3;
}

double psnr(const Picture& p, const std::string& rgb) {
    double se = 0;
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const int ours = int((p.pixels[i] >> (16 - 8 * c)) & 0xFF);
            const int theirs = std::uint8_t(rgb[i * 3 + std::size_t(c)]);
            se += double(ours - theirs) * (ours - theirs);
        }
    const double mse = se / (double(p.pixels.size()) * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class StbScreen : public stb::test::BoxRootTest {
protected:
    void TearDown() override {
        stb::screen::vnc::stop();
        if (osd_) osd_->Release(osd_);
        if (video_) video_->Release(video_);
        for (auto* l : layers_) l->Release(l);
        if (dfb_) dfb_->Release(dfb_);
        ::unsetenv("STB_VNC_PORT");
        BoxRootTest::TearDown();
    }
    // A box showing a blue "video" under a half-transparent OSD with text-like stripes.
    void startBox() {
        ::unsetenv("STB_DFB_SYSTEM");
        ASSERT_EQ(stb::dfb::create(&dfb_, {1280, 720}), DFB_OK);
        video_ = surface(2);
        osd_ = surface(0);
        ASSERT_TRUE(video_ && osd_);
        video_->SetColor(video_, 0x20, 0x40, 0xC0, 0xFF);
        video_->FillRectangle(video_, 0, 0, 1280, 720);
        osd_->Clear(osd_, 0, 0, 0, 0);
        osd_->SetColor(osd_, 0xFF, 0xFF, 0xFF, 0x80);
        for (int y = 500; y < 650; y += 16) osd_->FillRectangle(osd_, 80, y, 1120, 8);
        osd_->SetColor(osd_, 0xE0, 0x20, 0x20, 0xFF);
        osd_->FillRectangle(osd_, 40, 40, 300, 120);
        osd_->Flip(osd_, nullptr, DSFLIP_NONE);
    }
    IDirectFBSurface* surface(int id) {
        IDirectFBDisplayLayer* l = nullptr;
        IDirectFBSurface* s = nullptr;
        if (dfb_->GetDisplayLayer(dfb_, DFBDisplayLayerID(id), &l) != DFB_OK) return nullptr;
        layers_.push_back(l);
        if (l->SetCooperativeLevel(l, DLSCL_EXCLUSIVE) != DFB_OK || l->SetOpacity(l, 0xFF) != DFB_OK ||
            l->GetSurface(l, &s) != DFB_OK)
            return nullptr;
        return s;
    }
    Picture boxPicture() {
        Picture p;
        stb::screen::PictureReader reader;
        EXPECT_EQ(reader.fetch(p, 20000), stb::screen::ReadResult::Ok);
        return p;
    }
    // The box above, served over VNC on a free port; the port.
    int startBoxServingVnc() {
        const int port = stb::test::freeVncPort();
        EXPECT_GT(port, 5900);
        ::setenv("STB_VNC_PORT", std::to_string(port).c_str(), 1);
        startBox();
        EXPECT_EQ(stb::screen::vnc::port(), port);
        return port;
    }
    // Debian's VNC viewer's picture of the box, saved as JPEG at its best quality.
    stb::test::ProcessResult vncSnapshot(int port, const std::string& jpg) {
        return runProcess({"vncsnapshot", "-quiet", "-allowblank", "-quality", "100",
                           "127.0.0.1:" + std::to_string(port - 5900), jpg});
    }
    std::vector<std::string> screenTool(std::vector<std::string> args) {
        args.insert(args.begin(), STB_SCREEN_BIN);
        return args;
    }

    IDirectFB* dfb_ = nullptr;
    std::vector<IDirectFBDisplayLayer*> layers_;
    IDirectFBSurface* video_ = nullptr;
    IDirectFBSurface* osd_ = nullptr;
};

TEST_F(StbScreen, ShotOfARunningBoxIsThePictureItShows) {
    startBox();
    const Picture own = boxPicture();
    const std::string png = rootDir() + "/shot.png";
    const auto r = runProcess(screenTool({"--root", rootDir(), "--shot", png}));
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    std::string rgb;
    ASSERT_TRUE(decode(png, 1280, 720, rgb));
    EXPECT_EQ(psnr(own, rgb), 99.0);  // lossless: the very same pixels
}

TEST_F(StbScreen, VncViewerSeesTheSamePictureAsTheShot) {
    if (!stb::test::haveProgram("vncsnapshot"))
        GTEST_SKIP() << "vncsnapshot (Debian package vncsnapshot) is not installed";
    const int port = startBoxServingVnc();
    ASSERT_FALSE(HasFailure());
    const std::string jpg = rootDir() + "/vnc.jpg", png = rootDir() + "/shot.png";
    const auto snap = vncSnapshot(port, jpg);
    ASSERT_EQ(snap.exitStatus, 0) << stb::test::describe(snap);
    const auto shot = runProcess(screenTool({"--root", rootDir(), "--shot", png}));
    ASSERT_EQ(shot.exitStatus, 0) << stb::test::describe(shot);
    std::string viaVnc, viaShot;
    ASSERT_TRUE(decode(jpg, 1280, 720, viaVnc)) << "vncsnapshot's picture is not 1280x720";
    ASSERT_TRUE(decode(png, 1280, 720, viaShot));
    const Picture own = boxPicture();
    EXPECT_EQ(psnr(own, viaShot), 99.0);
    // The viewer gets the pixels exactly; only its JPEG file is lossy.
    EXPECT_GE(psnr(own, viaVnc), 35.0);
}

TEST_F(StbScreen, AViewerComingAfterTheLastOneLeftSeesThePictureOfThen) {
    // The server lets go of its pictures when the last viewer leaves; the next one must
    // still get the box's picture of its own moment, whole.
    if (!stb::test::haveProgram("vncsnapshot"))
        GTEST_SKIP() << "vncsnapshot (Debian package vncsnapshot) is not installed";
    const int port = startBoxServingVnc();
    ASSERT_FALSE(HasFailure());
    const std::string jpg = rootDir() + "/vnc.jpg";
    std::string viaVnc;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // A picture that shares nothing with the first: green video, a yellow box.
            video_->SetColor(video_, 0x20, 0xC0, 0x40, 0xFF);
            video_->FillRectangle(video_, 0, 0, 1280, 720);
            osd_->Clear(osd_, 0, 0, 0, 0);
            osd_->SetColor(osd_, 0xF0, 0xE0, 0x10, 0xFF);
            osd_->FillRectangle(osd_, 600, 300, 400, 200);
            osd_->Flip(osd_, nullptr, DSFLIP_NONE);
        }
        const auto snap = vncSnapshot(port, jpg);
        ASSERT_EQ(snap.exitStatus, 0) << "round " << round << ": " << stb::test::describe(snap);
        ASSERT_TRUE(decode(jpg, 1280, 720, viaVnc)) << "round " << round << ": not 1280x720";
        EXPECT_GE(psnr(boxPicture(), viaVnc), 35.0) << "round " << round;
    }
}

TEST_F(StbScreen, KeysOfTheViewerReachTheKeyHandler) {
    // The handler is what the remote-key input installs; here it records.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::uint32_t, bool>> keys;
    stb::screen::vnc::setKeyHandler([&](std::uint32_t k, bool down) {
        std::lock_guard<std::mutex> g(m);
        keys.emplace_back(k, down);
        cv.notify_all();
    });
    const int port = stb::test::freeVncPort();
    ::setenv("STB_VNC_PORT", std::to_string(port).c_str(), 1);
    startBox();
    RfbViewer viewer;
    ASSERT_TRUE(viewer.connect(port));
    EXPECT_EQ(viewer.width(), 1280);
    EXPECT_EQ(viewer.height(), 720);
    viewer.key(0xFF0D, true);  // Return
    viewer.key(0xFF0D, false);
    viewer.key('a', true);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return keys.size() >= 3; }));
        EXPECT_EQ(keys[0], std::make_pair(std::uint32_t(0xFF0D), true));
        EXPECT_EQ(keys[1], std::make_pair(std::uint32_t(0xFF0D), false));
        EXPECT_EQ(keys[2], std::make_pair(std::uint32_t('a'), true));
    }
    stb::screen::vnc::setKeyHandler({});
}

TEST(StbScreenVnc, ARefusedPortIsSaidAndServesNothing) {
    ::setenv("STB_VNC_PORT", "99999", 1);
    EXPECT_FALSE(stb::screen::vnc::startFromEnvironment());
    EXPECT_EQ(stb::screen::vnc::port(), 0);
    stb::screen::vnc::stop();  // the attempt counts as the process's one: the next test's is its own
    ::unsetenv("STB_VNC_PORT");
}

namespace {
// A socket listening on 127.0.0.1 at `port` (0: any free one); its port, -1 when refused.
int listenOn(int& fd, int port = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) return -1;
    socklen_t length = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return -1;
    return ntohs(a.sin_port);
}

// Another program holding a listening socket: a child process that keeps `fd` (closed
// here) until it is killed.
struct PortHolder {
    pid_t pid = -1;
    explicit PortHolder(int fd) {
        pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        ::close(fd);
    }
    ~PortHolder() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};
}  // namespace

// The screen's code is in the program and in the Qt plugin: the second of the two to start
// finds the port served by its own process and says nothing.
TEST(StbScreenVnc, APortThisProcessServesIsKeptWithoutAWord) {
    int fd = -1;
    const int port = listenOn(fd);
    ASSERT_GT(port, 0) << std::strerror(errno);
    ::setenv("STB_VNC_PORT", std::to_string(port).c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(stb::screen::vnc::startFromEnvironment());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stb::screen::vnc::port(), port);
    stb::screen::vnc::stop();
    ::close(fd);
    ::unsetenv("STB_VNC_PORT");
}

// A second box whose port another box holds: it serves the next free port, says which, and
// a viewer watches it there.
TEST_F(StbScreen, APortAnotherBoxHoldsPassesToTheNextFreeOneWhichTheBoxSays) {
    int fd = -1;
    const int held = listenOn(fd);
    ASSERT_GT(held, 0) << std::strerror(errno);
    PortHolder other(fd);
    ASSERT_GT(other.pid, 0) << std::strerror(errno);
    ::setenv("STB_VNC_PORT", std::to_string(held).c_str(), 1);
    testing::internal::CaptureStderr();
    startBox();
    const std::string said = testing::internal::GetCapturedStderr();
    const int served = stb::screen::vnc::port();
    ASSERT_GT(served, held) << said;
    ASSERT_LT(served, held + 100) << said;
    EXPECT_NE(said.find("localhost port " + std::to_string(held) + " is taken; VNC viewers watch the screen on port " +
                        std::to_string(served) + " "),
              std::string::npos)
        << said;
    RfbViewer viewer;
    ASSERT_TRUE(viewer.connect(served));
    EXPECT_EQ(viewer.width(), 1280);
    EXPECT_EQ(viewer.height(), 720);
}

// The same in the Qt plugin's copy of the screen's code, which starts after the program's:
// the port after the one held elsewhere is its own process's, kept without a word.
TEST(StbScreenVnc, PastAPortHeldElsewhereThePortThisProcessServesIsKept) {
    int heldFd = -1, ownFd = -1, held = -1;
    for (int tries = 0; tries < 50 && held < 0; ++tries) {
        held = listenOn(heldFd);
        if (held > 0 && held < 65535 && listenOn(ownFd, held + 1) == held + 1) break;
        if (heldFd >= 0) ::close(heldFd);
        if (ownFd >= 0) ::close(ownFd);
        heldFd = ownFd = held = -1;
    }
    ASSERT_GT(held, 0) << "no two free ports side by side";
    PortHolder other(heldFd);
    ASSERT_GT(other.pid, 0) << std::strerror(errno);
    ::setenv("STB_VNC_PORT", std::to_string(held).c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(stb::screen::vnc::startFromEnvironment());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stb::screen::vnc::port(), held + 1);
    stb::screen::vnc::stop();
    ::close(ownFd);
    ::unsetenv("STB_VNC_PORT");
}

TEST_F(StbScreen, ArgumentsAndAbsentBoxesAreRefusedWithReasons) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, ""},
        {{"--shot", "x.png"}, 2, "--root is required"},
        {{"--root", rootDir()}, 2, "--shot is required"},
        {{"--root", rootDir() + "/none", "--shot", "x.png"}, 2, "is not a folder"},
        {{"--root", rootDir(), "--shot", "x.png", "--at", "1"}, 2, "go with --play"},
        {{"--root", rootDir(), "--shot", "x.png", "--play", "a.ts"}, 2, "--play needs --at"},
        {{"--root", rootDir(), "--shot", "x.png", "--play", "a.ts", "--at", "-1"}, 2, "is not a stream time"},
        {{"--root", rootDir(), "--frobnicate"}, 2, "unknown argument"},
        {{"--root", rootDir(), "--shot", rootDir() + "/x.png"}, 1, "no box runs on"},
        {{"--root", rootDir(), "--shot", "x.png", "--play", rootDir() + "/a.ts", "--at", "1"}, 1, "cannot open"},
    };
    for (const Case& c : cases) {
        const auto r = runProcess(screenTool(c.args));
        EXPECT_EQ(r.exitStatus, c.status) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.out.find("Usage: stb-screen"), std::string::npos);
        }
    }
}

TEST_F(StbScreen, PlayWithoutDecodingSaysWhyItCannotAndEnds) {
    const std::string ts = stb::test::testData("ts/uk-bbcnews-dvbsub.ts");
    const auto r = runProcess(screenTool({"--root", rootDir(), "--play", ts, "--at", "50", "--shot", rootDir() + "/x.png"}),
                              {"STB_DECODE=0"}, {}, 120000);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find("STB_DECODE=0 turns decoding off"), std::string::npos) << r.err;
}

// What stb-screen --play says of the picture it saved: its PTS and the first picture's.
struct Shown {
    long long pts = -1, first = -1;
};
Shown shownPicture(const std::string& out) {
    Shown s;
    const auto at = out.find("the picture of PTS ");
    const auto from = out.find("(PTS ");
    if (at == std::string::npos || from == std::string::npos) return s;
    s.pts = std::atoll(out.c_str() + at + 19);
    s.first = std::atoll(out.c_str() + from + 5);
    return s;
}

// stb-screen --play of `ts` (`extra` its further arguments) to `at` seconds after the first
// picture, its shot saved to `png`: the picture it shows is the one at `at`, what it said
// of it in `shown`.
void playTo(const std::string& root, const std::string& ts, double at, const std::string& png, Shown* shown,
            const std::vector<std::string>& extra = {}) {
    char atText[32];
    std::snprintf(atText, sizeof atText, "%.3f", at);
    std::vector<std::string> args{STB_SCREEN_BIN, "--root", root, "--play", ts};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--at", atText, "--shot", png});
    const auto r = runProcess(args, {}, {}, 300000);
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    *shown = shownPicture(r.out);
    ASSERT_GE(shown->first, 0) << r.out;
    EXPECT_EQ(shown->pts - shown->first, std::llround(at * 90000)) << r.out;
}

// The shot `png` is FFmpeg's decode of the picture of PTS `pts` of the stream `map` of
// `ts`, scaled to the screen (decoded through `scratch`; default: beside `ts`).
void expectShotIsFfmpegsPicture(const std::string& png, const std::string& ts, const std::string& map, long long pts,
                                const std::string& scratch = "") {
    namespace vt = stb::videoprov::test;
    const auto got = runProcess({"ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    ASSERT_EQ(got.out.size(), std::size_t(1280) * 720 * 4) << got.err;
    vt::Picture ours;
    ours.width = 1280;
    ours.height = 720;
    ours.pixels.resize(std::size_t(1280) * 720);
    std::memcpy(ours.pixels.data(), got.out.data(), got.out.size());
    std::string error;
    const vt::Picture want = vt::ffmpegFrame(ts, map, double(pts) / 90000.0, 1280, 720, &error, scratch);
    ASSERT_FALSE(want.pixels.empty()) << error;
    EXPECT_GE(vt::psnr(ours, want), 35.0);
}

TEST_F(StbScreen, PlayShowsTheStreamOnTheMainVideoLayer) {
    if (stb::test::underEmulator())
        GTEST_SKIP() << "under qemu-user the emulated software decoding of the stream is too slow for the test";
    const std::string ts = stb::test::testData("ts/uk-bbcnews-dvbsub.ts");
    const std::string png = rootDir() + "/play.png";
    const auto r =
        runProcess(screenTool({"--root", rootDir(), "--play", ts, "--at", "2", "--shot", png}), {}, {}, 300000);
    ASSERT_EQ(r.exitStatus, 0) << stb::test::describe(r);
    const Shown shown = shownPicture(r.out);
    ASSERT_GE(shown.first, 0) << r.out;
    // The first picture at or after that time (25 a second): the box clock of --play steps
    // picture by picture, so none is dropped even on a loaded machine.
    EXPECT_GE(shown.pts - shown.first, 2 * 90000) << r.out;
    EXPECT_LT(shown.pts - shown.first, 2 * 90000 + 3600) << r.out;
    std::string rgb;
    ASSERT_TRUE(decode(png, 1280, 720, rgb));
    std::size_t lit = 0;
    for (unsigned char c : rgb) lit += c > 32;
    EXPECT_GT(lit, rgb.size() / 4) << "the picture is mostly black";
}

TEST_F(StbScreen, PlayBeyondTheStreamsEndSaysHowFarItGot) {
    const std::string ts = stb::test::testData("ts/uk-bbcnews-dvbsub.ts");  // 4.7 s of video
    const auto r = runProcess(
        screenTool({"--root", rootDir(), "--play", ts, "--at", "30", "--shot", rootDir() + "/x.png"}), {}, {}, 300000);
    EXPECT_EQ(r.exitStatus, 1) << stb::test::describe(r);
    EXPECT_NE(r.err.find("did not reach 30.000 s (stopped at 4."), std::string::npos) << r.err;
}

struct ServiceCase {
    const char* name;
    std::uint16_t serviceId;
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class StbScreenPlay : public StbScreen, public ::testing::WithParamInterface<ServiceCase> {};

// The generated air's services through the decoder feed on layer 2: the composed picture is
// FFmpeg's own decode of the same frame, scaled to the screen.
TEST_P(StbScreenPlay, ComposedPictureIsFfmpegsDecodeOfTheFrameAtThatTime) {
    namespace vt = stb::videoprov::test;
    const ServiceCase c = GetParam();
    ASSERT_EQ("", vt::generateAir(rootDir()));
    const stb::air::AirMux* mux = nullptr;
    const stb::air::AirService* service = stb::air::findService(c.serviceId, &mux);
    ASSERT_TRUE(service && mux);
    int videoPid = -1;
    for (const auto& st : service->streams)
        if (st.kind == stb::air::StreamKind::Video) videoPid = st.pid;
    ASSERT_GE(videoPid, 0);
    const std::string ts = vt::airFile(rootDir(), mux->frequencyHz);
    const std::string png = rootDir() + "/play.png";
    Shown shown;  // at 1.2 s, the 30th picture after the first
    ASSERT_NO_FATAL_FAILURE(playTo(rootDir(), ts, 1.2, png, &shown, {"--program", std::to_string(c.serviceId)}));
    expectShotIsFfmpegsPicture(png, ts, "0:i:" + std::to_string(videoPid), shown.pts);
}

INSTANTIATE_TEST_SUITE_P(GeneratedServices, StbScreenPlay,
                         // 301's picture moves (a neighbouring frame is below 20 dB); 201's is 720p.
                         ::testing::Values(ServiceCase{"Mpeg2Sd", 301}, ServiceCase{"H264Hd", 201}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CaptureShot {
    const char* name;
    const char* file;
    int videoPid;
    double at;  // after the first picture; the last picture where it is the stream's length
};

void PrintTo(const CaptureShot& c, std::ostream* os) { *os << c.name; }

class StbScreenCapture : public StbScreen, public ::testing::WithParamInterface<CaptureShot> {};

// Real broadcasts entered where the capture starts, in the middle of a group of pictures:
// the picture at a time, and the stream's very last one, are FFmpeg's own.
TEST_P(StbScreenCapture, PlayShowsFfmpegsPictureOfARealBroadcastToItsLast) {
    if (stb::test::underEmulator())
        GTEST_SKIP() << "under qemu-user the emulated software decoding of the stream is too slow for the test";
    const CaptureShot c = GetParam();
    const std::string ts = stb::test::testData(std::string("ts/") + c.file);
    const std::string png = rootDir() + "/play.png";
    Shown shown;
    ASSERT_NO_FATAL_FAILURE(playTo(rootDir(), ts, c.at, png, &shown));
    expectShotIsFfmpegsPicture(png, ts, "0:i:" + std::to_string(c.videoPid), shown.pts, rootDir() + "/want.bgra");
}

INSTANTIATE_TEST_SUITE_P(
    Captures, StbScreenCapture,
    // Each after its second random-access picture (before it, FFmpeg conceals packets lost on
    // air with pictures it decoded but does not show), and at the last picture.
    ::testing::Values(CaptureShot{"FranceinfoAt3s", "fr-franceinfo-h264-sd.ts", 0x26C, 3.0},
                      CaptureShot{"FranceinfoLast", "fr-franceinfo-h264-sd.ts", 0x26C, 6.2},
                      CaptureShot{"CnewsLast", "fr-cnews-h264-hd.ts", 0x3F2, 1.72},
                      CaptureShot{"RaiMpeg2Last", "it-rai-mux-498mhz.ts", 0x200, 0.96}),
    [](const auto& info) { return std::string(info.param.name); });

// Streams made by FFmpeg for what neither the generated air nor the captures show: their
// segments (MPEG-2 of testsrc2's moving picture, one second each) follow one another in one
// transport stream, their time stamps going on.
struct MadeStream {
    const char* name;
    std::vector<const char*> sizes;  // one segment each
    double at;                       // after the first picture
};

void PrintTo(const MadeStream& c, std::ostream* os) { *os << c.name; }

class StbScreenMade : public StbScreen, public ::testing::WithParamInterface<MadeStream> {};

// The made stream `ts` of the segments' sizes; "" or FFmpeg's complaint.
std::string makeStream(const std::string& dir, const std::vector<const char*>& sizes, const std::string& ts) {
    std::string all;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string part = dir + "/part.ts";
        const auto made = runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      std::string("testsrc2=size=") + sizes[i] + ":rate=25", "-t", "1", "-c:v",
                                      "mpeg2video", "-q:v", "2", "-output_ts_offset", std::to_string(i), "-f",
                                      "mpegts", part});
        if (made.exitStatus != 0) return made.err.empty() ? "ffmpeg failed" : made.err;
        all += stb::test::readFile(part);
        std::remove(part.c_str());
    }
    return stb::test::writeFile(ts, all) ? "" : "cannot write " + ts;
}

// The main video layer holds each picture as decoded, at its own size: the composed picture
// is still FFmpeg's decode scaled to the screen, for a size no block grid divides and after
// the size changes within the stream.
TEST_P(StbScreenMade, ComposedPictureIsFfmpegsDecodeScaledToTheScreen) {
    const MadeStream c = GetParam();
    if (c.sizes.size() > 1 && stb::test::underEmulator())
        GTEST_SKIP() << "under qemu-user the emulated software decoding of the 720p segment is too slow for the test";
    const std::string ts = rootDir() + "/made.ts";
    ASSERT_EQ("", makeStream(rootDir(), c.sizes, ts));
    const std::string png = rootDir() + "/play.png";
    Shown shown;
    ASSERT_NO_FATAL_FAILURE(playTo(rootDir(), ts, c.at, png, &shown));
    expectShotIsFfmpegsPicture(png, ts, "0:v:0", shown.pts);
}

INSTANTIATE_TEST_SUITE_P(
    Made, StbScreenMade,
    ::testing::Values(MadeStream{"OddSize", {"705x397"}, 0.6},
                      MadeStream{"SdThenHd", {"720x576", "1280x720"}, 1.6},
                      MadeStream{"HdThenSmaller", {"1280x720", "544x576"}, 1.4}),
    [](const auto& info) { return std::string(info.param.name); });

// Shots taken all the while the picture changes size under them (the layer's surface takes
// each size as it comes) are whole pictures; the layer ends at the last size in the decoder's
// YUV, and the last picture shown is FFmpeg's.
TEST_F(StbScreen, ShotsWhileThePictureChangesSizeAreWholeAndTheLastIsFfmpegs) {
    if (stb::test::underEmulator())
        GTEST_SKIP() << "under qemu-user the emulated software decoding of the stream is too slow for the test";
    namespace vt = stb::videoprov::test;
    const std::string ts = rootDir() + "/made.ts";
    ASSERT_EQ("", makeStream(rootDir(), {"720x576", "1280x720", "544x576"}, ts));
    ::unsetenv("STB_DFB_SYSTEM");
    ASSERT_EQ(stb::dfb::create(&dfb_, {1280, 720}), DFB_OK);
    video_ = surface(2);
    osd_ = surface(0);
    ASSERT_TRUE(video_ && osd_);
    ASSERT_EQ(layers_.back()->SetOpacity(layers_.back(), 0), DFB_OK);  // DirectFB's desktop would cover it
    ASSERT_TRUE(stb::boxroot::layDecoderFeedSource(rootDir()));
    IDirectFBVideoProvider* provider = nullptr;
    ASSERT_EQ(dfb_->CreateVideoProvider(dfb_, stb::boxroot::path(stb::boxroot::kDecoderFeedSource).c_str(), &provider),
              DFB_OK);
    IDirectFBEventBuffer* events = nullptr;
    DFBChipStreamAttributes codecs{};
    codecs.flags = DSAF_VIDEO;
    std::snprintf(codecs.video_encoding, sizeof codecs.video_encoding, "MPEG2");
    ASSERT_EQ(IDirectFBVideoProvider_SetChipStreamAttributes(provider, codecs), DFB_OK);
    ASSERT_EQ(provider->CreateEventBuffer(provider, &events), DFB_OK);
    ASSERT_EQ(provider->PlayTo(provider, video_, nullptr, nullptr, nullptr), DFB_OK);
    {
        vt::EventLog log(events);
        vt::FeedWriter writer(ts, 0x100, -1);
        ASSERT_TRUE(writer.ok());
        stb::screen::PictureReader reader;
        // Until the buffer ran empty after the last picture (the bound only catches a hang).
        const auto exhausted = [](const vt::Event& e) {
            return e.type == DVPET_DATAEXHAUSTED && (e.dataType & DVPEDST_VIDEO);
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int shots = 0;
        while (!log.waitFor(exhausted, std::chrono::milliseconds(1))) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the stream never ended";
            Picture shot;
            ASSERT_EQ(reader.fetch(shot, 20000), stb::screen::ReadResult::Ok) << "shot " << shots;
            ASSERT_EQ(shot.width, 1280);
            ASSERT_EQ(shot.height, 720);
            ++shots;
        }
        std::printf("%d shots while the stream played\n", shots);
    }
    int w = 0, h = 0;
    DFBSurfacePixelFormat format = DSPF_UNKNOWN;
    video_->GetSize(video_, &w, &h);
    video_->GetPixelFormat(video_, &format);
    EXPECT_EQ(w, 544);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(format, DSPF_I420);
    // A shot while one picture stays shown (the position the same before and after it).
    double pos = 0, after = -1;
    Picture last;
    for (int i = 0; i < 200 && pos != after; ++i) {
        ASSERT_EQ(provider->GetPos(provider, &pos), DFB_OK);
        last = boxPicture();
        ASSERT_EQ(provider->GetPos(provider, &after), DFB_OK);
    }
    ASSERT_EQ(pos, after) << "the picture never stayed";
    provider->Stop(provider);
    events->Release(events);
    provider->Release(provider);
    std::string error;
    const vt::Picture want = vt::ffmpegFrame(ts, "0:v:0", pos, 1280, 720, &error);
    ASSERT_FALSE(want.pixels.empty()) << error;
    vt::Picture ours;
    ours.width = last.width;
    ours.height = last.height;
    ours.pixels = last.pixels;
    EXPECT_GE(vt::psnr(ours, want), 35.0) << "at " << pos << " s";
}

}  // namespace

namespace {

TEST(StbScreenProgram, PidsOfAProgrammeComeFromThePatAndPmt) {
    const std::string ts = stb::test::testData("ts/uk-bbcnews-dvbsub.ts");
    stb::screentool::ProgramPids pids;
    std::string error;
    ASSERT_TRUE(stb::screentool::findProgram(ts, 0, pids, error)) << error;
    EXPECT_EQ(pids.programNumber, 4352);
    EXPECT_EQ(pids.videoPid, 0x1F5);
    EXPECT_EQ(pids.videoType, 0x02);
    EXPECT_EQ(pids.audioPid, 0x1F6);
    EXPECT_TRUE(stb::screentool::findProgram(ts, 4352, pids, error)) << error;

    EXPECT_FALSE(stb::screentool::findProgram(ts, 77, pids, error));
    EXPECT_NE(error.find("no programme 77"), std::string::npos) << error;
    const std::string notTs = stb::test::testData("ts/README.md");
    EXPECT_FALSE(stb::screentool::findProgram(notTs, 0, pids, error));
    EXPECT_NE(error.find("is not a transport stream"), std::string::npos) << error;
}

}  // namespace
