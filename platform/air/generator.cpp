/*
 * Generates the synthetic network's multiplexes as transport stream files, one per frequency.
 * ffmpeg first encodes each service in a process of its own, unless the cache has the result, and
 * all must finish before anything is multiplexed. Teletext and subtitle packets are then cut from
 * two captures. For each multiplex, these and the encoded packets are put on one time line with
 * freshly built service information tables. The PIDs in the network definition tie the parts
 * together: ffmpeg is told to use them, and borrowed packets are rewritten to them.
 */
#include "air/generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "air/encode_cache.h"
#include "air/files.h"
#include "air/network_truth.h"
#include "air/si_tables.h"
#include "air/ts_mux.h"
#include "ts/byte_reader.h"
#include "ts/section_assembler.h"
#include "ts/ts_packet.h"

namespace stb::air {

namespace {

constexpr double kPass = kPassSeconds;

// The service id picks the test pattern: 101 % 7 is 3, so service 101 shows pal75bars. Ids seven
// apart share one.
const char* videoSource(std::uint16_t sid) {
    switch (sid % 7) {
        case 0: return "testsrc2";
        case 1: return "smptebars";
        case 2: return "testsrc";
        case 3: return "pal75bars";
        case 4: return "rgbtestsrc";
        case 5: return "smptehdbars";
        default: return "yuvtestsrc";
    }
}

// The ffmpeg command that encodes a service's video and audio on its PIDs.
std::vector<std::string> ffmpegCommand(const GenerateOptions& o, const AirService& s, const std::string& out) {
    std::vector<std::string> a = {o.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    const std::string dur = std::to_string(kPassSeconds);
    std::vector<const AirStream*> video, audio;
    for (const auto& st : s.streams) {
        if (st.kind == StreamKind::Video) video.push_back(&st);
        if (st.kind == StreamKind::Audio) audio.push_back(&st);
    }
    // All video inputs are added before the audio ones; the mapping below numbers the inputs in
    // that same order.
    for (const auto* v : video) {
        (void)v;
        a.insert(a.end(), {"-f", "lavfi", "-i",
                           std::string(videoSource(s.serviceId)) + "=size=" + std::to_string(s.width) + "x" +
                               std::to_string(s.height) + ":rate=25:duration=" + dur});
    }
    for (std::size_t k = 0; k < audio.size(); ++k) {
        // A tone from 220 to 879 Hz that depends on the seed, the service and the track. Seed 7,
        // service 101, first track: (259 + 1111) % 660 = 50, so 270 Hz; the second track gets 380
        // Hz.
        const unsigned hz = 220 + (o.seed * 37u + s.serviceId * 11u + unsigned(k) * 110u) % 660u;
        a.insert(a.end(), {"-f", "lavfi", "-i",
                           "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000:duration=" + dur});
    }
    int input = 0, outIndex = 0;
    for (const auto* v : video) {
        a.insert(a.end(), {"-map", std::to_string(input++) + ":v"});
        if (v->codec == "h264")
            a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "main", "-g", "25"});
        else
            a.insert(a.end(), {"-c:v", "mpeg2video", "-g", "12", "-bf", "2"});
        const std::string rate = s.height > 576 ? "2000k" : "1200k";
        a.insert(a.end(), {"-b:v", rate, "-maxrate", rate, "-bufsize", s.height > 576 ? "1000k" : "600k", "-pix_fmt",
                           "yuv420p"});
        // Gives the output stream its PID from the definition, by which buildMux later picks out
        // the packets.
        a.insert(a.end(), {"-streamid", std::to_string(outIndex++) + ":" + std::to_string(v->pid)});
    }
    for (std::size_t k = 0; k < audio.size(); ++k) {
        const AirStream* st = audio[k];
        const std::string ix = std::to_string(k);
        a.insert(a.end(), {"-map", std::to_string(input++) + ":a"});
        a.insert(a.end(), {"-c:a:" + ix, st->codec, "-b:a:" + ix, st->codec == "ac3" ? "192k" : "128k", "-ac:a:" + ix,
                           "2", "-metadata:s:a:" + ix, "language=" + st->language});
        a.insert(a.end(), {"-streamid", std::to_string(outIndex++) + ":" + std::to_string(st->pid)});
    }
    // The bit-exact flags, the dropped metadata and the single thread make the output repeatable,
    // which the cache relies on. The output path must stay the last argument, since the cache
    // leaves that one out of its key.
    a.insert(a.end(), {"-mpegts_service_id", std::to_string(s.serviceId), "-mpegts_pmt_start_pid", "8176",
                       "-muxrate", video.empty() ? "400k" : (s.height > 576 ? "3000k" : "2200k"), "-fflags",
                       "+bitexact", "-flags", "+bitexact", "-map_metadata", "-1", "-threads", "1", "-t", dur, "-f",
                       "mpegts", out});
    return a;
}

// Returns the child's process id, or -1 when the fork failed. The child does not return: it
// becomes the program or exits.
pid_t spawn(const std::vector<std::string>& argv) {
    // Made before fork: the child of a threaded process may find the allocator locked.
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which must stay unchanged until exec.
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execvp(args[0], args.data());
    // 127 is the status generate() reports as "ffmpeg not found". _exit leaves without flushing
    // the stdio buffers copied from the parent, which could otherwise be written twice.
    _exit(127);
}

// --- what is taken from the captures

// One PES packet of a capture: its TS packets and its PTS.
struct PesUnit {
    // Stays -1 when the PES header has no time stamp; window() drops such units.
    std::int64_t pts = -1;
    std::vector<std::string> packets;
};

// Groups a PID's packets by PES packet. A payload start opens a new unit, and packets before the
// first one are dropped because their beginning is not in the capture.
std::vector<PesUnit> pesUnits(const std::string& ts, std::uint16_t pid) {
    std::vector<PesUnit> units;
    for (std::size_t off = 0; off + ts::kPacketSize <= ts.size(); off += ts::kPacketSize) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + off);
        if (p[0] != ts::kSyncByte || ts::pid(p) != pid || ts::transportError(p)) continue;
        const std::size_t po = ts::payloadOffset(p);
        if (po >= ts::kPacketSize) continue;
        if (ts::payloadStart(p)) {
            PesUnit u;
            const std::uint8_t* h = p + po;
            // The nine fixed header bytes and the five of the PTS must all lie in this packet,
            // after the 00 00 01 start code and with the PTS flag set.
            if (ts::kPacketSize - po >= 14 && h[0] == 0 && h[1] == 0 && h[2] == 1 && (h[7] & 0x80)) u.pts = ts::timeStamp(h + 9);
            units.push_back(u);
        }
        if (!units.empty()) units.back().packets.emplace_back(ts.data() + off, ts::kPacketSize);
    }
    return units;
}

