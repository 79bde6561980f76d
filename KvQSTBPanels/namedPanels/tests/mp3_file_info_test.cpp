// The play bar's music file headers: files made by ffmpeg (MPEG-1, 2 and 2.5, Layers II and
// III, constant and variable rate, ID3v2.3 and 2.4 tags with large covers, ID3v1, a WAV
// named ".mp3") read as ffprobe reads them, and files the test writes itself (Layer I,
// empty, cut, random bytes, audio far behind a tag, a 3 GiB file) read safely.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MP3FileInfo.h"
#include "testing/box_root_test.h"
#include "testing/bytes_read.h"
#include "testing/case_name.h"
#include "testing/subprocess.h"

namespace {

using stb::test::runProcess;

// Runs ffprobe on the first audio stream and returns its "flat" output as key and value, so that a
// line such as streams.stream.0.sample_rate="44100" is found under its full dotted key. A failed
// run is recorded as a test failure but still returns a map, perhaps an empty one, which number()
// then answers with NaN.
std::map<std::string, std::string> probe(const std::string& path) {
    stb::test::ProcessResult r = runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams",
                                             "-show_format", "-of", "flat", path});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::map<std::string, std::string> kv;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // The first "=" divides key from value, so a value that itself contains "=" stays whole.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        // The size check comes first because in a value of a single quote mark front and back are
        // the same character, and size() - 2 would wrap round.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        kv[line.substr(0, eq)] = v;
    }
    return kv;
}

// A missing key gives NaN rather than 0: no EXPECT_NEAR accepts NaN, so a figure ffprobe did not
// report cannot pass as a match.
double number(const std::map<std::string, std::string>& kv, const std::string& key) {
    auto it = kv.find(key);
    return it == kv.end() ? std::nan("") : std::atof(it->second.c_str());
}

// The standard fixes the output of mt19937, so one seed gives the same bytes on every machine and
// a failing case can be repeated.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(gen() & 0xFF);
    return s;
}

// --- Files made by ffmpeg

enum class Tag { None, V23, V24Cover, V23Cover, V1 };

// One file to make and what the reader must say of it. rateArgs goes to ffmpeg unchanged, and vbr
// chooses the tolerance for the length. Where valid is false the test stops after the refusal, so
// xing and vbr are not looked at.
struct EncodedCase {
    const char* name;
    const char* encoder;  // libmp3lame, mp2, pcm_s16le (a WAV)
    int rate;
    int channels;
    std::vector<std::string> rateArgs;
    Tag tag;
    bool xing;  // ffmpeg writes its "Xing"/"Info" frame
    bool valid;
    bool vbr;
};

// The files are made below the box root that BoxRootTest provides, under the path a USB stick
// would have there.
class EncodedFiles : public stb::test::BoxRootTest, public ::testing::WithParamInterface<EncodedCase> {
protected:
    // Builds one ffmpeg command line and returns the path of the track. ffmpeg applies options to
    // the next file named, so the inputs come first, then the codec and format options, and the
    // output path last. A failed run is recorded, but the path is returned all the same.
    std::string make(const EncodedCase& c) {
        const std::string dir = rootDir() + "/mnt/usb/music";
        stb::test::makeParents(dir + "/x");
        const std::string path = dir + "/track.mp3";
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=12:sample_rate=" + std::to_string(c.rate)};
        const bool cover = c.tag == Tag::V24Cover || c.tag == Tag::V23Cover;
        if (cover) {
            // A cover that does not compress: well over 100 kB in the tag.
            const std::string raw = dir + "/cover.rgb";
            // 240 x 240 pixels of 3 bytes are 172,800 random bytes, which PNG cannot shrink. The
            // size and pixel format given to rawvideo in the next line must agree with this
            // figure, because raw data has no header to tell them.
            stb::test::writeFile(raw, randomBytes(240 * 240 * 3, 7));
            argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "240x240", "-i", raw});
            // With two inputs both must be mapped by hand: input 0 is the tone, input 1 the
            // picture. The attached_pic mark makes the muxer store the picture in the tag as a
            // cover.
            argv.insert(argv.end(), {"-map", "0", "-map", "1", "-c:v", "png", "-disposition:v", "attached_pic"});
        }
        argv.insert(argv.end(), {"-ac", std::to_string(c.channels), "-c:a", c.encoder});
        argv.insert(argv.end(), c.rateArgs.begin(), c.rateArgs.end());
        // The container is named in all three branches because the output is called track.mp3
        // whatever it holds. Without "-f wav" ffmpeg would choose the MP3 muxer by the name.
        if (std::string(c.encoder) == "pcm_s16le") {
            argv.insert(argv.end(), {"-f", "wav"});
        } else if (std::string(c.encoder) == "mp2") {
            argv.insert(argv.end(), {"-f", "mp2"});  // the MP3 muxer takes Layer III only
        } else {
            // Written out as 1 or 0, since the muxer writes the frame by default when the output
            // can be seeked.
            argv.insert(argv.end(), {"-f", "mp3", "-write_xing", c.xing ? "1" : "0"});
            const bool v24 = c.tag == Tag::V24Cover;
            const bool v2 = c.tag == Tag::V23 || cover;
            // Version 0 turns the ID3v2 tag off. The title and artist are passed in every MP3
            // case, but they reach the file only if one of the two tag kinds is switched on.
            argv.insert(argv.end(), {"-id3v2_version", v2 ? (v24 ? "4" : "3") : "0", "-write_id3v1",
                                     c.tag == Tag::V1 ? "1" : "0", "-metadata", "title=Morning Light", "-metadata",
                                     "artist=The Tuners"});
        }
        argv.push_back(path);
        stb::test::ProcessResult r = runProcess(argv);
        EXPECT_EQ(r.exitStatus, 0) << stb::test::describe(r);
        if (cover) {
            struct stat st {};
            EXPECT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_GT(st.st_size, 100 * 1024 + 20000) << "the cover did not reach the tag";
        }
        return path;
    }
};

