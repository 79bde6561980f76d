#pragma once
// What the box's OSD showed, kept from outside: a thread of the test reads the frame buffer
// (/dev/fb0 under the box root, the OSD layer's memory that the GUI draws on) as often as
// it can and keeps each picture that differs from the one before. A notice the box shows
// for a few seconds is kept however long a shot and tesseract take on a loaded machine;
// reads() looks for text on the pictures kept, in the order they came.
//
// The box root must be the process's STB_ROOT (BoxRootTest sets it). One test thread calls
// reads(); the recording thread ends with the recorder.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fb/sim_fb.h"
#include "testing/box_root_test.h"
#include "testing/ocr.h"
#include "testing/subprocess.h"

namespace stb::test::box {

class OsdRecorder {
public:
    // Pictures kept at most (each a whole 32-bit OSD): the few a notice comes and goes in.
    static constexpr std::size_t kKept = 24;

    // Starts recording now; its pictures are read in `dir`.
    explicit OsdRecorder(std::string dir) : dir_(std::move(dir)), thread_([this] { run(); }) {}
    ~OsdRecorder() {
        stop_ = true;
        thread_.join();
    }
    OsdRecorder(const OsdRecorder&) = delete;
    OsdRecorder& operator=(const OsdRecorder&) = delete;

    // Whether tesseract reads `text` on one of the pictures kept, waiting for more while
    // none does (the bound only catches a hang); what it read last.
    bool reads(const std::string& text, std::string* last, int boundMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        for (int n = 0;; ++n) {
            Picture p;
            if (!next(p)) {
                if (std::chrono::steady_clock::now() >= until) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                --n;
                continue;
            }
            const std::string seen = readPicture(p, n);
            if (last) *last = seen;
            if (seen.find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }

private:
    struct Picture {
        std::vector<std::uint8_t> pixels;  // 0xAARRGGBB, as the frame buffer keeps them
        int width = 0, height = 0;
    };

    void run() {
        Picture p, kept;
        while (!stop_.load()) {
            if (stb::sim::fb::readVisible(p.pixels, p.width, p.height) && p.pixels != kept.pixels) {
                std::lock_guard<std::mutex> g(mutex_);
                if (pictures_.size() < kKept) {
                    kept = p;
                    pictures_.push_back(p);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool next(Picture& p) {
        std::lock_guard<std::mutex> g(mutex_);
        if (pictures_.empty()) return false;
        p = std::move(pictures_.front());
        pictures_.pop_front();
        return true;
    }
    // The picture as a viewer reads it on a black picture (the OSD's clear parts show the
    // video there): tesseract on a PNG FFmpeg made of it.
    std::string readPicture(const Picture& p, int n) {
        const std::string raw = dir_ + "/osd-" + std::to_string(n) + ".bgra", png = dir_ + "/osd-" + std::to_string(n) + ".png";
        if (!writeFile(raw, std::string(p.pixels.begin(), p.pixels.end()))) return {};
        const auto made = runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                      std::to_string(p.width) + "x" + std::to_string(p.height), "-i", raw, "-vf",
                                      "format=rgb24", png});
        if (made.exitStatus != 0) return {};
        const auto read = readText(png);
        return read.exitStatus == 0 ? read.out : std::string();
    }

    const std::string dir_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<Picture> pictures_;
    std::thread thread_;
};

}  // namespace stb::test::box
