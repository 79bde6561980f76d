// MP3 and MP2 files made by ffmpeg at test time (MPEG-1, -2 and -2.5, Layers II and III,
// constant and variable rate, ID3v1, "TAG+" and ID3v2 tags, a cut file), read by the MP3
// player and compared with what ffprobe finds in the same files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mp3Stream.h"
#include "mpegAudioFacts.h"
#include "ormelStbFakes.h"
#include "ormelStbMP3.h"
#include "testing/box_root_test.h"
#include "testing/case_name.h"
#include "testing/subprocess.h"

namespace {

using stb::test::runProcess;

// Selects the bytes id3v1Bytes appends: nothing, a 128-byte tag with a 30-byte comment, a 128-byte
// tag with a 28-byte comment and a track number, or that last tag with a 227-byte "TAG+" block in
// front of it.
enum class Tags { None, V10, V11, Extended };

// One row is both recipe and expectation. make() uses encoder, rate, channels, the two argument
// lists, tags, id3v2 and cut; version, layer, mode and vbr only steer the checks. Nothing derives
// vbr from rateArgs, so a row has to keep the two in step by hand.
struct FileCase {
    const char* name;
    // Compared with "libmp3lame" in make(), which picks the file extension from it and decides
    // whether the ID3 options of the mp3 muxer are passed.
    const char* encoder;  // libmp3lame, mp2 or libtwolame
    int rate;
    int channels;
    std::vector<std::string> rateArgs;  // "-b:a N" for a constant rate, "-q:a N" for a variable one
    std::vector<std::string> extraArgs;
    float version;
    int layer;
    // The two-bit header value: 0 for stereo, 1 for joint stereo, 3 for mono. The two-channel
    // Layer II rows use -1.
    int mode;  // expected channel mode, -1 when only the channel count is checked
    // Turns off the bit rate comparison, because the header of one frame does not give the average
    // rate of a variable stream.
    bool vbr;
    Tags tags;
    // Takes effect for libmp3lame rows alone, and limits the tag comparison with ffprobe to title,
    // artist and album.
    bool id3v2;
    // The audio is shortened before the ID3v1 bytes are added, so a cut file can still end in a
    // complete tag.
    bool cut;
};

const char* const kTitle = "Morning Light";
const char* const kArtist = "The Tuners";
const char* const kAlbum = "Broadcast";
const char* const kYear = "1999";
// A reader that runs past the four year bytes would see "19992024" and not 1999.
const char* const kComment = "2024 remaster";  // digits right after the year
// The three extension texts begin with a space because the player joins them straight onto the
// basic field: "Morning Light" becomes "Morning Light and the Evening After It".
const char* const kExtTitle = " and the Evening After It";
const char* const kExtArtist = " with Friends";
const char* const kExtAlbum = " Deluxe";
// Must not be 0: in an ID3v1.1 tag the track follows a zero byte, and two zero bytes there look
// like the padding of a version 1.0 comment.
const int kTrack = 7;
// Above 127 on purpose of range: stored in a char it is the byte 0x93, which is negative where
// char is signed, and it still has to be read back as 147.
const int kGenre = 147;

// Gives exactly n bytes: longer text is cut, shorter text is filled with NULs. A text of exactly n
// bytes, such as "1999" in 4, therefore has no terminator.
std::string field(const std::string& s, size_t n) {
    std::string f = s.substr(0, n);
    f.resize(n, '\0');
    return f;
}

// Both forms of the basic tag come to 128 bytes: 3 + 3 * 30 + 4 + 30 + 1 for version 1.0, and 3 +
// 3 * 30 + 4 + 28 + 2 + 1 for version 1.1. The size matters because readers find the tag by its
// distance from the end of the file.
std::string id3v1Bytes(Tags tags) {
    if (tags == Tags::None) return {};
    // Extended counts as version 1.1 too, so its basic tag carries the track number.
    bool v11 = tags != Tags::V10;
    std::string t = "TAG" + field(kTitle, 30) + field(kArtist, 30) + field(kAlbum, 30) + field(kYear, 4) +
                    field(kComment, v11 ? 28 : 30);
    // The zero byte lands at offset 125 and the track at 126, which is how version 1.1 is told
    // from 1.0.
    if (v11) {
        t += '\0';
        t += char(kTrack);
    }
    t += char(kGenre);
    if (tags != Tags::Extended) return t;
    std::string ext = "TAG+" + field(kExtTitle, 60) + field(kExtArtist, 60) + field(kExtAlbum, 60);
    // The marker and three 60-byte fields take 184 bytes; the remaining 43 bytes of the block stay
    // zero.
    ext.resize(227, '\0');
    // The extended block goes in front, so that the basic tag keeps the last 128 bytes of the
    // file.
    return ext + t;
}

// ffprobe's flat output as key -> value, quotes removed.
std::map<std::string, std::string> probe(const std::string& path) {
    // One run collects the stream facts, the position and size of the packets, and the tags. The
    // flat writer puts one full key on a line, such as streams.stream.0.channels=2, which makes a
    // plain map enough.
    stb::test::ProcessResult r =
        runProcess({"ffprobe", "-v", "error", "-show_streams", "-show_packets", "-show_format", "-of", "flat", path});
    // EXPECT and not ASSERT, since gtest's ASSERT macros can be used only in functions returning
    // void. The caller stops on an empty map instead.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::map<std::string, std::string> kv;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=', so a value that contains '=' itself stays whole.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one. Escapes inside the quotes are left as ffprobe wrote them.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        kv[line.substr(0, eq)] = v;
    }
    return kv;
}

