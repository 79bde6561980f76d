/*
 * Drives a video provider from the outside and measures what it drew. A generated transport stream
 * goes through demux filters and the DVR device of adapter 1 to the decoder, either looped on a
 * background thread or written piece by piece by the caller. The provider's answers come back as
 * events, kept in a log that can be searched, and as surface pixels copied into a Picture.
 * Reference pictures of the same stream come from ffmpeg runs in the same 32-bit layout, so psnr
 * can compare the two. The air has to be generated before its files can be fed or decoded.
 */
#include "videoprov/provider_harness.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "air/generator.h"
#include "devport/devport.h"
#include "dvb/air_file.h"
#include "dvb/air_loop.h"
#include "dfb/event_wait.h"
#include "testing/subprocess.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"
#include "ts/ts_packet.h"

namespace stb::videoprov::test {

// Returns an empty string on success and otherwise a text that is never empty, so callers test
// only for emptiness. Seed and time are constants, so each run asks for the same air; the time
// equals the wall time at which the bench's LeapingClock starts.
std::string generateAir(const std::string& rootDir) {
    air::GenerateOptions o;
    o.root = rootDir;
    o.seed = 1;
    o.now = 1700000000;
    o.captures = stb::test::testData("ts");
    std::string error;
    if (air::generate(o, &error).empty()) return error.empty() ? "nothing generated" : error;
    return "";
}

// The name is the multiplex frequency in Hz: 474000000 gives "/sim/air/474000000.ts" under the
// root.
std::string airFile(const std::string& rootDir, std::uint32_t hz) {
    return rootDir + "/sim/air/" + std::to_string(hz) + ".ts";
}

// Maps a time stamp seen while the file is played in a loop back to the stamp the file itself
// carries. It needs the PID's first stamp and the length of one pass, and leaves the arithmetic to
// AirLoop. The result is -1 when the file cannot be opened or the PID carries no PTS.
std::int64_t airFilePts(const std::string& file, int pid, std::int64_t played) {
    stb::sim::dvb::AirFile air;
    std::string error;
    if (!air.open(file, 0, &error)) return -1;
    // The PID's earliest stamp: all of them lie within a pass from it.
    std::int64_t first = -1;
    for (std::size_t i = 0; i < air.packets(); ++i) {
        const std::uint8_t* p = nullptr;
        if (air.read(i, 1, &p) != 1) break;
        if (ts::pid(p) != pid || !ts::payloadStart(p)) continue;
        const std::size_t off = ts::payloadOffset(p);
        // A PES header has 9 fixed bytes and the PTS takes 5 more, so 14 bytes must lie within
        // this packet: a payload at offset 174 just fits, one at 175 is passed over. Bit 0x80 of
        // byte 7 says that a PTS is present.
        if (off + 14 > ts::kPacketSize || p[off] != 0 || p[off + 1] != 0 || p[off + 2] != 1 || !(p[off + 7] & 0x80))
            continue;
        const std::int64_t pts = ts::timeStamp(p + off + 9);
        if (first < 0 || pts < first) first = pts;
    }
    if (first < 0) return -1;
    return stb::sim::dvb::AirLoop::fileTimeStamp(played, first, air.passDuration());
}

// Takes one event type, not a mask: several bits together give "?".
const char* eventName(unsigned t) {
    switch (t) {
        case DVPET_STARTED: return "STARTED";
        case DVPET_STOPPED: return "STOPPED";
        case DVPET_SPEEDCHANGE: return "SPEEDCHANGE";
        case DVPET_STREAMCHANGE: return "STREAMCHANGE";
        case DVPET_FATALERROR: return "FATALERROR";
        case DVPET_FINISHED: return "FINISHED";
        case DVPET_FRAMEDECODED: return "FRAMEDECODED";
        case DVPET_FRAMEDISPLAYED: return "FRAMEDISPLAYED";
        case DVPET_DATAEXHAUSTED: return "DATAEXHAUSTED";
        case DVPET_FRAMEDROPPED: return "FRAMEDROPPED";
        case DVPET_SYNCLOCKED: return "SYNCLOCKED";
        default: return "?";
    }
}

// Takes at most one event from the buffer, waiting up to ms for it. True means an event was taken;
// those of other classes are consumed without being logged.
bool EventLog::readOne(int ms) {
    if (stb::dfb::waitForEventWithTimeout(buffer_, 0, unsigned(ms)) != DFB_OK) return false;
    DFBEvent ev;
    if (buffer_->GetEvent(buffer_, &ev) != DFB_OK) return false;
    if (ev.clazz != DFEC_VIDEOPROVIDER) return true;
    const auto& v = ev.videoprovider;
    // The 33-bit value comes in two ints: data[0] holds the low 32 bits, data[1] bit 32. The cast
    // to unsigned keeps a data[0] with its top bit set from extending its sign: -1 with data[1] =
    // 0 becomes 4294967295.
    log.push_back({DFBChipEventType(&v), v.data_type, std::int64_t(std::uint32_t(v.data[0])) | (std::int64_t(v.data[1] & 1) << 32)});
    return true;
}

// Events already in the log are tried first, so an old match returns at once; a caller that wants
// a new event clears the log before. The limit runs on the steady clock, not on box time, which a
// test may make leap.
std::optional<Event> EventLog::waitFor(const std::function<bool(const Event&)>& match,
                                       std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (const Event& e : log)
        if (match(e)) return e;
    for (;;) {
        // Everything pending is read before the deadline is looked at, so even a limit of zero
        // finds an event that has already arrived.
        while (readOne(0))
            if (match(log.back())) return log.back();
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        // Short waits of 20 ms bound how far the call can overrun its limit.
        if (readOne(20) && match(log.back())) return log.back();
    }
}

// Empties the event buffer, but into the log: what was read stays there for waitFor.
void EventLog::drain() {
    while (readOne(0)) {
    }
}

// Opens a filter that passes one PID to the decoder. DMX_IMMEDIATE_START makes a separate start
// call needless. The caller owns the descriptor and must keep it open, as closing it ends the
// filter; -1 means failure.
int decoderFilter(int pid, int pesType, int input) {
    const int fd = devport::open("/dev/dvb/adapter1/demux0", O_RDWR);
    if (fd < 0) return -1;
    dmx_pes_filter_params p{};
    p.pid = std::uint16_t(pid);
    p.input = dmx_input_t(input);
    p.output = DMX_OUT_DECODER;
    p.pes_type = dmx_pes_type_t(pesType);
    p.flags = DMX_IMMEDIATE_START;
    if (devport::ioctl(fd, DMX_SET_PES_FILTER, &p) != 0) {
        devport::close(fd);
        return -1;
    }
    return fd;
}

// The filters are set before the first byte is written, so the start of the stream is not lost. A
// negative PID leaves that kind of stream out. If a filter, the DVR device or the file fails, ok_
// is not set and no thread starts; the destructor closes what was opened.
FeedWriter::FeedWriter(const std::string& file, int videoPid, int audioPid, int passes) {
    for (auto [pid, type] : {std::pair{videoPid, DMX_PES_VIDEO0}, std::pair{audioPid, DMX_PES_AUDIO0}}) {
        if (pid < 0) continue;
        const int fd = decoderFilter(pid, type, DMX_IN_DVR);
        if (fd < 0) return;
        filters_.push_back(fd);
    }
    dvr_ = devport::open("/dev/dvb/adapter1/dvr0", O_WRONLY);
    const std::string data = stb::test::readFile(file);
    if (dvr_ < 0 || data.empty()) return;
    ok_ = true;
    // The thread has its own copy of the file's bytes, so it does not depend on the constructor's
    // locals.
    thread_ = std::thread([this, data, passes] {
        for (int pass = 0; pass < passes && !quit_; ++pass)
            for (std::size_t at = 0; at < data.size() && !quit_;) {
                // 18800 bytes are 100 packets of 188. A write may take fewer, so the position
                // advances by what was accepted and the next write goes on from there.
                const std::size_t n = std::min<std::size_t>(18800, data.size() - at);
                const ssize_t w = devport::write(dvr_, data.data() + at, n);
                if (w <= 0) break;
                at += std::size_t(w);
                written_ += w;
            }
        // Set after the last write has returned or after a request to quit; the decoder may still
        // have data to work through.
        done_ = true;
    });
}

// Writes on the caller's thread and returns once the device has accepted all bytes, or false at
// the first write that fails.
bool FeedWriter::write(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t w = devport::write(dvr_, bytes.data() + at, bytes.size() - at);
        if (w <= 0) return false;
        at += std::size_t(w);
    }
    return true;
}

