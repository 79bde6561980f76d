// The player's trick play: speed changes, I-frame stepping over the index, the display of
// one I-frame, and jumps ("$JUMP"). Every function here runs with fileMutex held.
#include <sys/ioctl.h>

#include <linux/dvb/dmx.h>

#include <algorithm>
#include <cstdio>

#include "clock/clock.h"
#include "devport/devport.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_config.h"
#include "ice/playback_state.h"

namespace stb::ice::play {

namespace {

// The speed table of settingNewSpeed, one row per speed index: its name, whether it is a
// slow speed, and the indexes a single step in the same direction comes from (-1 none):
// the speed above steps down to it and the speed below steps up to it, never across
// normal speed nor from pause.
struct SpeedRow {
    const char* name;
    bool slow;
    int downFrom, upFrom;
};
constexpr int kNone = -1;
// clang-format off
constexpr SpeedRow kSpeeds[speed_0 + 1] = {
    {"speed_1_32", true,  speed_1_16, kNone},
    {"speed_1_16", true,  speed_1_8,  speed_1_32},
    {"speed_1_8",  true,  speed_1_4,  speed_1_16},
    {"speed_1_4",  true,  speed_1_2,  speed_1_8},
    {"speed_1_2",  true,  kNone,      speed_1_4},
    {"speed_1",    false, kNone,      kNone},
    {"speed_2",    false, speed_4,    kNone},
    {"speed_4",    false, speed_8,    speed_2},
    {"speed_8",    false, speed_16,   speed_4},
    {"speed_16",   false, speed_32,   speed_8},
    {"speed_32",   false, speed_64,   speed_16},
    {"speed_64",   false, speed_128,  speed_32},
    {"speed_128",  false, kNone,      speed_64},
    {"speed_0",    false, kNone,      kNone},
};
// clang-format on

int ringNext(int i) {
    return (i + 1) % kRing;
}
int ringPrev(int i) {
    return (i + kRing - 1) % kRing;
}

void nothingToDo(int n) {
    std::printf("settingNewSpeed to %s, but nothing to do\n", kSpeeds[n].name);
}

bool inIFrameMode(const Player& p) {
    return trick::iFrameMode(p.trickActive, p.speedIndex, p.direction);
}

// Leaving I-frame play: normal reading goes on at the last I-frame shown.
void resetLocationFrameAfterTrickPlay(Player& p) {
    if (!p.restartPending) p.ringRead = ringPrev(p.ringRead);
    IndexEntry shown = p.iRing[p.ringRead];
    // A slow decoder still holds I-frames given after the one it shows: normal play goes
    // on at the picture on the screen, as the position said, not at the last one given.
    IndexEntry onScreen;
    if (iFrameBehindFeed(p, &onScreen)) shown = onScreen;
    endIFramePosition(p);
    if (!shown.valid) return;  // nothing was shown yet: playback stays where it is
    p.trickCounter = shown.counter;
    if (avLseek64(p, shown.offset) < 0)
        std::printf("resetLocationFrameAfterTrickPlay: unable to seek to last I-frame location\n");
    p.indexStreamOffset = shown.offset;
}

// A new speed or direction while in trick mode.
// The speed is stored before the provider hears of it, so that a caller who sees the
// provider's new speed reads it back too.
// I-frame play starts at the picture that plays now, not where reading stood: the
// decoders may hold seconds of a low-rate stream.
void startIFramesAtPlayed(Player& p) {
    const std::uint64_t played = playedOffset(p);
    findIndexOffset(p, played);
    p.indexStreamOffset = played;
    // Until the decoder has taken in an I-frame the position stays at that picture: the
    // bytes read are still normal reading's, which the decoder's flush has thrown away.
    beginIFramePosition(p, played);
}

void rearm(Player& p, int direction, int speedIndex) {
    const bool wasIFrames = inIFrameMode(p);
    if (wasIFrames) resetLocationFrameAfterTrickPlay(p);
    p.ringWrite = p.ringRead;
    p.direction = direction;
    p.speedIndex = speedIndex;
    if (!wasIFrames && inIFrameMode(p)) startIFramesAtPlayed(p);
    providerTrickMode(direction, speedIndex, false);
}

void changeSpeedIndex(Player& p, int n) {
    if (n == p.speedIndex) return;
    if (p.trickActive)
        rearm(p, p.direction, n);
    else
        p.speedIndex = n;
}

void changeDirection(Player& p, int d) {
    if (d == p.direction) return;
    if (!p.trickActive) {
        p.direction = d;
        return;
    }
    int index = p.speedIndex;
    if (d == trickModeBackward && index < speed_1) index = speed_1;
    rearm(p, d, index);
}

void speedDown(Player& p) {
    const int c = p.speedIndex;
    if ((p.direction == trickModeForward && c >= 1) || (p.direction == trickModeBackward && c >= speed_2))
        changeSpeedIndex(p, c - 1);
}

void speedUp(Player& p) {
    if (p.speedIndex < speed_128) changeSpeedIndex(p, p.speedIndex + 1);
}

void audioFilter(bool start) {
    const int fd = audioState().decoderFilter;
    if (fd < 0) return;  // no audio decoding runs
    if (stb::devport::ioctl(fd, start ? DMX_START : DMX_STOP) != 0)
        std::printf(start ? "PlaybackThread -> setTrickModeActive: ioctl DMX_START fda failed\n"
                          : "PlaybackThread -> setTrickModeActive: ioctl DMX_STOP fda failed\n");
}

void setTrickModeActive(Player& p, bool on) {
    if (on) {
        if (ICE_GetDirectFBHooks()->videoSetMaxSmoothSpeed != nullptr)
            ICE_GetDirectFBHooks()->videoSetMaxSmoothSpeed(2, speed_4);
        const int fd = audioState().decoderFilter;
        if (fd >= 0 && stb::devport::ioctl(fd, DMX_STOP) != 0) {
            std::printf("PlaybackThread -> setTrickModeActive: ioctl DMX_STOP fda failed\n");
            return;
        }
        p.trickActive = true;
        if (inIFrameMode(p)) startIFramesAtPlayed(p);
        providerTrickMode(p.direction, p.speedIndex, false);
        p.ringWrite = p.ringRead;
        p.timedOut = false;
        p.lastTimedOut = 0;
        p.timeouts = 0;
        p.lastTrickShown = stb::clock::Duration{0};
        resetFrameSignal(p);
        return;
    }
    // Leaving I-frame play the decoder starts afresh at the last I-frame shown. Leaving a
    // smooth speed it only changes pace: what it holds is the stream from where it
    // plays, and a reset would throw that away and go on where reading stood.
    const bool iFrames = inIFrameMode(p);
    if (iFrames) resetLocationFrameAfterTrickPlay(p);
    providerTrickMode(trickModeForward, speed_1, iFrames);
    p.trickActive = false;
    audioFilter(true);
}

void enter(Player& p, int n, int d, bool slow) {
    const int speedBefore = p.speedIndex, directionBefore = p.direction;
    sdUpscaling(slow);
    changeDirection(p, d);
    changeSpeedIndex(p, n);
    setTrickModeActive(p, true);
    if (!p.trickActive) {
        // Refused (the audio could not be held): the speed stays what it was.
        p.speedIndex = speedBefore;
        p.direction = directionBefore;
    }
}

void other(Player& p, int n, int d) {
    sdUpscaling(false);
    changeDirection(p, d);
    changeSpeedIndex(p, n);
}

// The nearest entry of the type at or before `line`; false when there is none.
bool findTypeOffset(const Player& p, char type, std::uint64_t line, IndexEntry* entry, std::uint64_t* found) {
    for (std::uint64_t l = line + 1; l-- > 0;) {
        if (!readIndexLine(p, l, entry)) return false;
        if (entry->type == type) {
            *found = l;
            return true;
        }
    }
    return false;
}

// current.counter <= t < next.counter where the index allows; current invalid when every
// entry lies past t, next invalid at the end of the index.
void findIndexframe(Player& p, std::uint32_t t) {
    if (!p.current.valid) readIndexLine(p, p.currentLine, &p.current);
    if (!p.next.valid) readIndexLine(p, p.currentLine + 1, &p.next);
    while (p.next.valid && t >= p.next.counter) {
        p.current = p.next;
        p.currentLine += 1;
        readIndexLine(p, p.currentLine + 1, &p.next);
    }
    while (p.current.valid && p.current.counter > t) {
        if (p.currentLine == 0) {
            p.current.valid = false;
            break;
        }
        p.next = p.current;
        p.currentLine -= 1;
        readIndexLine(p, p.currentLine, &p.current);
    }
}

// The sequence header to send before an I-frame: the nearest one before it, when it is
// not already inside the I-frame's packets.
IndexEntry sequenceFor(const Player& p, const IndexEntry& iFrame, std::uint64_t iLine) {
    IndexEntry s;
    std::uint64_t sLine = 0;
    if (findTypeOffset(p, 'S', iLine, &s, &sLine) && s.offset != iFrame.offset && s.offset < iFrame.offset) {
        s.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.size, iFrame.offset - s.offset));
        return s;
    }
    return IndexEntry{};
}

