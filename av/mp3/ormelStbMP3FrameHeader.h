#pragma once
// One MPEG audio frame header word and the ID3v1 tags (with the extended "TAG+" block) at
// the end of an MP3 file: the fields of the header, the figures that follow from them
// (mpegAudioFacts.h) and the tag texts.
//
// Threads: an object belongs to one thread at a time (the media job's, or the caller's);
// the genre list is constant. The streams passed in stay the caller's.
#include <cstdint>
#include <istream>
#include <string>

class COrmelStbMP3FrameHeader {
public:
    static constexpr int kTextBytes = 255;
    // Genres with a name: 0 to 147 (ID3v1 with the Winamp extensions).
    static constexpr int kGenreCount = 148;

    COrmelStbMP3FrameHeader();
    ~COrmelStbMP3FrameHeader() = default;

    // The basic tag, then the extended block in front of it, whose 60-character title,
    // artist and album are appended to the basic ones. 1 when a basic tag was read, else 0
    // (the fields stay as they were).
    int loadID3v1Tags(std::istream& in);
    // The 128 bytes "TAG..." at the end: 1 read, 0 absent or unreadable.
    int loadID3v1Tag(std::istream& in);
    // The 227 bytes "TAG+..." in front of the basic tag: 1 read, 0 absent or unreadable.
    int loadID3v1ExtTag(std::istream& in);

    const std::string& getTitle() const { return title_; }
    const std::string& getArtist() const { return artist_; }
    const std::string& getAlbum() const { return album_; }
    const char* getComment() const { return commentBuf_; }
    int getYear() const { return year_; }
    int getGenre() const { return genre_; }
    int getTrack() const { return track_; }
    // 1.0, or 1.1 when the tag carries a track number.
    float getID3Version() const { return id3Version_; }
    const char* getGenreName() const { return getGenreName(genre_); }
    // The name of a genre number; "not supported" outside 0..147.
    static const char* getGenreName(int genre);
    // Accepts numbers 0..148: true when taken.
    bool setGenre(int genre);
    void setYear(int year) { year_ = year; }

    // Frame count from a "Xing" or "Info" header, -1 when unknown.
    int64_t getNumberOfFrames() const { return numberOfFrames_; }
    void setNumberOfFrames(int64_t frames) { numberOfFrames_ = frames; }
    // Reads a "Xing" (or LAME's "Info") header: false, and frames -1, unless the bytes begin
    // with one of the two; the frame count when its flag (bit 0 of byte 7) is set, else -1.
    bool readXingHeader(const uint8_t* bytes, size_t length);

    // --- The frame header word (most significant byte first in the file)
    void setFrameHeader(uint32_t word) { header_ = word; }
    uint32_t getFrameHeader() const { return header_; }
    static uint32_t headerWord(const uint8_t bytes[4]) {
        return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    }
    unsigned getFrameSync() const { return header_ >> 21 & 0x7FF; }
    unsigned getVersionIndex() const { return header_ >> 19 & 3; }
    unsigned getLayerIndex() const { return header_ >> 17 & 3; }
    unsigned getProtectionBit() const { return header_ >> 16 & 1; }
    unsigned getBitrateIndex() const { return header_ >> 12 & 0xF; }
    unsigned getFrequencyIndex() const { return header_ >> 10 & 3; }
    unsigned getPaddingBit() const { return header_ >> 9 & 1; }
    unsigned getPrivateBit() const { return header_ >> 8 & 1; }
    unsigned getChannelMode() const { return header_ >> 6 & 3; }
    unsigned getModeExtension() const { return header_ >> 4 & 3; }
    unsigned getCopyright() const { return header_ >> 3 & 1; }
    unsigned getOriginal() const { return header_ >> 2 & 1; }
    unsigned getEmphasisIndex() const { return header_ & 3; }
    // 1.0, 2.0, 2.5, or 0 for the reserved version.
    float getVersion() const;
    // 1 to 3, or 4 for the reserved layer index.
    int getLayer() const { return 4 - int(getLayerIndex()); }
    // kbit/s and Hz; 0 when the index has no value.
    int getBitrate() const;
    int getFrequency() const;
    int getSamplesPerFrame() const;
    // Bytes of this frame with its padding, 0 when a field makes it unknowable.
    int getFrameLength() const;
    // Sync bits all set and no reserved or free-format field.
    bool isValidHeader() const { return isValidHeaderWord(header_); }
    static bool isValidHeaderWord(uint32_t word);

private:
    uint32_t header_ = 0;
    int64_t numberOfFrames_ = -1;
    int track_ = 0;
    char titleBuf_[kTextBytes + 1];
    char unusedBuf_[kTextBytes + 1];
    char artistBuf_[kTextBytes + 1];
    char commentBuf_[kTextBytes + 1];
    char albumBuf_[kTextBytes + 1];
    int year_ = 0;
    int genre_ = 0;
    float id3Version_ = 0.0f;
    std::string title_;
    std::string artist_;
    std::string album_;
};
