// The product's panels on the core's real parts, the generated air and the real clock,
// wired as start-up wires them: LANGUAGE offers the German MP2 and the English AC-3 track
// of "Eins Test" and the choice changes the decoded track (its PID, and the sound in the
// WAV sink is that track's tone as FFmpeg decodes it from the air); the antenna tuning
// page scans E8 on 198.5 MHz, lists "Sieben VHF" and shows the five-sample means of the
// frequency's .signal figures, following a changed file, then lists E21's services in
// its place, lists nothing on an empty frequency, and brings the current channel's
// picture back on the screen when it closes (the OSD on our Qt plugin over the picture).
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/subprocess.h"
#include "KvQGUIListView.h"
#include "KvQSTBAntennaTune.h"
#include "KvQSTBSelectPanel.h"
#include "KvQSTBTunerState.h"
#include "coreHarness.h"
#include "core_live_shot.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_video_state.h"
#include "named_panels_live_env.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "videoprov/provider_harness.h"

namespace {

constexpr int LANGUAGE = 0xF01E, DOWN = 0xF003, OK = 0xF00B, EXIT = 0xF062;

// The pitch in Hz of 48 kHz stereo 16-bit frames: the left side's rising crossings of a
// quarter of its peak (the air's tracks are tones of different pitch); 0 for silence.
double pitchOf(const std::int16_t* stereo, std::size_t frames) {
    int peak = 0;
    for (std::size_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(int(stereo[2 * i])));
    if (peak < 40 || frames == 0) return 0;
    const int level = peak / 4;
    int rises = 0;
    bool low = false;
    for (std::size_t i = 0; i < frames; ++i) {
        const int v = stereo[2 * i];
        if (v < -level) low = true;
        if (low && v > level) {
            ++rises;
            low = false;
        }
    }
    return rises * 48000.0 / double(frames);
}

// The pitch of FFmpeg's decode of a PID of an air file's first second.
double ffmpegPitch(const std::string& file, int pid, std::string* error) {
    const auto r = stb::test::runProcess({"ffmpeg", "-v", "error", "-i", file, "-map", "0:i:" + std::to_string(pid),
                                          "-t", "1", "-ac", "2", "-ar", "48000", "-f", "s16le", "-"});
    if (r.exitStatus != 0) *error = "ffmpeg: " + stb::test::describe(r);
    std::vector<std::int16_t> pcm(r.out.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), r.out.data(), pcm.size() * 2);
    return pitchOf(pcm.data(), pcm.size() / 2);
}

class PanelsOnLiveCore : public stb::test::SuiteOnTheScreen<stb::test::NamedPanelsOnLiveCore> {
protected:
    // DirectFB with the screen's picture lives as long as the process: it starts in a box
    // root of the suite's own, on our Qt plugin.
    static void SetUpTestSuite() { startOnPlugin("named_panels_live", "1280x720", "named_panels_live_test"); }
    void SetUp() override {
        NamedPanelsOnLiveCore::SetUp();
        if (HasFatalFailure()) return;
        seeThroughOsd();
    }
    // The user channel of the generated service; 0 when none.
    int userChannelOf(int serviceId) {
        for (int n = 1; n < 60; ++n) {
            const stb::air::AirService* s = stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absOf(n));
            if (s && s->serviceId == serviceId) return n;
        }
        return 0;
    }
    // Tunes the user channel and waits for its video.
    void tuneTo(int userChannel) {
        ASSERT_NO_FATAL_FAILURE(NamedPanelsOnLiveCore::tuneTo(userChannel));
        expectVideoOf(tuner->absChannel);
    }
    // The antenna tuning page opened through the proxy and painted; null when not built.
    KvQSTBAntennaTune* openAntennaPage() {
        proxy->showNamedPanel(QStringLiteral("antennaTunePanel"));
        auto* page = dynamic_cast<KvQSTBAntennaTune*>(proxy->namedPanel);
        if (page) paint();
        return page;
    }
    void expectVideoOf(int absChannel) {
        const stb::air::AirService* s = stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absChannel);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(waitFor([&] { return ICE_VideoPid(&stb::ice::videoState()) == stb::test::videoPid(*s); }))
            << s->name << " " << ICE_VideoPid(&stb::ice::videoState());
    }
    // The channel's video decoded, and its picture on the screen with nothing over it.
    void expectPictureOf(int absChannel) {
        ASSERT_NO_FATAL_FAILURE(expectVideoOf(absChannel));
        const stb::test::Tuned t = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), absChannel);
        ASSERT_NE(t.service, nullptr);
        SCOPED_TRACE(t.service->name);
        // The scan stopped live TV; its job starts again for the channel (its PID alone
        // may be the one from before).
        ASSERT_TRUE(waitFor([&] {
            COrmelStb* core = COrmelStb::runTime.load();
            COrmelStbVideoInterface* video = core ? core->getTVjobVideoManager() : nullptr;
            return video && video->isVideoStarted();
        })) << "live TV's video job back";
        paint();
        const stb::corelive::ShotMatch shot =
            stb::corelive::waitForPictureOf(stb::videoprov::test::airFile(rootDir(), t.hz), *t.service, false, suiteRoot());
        EXPECT_TRUE(shot.matched) << "best PSNR " << shot.best << " " << shot.why;
    }
    // The pitch of the last quarter second the box played into its WAV sink; 0 before it.
    double heardPitch() {
        constexpr std::size_t kFrames = 12000;
        std::ifstream in(hostPath("/sim/audio/out.wav"), std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
        if (size < std::streamoff(44 + kFrames * 4)) return 0;
        const std::streamoff end = 44 + (size - 44) / 4 * 4;  // whole frames only
        std::vector<std::int16_t> tail(kFrames * 2);
        in.seekg(end - std::streamoff(kFrames * 4));
        if (!in.read(reinterpret_cast<char*>(tail.data()), std::streamsize(kFrames * 4))) return 0;
        return pitchOf(tail.data(), kFrames);
    }
    std::streamoff wavBytes() {
        std::ifstream in(hostPath("/sim/audio/out.wav"), std::ios::binary | std::ios::ate);
        return in ? std::streamoff(in.tellg()) : -1;
    }
    void writeSignal(const char* figures) {
        std::ofstream(hostPath("/sim/air/198500000.signal")) << figures;
    }
};

