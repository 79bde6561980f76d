#include "ffmpegBoxLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <string>

namespace {

void toTheBoxLog(void* context, int level, const char* format, va_list args) {
    // FFmpeg's own threshold (a program part may have set it quiet) and then the box's.
    if (level > av_log_get_level()) return;
    const int boxLevel = boxLevelOfFfmpegLevel(level);
    const COrmelStbLog* log = COrmelStbLog::runTime();
    if (boxLevel > (log ? log->getLogLevel() : int(O_STB_LOG_ERR))) return;
    // A message may come in pieces; the prefix goes in front of each line's first one.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    if (av_log_format_line2(context, level, format, args, piece, sizeof piece, &printPrefix) < 0) return;
    pending += piece;
    if (pending.empty() || pending.back() != '\n') return;
    ormelLog(boxLevel, "%s", pending.c_str());
    pending.clear();
}

}  // namespace

int boxLevelOfFfmpegLevel(int ffmpegLevel) {
    if (ffmpegLevel <= AV_LOG_FATAL) return O_STB_LOG_ERR;
    if (ffmpegLevel <= AV_LOG_WARNING) return O_STB_LOG_TRC;
    if (ffmpegLevel <= AV_LOG_INFO) return O_STB_LOG_INF;
    return O_STB_LOG_DMP;
}

void routeFfmpegMessagesToTheBoxLog() { av_log_set_callback(toTheBoxLog); }