// The bytes of the video PID's packets in data that the decoder's video buffer takes: the
// packets' payload less the PES headers.
std::uint64_t videoPayload(const Player& p, const std::uint8_t* data, std::size_t length) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i + trick::kPacket <= length; i += trick::kPacket) {
        const std::uint8_t* t = data + i;
        if (t[0] != 0x47 || (((t[1] & 0x1F) << 8) | t[2]) != p.videoPid || (t[3] & 0x10) == 0) continue;
        std::size_t at = 4;
        if ((t[3] & 0x20) != 0) at += 1 + t[4];
        if (at >= trick::kPacket) continue;
        if ((t[1] & 0x40) != 0 && at + 9 <= trick::kPacket && t[at] == 0 && t[at + 1] == 0 && t[at + 2] == 1)
            at += 9 + t[at + 8];
        if (at < trick::kPacket) bytes += trick::kPacket - at;
    }
    return bytes;
}

bool copyStream(Player& p, std::uint64_t offset, std::uint32_t size, const char* seekError,
                std::uint64_t* video = nullptr) {
    if (avLseek64(p, offset) < 0) {
        std::printf("PlaybackThread -> media_DisplayTrickFrame: %s\n", seekError);
        return false;
    }
    std::uint32_t left = size;
    while (left > 0) {
        const std::size_t piece = std::min<std::uint32_t>(left, trick::kBlock);
        const long n = avRead(p, p.buffer.data(), piece);
        if (n != static_cast<long>(piece)) {
            std::printf("PlaybackThread -> media_DisplayTrickFrame: Playbackthread_AvRead failed\n");
            return false;
        }
        if (!writeAll(p, p.buffer.data(), piece)) {
            std::printf("PlaybackThread -> media_DisplayTrickFrame: write failed\n");
            return false;
        }
        if (video != nullptr) *video += videoPayload(p, p.buffer.data(), piece);
        left -= static_cast<std::uint32_t>(piece);
    }
    return true;
}