// The first section of a PID in a capture.
Bytes firstSection(const std::string& ts, std::uint16_t pid, std::uint8_t tableId) {
    ts::SectionAssembler asmb;
    Bytes found;
    for (std::size_t off = 0; off + ts::kPacketSize <= ts.size() && found.empty(); off += ts::kPacketSize) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + off);
        if (p[0] != ts::kSyncByte || ts::pid(p) != pid) continue;
        asmb.push(p, [&](const std::uint8_t* s, std::size_t n) {
            // The emptiness test is needed here as well as in the loop, as one packet may complete
            // several sections and the first match must stay.
            if (found.empty() && s[0] == tableId) found.assign(s, s + n);
        });
    }
    return found;
}

// The descriptors of one elementary stream in a PMT section.
Bytes streamDescriptors(const Bytes& pmt, std::uint16_t pid) {
    // A PMT without streams is 16 bytes: 12 up to the stream loop and 4 of CRC. Anything shorter
    // would make the subtraction below wrap.
    if (pmt.size() < 16) return {};
    ts::ByteReader r(pmt.data() + 8, pmt.size() - 8 - 4);
    // Steps over the PCR PID, then over the program descriptors by their 12-bit length, to reach
    // the first stream.
    r.u16();
    r.skip(r.u16() & 0x0FFF);
    while (r.ok() && r.left() >= 5) {
        r.u8();
        const std::uint16_t p = std::uint16_t(r.u16() & 0x1FFF);
        const std::size_t n = r.u16() & 0x0FFF;
        const std::string d = r.bytes(n);
        if (r.ok() && p == pid) return Bytes(d.begin(), d.end());
    }
    return {};
}

// What one teletext or subtitle stream takes from a capture, kept by generate() under the PID it
// gets in the multiplex.
struct Borrowed {
    std::uint16_t toPid;
    std::vector<PesUnit> units;  // in the window, PTS rebased to 0
    Bytes descriptors;
};