// A missing key reads as an empty string and does not throw. The test relies on this to ask
// whether a packet exists and whether a tag is absent.
std::string get(const std::map<std::string, std::string>& kv, const std::string& key) {
    auto it = kv.find(key);
    return it == kv.end() ? std::string() : it->second;
}

// Needed for genre names: the player's table has entries that end in a space, while ffprobe's
// names do not.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class Mp3Files : public stb::test::BoxRootTest, public ::testing::WithParamInterface<FileCase> {
protected:
    // Declared before the wrapper because members are constructed in declaration order and the
    // wrapper is built from it.
    stb::coretest::FakeState state;
    stb::coretest::FakePelkoWrapper wrapper{state};

    // Encodes three seconds of a tone with the case's settings and adds its tags.
    std::string make(const FileCase& c) {
        bool layer3 = std::string(c.encoder) == "libmp3lame";
        std::string path = hostPath(std::string("/mnt/usb/") + "track." + (layer3 ? "mp3" : "mp2"));
        // ffmpeg does not create missing directories for its output.
        stb::test::makeParents(path);
        // Option order matters to ffmpeg, which applies options to the next file named. The sine
        // source is mono; "-ac" stands after "-i", so it applies to the output and a two-channel
        // row gets the tone upmixed. "-nostdin" keeps ffmpeg from waiting on the terminal.
        std::vector<std::string> argv = {"ffmpeg",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=frequency=440:duration=3:sample_rate=" + std::to_string(c.rate),
                                         "-ac",
                                         std::to_string(c.channels),
                                         "-c:a",
                                         c.encoder};
        argv.insert(argv.end(), c.rateArgs.begin(), c.rateArgs.end());
        argv.insert(argv.end(), c.extraArgs.begin(), c.extraArgs.end());
        if (layer3) {
            // ffmpeg's own ID3v1 tag is turned off so that the bytes from id3v1Bytes are the only
            // such tag. For "-id3v2_version", 3 asks for ID3v2.3 and 0 for no tag in front.
            argv.insert(argv.end(), {"-id3v2_version", c.id3v2 ? "3" : "0", "-write_id3v1", "0"});
            // The same three texts as in the ID3v1 tag, so ffprobe can report them from the front
            // of the file while the player's values are checked against the same strings.
            if (c.id3v2)
                argv.insert(argv.end(),
                            {"-metadata", std::string("title=") + kTitle, "-metadata", std::string("artist=") + kArtist,
                             "-metadata", std::string("album=") + kAlbum});
        }
        // The output path comes last, after the options that apply to it.
        argv.push_back(path);
        stb::test::ProcessResult r = runProcess(argv);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::string bytes = stb::test::readFile(path);
        // Keeps two thirds and 7 bytes more: 24000 bytes become 16007. The end then does not
        // follow the frame boundaries.
        if (c.cut) bytes.resize(bytes.size() * 2 / 3 + 7);
        bytes += id3v1Bytes(c.tags);
        stb::test::writeFile(path, bytes);
        return path;
    }
};

