// The media parser on files made by the ffmpeg command, checked against ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit/phStbMediaParser.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace {

// One row of the table: how ffmpeg makes the file, then what the parser must report for it. The
// expected codes are plain numbers from the enums in the parser's header.
struct MediaCase {
    const char* file;
    std::vector<std::string> codecArgs;  // ffmpeg output options
    // Decides whether make adds a picture source, and whether one video track or none is expected.
    bool video;
    std::uint32_t container;
    std::uint32_t videoCodec;
    std::uint32_t audioCodec;
    const char* videoName;
    const char* audioName;
};

// GoogleTest finds this by argument type and shows the file name for a row instead of its raw
// bytes.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.file; }

// The parameter interface is added separately because the box root fixture already supplies the
// test base class.
class MediaParser : public stb::test::BoxRootTest, public ::testing::WithParamInterface<MediaCase> {
protected:
    // Makes a 2 s clip at a box path from FFmpeg's test sources.
    std::string make(const std::string& boxPath, const std::vector<std::string>& codecArgs, bool video) {
        // The parser takes box paths but ffmpeg needs the host path, which this call returns. The
        // empty file it writes is then replaced, which is why "-y" is passed.
        const std::string host = writeBoxFile(boxPath, "");
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        if (video) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"});
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2"});
        // The order counts: ffmpeg applies options to the next file named, so the codec options
        // come after the inputs and before the output.
        argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
        argv.push_back(host);
        const auto r = stb::test::runProcess(argv);
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // hence EXPECT here.
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return host;
    }
    static double ffprobeDuration(const std::string& host) {
        // The output format drops the wrapper and the key, leaving a bare number for atof.
        const auto r = stb::test::runProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                              "default=noprint_wrappers=1:nokey=1", host});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return std::atof(r.out.c_str());
    }
};

TEST_P(MediaParser, ReportsTheKitsCodesAndFfprobesDuration) {
    const MediaCase& c = GetParam();
    const std::string boxPath = std::string("/media/disk1/") + c.file;
    const std::string host = make(boxPath, c.codecArgs, c.video);
    ASSERT_EQ(phStbMediaParser_Init(), PH_STB_MEDIA_PARSER_OK);
    phStbMediaParser_FileInfo_t info;
    ASSERT_EQ(phStbMediaParser_ProbeFileInfo(boxPath.c_str(), &info), PH_STB_MEDIA_PARSER_OK);
    EXPECT_EQ(info.container, c.container);
    EXPECT_EQ(info.videoCodec, c.videoCodec);
    EXPECT_EQ(info.numVideoTracks, c.video ? 1u : 0u);
    // Stops the test here if the count is wrong, since the checks below read the first audio
    // entry.
    ASSERT_EQ(info.numAudioTracks, 1u);
    EXPECT_EQ(info.audio[0].codec, c.audioCodec);
    EXPECT_EQ(info.audio[0].sampleRate, 48000u);
    if (c.video) {
        EXPECT_EQ(info.video[0].descriptor[1], (160u << 16) | 120u);
    }
    EXPECT_STREQ(phStbMediaParser_VideoCodec2String(info.videoCodec), c.videoName);
    EXPECT_STREQ(phStbMediaParser_AudioCodec2String(info.audio[0].codec), c.audioName);
    // Encoders may pad a clip, so the length is compared with ffprobe's and not with 2 s. The
    // parser cuts to whole milliseconds, which the 2 ms tolerance allows for.
    EXPECT_NEAR(double(info.durationMs) / 1000.0, ffprobeDuration(host), 0.002);
}

// The three numbers are container, video codec and audio codec: 1, 2, 1 for "clip.ts" means TS,
// MPEG2 and MPEG. "clip.m2ts" is muxed as plain mpegts too, so its container code 2 comes from the
// extension alone.
INSTANTIATE_TEST_SUITE_P(
    Files, MediaParser,
    ::testing::Values(
        MediaCase{"clip.ts", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}, true, 1, 2, 1, "MPEG2", "MPEG"},
        MediaCase{"clip.m2ts", {"-c:v", "libx264", "-c:a", "ac3", "-f", "mpegts"}, true, 2, 4, 3, "H264", "AC3"},
        MediaCase{"clip.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}, true, 6, 3, 2, "MPEG4", "MP3"},
        MediaCase{"clip.mkv", {"-c:v", "libx264", "-c:a", "ac3"}, true, 7, 4, 3, "H264", "AC3"},
        MediaCase{"clip.mp4", {"-c:v", "libx264", "-c:a", "aac"}, true, 8, 4, 5, "H264", "AAC"},
        MediaCase{"clip.flv", {"-c:v", "flv", "-c:a", "aac"}, true, 9, 6, 5, "H263", "AAC"},
        MediaCase{"clip.mpg", {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}, true, 10, 1, 1, "MPEG1", "MPEG"},
        MediaCase{"clip.wmv", {"-c:v", "wmv2", "-c:a", "wmav2"}, true, 4, 7, 7, "WMV", "WMA"},
        MediaCase{"song.mp3", {"-c:a", "libmp3lame"}, false, 3, 0, 2, "None", "MP3"}));

// Shares the fixture for its make helper, but has no row of the table, so it must not call
// GetParam.
TEST_F(MediaParser, RefusesDamagedAndMissingFiles) {
    ASSERT_EQ(phStbMediaParser_Init(), PH_STB_MEDIA_PARSER_OK);
    phStbMediaParser_FileInfo_t info;
    std::string noise(64 * 1024, '\0');
    // A fixed formula gives scattered bytes that are the same on every run.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    writeBoxFile("/media/disk1/noise.mkv", noise);
    EXPECT_EQ(phStbMediaParser_ProbeFileInfo("/media/disk1/noise.mkv", &info), PH_STB_MEDIA_PARSER_ERR_FORMAT);
    // The record was uninitialised before the call, so a zero shows that it is cleared even when
    // the file is refused.
    EXPECT_EQ(info.container, 0u);

    // An MP4 cut before its index.
    const std::string whole = make("/media/disk1/whole.mp4", {"-c:v", "libx264", "-c:a", "aac"}, true);
    writeBoxFile("/media/disk1/cut.mp4", stb::test::readFile(whole).substr(0, 4096));
    // Only failure is required, not a particular code, because the stage that rejects a cut file
    // is up to libavformat.
    EXPECT_NE(phStbMediaParser_ProbeFileInfo("/media/disk1/cut.mp4", &info), PH_STB_MEDIA_PARSER_OK);
    EXPECT_EQ(info.numAudioTracks + info.numVideoTracks, 0u);

    EXPECT_EQ(phStbMediaParser_ProbeFileInfo("/media/disk1/none.ts", &info), PH_STB_MEDIA_PARSER_ERR_OPEN);
    EXPECT_EQ(phStbMediaParser_ProbeFileInfo(nullptr, &info), PH_STB_MEDIA_PARSER_ERR_PARAMETER);
    // The null record is checked before the path is looked at, so the answer is ERR_PARAMETER
    // although the file is missing too.
    EXPECT_EQ(phStbMediaParser_ProbeFileInfo("/media/disk1/none.ts", nullptr), PH_STB_MEDIA_PARSER_ERR_PARAMETER);
}

}  // namespace
