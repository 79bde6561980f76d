#pragma once
// What the play bar shows of an MP3 file before it plays it: whether the file holds MPEG
// audio frames and, when it does, its bit rate, sampling frequency and playing length.
// The ID3v2 tags in front are skipped by their own sizes and a frame header counts only
// when the next frame confirms it (av/mp3's mp3Stream.h); the figures come from the shared
// tables of mpegAudioFacts.h.
//
// A plain object for one file, made on the caller's stack and used by one thread (the
// play bar reads its playlist's headers on pool threads, one object per entry). It reports
// nothing and logs nothing: the results carry the failures.
#include <QString>

#include <cstdint>

#include "mp3Stream.h"

class MP3FileInfo {
public:
    // The last file position searched for the first frame header (tags in front counted);
    // a file with more in front of its audio is taken for one without audio, and no file
    // is read further than a little past it.
    static constexpr int64_t kSearchBytes = stb::mpa::kHeaderSearchEnd;

    MP3FileInfo() = default;
    MP3FileInfo(const MP3FileInfo&) = delete;
    MP3FileInfo& operator=(const MP3FileInfo&) = delete;

    // Reads the start of the file: true when a confirmed frame header was found. A file
    // that does not open changes nothing; any other failure leaves an invalid header.
    bool parseFile(const QString& path);

    // The header word's fields are all usable: sync set, no reserved version, layer or
    // sampling frequency, no forbidden bit-rate index or reserved emphasis (the free
    // format passes, with the bit rate 0).
    bool isValidHeader() const;
    // The operations below need a valid header.
    // kbit/s, from the header's bit-rate index.
    int getHeaderBitrate() const;
    // Hz.
    int getFrequency() const;
    // kbit/s: the average over the file when it carries a "Xing" or "Info" frame count
    // (0 without a count), else the header's.
    int getBitrate() const;
    // Seconds: the audio bytes at the bit rate; 0 when the bit rate is 0.
    int getLengthInSeconds() const;
    // "h:mm:ss" from an hour on, else "m:ss" with the minutes right-aligned in two places.
    QString getFormattedLength() const;

    // The header word becomes the four bytes, the first one highest.
    void loadHeader(const char* bytes);
    // Four bytes as a big-endian number.
    static uint32_t convertFrameLength(const char* bytes);
    // Reads the first 12 bytes of a "Xing" or "Info" tag: true when they are one; the
    // frame count becomes the tag's when its flag says it carries one, else -1.
    bool loadVBRHeader(const char* bytes);

    // What parseFile found, for the curious: the header word, the frame count of the VBR
    // tag (-1 without one) and the bytes from the accepted frame header to the end.
    uint32_t headerWord() const { return header_; }
    bool hasVBRHeader() const { return vbr_; }
    int64_t vbrFrameCount() const { return vbrFrames_; }
    int64_t audioBytes() const { return audioBytes_; }

private:
    uint32_t header_ = 0;
    bool vbr_ = false;
    int64_t vbrFrames_ = -1;
    int64_t audioBytes_ = 0;  // 64-bit: music files may pass 2 GiB
};
