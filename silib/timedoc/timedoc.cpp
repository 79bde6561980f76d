/*
 * Sends recording requests and named events to a trace device and turns the device's buffer into a
 * text file. The recording, event and size calls go through request() on one descriptor, while
 * recording_ decides whether a record or pause call sends anything. write_file maps the buffer,
 * copies the used words out and prints them as hex lines or hands them to convert_to_tdi. That
 * converter is static and keeps its name lists and running time in locals, so it works on a plain
 * word array without a device, and two conversions share nothing.
 */
#include "timedoc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "boxroot/boxroot.h"
#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "sivra_trace.h"

namespace {

namespace chip = stb::chip;

// Event commands (bits 24-31 of an event's and an entry's command word).
constexpr unsigned kCmdStop = 0, kCmdStart = 1, kCmdNote = 2, kCmdName = 3;
// The time stamp runs at this rate; the header tells the viewer.
constexpr unsigned kCpuSpeed = 320000000, kMemSpeed = 200000000, kTimerSpeed = 68570000;

// Indexed by the id in the low 16 bits of a command word. The converter numbers rows by name and
// not by id, so ids with the same name, such as 0 and 8, end up on one row.
const char* const kIsrNames[82] = {
    "NO_NAME", "NO_NAME", "NO_NAME", "NO_NAME", "NO_NAME", "NO_NAME", "NO_NAME", "TIMER", "NO_NAME", "I2C0",
    "I2C1", "UART0", "UART1", "TS_IN0_DV", "TS_IN0_DMA", "GPIO", "AUDIO_DEC", "VIDEO_DEC", "CONFIG", "AOI",
    "SYNC", "SPU", "OSD", "DISP1", "DEINTERLACER", "DISPLAY2", "VC", "SC", "IDE", "IDE_DMA",
    "TS_IN1_DV", "TS_IN1_DMA", "SGDX_DMA", "TS_OUT", "IR", "VMSP1", "VMSP2", "PIBC", "TS_IN0_TRD", "SGDX_TPD",
    "USB", "TS_IN1_TRD", "CLOCK", "SGDX_PARSER", "VMSP_DMA", "MIU", "AVCHIP", "SYNC_HD", "DISP_HD", "DISP_SCALER",
    "OSD_HD1", "DTL_WRITER_Y", "DTL_WRITER_C", "DTL_EMULATOR_Y_IR", "DTL_EMULATOR_C_IR", "DENC_TTX", "MMI_SIF0",
    "MMI_SIF1", "MMI_CDMMU", "PIBCS", "ETHERNET", "VMSP1_0", "VMSP1_1", "VMSP1_DMA", "TDGR_DE", "IR1_IRQ",
    "GPIO_0", "GPIO_1", "GPIO_2", "GPIO_3", "GPIO_4", "GPIO_5", "GPIO_6", "GPIO_7", "GPIO_8", "GPIO_9",
    "GPIO_10", "GPIO_11", "GPIO_12", "GPIO_13", "GPIO_14", "GPIO_15",
};
// Also the bound the converter checks ids against before it indexes the table.
constexpr unsigned kIsrCount = sizeof kIsrNames / sizeof kIsrNames[0];
static_assert(kIsrCount == 82, "the interrupt-source table has 82 names");

// Four characters packed big-endian into a word, zero-padded.
std::uint32_t pack4(const char* s) {
    // Once a zero byte is met, end stays set, so nothing behind the terminator is read and the
    // rest is filled with zeros: "pat" gives 0x70617400. A null pointer counts as ended from the
    // start and gives 0.
    std::uint32_t w = 0;
    bool end = !s;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = end ? 0 : static_cast<unsigned char>(s[i]);
        if (c == 0) end = true;
        w = w << 8 | c;
    }
    return w;
}

// Reverses pack4 and stops at the first zero byte: 0x5f746800 gives "_th". A zero word gives an
// empty string, so the two halves of a short name can simply be joined.
std::string unpack4(std::uint32_t w) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((w >> shift) & 0xff);
        if (c == 0) break;
        s += c;
    }
    return s;
}