bool waitFrameShown(Player& p) {
    std::unique_lock<std::mutex> l(p.trickMutex);
    const bool shown = stb::clock::boxClock().waitFor(l, p.trickCv, std::chrono::milliseconds(kFrameWaitMs),
                                                      [&] { return p.frameShown; });
    p.frameShown = false;
    return shown;
}

// Holds the picture just sent for the rest of its picture period, as a display does with
// each picture, so that a step of n pictures per period plays at n times normal speed
// even where the decoder shows a picture at once. A player running late goes on at once.
void holdPicturePeriod(Player& p) {
    stb::clock::Clock& clock = stb::clock::boxClock();
    const stb::clock::Duration now = clock.monotonic();
    const stb::clock::Duration due = p.lastTrickShown + p.picturePeriod;
    if (p.lastTrickShown.count() == 0 || now >= due) {
        p.lastTrickShown = now;
        return;
    }
    clock.sleepFor(due - now);
    p.lastTrickShown = due;
}

void queueIFrame(Player& p, const IndexEntry& iFrame, std::uint64_t iLine) {
    p.iRing[p.ringWrite] = iFrame;
    p.sRing[p.ringWrite] = sequenceFor(p, iFrame, iLine);
    p.ringWrite = ringNext(p.ringWrite);
}