// The reader's verdict is checked first, both as parseFile's result and as the object's state.
// Only accepted files are then compared with ffprobe, so the WAV case ends before ffprobe is run.
TEST_P(EncodedFiles, ReadLikeFfprobe) {
    const EncodedCase& c = GetParam();
    const std::string path = make(c);
    MP3FileInfo info;
    EXPECT_EQ(info.parseFile(QString::fromStdString(path)), c.valid);
    ASSERT_EQ(info.isValidHeader(), c.valid) << std::hex << info.headerWord();
    if (!c.valid) return;
    const std::map<std::string, std::string> p = probe(path);
    EXPECT_EQ(info.getFrequency(), int(number(p, "streams.stream.0.sample_rate")));
    // Compared with xing and not with vbr: a constant rate file may carry an "Info" frame, and
    // hasVBRHeader() is true for that as well.
    EXPECT_EQ(info.hasVBRHeader(), c.xing);
    // ffprobe reports bits per second, the reader whole kbit/s; hence the division and the
    // tolerance of 1.
    const double kbps = number(p, "streams.stream.0.bit_rate") / 1000.0;
    EXPECT_NEAR(info.getBitrate(), kbps, 1.0);
    const double seconds = number(p, "streams.stream.0.duration");
    if (c.vbr) {
        // The reader gives whole seconds, which can drop almost one second; a further hundredth of
        // the length is allowed for variable rate. For 12 s that makes 0.12 + 0.999 = 1.119 s.
        EXPECT_NEAR(info.getLengthInSeconds(), seconds, seconds * 0.01 + 0.999);
    } else {
        EXPECT_NEAR(info.getLengthInSeconds(), seconds, 1.0);
    }
    // What the playlist shows: " 0:12" and the like.
    const int t = info.getLengthInSeconds();
    // Minutes are padded with a space and seconds with a zero. The fixed " 0:" holds because the
    // tone lasts 12 s, well under a minute.
    EXPECT_EQ(info.getFormattedLength().toStdString(), " 0:" + std::string(t < 10 ? "0" : "") + std::to_string(t));
}

// Constant rate: the encoder is given a bit rate such as "128k".
std::vector<std::string> cbr(const char* r) { return {"-b:a", r}; }
// Variable rate: the encoder is given a quality step and picks the bit rate frame by frame.
std::vector<std::string> vbrQ(const char* q) { return {"-q:a", q}; }