// Encodes the row's file, lets ffprobe and the player read it separately, and compares the two:
// first the header fields, then a walk over the frames against ffprobe's packets, then tags, size
// and duration. Several facts are also checked against the row, so a mistake shared by both
// readers would still show.
TEST_P(Mp3Files, FramesTagsAndDurationAgreeWithFfprobe) {
    const FileCase& c = GetParam();
    const std::string path = make(c);
    std::map<std::string, std::string> p = probe(path);
    ASSERT_FALSE(p.empty());
    // The size bounds the frame walk and gives the expected duration. The word struct is needed
    // because stat is also the name of a function.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);

    // The player takes the box path.
    ASSERT_EQ(path.compare(0, rootDir().size(), rootDir()), 0);
    // Strips the root directory from the host path, leaving "/mnt/usb/track.mp3" or its ".mp2"
    // counterpart. The check above makes sure the prefix really is the root.
    COrmelStbMP3 mp3(path.substr(rootDir().size()).c_str(), &wrapper);
    // Passing 0 means that no duration is given, which the duration check at the end depends on.
    // The checks in between read what this call leaves in the player.
    ASSERT_EQ(mp3.startMedia(0), 0);
    // A reference into the player, so it is usable only while mp3 exists.
    const COrmelStbMP3FrameHeader& h = mp3.getFrameHeader();

    // The first audio frame's header.
    ASSERT_TRUE(h.isValidHeader()) << std::hex << h.getFrameHeader();
    // An exact comparison works here because 1.0, 2.0 and 2.5 have exact float values.
    EXPECT_EQ(h.getVersion(), c.version);
    EXPECT_EQ(h.getLayer(), c.layer);
    EXPECT_EQ(get(p, "streams.stream.0.codec_name"), c.layer == 3 ? "mp3" : "mp2");
    EXPECT_EQ(std::to_string(h.getFrequency()), get(p, "streams.stream.0.sample_rate"));
    // Checked against the row as well, since the comparison with ffprobe alone would pass if the
    // encoder had settled on another rate.
    EXPECT_EQ(h.getFrequency(), c.rate);
    EXPECT_EQ(get(p, "streams.stream.0.channels"), std::to_string(c.channels));
    // Compares two truth values, so a mono header in a stereo file fails just as a stereo header
    // in a mono file does.
    EXPECT_EQ(h.getChannelMode() == stb::mpa::kMono, c.channels == 1);
    if (c.mode >= 0) {
        EXPECT_EQ(int(h.getChannelMode()), c.mode);
    }
    if (!c.vbr) {
        // The header rate is in kbit/s and ffprobe's in bit/s: 128 has to match "128000".
        EXPECT_EQ(std::to_string(h.getBitrate() * 1000), get(p, "streams.stream.0.bit_rate"));
    }
    // ffprobe's first packet lies behind an ID3v2 tag and behind the "Xing" or "Info" frame, so
    // this shows that the player stepped over both.
    EXPECT_EQ(std::to_string(mp3.getFirstFrameOffset()), get(p, "packets.packet.0.pos"));

    // Every whole frame, walked by the header lengths, is one of ffprobe's packets at the
    // same place with the same size and length in time.
    std::ifstream in(path, std::ios::binary);
    int64_t at = mp3.getFirstFrameOffset();
    // Declared outside the loop because it serves twice: as the index of the packet being
    // compared, and afterwards as the number of whole frames.
    int frames = 0;
    // The walk ends when four bytes can no longer be read, when the bytes are no valid header, or
    // when the frame would pass the end of the file. An ID3v1 or "TAG+" block stops it too, as its
    // 'T' is not the 0xFF that begins a header.
    for (;; ++frames) {
        uint8_t b[4];
        if (!stb::mpa::readAt(in, at, b, 4)) break;
        COrmelStbMP3FrameHeader f;
        f.setFrameHeader(COrmelStbMP3FrameHeader::headerWord(b));
        // Validity is tested first. An invalid header can give a frame length of 0, and the walk
        // would then stay at the same place forever.
        if (!f.isValidHeader() || at + f.getFrameLength() > int64_t(st.st_size)) break;
        const std::string k = "packets.packet." + std::to_string(frames) + ".";
        // ASSERT, because once one position is wrong the following ones are compared with the
        // wrong packets.
        ASSERT_EQ(std::to_string(at), get(p, k + "pos")) << "frame " << frames;
        ASSERT_EQ(std::to_string(f.getFrameLength()), get(p, k + "size")) << "frame " << frames;
        // One frame of 1152 samples at 44100 Hz lasts 0.026122 s. ffprobe prints six decimals,
        // hence the tolerance. std::stod throws on an empty string, but the checks above have
        // already proved that the packet exists.
        EXPECT_NEAR(double(f.getSamplesPerFrame()) / f.getFrequency(), std::stod(get(p, k + "duration_time")), 1e-6);
        // The mask keeps the sync, version and layer bits (0xFFFE0000) and the sampling rate bits
        // (0x0C00). Bit rate and padding are left out since they may differ from frame to frame.
        EXPECT_EQ(f.getFrameHeader() & 0xFFFE0C00u, h.getFrameHeader() & 0xFFFE0C00u);
        // The length includes the padding byte, so at 128 kbit/s and 44100 Hz the step is 417 or
        // 418 bytes.
        at += f.getFrameLength();
    }
    // Keeps the test from passing on a walk that broke off at once. The longest frames in the
    // table last 0.072 s, which still makes about 41 of them in three seconds.
    EXPECT_GT(frames, 20);
    // A cut file may end in one partial packet that ffprobe still reports.
    const bool morePackets = !get(p, "packets.packet." + std::to_string(frames) + ".pos").empty();
    EXPECT_TRUE(!morePackets || c.cut);
    // Holds for cut files too: one partial packet is tolerated, a second is not.
    EXPECT_TRUE(get(p, "packets.packet." + std::to_string(frames + 1) + ".pos").empty());
    // LAME's "Xing"/"Info" frame counts the frames of the whole file, so a cut file has
    // fewer; a variable rate without it (Layer II) is only estimated from the first frame.
    if (c.layer == 3 && !c.cut) {
        EXPECT_EQ(h.getNumberOfFrames(), frames);
    }
    if (c.layer == 3 && c.vbr) {
        // For a variable rate the player reports the count from the header, and keeps that larger
        // number even when the file was cut.
        EXPECT_EQ(mp3.getNumberOfFrames(), c.cut ? h.getNumberOfFrames() : frames);
    }
    if (c.cut) {
        // A negative count means there was no "Xing" or "Info" frame, as in Layer II. The right
        // side is then frames + 1, so the check holds trivially.
        EXPECT_LT(frames, h.getNumberOfFrames() < 0 ? frames + 1 : h.getNumberOfFrames());
    }

    // Tags: ffprobe reads the basic 128 bytes (or the ID3v2 tag in front).
    if (c.tags != Tags::None) {
        std::string basicTitle = get(p, "format.tags.title");
        EXPECT_EQ(basicTitle, kTitle);
        EXPECT_EQ(get(p, "format.tags.artist"), kArtist);
        EXPECT_EQ(get(p, "format.tags.album"), kAlbum);
        // The expected extension is added here because ffprobe does not read the "TAG+" block.
        std::string ext = c.tags == Tags::Extended ? kExtTitle : "";
        // The NUL padding of the 30-byte field has to be gone before the two parts are joined.
        EXPECT_EQ(mp3.getTitle(), basicTitle + ext);
        EXPECT_EQ(mp3.getArtist(), std::string(kArtist) + (c.tags == Tags::Extended ? kExtArtist : ""));
        EXPECT_EQ(mp3.getAlbum(), std::string(kAlbum) + (c.tags == Tags::Extended ? kExtAlbum : ""));
        // An ID3v2 tag made by make() has no year, comment, genre or track, so these are compared
        // with ffprobe only when there is no such tag.
        if (!c.id3v2) {
            EXPECT_EQ(std::to_string(mp3.getYear()), get(p, "format.tags.date"));
            EXPECT_EQ(mp3.getComment(), get(p, "format.tags.comment"));
            EXPECT_EQ(rtrim(h.getGenreName()), get(p, "format.tags.genre"));
            // A version 1.0 tag has no track, and ffprobe then prints no track key, which get()
            // turns into an empty string.
            EXPECT_EQ(c.tags == Tags::V10 ? std::string() : std::to_string(h.getTrack()), get(p, "format.tags.track"));
        }
        // Fixed values, so the ID3v1 fields of the files with an ID3v2 tag are checked as well.
        EXPECT_EQ(mp3.getYear(), 1999);
        EXPECT_EQ(h.getGenre(), kGenre);
        EXPECT_EQ(h.getTrack(), c.tags == Tags::V10 ? 0 : kTrack);
    } else {
        EXPECT_EQ(mp3.getTitle(), "");
        // 0 is also the number of a real genre, "Blues", so the number alone does not tell an
        // untagged file from a tagged one.
        EXPECT_EQ(mp3.getGenre(), 0);
    }

    // Duration: the file size at 8000 bytes a second when the GUI gave none.
    EXPECT_EQ(mp3.getFileSize(), int64_t(st.st_size));
    // The division drops the remainder, and the size includes the tags. The figure is nominal:
    // 8000 bytes a second is 64 kbit/s, so three seconds at 128 kbit/s, about 48000 bytes, come
    // out as 6.
    EXPECT_EQ(mp3.getMediaDurationInSeconds(), int(st.st_size / 8000));
}