// The last line whose offset is at or before target (0 when none), probing first where a
// line of that offset is expected.
std::uint64_t lineAtOrBefore(const Player& p, std::uint64_t target, std::uint64_t lines, std::uint64_t guess) {
    std::uint64_t lo = 0, hi = lines;  // the answer lies in [lo, hi)
    IndexEntry e;
    std::uint64_t mid = std::min(guess, lines - 1);
    while (hi - lo > 1) {
        if (!readIndexLine(p, mid, &e)) {
            hi = mid;
        } else if (e.offset <= target) {
            lo = mid;
        } else {
            hi = mid;
        }
        mid = lo + (hi - lo) / 2;
    }
    return lo;
}

void runJump(Player& p, bool backward) {
    (void)backward;  // the search finds the target from either side
    const bool endSentBefore = p.noDataEndSent;
    p.endFlag = false;
    p.noDataEndSent = false;
    p.exhaustedSent = false;
    p.jumpBusy = true;
    p.restartPending = true;
    const std::uint64_t lines = indexLines(p);
    const std::uint64_t pairs = lines / 2;
    auto giveUp = [&] {
        p.restartPending = false;
        p.jumpBusy = false;
    };
    if (p.indexFd < 0 || pairs < 7) return giveUp();
    std::uint64_t target = 0;
    VARER_MutexLock(p.mutex);
    target = p.jumpTarget;
    VARER_MutexUnlock(p.mutex);
    const int speedBefore = trick::thousandthsOf(p.speedIndex);

    std::uint32_t sizeKb = 0, length = 0;
    sizeAndLength(p, &sizeKb, &length);
    const std::uint64_t moved = trick::estimatedLines(p.indexStreamOffset, target, pairs, sizeKb);
    std::uint64_t guess = p.currentLine;
    if (p.indexStreamOffset < target)
        guess = std::min(lines - 1, guess + moved);
    else
        guess = guess > moved ? guess - moved : 0;
    const std::uint64_t at = lineAtOrBefore(p, target, lines, guess);

    IndexEntry iTarget, iPrev;
    std::uint64_t iLine = 0, prevLine = 0;
    if (!findTypeOffset(p, 'I', at, &iTarget, &iLine)) {
        // The target lies before the first I-frame: take the first one.
        bool found = false;
        for (std::uint64_t l = at; l < lines && !found; ++l)
            if (readIndexLine(p, l, &iTarget) && iTarget.type == 'I') {
                iLine = l;
                found = true;
            }
        if (!found) return giveUp();
    }
    const bool hasPrev = iLine > 0 && findTypeOffset(p, 'I', iLine - 1, &iPrev, &prevLine);

    p.indexStreamOffset = target;
    p.direction = trickModeForward;
    providerTrickMode(trickModeForward, speed_0, true);
    settingNewSpeed(p, speed_1, trickModeForward);
    settingNewSpeed(p, speed_2, trickModeForward);
    settingNewSpeed(p, speed_8, trickModeForward);
    // The preview: the I-frame before the target, then the target's.
    p.ringWrite = p.ringRead;
    if (hasPrev) queueIFrame(p, iPrev, prevLine);
    queueIFrame(p, iTarget, iLine);
    p.trickCounter = p.iRing[p.ringRead].counter;
    p.timedOut = false;
    p.timeouts = 0;
    resetFrameSignal(p);
    while (!ringEmpty(p))
        if (displayTrickFrame(p) == -1) {
            std::printf("PlaybackThread -> threadJump: displayTrickFrame failed\n");
            break;
        }
    // Playing goes on at the target whether or not its preview is on the screen yet.
    endIFramePosition(p);
    p.restartPending = false;
    settingNewSpeed(p, speed_1, trickModeForward);
    p.currentLine = iLine;
    p.current = iTarget;
    p.next = IndexEntry{};
    if (speedBefore == 0 || endSentBefore) settingNewSpeed(p, speed_0, trickModeForward);
    giveUp();
}

}  // namespace

