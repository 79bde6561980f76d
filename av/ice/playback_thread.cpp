// The recording player: its interface, "$PLAY" with normal reading, the parts and the
// index. Trick play and jumps are in playback_trick.cpp.
#include "ice/playback_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "ice/dvb_devices.h"
#include "ice/dvr_recording_files.h"
#include "ice/frontend_reader.h"
#include "ice/playback_state.h"

namespace stb::ice::play {

namespace {

std::atomic<const PlaybackThread_Hooks*> hooksInstalled{nullptr};
const PlaybackThread_Hooks kNoHooks{};

// The one player, and whether a playback holds it.
Player thePlayer;
std::atomic<bool> inUse{false};
std::atomic<Player*> live{nullptr};  // what the notifications act on
// Held by a notification from its look at `live` until its event is queued, and by the
// player's end while it clears `live`: once the player is terminated (and its slot given
// back, maybe to a new playback) no notification of the old playback is still on its
// way to be tagged with the slot's next use.
std::mutex notifyMutex;

struct Message {
    std::uint32_t type, value, extra;
};
static_assert(sizeof(Message) == VARER_MESSAGE_SIZE, "a queue message is three words");

constexpr int kSendTimeoutMs = 1000;

bool send(VARER_MessageQueueHandle q, std::uint32_t type, std::uint32_t value, std::uint32_t extra) {
    const Message m{type, value, extra};
    return VARER_MessageSend(q, &m, kSendTimeoutMs) == 1;
}

struct Lock {
    explicit Lock(VARER_MutexHandle m) : m_(m) { VARER_MutexLock(m_); }
    ~Lock() { VARER_MutexUnlock(m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    VARER_MutexHandle m_;
};

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

std::string nameOf(int (*make)(const char*, char*, std::size_t), const std::string& base) {
    char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    return make(base.c_str(), name, sizeof name) == 1 ? std::string(name) : std::string();
}

std::string partNameOf(const std::string& base, int part) {
    char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    return DvrRecordingFiles_partName(base.c_str(), part, name, sizeof name) == 1 ? std::string(name) : std::string();
}

// Nine packets that push the last picture out of the decoder: a PES start of 1603 bytes of
// nothing, with the video PID written in at every start.
void buildFlushPackets(std::uint8_t* f, int pid) {
    std::memset(f, 0, kFlushPackets * trick::kPacket);
    std::uint8_t* p = f;
    p[0] = 0x47;
    p[1] = 0x40;
    p[3] = 0x30;
    p[4] = 46;
    p[5] = 0;
    std::memset(p + 6, 0xFF, 45);
    static const std::uint8_t pes[9] = {0x00, 0x00, 0x01, 0xE0, 0x06, 0x43, 0x80, 0x00, 0x00};
    std::memcpy(p + 51, pes, sizeof pes);
    for (int i = 1; i < kFlushPackets; ++i) {
        std::uint8_t* q = f + i * trick::kPacket;
        q[0] = 0x47;
        q[3] = static_cast<std::uint8_t>(0x10 | i);
    }
    for (int i = 0; i < kFlushPackets; ++i) {
        std::uint8_t* q = f + i * trick::kPacket;
        q[1] = static_cast<std::uint8_t>((q[1] & 0xE0) | ((pid >> 8) & 0x1F));
        q[2] = static_cast<std::uint8_t>(pid & 0xFF);
    }
}

// The video PID: the decoder's, else that of the packet the index's first line points at.
int videoPidFor(Player& p) {
    if (hooks().videoPid != nullptr) {
        const int pid = hooks().videoPid();
        if (pid >= 0) return pid;
    }
    IndexEntry first;
    if (!readIndexLine(p, 0, &first)) return 0x1FFF;
    std::uint8_t head[3] = {};
    const int fd = DvrRecordingFiles_openPart(p.baseName.c_str(), 0);
    if (fd < 0) return 0x1FFF;
    const ssize_t n = pread(fd, head, sizeof head, static_cast<off_t>(first.offset));
    close(fd);
    if (n != 3 || head[0] != 0x47) return 0x1FFF;
    return ((head[1] & 0x1F) << 8) | head[2];
}

// The stream's picture period: a finished recording's length over its pictures (the last
// index line's counter), else that of 25 pictures a second.
stb::clock::Duration picturePeriodOf(const Player& p) {
    const stb::clock::Duration fallback = std::chrono::milliseconds(40);
    const std::uint64_t lines = indexLines(p);
    IndexEntry last;
    if (p.lengthSeconds == 0 || lines == 0 || !readIndexLine(p, lines - 1, &last) || last.counter == 0)
        return fallback;
    const stb::clock::Duration period = std::chrono::seconds(p.lengthSeconds) / last.counter;
    if (period < std::chrono::milliseconds(10) || period > std::chrono::milliseconds(100)) return fallback;
    return period;
}

void releaseFiles(Player& p) {
    closeFd(p.partFd);
    closeFd(p.indexFd);
    p.baseName.clear();
    p.partName.clear();
    p.indexName.clear();
}

// One turn of normal reading. Owner of fileMutex.
void readStep(Player& p) {
    long count = avRead(p, p.buffer.data(), trick::kBlock);
    if (count > 0 && p.growing && count % trick::kPacket != 0) {
        // The writer's last packet is not all there yet: it is read again next time.
        const long rest = count % trick::kPacket;
        if (lseek(p.partFd, -rest, SEEK_CUR) >= 0) count -= rest;
    }
    if (count < 0) {
        std::printf("playbackThread -> threadMain: readError count < 0: %ld %s\n", count, std::strerror(errno));
        sendEvent(p, PLAYBACK_EVENT_READ_FAILED);
        p.readError = true;
        return;
    }
    if (count < trick::kBlock) {
        const int speed = p.speedIndex.load();
        if (p.growing) {
            // The writer's end, not the recording's: more comes. Fast forward (x2 and x4,
            // which the provider plays itself; faster speeds step I-frames) reports it
            // once, so that the play bar can pause there, and goes on feeding what the
            // recorder adds: a feed that stopped here would let the decoders run dry,
            // and they would start again only at the next I-frame.
            if (speed >= speed_2 && speed != speed_0 && p.trickActive && !p.noDataEndSent.exchange(true))
                sendEvent(p, PLAYBACK_EVENT_NO_DATA_END);
            if (count == 0) VARER_Sleep(kPollMs);
        } else {
            p.endFlag = true;
        }
        if (count == 0) return;
    }
    std::uint64_t from = 0;
    {
        Lock l(p.mutex);
        from = p.bytesRead;
    }
    std::size_t written = 0;
    bool rewound = false;
    if (!writeAll(p, p.buffer.data(), static_cast<std::size_t>(count), true, &written) && p.restartPending &&
        written < static_cast<std::size_t>(count)) {
        // Not lost: reading goes on from the first byte not written once the jump has run
        // (or given up, as it does without an index). The seek sets the bytes read.
        rewound = avLseek64(p, from + written) >= 0;
    }
    if (p.indexFd >= 0) {
        p.indexStreamOffset += written;
        findIndexOffset(p, p.indexStreamOffset);
    }
    std::uint64_t video = 0;
    for (std::size_t i = 0; i + 2 < written; i += trick::kPacket)
        if (p.buffer[i] == 0x47 && (((p.buffer[i + 1] & 0x1F) << 8) | p.buffer[i + 2]) == p.videoPid)
            video += trick::kPacket;
    Lock l(p.mutex);
    if (!rewound) p.bytesRead += written;
    p.streamBytes += written;
    p.videoBytes += video;
}

void handleMessage(Player& p, const Message& m) {
    switch (m.type) {
    case MESSAGE_START:
        p.running = true;
        resetTrickState(p);
        p.current = IndexEntry{};
        p.next = IndexEntry{};
        p.currentLine = 0;
        p.restartPending = false;
        p.indexStreamOffset = 0;
        {
            Lock l(p.mutex);
            p.indexStreamOffset = p.bytesRead;  // a start inside the recording
        }
        p.jumpBusy = false;
        break;
    case MESSAGE_SPEED_CHANGE:
        settingNewSpeed(p, static_cast<int>(m.value), static_cast<int>(m.extra));
        // A pause moves nothing: at the end it stays at the end, where the dry decoders
        // keep saying so, and the end already told is not told again. Any other speed
        // moves on from where it stands, and an end it reaches is news.
        if (static_cast<int>(m.value) != speed_0) {
            p.endFlag = false;
            p.noDataEndSent = false;
            p.exhaustedSent = false;
        }
        break;
    default:
        std::printf("PlaybackThread_start -> threadMain: invalid message\n");
        break;
    }
}

void threadMain(void* argument) {
    Player& p = *static_cast<Player*>(argument);
    for (;;) {
        // Idle states wait for the next request instead of sleeping blind.
        int wait = 0;
        if (p.endFlag)
            wait = kEndPollMs;
        else if (p.readError || !p.running || p.restartPending)
            wait = kPollMs;
        Message m{};
        if (VARER_MessageGet(p.mainQueue, &m, wait) == 1) {
            if (m.type == MESSAGE_STOP) {
                std::lock_guard<std::mutex> g(p.fileMutex);
                send(p.jumpQueue, MESSAGE_STOP, 0, 0);
                releaseFiles(p);
                p.threadsEnded = true;
                return;
            }
            std::lock_guard<std::mutex> g(p.fileMutex);
            handleMessage(p, m);
            continue;
        }
        std::lock_guard<std::mutex> g(p.fileMutex);
        if (p.jumpBusy || p.restartPending) continue;  // a jump is coming: reading on would be wasted
        if (p.endFlag) {
            if (p.trickActive && !p.noDataEndSent.exchange(true)) sendEvent(p, PLAYBACK_EVENT_NO_DATA_END);
            continue;
        }
        if (p.readError || !p.running) continue;
        if (trick::iFrameMode(p.trickActive, p.speedIndex, p.direction)) {
            iFrameStep(p);
            continue;
        }
        readStep(p);
    }
}

void releasePlayer(Player& p) {
    if (p.jumpThread != nullptr) {
        send(p.jumpQueue, MESSAGE_STOP, 0, 0);
        VARER_ThreadDelete(p.jumpThread);
    }
    if (p.playThread != nullptr) {
        send(p.mainQueue, MESSAGE_STOP, 0, 0);
        VARER_ThreadDelete(p.playThread);
    }
    p.jumpThread = p.playThread = nullptr;
    VARER_MessageQueueDestroy(p.mainQueue);
    VARER_MessageQueueDestroy(p.jumpQueue);
    p.mainQueue = p.jumpQueue = nullptr;
    VARER_MutexDestroy(p.startStopMutex);
    VARER_MutexDestroy(p.mutex);
    p.startStopMutex = p.mutex = nullptr;
    p.buffer.clear();
    p.buffer.shrink_to_fit();
    releaseFiles(p);
    p.running = false;
}

}  // namespace

const PlaybackThread_Hooks& hooks() {
    const PlaybackThread_Hooks* h = hooksInstalled.load();
    return h != nullptr ? *h : kNoHooks;
}

void sendEvent(Player& p, int event) {
    if (hooks().sendEvent != nullptr) hooks().sendEvent(p.slot, event);
}

void providerTrickMode(int direction, int speedIndex, bool reset) {
    if (hooks().videoSetupTrickMode != nullptr) hooks().videoSetupTrickMode(2, direction, speedIndex, reset ? 1 : 0);
}

void sdUpscaling(bool on) {
    if (hooks().videoSetupSdUpscaling != nullptr) hooks().videoSetupSdUpscaling(2, on ? 1 : 0);
}

bool recordingInfo(const Player& p, std::uint32_t* sizeKb, std::uint32_t* lengthSeconds) {
    if (hooks().recordingInfo != nullptr) return hooks().recordingInfo(p.baseName.c_str(), sizeKb, lengthSeconds) == 1;
    // Without ICEDVR: what the files say.
    std::int32_t length = 0;
    if (DvrLengthFile_read(p.baseName.c_str(), &length) != 1 || length < 0) return false;
    DvrPartList parts{};
    if (DvrPartList_read(p.baseName.c_str(), &parts) != 1) return false;
    *sizeKb = DvrPartList_sizeKb(&parts);
    DvrPartList_free(&parts);
    *lengthSeconds = static_cast<std::uint32_t>(length);
    return *sizeKb != 0;
}

std::int64_t avLseek64(Player& p, std::uint64_t offset) {
    DvrPartList parts{};
    int part = 0;
    std::uint64_t rest = 0;
    const bool found = DvrPartList_read(p.baseName.c_str(), &parts) == 1 &&
                       (DvrPartList_locate(&parts, offset, &part, &rest) == 1 || (offset == 0 && parts.count > 0));
    DvrPartList_free(&parts);
    if (!found) return -1;  // at or past the end of the last part
    const std::string name = partNameOf(p.baseName, part);
    const int fd = DvrRecordingFiles_openPart(p.baseName.c_str(), part);
    if (fd < 0) {
        std::printf("Playbackthread: Playbackthread_AvLseek64 -> The file %s wasn't opened successfully.\n",
                    name.c_str());
        return -1;
    }
    const off_t got = lseek(fd, static_cast<off_t>(rest), SEEK_SET);
    if (got < 0 || static_cast<std::uint64_t>(got) != rest) {
        std::printf("PlaybackThread: Playbackthread_AvLseek64 -> lseek64 < 0: %lld %s\n", static_cast<long long>(got),
                    std::strerror(errno));
        close(fd);
        return -1;
    }
    closeFd(p.partFd);
    p.partFd = fd;
    p.partNumber = part;
    p.partName = name;
    Lock l(p.mutex);
    p.bytesRead = offset;
    return static_cast<std::int64_t>(offset);
}

long avRead(Player& p, std::uint8_t* buffer, std::size_t length) {
    if (p.partFd < 0) return 0;
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = read(p.partFd, buffer + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::printf("PlaybackThread: Playbackthread_AvRead readError count < 0: %zd %s fd: %d\n", n,
                        std::strerror(errno), p.partFd);
            return -1;
        }
        if (n == 0) {
            // The end of this part: go on in the next one when it is there.
            const int fd = DvrRecordingFiles_openPart(p.baseName.c_str(), p.partNumber + 1);
            if (fd < 0) break;
            closeFd(p.partFd);
            p.partFd = fd;
            p.partNumber += 1;
            p.partName = partNameOf(p.baseName, p.partNumber);
            continue;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

bool writeAll(Player& p, const std::uint8_t* data, std::size_t length, bool yieldToJump, std::size_t* written) {
    std::size_t unused = 0;
    std::size_t& done = written ? *written : unused;
    done = 0;
    while (done < length) {
        // A jump asked for meanwhile flushes the decoders: waiting on would keep it out
        // (the caller reads the rest again after the jump).
        if (yieldToJump && p.restartPending) return false;
        const ssize_t n = stb::devport::write(p.dvrFd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::printf("PlaybackThread -> threadMain: unable to write to DVR device n=%zd count=%zu %s\n", n, length,
                        std::strerror(errno));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t indexLines(const Player& p) {
    struct stat st {};
    if (p.indexFd < 0 || fstat(p.indexFd, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size) / DVR_INDEX_LINE_BYTES;
}

bool readIndexLine(const Player& p, std::uint64_t line, IndexEntry* entry) {
    *entry = IndexEntry{};
    if (p.indexFd < 0) return false;
    char text[DVR_INDEX_LINE_BYTES];
    const ssize_t n = pread(p.indexFd, text, sizeof text, static_cast<off_t>(line * DVR_INDEX_LINE_BYTES));
    DvrIndexEntry e{};
    if (n != static_cast<ssize_t>(sizeof text) || DvrIndexLine_parse(text, sizeof text, &e) != 1) return false;
    *entry = IndexEntry{e.offset, e.size, e.counter, e.kind, true};
    return true;
}

void findIndexOffset(Player& p, std::uint64_t streamOffset) {
    if (!p.current.valid) readIndexLine(p, p.currentLine, &p.current);
    if (!p.next.valid) readIndexLine(p, p.currentLine + 1, &p.next);
    while (p.next.valid && p.next.offset < streamOffset) {
        p.current = p.next;
        p.currentLine += 1;
        readIndexLine(p, p.currentLine + 1, &p.next);
    }
    while (p.current.valid && p.current.offset > streamOffset && p.currentLine > 0) {
        p.next = p.current;
        p.currentLine -= 1;
        readIndexLine(p, p.currentLine, &p.current);
    }
    if (p.current.valid && p.current.offset <= streamOffset)
        p.trickCounter = p.current.counter;
    else if (p.next.valid)
        p.trickCounter = p.next.counter;
}

namespace {

// Enough I-frames for a decoder buffer full of small ones; older ones have long played.
constexpr std::size_t kFedKept = 1024;

// The index into p.fed of the I-frame that plays while the decoder's video buffer holds
// `level` bytes: the newest one whose bytes are no longer in it, the buffer holding the
// ones given after it. p.fed.size() when it still holds them all (under mutex).
std::size_t playingFed(const Player& p, std::uint64_t level) {
    std::uint64_t after = 0;
    for (std::size_t i = p.fed.size(); i-- > 0;) {
        if (after >= level) return i;
        after += p.fed[i].videoBytes;
    }
    return p.fed.size();
}

}  // namespace

void beginIFramePosition(Player& p, std::uint64_t from) {
    Lock l(p.mutex);
    p.iFramePosition = true;
    p.fedBase = from;
    p.fed.clear();
}

void fedIFrame(Player& p, const IndexEntry& iFrame, std::uint64_t videoBytes) {
    Lock l(p.mutex);
    if (!p.iFramePosition) return;
    p.fed.push_back(Player::FedFrame{iFrame, videoBytes});
    if (p.fed.size() > kFedKept) {
        p.fedBase = p.fed.front().entry.offset;
        p.fed.pop_front();
    }
}

void endIFramePosition(Player& p) {
    Lock l(p.mutex);
    p.iFramePosition = false;
    p.fed.clear();
}

bool iFrameBehindFeed(Player& p, IndexEntry* shown) {
    unsigned videoLevel = 0, audioLevel = 0;
    pvr_getAVEsBufferFill(&videoLevel, &audioLevel);
    Lock l(p.mutex);
    if (!p.iFramePosition || p.fed.empty()) return false;
    const std::size_t i = playingFed(p, videoLevel);
    if (i + 1 >= p.fed.size()) return false;
    *shown = p.fed[i].entry;
    return true;
}

std::uint64_t playedOffset(Player& p) {
    unsigned videoLevel = 0, audioLevel = 0;
    pvr_getAVEsBufferFill(&videoLevel, &audioLevel);
    Lock l(p.mutex);
    if (p.iFramePosition) {
        const std::size_t i = playingFed(p, videoLevel);
        return i < p.fed.size() ? p.fed[i].entry.offset : p.fedBase;
    }
    // With a video stream its buffer stands for the whole stream read ahead of the
    // picture (the sound's buffer may hold seconds more, and is dropped in trick play).
    const std::uint64_t buffered =
        p.hasIndex && p.videoBytes > 0
            ? static_cast<std::uint64_t>(static_cast<double>(videoLevel) * static_cast<double>(p.streamBytes) /
                                         static_cast<double>(p.videoBytes))
            : static_cast<std::uint64_t>(videoLevel) + audioLevel;
    return p.bytesRead > buffered ? p.bytesRead - buffered : 0;
}

Player* livePlayer() {
    return live.load();
}

void sizeAndLength(Player& p, std::uint32_t* sizeKb, std::uint32_t* lengthSeconds) {
    bool growing = false;
    {
        Lock l(p.mutex);
        *sizeKb = p.sizeKb;
        *lengthSeconds = p.lengthSeconds;
        growing = p.growing;
    }
    if (growing && !recordingInfo(p, sizeKb, lengthSeconds)) *sizeKb = *lengthSeconds = 0;
}

}  // namespace stb::ice::play

using namespace stb::ice;
using namespace stb::ice::play;

extern "C" {

void PlaybackThread_setHooks(const PlaybackThread_Hooks* hooks) {
    hooksInstalled.store(hooks);
}

_PlaybackThreadHandle_* PlaybackThread_initialise(int dvrFd, void* slot) {
    // One player: a second playback is refused rather than sharing the first one's state.
    if (inUse.exchange(true)) {
        std::printf("PlaybackThread: the player is in use by another playback\n");
        return nullptr;
    }
    Player& p = thePlayer;
    p.dvrFd = dvrFd;
    p.slot = slot;
    p.partFd = p.indexFd = -1;
    p.running = false;
    p.threadsEnded = false;
    p.buffer.assign(trick::kBlock, 0);
    const char* failure = nullptr;
    if ((p.startStopMutex = VARER_MutexCreate()) == nullptr)
        failure = "PlaybackThread: unable to allocate start_stop_mutex";
    else if ((p.mutex = VARER_MutexCreate()) == nullptr)
        failure = "PlaybackThread: unable to allocate mutex";
    else if ((p.mainQueue = VARER_MessageQueueCreate(5)) == nullptr ||
             (p.jumpQueue = VARER_MessageQueueCreate(5)) == nullptr)
        failure = "PlaybackThread: unable to create message queue";
    else if ((p.playThread = VARER_ThreadCreate(threadMain, &p, 4096, 5, "$PLAY")) == nullptr)
        failure = "PlaybackThread: unable to create threadMain";
    else if ((p.jumpThread = VARER_ThreadCreate(threadJump, &p, 4096, 5, "$JUMP")) == nullptr)
        failure = "PlaybackThread: unable to create threadJump";
    if (failure != nullptr) {
        std::printf("%s\n", failure);
        releasePlayer(p);
        inUse = false;
        return nullptr;
    }
    live = &p;
    return reinterpret_cast<_PlaybackThreadHandle_*>(&p);
}

int PlaybackThread_start(_PlaybackThreadHandle_* handle, const char* name, int position, int, varer_bool growing) {
    if (handle == nullptr || name == nullptr) return 0;
    Player& p = *reinterpret_cast<Player*>(handle);
    Lock ss(p.startStopMutex);
    std::lock_guard<std::mutex> g(p.fileMutex);
    Lock l(p.mutex);
    if (p.running) {
        std::printf("PlaybackThread_start: Cannot start playback - playback already active\n");
        return 0;
    }
    if (p.threadsEnded) {
        // A stop ends the threads: nothing would read what this start asks for.
        std::printf("PlaybackThread_start: Cannot start playback - the player was stopped\n");
        return 0;
    }
    p.speedIndex = speed_1;
    p.direction = trickModeForward;
    p.growing = growing != 0;
    p.bytesRead = p.jumpTarget = 0;
    p.endFlag = p.noDataEndSent = p.exhaustedSent = p.readError = false;
    p.startedPending = true;
    p.partNumber = 0;
    p.restartPending = false;
    p.trickActive = false;
    p.jumpBusy = false;
    p.baseName = name;
    p.partName = partNameOf(p.baseName, 0);
    p.partFd = DvrRecordingFiles_openPart(name, 0);
    if (p.partFd < 0) {
        std::printf("Playbackthread: The file %s wasn't opened successfully.\n", p.partName.c_str());
        releaseFiles(p);
        return 0;
    }
    p.indexName = nameOf(DvrRecordingFiles_indexName, p.baseName);
    p.indexFd = DvrRecordingFiles_open(p.indexName.c_str(), O_RDONLY, 0);
    p.hasIndex = p.indexFd >= 0;
    if (p.indexFd < 0) std::printf("Playbackthread: The file %s wasn't opened successfully.\n", p.indexName.c_str());
    std::uint32_t sizeKb = 0, length = 0;
    const bool info = recordingInfo(p, &sizeKb, &length);
    if (position > 0 && info) {
        VARER_MutexUnlock(p.mutex);  // avLseek64 sets the bytes read under it
        const std::int64_t at =
            avLseek64(p, trick::offsetForSeconds(static_cast<std::uint32_t>(position), sizeKb, length));
        VARER_MutexLock(p.mutex);
        if (at < 0) std::printf("PlaybackThread_start: Playbackthread_AvLseek64 failed\n");
    }
    p.sizeKb = p.growing || !info ? 0 : sizeKb;
    p.lengthSeconds = p.growing || !info ? 0 : length;
    p.picturePeriod = picturePeriodOf(p);
    p.videoPid = videoPidFor(p);
    buildFlushPackets(p.flush, p.videoPid);
    p.streamBytes = p.videoBytes = 0;
    p.iFramePosition = false;
    p.fed.clear();
    const Message m{MESSAGE_START, 0, 0};
    if (VARER_MessageSend(p.mainQueue, &m, kSendTimeoutMs) != 1) {
        std::printf("PlaybackThread_start: unable to send MESSAGE_START\n");
        releaseFiles(p);
        return 0;
    }
    p.running = true;  // the thread confirms it with MESSAGE_START
    return 1;
}

void PlaybackThread_stop(_PlaybackThreadHandle_* handle) {
    if (handle == nullptr) return;
    Player& p = *reinterpret_cast<Player*>(handle);
    Lock ss(p.startStopMutex);
    VARER_MutexLock(p.mutex);
    if (p.running) {
        sdUpscaling(true);
        if (p.speedIndex == speed_0) {
            VARER_MutexUnlock(p.mutex);
            if (PlaybackThread_setSpeed(handle, 1000) != 1)
                std::printf("PlaybackThread_stop: unable to resume speed to 1\n");
            VARER_MutexLock(p.mutex);
        }
        if (!send(p.mainQueue, MESSAGE_STOP, 0, 0)) std::printf("PlaybackThread_stop: unable to send MESSAGE_STOP\n");
        p.running = false;
    }
    VARER_MutexUnlock(p.mutex);
}

void PlaybackThread_terminate(_PlaybackThreadHandle_* handle) {
    if (handle == nullptr) return;
    Player& p = *reinterpret_cast<Player*>(handle);
    {
        std::lock_guard<std::mutex> g(notifyMutex);
        live = nullptr;
    }
    releasePlayer(p);
    inUse = false;
}

int PlaybackThread_getPosition(_PlaybackThreadHandle_* handle) {
    if (handle == nullptr) {
        std::printf("PlaybackThread_getPosition: wrong handle\n");
        return 0;
    }
    Player& p = *reinterpret_cast<Player*>(handle);
    std::uint32_t sizeKb = 0, length = 0;
    sizeAndLength(p, &sizeKb, &length);
    const std::uint64_t played = playedOffset(p);
    Lock l(p.mutex);
    // The end of reading is not the end of playing: what the decoders hold still plays
    // (for a small recording that may be most of it). The end is reached when they ran dry.
    if (p.endFlag && p.exhaustedSent) return static_cast<int>(length);
    const std::uint32_t seconds = trick::secondsForOffset(played, sizeKb, length);
    return static_cast<int>(length != 0 && seconds > length ? length : seconds);
}

int PlaybackThread_setPosition(_PlaybackThreadHandle_* handle, int seconds) {
    if (handle == nullptr) {
        std::printf("PlaybackThread_setPosition: wrong handle\n");
        return 0;
    }
    Player& p = *reinterpret_cast<Player*>(handle);
    if (p.trickActive) {
        std::printf("PlaybackThread_setPosition: called while trick mode is active which is forbidden\n");
        return 0;
    }
    std::uint32_t sizeKb = 0, length = 0;
    sizeAndLength(p, &sizeKb, &length);
    const std::uint32_t s = seconds < 0 ? static_cast<std::uint32_t>(-static_cast<long long>(seconds))
                                        : static_cast<std::uint32_t>(seconds);
    const std::uint64_t target = trick::offsetForSeconds(s, sizeKb, length);
    for (int i = 0; i < 2999 && p.restartPending; ++i) VARER_Sleep(1);
    Lock l(p.mutex);
    if (p.restartPending) {
        // The earlier jump still runs: this request is dropped, and the caller hears so.
        std::printf("PlaybackThread_setPosition: an earlier jump is still pending, request dropped\n");
        return 0;
    }
    p.jumpTarget = target;
    p.restartPending = true;
    if (!send(p.jumpQueue, MESSAGE_RESTART, 0, seconds <= 0 ? 1 : 0)) {
        std::printf("PlaybackThread_setPosition: unable to send MESSAGE_RESTART\n");
        p.restartPending = false;
        return 0;
    }
    // Paused (or with full decoders) normal reading waits in its write to the DVR device
    // and holds the files the jump needs: the device lets that write go.
    if (p.dvrFd >= 0) stb::devport::ioctl(p.dvrFd, stb::chip::kDvrReleaseFeed);
    return 1;
}

int PlaybackThread_getSpeed(_PlaybackThreadHandle_* handle) {
    if (handle == nullptr) {
        std::printf("PlaybackThread_getSpeed: wrong handle\n");
        return 1000;
    }
    return trick::thousandthsOf(reinterpret_cast<Player*>(handle)->speedIndex);
}

int PlaybackThread_setSpeed(_PlaybackThreadHandle_* handle, int thousandths) {
    if (handle == nullptr) {
        std::printf("PlaybackThread_setSpeed: wrong handle\n");
        return 0;
    }
    Player& p = *reinterpret_cast<Player*>(handle);
    // A jump runs through speeds of its own and ends at the speed it found: a change asked
    // meanwhile would be undone by it, so it waits for the jump (bounded, as setPosition).
    for (int i = 0; i < 2999 && p.restartPending; ++i) VARER_Sleep(1);
    Lock l(p.mutex);
    if (p.indexFd < 0 && thousandths != 0 && thousandths != 1000) {
        std::printf("PlaybackThread_setSpeed: trick play not allowed because no index file\n");
        return 0;
    }
    const int index = trick::speedIndexFor(thousandths);
    const int direction = trick::directionFor(thousandths);
    if (index == speed_1 && direction == trickModeForward && p.speedIndex == speed_0) {
        p.direction = direction;
        p.speedIndex = speed_1;
        sdUpscaling(true);
        providerTrickMode(direction, speed_1, false);
        return 1;
    }
    if (!send(p.mainQueue, MESSAGE_SPEED_CHANGE, static_cast<std::uint32_t>(index),
              static_cast<std::uint32_t>(direction))) {
        std::printf("PlaybackThread_setSpeed: unable to send MESSAGE_SPEED_CHANGE\n");
        return 0;
    }
    return 1;
}

void PlaybackThread_notifyAudioStarted(void) {
    std::lock_guard<std::mutex> g(notifyMutex);
    Player* p = livePlayer();
    if (p == nullptr || p->hasIndex) return;
    if (p->startedPending.exchange(false)) sendEvent(*p, PLAYBACK_EVENT_STARTED);
}

void PlaybackThread_notifyVideoStarted(void) {
    std::lock_guard<std::mutex> g(notifyMutex);
    Player* p = livePlayer();
    if (p == nullptr || !p->hasIndex) return;
    if (p->startedPending.exchange(false)) sendEvent(*p, PLAYBACK_EVENT_STARTED);
}

void PlaybackThread_notifyAudioExhausted(void) {
    std::lock_guard<std::mutex> g(notifyMutex);
    Player* p = livePlayer();
    if (p == nullptr || p->hasIndex) return;
    // The decoder tells of its empty input again and again; the end is told once.
    if (p->endFlag && !p->trickActive && !p->exhaustedSent.exchange(true)) sendEvent(*p, PLAYBACK_EVENT_NO_DATA_END);
}

void PlaybackThread_notifyVideoExhausted(void) {
    std::lock_guard<std::mutex> g(notifyMutex);
    Player* p = livePlayer();
    if (p == nullptr || !p->hasIndex) return;
    // The decoder tells of its empty input again and again; the end is told once.
    if (p->endFlag && !p->trickActive && !p->exhaustedSent.exchange(true)) sendEvent(*p, PLAYBACK_EVENT_NO_DATA_END);
}

void PlaybackThread_notifyFrameDisplayed(void) {
    Player* p = livePlayer();
    if (p == nullptr) return;
    if (!p->trickActive) return;
    if (p->speedIndex >= speed_8 || p->restartPending || p->direction == trickModeBackward) {
        std::lock_guard<std::mutex> g(p->trickMutex);
        p->frameShown = true;
        p->trickCv.notify_all();
    }
}

}  // extern "C"