std::vector<IFrame> mpeg2IFrames(const std::string& file, int pid) {
    const std::string ts = stb::test::readFile(file);
    std::vector<IFrame> out;
    std::vector<std::pair<std::size_t, std::size_t>> starts;  // packet offsets of each PES of the PID
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + at);
        if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
        if (p[1] & 0x40) starts.push_back({at, at});
        // Packets before the PID's first payload start belong to a PES whose beginning is not in
        // the file, and are left out.
        if (!starts.empty()) starts.back().second = at;
    }
    for (const auto& [first, last] : starts) {
        std::string packets, payload;
        for (std::size_t at = first; at <= last; at += 188) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + at);
            // The range runs from the first to the last packet of the PES, and packets of other
            // PIDs lie between them.
            if ((((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
            packets.append(ts, at, 188);
            std::size_t off = 4;
            // An adaptation field is one length byte and that many bytes after the 4-byte header:
            // a length of 46 puts the payload at 51.
            if (p[3] & 0x20) off = 5 + p[4];
            if ((p[3] & 0x10) && off < 188) payload.append(reinterpret_cast<const char*>(p) + off, 188 - off);
        }
        const auto* h = reinterpret_cast<const std::uint8_t*>(payload.data());
        if (payload.size() < 14 || (h[7] & 0x80) == 0) continue;
        // The 33 bits are spread over five bytes with marker bits between them. Bytes 21 00 05 BF
        // 21 (hex) give 65536 + 24448 + 16 = 90000, one second.
        const std::int64_t pts = (std::int64_t(h[9] & 0x0E) << 29) | (std::int64_t(h[10]) << 22) |
                                 (std::int64_t(h[11] & 0xFE) << 14) | (std::int64_t(h[12]) << 7) | (h[13] >> 1);
        // The picture start code and its coding type (1: I).
        for (std::size_t i = 9 + h[8]; i + 6 <= payload.size(); ++i)
            if (h[i] == 0 && h[i + 1] == 0 && h[i + 2] == 1 && h[i + 3] == 0) {
                // The temporal reference fills h[i + 4] and the top two bits of h[i + 5]; the type
                // is the three bits below, so 0x08 there reads as 1. Only the first picture header
                // of a PES counts.
                if (((h[i + 5] >> 3) & 7) == 1) out.push_back({packets, pts});
                break;
            }
    }
    return out;
}

// Builds one complete video PES without a time stamp, holding 1600 zero bytes, in nine packets
// with continuity counters 0 to 8. Zeros before a start code are plain stuffing in MPEG video, so
// they add no picture.
std::string flushPackets(int pid) {
    std::string out;
    for (int k = 0; k < 9; ++k) {
        std::string p(188, '\0');
        p[0] = char(0x47);
        p[1] = char((k == 0 ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
        p[2] = char(pid & 0xFF);
        if (k == 0) {
            p[3] = char(0x30);
            // 46 bytes of adaptation field move the payload to offset 51, leaving 137 bytes here.
            // With 8 x 184 in the other packets that makes 1609, which is the 6-byte start of the
            // PES plus its declared length 0x0643 (1603). The PES therefore ends exactly with the
            // ninth packet; changing one of these numbers means changing the others.
            p[4] = char(46);
            p[5] = 0;
            for (int i = 6; i < 51; ++i) p[std::size_t(i)] = char(0xFF);
            const unsigned char pes[9] = {0, 0, 1, 0xE0, 0x06, 0x43, 0x80, 0x00, 0x00};
            for (int i = 0; i < 9; ++i) p[std::size_t(51 + i)] = char(pes[i]);
        } else {
            p[3] = char(0x10 | k);
        }
        out += p;
    }
    return out;
}

FeedWriter::~FeedWriter() {
    // The thread writes to dvr_, so it must have ended before the descriptor is closed.
    finish();
    if (dvr_ >= 0) devport::close(dvr_);
    for (int fd : filters_) devport::close(fd);
}

// Can be called again, or when no thread was started. The flag is looked at between writes, so a
// write in progress has to return first.
void FeedWriter::finish() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
}

// The surface must have 32-bit pixels, as rows are read as such without asking for the format. A
// failed lock gives an empty Picture.
Picture readSurface(IDirectFBSurface* s) {
    Picture p;
    s->GetSize(s, &p.width, &p.height);
    void* data = nullptr;
    int pitch = 0;
    if (s->Lock(s, DSLF_READ, &data, &pitch) != DFB_OK) return {};
    p.pixels.resize(std::size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
        // The pitch is in bytes and may exceed width * 4, so rows are copied one at a time.
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(data) + y * pitch);
        std::copy(row, row + p.width, p.pixels.begin() + std::ptrdiff_t(y) * p.width);
    }
    s->Unlock(s);
    return p;
}

namespace {

// Decodes the first picture at or after the given time, on the stream's own time line because of
// -copyts. The crop text is either empty or a filter ending in a comma, since it is put straight
// before the scaling. Calls running at once on the same file need scratch names of their own.
Picture ffmpegFrameThrough(const std::string& file, const std::string& map, double seconds, const std::string& crop,
                           int width, int height, std::string* error, const std::string& scratch) {
    const std::string out = scratch.empty() ? file + ".frame.bgra" : scratch;
    char select[160];
    // Half a millisecond is taken off so that rounding cannot skip the picture wanted: 12.34
    // becomes gte(t\,12.339500).
    std::snprintf(select, sizeof select, "select=gte(t\\,%.6f),%sscale=%d:%d", seconds - 0.0005, crop.c_str(), width,
                  height);
    // The bound only catches a hang: on a loaded machine one picture deep in a recording
    // takes ffmpeg well over a minute.
    const auto r = stb::test::runProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-copyts",
                                          "-threads", "1", "-i", file, "-map", map, "-vf", select, "-frames:v", "1",
                                          "-pix_fmt", "bgra", "-f", "rawvideo", out},
                                         {}, {}, 600000);
    Picture p;
    if (r.exitStatus != 0) {
        if (error) *error = "ffmpeg " + stb::test::describe(r);
        return p;
    }
    const std::string data = stb::test::readFile(out);
    std::remove(out.c_str());
    // A run can succeed and still write nothing, as when no picture lies at or after the time, so
    // the size is checked too.
    if (data.size() != std::size_t(width) * height * 4) {
        if (error) *error = "ffmpeg gave " + std::to_string(data.size()) + " bytes";
        return p;
    }
    p.width = width;
    p.height = height;
    p.pixels.resize(std::size_t(width) * height);
    // BGRA bytes read as little-endian 32-bit words are 0xAARRGGBB, the layout of an ARGB
    // surface's pixels.
    std::memcpy(p.pixels.data(), data.data(), data.size());
    return p;
}

}  // namespace

