#pragma once
// The core's one process-wide log. Lines go to syslog as "[LEVEL] text" with the
// identifier "ormelStbLog" (also copied to standard error) once start() ran; before
// that, and while no log is installed, the text goes to standard output unchanged.
// Lines above the current level are dropped.
//
// Threads: stbLog() and changeLevel() may be called from any thread at any time; the
// level is atomic and formatting uses only the caller's stack.

#include <atomic>
#include <cstdarg>

enum COrmelStbLogLevel { O_STB_LOG_ERR = 0, O_STB_LOG_TRC = 1, O_STB_LOG_INF = 2, O_STB_LOG_DMP = 3 };

class COrmelStbLog {
public:
    COrmelStbLog();
    ~COrmelStbLog();
    COrmelStbLog(const COrmelStbLog&) = delete;
    COrmelStbLog& operator=(const COrmelStbLog&) = delete;

    int start(int level);
    void stbLog(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void vstbLog(int level, const char* format, va_list args);
    // 106 for a level outside 0..getMaxLevel(), else the new level.
    int changeLevel(int level);
    static int getMaxLevel() { return 3; }
    void setLogLevel(int level) { lglevel_.store(level); }
    int getLogLevel() const { return lglevel_.load(); }
    void setActive(bool active) { active_.store(active); }
    bool getActive() const { return active_.load(); }

    static const char* levelName(int level);

    // The process-wide log (the first one constructed), or null.
    static COrmelStbLog* runTime() { return runTime_.load(); }

private:
    std::atomic<int> lglevel_{0};
    std::atomic<bool> active_{false};
    static std::atomic<COrmelStbLog*> runTime_;
};

// Logs through the process-wide log; standard output when none is installed.
void ormelLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
