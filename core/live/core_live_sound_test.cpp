// The core's live sound on its real parts, as a viewer hears it: the sound goes on over
// the air's loops without a gap, as the picture does, and
// every kind of sound the core selects (MPEG audio, AAC in ADTS and LATM, AC-3 and
// enhanced AC-3 as private data) plays at the level of FFmpeg's decode of the stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <vector>

#include "core_live_fixture.h"
#include "ormelStbLiveChannels.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "testing/wav_sound.h"

namespace {

using namespace stb::corelive;
namespace fs = std::filesystem;

// Seconds of sound in the WAV sink (48 kHz, two 16-bit channels).
double wavSeconds(size_t bytes) { return bytes <= 44 ? 0.0 : double(bytes - 44) / (48000.0 * 4.0); }

// Milliseconds of silence in the WAV's sound from byte `from` to byte `to`: its 5 ms
// stretches whose peak is no louder than noise.
double silentMs(const std::string& wav, std::size_t from, std::size_t to) {
    constexpr std::size_t kStretch = 48000 / 200 * 4;  // 5 ms of 48 kHz, two 16-bit channels
    double silent = 0;
    for (std::size_t at = std::max<std::size_t>(from, 44); at + kStretch <= std::min(to, wav.size()); at += kStretch) {
        int peak = 0;
        for (std::size_t i = at; i + 1 < at + kStretch; i += 2) {
            std::int16_t v;
            std::memcpy(&v, &wav[i], sizeof v);
            peak = std::max(peak, std::abs(int(v)));
        }
        if (peak < stb::test::kWavLoud) silent += 5;
    }
    return silent;
}

// 30 s of box time cross ten of the air's 3 s passes: the sound written meanwhile is the
// service's tone all through, silent for no more than 100 ms in all, and nearly as long as
// the box time (a busy machine's decoder may lag at the end, by less than a tenth).
TEST_F(CoreLive, LiveSoundGoesOnOverTheLoopsOfTheAir) {
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService* tv = nullptr;
    for (const air::AirService& s : m.services)
        if (s.width > 0 && !s.scrambled && !tv) tv = &s;
    ASSERT_NE(tv, nullptr);
    ASSERT_EQ(show(channel(m, *tv), *tv).errorCode, 0);
    ASSERT_TRUE(picturesFlow());
    ASSERT_TRUE(stb::coretest::waitUntil([&] { return wavSeconds(readBoxFile("/sim/audio/out.wav").size()) > 0.5; }))
        << "no sound";
    const std::size_t before = readBoxFile("/sim/audio/out.wav").size();
    const auto since = stb::clock::boxClock().monotonic();
    ASSERT_TRUE(boxTimePassed(since, std::chrono::seconds(30)));
    const std::string wav = readBoxFile("/sim/audio/out.wav");
    const double heard = wavSeconds(wav.size()) - wavSeconds(before);
    const double silent = silentMs(wav, before, wav.size());
    std::printf("%s: %.2f s of sound in 30 s of box time, %.0f ms of it silent\n", tv->name.c_str(), heard, silent);
    EXPECT_LE(silent, 100.0);
    EXPECT_GE(heard, 0.9 * 30);
}

// ---------------------------------------------------------------- every kind of sound

// A kind of sound the core selects, in a stream of its own laid as the only multiplex of
// the air: made by FFmpeg (a tone under a test picture, two seconds looped) or a capture.
struct SoundKind {
    const char* name;
    const char* encoder;  // FFmpeg's audio encoder, or null for a capture
    const char* muxFlags; // the TS muxer's flags ("system_b": AC-3 as private data), or ""
    bool latm;            // AAC carried in LATM (stream type 17)
    const char* capture;  // testdata/ts file
    int pid;              // the sound's PID
};

std::ostream& operator<<(std::ostream& o, const SoundKind& k) { return o << k.name; }

constexpr std::uint32_t kAirHz = 506000000;

// Makes the stream of a kind at path: "" or what failed.
std::string makeStream(const SoundKind& k, const std::string& path) {
    if (k.capture) {
        std::error_code ec;
        fs::copy_file(stb::test::testData(std::string("ts/") + k.capture), path, ec);
        return ec ? ec.message() : "";
    }
    const std::vector<std::string> tone{"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=48000"};
    const std::vector<std::string> picture{"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=2"};
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    const std::string latm = path + ".latm";
    if (k.latm) {
        // FFmpeg's TS muxer carries AAC in LATM only as it comes: made as LATM first.
        std::vector<std::string> a = argv;
        a.insert(a.end(), tone.begin(), tone.end());
        for (const char* s : {"-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "latm"}) a.push_back(s);
        a.push_back(latm);
        const auto r = stb::test::runProcess(a);
        if (r.exitStatus != 0) return "ffmpeg (LATM): " + r.err;
        argv.insert(argv.end(), picture.begin(), picture.end());
        for (const char* s : {"-i", latm.c_str(), "-map", "0", "-map", "1", "-c:a", "copy"}) argv.push_back(s);
    } else {
        argv.insert(argv.end(), tone.begin(), tone.end());
        argv.insert(argv.end(), picture.begin(), picture.end());
        for (const char* s : {"-map", "1", "-map", "0", "-ac", "2", "-c:a", k.encoder}) argv.push_back(s);
    }
    for (const char* s : {"-c:v", "mpeg2video", "-b:v", "1M", "-streamid", "1:257", "-f", "mpegts"}) argv.push_back(s);
    if (*k.muxFlags) {
        argv.push_back("-mpegts_flags");
        argv.push_back(k.muxFlags);
    }
    argv.push_back(path);
    const auto r = stb::test::runProcess(argv);
    ::unlink(latm.c_str());
    return r.exitStatus == 0 ? "" : "ffmpeg: " + r.err;
}

// FFmpeg's decode of a sound PID of a file as the box's output takes it (48 kHz stereo),
// without the packets it finds corrupt: a capture's cut end decodes to loud noise there.
std::vector<std::int16_t> ffmpegSound(const std::string& file, int pid, std::string* error) {
    const auto r = stb::test::runProcess({"ffmpeg", "-v", "error", "-fflags", "+discardcorrupt", "-i", file, "-map",
                                          "0:i:" + std::to_string(pid),
                                          "-ac", "2", "-ar", "48000", "-f", "s16le", "-"});
    if (r.exitStatus != 0) *error = "ffmpeg: " + r.err;
    std::vector<std::int16_t> pcm(r.out.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), r.out.data(), pcm.size() * 2);
    return pcm;
}

// RMS level in dB (full scale 0 dB) of 16-bit samples.
double levelDb(const std::int16_t* s, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    return 10.0 * std::log10(std::max(sum / double(std::max<std::size_t>(n, 1)), 1e-9) / (32768.0 * 32768.0));
}

class LiveSoundKind : public stb::test::BoxRootTest, public ::testing::WithParamInterface<SoundKind> {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ::unsetenv("STB_DFB_SYSTEM");
        stream_ = rootDir() + "/stream.ts";
        ASSERT_EQ("", makeStream(GetParam(), stream_));
        const std::string hz = std::to_string(kAirHz);
        const auto air = stb::test::runProcess(
            {stb::test::buildPath("platform/air/stb-air"), "--root", rootDir(), "--capture", stream_ + "@" + hz});
        ASSERT_EQ(air.exitStatus, 0) << air.err;
        // The channel database of a scan of that air (slower where a loaded machine lets
        // the box clock outrun the scan).
        std::string scanned;
        for (const char* speed : {"20", "5", "1"}) {
            const auto scan = stb::test::runProcess(
                {stb::test::buildPath("silib/scan/sivra-scan"), "--root", rootDir(), "--speed", speed, hz}, {}, {},
                600000);
            scanned = scan.out + scan.err;
            if (scan.exitStatus == 0 && scan.out.find(hz + " 0 ") != std::string::npos) break;
        }
        channel_ = channelOfPid(GetParam().pid);
        ASSERT_GT(channel_, 0) << "the scan found no channel with PID " << GetParam().pid << ":\n" << scanned;
        for (const char* folder : {"/dvbfiles", "/FactorySettings"})
            for (const char* name : {"/dvb_info.db", "/dvb_info_epg.db"}) {
                std::error_code ec;
                fs::copy_file(hostPath(std::string("/tmp") + name), hostPath(std::string(folder) + name),
                              fs::copy_options::overwrite_existing, ec);
                ASSERT_FALSE(ec) << name << ": " << ec.message();
            }
        ASSERT_NO_FATAL_FAILURE(startRealCoreAtFullVolume(harness_));
    }
    void TearDown() override {
        harness_.reset();
        BoxRootTest::TearDown();
    }
    int channelOfPid(int pid) {
        sqlite3* db = nullptr;
        int channel = -1;
        if (sqlite3_open_v2(hostPath("/tmp/dvb_info.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT channel FROM estreams WHERE es_pid = ?", -1, &s, nullptr) == SQLITE_OK) {
                sqlite3_bind_int(s, 1, pid);
                if (sqlite3_step(s) == SQLITE_ROW) channel = sqlite3_column_int(s, 0);
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return channel;
    }
    // Shows the stream's channel with its sound and gives the level of two passes of the
    // sound after its first two seconds, and that of FFmpeg's decode of the whole stream
    // (so that the level is the whole stream's whatever the sound is).
    void measure(double* box, double* ffmpeg) {
        std::string error;
        const std::vector<std::int16_t> reference = ffmpegSound(stream_, GetParam().pid, &error);
        ASSERT_FALSE(reference.empty()) << error;
        // stb-core-live shows the channel with this sound too.
        std::string why;
        const std::vector<LiveChannel> channels = readLiveChannels("/tmp/dvb_info.db", &why);
        const auto live = std::find_if(channels.begin(), channels.end(),
                                       [&](const LiveChannel& c) { return c.channel == channel_; });
        ASSERT_NE(live, channels.end()) << why;
        EXPECT_EQ(live->audioPid, GetParam().pid) << "the sound stb-core-live chose";
        COrmelStbShowChannelData record;
        record.setChannel(channel_);
        record.setAudioPID(GetParam().pid);
        record.setTuner(0);
        record.setDestination(COrmelStbShowChannelData::DEST_MAIN);
        const auto answer = harness_->awaitReply(harness_->post(Cmd::ShowChannel, &record));
        ASSERT_TRUE(answer.arrived);
        ASSERT_EQ(answer.errorCode, 0);
        const std::size_t skip = 48000 * 2 * 2, window = reference.size() * 2;
        const int bound = int(window / 96) + stb::coretest::kHangMs;
        ASSERT_TRUE(stb::coretest::waitUntil(
            [&] { return readBoxFile("/sim/audio/out.wav").size() >= 44 + (skip + window) * 2; }, bound))
            << "sound in the WAV: " << wavSeconds(readBoxFile("/sim/audio/out.wav").size()) << " s";
        const std::string wav = readBoxFile("/sim/audio/out.wav");
        std::vector<std::int16_t> heard(window);
        std::memcpy(heard.data(), wav.data() + 44 + skip * 2, window * 2);
        *box = levelDb(heard.data(), heard.size());
        *ffmpeg = levelDb(reference.data(), reference.size());
        std::printf("%s: %.1f dB, FFmpeg %.1f dB\n", GetParam().name, *box, *ffmpeg);
    }
    std::string stream_;
    int channel_ = -1;
    std::unique_ptr<CoreHarness> harness_;
};


TEST_P(LiveSoundKind, PlaysAtTheLevelOfFfmpegsDecode) {
    double box = 0, ffmpeg = 0;
    ASSERT_NO_FATAL_FAILURE(measure(&box, &ffmpeg));
    EXPECT_NEAR(box, ffmpeg, 3.0);
}

// At the box's start level (20) a broadcast is heard a little under its own level, as on
// a television, not 40 dB under it.
using LiveSoundAtTheStartLevel = LiveSoundKind;

TEST_P(LiveSoundAtTheStartLevel, IsWithinTwelveDbOfTheBroadcast) {
    COrmelStbShowChannelData volume;
    volume.setImmediate(20);
    ASSERT_EQ(harness_->awaitReply(harness_->post(Cmd::VolumeUp, &volume)).errorCode, 0);
    double box = 0, ffmpeg = 0;
    ASSERT_NO_FATAL_FAILURE(measure(&box, &ffmpeg));
    EXPECT_LE(box, ffmpeg);
    EXPECT_GE(box, ffmpeg - 12.0);
}

// A real broadcast looped by the air: each pass's sound is heard, as the picture goes on.
using LiveSoundOfACapture = LiveSoundKind;

TEST_P(LiveSoundOfACapture, GoesOnOverTheLoopsOfTheAir) {
    std::string error;
    const std::vector<std::int16_t> reference = ffmpegSound(stream_, GetParam().pid, &error);
    ASSERT_FALSE(reference.empty()) << error;
    const auto probe = stb::test::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", stream_});
    const double pass = std::atof(probe.out.c_str());
    ASSERT_GT(pass, 1.0) << probe.err;
    // The share of a pass of the air that has sound (a capture's sound starts late).
    const double share = std::min(1.0, double(reference.size()) / (48000.0 * 2) / pass);
    COrmelStbShowChannelData record;
    record.setChannel(channel_);
    record.setAudioPID(GetParam().pid);
    record.setTuner(0);
    record.setDestination(COrmelStbShowChannelData::DEST_MAIN);
    ASSERT_EQ(harness_->awaitReply(harness_->post(Cmd::ShowChannel, &record)).errorCode, 0);
    ASSERT_TRUE(stb::coretest::waitUntil([&] { return wavSeconds(readBoxFile("/sim/audio/out.wav").size()) > 0.5; }))
        << "no sound";
    const double before = wavSeconds(readBoxFile("/sim/audio/out.wav").size());
    const auto since = stb::clock::boxClock().monotonic();
    ASSERT_TRUE(stb::coretest::waitUntil(
        [&] { return stb::clock::boxClock().monotonic() - since >= std::chrono::seconds(24); },
        24000 + stb::coretest::kHangMs * 5));
    const double heard = wavSeconds(readBoxFile("/sim/audio/out.wav").size()) - before;
    std::printf("%s: %.2f s of sound in 24 s (passes of %.2f s, %.0f %% of each with sound)\n", GetParam().name,
                heard, pass, share * 100);
    EXPECT_GE(heard, 0.8 * 24 * share);
}

INSTANTIATE_TEST_SUITE_P(Captures, LiveSoundOfACapture,
                         ::testing::Values(SoundKind{"BbcNewsMp2", nullptr, "", false, "uk-bbcnews-dvbsub.ts", 0x1F6},
                                           SoundKind{"FranceinfoEac3", nullptr, "", false, "fr-franceinfo-h264-sd.ts",
                                                     0x276}),
                         [](const ::testing::TestParamInfo<SoundKind>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(BbcNews, LiveSoundAtTheStartLevel,
                         ::testing::Values(SoundKind{"BbcNewsMp2", nullptr, "", false, "uk-bbcnews-dvbsub.ts", 0x1F6}),
                         [](const ::testing::TestParamInfo<SoundKind>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Kinds, LiveSoundKind,
    ::testing::Values(SoundKind{"Mp2", "mp2", "", false, nullptr, 257}, SoundKind{"AacAdts", "aac", "", false, nullptr, 257},
                      SoundKind{"AacLatm", nullptr, "", true, nullptr, 257},
                      SoundKind{"Ac3", "ac3", "", false, nullptr, 257},
                      SoundKind{"Ac3AsPrivateData", "ac3", "system_b", false, nullptr, 257},
                      SoundKind{"Eac3AsPrivateData", "eac3", "system_b", false, nullptr, 257},
                      SoundKind{"BbcNewsMp2", nullptr, "", false, "uk-bbcnews-dvbsub.ts", 0x1F6},
                      SoundKind{"CnewsAc3", nullptr, "", false, "fr-cnews-h264-hd.ts", 0x3FD},
                      SoundKind{"FranceinfoEac3", nullptr, "", false, "fr-franceinfo-h264-sd.ts", 0x276}),
    [](const ::testing::TestParamInfo<SoundKind>& i) { return std::string(i.param.name); });

}  // namespace
