/*
 * Turns the start of an MP3 file into a header word, a byte count and an optional frame count,
 * from which bit rate, frequency and length are worked out on demand. parseFile fills these fields
 * and has to succeed before the figures mean anything. Length is derived from getBitrate, which
 * picks the header's rate or the average over the file, so a rate of 0 also gives length 0.
 */
#include "MP3FileInfo.h"

#include <QFile>

#include <memory>

#include "mp3Stream.h"
#include "mpegAudioFacts.h"
#include "ormelStbMP3FrameHeader.h"
#include "ormelStbRegularFile.h"

namespace {

// For the word 0xFFFB9000 these four give version 3, layer 1, bit-rate index 9 and frequency index
// 0.
unsigned versionOf(uint32_t w) { return w >> 19 & 3; }
unsigned layerOf(uint32_t w) { return w >> 17 & 3; }
unsigned bitrateIndexOf(uint32_t w) { return w >> 12 & 0xF; }
unsigned frequencyIndexOf(uint32_t w) { return w >> 10 & 3; }

}  // namespace

bool MP3FileInfo::parseFile(const QString& path) {
    // A file of the disk: a regular one, opened without waiting (a FIFO would hold the
    // reading thread until somebody wrote to it).
    const std::unique_ptr<std::istream> in = ormel::files::openRegularStream(QFile::encodeName(path).toStdString());
    if (!in) return false;
    // Clearing first means an early return below leaves a word without sync bits, so a caller that
    // ignores the result and asks isValidHeader still gets false.
    header_ = 0;
    vbr_ = false;
    vbrFrames_ = -1;
    audioBytes_ = 0;
    const int64_t size = stb::mpa::streamSize(*in);
    if (size < 4) return false;
    const stb::mpa::FirstFrame first = stb::mpa::findFirstFrame(*in, size);
    // A "Xing"/"Info" frame stands first in the stream: the audio is counted from it.
    const bool info = first.infoOffset >= 0;
    const int64_t at = info ? first.infoOffset : first.offset;
    if (at < 0 || at > kSearchBytes) return false;
    header_ = info ? first.infoHeader : first.header;
    if (!isValidHeader()) return false;
    // Counts everything up to the end of the file, including any tag behind the audio.
    audioBytes_ = size - at;
    if (first.infoOffset >= 0) {
        vbr_ = true;
        vbrFrames_ = first.frames;
    }
    return true;
}

bool MP3FileInfo::isValidHeader() const {
    return (header_ >> 21 & 0x7FF) == 0x7FF && versionOf(header_) != stb::mpa::kVersionReserved &&
           layerOf(header_) != stb::mpa::kLayerReserved && bitrateIndexOf(header_) != 15 &&
           frequencyIndexOf(header_) != 3 && (header_ & 3) != 2;
}

int MP3FileInfo::getHeaderBitrate() const {
    return int(stb::mpa::bitrateKbps(versionOf(header_), layerOf(header_), bitrateIndexOf(header_)));
}

int MP3FileInfo::getFrequency() const {
    return int(stb::mpa::sampleRateHz(versionOf(header_), frequencyIndexOf(header_)));
}

int MP3FileInfo::getBitrate() const {
    if (!vbr_) return getHeaderBitrate();
    // Guards the division by the frame count below.
    if (vbrFrames_ < 1) return 0;
    const unsigned version = versionOf(header_), layer = layerOf(header_);
    // A frame holds coefficient * bit rate / frequency slots: the average frame length
    // gives the average bit rate by the same rule.
    const double divisor =
        double(stb::mpa::frameSizeCoefficient(version, layer)) * stb::mpa::slotBytes(layer) * 1000.0;
    if (divisor <= 0) return 0;
    const float frameBytes = float(audioBytes_) / float(vbrFrames_);
    const float perSecond = frameBytes * float(getFrequency());
    // With coefficient 144 and one-byte slots, 500-byte frames at 48000 Hz give 24,000,000 /
    // 144,000, cut to 166.
    return int(double(perSecond) / divisor);
}

int MP3FileInfo::getLengthInSeconds() const {
    const int kbps = getBitrate();
    if (kbps <= 0) return 0;
    // 125 bytes are one kilobit: 4,800,000 bytes at 128 kbit/s give 38,400 / 128 = 300 seconds.
    return int(audioBytes_ / 125 / kbps);
}

QString MP3FileInfo::getFormattedLength() const {
    const int t = getLengthInSeconds();
    const int seconds = t % 60, minutes = t / 60 % 60, hours = t / 60 / 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    // 65 seconds become " 1:05"; 3725 take the branch above and become "1:02:05".
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char(' ')).arg(seconds, 2, 10, QLatin1Char('0'));
}

void MP3FileInfo::loadHeader(const char* bytes) {
    header_ = convertFrameLength(bytes);
}

uint32_t MP3FileInfo::convertFrameLength(const char* bytes) {
    return COrmelStbMP3FrameHeader::headerWord(reinterpret_cast<const uint8_t*>(bytes));
}

// Leaves vbr_ as it was, and getBitrate uses the count only while that is set.
bool MP3FileInfo::loadVBRHeader(const char* bytes) {
    COrmelStbMP3FrameHeader tag;
    const bool found = tag.readXingHeader(reinterpret_cast<const uint8_t*>(bytes), 12);
    vbrFrames_ = found ? tag.getNumberOfFrames() : -1;
    return found;
}