bool ringFull(const Player& p) {
    return p.ringRead == ringNext(p.ringWrite);
}
bool ringEmpty(const Player& p) {
    return p.ringRead == p.ringWrite;
}

void resetFrameSignal(Player& p) {
    std::lock_guard<std::mutex> g(p.trickMutex);
    p.frameShown = false;
}

void resetTrickState(Player& p) {
    for (int i = 0; i < kRing; ++i) p.iRing[i] = p.sRing[i] = IndexEntry{};
    p.ringWrite = p.ringRead = 0;
    p.lastTimedOut = 0;
    p.timeouts = 0;
    p.timedOut = false;
    p.trickCounter = 0;
    endIFramePosition(p);
}

void settingNewSpeed(Player& p, int n, int d) {
    if (n < 0 || n > speed_0) {
        std::printf("settingNewSpeed: unsupported speed\n");
        return;
    }
    const int c = p.speedIndex;
    const bool sameDirection = p.direction == d;
    if (n == speed_1 && d == trickModeBackward) {
        // Backward at normal speed steps single I-frames like the other backward speeds.
        if (!p.trickActive) return enter(p, n, d, false);
        if (c == n && sameDirection) return nothingToDo(n);
        return other(p, n, d);
    }
    if (n == speed_1) {
        if (c == speed_1) return nothingToDo(n);
        if (c != speed_0) setTrickModeActive(p, false);
        p.direction = d;
        p.speedIndex = speed_1;
        sdUpscaling(true);
        if (c == speed_0) providerTrickMode(d, speed_1, false);
        return;
    }
    if (n == speed_0) {
        if (c == speed_0) return nothingToDo(n);
        sdUpscaling(true);
        if (c != speed_1) setTrickModeActive(p, false);
        p.direction = d;
        p.speedIndex = speed_0;
        providerTrickMode(d, speed_0, false);
        return;
    }
    const SpeedRow& row = kSpeeds[n];
    // From normal speed, and from pause (which is not trick mode), trick play is entered.
    if (c == speed_1 || c == speed_0) return enter(p, n, d, row.slow);
    if (sameDirection && c == row.downFrom) return speedDown(p);
    if (sameDirection && c == row.upFrom) return speedUp(p);
    if (row.slow) return nothingToDo(n);
    if (c == n && sameDirection) return nothingToDo(n);
    other(p, n, d);
}

