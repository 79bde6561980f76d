#pragma once
// FFmpeg's messages (the decoders' complaints about a stream's cut edges after a zap, the
// demultiplexer's notes) go through the box's log at the level it runs at, instead of
// straight to standard error: one line per message, FFmpeg's own prefix kept.
//
// FFmpeg level    box level
// panic, fatal    O_STB_LOG_ERR
// error, warning  O_STB_LOG_TRC (a damaged broadcast is no fault of the box)
// info            O_STB_LOG_INF
// verbose, debug  O_STB_LOG_DMP
//
// Threads: install once, before the first decoder runs; FFmpeg then calls the callback
// from any of its threads, each keeping its own unfinished line.
#include "ormelStbLog.h"

// The box level of an FFmpeg level (AV_LOG_*).
int boxLevelOfFfmpegLevel(int ffmpegLevel);

// Installs the callback (av_log_set_callback) for the whole process.
void routeFfmpegMessagesToTheBoxLog();
