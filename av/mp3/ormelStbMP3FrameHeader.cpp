/*
 * Decodes the tag blocks at the end of an MP3 file and the bit fields of a frame header word. Tag
 * bytes are first copied into fixed buffers, which the basic and the extended block share, and the
 * combined loader then joins them into the title, artist and album strings. Header figures are not
 * stored: each getter cuts its indices out of the current word and looks them up in the shared
 * MPEG tables, so setting a new word changes them all at once.
 */
#include "ormelStbMP3FrameHeader.h"

#include <cstdlib>
#include <cstring>

#include "mp3Stream.h"
#include "mpegAudioFacts.h"

namespace {

// The position is the genre number stored in the tag (0 is Blues, 17 is Rock), so entries must not
// be sorted, inserted or removed.
const char* const kGenres[COrmelStbMP3FrameHeader::kGenreCount] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A capella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "Britpop",
    "Negerpunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock ",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "JPop",
    "Synthpop",
};

// Copies n bytes of a tag field and terminates them (a field may fill all n bytes).
void copyField(char* to, const uint8_t* from, size_t n) {
    // The target needs room for n + 1 bytes. The longest field copied here is 60 bytes, well
    // within the 256-byte buffers.
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

COrmelStbMP3FrameHeader::COrmelStbMP3FrameHeader() {
    // The arrays have no initialisers of their own. Clearing them makes getComment return an empty
    // string before a tag is read.
    for (char* b : {titleBuf_, unusedBuf_, artistBuf_, commentBuf_, albumBuf_}) std::memset(b, 0, kTextBytes + 1);
}

int COrmelStbMP3FrameHeader::loadID3v1Tag(std::istream& in) {
    uint8_t tag[128];
    // The marker is checked before anything is stored, so a file without a tag leaves the fields
    // untouched.
    if (!stb::mpa::readTail(in, sizeof tag, tag, sizeof tag) || std::memcmp(tag, "TAG", 3) != 0) return 0;
    copyField(titleBuf_, tag + 3, 30);
    copyField(artistBuf_, tag + 33, 30);
    copyField(albumBuf_, tag + 63, 30);
    // The year is exactly four bytes, not terminated in the tag: read only those.
    char year[5];
    copyField(year, tag + 93, 4);
    // Text without leading digits gives year 0.
    year_ = int(std::strtol(year, nullptr, 10));
    // ID3v1.1 takes the last two bytes of the 30-byte comment: a zero at 125, then the track at
    // 126. The comment then ends after 28 bytes. A zero at 126 means no track, and the tag is read
    // as 1.0.
    if (tag[125] == 0 && tag[126] != 0) {
        id3Version_ = 1.1f;
        copyField(commentBuf_, tag + 97, 28);
        track_ = tag[126];
    } else {
        id3Version_ = 1.0f;
        copyField(commentBuf_, tag + 97, 30);
        track_ = 0;
    }
    // Any byte value from 0 to 255 is kept; getGenreName deals with numbers that have no name.
    genre_ = tag[127];
    return 1;
}

int COrmelStbMP3FrameHeader::loadID3v1ExtTag(std::istream& in) {
    uint8_t ext[227];
    // The block starts 355 bytes before the end of the file: its own 227 plus the 128 of the basic
    // tag behind it.
    if (!stb::mpa::readTail(in, 355, ext, sizeof ext) || std::memcmp(ext, "TAG+", 4) != 0) return 0;
    copyField(titleBuf_, ext + 4, 60);
    copyField(artistBuf_, ext + 64, 60);
    copyField(albumBuf_, ext + 124, 60);
    return 1;
}

int COrmelStbMP3FrameHeader::loadID3v1Tags(std::istream& in) {
    if (!loadID3v1Tag(in)) return 0;
    // The strings must be filled before the extended block is read, because that call overwrites
    // the same three buffers. A 30-character title can so grow to 90. Calling loadID3v1Tag alone
    // leaves these strings unchanged.
    title_ = titleBuf_;
    artist_ = artistBuf_;
    album_ = albumBuf_;
    if (loadID3v1ExtTag(in)) {
        title_ += titleBuf_;
        artist_ += artistBuf_;
        album_ += albumBuf_;
    }
    return 1;
}

const char* COrmelStbMP3FrameHeader::getGenreName(int genre) {
    return genre >= 0 && genre < kGenreCount ? kGenres[genre] : "not supported";
}

bool COrmelStbMP3FrameHeader::setGenre(int genre) {
    if (genre < 0 || genre > kGenreCount) return false;
    genre_ = genre;
    return true;
}

bool COrmelStbMP3FrameHeader::readXingHeader(const uint8_t* bytes, size_t length) {
    // Reset first, so a count from an earlier header does not survive a failed read.
    numberOfFrames_ = -1;
    if (!bytes || length < 8 || (std::memcmp(bytes, "Xing", 4) != 0 && std::memcmp(bytes, "Info", 4) != 0))
        return false;
    // Bytes 8 to 11 hold the count, most significant first: 00 00 27 10 is 10000 frames. With only
    // 8 to 11 bytes supplied the header is still recognised, but the count stays -1.
    if ((bytes[7] & 1) && length >= 12) numberOfFrames_ = int64_t(headerWord(bytes + 8));
    return true;
}

float COrmelStbMP3FrameHeader::getVersion() const {
    return stb::mpa::versionNumber(getVersionIndex());
}

int COrmelStbMP3FrameHeader::getBitrate() const {
    // A reserved layer index falls back to the Layer III row, so a non-zero rate does not prove
    // the word valid.
    return int(stb::mpa::bitrateKbps(getVersionIndex(), getLayerIndex(), getBitrateIndex()));
}

int COrmelStbMP3FrameHeader::getFrequency() const {
    // A word of 0 gives 11025, not 0, since version index 0 with frequency index 0 is a real table
    // entry.
    return int(stb::mpa::sampleRateHz(getVersionIndex(), getFrequencyIndex()));
}

int COrmelStbMP3FrameHeader::getSamplesPerFrame() const {
    return int(stb::mpa::samplesPerFrame(getVersionIndex(), getLayerIndex()));
}

int COrmelStbMP3FrameHeader::getFrameLength() const {
    // For the word 0xFFFB9064 (MPEG-1 Layer III, 128 kbit/s, 44100 Hz) this gives 144 * 128000 /
    // 44100 = 417, rounded down; with the padding bit set it is 418.
    return int(stb::mpa::frameBytes(getVersionIndex(), getLayerIndex(), getBitrateIndex(), getFrequencyIndex(),
                                    getPaddingBit()));
}

bool COrmelStbMP3FrameHeader::isValidHeaderWord(uint32_t word) {
    unsigned version = word >> 19 & 3, layer = word >> 17 & 3, bitrate = word >> 12 & 0xF;
    // Only 11 sync bits are tested, because MPEG-2.5 words have bit 20 clear. The field checks
    // also reject runs of 0xFF bytes, whose bit-rate index is 15. The last test refuses the
    // reserved emphasis value 2.
    return (word >> 21 & 0x7FF) == 0x7FF && version != stb::mpa::kVersionReserved &&
           layer != stb::mpa::kLayerReserved && bitrate != 0 && bitrate != 15 && (word >> 10 & 3) != 3 &&
           (word & 3) != 2;
}
