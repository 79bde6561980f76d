#pragma once
// The media-file player of the playback and media jobs: plays a container file (not a
// recording of the box, not MP3) through the Pelko wrapper's media functions.
//
// Threads: made, used and deleted on "STBmain" by its job. The wrapper is the
// controller's and outlives it. The destructor does not stop playback (its users do).
#include <cstdint>
#include <string>

class COrmelStbPelkoWrapperInterface;

class COrmelStbPVR {
public:
    COrmelStbPVR();
    ~COrmelStbPVR() = default;
    COrmelStbPVR(const COrmelStbPVR&) = delete;
    COrmelStbPVR& operator=(const COrmelStbPVR&) = delete;

    void init();
    // 0, 129 (no usable extension, unprobed or unsupported file), 2008/130 (already
    // running), or the wrapper's start result.
    int32_t startPVR(const std::string& directory, const std::string& name);
    // Stores the path and probes the file: 0, or 106.
    int32_t setPVRparam(const std::string& directory, const std::string& name, const std::string& extension);
    int32_t startPVRplay();
    int32_t playerStart();
    int32_t startDVR();
    int32_t openPVR();
    // 0 when not running, else the wrapper's stop result.
    int32_t stopPVRplay() { return playerStop(); }
    int32_t playerStop();
    int32_t pauseAV();
    int32_t resumeAV();
    // Seconds played and left: 0, or 106 when the duration cannot be read.
    int32_t pvrGetMediaPosition(int32_t& toStart, int32_t& toEnd);
    bool isRunning() const { return running_; }

private:
    int32_t closePVR();

    int mediaType_ = 0;
    COrmelStbPelkoWrapperInterface* pelko_ = nullptr;
    std::string fullPath_;
    std::string fileName_;
    std::string directory_;
    std::string extension_;
    bool running_ = false;
};