// PES units of a capture PID whose PTS lies in [start, start + pass), PTS made relative.
std::vector<PesUnit> window(std::vector<PesUnit> all, double startSeconds) {
    // The window is counted from the first time stamp in the capture, so a start of 1.5 s means
    // 135000 ticks of 90 kHz after it. Without any time stamp the result is empty.
    std::int64_t first = -1;
    for (const auto& u : all)
        if (u.pts >= 0) {
            first = u.pts;
            break;
        }
    std::vector<PesUnit> out;
    if (first < 0) return out;
    const std::int64_t from = first + std::int64_t(startSeconds * 90000), to = from + std::int64_t(kPass * 90000);
    for (auto& u : all) {
        if (u.pts < 0) continue;
        std::int64_t rel = u.pts - from;
        // Handles a time stamp that wrapped past its maximum inside the window. A unit from just
        // before the window also gets the wrap added, which makes it far too large, and the next
        // line drops it.
        if (rel < 0) rel += ts::kPtsWrap;
        if (rel >= to - from) continue;
        u.pts = rel;
        out.push_back(std::move(u));
    }
    return out;
}

Bytes teletextDescriptor() {
    // fra: initial page 100, subtitles on 889, subtitles for the hard of hearing on 888
    // (magazine 8 is coded as 0).
    return {0x56, 15, 'f', 'r', 'a', (1 << 3) | 1, 0x00, 'f', 'r', 'a', (2 << 3) | 0, 0x89,
            'f', 'r', 'a', (5 << 3) | 0, 0x88};
}

// --- one multiplex

