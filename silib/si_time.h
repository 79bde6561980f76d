#pragma once
// Times of the DVB tables: a 16-bit Modified Julian Date and a 24-bit BCD time of day.
//
// The 16-bit MJD runs out on 2038-04-22 (MJD 65535); broadcasters then start again at 0.
// A date before 1970-01-01 (MJD 40587) cannot be a broadcast's current time, so a value
// below 40587 is taken as the next wrap: the window is 1970-01-01 .. 2149-06-06. Dates are
// computed in the proleptic Gregorian calendar (EN 300 468 Annex C gives the same dates
// from 1900-03-01 to 2100-02-28 and is wrong after that).

#include <cstdint>

// The box clock counts as set from the end of 1999 on.
constexpr int64_t kValidEpoch = 946684799;

// When this software was built (seconds since 1970, UTC): a broadcast time before it
// is a recording or a fault, never the current time.
int64_t build_epoch();
// Whether a broadcast time can be the current time: not before the build.
bool plausible_current_time(int64_t seconds);

// MJD of 1970-01-01 and the lower end of the window.
constexpr uint32_t kMjdUnixEpoch = 40587;

// The full MJD of a 16-bit MJD field (see above); larger values are returned unchanged.
uint32_t mjd_unwrap(uint32_t mjd);

// Value of 8 packed BCD digits (no digit check).
unsigned int bcd_to_int(unsigned int bcd);
// The number (0..99999999) as 8 packed BCD digits.
unsigned int bin_to_bcd(unsigned int value);
// The date of an MJD (a 16-bit field value is unwrapped) as packed BCD 0xYYYYMMDD.
unsigned int mjd_to_bcd(unsigned int mjd);

// Calendar date of an MJD (unwrapped as above).
void mjd_to_date(uint32_t mjd, int& year, int& month, int& day);
// Days since 1970-01-01 of a calendar date (proleptic Gregorian; no range check).
int64_t days_from_civil(int year, int month, int day);

// True when the 24-bit BCD hhmmss holds a time of day (hours below 24, minutes and
// seconds below 60, every digit 0..9).
bool bcd_time_valid(uint32_t hms_bcd);
// Seconds of a 24-bit BCD hhmmss (valid or not: digits are taken as they are).
int bcd_hms_seconds(uint32_t hms_bcd);

// Seconds since 1970 (UTC) of a DVB time field (16-bit MJD and BCD hhmmss); false when
// the time of day is not valid BCD.
bool dvb_time_to_unix(uint16_t mjd, uint32_t hms_bcd, int64_t& seconds);
// Seconds since 1970 (UTC) of a BCD date 0xYYYYMMDD and time 0xhhmmss; false for a
// date before 1970 or a field out of its range (31 April, 25:00).
bool bcd_date_time_to_unix(uint32_t ymd_bcd, uint32_t hms_bcd, int64_t& seconds);
