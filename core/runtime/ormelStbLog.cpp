/*
 * Routes each log line to syslog or standard output. ormelLog looks up the installed log on every
 * call; with one, vstbLog filters by level and formats on the stack, and active_, set by start,
 * picks the target.
 */
#include "ormelStbLog.h"

#include <cstdio>
#include <syslog.h>

std::atomic<COrmelStbLog*> COrmelStbLog::runTime_{nullptr};

namespace {
const char* const kLevelNames[] = {"ERR", "TRC", "INF", "DMP"};
constexpr int kLineBuffer = 1024;
constexpr int kMaxText = 1022;

// Formats into buf, keeping at most kMaxText characters.
void format(char* buf, const char* fmt, va_list args) {
    std::vsnprintf(buf, kLineBuffer, fmt, args);
    // vsnprintf can store 1023 characters, so a 2000-character text is cut here to 1022; for
    // shorter texts the write lands behind the terminator.
    buf[kMaxText] = '\0';
}
}  // namespace

COrmelStbLog::COrmelStbLog() {
    COrmelStbLog* none = nullptr;
    runTime_.compare_exchange_strong(none, this);
}

COrmelStbLog::~COrmelStbLog() {
    if (active_.exchange(false)) closelog();
    COrmelStbLog* self = this;
    // Only the installed log clears the pointer; destroying a second one leaves the first in
    // place.
    runTime_.compare_exchange_strong(self, nullptr);
}

const char* COrmelStbLog::levelName(int level) {
    return level >= 0 && level <= getMaxLevel() ? kLevelNames[level] : "???";
}

int COrmelStbLog::start(int level) {
    openlog("ormelStbLog", LOG_PID | LOG_PERROR, LOG_USER);
    lglevel_.store(level);
    active_.store(true);
    std::printf("COrmelStbLog: Log started with level %d\n", level);  // a line of its own
    std::fflush(stdout);
    return 0;
}

void COrmelStbLog::vstbLog(int level, const char* fmt, va_list args) {
    if (level > lglevel_.load()) return;
    char buf[kLineBuffer];
    format(buf, fmt, args);
    if (active_.load()) {
        // All lines share the LOG_DEBUG priority; the level shows only in the text.
        syslog(LOG_DEBUG, "[%s] %s", levelName(level), buf);
    } else {
        std::fputs(buf, stdout);
        std::fflush(stdout);
    }
}

void COrmelStbLog::stbLog(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vstbLog(level, fmt, args);
    va_end(args);
}

int COrmelStbLog::changeLevel(int level) {
    if (level < 0 || level > getMaxLevel()) return 106;
    lglevel_.store(level);
    return level;
}

void ormelLog(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (COrmelStbLog* log = COrmelStbLog::runTime()) {
        log->vstbLog(level, fmt, args);
    } else {
        // Without a log there is no level to compare with, so every line is printed.
        char buf[kLineBuffer];
        format(buf, fmt, args);
        std::fputs(buf, stdout);
        std::fflush(stdout);
    }
    va_end(args);
}
