#pragma once
// The picture geometry of one job's video: from the decoded stream (size, aspect, AFD, WSS)
// and the output state (resolution, aspect ratio, scale mode, zoom) it computes the source
// and destination rectangles and moves the main video layer there in small steps. It also
// keeps the stream description the GUI shows and the started flags of video and audio.
//
// Threads: changeOutputDimensions runs on the job event threads and on "STBmain"; the
// dimension semaphore lets one of them compute and move the rectangles at a time (a second
// waits). A change sleeps 15 ms per step (box clock) while holding it, unless cut short
// (cutGlideShort, from the thread of a channel change). The started flags, the stream
// description, its size text, aspect and AFD are set by those threads and read by the
// GUI's requests through the job manager: they are kept under a lock of their own (never
// held across a call out), and the description is handed out as a copy.
// Owns the stream description and the semaphore; the output description, the resolution
// manager and the output are the caller's.
#include <directfb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "KvQSTBOutputInterface.h"
#include "ormelStbSemaphore.h"
#include "ormelVideoGeometry.h"

struct outputInfo;
struct destDimensions_t;
class COrmelStbResolutionInterface;
class COrmelVideoOutput;

class COrmelVideoProvider {
public:
    static constexpr int kLayers = 5;
    static constexpr int kMainVideoLayer = 2;
    static constexpr int kSteps = 25;

    COrmelVideoProvider(outputInfo* info, COrmelStbResolutionInterface* resolution, COrmelVideoOutput* output);
    ~COrmelVideoProvider();
    COrmelVideoProvider(const COrmelVideoProvider&) = delete;
    COrmelVideoProvider& operator=(const COrmelVideoProvider&) = delete;

    // The first instance constructed (until it is destroyed), or null.
    static COrmelVideoProvider* runTime() { return runTime_.load(); }

    bool getVideoStreamStarted() const { return videoStarted_; }
    void setVideoStreamStarted(bool started);
    bool getAudioStreamStarted() const { return audioStarted_; }
    void setAudioStreamStarted(bool started);
    void initStreamParameters();

    float getStreamAspectRatio() const { return streamAspect_; }
    void setStreamAspectRatio(float aspect) { streamAspect_ = aspect; }
    std::string getStreamSize() const;
    void setStreamSize(int width, int height);
    void setStreamDescription(const DFBStreamDescription* description);
    DFBStreamDescription streamDescription() const;
    int getCurrentWSSaspect() const { return wss_; }
    void setCurrentWSSaspect(int wss) { wss_ = wss; }
    void changeAudioEncoding(const char* audioMode);

    // Full-screen size of the current resolution.
    void getDestinationRectangle(int* width, int* height);
    void setDefaultWindow(int width, int height, bool fullScreen);
    void getOutputDimensions(destDimensions_t* dims);
    bool windowIsFullScreen() const { return windowFullScreen_; }

    int setDestinationRectangle(int layer, int x, int y, int width, int height, int steps);
    int setSourceRectangle(int layer, int x, int y, int width, int height, int steps);
    int32_t changeOutputDimensions(bool& changed);
    // Ends a glide in progress at once at its final rectangles, and a change that is about
    // to glide places them without steps: a channel change follows, whose stream is placed
    // anew, and must not wait for the steps of the last one. Any thread.
    void cutGlideShort();

    // The rectangles last applied (any thread; a glide's steps change them).
    ormel::video::Rect lastSource() const;
    ormel::video::Rect lastDestination(int layer) const;

private:
    static std::atomic<COrmelVideoProvider*> runTime_;

    int placeDestination(int layer, int x, int y, int width, int height, int steps, unsigned cuts);
    int placeSource(int layer, int x, int y, int width, int height, int steps, unsigned cuts);
    // The pause after a step (15 ms of box time); false when the glide was cut short since
    // it began (cuts: the count of cuts then).
    bool pauseStep(unsigned cuts);
    std::mutex glideMutex_;
    std::condition_variable glideCut_;
    std::atomic<unsigned> glideCuts_{0};  // cutGlideShort calls
    // Under stateMutex_: the description, the size text and the AFD.
    void setStreamDescriptionLocked(const DFBStreamDescription& description);
    // A rectangle applied, under stateMutex_ (read by other threads; written by the thread
    // that holds the dimension semaphore, which reads it without the lock).
    void storeRect(ormel::video::Rect& where, const ormel::video::Rect& value);

    COrmelStbResolutionInterface* resolution_;
    mutable std::mutex stateMutex_;
    DFBStreamDescription* description_;
    int afd_ = 0;
    std::atomic<bool> audioStarted_{false};
    std::atomic<bool> videoStarted_{false};
    COrmelStbSemaphore dimSemaphore_;
    outputInfo* info_;
    COrmelVideoOutput* output_;
    ormel::video::Rect window_;
    bool windowFullScreen_ = true;
    ormel::video::Rect requestedSource_{-1, -1, -1, -1};
    ormel::video::Rect requestedDestination_{-1, -1, -1, -1};
    std::atomic<float> streamAspect_{0.0f};
    std::string streamSize_;
    ormel::video::Rect source_{-1, -1, -1, -1};
    ormel::video::Rect destination_[kLayers];
    std::atomic<int> wss_{0};
};
