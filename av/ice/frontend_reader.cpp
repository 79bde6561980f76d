// The front-end reader "$FEREAD": the live ring, the recorder's side of it and the
// decoder feed through kernel buffer 24.
#include "ice/frontend_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "ice/dvb_devices.h"
#include "kit/phStbKBufMgr.h"

namespace {

// Runs one thread per reader that takes transport packets from the front end's dvr device into a
// ring buffer, passes each chunk on to the decoder, and lets a recorder take the same bytes from
// the ring. The thread is the only writer of the ring; the recorder borrows a run with
// getDataToRecordBatch and must give it back with doneRecordData. The ring's positions are shared
// under buffer_mutex, the decoder's descriptor under live_mutex. A full ring drops recorder data
// instead of stopping the thread. Initialise comes first, then any live or recording calls, and
// terminate last, as it frees the handle.
constexpr int kPacket = 188;
// From these fill levels on, either one alone makes feedDecoder wait before handing over more.
constexpr unsigned kVideoHoldPercent = 91;
constexpr unsigned kAudioHoldPercent = 71;
constexpr int kOccupancyRecheckMs = 10;  // pace of the re-check while a decoder buffer is full
constexpr int kPartialFeedPauseMs = 15;
constexpr int kRingStuckPauseMs = 10;    // the recorder holds the whole ring
constexpr int kPollErrorPauseMs = 10;
constexpr int kHoldPauseMs = 1;  // a zap's hold lasts a few ms: its end is seen soon

// Only kRunning keeps the thread's loop going. releaseReader asks for the stop, and the thread
// itself reports kEnded on its way out.
enum ThreadState { kEnded = 0, kStopRequested = 1, kRunning = 2 };

// One query for the whole process, shared by all readers. While none is set the fill counts as 0
// percent and the feed never waits.
std::atomic<pvr_BufferOccupancyQuery> occupancyQuery{nullptr};

}  // namespace

struct _FrontEndReadThreadHandle_ {
    int adapter = 0;
    int dvr_read_fd = -1;
    // Held around the decoder feed and around changes of dvr_write_fd, so that the descriptor is
    // not closed in the middle of a feed.
    VARER_MutexHandle live_mutex = nullptr;
    std::atomic<int> dvr_write_fd{-1};
    // Users of the live feed: the first start opens the decoder's device and the last stop closes
    // it.
    std::atomic<int> live_count{0};
    // A whole number of packets, so a run of whole packets can end exactly at the ring's end.
    int buffer_len = 0;
    VARER_ThreadHandle thread = nullptr;
    unsigned char* buffer = nullptr;
    // Guards the offsets, record_pending, recording_active, overflowed and record_wanted. The
    // packet bytes are read in and fed without it.
    std::mutex buffer_mutex;
    std::condition_variable reader_blocking_cond;
    // Equal offsets mean an empty ring, so the writer must never catch up with read_offset from
    // behind.
    int write_offset = 0;
    int read_offset = 0;
    // Bytes from read_offset on that the recorder is using right now; they must not be overwritten
    // until doneRecordData.
    int record_pending = 0;
    int recording_active = 0;
    int overflowed = 0;
    int record_wanted = 0;  // bytes in one run the waiting recorder needs; 0 when none waits
    std::atomic<bool> live_stopped{true};
    std::atomic<bool> hold{false};
    std::atomic<std::int64_t> hold_until_ms{0};  // steady clock; written before hold is set
    uint32_t kbuf_phys = 0;
    uint32_t kbuf_size = 0;
    void* kbuf_map = nullptr;
    int mem_fd = -1;
    // Set only once the kernel buffer was obtained, so that a failed initialise does not release
    // one it never had.
    bool kbuf_taken = false;

    std::atomic<int> thread_state{kEnded};
    std::atomic<uint32_t> overflows{0};
    std::atomic<uint64_t> bytes_read{0};
};

