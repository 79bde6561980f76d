// The recorder's index scanner over built streams: start codes of three and four bytes,
// split across packets and across chunks, at every phase of a packet, among packets of
// other PIDs.
#include "ice/recording_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "ice/dvr_recording_files.h"

namespace {

constexpr int kVideo = 0x101;
constexpr int kAudio = 0x102;
constexpr std::size_t kFirstPayload = 184 - 9;  // after the PES header

// One video PES packet carrying es, each video packet followed by an audio packet.
std::string packetize(const std::string& es) {
    std::string ts;
    std::size_t at = 0;
    for (int n = 0; at < es.size(); ++n) {
        std::string p(188, '\xff');
        p[0] = 0x47;
        p[1] = char((n == 0 ? 0x40 : 0) | (kVideo >> 8));
        p[2] = char(kVideo & 0xFF);
        p[3] = char(0x10 | (n & 0x0F));
        std::size_t pos = 4;
        if (n == 0) {
            const char pes[9] = {0, 0, 1, char(0xE0), 0, 0, char(0x80), 0, 0};
            p.replace(4, 9, pes, 9);
            pos = 13;
        }
        const std::size_t take = std::min(es.size() - at, std::size_t(188) - pos);
        p.replace(pos, take, es, at, take);
        // A short last packet: stuffing in an adaptation field would be the real form; the
        // scanner must not read the 0xFF filler as picture data either way.
        at += take;
        ts += p;
        std::string a(188, '\0');
        a[0] = 0x47;
        a[1] = char(kAudio >> 8);
        a[2] = char(kAudio & 0xFF);
        a[3] = 0x10;
        a.replace(4, 8, std::string("\0\0\x01\x00\0\x08\0\0", 8));  // looks like an I picture: other PID
        ts += a;
    }
    return ts;
}

// Stream offset of the packet holding ES byte i.
std::uint64_t packetOf(std::size_t i) {
    const std::size_t n = i < kFirstPayload ? 0 : 1 + (i - kFirstPayload) / 184;
    return std::uint64_t(n) * 2 * 188;
}

struct Es {
    std::string bytes;
    std::vector<std::size_t> marks;  // ES offsets of the start codes' first bytes
    void add(const std::string& unit, std::size_t pad = 60) {
        marks.push_back(bytes.size());
        bytes += unit;
        bytes += std::string(pad, '\x11');
    }
};

const std::string kMpegSeq("\0\0\x01\xB3\x2D\x02\x40\x33", 8);
std::string mpegPicture(int type) { return std::string("\0\0\x01\x00\x00", 5) + char(type << 3) + "\x11\x11"; }
std::string avc(bool four, const std::string& nal) { return std::string(four ? "\0\0\0\x01" : "\0\0\x01", four ? 4 : 3) + nal; }
const std::string kSps("\x67\x64\x00\x1F\xAC", 5);
const std::string kIdr("\x65\x88\x84\x00\x00", 5);  // first_mb 0, slice_type 7 (I)
const std::string kP("\x41\x9A\x02\x00\x00", 5);    // first_mb 0, slice_type 5 (P)
const std::string kPSecondSlice("\x41\x42\x00\x00", 4);  // first_mb 1: not a picture start

std::string scanAll(const std::string& ts, int pid, bool h264, std::size_t chunkPackets) {
    RecordingIndexScanner s;
    RecordingIndex_reset(&s, pid, h264);
    std::string lines;
    for (std::size_t at = 0; at < ts.size(); at += chunkPackets * 188) {
        const std::size_t n = std::min(ts.size() - at, chunkPackets * 188);
        RecordingIndex_scan(&s, reinterpret_cast<const unsigned char*>(ts.data() + at), n, &lines);
    }
    return lines;
}

std::string line(char kind, std::uint64_t offset, std::uint32_t counter, std::uint32_t size) {
    DvrIndexEntry e{kind, offset, counter, size};
    char text[40];
    DvrIndexLine_format(&e, text, sizeof text);
    return text;
}

TEST(RecordingIndex, LinesOfBuiltStreams) {
    struct Case {
        const char* what;
        bool h264;
        Es es;
        // expected: per line (kind, mark index of its offset, counter, mark index whose packet ends an I)
        std::vector<std::tuple<char, int, std::uint32_t, int>> lines;
        // Where given, per mark: the ES offset of the byte that tells its picture's type
        // (an I picture's size reaches to the packet holding that byte of the picture that
        // ends it); otherwise the mark's own packet.
        std::vector<std::size_t> told = {};
    };
    std::vector<Case> cases;
    {
        Case c{"MPEG-2, the I picture's start code across a packet boundary", false, {}, {}};
        c.es.add(kMpegSeq, kFirstPayload - 8 - 2);  // the next start code begins 2 bytes before the boundary
        c.es.add(mpegPicture(1), 400);
        c.es.add(mpegPicture(2), 400);
        c.es.add(mpegPicture(3), 100);
        c.es.add(mpegPicture(2), 100);
        c.lines = {{'S', 0, 0, -1}, {'I', 1, 2, 3}};
        cases.push_back(c);
    }
    {
        Case c{"MPEG-2, two I pictures in a row", false, {}, {}};
        c.es.add(kMpegSeq);
        c.es.add(mpegPicture(1), 300);
        c.es.add(mpegPicture(1), 300);
        c.es.add(mpegPicture(2), 300);
        c.es.add(mpegPicture(2), 300);
        c.lines = {{'S', 0, 0, -1}, {'I', 1, 2, 3}, {'I', 2, 3, 4}};
        cases.push_back(c);
    }
    for (bool four : {false, true}) {
        Case c{four ? "H.264 with 00 00 00 01" : "H.264 with 00 00 01", true, {}, {}};
        c.es.add(avc(four, kSps));
        c.es.add(avc(four, kIdr), 300);
        c.es.add(avc(four, kPSecondSlice), 200);  // a second slice is no new picture
        c.es.add(avc(four, kP), 300);
        c.es.add(avc(four, kP), 300);
        c.es.add(avc(four, kP), 10);
        c.lines = {{'S', 0, 0, -1}, {'I', 1, 2, 4}};
        cases.push_back(c);
    }
    {
        Case c{"H.264, an I picture whose start writes the pending line is not taken", true, {}, {}};
        c.es.add(avc(true, kSps));
        c.es.add(avc(true, kIdr), 200);
        c.es.add(avc(true, kP), 200);
        c.es.add(avc(true, kIdr), 200);  // writes the first I's line
        c.es.add(avc(true, kP), 200);
        c.es.add(avc(true, kP), 200);
        c.lines = {{'S', 0, 0, -1}, {'I', 1, 2, 3}};
        cases.push_back(c);
    }
    for (bool h264 : {false, true}) {
        // Lone zeros (a zero and a byte other than zero) before and between the start
        // codes, at every phase against the packet boundaries.
        Case c{h264 ? "H.264, lone zeros in the data" : "MPEG-2, lone zeros in the data", h264, {}, {}};
        const std::string lone("\x00\x11\x00\x22\x11\x00\x33", 7);
        const std::vector<std::string> units =
            h264 ? std::vector<std::string>{avc(true, kSps), avc(false, kIdr), avc(true, kP), avc(false, kP)}
                 : std::vector<std::string>{kMpegSeq, mpegPicture(1), mpegPicture(2), mpegPicture(3)};
        for (std::size_t i = 0; i < units.size(); ++i) {
            for (std::size_t k = 0; k < 30 + 7 * i; ++k) c.es.bytes += lone;
            c.es.add(units[i], 50 + 13 * i);
        }
        c.lines = {{'S', 0, 0, -1}, {'I', 1, 2, 3}};
        cases.push_back(c);
    }
    for (bool h264 : {false, true}) {
        // A picture start code ending each packet's payload, beginning 0 to 39 bytes before
        // its end: every phase against the packet's first byte and against blocks of 8
        // and 16 bytes, a zero alone as a packet's last byte included. I, P, P repeated.
        Case c{h264 ? "H.264, start codes at every phase of a packet" : "MPEG-2, start codes at every phase of a packet",
               h264, {}, {}};
        c.es.add(h264 ? avc(true, kSps) : kMpegSeq, 0);
        constexpr int kPictures = 90;
        for (int i = 0; i < kPictures; ++i) {
            const std::size_t mark = kFirstPayload + 184 * std::size_t(i + 1) - std::size_t(i % 40);
            c.es.bytes.resize(mark, '\x11');
            const bool intra = i % 3 == 0;
            c.es.add(h264 ? avc(i % 2 == 0, intra ? kIdr : kP) : mpegPicture(intra ? 1 : 2), 0);
            // MPEG-2: the coding type after 00 00 01 00 and a byte; H.264: the fourth byte
            // of the slice header after the NAL header.
            c.told.resize(c.es.marks.size());
            c.told.back() = mark + (h264 ? (i % 2 == 0 ? 4 : 3) + 4 : 5);
        }
        c.es.bytes += std::string(300, '\x11');
        c.lines = {{'S', 0, 0, -1}};
        // An I picture's line comes when the picture two after it starts.
        for (int i = 0; i + 2 < kPictures; i += 3) c.lines.emplace_back('I', i + 1, std::uint32_t(i + 2), i + 3);
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ts = packetize(c.es.bytes);
        std::string expected;
        for (const auto& [kind, mark, counter, end] : c.lines) {
            const std::uint64_t off = packetOf(c.es.marks[mark]);
            const auto endAt = [&] { return c.told.empty() ? c.es.marks[end] : c.told[end]; };
            const std::uint32_t size = kind == 'S' ? 376 : std::uint32_t(packetOf(endAt()) - off + 188);
            expected += line(kind, off, counter, size);
        }
        // Whole, and in chunks of one and of three packets: the same lines.
        for (std::size_t chunk : {std::size_t(100000), std::size_t(1), std::size_t(3)})
            EXPECT_EQ(scanAll(ts, kVideo, c.h264, chunk), expected) << "chunks of " << chunk << " packets";
    }
}

}  // namespace