TEST_F(PanelsOnLiveCore, LanguageOffersBothTracksAndTheChoiceChangesTheDecodedOne) {
    const int eins = userChannelOf(101);
    ASSERT_GT(eins, 0);
    ASSERT_NO_FATAL_FAILURE(tuneTo(eins));
    constexpr int kGermanMp2 = 0x0102, kEnglishAc3 = 0x0103;
    ASSERT_TRUE(waitFor([] {
        const int pid = stb::ice::audioState().pid;
        return pid == kGermanMp2 || pid == kEnglishAc3;
    })) << stb::ice::audioState().pid;
    // The track not playing now is chosen.
    const bool germanNow = stb::ice::audioState().pid == kGermanMp2;
    const int wanted = germanNow ? kEnglishAc3 : kGermanMp2;
    // The two tracks' tones as FFmpeg decodes them from the air the box tunes.
    const stb::test::Tuned air = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), tuner->absChannel);
    ASSERT_NE(air.service, nullptr);
    const std::string airFile = hostPath("/sim/air/" + std::to_string(air.hz) + ".ts");
    std::string error;
    const double playingHz = ffmpegPitch(airFile, germanNow ? kGermanMp2 : kEnglishAc3, &error);
    const double wantedHz = ffmpegPitch(airFile, wanted, &error);
    ASSERT_EQ(error, "");
    ASSERT_GT(std::abs(playingHz - wantedHz), 50.0) << playingHz << " Hz and " << wantedHz << " Hz";
    // The viewer's volume full: the tone well above the coding's noise.
    proxy->setVolumeLevel(100);
    ASSERT_TRUE(waitFor([&] { return front->poolUsed() == 0; })) << "the core's answer to the volume";
    constexpr double kNear = 20.0;  // Hz: the crossings of a quarter second, give or take
    EXPECT_TRUE(waitFor([&] { return std::abs(heardPitch() - playingHz) < kNear; }))
        << "heard " << heardPitch() << " Hz (" << wavBytes() << " bytes of sound), the playing track's tone " << playingHz << " Hz";
    key(LANGUAGE);
    auto* list = dynamic_cast<KvQSTBSelectPanel*>(proxy->selectPanel);
    ASSERT_NE(list, nullptr);
    const QStringList codes = list->selectValues;
    ASSERT_EQ(codes.size(), 3) << codes.join(" | ").toStdString();  // automatic, German MP2, English AC-3
    int row = -1;
    for (int i = 1; i < codes.size(); ++i)
        if (codes[i].startsWith(germanNow ? "eng" : "deu")) row = i;
    ASSERT_GT(row, 0) << codes.join(" | ").toStdString();
    paint();
    while (list->currentRow() < row) key(DOWN);
    key(OK);
    EXPECT_EQ(proxy->selectPanel, nullptr);
    EXPECT_TRUE(waitFor([&] { return stb::ice::audioState().pid == wanted; })) << stb::ice::audioState().pid;
    EXPECT_TRUE(waitFor([&] { return std::abs(heardPitch() - wantedHz) < kNear; }))
        << "heard " << heardPitch() << " Hz, the chosen track's tone " << wantedHz << " Hz";
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(tuner->absChannel), codes[row]);
}

