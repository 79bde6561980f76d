#ifndef TMHW_CLOCK_FRACT_PLL_H
#define TMHW_CLOCK_FRACT_PLL_H
/*
 * The chip kit's fractional PLL trim: moves a clock (the audio or video output clock)
 * by a small offset so it follows the broadcast's clock. A PC has no such clock, so this
 * stand-in only records each request, one line "pll=N offset=M" in
 * $STB_ROOT/sim/clock_pll/log, and the last offset per PLL in sim/clock_pll/pllN.
 *
 * Threads: any thread. Callable from C and C++.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* pll: the kit's PLL number; offset: signed trim in the kit's steps. Returns 0. */
int32_t tmhwClockFractPllOffset(uint32_t pll, int32_t offset);

#ifdef __cplusplus
}
#endif
#endif