// The sample rate decides the MPEG version the encoder writes: 32000, 44100 and 48000 Hz give
// MPEG-1, their halves MPEG-2 and their quarters MPEG-2.5. Changing a rate in a row can therefore
// move it to another version, away from what its name says.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, EncodedFiles,
    ::testing::Values(
        EncodedCase{"MPEG1 Layer III CBR with Info", "libmp3lame", 44100, 2, cbr("128k"), Tag::None, true, true, false},
        EncodedCase{"MPEG1 Layer III CBR without Info", "libmp3lame", 44100, 2, cbr("192k"), Tag::V23, false, true,
                    false},
        EncodedCase{"MPEG1 Layer III VBR Xing", "libmp3lame", 48000, 2, vbrQ("2"), Tag::V23, true, true, true},
        EncodedCase{"MPEG1 Layer III CBR ID3v2.4 cover", "libmp3lame", 32000, 2, cbr("96k"), Tag::V24Cover, true,
                    true, false},
        EncodedCase{"MPEG1 Layer III CBR ID3v1", "libmp3lame", 44100, 1, cbr("64k"), Tag::V1, false, true, false},
        EncodedCase{"MPEG2 Layer III CBR ID3v2.3 cover", "libmp3lame", 22050, 1, cbr("32k"), Tag::V23Cover, false,
                    true, false},
        EncodedCase{"MPEG2 Layer III VBR ID3v2.4 cover", "libmp3lame", 24000, 2, vbrQ("4"), Tag::V24Cover, true, true,
                    true},
        EncodedCase{"MPEG2 Layer III VBR 16 kHz", "libmp3lame", 16000, 1, vbrQ("6"), Tag::None, true, true, true},
        EncodedCase{"MPEG25 Layer III CBR 11025", "libmp3lame", 11025, 1, cbr("16k"), Tag::V23, false, true, false},
        EncodedCase{"MPEG25 Layer III VBR 8000", "libmp3lame", 8000, 1, vbrQ("4"), Tag::V24Cover, true, true, true},
        EncodedCase{"MPEG25 Layer III CBR 12000 stereo", "libmp3lame", 12000, 2, cbr("24k"), Tag::None, true, true,
                    false},
        EncodedCase{"MPEG1 Layer II CBR", "mp2", 44100, 2, cbr("192k"), Tag::None, false, true, false},
        EncodedCase{"MPEG2 Layer II CBR", "mp2", 22050, 1, cbr("64k"), Tag::None, false, true, false},
        EncodedCase{"WAV named mp3", "pcm_s16le", 44100, 2, {}, Tag::None, false, false, false}),
    [](const ::testing::TestParamInfo<EncodedCase>& i) { return stb::test::caseName(i.param.name); });

// --- Files the test writes

// MPEG-1 Layer I, 44100 Hz, 128 kbit/s, stereo, no padding: 12 * 128000 / 44100 = 34
// slots of 4 bytes.
const std::string kLayer1Header("\xFF\xFF\x40\x00", 4);
// 34 slots of 4 bytes. The division is cut before the multiplication, as 34.8 slots would
// otherwise give 139 bytes and the next header would be missed.
const int kLayer1FrameBytes = 136;
// MPEG-1 Layer III, 44100 Hz, 128 kbit/s, no padding: 144 * 128000 / 44100 = 417 bytes.
const std::string kLayer3Header("\xFF\xFB\x90\x00", 4);
// 417.96 rounded down, since the padding bit that would add a byte is not set in the header.
const int kLayer3FrameBytes = 417;

// Repeats one frame of header and zero bytes, so that each next header stands exactly frameBytes
// behind the last. frameBytes must be at least 4, or the unsigned subtraction wraps round.
std::string frames(const std::string& header, int frameBytes, int count) {
    std::string frame = header + std::string(size_t(frameBytes) - 4, '\0');
    std::string s;
    s.reserve(frame.size() * size_t(count));
    for (int i = 0; i < count; ++i) s += frame;
    return s;
}

// An ID3v2.4 tag whose body of n bytes has a syncsafe size.
std::string id3v24(size_t body) {
    // The body includes the 10 byte header of its one frame, so it must be at least 10, and below
    // 2^28 to fit four groups of 7 bits. The whole tag is body + 10 bytes: id3v24(300000) is
    // 300,010 long, the figure the cases below subtract to place a frame header.
    std::string h = "ID3";
    h += char(4);
    h += char(0);
    h += char(0);
    // Seven bits go into each byte, highest group first, and the top bit stays clear. 300000
    // becomes 0, 18, 39, 96, as 18 * 16384 + 39 * 128 + 96 = 300000.
    for (int shift = 21; shift >= 0; shift -= 7) h += char((body >> shift) & 0x7F);
    std::string tag = h + "TIT2";
    // The frame's own size also syncsafe: read as a plain number it points elsewhere.
    const size_t frameBody = body - 10;
    // For a body of 300000 the frame has 299990 bytes, written 0, 18, 39, 86. Read as a plain 32
    // bit number these would be 1,189,718, far behind the tag's end.
    for (int shift = 21; shift >= 0; shift -= 7) tag += char((frameBody >> shift) & 0x7F);
    tag += std::string(2, '\0');
    // The filler holds no 0xFF, so nothing inside the tag can look like the start of a frame
    // header.
    tag += std::string(frameBody, '\x81');
    return tag;
}

