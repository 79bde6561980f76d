#pragma once
// The DirectFB manager's state, shared by its screen, provider and playback parts.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "ice/directfb_manager.h"
#include "ice/varer.h"

namespace stb::dfbm {

enum EventThreadState { kThreadStopped = 0, kThreadStopRequested = 1, kThreadRunning = 2 };

// The provider of one video layer. The core's threads own it; the event thread reads and
// writes only the atomics and streamDesc (the core's threads read streamDesc only through
// the provider's own call).
struct ProviderRecord {
    char* sourceName = nullptr;
    IDirectFBVideoProvider* instance = nullptr;
    std::atomic<bool> audioStarted{false};
    char audioCodec[10] = {0};
    std::atomic<bool> videoStarted{false};
    char videoCodec[11] = {0};
    VARER_ThreadHandle eventThread = nullptr;
    std::atomic<int> eventThreadState{kThreadStopped};
    IDirectFBEventBuffer* eventBuffer = nullptr;
    DFBStreamDescription streamDesc{};
    bool loop = false;
    std::atomic<bool> playing{false};
    std::atomic<int> speedIndex{TRICK_SPEED_NORMAL};
    std::atomic<int> direction{TRICK_FORWARD};
};

ProviderRecord& record(int index);
// The record of a layer (2 -> 0, 3 -> 1); another layer prints "<operation>: wrong layer"
// and is taken as 2.
int recordOfLayer(int layer, const char* operation);
// The surface a record plays to (0 main, 1 second video layer).
IDirectFBSurface* surfaceOfRecord(int index);
IDirectFB* directfb();
// The picture rectangle last asked of a video layer, applied again at the decoded
// picture's new size (the provider's event thread, after a stream change).
void reapplySourceRectangle(int layer);
// The screen's part of the start and end: screen, descriptions, configurations, layers;
// the cached layers and surfaces released.
int initScreen(IDirectFB* dfb);
void releaseScreen();

void setInstanceSetup(int value);
void installHooks();
// Held while a provider is released and while the front-end reader asks its occupancy.
std::mutex& providerLifeMutex();

// Shared with the event threads.
extern std::atomic<int> instanceSetup;
extern std::atomic<std::uint32_t> lastDropTime;
extern std::atomic<std::uint8_t> dropCount;

// The frame-drop watch: true when this drop (at now, box milliseconds) is the one past the
// burst limit and the audio and video are to be restarted (the count starts again).
bool frameDropRestarts(std::uint32_t now, bool normalSpeed);
// The ICE aspect code (2 4:3, 3 16:9, 4 2.21:1) of a picture's aspect; a value that is none
// of them gives 4:3 below 721 pixels of width, else 16:9, and sets *defaulted.
int aspectCode(double aspect, int width, bool* defaulted);

// Prints where and ends the process through DirectFB (a call the manager cannot do without).
[[noreturn]] void fatal(const char* file, int line, const char* call, DFBResult result);

// Events enabled at a start and disabled at a stop (the chip's bits beyond DirectFB's).
constexpr unsigned kStartEvents = 0x1831b;
DFBResult enableEvents(IDirectFBVideoProvider* p, unsigned mask);
DFBResult disableEvents(IDirectFBVideoProvider* p, unsigned mask = DVPET_CHIP_ALL);
// Flush with discard where the provider offers it; any other failure is fatal.
void flushDiscard(IDirectFBVideoProvider* p);
// Asks the record's event thread to stop and waits for it (bounded); true when it stopped.
bool stopEventThread(ProviderRecord& r);
// Releases the record's thread, event buffer, provider and source name.
void releaseProvider(ProviderRecord& r);
// The speed factor of an index as an unsigned (0 for the slow ones and pause).
unsigned speedFactor(int index);
// The kit's AAC variants of a codec name into the stream attributes' audio part.
void setAudioEncoding(DFBChipStreamAttributes& s, const char* codec);

}  // namespace stb::dfbm

#define DFBM_CHECK(call)                                                                 \
    do {                                                                                 \
        const DFBResult dfbm_result_ = (call);                                           \
        if (dfbm_result_ != DFB_OK) ::stb::dfbm::fatal(__FILE__, __LINE__, #call, dfbm_result_); \
    } while (0)
