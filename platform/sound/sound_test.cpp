// The box's sound: the mixer elements through real ALSA (amixer and the mixer API, over
// our control plugin), and what they do to the PCM that reaches the WAV file.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sound/alsa_setup.h"
#include "sound/audio_out.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// amixer is the host's program: it cannot load the cross build's (MIPS) control plugin.
#define SKIP_WITHOUT_AMIXER()                                                                    \
    if (stb::test::underEmulator())                                                              \
    GTEST_SKIP() << "under qemu-user amixer is the host's, which cannot load the mipsel ALSA plugin"

// Gives each test a box root with ALSA configured for it. Tests set elements through amixer, play
// PCM through an AudioOut and measure the WAV file that results.
class Sound : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ::unsetenv("STB_AUDIO_DEVICE");
        // Has to precede a test's first ALSA call, since it sets the path ALSA reads its
        // configuration from.
        ASSERT_TRUE(stb::sound::setUpAlsa());
    }
    stb::test::ProcessResult amixer(std::vector<std::string> args) {
        args.insert(args.begin(), "amixer");
        // The child gets the configuration path explicitly, for this test's root.
        return stb::test::runProcess(args, {stb::sound::alsaEnvironment(rootDir())});
    }
    void amixerOk(std::vector<std::string> args) {
        // A failed ASSERT returns from this helper only; the calling test goes on, marked as
        // failed.
        const auto r = amixer(args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
    // Interleaved frames through one output, then the output closed.
    static void play(const std::vector<std::int16_t>& frames, int rate, int channels) {
        // The output is closed when play() returns, which writes out what the converter and the
        // queue still hold. The next play() opens a new sink and so replaces the WAV file: each
        // measurement sees only the latest sound.
        auto out = stb::sound::openAudioOut(rate, channels);
        ASSERT_NE(out, nullptr);
        const std::size_t total = frames.size() / std::size_t(channels);
        // Blocks of 1000 frames, the last one shorter: 44100 frames make 44 full blocks and one of
        // 100.
        for (std::size_t at = 0; at < total; at += 1000)
            ASSERT_TRUE(out->write(frames.data() + at * std::size_t(channels), std::min<std::size_t>(1000, total - at)));
    }
    // One second of FFmpeg's 1 kHz sine, stereo at 48 kHz.
    static std::vector<std::int16_t> ffmpegTone() {
        const auto r = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                              "sine=frequency=1000:sample_rate=48000:duration=1", "-ac", "2", "-f",
                                              "s16le", "-"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // Two bytes per sample, counting both channels.
        std::vector<std::int16_t> s(r.out.size() / 2);
        std::memcpy(s.data(), r.out.data(), s.size() * 2);
        return s;
    }
    // Stereo with a different tone and level on each side.
    static std::vector<std::int16_t> twoSides(double left, double right, int frames = 48000) {
        std::vector<std::int16_t> s(std::size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            // 1000 Hz on the left and 300 Hz on the right: both complete whole cycles in the
            // default second, so neither disturbs the other's RMS when they are summed.
            s[2 * i] = std::int16_t(std::lround(left * std::sin(2 * kPi * 1000 * i / 48000.0)));
            s[2 * i + 1] = std::int16_t(std::lround(right * std::sin(2 * kPi * 300 * i / 48000.0)));
        }
        return s;
    }
    std::string wav() const { return hostPath(stb::sound::wavBoxPath()); }
    // The WAV's samples, after checking its format.
    std::vector<std::int16_t> wavSamples() const {
        const std::string f = stb::test::readFile(wav());
        EXPECT_GE(f.size(), 44u);
        // EXPECT does not stop the function, so a short file has to leave here before the header
        // is read.
        if (f.size() < 44) return {};
        EXPECT_EQ(f.substr(0, 4), "RIFF");
        std::uint32_t rate;
        // Offsets 24 and 22 are where WavSink::header() puts the rate and the channel count.
        std::memcpy(&rate, f.data() + 24, 4);
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(f[22], 2);
        std::vector<std::int16_t> s((f.size() - 44) / 2);
        std::memcpy(s.data(), f.data() + 44, s.size() * 2);
        return s;
    }
    static double rms(const std::vector<std::int16_t>& s, int channel) {
        double sum = 0;
        std::size_t n = 0;
        // Samples alternate left and right, so stepping by two from 0 or 1 stays on one side.
        for (std::size_t i = std::size_t(channel); i < s.size(); i += 2, ++n) sum += double(s[i]) * s[i];
        return n ? std::sqrt(sum / double(n)) : 0.0;
    }
    // sox's RMS amplitude of the WAV.
    double soxRms() const {
        // sox's stat effect prints its report on stderr, hence the search in r.err.
        const auto r = stb::test::runProcess({"sox", wav(), "-n", "stat"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const auto at = r.err.find("RMS     amplitude:");
        EXPECT_NE(at, std::string::npos) << r.err;
        // The label is 18 characters long, and the number follows it. -1 cannot be mistaken for
        // silence, which reads as 0.
        return at == std::string::npos ? -1 : std::atof(r.err.c_str() + at + 18);
    }
};

// The README's amixer line on a root that stb-root laid and no program of the box ran on.
TEST(SoundOnALaidRoot, AmixerSetsTheDecoderRightAfterStbRoot) {
    SKIP_WITHOUT_AMIXER();
    const std::string root = stb::test::makeTempDir("stbroot");
    ASSERT_FALSE(root.empty());
    const auto laid = stb::test::runProcess({stb::test::buildPath("platform/boxroot/stb-root"), "--root", root});
    ASSERT_EQ(laid.exitStatus, 0) << laid.err;
    // Spelled out by hand because alsaEnvironment() would write the configuration itself and hide
    // a root that stb-root had left without one.
    const std::string env = "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + root + "/etc/asound.conf";
    const auto set = stb::test::runProcess({"amixer", "sset", "Decoder", "50"}, {env});
    EXPECT_EQ(set.exitStatus, 0) << set.err;
    const auto get = stb::test::runProcess({"amixer", "sget", "Decoder"}, {env});
    EXPECT_NE(get.out.find("Playback 50 ["), std::string::npos) << get.out << get.err;
    stb::test::removeTree(root);
}

TEST_F(Sound, AmixerListsAndSetsTheBoxsElements) {
    SKIP_WITHOUT_AMIXER();
    auto r = amixer({"scontrols"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    for (const char* e : {"'SCART',0", "'Decoder',0", "'Decoder Balance',0", "'Output Amplification',0",
                          "'Output Amplification',1", "'HDMI Routing',0", "'SPDIF Routing',0", "'Decoder Routing',0"})
        EXPECT_NE(r.out.find(std::string("Simple mixer control ") + e), std::string::npos) << e << "\n" << r.out;

    amixerOk({"sset", "HDMI Routing", "SPDIF"});
    amixerOk({"sset", "SPDIF Routing", "Burst"});
    amixerOk({"sset", "Output Amplification,1", "20"});
    r = amixer({"sget", "HDMI Routing"});
    EXPECT_NE(r.out.find("Item0: 'SPDIF'"), std::string::npos) << r.out;
    r = amixer({"sget", "SPDIF Routing"});
    EXPECT_NE(r.out.find("Items: 'PCM' 'Burst' 'Disabled'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Item0: 'Burst'"), std::string::npos) << r.out;
    r = amixer({"sget", "Output Amplification,1"});
    EXPECT_NE(r.out.find("Playback 20 [65%] [-11.00dB]"), std::string::npos) << r.out;
    const std::string state = readBoxFile("/sim/alsa/controls");
    // Enumerated elements are stored as the item's index: 'Burst' is the second of 'PCM', 'Burst',
    // 'Disabled', so 1.
    EXPECT_NE(state.find("HDMI Routing,0=1\n"), std::string::npos) << state;
    EXPECT_NE(state.find("SPDIF Routing,0=1\n"), std::string::npos) << state;
    // The single value given to amixer was applied to both channels.
    EXPECT_NE(state.find("Output Amplification Playback Volume,1=20,20\n"), std::string::npos) << state;
    // An item the element does not have must be refused.
    r = amixer({"sset", "HDMI Routing", "Loud"});
    EXPECT_NE(r.exitStatus, 0);

    // The box's own calls: the simple mixer on "default", as the audio device layer uses it.
    snd_mixer_t* mixer = nullptr;
    // The order matters: elements can be looked up only after the mixer is attached, the simple
    // element class registered and the elements loaded.
    ASSERT_EQ(snd_mixer_open(&mixer, 0), 0);
    ASSERT_EQ(snd_mixer_attach(mixer, "default"), 0);
    ASSERT_EQ(snd_mixer_selem_register(mixer, nullptr, nullptr), 0);
    ASSERT_EQ(snd_mixer_load(mixer), 0);
    snd_mixer_selem_id_t* sid;
    // Stack memory that lasts until the test function returns, so it is not freed.
    snd_mixer_selem_id_alloca(&sid);
    snd_mixer_selem_id_set_name(sid, "Decoder");
    snd_mixer_elem_t* decoder = snd_mixer_find_selem(mixer, sid);
    ASSERT_NE(decoder, nullptr);
    long min = -1, max = -1;
    snd_mixer_selem_get_playback_volume_range(decoder, &min, &max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 100);
    EXPECT_EQ(snd_mixer_selem_set_playback_volume_all(decoder, 40), 0);
    snd_mixer_selem_id_set_name(sid, "Decoder Routing");
    snd_mixer_elem_t* routing = snd_mixer_find_selem(mixer, sid);
    ASSERT_NE(routing, nullptr);
    ASSERT_EQ(snd_mixer_selem_get_enum_items(routing), 4);
    char item[21];
    // Index 2 must be "Left Only" because MixState acts on the stored number, where 2 copies the
    // left side to the right.
    ASSERT_EQ(snd_mixer_selem_get_enum_item_name(routing, 2, sizeof item, item), 0);
    EXPECT_STREQ(item, "Left Only");
    EXPECT_EQ(snd_mixer_selem_set_enum_item(routing, SND_MIXER_SCHN_FRONT_LEFT, 2), 0);
    // This also frees the elements, so decoder and routing are not used after it.
    snd_mixer_close(mixer);
    // Read back by a separate process, so the values set through the API must have reached the
    // shared state.
    r = amixer({"sget", "Decoder"});
    EXPECT_NE(r.out.find("Playback 40 [40%] [-7.00dB]"), std::string::npos) << r.out;
    r = amixer({"sget", "Decoder Routing"});
    EXPECT_NE(r.out.find("Item0: 'Left Only'"), std::string::npos) << r.out;
}

TEST_F(Sound, DecoderLevelFollowsItsDbRangeAndMuteSilences) {
    SKIP_WITHOUT_AMIXER();
    const auto tone = ffmpegTone();
    // 48000 frames of two samples.
    ASSERT_EQ(tone.size(), 96000u);
    play(tone, 48000, 2);
    // Played before any element is touched: the default levels must leave the tone unchanged, and
    // this is the reference for the levels below.
    const double full = soxRms();
    // sox reports on a scale where full amplitude is 1, so the sample RMS is divided by 32768.
    // Both channels carry the same tone, so one stands for the file.
    EXPECT_NEAR(full, rms(tone, 0) / 32768.0, 0.001);

    // A television's curve: 1.6 dB steps at the bottom, 0.15 dB from the start level (20)
    // up, 0.1 dB towards the top; ALSA reads the same scale as the sound gets.
    struct Step {
        const char* value;
        double db;
    };
    // Values on each part of the curve: 19 is 18 steps of 1.6 dB above -40, so -11.2; 50 is 30
    // steps of 0.15 dB above -10, so -5.5; 61 is 39 steps of 0.1 dB below 0, so -3.9.
    for (const Step& st : {Step{"1", -40.0}, {"19", -11.2}, {"20", -10.0}, {"50", -5.5}, {"61", -3.9}, {"100", 0.0}}) {
        SCOPED_TRACE(st.value);
        amixerOk({"sset", "Decoder", st.value});
        const auto r = amixer({"sget", "Decoder"});
        char shown[32];
        std::snprintf(shown, sizeof shown, "[%.2fdB]", st.db);
        // First the decibels ALSA shows, then the level really heard: the two must agree.
        EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
        play(tone, 48000, 2);
        // Measured against the reference: -10 dB is about 0.316 of the full RMS.
        EXPECT_NEAR(20 * std::log10(soxRms() / full), st.db, 0.05);
    }

    amixerOk({"sset", "Decoder", "mute"});
    play(tone, 48000, 2);
    EXPECT_EQ(soxRms(), 0.0);
    EXPECT_EQ(wavSamples().size(), tone.size());  // silence, not nothing

    // Unmuted first, or the silence below would prove nothing about the value 0.
    amixerOk({"sset", "Decoder", "unmute"});
    amixerOk({"sset", "Decoder", "0"});  // the bottom of the range is silence too
    play(tone, 48000, 2);
    EXPECT_EQ(soxRms(), 0.0);
}

TEST_F(Sound, RoutingAndBalanceSendTheChannelsWhereTheySay) {
    SKIP_WITHOUT_AMIXER();
    // Unequal levels, so that swapped or copied sides show up in the RMS.
    const auto input = twoSides(10000, 2500);
    // A sine's RMS is its peak over the square root of two: about 7071 on the left and 1768 on the
    // right.
    const double l = rms(input, 0), r = rms(input, 1);
    struct Case {
        const char* element;
        const char* value;
        double left, right;
    };
    // Each output side then holds both halved tones. Their powers add, so the RMS is the
    // hypotenuse of 3536 and 884, about 3644.
    const double mono = rms(twoSides(5000, 1250), 0);  // (L + R) / 2, the tones being independent
    const double monoR = rms(twoSides(5000, 1250), 1);
    const Case cases[] = {
        {"Decoder Routing", "Stereo", l, r},
        {"Decoder Routing", "Left Only", l, l},
        {"Decoder Routing", "Right Only", r, r},
        {"Decoder Routing", "Mono", std::hypot(mono, monoR), std::hypot(mono, monoR)},
    };
    for (const Case& c : cases) {
        amixerOk({"sset", c.element, c.value});
        play(input, 48000, 2);
        const auto out = wavSamples();
        EXPECT_NEAR(rms(out, 0), c.left, 2.0) << c.value;
        EXPECT_NEAR(rms(out, 1), c.right, 2.0) << c.value;
    }
    // The last case left the routing at Mono, which would put both tones on the left side.
    amixerOk({"sset", "Decoder Routing", "Stereo"});
    amixerOk({"sset", "Decoder Balance", "0"});  // all the way left
    play(input, 48000, 2);
    auto out = wavSamples();
    EXPECT_NEAR(rms(out, 0), l, 2.0);
    // At this end the right side's gain is exactly 0, so the comparison needs no tolerance.
    EXPECT_EQ(rms(out, 1), 0.0);
}

TEST_F(Sound, OpenOutputsAreMixedIntoOneAndOtherFormatsConverted) {
    const auto half = twoSides(4000, 4000, 24000);
    {
        auto a = stb::sound::openAudioOut(48000, 2);
        auto b = stb::sound::openAudioOut(48000, 2);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Alternate blocks keep the two streams level: the first stream's block waits in its queue
        // until the second has as much, then both are summed. The lead of 1000 frames stays below
        // the quarter second that would force mixing with silence.
        for (std::size_t at = 0; at < 24000; at += 1000) {
            ASSERT_TRUE(a->write(half.data() + at * 2, 1000));
            ASSERT_TRUE(b->write(half.data() + at * 2, 1000));
        }
    }
    auto out = wavSamples();
    EXPECT_EQ(out.size(), half.size());  // side by side, not one after the other
    // The peaks add to 8000, well short of clipping, so the RMS doubles exactly but for rounding.
    EXPECT_NEAR(rms(out, 0), 2 * rms(half, 0), 3.0);

    // Mono at 44.1 kHz: resampled, on both sides.
    std::vector<std::int16_t> mono(44100);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = std::int16_t(8000 * std::sin(2 * kPi * 440 * double(i) / 44100));
    play(mono, 44100, 1);
    out = wavSamples();
    // Still about one second after conversion; the margin allows for the resampler's edges.
    EXPECT_NEAR(double(out.size()) / 2, 48000.0, 200.0);
    EXPECT_NEAR(rms(out, 0), 8000 / std::sqrt(2.0), 60.0);
    // The mono samples are copied to both sides after resampling, so the sides should match.
    EXPECT_NEAR(rms(out, 1), rms(out, 0), 1.0);

    // A host ALSA device in place of the file (ALSA's "null" device stands in for a card).
    ::setenv("STB_AUDIO_DEVICE", "null", 1);
    ::unlink(wav().c_str());
    {
        // STB_AUDIO_DEVICE is read when the first stream is added, so the change takes effect
        // because the earlier outputs are all closed.
        auto out = stb::sound::openAudioOut(48000, 2);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(out->write(half.data(), 24000));
    }
    // The file was unlinked above, so content here would mean the sound still went to the WAV
    // sink.
    EXPECT_TRUE(stb::test::readFile(wav()).empty());
    ::setenv("STB_AUDIO_DEVICE", "no-such-device", 1);
    // The block above had to close its output first: with a stream open, a new one joins the
    // existing sink and the device name is not looked at.
    EXPECT_EQ(stb::sound::openAudioOut(48000, 2), nullptr);
    ::unsetenv("STB_AUDIO_DEVICE");

    // Refused by the format check, before a sink is opened: only one or two channels, and rates
    // from 8000 to 192000 Hz, are accepted.
    EXPECT_EQ(stb::sound::openAudioOut(48000, 6), nullptr);
    EXPECT_EQ(stb::sound::openAudioOut(0, 2), nullptr);
}

}  // namespace