namespace {

using Reader = _FrontEndReadThreadHandle_;

// Bytes the next read may store at write_offset (buffer_mutex held).
int writableLength(Reader* r) {
    int len;
    // With no recorder to keep data for, each read starts at the front again and the ring serves
    // as a plain buffer.
    if (!r->recording_active && r->record_pending == 0) {
        r->read_offset = 0;
        r->write_offset = 0;
        len = r->buffer_len;
    } else if (r->read_offset > r->write_offset) {
        // One packet stays free, else a full ring would look empty. With write 376 and read 752
        // there is room for 752 - 376 - 188 = 188 bytes.
        len = r->read_offset - r->write_offset - kPacket;
    } else if (r->read_offset == 0) {
        // Filling up to the end would wrap the write position to 0, where read_offset stands, so
        // the spare packet is kept here as well.
        len = r->buffer_len - r->write_offset - kPacket;
    } else {
        // The whole rest may be filled: the wrap to 0 still stays behind read_offset, which is
        // above 0.
        len = r->buffer_len - r->write_offset;
    }
    if (len < 0) len = 0;
    len -= len % kPacket;
    return len < FE_READER_MAX_READ ? len : FE_READER_MAX_READ;
}

// The ring is full: drop what the recorder has not taken. The region it holds now stays
// untouched; the write position goes back to just behind it.
void dropUnconsumed(Reader* r) {
    if (r->record_pending > 0) {
        // A borrowed run never crosses the ring's end, so the sum is at most buffer_len and only
        // equality needs the wrap.
        r->write_offset = r->read_offset + r->record_pending;
        if (r->write_offset >= r->buffer_len) r->write_offset = 0;
    } else {
        // Nothing is borrowed, so everything waiting can go. The flag keeps a doneRecordData that
        // follows from moving read_offset over data it no longer describes.
        r->read_offset = r->write_offset;
        r->overflowed = 1;
    }
    r->overflows.fetch_add(1);
}

// Copies the chunk into the kernel buffer and has the driver take it from there, repeating for the
// rest when only a part was taken. It returns early when live stops or the feed fails; the bytes
// then miss the decoder, but the ring still has them for the recorder. Nothing else writes at pos
// meanwhile, since the next read happens on this same thread.
void feedDecoder(Reader* r, int pos, int n) {
    bool held = false;
    while (n > 0) {
        if (r->live_stopped.load()) return;
        unsigned video = 0, audio = 0;
        pvr_getAVEsBufferOccupancy(&video, &audio);
        if (video >= kVideoHoldPercent || audio >= kAudioHoldPercent) {
            // Reported once per wait, not at every re-check.
            if (!held) {
                if (video >= kVideoHoldPercent)
                    std::printf("Video Overflow, %d\n", int(video));
                else
                    std::printf("Audio Overflow, %d\n", int(audio));
                held = true;
            }
            // Paced, and given up when the reader is asked to end.
            if (r->thread_state.load() != kRunning) return;
            VARER_Sleep(kOccupancyRecheckMs);
            continue;
        }
        held = false;
        VARER_MutexLock(r->live_mutex);
        // Read again under the mutex, because stopLive may have closed the descriptor since the
        // check above.
        const int fd = r->dvr_write_fd.load();
        if (fd == -1) {
            VARER_MutexUnlock(r->live_mutex);
            return;
        }
        std::memcpy(r->kbuf_map, r->buffer + pos, std::size_t(n));
        // The driver gets the buffer's physical address, while the copy above went through the
        // mapping of the same memory.
        stb::chip::DvrFeed feed{r->kbuf_phys, static_cast<unsigned>(n)};
        const int rc = stb::devport::ioctl(fd, stb::chip::kDvrFeedDecoder, &feed);
        if (rc == n) {
            VARER_MutexUnlock(r->live_mutex);
            return;
        }
        // Kept at once, as printing and unlocking may change errno.
        const int err = errno;
        std::printf("FEED_TS inlut len %d, rc %d\n", n, rc);
        VARER_MutexUnlock(r->live_mutex);
        if (rc < 0) {
            std::printf("FrontEndReadThread: readDataFromFrontEnd -> Error writing decoder dvr - error %d %s\n", err,
                        std::strerror(err));
            return;
        }
        n -= rc;
        if (n <= 0) return;
        std::printf("FrontEndReadThread: readDataFromFrontEnd -> wait before writing again into dvr_write_fd\n");
        VARER_Sleep(kPartialFeedPauseMs);
        pos += rc;
    }
}

// Moves one chunk: finds room, reads, publishes it to the recorder, then feeds the decoder. Room
// is made by dropping recorder data when there is none.
void readDataFromFrontEnd(Reader* r) {
    int len, pos;
    {
        std::lock_guard<std::mutex> lock(r->buffer_mutex);
        len = writableLength(r);
        if (len == 0) {
            std::printf("FrontEndReadThread: readDataFromFrontEnd -> dvr %d Buffer overflow!!\n", r->adapter);
            dropUnconsumed(r);
            len = writableLength(r);
        }
        pos = r->write_offset;
    }
    // Even after the drop there may be no room, for instance when the recorder holds all but one
    // packet of the ring. The pause gives it time to finish.
    if (len == 0) {
        std::printf("FrontEndReadThread: readDataFromFrontEnd -> dvr %d Buffer overflow FIXING FAILED!!\n",
                    r->adapter);
        VARER_Sleep(kRingStuckPauseMs);
        return;
    }
    // Read without the mutex, so the recorder can go on. It cannot see these bytes before
    // write_offset moves past them.
    const ssize_t got = stb::devport::read(r->dvr_read_fd, r->buffer + pos, std::size_t(len));
    if (got < 1) {
        const int err = got < 0 ? errno : 0;
        if (got < 0 && err != EINTR && err != EAGAIN)
            std::printf("FrontEndReadThread: error reading frontend dvr %d - error %d %s\n", r->adapter, err,
                        std::strerror(err));
        // Flagged readable but nothing to read: not a busy loop at real-time priority.
        if (got == 0 || err == EAGAIN) VARER_Sleep(kPollErrorPauseMs);
        return;
    }
    const int n = int(got);
    r->bytes_read.fetch_add(std::uint64_t(n));
    {
        std::lock_guard<std::mutex> lock(r->buffer_mutex);
        // Without a recording write_offset stays put, so the next read reuses the same place, and
        // a run the recorder still holds remains whole.
        if (r->recording_active) {
            r->write_offset += n;
            if (r->write_offset == r->buffer_len) {
                r->write_offset = 0;
            } else if (r->write_offset > r->buffer_len) {
                std::printf("FrontEndReadThread: readDataFromFrontEnd -> write_offset is bigger than buffer_len\n");
                r->write_offset = 0;
            }
            if (r->write_offset == r->read_offset)
                std::printf(
                    "FrontEndReadThread: readDataFromFrontEnd -> write_offset = read_offset so buffer will be seen as "
                    "empty\n");
            // The recorder is woken only when its run is long enough or can grow no more;
            // a wake-up per read would cost it a switch per 100 packets.
            if (r->record_wanted > 0 &&
                (r->write_offset < r->read_offset || r->write_offset - r->read_offset >= r->record_wanted))
                r->reader_blocking_cond.notify_all();
        }
    }
    // Called without buffer_mutex: a full decoder may keep this waiting long, and the recorder
    // must still be able to take data.
    feedDecoder(r, pos, n);
}

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A zap holds the front end's packets in its dvr buffer (see holdFeed).
bool feedHeld(Reader* r) {
    if (!r->hold.load()) return false;
    // The hold ends by itself at its deadline, so a release that never comes cannot stop the feed
    // for good.
    if (steadyMs() >= r->hold_until_ms.load()) {
        r->hold.store(false);
        return false;
    }
    std::lock_guard<std::mutex> lock(r->buffer_mutex);
    // A recording overrides the hold, as its packets have to be taken from the device in time.
    return !r->recording_active;
}

void threadMain(void* arg) {
    auto* r = static_cast<Reader*>(arg);
    while (r->thread_state.load() == kRunning) {
        if (feedHeld(r)) {
            VARER_Sleep(kHoldPauseMs);
            continue;
        }
        pollfd p{r->dvr_read_fd, POLLIN, 0};
        const int rc = stb::devport::poll(&p, 1, FE_READER_POLL_MS);
        if (rc < 0) {
            const int err = errno;
            std::printf("FrontEndReadThread: threadMain -> Poll error %d %s\n", err, std::strerror(err));
            if (err != EINTR) VARER_Sleep(kPollErrorPauseMs);
            continue;
        }
        // The timeout brings the loop back to the state check, so a stop is noticed even when no
        // packets arrive.
        if (rc == 0) continue;
        if (!(p.revents & POLLIN)) {
            VARER_Sleep(kPollErrorPauseMs);  // an error or hang-up flagged: not a busy loop
            continue;
        }
        if (feedHeld(r)) continue;  // a hold set while the poll waited
        readDataFromFrontEnd(r);
    }
    r->thread_state.store(kEnded);
}

// Releases whatever the reader holds; used by terminate and by a failed initialise.
void releaseReader(Reader* r) {
    if (r->thread != nullptr) {
        r->thread_state.store(kStopRequested);
        VARER_ThreadDelete(r->thread);
        r->thread = nullptr;
    }
    delete[] r->buffer;
    r->buffer = nullptr;
    closeDvbDevice(r->dvr_read_fd);
    r->dvr_read_fd = -1;
    closeDvbDevice(r->dvr_write_fd.exchange(-1));
    VARER_MutexDestroy(r->live_mutex);
    r->live_mutex = nullptr;
    if (r->kbuf_map != nullptr) stb::devport::munmap(r->kbuf_map, r->kbuf_size);
    r->kbuf_map = nullptr;
    if (r->mem_fd >= 0) stb::devport::close(r->mem_fd);
    r->mem_fd = -1;
    if (r->kbuf_taken) {
        const phStbKBufMgr_Error_t e = phStbKBufMgr_ReleaseBuffer(PH_STB_KBUFMGR_DECODER_FEED);
        if (e != PH_STB_KBUFMGR_OK) std::printf("Error: phStbKBufMgr_ReleaseBuffer failed %x\n", unsigned(e));
        r->kbuf_taken = false;
    }
    delete r;
}

// The message is printed as it stands; callers that have already printed their own pass an empty
// one.
Reader* failInitialise(Reader* r, const char* message) {
    std::printf("%s", message);
    releaseReader(r);
    return nullptr;
}

}  // namespace