void iFrameStep(Player& p) {
    if (p.indexFd < 0) {
        std::printf("PlaybackThread -> threadMain: no index file found\n");
        VARER_Sleep(kPollMs);
        return;
    }
    if (ringFull(p)) {
        VARER_Sleep(kPollMs);
    } else {
        const bool backward = p.direction == trickModeBackward;
        const std::uint32_t t = trick::stepTarget(p.trickCounter, p.speedIndex, p.direction);
        findIndexframe(p, t);
        if ((backward && !p.current.valid) || (!backward && !p.next.valid)) p.endFlag = true;
        IndexEntry iFrame, following;
        std::uint64_t iLine = 0;
        if (p.current.valid) {
            const bool found = findTypeOffset(p, 'I', p.currentLine, &iFrame, &iLine);
            const bool hasFollowing = found && readIndexLine(p, iLine + 1, &following);
            if ((backward && !found) || (!backward && !hasFollowing))
                p.endFlag = true;
            else if (found) {
                queueIFrame(p, iFrame, iLine);
                p.trickCounter = t;
            }
        }
    }
    if (ringEmpty(p)) {
        if (p.endFlag) return;
        VARER_Sleep(kPollMs);  // an index still being written: wait for its next line
        return;
    }
    p.indexStreamOffset = p.iRing[p.ringRead].offset;
    if (displayTrickFrame(p) == -1) std::printf("PlaybackThread -> threadMain: displayTrickFrame failed\n");
    holdPicturePeriod(p);
}

int displayTrickFrame(Player& p) {
    if (ringEmpty(p)) return 0;
    const IndexEntry iFrame = p.iRing[p.ringRead];
    const IndexEntry seq = p.sRing[p.ringRead];
    if (p.timedOut && iFrame.offset == p.lastTimedOut) {
        p.ringRead = ringNext(p.ringRead);
        return 0;
    }
    // An entry that cannot be shown (a size of 0, or bytes past the data: a damaged index
    // on the disk) is skipped; left in the ring it would be tried again every poll for ever
    // and trick play would freeze on it.
    auto skip = [&p](int result) {
        p.ringRead = ringNext(p.ringRead);
        return result;
    };
    std::uint64_t video = 0;  // what the decoder's video buffer takes of this picture
    if (seq.valid) {
        if (seq.size == 0) {
            std::printf("PlaybackThread -> media_DisplayTrickFrame: SEQ size is 0\n");
            return skip(-1);
        }
        if (!copyStream(p, seq.offset, seq.size, "SEQ trick mode seek error", &video)) return skip(-1);
    }
    if (iFrame.size == 0) {
        std::printf("PlaybackThread -> media_DisplayTrickFrame: invalid size for I-frame, index is %u, size is %d\n",
                    static_cast<unsigned>(iFrame.offset & 0xFFFFFFFFu), 0);
        return skip(0);
    }
    if (!copyStream(p, iFrame.offset, iFrame.size, "PICT trick mode seek error", &video)) return skip(-1);
    int result = 0;
    if (!writeAll(p, p.flush, sizeof p.flush)) {
        std::printf("PlaybackThread -> media_DisplayTrickFrame: write stuffing bytes failed\n");
        result = -1;
    } else {
        video += videoPayload(p, p.flush, sizeof p.flush);
    }
    fedIFrame(p, iFrame, video);
    if (waitFrameShown(p)) {
        p.timedOut = false;
        p.timeouts = 0;
    } else {
        p.lastTimedOut = iFrame.offset;
        p.timedOut = true;
        if (p.timeouts < 255) p.timeouts += 1;
        if (p.timeouts > 5) {
            std::printf("PlaybackThread -> media_DisplayTrickFrame: auto-recovery during I-frame decoding\n");
            providerTrickMode(p.direction, p.speedIndex, true);
        }
    }
    VARER_MutexLock(p.mutex);
    p.bytesRead = iFrame.offset;
    VARER_MutexUnlock(p.mutex);
    p.ringRead = ringNext(p.ringRead);
    return result;
}

void threadJump(void* argument) {
    Player& p = *static_cast<Player*>(argument);
    for (;;) {
        std::uint32_t m[3] = {};
        if (VARER_MessageGet(p.jumpQueue, m, -1) != 1) continue;
        if (m[0] == MESSAGE_STOP) return;
        if (m[0] != MESSAGE_RESTART) continue;
        std::lock_guard<std::mutex> g(p.fileMutex);
        runJump(p, m[2] != 0);
    }
}

}  // namespace stb::ice::play