std::string buildMux(const AirNetwork& net, const AirMux& mux, const std::map<std::uint16_t, std::string>& encoded,
                     const std::map<std::uint16_t, Borrowed>& borrowed, const GenerateOptions& o, std::string* error) {
    // Packets and sections are added with a time in seconds from the start of the pass, grouped by
    // source and not in time order.
    MuxBuilder mb;
    std::int64_t pcrBase = -1;  // PCR at t = 0, from the first service's encoding
    for (const auto& s : mux.services) {
        auto it = encoded.find(s.serviceId);
        if (it == encoded.end()) continue;
        std::int64_t firstPcr = 0;
        double firstPcrTime = 0;
        const auto times = packetTimes(it->second, &firstPcr, &firstPcrTime);
        if (times.empty()) {
            *error = "no PCR in the encoding of service " + std::to_string(s.serviceId);
            return {};
        }
        // Extrapolates the 27 MHz clock back to the start: a first PCR seen at 0.02 s lies 540000
        // ticks after the base. Only the first encoded service sets it.
        if (pcrBase < 0) pcrBase = firstPcr - std::int64_t(firstPcrTime * 27e6);
        for (std::size_t i = 0; i < times.size(); ++i) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(it->second.data() + i * ts::kPacketSize);
            const std::uint16_t pid = ts::pid(p);
            bool mine = false;
            // Takes only the service's own streams. ffmpeg's PAT, PMT, SDT and padding stay
            // behind, as this multiplex gets its own tables below.
            for (const auto& st : s.streams) mine = mine || st.pid == pid;
            if (mine) mb.addPacket(times[i], p);
        }
    }
    if (pcrBase < 0) pcrBase = 0;

    // Teletext and subtitles, re-timed: presented 0.4 s after they arrive.
    std::vector<std::pair<std::uint16_t, Bytes>> extraDescriptors;
    for (const auto& s : mux.services)
        for (const auto& st : s.streams) {
            auto b = borrowed.find(st.pid);
            if (b == borrowed.end()) continue;
            extraDescriptors.emplace_back(st.pid, b->second.descriptors);
            for (const auto& u : b->second.units) {
                const double t = double(u.pts) / 90000.0;
                // Dividing by 300 turns the 27 MHz clock into the 90 kHz units of a PTS; 36000 of
                // those are the 0.4 s.
                const std::int64_t pts = pcrBase / 300 + u.pts + 36000;
                bool firstPacket = true;
                // Works on a copy of each packet, because the borrowed units are const and shared
                // by all multiplexes.
                for (std::string pk : u.packets) {
                    auto* p = reinterpret_cast<std::uint8_t*>(pk.data());
                    // The 13-bit PID is split over two bytes, and the top three bits of the first
                    // are flags that must survive. PID 0x1F5 puts 0x01 in the first and 0xF5 in
                    // the second.
                    p[1] = std::uint8_t((p[1] & 0xE0) | (st.pid >> 8));
                    p[2] = std::uint8_t(st.pid);
                    // The capture's continuity counters do not fit the new stream, so each packet
                    // gets the next count of its new PID.
                    p[3] = std::uint8_t((p[3] & 0xF0) | mb.nextCc(st.pid));
                    // Only a unit's first packet has the PES header, with the PTS at byte 9. The
                    // field is there, because window() kept only units with a time stamp.
                    if (firstPacket) ts::setTimeStamp(p + ts::payloadOffset(p) + 9, pts);
                    firstPacket = false;
                    mb.addPacket(t, p);
                }
            }
        }

    // Service information.
    const std::time_t now = o.now;
    // UTC midnight, from which the schedule is laid out.
    const std::time_t day = now - now % 86400;
    // The PAT goes out ten times a second. The PMTs follow it 10 ms later, 2 ms apart, so that
    // they do not all fall on one moment.
    for (int k = 0; k < kPassSeconds * 10; ++k) {
        const double t = k * 0.1;
        mb.addSections(t, 0x0000, {patSection(mux)});
        for (std::size_t i = 0; i < mux.services.size(); ++i)
            mb.addSections(t + 0.01 + 0.002 * double(i), mux.services[i].pmtPid,
                           {pmtSection(mux.services[i], extraDescriptors)});
    }
    std::vector<Bytes> sdtOther, pfOther;
    for (const auto& m : net.muxes) {
        if (m.tsid == mux.tsid) continue;
        sdtOther.push_back(sdtSection(net, m, false));
        for (const auto& s : m.services) {
            auto pf = eitPresentFollowing(net, m, s, false, presentFollowing(s, o.seed, now));
            pfOther.insert(pfOther.end(), pf.begin(), pf.end());
        }
    }
    std::vector<Bytes> pfActual, schedule;
    for (const auto& s : mux.services) {
        auto pf = eitPresentFollowing(net, mux, s, true, presentFollowing(s, o.seed, now));
        pfActual.insert(pfActual.end(), pf.begin(), pf.end());
        auto sch = eitSchedule(net, mux, s, guide(s, o.seed, now), day);
        schedule.insert(schedule.end(), sch.begin(), sch.end());
    }
    const auto nit = nitSections(net);
    // Twice a second for what describes this multiplex. The NIT and the tables about other
    // multiplexes go out on even rounds only, once a second.
    for (int k = 0; k < kPassSeconds * 2; ++k) {
        const double t = 0.03 + k * 0.5;
        std::vector<Bytes> sdt{sdtSection(net, mux, true)};
        if (k % 2 == 0) sdt.insert(sdt.end(), sdtOther.begin(), sdtOther.end());
        mb.addSections(t, 0x0011, sdt);
        mb.addSections(t + 0.02, 0x0012, pfActual);
        if (k % 2 == 0) {
            mb.addSections(t + 0.04, 0x0010, nit);
            mb.addSections(t + 0.06, 0x0012, pfOther);
        }
    }
    // Sends each schedule section once per pass, evenly spread so that this bulk does not crowd
    // out the rest. The last starts before kPass - 0.12 s, inside the pass.
    for (std::size_t k = 0; k < schedule.size(); ++k)
        mb.addSections(0.08 + (kPass - 0.2) * double(k) / double(schedule.size()), 0x0012, {schedule[k]});
    // The time sent moves on with the pass: second k carries now + k, first in a TDT, then half a
    // second later in a TOT.
    for (int k = 0; k < kPassSeconds; ++k) {
        mb.addSections(0.2 + k, 0x0014, {tdtSection(now + k)});
        mb.addSections(0.7 + k, 0x0014, {totSection(now + k, localTimeOffsets(now + k))});
    }
    return mb.build(kPass);
}

}  // namespace

