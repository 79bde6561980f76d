#pragma once
// The player's state and the steps that its reading half (playback_thread.cpp) and its
// trick-play half (playback_trick.cpp) share. Internal to the player.
//
// Locks: fileMutex is held by "$PLAY" for each message and each step, and by "$JUMP" for a
// whole jump, so one thread at a time owns the part, the index and the ring. `mutex`
// (the VARER mutex of the callers) guards the positions the callers read and the speed
// they set; it is taken after fileMutex, never before. The flags read by the provider's
// event thread are atomic.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "ice/playback_thread.h"
#include "ice/trick_play.h"
#include "ice/varer.h"

namespace stb::ice::play {

struct IndexEntry {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t counter = 0;
    char type = 0;
    bool valid = false;
};

constexpr int kRing = 10;
constexpr int kFlushPackets = 9;
constexpr int kPollMs = 15;
constexpr int kEndPollMs = 50;
constexpr int kFrameWaitMs = 60;

// Queue message types.
enum : std::uint32_t { MESSAGE_START = 0, MESSAGE_STOP = 1, MESSAGE_RESTART = 2, MESSAGE_SPEED_CHANGE = 3 };

struct Player {
    int dvrFd = -1;
    void* slot = nullptr;
    std::vector<std::uint8_t> buffer;
    VARER_ThreadHandle playThread = nullptr, jumpThread = nullptr;
    VARER_MutexHandle startStopMutex = nullptr, mutex = nullptr;
    VARER_MessageQueueHandle mainQueue = nullptr, jumpQueue = nullptr;
    std::mutex fileMutex;

    // The frame-displayed signal.
    std::mutex trickMutex;
    std::condition_variable trickCv;
    bool frameShown = false;

    std::atomic<bool> running{false};
    std::atomic<bool> threadsEnded{false};  // "$PLAY" ended at a stop
    std::string baseName, partName, indexName;
    int partFd = -1, partNumber = 0, indexFd = -1;
    bool growing = false;
    std::atomic<bool> hasIndex{false};  // read by the notifications

    std::atomic<bool> trickActive{false};
    std::atomic<int> speedIndex{speed_1}, direction{trickModeForward};
    IndexEntry iRing[kRing], sRing[kRing];
    int ringWrite = 0, ringRead = 0;
    bool timedOut = false;
    std::uint64_t lastTimedOut = 0;
    std::uint8_t timeouts = 0;
    std::uint32_t trickCounter = 0;
    // I-frame play shows each picture for one picture period of the stream (kept at
    // start); when the last one was shown (0: none yet).
    stb::clock::Duration picturePeriod = std::chrono::milliseconds(40);
    stb::clock::Duration lastTrickShown{0};

    std::atomic<bool> jumpBusy{false}, restartPending{false};
    std::uint64_t bytesRead = 0, jumpTarget = 0;  // under mutex
    // What normal reading passed on, all and of the video PID (under mutex): their ratio
    // turns the video buffer's fill into stream bytes.
    std::uint64_t streamBytes = 0, videoBytes = 0;
    int videoPid = 0x1FFF;
    // I-frame play (under mutex): the decoder's buffer holds I pictures only, each standing
    // for a whole group of pictures, so the bytes read less what it holds run far ahead of
    // the picture shown. What was given to the decoder since I-frame play began is kept
    // instead, oldest first, with its bytes of the video PID: the picture that plays is
    // the newest one the buffer's fill no longer covers (fedBase before any).
    struct FedFrame {
        IndexEntry entry;
        std::uint64_t videoBytes = 0;
    };
    bool iFramePosition = false;
    std::uint64_t fedBase = 0;
    std::deque<FedFrame> fed;
    std::atomic<bool> endFlag{false}, noDataEndSent{false}, startedPending{false}, readError{false};
    // The end told from the decoder's exhaustion (normal speeds): once per reaching it.
    std::atomic<bool> exhaustedSent{false};
    std::uint32_t sizeKb = 0, lengthSeconds = 0;  // kept at start for a finished recording

    // Index walking: the line of the current entry (next is the line after it).
    std::uint64_t currentLine = 0;
    IndexEntry current, next;
    std::uint64_t indexStreamOffset = 0;

    std::uint8_t flush[kFlushPackets * trick::kPacket] = {};
};

// Hooks installed by ICEDVR and the DirectFB manager (never null).
const PlaybackThread_Hooks& hooks();
void sendEvent(Player& p, int event);
void providerTrickMode(int direction, int speedIndex, bool reset);
void sdUpscaling(bool on);

// The recording's size and length now (live for a recording being written).
bool recordingInfo(const Player& p, std::uint32_t* sizeKb, std::uint32_t* lengthSeconds);
// The same, as kept at start for a finished recording (any thread; takes `mutex`).
void sizeAndLength(Player& p, std::uint32_t* sizeKb, std::uint32_t* lengthSeconds);

// The stream offset that plays now: bytes read less what the decoders hold, in I-frame
// play the I-frame given to the decoder that it has taken in last (any thread; takes
// `mutex`).
std::uint64_t playedOffset(Player& p);
// I-frame play's position (playedOffset): begins at `from`, follows each I-frame given to
// the decoder with its bytes of the video PID, and ends (any thread; each takes `mutex`).
void beginIFramePosition(Player& p, std::uint64_t from);
void fedIFrame(Player& p, const IndexEntry& iFrame, std::uint64_t videoBytes);
void endIFramePosition(Player& p);
// The I-frame given to the decoder that it has taken in last, when the decoder still holds
// I-frames given after it (false when it took in all it was given, or none was given).
bool iFrameBehindFeed(Player& p, IndexEntry* shown);

// Stream access (owner of fileMutex).
std::int64_t avLseek64(Player& p, std::uint64_t offset);
long avRead(Player& p, std::uint8_t* buffer, std::size_t length);
// From normal reading (yieldToJump) a jump asked for meanwhile ends the write unfinished;
// *written (when given) is what went.
bool writeAll(Player& p, const std::uint8_t* data, std::size_t length, bool yieldToJump = false,
              std::size_t* written = nullptr);

// Index access (owner of fileMutex): whole lines only; an incomplete last line of an
// index being written is not there yet.
std::uint64_t indexLines(const Player& p);
bool readIndexLine(const Player& p, std::uint64_t line, IndexEntry* entry);
// Keeps current/next around the stream offset (normal play) and sets the trick counter.
void findIndexOffset(Player& p, std::uint64_t streamOffset);

// Trick play (playback_trick.cpp), owner of fileMutex.
void resetTrickState(Player& p);
void settingNewSpeed(Player& p, int speedIndex, int direction);
void iFrameStep(Player& p);
int displayTrickFrame(Player& p);
void threadJump(void* argument);
void resetFrameSignal(Player& p);
bool ringFull(const Player& p);
bool ringEmpty(const Player& p);

}  // namespace stb::ice::play