// n empty ID3v2.3 tags one after the other, 10 bytes each.
std::string chainedTags(size_t n) {
    std::string chain;
    chain.reserve(n * 10);
    // The length is passed because the literal holds zero bytes, at the first of which a plain
    // append would stop.
    for (size_t i = 0; i < n; ++i) chain.append("ID3\3\0\0\0\0\0\0", 10);
    return chain;
}

// A whole file as bytes with the exact figures expected of it: bitrate in kbit/s, length in whole
// seconds. Rows that are not valid leave the figures at 0 and the text empty, and these are not
// compared.
struct WrittenCase {
    const char* name;
    std::string bytes;
    bool valid;
    int bitrate;
    int frequency;
    int seconds;
    const char* shown;
};

class WrittenFiles : public stb::test::BoxRootTest, public ::testing::WithParamInterface<WrittenCase> {};

// The figures are compared exactly, without the tolerances of the ffmpeg cases, because the length
// of these files can be worked out from their bytes.
TEST_P(WrittenFiles, ReadAsTheirBytesSay) {
    const WrittenCase& c = GetParam();
    const std::string path = writeBoxFile("/mnt/usb/written.mp3", c.bytes);
    MP3FileInfo info;
    EXPECT_EQ(info.parseFile(QString::fromStdString(path)), c.valid);
    ASSERT_EQ(info.isValidHeader(), c.valid);
    if (!c.valid) return;
    EXPECT_EQ(info.getBitrate(), c.bitrate);
    EXPECT_EQ(info.getFrequency(), c.frequency);
    // 600 frames of 417 bytes are 250,200 bytes, at 16,000 bytes a second 15.6 s, cut to 15. Were
    // the 300,010 bytes of a tag in front counted as audio, the same file would give 34. Two
    // frames cut at 600 bytes last 0.04 s and give 0.
    EXPECT_EQ(info.getLengthInSeconds(), c.seconds);
    EXPECT_EQ(info.getFormattedLength().toStdString(), c.shown);
}

// 29,412 Layer I frames: 4,000,032 bytes at 128 kbit/s are 250 s.
INSTANTIATE_TEST_SUITE_P(
    Written, WrittenFiles,
    ::testing::Values(
        WrittenCase{"Layer I frames", frames(kLayer1Header, kLayer1FrameBytes, 29412), true, 128, 44100, 250,
                    " 4:10"},
        WrittenCase{"empty", "", false, 0, 0, 0, ""},
        WrittenCase{"three bytes of a header", kLayer3Header.substr(0, 3), false, 0, 0, 0, ""},
        WrittenCase{"one frame cut short", frames(kLayer3Header, kLayer3FrameBytes, 1).substr(0, 300), false, 0, 0,
                    0, ""},
        WrittenCase{"two frames, the second cut", frames(kLayer3Header, kLayer3FrameBytes, 2).substr(0, 600), true,
                    128, 44100, 0, " 0:00"},
        WrittenCase{"random bytes", randomBytes(256 * 1024, 36), false, 0, 0, 0, ""},
        WrittenCase{"a tag that claims more than the file", id3v24(1 << 20).substr(0, 4096), false, 0, 0, 0, ""},
        // A syncsafe tag with a cover-sized frame, then the audio: 600 frames of 417 bytes.
        WrittenCase{"audio behind a large ID3v2.4 tag", id3v24(300000) + frames(kLayer3Header, kLayer3FrameBytes, 600),
                    true, 128, 44100, 15, " 0:15"},
        // The file is searched up to position 819200, tags in front counted: a frame header
        // there is taken, one a byte later is not, nor is any behind a tag that reaches past it.
        WrittenCase{"a frame header at position 819200",
                    id3v24(300000) + std::string(819200 - 300010, '\0') + frames(kLayer3Header, kLayer3FrameBytes, 600),
                    true, 128, 44100, 15, " 0:15"},
        WrittenCase{"a frame header at position 819201",
                    id3v24(300000) + std::string(819201 - 300010, '\0') + frames(kLayer3Header, kLayer3FrameBytes, 600),
                    false, 0, 0, 0, ""},
        WrittenCase{"audio behind a tag that ends past 819200",
                    id3v24(900000) + frames(kLayer3Header, kLayer3FrameBytes, 600), false, 0, 0, 0, ""},
        // Chained tags are walked to the same bound: 81,920 empty ones end at 819200.
        WrittenCase{"audio behind chained tags ending at 819200",
                    chainedTags(81920) + frames(kLayer3Header, kLayer3FrameBytes, 600), true, 128, 44100, 15, " 0:15"},
        WrittenCase{"audio behind chained tags ending past 819200",
                    chainedTags(81921) + frames(kLayer3Header, kLayer3FrameBytes, 600), false, 0, 0, 0, ""},
        // A picture's 0xFF 0xD8 in front is passed over.
        WrittenCase{"junk with 0xFF bytes in front", std::string("\xFF\xD8\xFF\xE0junk\xFF", 9) +
                                                         frames(kLayer3Header, kLayer3FrameBytes, 600),
                    true, 128, 44100, 15, " 0:15"}),
    [](const ::testing::TestParamInfo<WrittenCase>& i) { return stb::test::caseName(i.param.name); });

