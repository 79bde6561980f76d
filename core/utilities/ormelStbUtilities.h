#pragma once
// The small system services of the core: sleeping, time differences, file tests and
// copies, the counter-file writer, free-memory readings, thread naming, and the boot or
// restart picture drawn straight into the frame buffer before the GUI runs.
//
// Every path argument is a box path ("/dvbfiles/...") and is resolved through the box
// root; "/proc" is the kernel's own and read as it is. Devices are opened through the
// device port.
//
// Threads: every method may be called from any thread; none keeps state between calls.
// millisleep blocks for the time asked (box clock); launchSystemCommand blocks until the
// program ends; the file operations block on the file system.
#include <linux/fb.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class COrmelStbUtilities {
public:
    COrmelStbUtilities();
    virtual ~COrmelStbUtilities();

    // The first instance constructed (until it is destroyed), or null.
    static COrmelStbUtilities* runTime() { return runTime_.load(); }

    // Result codes.
    static constexpr int kCopyFailed = 120;  // makeDataBaseCopy / moveDataBaseCopy / copyMessagesLog
    static constexpr int kShortRead = 124;   // readBlock: short read or error
    static constexpr int kEndOfFile = 4004;  // readBlock / readLine: end of file

    // --- Time and sleeping (box clock)
    // Sleeps at least ms milliseconds; signals do not shorten it. 0.
    int millisleep(int ms);
    // b - a in whole milliseconds.
    int calcTimeDiff(struct timeval a, struct timeval b);
    // Whole seconds from t until now (box wall clock).
    int calcTimeDiffFromCurrent(struct timeval t);
    // Seconds since the epoch (box wall clock).
    std::int64_t currentTimeSeconds();

    // --- Files
    // The path is not empty, exists and is not a folder.
    bool fileExists(const std::string& path);
    // Both parts are not empty and folder/name exists and is not a folder.
    bool filePathExists(const std::string& folder, const std::string& name);
    // Size in bytes; 0 for an empty or missing path.
    std::int64_t getFileSize(const std::string& path);
    // The characters after the last "." of name into ext. False when the name is shorter
    // than 2 characters, ends with "." or the extension is longer than maximum. A name
    // without "." has the extension "" (true).
    bool getFileExtension(const std::string& name, std::string& ext, int maximum);
    // Writes "<value>\n" at the start of the file (created when missing; not truncated, so
    // readers use its first line) and flushes it to the device. 0, or -1 when it could not
    // be opened or nothing was written.
    int valueToFile(const std::string& path, long value);
    // Copies host file src to host file dst through a temporary file beside dst that
    // replaces it only once complete and flushed; false, with dst untouched, on failure.
    static bool copyHostFile(const std::string& src, const std::string& dst);
    // Copies srcFolder/srcName to dstFolder/dstName, replacing the target only once the
    // copy is complete. 0, or kCopyFailed (also for a missing source).
    int makeDataBaseCopy(const std::string& srcFolder, const std::string& srcName, const std::string& dstFolder,
                         const std::string& dstName);
    // Moves srcFolder/srcName to dstFolder/dstName, replacing the target. 0 (also when the
    // source does not exist: nothing is done), or kCopyFailed.
    int moveDataBaseCopy(const std::string& srcFolder, const std::string& srcName, const std::string& dstFolder,
                         const std::string& dstName);
    // Runs argv[0] with the arguments, without a shell, and waits: its exit status, or the
    // raw wait status when a signal ended it (see platform/system for what runs off the box).
    int launchSystemCommand(const std::vector<std::string>& argv);
    // Flushes all file systems. 0.
    int systemSync();
    // Copies "/var/log/messages" to folder/name, then systemSync(). 0 or kCopyFailed.
    int copyMessagesLog(const std::string& folder, const std::string& name);

    // --- Stream helpers
    // Reads exactly size bytes: 0; kEndOfFile when nothing was left; kShortRead otherwise.
    int readBlock(FILE* stream, void* buffer, size_t size);
    // Reads one line (line end kept, cut to size - 1 characters): 0, or kEndOfFile when the
    // stream fails or ends.
    int readLine(FILE* stream, char* buffer, int size);
    // As readLine, and reads the decimal number the line starts with into number (left
    // unchanged when the line holds none).
    int readLine(FILE* stream, char* buffer, int size, long& number);
    // Reads one line byte by byte (line end dropped, cut to size - 1 characters): its
    // length, or -1 at end of input or on an error before any byte.
    int readLineFd(int fd, char* buffer, int size);
    // The first blank-separated word of text into left, the second into right; multi tells
    // whether there was a second word.
    void splitString(const std::string& text, std::string& left, std::string& right, bool& multi);

    // --- System
    // Free RAM from sysinfo in kB (its memory unit applied). sysinfo's result.
    int GetSysinfoFreeMemInKB(std::int32_t& kb);
    // "MemFree" of /proc/meminfo in kB (kb unchanged when the line is missing). 0, or -1
    // when the file cannot be opened.
    int GetProcFreeMemInKB(std::int32_t& kb);
    // Names the calling thread "#" + name, cut to 14 characters in all. prctl's result.
    int threadRename(const std::string& name);

    // --- Boot and restart picture
    struct Rect {
        int x, y, w, h;
    };
    // Draws "/FactorySettings/{restart_application,boot_application_86}_{720p,PAL}.png"
    // centred on "/dev/fb0" and clears the rest of the screen. 0, or -1 when the frame
    // buffer, its screen information, its mapping or the picture's size is not available.
    int showFirstImage(int restart);
    // The decoder's pixel mode (phStbImage_GfxMode_t) for a screen.
    static int getMode(const fb_var_screeninfo& var);
    // Writes value as 1 (mode 0), 2 (modes 1-3) or 4 (mode 4) bytes at address.
    static void setPixel(int mode, std::uint32_t value, std::uint8_t* address);
    // Fills the rectangle (cut to the visible screen) with the colour in the screen's mode.
    static void rect(int x, int y, int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                     std::uint8_t alpha, const fb_var_screeninfo& var, const fb_fix_screeninfo& fix,
                     std::uint8_t* frameBuffer);
    // Clears the strips above, below, left and right of the picture (in this order).
    static void clearDifference(const Rect& picture, const fb_var_screeninfo& var, const fb_fix_screeninfo& fix,
                                std::uint8_t* frameBuffer);
    // Colour-map callback for the decoder: writes "C" to standard output, returns value.
    static std::uint32_t cmapFunction(std::uint32_t value);

private:
    static std::atomic<COrmelStbUtilities*> runTime_;
};