// The position of a name in its list, appended when new; *added tells which.
unsigned position(std::vector<TDI_lookup>& list, const std::string& name, unsigned id, bool* added) {
    // The name alone decides a match; id is stored with a new entry but not compared. Entries are
    // not removed or reordered, so a returned position stays valid as a row number for the whole
    // conversion.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) {
            *added = false;
            return unsigned(i);
        }
    list.push_back({name, id});
    *added = true;
    return unsigned(list.size() - 1);
}

}  // namespace

Timedoc::Timedoc() { sivra_trace(3, "TimeDoctor TRACE disabled\n"); }

Timedoc::~Timedoc() {
    if (trace_fd >= 0) stb::devport::close(trace_fd);
}

int Timedoc::request(unsigned long code, void* arg) { return stb::devport::ioctl(trace_fd, code, arg); }

// The flag is set whatever the request returned, so a later tdoc_pause still sends its stop. A
// call while recording returns 0 without touching the device.
int Timedoc::tdoc_record() {
    if (recording_) return 0;
    sivra_trace(2, "Start timedoc recording");
    const int rc = request(chip::kTraceStart);
    recording_ = true;
    return rc;
}

int Timedoc::tdoc_pause() {
    if (!recording_) return 0;
    sivra_trace(2, "Pause Timedoc Recording. ");
    // The stop comes before the two queries, and its result is the one returned; size and count
    // serve the trace line alone.
    const int rc = request(chip::kTraceStop);
    recording_ = false;
    const int size = request(chip::kTraceSize);
    const int count = request(chip::kTraceCount);
    // A size of 0 would divide by zero. With 500 of 2000 words used the line reports 25 %.
    if (size != 0) sivra_trace(2, "Current buffer %d of %d, %d %%\n", count, size, count * 100 / size);
    return rc;
}

int Timedoc::tdoc_reset() {
    sivra_trace(2, "Clear TimeDoc Buffer\n");
    return request(chip::kTraceClear);
}

// Packs up to eight characters of the name into two words; the rest is dropped. The second half is
// read when the name is longer than four characters, because for a shorter one name + 4 would
// point behind its terminator. A start has 0x01040000 as its first word, and a null name gives two
// zero words.
void Timedoc::event_words(unsigned command, const char* name, std::uint32_t words[3]) {
    words[0] = command << 24 | 0x04u << 16;
    words[1] = pack4(name);
    words[2] = name && std::strlen(name) > 4 ? pack4(name + 4) : 0;
}

// A note has room for four characters of its name, since the third word carries the value.
void Timedoc::note_words(const char* name, unsigned value, std::uint32_t words[3]) {
    words[0] = kCmdNote << 24;
    words[1] = pack4(name);
    words[2] = value;
}

int Timedoc::start_tdoc_ev(const char* name) {
    std::uint32_t w[3];
    event_words(kCmdStart, name, w);
    return request(chip::kTraceEvent, w);
}

int Timedoc::end_tdoc_ev(const char* name) {
    std::uint32_t w[3];
    event_words(kCmdStop, name, w);
    return request(chip::kTraceEvent, w);
}

int Timedoc::tdoc_note(const char* name, unsigned value) {
    std::uint32_t w[3];
    note_words(name, value, w);
    return request(chip::kTraceEvent, w);
}

