#pragma once
// The library's one trace facility. Every class of libsivra++ writes its traces to
// standard error through here, gated by one library-wide verbosity:
//   below 0 nothing; 0 errors (lines begin "ERROR: "); 1 warnings ("WARNING: ") and state
//   changes; 2 scan starts; 3 filter and database-merge details; 4 every section.
// The level is 3 until someone sets it (the core sets 1).
//
// Any thread may trace and set the level; one trace call is one write, so whole lines
// from different threads do not mix.

#include <atomic>

// The library-wide verbosity (0..4).
extern std::atomic<int> verbosity_sivra;

// Sets the verbosity for the whole library.
void sivra_set_verbosity(int level);

// True when traces of this level are written now.
inline bool sivra_traces(int level) { return verbosity_sivra.load(std::memory_order_relaxed) >= level; }

// printf-style trace of whole lines (a missing newline at its end is added), written
// when the verbosity is at least level.
void sivra_trace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