TEST_F(PanelsOnLiveCore, AntennaTuningScansE8AndShowsItsSignalThenTheChannelComesBack) {
    writeSignal("strength=0x0071\nber=4\n");  // 68 % and a BER figure of 88
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    const int current = tuner->absChannel;
    KvQSTBAntennaTune* page = openAntennaPage();
    ASSERT_NE(page, nullptr);
    const int row = page->rowFrequencies().indexOf(198500000u);
    ASSERT_GE(row, 0);
    while (page->freqList->getDataIndex() < row) key(DOWN);
    key(OK);
    auto value = [&](const std::string& n) { return *page->getDataByName(n); };
    EXPECT_TRUE(waitFor([&] { return value(KvQSTBAntennaTune::CHANNELS_LIST).split(';').contains("Sieben VHF"); }))
        << value(KvQSTBAntennaTune::CHANNELS_LIST);
    EXPECT_TRUE(waitFor([&] {
        return value(KvQSTBAntennaTune::STRENGTH_NUMBER) == "68" && value(KvQSTBAntennaTune::BER_NUMBER) == "88";
    })) << value(KvQSTBAntennaTune::STRENGTH_NUMBER) << " " << value(KvQSTBAntennaTune::BER_NUMBER);
    // The tuner reads the figures when it locks: the same channel chosen again retunes.
    writeSignal("strength=0x0078\nber=4\n");  // 73 %
    ASSERT_TRUE(waitFor([&] { return page->freqList->isSelected(); }));
    key(OK);
    EXPECT_TRUE(waitFor([&] { return value(KvQSTBAntennaTune::STRENGTH_NUMBER) == "73"; }))
        << value(KvQSTBAntennaTune::STRENGTH_NUMBER);
    // E21 on 474 MHz: its multiplex's television services in place of E8's.
    QStringList uhfTv;
    for (const stb::air::AirMux& m : stb::air::syntheticNetwork().muxes)
        if (m.frequencyHz == 474000000u)
            for (const stb::air::AirService& sv : m.services)
                if (sv.serviceType == 0x01 || sv.serviceType == 0x16 || sv.serviceType == 0x19)
                    uhfTv << QString::fromStdString(sv.name);
    ASSERT_FALSE(uhfTv.isEmpty());
    const int e21 = page->rowFrequencies().indexOf(474000000u);
    ASSERT_GT(e21, row);
    ASSERT_TRUE(waitFor([&] { return page->freqList->isSelected(); }));
    while (page->freqList->getDataIndex() < e21) key(DOWN);
    key(OK);
    EXPECT_TRUE(waitFor([&] {
        const QStringList listed = value(KvQSTBAntennaTune::CHANNELS_LIST).split(QRegularExpression("[;\n]"));
        for (const QString& name : uhfTv)
            if (!listed.contains(name)) return false;
        return !listed.contains("Sieben VHF");
    })) << value(KvQSTBAntennaTune::CHANNELS_LIST) << " against " << uhfTv.join(';');
    key(EXIT);
    EXPECT_EQ(proxy->namedPanel, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectPictureOf(current));
}

TEST_F(PanelsOnLiveCore, AnEmptyFrequencyListsNothingAndExitWithTheScanOutstandingStillReturns) {
    if (stb::test::underEmulator()) GTEST_SKIP() << "the outstanding scan's bound is too short under qemu-user";
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    const int current = tuner->absChannel;
    KvQSTBAntennaTune* page = openAntennaPage();
    ASSERT_NE(page, nullptr);
    key(OK);  // E5, 177.5 MHz: nothing on the air there
    auto value = [&](const std::string& n) { return *page->getDataByName(n); };
    ASSERT_TRUE(waitFor([&] { return page->freqList->isSelected(); })) << "the scan's answer";
    EXPECT_EQ(value(KvQSTBAntennaTune::CHANNELS_LIST), "");
    EXPECT_EQ(value(KvQSTBAntennaTune::CHANNELS_LABEL), text(102) + " 0");
    EXPECT_EQ(value(KvQSTBAntennaTune::HELP_LABEL), text(136));
    key(DOWN);
    key(OK);  // E6: a scan outstanding when the page closes
    key(EXIT);
    EXPECT_EQ(proxy->namedPanel, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectPictureOf(current));
}

}  // namespace