// Returns the paths written, or an empty list with the reason in *error. A string passed in must
// be empty, because text in it after the encodes are started is taken as a failure.
std::vector<std::string> generate(const GenerateOptions& o, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    const AirNetwork& net = syntheticNetwork();
    const std::string airDir = o.root + "/sim/air";
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in this string, so work then holds the folder's real
    // name.
    std::string work = std::string(base && *base ? base : "/tmp") + "/stb-air-XXXXXX";
    if (!::mkdtemp(work.data())) {
        *error = std::string("cannot make a work folder: ") + std::strerror(errno);
        return {};
    }
    if (!makeFolders(airDir)) {
        *error = airDir + ": " + std::strerror(errno);
        return {};
    }

    // Encode every service at once, but those whose encode the cache holds.
    const EncodeCache cache;
    std::map<pid_t, std::uint16_t> running;
    std::map<std::uint16_t, std::string> files;
    std::map<std::uint16_t, std::vector<std::string>> commands;
    std::map<std::uint16_t, std::string> encoded;
    for (const auto& m : net.muxes)
        for (const auto& s : m.services) {
            const std::string out = work + "/service" + std::to_string(s.serviceId) + ".ts";
            auto command = ffmpegCommand(o, s, out);
            const std::string cached = cache.find(command);
            // A cached file that reads back empty is not used; the service is then encoded like an
            // uncached one.
            if (!cached.empty() && !(encoded[s.serviceId] = readWholeFile(cached)).empty()) continue;
            const pid_t pid = spawn(command);
            if (pid < 0) {
                *error = std::string("fork: ") + std::strerror(errno);
                break;
            }
            running[pid] = s.serviceId;
            files[s.serviceId] = out;
            commands[s.serviceId] = std::move(command);
        }
    bool ok = error->empty();
    while (!running.empty()) {
        int status = 0;
        // The encodes finish in any order, so the process id says which service is done. After a
        // failure the loop still waits for the others, which are writing into the work folder.
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) break;
        auto it = running.find(pid);
        if (it == running.end()) continue;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ok = false;
            *error = "ffmpeg failed for service " + std::to_string(it->second) +
                     (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? " (ffmpeg not found)" : "");
        }
        running.erase(it);
    }
    // Files are read and cached only when every encode succeeded, so a failed run adds nothing to
    // the cache.
    if (ok)
        for (const auto& [sid, path] : files) {
            encoded[sid] = readWholeFile(path);
            cache.keep(commands[sid], encoded[sid]);
        }
    // Runs after success and failure alike, and only once the files have been read. The folder
    // must be emptied first, as rmdir refuses one that still has files.
    for (const auto& [sid, path] : files) ::unlink(path.c_str());
    ::rmdir(work.c_str());
    if (!ok) return {};

    // Teletext and subtitles from the captures.
    std::map<std::uint16_t, Borrowed> borrowed;
    const std::string arte = readWholeFile(o.captures + "/fr-arte-teletext-p889.ts");
    const std::string bbc = readWholeFile(o.captures + "/uk-bbcnews-dvbsub.ts");
    if (arte.empty() || bbc.empty()) {
        *error = "the teletext and subtitle captures are missing in " + o.captures;
        return {};
    }
    for (const auto& m : net.muxes)
        for (const auto& s : m.services)
            for (const auto& st : s.streams) {
                if (st.kind == StreamKind::Teletext)
                    borrowed[st.pid] = {st.pid, window(pesUnits(arte, 0x042C), 1.5), teletextDescriptor()};
                if (st.kind == StreamKind::Subtitles) {
                    // Subtitles keep the descriptors of their stream in the capture's PMT; for
                    // teletext the descriptor is built here instead.
                    Bytes d = streamDescriptors(firstSection(bbc, 0x01F4, 0x02), 0x01F9);
                    borrowed[st.pid] = {st.pid, window(pesUnits(bbc, 0x01F9), 0.0), d};
                }
            }

    std::vector<std::string> written;
    for (const auto& m : net.muxes) {
        const std::string ts = buildMux(net, m, encoded, borrowed, o, error);
        const std::string path = airDir + "/" + std::to_string(m.frequencyHz) + ".ts";
        if (ts.empty() || !writeWholeFile(path, ts)) {
            // buildMux may already have given a reason, which is kept; otherwise the write failed.
            if (error->empty()) *error = path + ": cannot write";
            // Removes the multiplexes this run has already written, so that a failure does not
            // leave part of a network behind.
            for (const auto& w : written) ::unlink(w.c_str());
            return {};
        }
        written.push_back(path);
    }
    return written;
}

}  // namespace stb::air