// Uses the box root for files that a single table row would not describe: one mostly hole, one
// measured by the bytes read.
class LargeFile : public stb::test::BoxRootTest {};

TEST_F(LargeFile, LengthComesFromTheWholeSize) {
    // Frames in front, then a hole up to 3 GiB: the size passes 32 bits.
    const std::string path = writeBoxFile("/mnt/usb/long.mp3", frames(kLayer3Header, kLayer3FrameBytes, 100));
    // Widened before the shift, as 3 << 30 does not fit a 32 bit int.
    const int64_t size = int64_t(3) << 30;
    // Extending by truncate leaves a hole that reads as zeros, so the file takes hardly any space
    // on the disk.
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
    MP3FileInfo info;
    ASSERT_TRUE(info.parseFile(QString::fromStdString(path)));
    // No tag stands in front, so the audio is the whole file. A size kept in 32 bits would fail
    // here.
    EXPECT_EQ(info.audioBytes(), size);
    EXPECT_EQ(info.getBitrate(), 128);
    // 1 kbit/s is 125 bytes a second: 3,221,225,472 / 125 / 128 = 201,326 whole seconds, which are
    // 55 h, 55 min and 26 s.
    EXPECT_EQ(info.getLengthInSeconds(), int(size / 125 / 128));  // 201326 s
    EXPECT_EQ(info.getFormattedLength().toStdString(), "55:55:26");
}

// A file of 4 MiB of chained tags before its audio (one that froze the screen for a
// second; 32 MiB for minutes) is refused after one read of its first 819200 bytes and a
// little more, not one read per tag.
TEST_F(LargeFile, ChainedTagsCostOneReadOfTheBound) {
    // 4,194,304 / 10 gives 419,430 tags, about five times the 81,920 that fit before the bound.
    const std::string path = writeBoxFile("/mnt/usb/chained.mp3", chainedTags((size_t(4) << 20) / 10) +
                                                                       frames(kLayer3Header, kLayer3FrameBytes, 600));
    // Taken directly before the parse, after the file is written, so the difference covers little
    // besides the parse itself. A negative count means that the kernel gives no figure, and the
    // test is skipped rather than passed.
    const int64_t before = stb::test::bytesReadByThisThread();
    if (before < 0) GTEST_SKIP() << "/proc/self/io cannot be read here";
    MP3FileInfo info;
    EXPECT_FALSE(info.parseFile(QString::fromStdString(path)));
    EXPECT_FALSE(info.isValidHeader());
    const int64_t read = stb::test::bytesReadByThisThread() - before;
    // The search bound and the header slack are what the parse may read; the further 65536 bytes
    // leave room for small reads around it.
    EXPECT_LE(read, MP3FileInfo::kSearchBytes + stb::mpa::kHeaderReadSlack + 65536) << "bytes read";
}

// --- Header words and tags

struct WordCase {
    // Names the field that the row is about; caseName turns it into the test's name.
    const char* name;
    uint32_t word;
    bool valid;
    int headerBitrate;
    int frequency;
};

