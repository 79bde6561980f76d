#pragma once
// Simulated DVB-T adapters "/dev/dvb/adapterN/{frontend0,demux0,dvr0}", N = 0..3, fed by
// the simulated air: $STB_ROOT/sim/air/<frequency in Hz>.ts is what every tuner receives
// on that frequency (an optional <Hz>.signal sets the figures, <Hz>.bitrate the pace of
// a file without PCR).
//
// Linux DVB v3 semantics (with the v5 property calls for tuning):
// - frontend0: FE_GET_INFO (OFDM, 174-862 MHz, tolerance kFrequencyTolerance),
//   FE_SET_FRONTEND locks kSettleTime of box time later when a file lies within the
//   tolerance, FE_READ_STATUS/BER/SIGNAL_STRENGTH/SNR/UNCORRECTED_BLOCKS, FE_GET_FRONTEND,
//   FE_GET_EVENT (readable descriptor while events wait; 8 kept, EOVERFLOW when more were
//   lost). One read-write opener at a time (EBUSY), read-only openers may only query
//   (EPERM). Closing the last read-write descriptor switches the tuner off.
// - demux0: DMX_SET_FILTER (filter/mask/mode over byte 0 and bytes 3.., DMX_CHECK_CRC only
//   for sections with the syntax indicator, DMX_ONESHOT, DMX_IMMEDIATE_START, timeout ->
//   ETIMEDOUT), one whole section per read, EAGAIN when empty, EOVERFLOW after the
//   filter's buffer overflowed (then emptied); DMX_SET_PES_FILTER to the demux descriptor
//   (DMX_OUT_TAP payloads, DMX_OUT_TSDEMUX_TAP packets), to dvr0 (DMX_OUT_TS_TAP) or to
//   the decoders (DMX_OUT_DECODER, adapter 1); input DMX_IN_FRONTEND or DMX_IN_DVR;
//   DMX_START, DMX_STOP, DMX_SET_BUFFER_SIZE, DMX_ADD_PID, DMX_REMOVE_PID; the chip's
//   descrambler requests (devport/chip_ioctls.h) are recorded.
// - dvr0: reading gives the TS tap of the adapter (one reader); writing (one writer) feeds
//   the adapter's DMX_IN_DVR filters; on adapter 1 it is the decoder input (decoder_sink.h),
//   also through the chip's feed and release requests.
//
// Observable state under $STB_ROOT/sim/dvb/adapterN/: "counters" (key=value lines) and
// "frontend" (frequency, status, file). Fault switches there (files): "absent" (opens
// fail with ENOENT), "no_lock" (tuning never locks), "lock_lost" (drops the lock while
// present, locks again when removed), and the one-shot "bad_crc", "short_section",
// "overflow" (optionally holding a PID, decimal or 0x..: the next section a filter accepts
// on that PID, or any, has its last byte flipped / is cut to half / overflows the
// filter's buffer; the switch is removed when used).
//
// Every function here may be called from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace stb::sim::dvb {

constexpr int kAdapters = 4;
constexpr std::uint32_t kFrequencyMin = 174000000;
constexpr std::uint32_t kFrequencyMax = 862000000;
constexpr std::uint32_t kFrequencyStep = 166667;
constexpr std::uint32_t kFrequencyTolerance = 250000;
constexpr std::chrono::milliseconds kSettleTime{30};
// Without a <Hz>.bitrate file, a file without PCR plays at this rate.
constexpr std::uint64_t kDefaultBitrate = 1000000;

void registerDevice();

// Host path of the air file for a frequency ($STB_ROOT/sim/air/<Hz>.ts).
std::string airFile(std::uint32_t frequencyHz);

struct Counters {
    long long frontendOpens = 0, demuxOpens = 0, dvrOpens = 0;
    long long demuxOpenNow = 0;               // demux descriptors open now
    long long feedsBlockedNow = 0;            // dvr0 writes and feed requests waiting for the decoder
    long long sectionFilters = 0, pesFilters = 0;  // DMX_SET_FILTER / DMX_SET_PES_FILTER accepted
    long long starts = 0, stops = 0;         // filter starts (DMX_START or immediate), DMX_STOP
    long long tunes = 0, locks = 0, lockLosses = 0;
    long long sections = 0;                  // sections put into filter buffers
    long long crcDrops = 0, overflows = 0;
    long long packetsPlayed = 0, passes = 0;  // from the air file; passes = whole loops
};
Counters counters(int adapter);

struct FrontendState {
    bool tuned = false;
    std::uint32_t frequency = 0;  // as asked
    std::uint32_t status = 0;     // FE_READ_STATUS bits
    std::string file;             // host path of the air file being played
    // Box time (monotonic) of the last FE_SET_FRONTEND, and of the lock on it: the air
    // file's position 0 went out then (-1 while not locked since that tune).
    std::chrono::nanoseconds tunedAt{-1}, lockedAt{-1};
};
FrontendState frontend(int adapter);

// Fault switches (the files above, written or removed; the adapter reacts at once).
void setAbsent(int adapter, bool on);
void setNoLock(int adapter, bool on);
void setLockLost(int adapter, bool on);
enum class SectionFault { BadCrc, ShortSection, Overflow };
// pid -1: any PID.
void injectSectionFault(int adapter, SectionFault fault, int pid = -1);

// Pace of the players relative to the box clock: 1 real time, 4 four times faster, 0 "full
// speed" (no pacing; a filter whose buffer is full holds the player up instead of
// overflowing, so a reader sees everything). Default from STB_AIR_SPEED ("full" or a
// number), else 1. Applies to players started afterwards and to running ones.
void setSpeed(double speed);
double speed();
// Whether players loop (default) or stop at the end of the file (still locked).
void setLooping(bool on);

// Waits (real time) until adapter's player has completed `passes` loops; false on timeout.
bool waitForPasses(int adapter, long long passes, std::chrono::milliseconds timeout);
// Waits (real time) until the frontend status has all of `bits` (or, with want=false,
// none of them).
bool waitForStatus(int adapter, std::uint32_t bits, bool want, std::chrono::milliseconds timeout);

// What the chip's descrambler requests set on an adapter.
struct Descrambler {
    int type = -1;                                      // last type set, -1 none
    std::map<std::uint32_t, std::uint32_t> pidOfIndex;  // index -> PID
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> keys;  // (index, parity)
};
Descrambler descrambler(int adapter);

// The decoder feed request names the kernel buffer by physical address. The stand-in of
// the kit's kernel buffers installs how to reach such memory; without it the request
// fails with EFAULT. The pointer must stay valid for len bytes during the call.
using PhysicalMemory = std::function<const std::uint8_t*(std::uint32_t physAddr, std::uint32_t len)>;
void setPhysicalMemory(PhysicalMemory resolver);

}  // namespace stb::sim::dvb
