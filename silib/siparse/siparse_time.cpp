// Siparse: the time tables (TDT, TOT) and the box clock.

#include <sys/time.h>

#include <cstdlib>
#include <limits>

#include "clock/box_time.h"
#include "si_time.h"
#include "si_tables.h"
#include "siparse.h"
#include "sivra_trace.h"

namespace {

// The broadcast time in seconds since 1970, or false when it cannot be a current time:
// before this software was built it is an old recording played in a loop, or a fault.
bool broadcast_time(uint16_t mjd, uint32_t hms_bcd, long long& t) {
    int64_t s = 0;
    if (!dvb_time_to_unix(mjd, hms_bcd, s) || !plausible_current_time(s)) return false;
    t = s;
    return true;
}

}  // namespace

void Siparse::set_clock_from(long long broadcast, const char* table) {
    // The box's time_t is 32-bit: a time past January 2038 is refused, not wrapped to 1901.
    if (broadcast > std::numeric_limits<time_t>::max()) {
        sivra_trace(0, "ERROR: %s time %lld is beyond the clock's range, clock not set\n", table, broadcast);
        return;
    }
    const long long now = stb::clock::boxTime().tv_sec;
    if (std::llabs(broadcast - now) > clock_threshold) {
        sivra_trace(3, "Changing system clock\n");
        timeval tv{};
        tv.tv_sec = time_t(broadcast);
        if (stb::clock::setBoxTime(&tv) != 0) sivra_trace(0, "ERROR: Setting the clock from the %s failed\n", table);
    }
    systime_ok = true;
}

void Siparse::parse_section_tdt(const TimeAndDateSection& tdt, int) {
    sivra_trace(4, "Time and date section\n");
    long long t = 0;
    if (!broadcast_time(tdt.utc_mjd, tdt.utc_hms_bcd, t)) {
        sivra_trace(1, "WARNING: TDT time %04x %06x is not plausible\n", tdt.utc_mjd, tdt.utc_hms_bcd);
        return;
    }
    // A TDT has no CRC, so it does not set the clock; it only confirms a clock that agrees.
    const long long now = stb::clock::boxTime().tv_sec;
    if (std::llabs(t - now) <= clock_threshold) systime_ok = true;
    remove_if_present(kPidTime, kTidTdt);
}

void Siparse::parse_section_tot(const TimeOffsetSection& tot, int freq) {
    sivra_trace(4, "Time offset section\n");
    if (!tot.crc_ok) {
        sivra_trace(0, "ERROR: TOT CRC failed, clock not set\n");
        return;
    }
    long long t = 0;
    if (!broadcast_time(tot.utc_mjd, tot.utc_hms_bcd, t)) {
        sivra_trace(0, "ERROR: TOT time %04x %06x is not plausible, clock not set\n", tot.utc_mjd, tot.utc_hms_bcd);
        return;
    }
    time_offsets.clear();
    for (const Descriptor& d : tot.descriptors) parse_descriptor_info(d, freq);
    set_clock_from(t, "TOT");
    remove_if_present(kPidTime, kTidTot);
}
