/*
 * Converts between the date and time fields of DVB tables, packed BCD and seconds since 1970.
 * Everything goes through a count of days: mjd_to_date and days_from_civil are inverses around
 * 1970-01-01, and a time of day is added as seconds. The functions keep no state. Those that
 * return bool write their result only on success, so a caller's variable is untouched after a
 * false.
 */
#include "si_time.h"

// One step of 65536 for values below the epoch: 0 becomes 65536 and 40586 becomes 106122, while
// 40587 stays.
uint32_t mjd_unwrap(uint32_t mjd) { return mjd < kMjdUnixEpoch ? mjd + 0x10000 : mjd; }

unsigned int bcd_to_int(unsigned int bcd) {
    unsigned int v = 0;
    // Digits are taken from the top. A nibble above 9 still counts with its value, so 0x1A gives
    // 20; callers that care check first.
    for (int shift = 28; shift >= 0; shift -= 4) v = v * 10 + (bcd >> shift & 0xF);
    return v;
}

unsigned int bin_to_bcd(unsigned int value) {
    unsigned int bcd = 0;
    for (int shift = 0; shift < 32; shift += 4) {
        bcd |= (value % 10) << shift;
        value /= 10;
    }
    return bcd;
}

void mjd_to_date(uint32_t mjd, int& year, int& month, int& day) {
    // Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
    int64_t z = int64_t(mjd_unwrap(mjd)) - kMjdUnixEpoch + 719468;
    // An era is 400 years, or 146097 days. The subtraction makes the division round down for
    // negative z too.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day last. For 1970-01-01 doy is 306 and mp 10,
    // giving day 1, month 1 and the following year.
    const int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

unsigned int mjd_to_bcd(unsigned int mjd) {
    int y = 0, m = 0, d = 0;
    mjd_to_date(mjd, y, m, d);
    return bin_to_bcd(unsigned(y)) << 16 | bin_to_bcd(unsigned(m)) << 8 | bin_to_bcd(unsigned(d));
}

bool bcd_time_valid(uint32_t hms_bcd) {
    if (hms_bcd > 0xFFFFFF) return false;
    for (int shift = 0; shift < 24; shift += 4)
        if ((hms_bcd >> shift & 0xF) > 9) return false;
    const unsigned h = bcd_to_int(hms_bcd >> 16 & 0xFF), m = bcd_to_int(hms_bcd >> 8 & 0xFF),
                   s = bcd_to_int(hms_bcd & 0xFF);
    return h < 24 && m < 60 && s < 60;
}

int bcd_hms_seconds(uint32_t hms_bcd) {
    return int(bcd_to_int(hms_bcd >> 16 & 0xFF) * 3600 + bcd_to_int(hms_bcd >> 8 & 0xFF) * 60 +
               bcd_to_int(hms_bcd & 0xFF));
}

bool dvb_time_to_unix(uint16_t mjd, uint32_t hms_bcd, int64_t& seconds) {
    if (!bcd_time_valid(hms_bcd)) return false;
    seconds = (int64_t(mjd_unwrap(mjd)) - kMjdUnixEpoch) * 86400 + bcd_hms_seconds(hms_bcd);
    return true;
}

int64_t days_from_civil(int year, int month, int day) {
    // H. Hinnant's algorithm, the inverse of mjd_to_date's.
    const int64_t y = int64_t(year) - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool bcd_date_time_to_unix(uint32_t ymd_bcd, uint32_t hms_bcd, int64_t& seconds) {
    const int year = int(bcd_to_int(ymd_bcd >> 16 & 0xFFFF)), month = int(bcd_to_int(ymd_bcd >> 8 & 0xFF)),
              day = int(bcd_to_int(ymd_bcd & 0xFF));
    if (year < 1970 || month < 1 || month > 12 || day < 1 || !bcd_time_valid(hms_bcd)) return false;
    // A day past the end of its month (31 April) is garbage, not the next month's.
    const int64_t days = days_from_civil(year, month, day);
    int y = 0, m = 0, d = 0;
    // The year check above keeps the argument at or above kMjdUnixEpoch, so it is not unwrapped.
    // 31 April comes back as 1 May and fails the comparison; the year needs none, as an excess of
    // days is far below a year.
    mjd_to_date(uint32_t(days + kMjdUnixEpoch), y, m, d);
    if (d != day || m != month) return false;
    seconds = days * 86400 + bcd_hms_seconds(hms_bcd);
    return true;
}

int64_t build_epoch() { return STB_BUILD_EPOCH; }

bool plausible_current_time(int64_t seconds) { return seconds >= kValidEpoch && seconds >= build_epoch(); }
