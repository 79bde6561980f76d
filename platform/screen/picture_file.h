#pragma once
// How a running box shows its composed picture to other processes: the file
// $STB_ROOT/sim/screen/picture, mapped shared, that the chip's DirectFB system keeps.
//
// Layout: a PictureHeader, then room for the largest picture (1920x1080) of 32-bit pixels
// 0xAARRGGBB, rows of `width` pixels. The picture is composed on request only (nothing is
// spent while nobody looks): a viewer increments `request` and wakes the box (futex on the
// shared word); the box composes, sets `done` to the request it served and wakes waiters.
// `generation` counts the pictures written; `writes` is odd while one is being written (a
// reader that saw it change copies again); the box's pid tells whether one is running.
//
// Threads: PictureWriter is the box's compositor thread's; PictureReader may be used from
// any one thread per object, and any number of processes at once.
#include <cstdint>
#include <memory>
#include <string>

#include "screen/compose.h"

namespace stb::screen {

constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;

struct PictureHeader {
    char magic[8];                // "STBSCRN1"
    std::uint32_t width, height;  // current picture size
    std::uint32_t rateMilliHz;    // the HDMI encoder's frame rate, e.g. 50000
    std::int32_t pid;             // the box's process; 0 when it ended
    std::uint32_t request;        // viewers' request counter
    std::uint32_t done;           // last request served
    std::uint64_t generation;     // pictures written
    std::uint32_t writes;         // odd while a picture is being written
    std::uint32_t reserved[7];
};

// The box path of the file.
std::string pictureBoxPath();

class PictureWriter {
public:
    // Creates (or takes over) the file under the current box root.
    static std::unique_ptr<PictureWriter> create();
    ~PictureWriter();
    // Waits up to timeoutMs for a request; true when one is pending.
    bool waitRequest(int timeoutMs);
    // Publishes a picture and answers every request made before it was composed.
    void publish(const Picture& picture, std::uint32_t answers, std::uint32_t rateMilliHz);
    // The same for a picture composed in place: begin() gives the file's memory for a picture
    // of that size (at most the largest), end() publishes what was put there.
    Canvas begin(int width, int height);
    void end(const Canvas& picture, std::uint32_t answers, std::uint32_t rateMilliHz);
    // Lets go of this process's pages of the picture while nobody looks (the file keeps it).
    void releasePages();
    std::uint32_t pendingRequest() const;
    // Wakes a compositor waiting in waitRequest() (to look at its own flags).
    void wake();

private:
    PictureWriter() = default;
    PictureHeader* header_ = nullptr;
    std::size_t size_ = 0;
};

enum class ReadResult { Ok, NoBox, Timeout };

class PictureReader {
public:
    // Opens the file of the box at root (a host folder); empty: the current box root.
    explicit PictureReader(const std::string& root = {});
    ~PictureReader();
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;
    // Asks the box for a fresh picture and copies it; waits up to timeoutMs.
    ReadResult fetch(Picture& out, int timeoutMs = 10000, std::uint32_t* rateMilliHz = nullptr);
    // The host path of the file, for messages.
    const std::string& path() const { return path_; }

private:
    bool map();
    std::string path_;
    PictureHeader* header_ = nullptr;
    std::size_t size_ = 0;
};

// The composed picture as an RGB PNG file.
bool savePng(const Picture& picture, const std::string& hostPath);

}  // namespace stb::screen
