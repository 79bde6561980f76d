// Frame header words, the frame-size facts, the ID3v1 tags and the MP3 player's calls into
// the Pelko wrapper (recording fake), on files written byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <streambuf>
#include <sstream>
#include <string>

#include "mp3Stream.h"
#include "mpegAudioFacts.h"
#include "ormelStbFakes.h"
#include "ormelStbMP3.h"
#include "ormelStbMP3FrameHeader.h"
#include "testing/box_root_test.h"
#include "testing/case_name.h"

namespace {

using stb::test::BoxRootTest;

// A header word from its fields.
uint32_t word(unsigned version, unsigned layer, unsigned bitrate, unsigned frequency, unsigned padding = 0,
              unsigned mode = 0) {
    // The leading constant is the 11-bit sync, and bit 16 says that no CRC follows. Version codes
    // are 3 for MPEG-1, 2 for MPEG-2 and 0 for MPEG-2.5; layer codes run backwards, 1 for Layer
    // III and 3 for Layer I. word(3, 1, 9, 0) gives 0xFFFB9000. The arguments are not masked, so
    // one that is too large spills into the next field.
    return 0xFFE00000u | version << 19 | layer << 17 | 1u << 16 | bitrate << 12 | frequency << 10 | padding << 9 |
           mode << 6;
}

// A raw header word with the values it must decode to. The bit rate and sampling rate are table
// indices in the word, and the same index means different values in different versions and layers.
struct FrameCase {
    const char* name;
    uint32_t header;
    float version;
    int layer;
    int kbps;
    int hz;
    int samples;
    int bytes;  // frame length, ISO/IEC 11172-3 and 13818-3
};

class FrameHeaderFigures : public ::testing::TestWithParam<FrameCase> {};

// Length is the last check because it combines the others: a wrong version, layer, bit rate or
// sampling rate usually shows there as well.
TEST_P(FrameHeaderFigures, FieldsAndLengthFollowTheStandards) {
    const FrameCase& c = GetParam();
    COrmelStbMP3FrameHeader h;
    h.setFrameHeader(c.header);
    EXPECT_TRUE(h.isValidHeader());
    EXPECT_EQ(h.getVersion(), c.version);
    EXPECT_EQ(h.getLayer(), c.layer);
    EXPECT_EQ(h.getBitrate(), c.kbps);
    EXPECT_EQ(h.getFrequency(), c.hz);
    EXPECT_EQ(h.getSamplesPerFrame(), c.samples);
    EXPECT_EQ(h.getFrameLength(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Mp3, FrameHeaderFigures,
    ::testing::Values(
        FrameCase{"MPEG1 Layer III 128k 44100", word(3, 1, 9, 0), 1.0f, 3, 128, 44100, 1152, 417},
        FrameCase{"MPEG1 Layer III 128k 44100 padded", word(3, 1, 9, 0, 1), 1.0f, 3, 128, 44100, 1152, 418},
        FrameCase{"MPEG1 Layer II 192k 48000", word(3, 2, 10, 1), 1.0f, 2, 192, 48000, 1152, 576},
        FrameCase{"MPEG1 Layer I 448k 32000 padded", word(3, 3, 14, 2, 1), 1.0f, 1, 448, 32000, 384, 676},
        FrameCase{"MPEG2 Layer III 64k 22050", word(2, 1, 8, 0), 2.0f, 3, 64, 22050, 576, 208},
        FrameCase{"MPEG2 Layer III 160k 16000", word(2, 1, 14, 2), 2.0f, 3, 160, 16000, 576, 720},
        FrameCase{"MPEG2 Layer II 160k 24000", word(2, 2, 14, 1), 2.0f, 2, 160, 24000, 1152, 960},
        FrameCase{"MPEG2 Layer I 256k 22050", word(2, 3, 14, 0), 2.0f, 1, 256, 22050, 384, 556},
        FrameCase{"MPEG25 Layer III 8k 8000", word(0, 1, 1, 2), 2.5f, 3, 8, 8000, 576, 72},
        FrameCase{"MPEG25 Layer III 64k 11025 padded", word(0, 1, 8, 0, 1), 2.5f, 3, 64, 11025, 576, 418}),
    STB_CASE_NAME(name));

TEST(FrameHeader, ReservedAndFreeFieldsMakeAHeaderInvalid) {
    const uint32_t good = word(3, 1, 9, 0);
    EXPECT_TRUE(COrmelStbMP3FrameHeader::isValidHeaderWord(good));
    // Each word spoils one field of the good one, in this order: a sync bit cleared, the reserved
    // version, the reserved layer, the free bit rate (index 0), the forbidden bit rate (index 15),
    // the reserved sampling rate and the reserved emphasis.
    for (uint32_t bad : {good & ~0x00200000u, (good & ~0x00180000u) | 1u << 19, good & ~0x00060000u,
                         good & ~0x0000F000u, good | 0x0000F000u, good | 0x00000C00u, good | 2u}) {
        EXPECT_FALSE(COrmelStbMP3FrameHeader::isValidHeaderWord(bad)) << std::hex << bad;
        // The static check and the object have to agree on the same word.
        COrmelStbMP3FrameHeader h;
        h.setFrameHeader(bad);
        EXPECT_FALSE(h.isValidHeader());
    }
    // Out-of-table indices give 0, never a neighbour's value.
    COrmelStbMP3FrameHeader h;
    // Bit rate index 15 and sampling rate index 3 together. The length is worked out by dividing
    // by the sampling rate, so a rate of 0 has to lead to a length of 0 and not to a division.
    h.setFrameHeader(good | 0x0000F000u | 0x00000C00u);
    EXPECT_EQ(h.getBitrate(), 0);
    EXPECT_EQ(h.getFrequency(), 0);
    EXPECT_EQ(h.getFrameLength(), 0);
}

TEST(FrameHeader, XingHeaderGivesItsFrameCountOnlyWithItsFlag) {
    COrmelStbMP3FrameHeader h;
    // Four bytes of name, four of flags, then the frame count, both numbers with the high byte
    // first. The lowest flag bit says that the count is present: set in 0x0F, clear in 0x0E below.
    const uint8_t withCount[12] = {'X', 'i', 'n', 'g', 0, 0, 0, 0x0F, 0x01, 0x02, 0x03, 0x04};
    EXPECT_TRUE(h.readXingHeader(withCount, sizeof withCount));
    EXPECT_EQ(h.getNumberOfFrames(), 0x01020304);
    const uint8_t noCount[12] = {'I', 'n', 'f', 'o', 0, 0, 0, 0x0E, 0x01, 0x02, 0x03, 0x04};
    // Still a recognised header, so the result is true, but the count from the previous call must
    // be replaced by -1 and not left standing.
    EXPECT_TRUE(h.readXingHeader(noCount, sizeof noCount));
    EXPECT_EQ(h.getNumberOfFrames(), -1);
    const uint8_t other[12] = {'V', 'B', 'R', 'I', 0, 0, 0, 0x0F, 0x01, 0x02, 0x03, 0x04};
    EXPECT_FALSE(h.readXingHeader(other, sizeof other));
    // Seven bytes cannot hold the name and the flags, so the call is refused even though the name
    // is right.
    EXPECT_FALSE(h.readXingHeader(withCount, 7));
    EXPECT_EQ(h.getNumberOfFrames(), -1);
}

TEST(FrameHeader, GenreNamesEndWithSynthpopAndBeyondAreNotSupported) {
    EXPECT_STREQ(COrmelStbMP3FrameHeader::getGenreName(0), "Blues");
    // The trailing space belongs to the table entry; comparisons with other lists have to trim it.
    EXPECT_STREQ(COrmelStbMP3FrameHeader::getGenreName(141), "Christian Rock ");
    EXPECT_STREQ(COrmelStbMP3FrameHeader::getGenreName(147), "Synthpop");
    EXPECT_STREQ(COrmelStbMP3FrameHeader::getGenreName(148), "not supported");
    EXPECT_STREQ(COrmelStbMP3FrameHeader::getGenreName(-1), "not supported");
    COrmelStbMP3FrameHeader h;
    // 148 is accepted although it has no name, while 149 is refused and leaves the earlier value
    // in place.
    EXPECT_TRUE(h.setGenre(148));
    EXPECT_STREQ(h.getGenreName(), "not supported");
    EXPECT_FALSE(h.setGenre(149));
    EXPECT_EQ(h.getGenre(), 148);
}

// An ID3v1 tag: fields NUL-padded; track 0 makes it version 1.0 with a 30-byte comment.
std::string id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year, const std::string& comment, int track, int genre) {
    // The result is 128 bytes with or without a track, since the zero byte and the track number
    // take the place of the last two comment bytes.
    std::string t("TAG");
    // Appends to t through the reference. Text beyond n is cut silently, so a test that fills a
    // field has to pass exactly the right length.
    auto field = [&t](const std::string& s, size_t n) {
        std::string f = s.substr(0, n);
        f.resize(n, '\0');
        t += f;
    };
    field(title, 30);
    field(artist, 30);
    field(album, 30);
    field(year, 4);
    field(comment, track ? 28 : 30);
    if (track) {
        t += '\0';
        t += char(track);
    }
    // Values up to 255 fit the byte; 255 is stored as 0xFF.
    t += char(genre);
    return t;
}

std::string id3v1Ext(const std::string& title, const std::string& artist, const std::string& album) {
    std::string t("TAG+");
    for (const std::string* s : {&title, &artist, &album}) {
        std::string f = s->substr(0, 60);
        f.resize(60, '\0');
        t += f;
    }
    // The fields end at byte 184 (4 + 3 * 60); the other 43 bytes of the block are zero.
    t.resize(227, '\0');
    return t;
}

class Mp3Tags : public BoxRootTest {};

TEST_F(Mp3Tags, TrackNumberMakesVersion11WithA28CharacterComment) {
    std::string comment(28, 'c');
    // 500 bytes of filler put the tag at offset 500 of 628, so it is found only by measuring from
    // the end.
    std::istringstream in(std::string(500, '\x55') + id3v1("T", "A", "B", "2001", comment, 7, 17));
    COrmelStbMP3FrameHeader h;
    ASSERT_EQ(h.loadID3v1Tags(in), 1);
    EXPECT_EQ(h.getTrack(), 7);
    // 1.1 has no exact binary value, hence the tolerant float comparison; genre and track are
    // integers.
    EXPECT_FLOAT_EQ(h.getID3Version(), 1.1f);
    EXPECT_EQ(std::string(h.getComment()), comment);
    EXPECT_EQ(h.getGenre(), 17);
    EXPECT_STREQ(h.getGenreName(), "Rock");
}

TEST_F(Mp3Tags, FullFieldsAndAYearFollowedByDigitsAreReadToTheirOwnBytes) {
    // Every field filled to its last byte: nothing may run into the next one. The year is
    // followed directly by a comment that begins with digits.
    std::string title(30, 't'), artist(30, 'a'), album(30, 'b');
    // 13 + 17 characters fill the 30-byte comment, so the bytes at offsets 125 and 126 are letters
    // and the tag must be read as version 1.0.
    std::string comment = "2024 remaster" + std::string(17, 'x');
    std::istringstream in(id3v1(title, artist, album, "1987", comment, 0, 255));
    COrmelStbMP3FrameHeader h;
    ASSERT_EQ(h.loadID3v1Tags(in), 1);
    EXPECT_EQ(h.getTitle(), title);
    EXPECT_EQ(h.getArtist(), artist);
    EXPECT_EQ(h.getAlbum(), album);
    // Reading on into the comment would give 19872024.
    EXPECT_EQ(h.getYear(), 1987);
    EXPECT_FLOAT_EQ(h.getID3Version(), 1.0f);
    EXPECT_EQ(std::string(h.getComment()), comment);
    EXPECT_EQ(h.getTrack(), 0);
    // The genre byte 255 lies beyond the named genres.
    EXPECT_STREQ(h.getGenreName(), "not supported");
}

TEST_F(Mp3Tags, ExtendedBlockAppendsItsSixtyCharactersToTheBasicThirty) {
    std::string basic(30, 'T'), ext = "and the rest of a long title";
    // 64 + 227 + 128 bytes: the extended block begins 355 bytes before the end, directly in front
    // of the basic tag.
    std::istringstream in(std::string(64, '\0') + id3v1Ext(ext, "more artist", "more album") +
                          id3v1(basic, "Artist", "Album", "1970", "c", 0, 1));
    COrmelStbMP3FrameHeader h;
    ASSERT_EQ(h.loadID3v1Tags(in), 1);
    // The basic title fills its 30 bytes, so the extension follows with nothing in between.
    EXPECT_EQ(h.getTitle(), basic + ext);
    // "Artist" is padded with 24 NULs in the file; they must be dropped before the join.
    EXPECT_EQ(h.getArtist(), "Artistmore artist");
    EXPECT_EQ(h.getAlbum(), "Albummore album");
    EXPECT_EQ(h.getYear(), 1970);
}

TEST_F(Mp3Tags, NoTagOrAShortFileLeavesEverythingEmpty) {
    // The four inputs are a file without a tag, one shorter than 128 bytes, an empty one, and a
    // "TAG+" marker with no basic tag behind it. The last is 304 bytes long and its final 128
    // bytes are all 'x', so the marker alone must not count.
    for (const std::string& bytes :
         {std::string(4000, '\x33'), std::string("TAG"), std::string(), std::string("TAG+") + std::string(300, 'x')}) {
        std::istringstream in(bytes);
        COrmelStbMP3FrameHeader h;
        EXPECT_EQ(h.loadID3v1Tags(in), 0);
        EXPECT_EQ(h.getTitle(), "");
        EXPECT_EQ(h.getArtist(), "");
        EXPECT_EQ(h.getAlbum(), "");
        EXPECT_STREQ(h.getComment(), "");
        EXPECT_EQ(h.getYear(), 0);
        EXPECT_EQ(h.getGenre(), 0);
    }
}

TEST(Mp3Stream, Id3v2TagsInFrontAreSkippedAndACutTagEndsTheSearch) {
    // Two tags, the second with a footer; then a frame of 417 bytes and the next header.
    auto tag = [](uint32_t body, uint8_t flags) {
        // Builds a 10-byte header, a zero body and, with flag 0x10, room for a 10-byte footer.
        std::string t = "ID3";
        t += char(3);
        t += char(0);
        t += char(flags);
        // The size is written seven bits to a byte: 300 is 2 * 128 + 44, so the bytes are 0, 0, 2,
        // 44. It covers neither the header nor the footer.
        for (int shift : {21, 14, 7, 0}) t += char((body >> shift) & 0x7F);
        return t + std::string(body + ((flags & 0x10) ? 10 : 0), '\0');
    };
    const uint32_t w = word(3, 1, 9, 0);
    std::string frame(417, '\0');
    // Writes the header word with its high byte first, as it stands in a file.
    for (int i = 0; i < 4; ++i) frame[i] = char(w >> (24 - 8 * i));
    std::string front = tag(300, 0) + tag(200, 0x10);
    // The tags take 310 and 220 bytes, so the first frame must be found at 530. Forgetting the
    // footer would end the walk at 520. The second frame is there to confirm the first.
    std::istringstream in(front + frame + frame);
    stb::mpa::FirstFrame f = stb::mpa::findFirstFrame(in, stb::mpa::streamSize(in));
    EXPECT_EQ(f.offset, int64_t(front.size()));
    EXPECT_EQ(f.header, w);
    EXPECT_EQ(f.infoOffset, -1);

    std::string cut = tag(5000, 0) + frame;
    // The tag claims 5010 bytes but the stream has 2000, so its end lies outside the stream and no
    // frame can follow.
    std::istringstream cutIn(cut.substr(0, 2000));
    EXPECT_EQ(stb::mpa::findFirstFrame(cutIn, 2000).offset, -1);
}

// A stream over bytes that counts the bytes its reader takes.
class CountingBuffer : public std::streambuf {
public:
    explicit CountingBuffer(std::string bytes) : bytes_(std::move(bytes)) {}
    // Counts bytes consumed. Seeking and peeking add nothing, so it measures how much was read and
    // not how far the reader moved.
    int64_t taken = 0;

protected:
    // No get area is set up, so single-character reads come through these virtual calls and can be
    // counted. to_int_type keeps a 0xFF byte, the start of a frame header, distinct from end of
    // file.
    int_type underflow() override { return at_ < bytes_.size() ? traits_type::to_int_type(bytes_[at_]) : traits_type::eof(); }
    // Overridden as well because the default version advances a get area, which this buffer does
    // not have.
    int_type uflow() override {
        const int_type c = underflow();
        if (c != traits_type::eof()) ++at_, ++taken;
        return c;
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        // A seek may have left at_ beyond the end. The inner min turns that into zero bytes left;
        // a plain subtraction would wrap round to a huge size.
        const size_t k = std::min(size_t(n), bytes_.size() - std::min(at_, bytes_.size()));
        std::memcpy(s, bytes_.data() + at_, k);
        at_ += k;
        taken += int64_t(k);
        return std::streamsize(k);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const int64_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::end ? int64_t(bytes_.size()) : int64_t(at_);
        // A position before the start fails, so asking for more bytes from the end than the stream
        // has is reported as an error. A position past the end is accepted and later reads return
        // nothing.
        if (base + off < 0) return pos_type(off_type(-1));
        at_ = size_t(base + off);
        return pos_type(off_type(at_));
    }
    pos_type seekpos(pos_type p, std::ios_base::openmode m) override { return seekoff(off_type(p), std::ios_base::beg, m); }

private:
    std::string bytes_;
    size_t at_ = 0;
};

// Chained tags, walked to position 819200 and no further: audio right at it is found,
// audio behind a longer chain is not, and a chain of megabytes costs no more reading
// than the bound, however many tags it holds.
TEST(Mp3Stream, ChainedTagsAreWalkedToTheBoundInOneRead) {
    const uint32_t w = word(3, 1, 9, 0);
    std::string frame(417, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = char(w >> (24 - 8 * i));
    auto chain = [](size_t tags) {
        std::string c;
        // An empty tag: "ID3", version 3.0, no flags, size 0. The length 10 is given explicitly
        // because the text contains NULs.
        for (size_t i = 0; i < tags; ++i) c.append("ID3\3\0\0\0\0\0\0", 10);
        return c;
    };
    struct Case {
        size_t tags;
        int64_t found;
    };
    // 81920 tags of 10 bytes end exactly at 819200, which is still examined. One more tag moves
    // the audio to 819210, past the bound. The last case holds about 4 MB of tags.
    for (const Case& c : {Case{81920, stb::mpa::kHeaderSearchEnd}, Case{81921, -1}, Case{(size_t(4) << 20) / 10, -1}}) {
        CountingBuffer buffer(chain(c.tags) + frame + frame);
        std::istream in(&buffer);
        const int64_t size = stb::mpa::streamSize(in);
        EXPECT_EQ(stb::mpa::findFirstFrame(in, size).offset, c.found) << c.tags << " tags";
        // The limit is 819200 + 4096 = 823296 bytes. The reads of both calls above go through the
        // same buffer and count towards it.
        EXPECT_LE(buffer.taken, stb::mpa::kHeaderSearchEnd + stb::mpa::kHeaderReadSlack) << c.tags << " tags";
    }
}

TEST(Mp3Stream, AFalseSyncIsNotTakenForTheFirstFrame) {
    const uint32_t w = word(2, 1, 8, 0);  // 208-byte frames
    std::string frame(208, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = char(w >> (24 - 8 * i));
    std::string junk(100, '\0');
    // The stray header at 10 claims 208 bytes, so the next one is expected at 218. That is inside
    // the first real frame, which starts at 100, and holds zeros. The search has to go on from
    // just behind the stray header; a jump by its length would miss the frame at 100.
    junk.replace(10, 4, frame.substr(0, 4));  // a header whose "next frame" is not one
    std::istringstream in(junk + frame + frame + frame);
    EXPECT_EQ(stb::mpa::findFirstFrame(in, stb::mpa::streamSize(in)).offset, 100);
}

class Mp3Player : public BoxRootTest {
protected:
    // Comes before the wrapper, which is built from it.
    stb::coretest::FakeState state;
    stb::coretest::FakePelkoWrapper wrapper{state};
};

TEST_F(Mp3Player, StartWithoutADurationEstimatesItFromTheFileSize) {
    // The player reads the file through the box root and is given the box path.
    const std::string path = "/mnt/usb/song.mp3";
    // Zeros only, so there is no frame to be found; starting must work all the same. 1600000 /
    // 8000 gives the 200 seconds below.
    writeBoxFile(path, std::string(1600000, '\0'));
    COrmelStbMP3 mp3(path.c_str(), &wrapper);
    ASSERT_EQ(mp3.startMedia(0), 0);
    EXPECT_EQ(mp3.getMediaDurationInSeconds(), 200);
    EXPECT_EQ(mp3.getFileSize(), 1600000);
    // The wrapper has to receive the box path, although the file itself lies under the test's root
    // directory.
    EXPECT_EQ(state.callsOf("pelko."), std::vector<std::string>{"pelko.pelkoStartMediaPlayback " + path + " 1 0"});
    mp3.pause();
    mp3.resume();
    EXPECT_EQ(mp3.stopMedia(false), 0);
    EXPECT_EQ(mp3.stopMedia(true), 0);  // no longer running: nothing more is called
    // The complete list is compared, so a call made by the second stop would fail here.
    EXPECT_EQ(state.callsOf("pelko."),
              (std::vector<std::string>{"pelko.pelkoStartMediaPlayback " + path + " 1 0", "pelko.pelkoPauseMP3",
                                        "pelko.pelkoResumeMP3", "pelko.pelkoStopMediaPlayback"}));
}

TEST_F(Mp3Player, TheGivenDurationWinsAndTheDestructorStopsAndReleases) {
    const std::string path = "/mnt/usb/song.mp3";
    writeBoxFile(path, std::string(1600000, '\0'));
    {
        // The inner block ends the player's life before the checks, so that the calls of its
        // destructor are already recorded.
        COrmelStbMP3 mp3(path.c_str(), &wrapper);
        ASSERT_EQ(mp3.startMedia(321), 0);
        EXPECT_EQ(mp3.getMediaDurationInSeconds(), 321);
        // Makes the stop call return a non-zero result, so the test also shows that the handle is
        // released after such a stop.
        state.setValue("pelko.pelkoStopMediaPlayback", 106);
    }
    EXPECT_TRUE(state.called("pelko.pelkoStopMediaPlayback"));
    // The order counts: the handle is needed for the stop and may be released only after it.
    EXPECT_GT(state.indexOf("pelko.releaseMediaHandle"), state.indexOf("pelko.pelkoStopMediaPlayback"));
}

TEST_F(Mp3Player, AFailedStartIsReturnedAndLeavesItStopped) {
    const std::string path = "/mnt/usb/song.mp3";
    writeBoxFile(path, std::string(8000, '\0'));
    // Set before the player starts, since the wrapper's result is passed through as the result of
    // startMedia.
    state.setValue("pelko.pelkoStartMediaPlayback", 106);
    COrmelStbMP3 mp3(path.c_str(), &wrapper);
    EXPECT_EQ(mp3.startMedia(0), 106);
    EXPECT_FALSE(mp3.isRunning());
    // Stopping a player that is not running succeeds without reaching the wrapper.
    EXPECT_EQ(mp3.stopMedia(true), 0);
    EXPECT_FALSE(state.called("pelko.pelkoStopMediaPlayback"));
}

TEST_F(Mp3Player, AMissingFileHasNoTagsAndNoSize) {
    COrmelStbMP3 mp3("/mnt/usb/none.mp3", &wrapper);
    // Reads the file's facts without starting playback. A missing file is no failure here: size
    // and frame offset become -1, the duration 0.
    mp3.loadStreamDescription();
    EXPECT_EQ(mp3.getFileSize(), -1);
    EXPECT_EQ(mp3.getTitle(), "");
    EXPECT_EQ(mp3.getGenre(), 0);
    EXPECT_EQ(mp3.getMediaDurationInSeconds(), 0);
    EXPECT_EQ(mp3.getFirstFrameOffset(), -1);
    COrmelStbMP3 empty("", &wrapper);
    EXPECT_EQ(empty.getFileNameStr(), nullptr);
}

TEST_F(Mp3Player, SizesAndTagOffsetsPastFourGibibytesAreKeptWhole) {
    // A sparse file of 5 GiB: two frames at the start, a tag at the very end.
    const int64_t size = 5LL << 30;
    const uint32_t w = word(3, 1, 9, 0);
    std::string frames(2 * 417, '\0');
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 4; ++i) frames[size_t(f * 417 + i)] = char(w >> (24 - 8 * i));
    std::string tag = id3v1("Far", "Away", "Big", "2005", "", 3, 0);
    const std::string path = "/mnt/usb/big.mp3";
    // writeBoxFile returns the host path, which the system calls below need; the player gets the
    // box path.
    int fd = ::open(writeBoxFile(path, frames).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Lengthening the file leaves a hole and writes no data, so the test needs little disk space.
    // The tag then supplies the last 128 bytes.
    ASSERT_EQ(::ftruncate(fd, off_t(size - 128)), 0);
    ASSERT_EQ(::pwrite(fd, tag.data(), tag.size(), off_t(size - 128)), ssize_t(tag.size()));
    ::close(fd);

    COrmelStbMP3 mp3(path.c_str(), &wrapper);
    ASSERT_EQ(mp3.startMedia(0), 0);
    EXPECT_EQ(mp3.getFileSize(), size);
    EXPECT_EQ(mp3.getTitle(), "Far");
    EXPECT_EQ(mp3.getYear(), 2005);
    EXPECT_EQ(mp3.getMediaDurationInSeconds(), int(size / 8000));
    EXPECT_EQ(mp3.getFirstFrameOffset(), 0);
    // Without a "Xing" frame the count is estimated from the file size and the unrounded frame
    // size of about 417.96 bytes, which gives 12845056. The whole-byte length 417 would give about
    // 30000 frames too many.
    EXPECT_EQ(mp3.getNumberOfFrames(), int64_t(double(size) / (144.0 * 128000 / 44100)));
}

TEST(MpegAudioFacts, FrameSizeCoefficientIsSamplesPerFrameOverEight) {
    using namespace stb::mpa;
    // Bytes per frame are this coefficient times bit rate over sampling rate: 1152 samples / 8 is
    // 144, and 576 / 8 is 72 for Layer III in the two lower versions.
    EXPECT_EQ(frameSizeCoefficient(kVersion1, kLayer3), 144u);
    EXPECT_EQ(frameSizeCoefficient(kVersion2, kLayer3), 72u);
    EXPECT_EQ(frameSizeCoefficient(kVersion25, kLayer3), 72u);
    EXPECT_EQ(frameSizeCoefficient(kVersion2, kLayer2), 144u);
    EXPECT_EQ(frameSizeCoefficient(kVersion1, kLayer1) * slotBytes(kLayer1), 48u);
}

}  // namespace
