#pragma once
// What the control layer asks of the live-TV presentation's decoders and providers: the
// DVB subtitle and teletext decoders and the information bar's data provider. The
// presentation's classes implement these; the control layer holds them through the
// settings object and never owns them. GUI thread only.
#include <QString>

#include "KvQDataProvider.h"

// The DVB subtitle decoder.
class KvQSTBSubtitleDecoder {
public:
    virtual ~KvQSTBSubtitleDecoder() = default;
    // Starts decoding the PID on the adapter's demultiplexer.
    virtual void openPID(int pid, unsigned char adapter) = 0;
    // Stops decoding; harmless when nothing is open.
    virtual void closePID() = 0;
    // The PID being decoded; -1 when none.
    virtual int openedPID() const = 0;
};

// The teletext decoder with its subtitle rendering.
class KvQSTBTeletextDecoder {
public:
    virtual ~KvQSTBTeletextDecoder() = default;
    virtual void openPID(int pid, const char* language) = 0;
    virtual void closePID() = 0;
    virtual int getPID() const = 0;  // -1 when closed
    // Page: magazine * 256 + the page's two BCD digits.
    virtual void showSubtitlePage(int page) = 0;
    virtual void stopSubtitles() = 0;
};

// The remote events (0x7C000 + n) that the control layer sends to the panels' data
// providers with handleRemoteEvent: one list, whichever provider takes them.
namespace KvQSTBRemoteEvent {
constexpr int kBase = 0x7C000;
constexpr int kScheduleReload = kBase + 1;  // the schedule editor reads its tasks again
constexpr int kPeekNext = kBase + 3;        // the information bar shows the next programme
constexpr int kShowRunning = kBase + 4;     // ... the running one again
constexpr int kNextChannel = kBase + 5;
constexpr int kPrevChannel = kBase + 6;
constexpr int kVolumeUp = kBase + 7;
constexpr int kVolumeDown = kBase + 8;
constexpr int kMute = kBase + 16;
constexpr int kChListChanged = kBase + 17;  // the user's channel list was edited
constexpr int kInfoRequest = kBase + 18;  // the grid asks for its window
constexpr int kStreamInfoChanged = kBase + 19;
constexpr int kShowListTimers = kBase + 24;
}  // namespace KvQSTBRemoteEvent

// The information bar's data provider: remote events, named values, and the
// four-character front-panel display.
class KvQSTBInfoProvider : public KvQDataProvider {
public:
    // The remote events it takes under their long-standing names.
    static constexpr int EVT_NEXT_CHANNEL = KvQSTBRemoteEvent::kNextChannel;
    static constexpr int EVT_PERV_CHANNEL = KvQSTBRemoteEvent::kPrevChannel;
    static constexpr int EVT_SHOW_RUNNING = KvQSTBRemoteEvent::kShowRunning;
    static constexpr int EVT_STREMINFO_CHANGED = KvQSTBRemoteEvent::kStreamInfoChanged;
    static constexpr const char* NOTIFY_TEXT = "notify_text";
    static constexpr const char* VOLUME_PREC = "volume_prec";

    // Shows the text on the front panel; after ms (when above 0) the clock again.
    virtual void updateFrontDisplay(const QString& text, int ms) = 0;
};
