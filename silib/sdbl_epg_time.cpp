// The guide's times: packed BCD as the EIT carries them, converted to seconds since 1970.

#include "sdbl.h"
#include "si_time.h"
#include "sivra_trace.h"

int64_t Sdbl::ymd_hms_to_tzepoch(unsigned ymd_bcd, unsigned hms_bcd) {
    int64_t s = -1;
    if (bcd_date_time_to_unix(ymd_bcd, hms_bcd, s)) return s;
    sivra_trace(0, "ERROR: Cannot convert time Y:%d, mon %d, mday %d, hour %d, min %d, sec %d to epoch\n",
                int(bcd_to_int(ymd_bcd >> 16)) - 1900, int(bcd_to_int((ymd_bcd >> 8) & 0xFF)) - 1,
                int(bcd_to_int(ymd_bcd & 0xFF)), int(bcd_to_int((hms_bcd >> 16) & 0xFF)),
                int(bcd_to_int((hms_bcd >> 8) & 0xFF)), int(bcd_to_int(hms_bcd & 0xFF)));
    return -1;
}