// A function in spite of its name; it returns a new vector, so the row owns its strings.
const std::vector<std::string> kBitrate(const char* rate) {
    return {"-b:a", rate};
}
// The number is text for the encoder, and its meaning depends on the encoder: the scales of
// libmp3lame and libtwolame are not the same.
const std::vector<std::string> kQuality(const char* q) {
    return {"-q:a", q};
}
// libmp3lame uses joint stereo by default, so the two-channel Layer III rows that expect mode 0
// need this and those without it expect 1.
const std::vector<std::string> kStereoOnly = {"-joint_stereo", "0"};

// Rate and version have to change together in a row: 32000 to 48000 Hz is MPEG-1, 16000 to 24000
// Hz is MPEG-2, and 8000 to 12000 Hz is MPEG-2.5. The values are positional and end in vbr, tags,
// id3v2 and cut, so two swapped flags would still compile.
INSTANTIATE_TEST_SUITE_P(
    Mp3, Mp3Files,
    ::testing::Values(FileCase{"MPEG1 Layer III CBR stereo ID3v11", "libmp3lame", 44100, 2, kBitrate("128k"),
                               kStereoOnly, 1.0f, 3, 0, false, Tags::V11, false, false},
                      FileCase{"MPEG1 Layer III VBR joint stereo TAG plus",
                               "libmp3lame",
                               48000,
                               2,
                               kQuality("2"),
                               {},
                               1.0f,
                               3,
                               1,
                               true,
                               Tags::Extended,
                               false,
                               false},
                      FileCase{"MPEG1 Layer III CBR ID3v2 in front",
                               "libmp3lame",
                               32000,
                               2,
                               kBitrate("96k"),
                               {},
                               1.0f,
                               3,
                               1,
                               false,
                               Tags::V11,
                               true,
                               false},
                      FileCase{"MPEG2 Layer III CBR mono ID3v10",
                               "libmp3lame",
                               22050,
                               1,
                               kBitrate("32k"),
                               {},
                               2.0f,
                               3,
                               3,
                               false,
                               Tags::V10,
                               false,
                               false},
                      FileCase{"MPEG2 Layer III VBR ID3v11",
                               "libmp3lame",
                               16000,
                               2,
                               kQuality("6"),
                               {},
                               2.0f,
                               3,
                               1,
                               true,
                               Tags::V11,
                               false,
                               false},
                      FileCase{"MPEG2 Layer III VBR ID3v2 in front",
                               "libmp3lame",
                               24000,
                               1,
                               kQuality("4"),
                               {},
                               2.0f,
                               3,
                               3,
                               true,
                               Tags::Extended,
                               true,
                               false},
                      FileCase{"MPEG25 Layer III CBR no tags",
                               "libmp3lame",
                               11025,
                               1,
                               kBitrate("16k"),
                               {},
                               2.5f,
                               3,
                               3,
                               false,
                               Tags::None,
                               false,
                               false},
                      FileCase{"MPEG25 Layer III VBR TAG plus",
                               "libmp3lame",
                               8000,
                               1,
                               kQuality("4"),
                               {},
                               2.5f,
                               3,
                               3,
                               true,
                               Tags::Extended,
                               false,
                               false},
                      FileCase{"MPEG25 Layer III CBR stereo", "libmp3lame", 12000, 2, kBitrate("24k"), kStereoOnly,
                               2.5f, 3, 0, false, Tags::V10, false, false},
                      FileCase{"MPEG1 Layer II CBR ID3v11",
                               "mp2",
                               44100,
                               2,
                               kBitrate("192k"),
                               {},
                               1.0f,
                               2,
                               -1,
                               false,
                               Tags::V11,
                               false,
                               false},
                      FileCase{"MPEG1 Layer II VBR",
                               "libtwolame",
                               48000,
                               2,
                               kQuality("0"),
                               {},
                               1.0f,
                               2,
                               -1,
                               true,
                               Tags::V10,
                               false,
                               false},
                      FileCase{"MPEG2 Layer II CBR mono ID3v10",
                               "mp2",
                               22050,
                               1,
                               kBitrate("64k"),
                               {},
                               2.0f,
                               2,
                               3,
                               false,
                               Tags::V10,
                               false,
                               false},
                      FileCase{"MPEG2 Layer II CBR 16000 TAG plus",
                               "mp2",
                               16000,
                               2,
                               kBitrate("96k"),
                               {},
                               2.0f,
                               2,
                               -1,
                               false,
                               Tags::Extended,
                               false,
                               false},
                      FileCase{"Cut MPEG2 Layer III CBR",
                               "libmp3lame",
                               22050,
                               2,
                               kBitrate("64k"),
                               {},
                               2.0f,
                               3,
                               1,
                               false,
                               Tags::None,
                               false,
                               true},
                      FileCase{"Cut MPEG1 Layer III VBR with ID3v11",
                               "libmp3lame",
                               44100,
                               2,
                               kQuality("5"),
                               {},
                               1.0f,
                               3,
                               1,
                               true,
                               Tags::V11,
                               false,
                               true},
                      FileCase{"Cut MPEG1 Layer II CBR",
                               "mp2",
                               32000,
                               1,
                               kBitrate("64k"),
                               {},
                               1.0f,
                               2,
                               3,
                               false,
                               Tags::None,
                               false,
                               true}),
    STB_CASE_NAME(name));

}  // namespace