Picture ffmpegFrame(const std::string& file, const std::string& map, double seconds, int width, int height,
                    std::string* error, const std::string& scratch) {
    return ffmpegFrameThrough(file, map, seconds, "", width, height, error, scratch);
}

Picture ffmpegFrameOfPart(const std::string& file, const std::string& map, double seconds, int x, int y, int partWidth,
                          int partHeight, int width, int height, std::string* error, const std::string& scratch) {
    // The part is cut out before scaling, so its place and size count in pixels of the decoded
    // picture: 360x288 at 180,144 gives "crop=360:288:180:144,".
    const std::string crop = "crop=" + std::to_string(partWidth) + ":" + std::to_string(partHeight) + ":" +
                             std::to_string(x) + ":" + std::to_string(y) + ",";
    return ffmpegFrameThrough(file, map, seconds, crop, width, height, error, scratch);
}

// Decodes the whole track once into a raw file and takes each picture's PTS and key flag from
// ffmpeg's log, entry i describing picture i of the file. Use an object for one decode only: the
// lists are appended to, not cleared.
bool FfmpegPictures::decode(const std::string& file, const std::string& map, int width, int height,
                            const std::string& scratch, std::string* error) {
    // Set before ffmpeg runs, so that the destructor removes the raw file after a failure as well.
    raw_ = scratch;
    width_ = width;
    height_ = height;
    char vf[64];
    std::snprintf(vf, sizeof vf, "showinfo,scale=%d:%d", width, height);
    // showinfo names each picture's PTS in the stream's 90 kHz time base; passthrough keeps
    // every decoded picture once, none repeated or dropped.
    const auto r = stb::test::runProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-y", "-copyts",
                                          "-threads", "1", "-i", file, "-map", map, "-vf", vf, "-vsync", "passthrough",
                                          "-an", "-sn", "-pix_fmt", "bgra", "-f", "rawvideo", raw_},
                                         {}, {}, 600000);
    if (r.exitStatus != 0) {
        if (error) *error = r.err;
        return false;
    }
    for (std::size_t at = r.err.find("Parsed_showinfo"); at != std::string::npos;
         at = r.err.find("Parsed_showinfo", at + 1)) {
        const std::size_t p = r.err.find(" pts:", at);
        const std::size_t eol = r.err.find('\n', at);
        // showinfo also logs lines without a PTS; a match beyond the end of the line belongs to a
        // later one.
        if (p == std::string::npos || p > eol) continue;
        // Stamps are kept to 33 bits, as in the stream: 2^33 + 5 becomes 5.
        pts_.push_back(std::atoll(r.err.c_str() + p + 5) & ((std::int64_t(1) << 33) - 1));
        const std::size_t key = r.err.find(" iskey:", at);
        keys_.push_back(key < eol && r.err.compare(key + 7, 1, "1") == 0);
    }
    struct stat st {};
    const std::size_t frame = std::size_t(width) * std::size_t(height) * 4;
    // The file must hold exactly one picture per logged PTS, or the indexes of the two would not
    // agree.
    if (::stat(raw_.c_str(), &st) != 0 || std::size_t(st.st_size) != frame * pts_.size()) {
        if (error) *error = "ffmpeg gave " + std::to_string(st.st_size) + " bytes for " + std::to_string(pts_.size()) +
                            " pictures";
        return false;
    }
    return true;
}