extern "C" {

FrontEndReadThreadHandle* FrontEndReadThread_initialise(int adapter, int bufferBytes) {
    auto* r = new (std::nothrow) Reader;
    if (r == nullptr) {
        std::printf("FrontEndReadThread_initialise: cannot allocate buffer\n");
        return nullptr;
    }
    r->adapter = adapter;
    // Rounded down to whole packets: 1000 bytes would become 5 * 188 = 940.
    r->buffer_len = bufferBytes > 0 ? bufferBytes / kPacket * kPacket : 0;
    // Room for the largest read plus the packet that has to stay free.
    if (r->buffer_len < FE_READER_MAX_READ + kPacket)
        return failInitialise(r, "FrontEndReadThread_initialise: cannot allocate buffer\n");
    r->buffer = new (std::nothrow) unsigned char[std::size_t(r->buffer_len)];
    if (r->buffer == nullptr) return failInitialise(r, "FrontEndReadThread_initialise: cannot allocate buffer\n");
    r->live_mutex = VARER_MutexCreate();
    if (r->live_mutex == nullptr)
        return failInitialise(r, "FrontEndReadThread_initialise: cannot create live_mutex\n");
    r->dvr_read_fd = openDvbDevice(adapter, "dvr0", O_RDONLY | O_NONBLOCK);
    if (r->dvr_read_fd < 0) {
        std::printf("FrontEndReadThread_initialise: cannot open dvr device to read. Adapter[%d]\n", adapter);
        return failInitialise(r, "");
    }
    // Running before the thread exists, so that a stop asked at once is never lost.
    r->thread_state.store(kRunning);
    // The thread runs before the kernel buffer is mapped. That works because live_stopped is still
    // true, so feedDecoder returns before touching the mapping, and startLive needs the handle
    // returned at the end.
    r->thread = VARER_ThreadCreate(threadMain, r, 4096, 5, "$FEREAD");
    if (r->thread == nullptr) {
        r->thread_state.store(kEnded);
        return failInitialise(r, "FrontEndReadThread_initialise: unable to create threadMain\n");
    }
    const phStbKBufMgr_Error_t e = phStbKBufMgr_GetBuffer(PH_STB_KBUFMGR_DECODER_FEED, &r->kbuf_phys, &r->kbuf_size);
    if (e != PH_STB_KBUFMGR_OK) {
        std::printf("Error: phStbKBufMgr_GetBuffer failed 0x%x\n", unsigned(e));
        return failInitialise(r, "");
    }
    r->kbuf_taken = true;
    // feedDecoder copies a whole chunk in one go, up to the largest read, so a smaller buffer
    // would be overrun.
    if (r->kbuf_size < FE_READER_MAX_READ) {
        std::printf("Error: kernel buffer %u holds %u bytes, fewer than %d\n", PH_STB_KBUFMGR_DECODER_FEED,
                    r->kbuf_size, FE_READER_MAX_READ);
        return failInitialise(r, "");
    }
    r->mem_fd = stb::devport::open("/dev/mem", O_RDWR | O_SYNC);
    if (r->mem_fd < 0) return failInitialise(r, "Error: failed to open /dev/mem \n");
    // The mapping uses only the low 30 bits of the address: 0x8a000000 is mapped at 0x0a000000.
    // kbuf_phys itself stays unmasked for the driver.
    void* map = stb::devport::mmap(nullptr, r->kbuf_size, PROT_READ | PROT_WRITE, MAP_SHARED, r->mem_fd,
                                   off_t(r->kbuf_phys & 0x3fffffffu));
    if (map == MAP_FAILED) return failInitialise(r, "Error: failed to mmap from /dev/mem \n");
    r->kbuf_map = map;
    std::printf("Aux buffer Kmem %x size %d umem %p\n", unsigned(r->kbuf_phys), int(r->kbuf_size), r->kbuf_map);
    return r;
}

void FrontEndReadThread_terminate(FrontEndReadThreadHandle* reader) {
    if (reader != nullptr) releaseReader(reader);
}

// Returns 1 when the feed runs for this user, 0 on failure. Only the first user opens the device;
// for later ones the adapter is not looked at.
int FrontEndReadThread_startLive(FrontEndReadThreadHandle* r, int adapter, int streamKind) {
    (void)streamKind;
    if (r == nullptr) return 0;
    if (r->live_count.load() > 0) {
        // Every start lets the feed run again, so a user restarting beside another keeps it going.
        r->live_count.fetch_add(1);
        r->live_stopped.store(false);
        return 1;
    }
    // A taken mutex usually means a feed is inside the driver. The release request is there to get
    // it out, so that the lock below need not wait for the decoder.
    if (!VARER_MutexTryLock(r->live_mutex)) {
        std::printf("Live mutex locked in startlive, releasing dvr write\n");
        const int fd = r->dvr_write_fd.load();
        if (fd >= 0) stb::devport::ioctl(fd, stb::chip::kDvrReleaseFeed);
        VARER_Sleep(10);
        VARER_MutexLock(r->live_mutex);
    }
    const int fd = openDvbDevice(adapter, "dvr0", O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        std::printf("FrontEndReadThread_startLive: cannot open dvr device to write. Adapter[%d] error:%s\n", adapter,
                    std::strerror(errno));
        VARER_MutexUnlock(r->live_mutex);
        return 0;
    }
    // The new descriptor goes in before the flag is cleared, so the thread finds it once it sees
    // live running.
    closeDvbDevice(r->dvr_write_fd.exchange(fd));
    r->live_count.store(1);
    r->live_stopped.store(false);
    VARER_MutexUnlock(r->live_mutex);
    return 1;
}

void FrontEndReadThread_stopLive(FrontEndReadThreadHandle* r) {
    if (r == nullptr) return;
    // A stop without a start gives -1 here and runs through the full stop; the store of 0 at the
    // end brings the count back in order.
    const int left = r->live_count.fetch_sub(1) - 1;
    if (left > 0) return;  // other users stay live: the feed keeps running for them
    if (!VARER_MutexTryLock(r->live_mutex)) {
        std::printf("Live mutex locked in stoplive, releasing dvr write\n");
        const int fd = r->dvr_write_fd.load();
        if (fd >= 0) stb::devport::ioctl(fd, stb::chip::kDvrReleaseFeed);
        VARER_Sleep(50);
        VARER_MutexLock(r->live_mutex);
    }
    // Also ends a feed that waits for decoder space: that wait does not hold the mutex and checks
    // this flag at every turn.
    r->live_stopped.store(true);
    closeDvbDevice(r->dvr_write_fd.exchange(-1));
    r->live_count.store(0);
    VARER_MutexUnlock(r->live_mutex);
}

void FrontEndReadThread_holdFeed(FrontEndReadThreadHandle* r) {
    if (r == nullptr) return;
    // The deadline goes first: a thread that sees the flag must not judge it by an old deadline
    // and drop the hold at once.
    r->hold_until_ms.store(steadyMs() + FE_READER_HOLD_MAX_MS);
    r->hold.store(true);
}

void FrontEndReadThread_releaseHold(FrontEndReadThreadHandle* r) {
    if (r != nullptr) r->hold.store(false);
}

varer_bool FrontEndReadThread_isLiveStopped(FrontEndReadThreadHandle* r) {
    return r == nullptr || r->live_stopped.load() ? 1 : 0;
}

void FrontEndReadThread_setRecordingActive(FrontEndReadThreadHandle* r, varer_bool on) {
    if (r == nullptr) return;
    std::lock_guard<std::mutex> lock(r->buffer_mutex);
    if (on) {
        r->recording_active = 1;
        return;
    }
    // Leftover data is discarded, unless the recorder still holds a run; then doneRecordData does
    // it later.
    if (r->record_pending == 0) r->read_offset = r->write_offset;
    r->recording_active = 0;
    // Wakes a recorder waiting for data, which then returns empty-handed because the recording is
    // off.
    r->reader_blocking_cond.notify_all();
}

void FrontEndReadThread_getDataToRecord(FrontEndReadThreadHandle* r, const char** data, int* length) {
    // A minimum of one packet and no extra wait: any whole packet present is handed over at once,
    // and an empty ring still blocks.
    FrontEndReadThread_getDataToRecordBatch(r, kPacket, r == nullptr ? 0 : r->buffer_len, 0, data, length);
}

// Lends the recorder one run inside the ring, without copying; it stays valid until
// doneRecordData. The call blocks until minBytes are there, the run reaches the ring's end, or
// waitMs has passed since data was first seen. A null pointer with length 0 means that recording
// is off or an argument was null. Both limits are rounded down to whole packets, but to no less
// than one.
void FrontEndReadThread_getDataToRecordBatch(FrontEndReadThreadHandle* r, int minBytes, int maxBytes, int waitMs,
                                             const char** data, int* length) {
    if (data != nullptr) *data = nullptr;
    if (length != nullptr) *length = 0;
    if (r == nullptr || data == nullptr || length == nullptr) return;
    minBytes = std::max(minBytes - minBytes % kPacket, kPacket);
    maxBytes = std::max(maxBytes - maxBytes % kPacket, kPacket);
    std::unique_lock<std::mutex> lock(r->buffer_mutex);
    bool waiting = false;  // data is there and the wait for more has begun
    bool waitedOut = false;
    std::chrono::steady_clock::time_point deadline;
    while (r->recording_active) {
        // Once the writer has wrapped, the run up to the end can grow no more and is handed over
        // even if short. With a ring of 1880, read at 1504 and write at 376, the recorder gets 376
        // bytes, and the rest from 0 on the next call.
        const bool toEnd = r->write_offset < r->read_offset;
        int avail = toEnd ? r->buffer_len - r->read_offset : r->write_offset - r->read_offset;
        // An incomplete packet at the end is left for a later call.
        avail -= avail % kPacket;
        if (avail > 0 && (avail >= minBytes || toEnd || waitedOut)) {
            avail = std::min(avail, maxBytes);
            r->record_wanted = 0;
            r->record_pending = avail;
            *data = reinterpret_cast<const char*>(r->buffer + r->read_offset);
            *length = avail;
            r->overflowed = 0;
            return;
        }
        // An empty ring is waited on without a deadline; the clock for waitMs starts only when
        // there is data to hand over.
        if (avail == 0) {
            r->record_wanted = kPacket;
            waiting = false;
            r->reader_blocking_cond.wait(lock);
            continue;
        }
        // Set once per wait, so that wake-ups in between do not push the deadline back.
        if (!waiting) {
            waiting = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        }
        r->record_wanted = minBytes;
        // After a timeout the loop measures the run again, so data that came in during the wait is
        // included.
        waitedOut = r->reader_blocking_cond.wait_until(lock, deadline) == std::cv_status::timeout;
    }
    r->record_wanted = 0;
}

// Ends the loan and moves read_offset on by length, the bytes the recorder has dealt with. Must
// follow each run that was handed out, else the writer keeps treating it as in use.
void FrontEndReadThread_doneRecordData(FrontEndReadThreadHandle* r, int length) {
    if (r == nullptr) return;
    std::lock_guard<std::mutex> lock(r->buffer_mutex);
    r->record_pending = 0;
    if (!r->recording_active) {
        // The recording ended while the run was on loan, so what is left in the ring is discarded
        // now.
        r->read_offset = r->write_offset;
    } else if (!r->overflowed) {
        r->read_offset += length;
        if (r->read_offset == r->buffer_len) {
            r->read_offset = 0;
        } else if (r->read_offset > r->buffer_len) {
            std::printf("FrontEndReadThread_doneRecordData: read_offset is bigger than buffer_len\n");
            r->read_offset = 0;
        }
    }
}

// Counts the times data was dropped, not the bytes lost.
uint32_t FrontEndReadThread_overflowCount(FrontEndReadThreadHandle* r) { return r == nullptr ? 0 : r->overflows.load(); }

uint64_t FrontEndReadThread_bytesRead(FrontEndReadThreadHandle* r) { return r == nullptr ? 0 : r->bytes_read.load(); }

void pvr_setBufferOccupancyQuery(pvr_BufferOccupancyQuery query) { occupancyQuery.store(query); }

int pvr_getAVEsBufferOccupancy(unsigned* videoPercent, unsigned* audioPercent) {
    unsigned vSize = 0, vFill = 0, aSize = 0, aFill = 0;
    const pvr_BufferOccupancyQuery q = occupancyQuery.load();
    // A missing or failing query counts as empty buffers, so the feed goes on instead of waiting
    // for a level nobody can report.
    if (q == nullptr || !q(2, &vSize, &vFill, &aSize, &aFill)) vSize = vFill = aSize = aFill = 0;
    // Widened to 64 bits because fill * 100 overflows 32 bits from about 43 million bytes on. A
    // size of 0 gives 0 percent and avoids the division.
    if (videoPercent != nullptr) *videoPercent = vSize == 0 ? 0 : unsigned(std::uint64_t(vFill) * 100 / vSize);
    if (audioPercent != nullptr) *audioPercent = aSize == 0 ? 0 : unsigned(std::uint64_t(aFill) * 100 / aSize);
    return 0;
}

// Gives the fill in bytes instead of percent. Either pointer may be null, and without an answer
// from the query both values are 0.
int pvr_getAVEsBufferFill(unsigned* videoBytes, unsigned* audioBytes) {
    unsigned vSize = 0, vFill = 0, aSize = 0, aFill = 0;
    const pvr_BufferOccupancyQuery q = occupancyQuery.load();
    if (q == nullptr || !q(2, &vSize, &vFill, &aSize, &aFill)) vFill = aFill = 0;
    if (videoBytes != nullptr) *videoBytes = vFill;
    if (audioBytes != nullptr) *audioBytes = aFill;
    return 0;
}

}  // extern "C"