int Timedoc::write_file(const char* file, const char* format) {
    const int count = request(chip::kTraceCount);
    const int size = request(chip::kTraceSize);
    // size counts 32-bit words, and the byte length is rounded up to whole 4096-byte blocks: 1000
    // words are 4000 bytes and map 4096, 1025 words are 4100 bytes and map 8192. A size of zero or
    // below skips the mapping and takes the same error path as a failed one.
    const std::size_t bytes = size > 0 ? (std::size_t(size) * 4 + 4095) / 4096 * 4096 : 0;
    void* map = bytes ? stb::devport::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, trace_fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
        sivra_trace(0, "ERROR: mmap() failed, %p\n", map);
        return -1;
    }
    sivra_trace(2, "Mapped %d entries from Timedoc to %p\n", count / 4, map);
    // A count that is negative or larger than the buffer is treated as no data, which keeps the
    // copy inside the mapping. The file is still written then, without entries.
    const std::size_t words = std::size_t(count > 0 && count <= size ? count : 0);
    // The output is made from this private copy, so words that change in the shared mapping during
    // the slow printing cannot alter it.
    std::vector<std::uint32_t> copy(static_cast<const std::uint32_t*>(map),
                                    static_cast<const std::uint32_t*>(map) + words);
    const std::string path = stb::boxroot::path(file ? file : "");
    out_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) {
        // The mapping is already in place here, so this early return has to release it.
        stb::devport::munmap(map, bytes);
        return -1;
    }
    sivra_trace(2, "Writing data to %s format %s\n", file, format);
    FILE* out = ::fdopen(out_fd, "w");
    // Four words make an entry; a remainder is left out, so 10 words give 2 entries.
    const std::size_t entries = copy.size() / 4;
    // Whatever is not exactly "tdi", a null format included, is written as raw hex lines.
    if (format && std::strcmp(format, "tdi") == 0) {
        convert_to_tdi(copy.data(), entries, out);
    } else {
        for (std::size_t i = 0; i < entries; ++i)
            std::fprintf(out, "%08x %08x %08x %08x\n", copy[4 * i], copy[4 * i + 1], copy[4 * i + 2], copy[4 * i + 3]);
    }
    // The stream took over out_fd, so fclose closes the descriptor too; the member is reset
    // because its number may be reused.
    std::fclose(out);
    out_fd = -1;
    stb::devport::munmap(map, bytes);
    return 0;
}