namespace {

// Every genre name agrees with ffprobe's reading of the same ID3v1 byte, except where
// FFmpeg corrected the list's old spellings.
TEST(Mp3Genres, EveryNameAgreesWithFfprobe) {
    // These numbers are compared with the spelling given here and not with the player's table, so
    // the player's older names do not fail the test.
    const std::map<int, std::string> ffmpegSpelling = {{67, "Psychedelic"},      {85, "Bebop"},    {123, "A Cappella"},
                                                       {129, "Hardcore Techno"}, {132, "BritPop"}, {146, "Jpop"}};
    const std::string dir = stb::test::makeTempDir("mp3genre");
    const std::string base = dir + "/base.mp3";
    // The audio is there to let ffmpeg recognise the file as MP3; 0.3 seconds are enough. With no
    // ID3v2 tag in front, the genre can come only from the ID3v1 byte.
    stb::test::ProcessResult r = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "sine=duration=0.3:sample_rate=8000", "-c:a", "libmp3lame", "-b:a", "8k",
                                             "-id3v2_version", "0", base});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string audio = stb::test::readFile(base);
    // One ffmpeg run over a file per genre prints each input's tags ("Input #N", then
    // "genre : NAME"); it ends with an error for want of an output, which is expected.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner"};
    for (int genre = 0; genre < COrmelStbMP3FrameHeader::kGenreCount; ++genre) {
        // Adds up to 127 bytes, and the genre makes 128. Artist and album are written as one empty
        // field of 60 bytes.
        std::string tag = "TAG" + field("x", 30) + field("", 60) + "1999" + field("", 30);
        tag += char(genre);
        const std::string path = dir + "/genre" + std::to_string(genre) + ".mp3";
        ASSERT_TRUE(stb::test::writeFile(path, audio + tag));
        // ffmpeg numbers its inputs in the order given, so "Input #N" is the file of genre N.
        argv.insert(argv.end(), {"-i", path});
    }
    // The exit status is left unchecked for the reason given above; the number of genres found
    // serves as the check.
    r = runProcess(argv);
    std::map<int, std::string> probed;
    std::istringstream lines(r.err);
    std::string line;
    int input = -1;
    while (std::getline(lines, line)) {
        // std::stoi stops at the comma after the number: "Input #12, mp3" gives 12.
        if (line.rfind("Input #", 0) == 0) input = std::stoi(line.substr(7));
        size_t key = line.find("genre");
        size_t colon = line.find(": ");
        // "genre" must be the first text on the line after the indent. The file names contain the
        // word too, but there it stands behind other text. The name starts two characters after
        // the colon.
        if (input >= 0 && key != std::string::npos && colon != std::string::npos && key < colon &&
            line.find_first_not_of(' ') == key)
            probed[input] = line.substr(colon + 2);
    }
    // Has to come before the loop, since probed[genre] would quietly create an empty entry for a
    // genre that was not printed.
    ASSERT_EQ(probed.size(), size_t(COrmelStbMP3FrameHeader::kGenreCount)) << r.err;
    for (int genre = 0; genre < COrmelStbMP3FrameHeader::kGenreCount; ++genre) {
        auto corrected = ffmpegSpelling.find(genre);
        EXPECT_EQ(
            corrected == ffmpegSpelling.end() ? rtrim(COrmelStbMP3FrameHeader::getGenreName(genre)) : corrected->second,
            probed[genre])
            << "genre " << genre;
    }
    stb::test::removeTree(dir);
}

}  // namespace