// Needs no file: the four bytes are handed straight to loadHeader.
class HeaderWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(HeaderWords, AreJudgedByTheirFields) {
    const WordCase& c = GetParam();
    // The highest byte comes first, as in a file, whatever the byte order of the machine.
    const char bytes[4] = {char(c.word >> 24), char(c.word >> 16), char(c.word >> 8), char(c.word)};
    MP3FileInfo info;
    EXPECT_FALSE(info.isValidHeader());  // a new object holds no header
    info.loadHeader(bytes);
    // The word is checked before the verdict, so it must be kept even when its fields are refused.
    EXPECT_EQ(info.headerWord(), c.word);
    ASSERT_EQ(info.isValidHeader(), c.valid);
    if (!c.valid) return;
    EXPECT_EQ(info.getHeaderBitrate(), c.headerBitrate);
    EXPECT_EQ(info.getFrequency(), c.frequency);
}

// The six refused words are 0xFFFB9000, the first row, with one field changed, so a failure points
// at the check of that field. Free format is no error: bit rate index 0 is accepted and gives a
// header bit rate of 0.
INSTANTIATE_TEST_SUITE_P(
    Words, HeaderWords,
    ::testing::Values(WordCase{"MPEG1 Layer III 128k", 0xFFFB9000u, true, 128, 44100},
                      WordCase{"MPEG1 Layer I 448k", 0xFFFFE400u, true, 448, 48000},
                      WordCase{"MPEG2 Layer II 160k", 0xFFF4E800u, true, 160, 32000 / 2},
                      WordCase{"MPEG25 frequency index 0", 0xFFE38000u, true, 64, 11025},
                      WordCase{"MPEG25 frequency index 1", 0xFFE38400u, true, 64, 12000},
                      WordCase{"MPEG25 frequency index 2", 0xFFE38800u, true, 64, 8000},
                      WordCase{"free format", 0xFFFB0000u, true, 0, 44100},
                      WordCase{"bit rate index 15", 0xFFFBF000u, false, 0, 0},
                      WordCase{"frequency index 3", 0xFFFB9C00u, false, 0, 0},
                      WordCase{"version 1", 0xFFEB9000u, false, 0, 0},
                      WordCase{"layer 0", 0xFFF99000u, false, 0, 0},
                      WordCase{"emphasis 2", 0xFFFB9002u, false, 0, 0},
                      WordCase{"sync missing", 0xFF1B9000u, false, 0, 0}),
    [](const ::testing::TestParamInfo<WordCase>& i) { return stb::test::caseName(i.param.name); });

// The 12 bytes are the tag's name, a flag word and a frame count, both numbers with the high byte
// first. Bit 0 of the flags says that the count is there: 0x0f has it and gives 0x2710 = 10000,
// while 0x0e lacks it and gives -1 although the tag is recognised. The name is matched by case, so
// "XING" is no tag.
TEST(VBRTags, GiveTheirFrameCountWhenTheirFlagSaysSo) {
    struct {
        const char* bytes;
        bool tag;
        int64_t frames;
    } cases[] = {
        {"Xing\0\0\0\x0f\0\0\x27\x10", true, 10000},
        {"Info\0\0\0\x01\0\0\0\x07", true, 7},
        {"Xing\0\0\0\x0e\0\0\x27\x10", true, -1},
        {"XING\0\0\0\x0f\0\0\x27\x10", false, -1},
    };
    for (const auto& c : cases) {
        // A new object for each row, so that no count is left over from the row before.
        MP3FileInfo info;
        EXPECT_EQ(info.loadVBRHeader(c.bytes), c.tag) << c.bytes;
        EXPECT_EQ(info.vbrFrameCount(), c.frames) << c.bytes;
    }
    // Four different bytes, so that a wrong byte order cannot give the right number.
    EXPECT_EQ(MP3FileInfo::convertFrameLength("\x01\x02\x03\x04"), 0x01020304u);
}

// A failed open is reported like a file without audio: the result is false and the object holds no
// header.
TEST(MP3FileInfoFile, ThatDoesNotOpenIsNoHeader) {
    MP3FileInfo info;
    EXPECT_FALSE(info.parseFile(QStringLiteral("/nonexistent/folder/track.mp3")));
    EXPECT_FALSE(info.isValidHeader());
}

}  // namespace