void Timedoc::convert_to_tdi(const std::uint32_t* words, std::size_t entries, FILE* out) {
    std::fprintf(out, "ZX893x trace\n");
    std::fprintf(out, "SPEED %u\n", kCpuSpeed);
    std::fprintf(out, "MEMSPEED %u\n", kMemSpeed);
    std::fprintf(out, "TIME %u\n", kTimerSpeed);

    std::vector<TDI_lookup> notes, tasks, isrs, buffers, agents;
    std::set<unsigned> open_isrs;
    bool wrap_named = false, enable_named = false;
    std::uint32_t t = 0;
    // Starting from the first stamp puts the first entry at time 0, so the written times are
    // relative to it. With no entries, words is not read.
    std::uint32_t previous = entries ? words[0] : 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t* e = words + 4 * i;
        const std::uint32_t stamp = e[0];
        const unsigned cmd = e[1] >> 24, type = (e[1] >> 16) & 0xff, id = e[1] & 0xffff;
        const std::uint32_t d1 = e[2], d2 = e[3];
        // A stamp lower than the one before is taken as a wrap of the 32-bit counter. The TimeWrap
        // mark carries the time reached before the wrap, then t moves on: from 0xfffffff0 to 5 it
        // grows by 15 + 5 = 20.
        if (stamp < previous) {
            sivra_trace(1, "WARNING: Time wrap at record %d\n", int(i));
            if (!wrap_named) std::fprintf(out, "NAM 7 %u TimeWrap\n", 1u);
            wrap_named = true;
            std::fprintf(out, "OCC 7 %u %u\n", 1u, t);
            t += (0xffffffffu - previous) + stamp;
        } else {
            t += stamp - previous;
        }
        previous = stamp;

        bool added = false;
        const char* what = cmd == kCmdStart ? "STA" : "STO";
        // Notes are handled before the switch, so their type bits have no effect. The value is
        // printed as signed: 0xffffffff comes out as -1.
        if (cmd == kCmdNote) {
            const unsigned n = position(notes, unpack4(d1), id, &added);
            if (added) std::fprintf(out, "NAM 7 %u %s\n", n, notes[n].name.c_str());
            std::fprintf(out, "OCC 7 %u %u\n", n, t);
            std::fprintf(out, "DSC 1 %u %d\n", n, int(d2));
            continue;
        }
        switch (type) {
            case 0: {
                // The first half of the name is in data 2 and the second in data 1, so d2 is
                // unpacked first: 0x73697672 and 0x5f746800 give "sivr_th".
                const unsigned n = position(tasks, unpack4(d2) + unpack4(d1), id, &added);
                if (added) std::fprintf(out, "NAM %u %u %s\n", 0u, n, tasks[n].name.c_str());
                if (cmd == kCmdName) std::fprintf(out, "NAM %u %u %s\n", type, n, tasks[n].name.c_str());
                if (cmd == kCmdStop || cmd == kCmdStart) std::fprintf(out, "%s %u %u %u\n", what, type, n, t);
                break;
            }
            case 1: {
                if (id >= kIsrCount) {
                    sivra_trace(0, "ERROR: ISR index out of range 0..82");
                    break;
                }
                const unsigned n = position(isrs, kIsrNames[id], id, &added);
                if (added) std::fprintf(out, "NAM %u %u %s\n", 1u, n, kIsrNames[id]);
                if (cmd == kCmdStop) {
                    std::fprintf(out, "STO %u %u %u\n", type, n, t);
                    open_isrs.erase(n);
                } else if (cmd == kCmdStart) {
                    std::fprintf(out, "STA %u %u %u\n", type, n, t);
                    // insert fails when this interrupt is already open, that is, on a second start
                    // without a stop between them; the extra DSC line marks that. A stop for one
                    // that is not open erases nothing.
                    if (!open_isrs.insert(n).second) std::fprintf(out, "DSC 3 0 0\n");
                }
                break;
            }
            case 2:
            case 3:
            case 4: {
                const unsigned n = position(buffers, unpack4(d2) + unpack4(d1), id, &added);
                if (added) {
                    // The prefix goes to types 2 and 3 with a nonzero id: type 2, id 3, "buf1"
                    // becomes SBM_buf1, while type 4 keeps the bare name.
                    if (type != 4 && id != 0)
                        std::fprintf(out, "NAM %u %u SBM_%s\n", type, n, buffers[n].name.c_str());
                    else
                        std::fprintf(out, "NAM %u %u %s\n", type, n, buffers[n].name.c_str());
                }
                if (cmd == kCmdStop || cmd == kCmdStart) std::fprintf(out, "%s %u %u %u\n", what, type, n, t);
                break;
            }
            case 8: {
                if (id >= kIsrCount) {
                    sivra_trace(0, "ERROR: AGENT ISR index out of range 0..82");
                    break;
                }
                const unsigned n = position(agents, kIsrNames[id], id, &added);
                if (added) std::fprintf(out, "NAM %u %u %s\n", 8u, n, kIsrNames[id]);
                // This data pair adds an occurrence ahead of the start or stop line of the same
                // entry. Its IntEnabled name is written once per conversion.
                if (d1 == 0 && d2 == 1) {
                    if (!enable_named) std::fprintf(out, "NAM 7 %u IntEnabled\n", 2u);
                    enable_named = true;
                    std::fprintf(out, "OCC %u %u %u\n", 8u, n, t);
                }
                if (cmd == kCmdStop || cmd == kCmdStart) std::fprintf(out, "%s %u %u %u\n", what, type, n, t);
                break;
            }
            // An unknown type adds no line to the output, but its stamp has already moved t on, so
            // the times of later entries stay right.
            default:
                sivra_trace(0, "ERROR: Parse error at entry %d. Time %x, cmd %x type %x id %x, data1 %x data2 %x\n",
                            int(i), stamp, cmd, type, id, d1, d2);
                break;
        }
    }
    std::fprintf(out, "END\n");
}