FfmpegPictures::~FfmpegPictures() {
    if (!raw_.empty()) std::remove(raw_.c_str());
}

// Reads a single picture from the raw file, so a long track need not fit in memory. At 720x576 a
// picture is 1658880 bytes and number 2 starts at 3317760. An index past the end fails to read and
// gives an empty Picture.
Picture FfmpegPictures::at(std::size_t i) const {
    Picture p;
    const std::size_t frame = std::size_t(width_) * std::size_t(height_) * 4;
    std::FILE* f = std::fopen(raw_.c_str(), "rb");
    if (!f) return p;
    p.width = width_;
    p.height = height_;
    p.pixels.resize(frame / 4);
    const bool read = ::fseeko(f, off_t(i * frame), SEEK_SET) == 0 && std::fread(p.pixels.data(), 1, frame, f) == frame;
    std::fclose(f);
    if (!read) p = Picture{};
    return p;
}

// Signal-to-noise ratio in dB over the three colour channels; alpha is left out. Pictures of
// different sizes or without pixels give 0, identical ones 99 in place of infinity. If every
// channel is off by 5, the mean square error is 25 and the result about 34.2.
double psnr(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 0;
    double se = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int d = int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF);
            se += double(d) * d;
        }
    const double mse = se / (3.0 * double(a.pixels.size()));
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace stb::videoprov::test
