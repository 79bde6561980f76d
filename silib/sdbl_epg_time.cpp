// The guide's times: packed BCD as the EIT carries them, converted to seconds since 1970.

#include <time.h>

#include "sdbl.h"
#include "sivra_trace.h"

unsigned Sdbl::bcd_to_int(unsigned bcd) {
    unsigned value = 0;
    unsigned scale = 1;
    for (int digit = 0; digit < 8; ++digit, bcd >>= 4, scale *= 10) value += (bcd & 0xF) * scale;
    return value;
}

unsigned Sdbl::bin_to_bcd(unsigned value) {
    unsigned bcd = 0;
    for (int digit = 0; digit < 8; ++digit, value /= 10) bcd |= (value % 10) << (4 * digit);
    return bcd;
}

long Sdbl::ymd_hms_to_tzepoch(unsigned ymd_bcd, unsigned hms_bcd) {
    const int year = static_cast<int>(bcd_to_int(ymd_bcd >> 16)) - 1900;
    const int mon = static_cast<int>(bcd_to_int((ymd_bcd >> 8) & 0xFF)) - 1;
    const int mday = static_cast<int>(bcd_to_int(ymd_bcd & 0xFF));
    const int hour = static_cast<int>(bcd_to_int((hms_bcd >> 16) & 0xFF));
    const int min = static_cast<int>(bcd_to_int((hms_bcd >> 8) & 0xFF));
    const int sec = static_cast<int>(bcd_to_int(hms_bcd & 0xFF));
    // timegm would carry a field out of its range into the next one (month 13 becomes a
    // January, 31 April a 1 May): such a broadcast date is garbage, not a time.
    time_t s = -1;
    if (year >= 70 && mon >= 0 && mon < 12 && mday >= 1 && mday <= 31 && hour < 24 && min < 60 && sec < 60) {
        tm t{};
        t.tm_year = year;
        t.tm_mon = mon;
        t.tm_mday = mday;
        t.tm_hour = hour;
        t.tm_min = min;
        t.tm_sec = sec;
        t.tm_yday = -1;
        t.tm_isdst = -1;
        s = timegm(&t);
        if (t.tm_mday != mday) s = -1;
    }
    if (s == static_cast<time_t>(-1)) {
        sivra_trace(0, "ERROR: Cannot convert time Y:%d, mon %d, mday %d, hour %d, min %d, sec %d to epoch\n", year,
                    mon, mday, hour, min, sec);
        return -1;
    }
    return static_cast<long>(s);
}
