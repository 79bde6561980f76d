// The recorder "$REC": live ring to recording file set.
#include "ice/recording_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "clock/clock.h"
#include "ice/dvr_recording_files.h"
#include "ice/icedvr_events.h"
#include "ice/recording_writer.h"

// Moves stream data from a front-end reader into a recording's files, on one thread per connected
// recorder. Callers and thread meet in two flags: should_run is what start and stop ask for,
// is_running is what the thread answers. Start opens the files before it raises should_run, and
// stop closes them only after is_running has dropped, so the thread can use the descriptors
// without holding the mutex. Connect claims an entry of a fixed table and creates its thread,
// start and stop may then alternate, and disconnect ends the thread and frees the entry.
struct _RecordingThreadHandle_ {
    FrontEndReadThreadHandle* reader = nullptr;
    ICEDVR_RecordingHandle slot = nullptr;
    ICEDVR_EventTag tag{};
    VARER_ThreadHandle thread = nullptr;

    std::mutex start_stop_mutex;
    std::mutex mutex;  // after start_stop_mutex; guards the flags, the part and the length
    std::condition_variable should_run_cond;
    std::condition_variable is_running_cond;

    std::string base_name;
    std::string part_name;
    std::string part_disk;  // the folder disk holding the part ("" none), asked before every write
    int part_fd = -1;
    int part_number = 0;
    int mode = 0666;
    uint64_t split_bytes = DVR_PART_SPLIT_BYTES;
    uint64_t bytes_in_part = 0;
    // Atomic, so RecordingThread_bytesWritten reads it without the mutex.
    std::atomic<uint64_t> bytes_in_all{0};

    // Set by a failure while should_run stays 1: the recording still counts as active until stop
    // is called.
    bool stop_writing = false;
    bool should_run = false;
    bool is_running = false;
    bool in_use = false;
    bool disconnecting = false;

    // Length file; times are whole seconds of the box's monotonic clock.
    int length_fd = -1;
    int64_t start_time = 0;
    int32_t last_written = 0;
    // Finished idle periods only; a running one is left out by currentLengthLocked, which ends the
    // count at idle_start.
    int64_t idle_seconds = 0;
    int64_t idle_start = 0;
    int64_t idle_end = 0;
    bool idle = false;

    // Data and index of the chunks; its index descriptor is the recording's.
    RecordingWriter writer;
};

namespace {

using Recorder = _RecordingThreadHandle_;

Recorder instances[RECORDING_THREAD_INSTANCES];
// Guards in_use and the choice of an entry; disconnect takes it before the entry's own mutex.
std::mutex tableMutex;
std::atomic<uint64_t> splitBytes{DVR_PART_SPLIT_BYTES};
std::atomic<RecordingThread_LengthWriter> lengthWriter{nullptr};

// Writes go to the parts in units of 1024 packets, 47 pages: from a part's start on,
// every write begins and ends on a page, so the kernel never touches a page twice. One
// unit a write: it is still in the cache when the index scan reads it after the write.
// What is there after kBatchWaitMs goes as it is (the stream's own rate: about 80 KB at
// a DVB-T multiplex's), and the next write lines up with the units again.
constexpr int kWriteUnit = 1024 * DVR_TS_PACKET_BYTES;
constexpr int kBatchWaitMs = 20;

int writeLength(int fd, int32_t seconds) {
    // Loaded once, so the null test and the call see the same pointer even if it is replaced in
    // between.
    const RecordingThread_LengthWriter w = lengthWriter.load();
    return w ? w(fd, seconds) : DvrLengthFile_write(fd, seconds);
}

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(stb::clock::boxClock().monotonic()).count();
}

// mutex held.
int32_t currentLengthLocked(const Recorder* r) {
    // While idle the count stands still at idle_start. Started at 100, 15 s of earlier idling,
    // idle again since 190: at 250 the length is 190 - 100 - 15 = 75.
    const int64_t end = r->idle ? r->idle_start : nowSeconds();
    int64_t length = end - r->start_time - r->idle_seconds;
    if (length < 0) length = 0;
    if (length > INT32_MAX) length = INT32_MAX;
    return static_cast<int32_t>(length);
}

// The descriptor becomes -1, so closing again, or closing what a failed start never opened, does
// nothing. Only stop asks for the sync; a part closed at a split gets no fsync.
void closeFd(int* fd, bool sync) {
    if (*fd < 0) return;
    if (sync) fsync(*fd);
    close(*fd);
    *fd = -1;
}

int openForWriting(const std::string& name, int mode) {
    return DvrRecordingFiles_open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
}

void sendEvent(Recorder* r, int event, const char* failure) {
    if (!ICEDVR_SendEvent(ICEDVR_EVENT_RECORDING, r->tag, event)) printf("%s\n", failure);
}

// A failed write of the recording: the event, and no more writing.
void reportWriteFailure(Recorder* r, int err, const char* otherText) {
    if (err == ENOSPC) {
        printf("Recording thread: threadMain -> Write failed.  Disk full.\n");
        sendEvent(r, icedvr_record_event_disk_full,
                  "RecordingThread -> threadMain: unable to send icedvr_record_event_disk_full");
    } else {
        printf("%s", otherText);
        sendEvent(r, icedvr_record_event_write_failed,
                  "RecordingThread -> threadMain: unable to send icedvr_record_event_write_failed");
    }
    // The event has gone out with the mutex free; the lock covers only the flag, which threadMain
    // reads on its next pass.
    std::lock_guard<std::mutex> lock(r->mutex);
    r->stop_writing = true;
}

// The folder disk of a part, named once per part: resolving the path costs more than a
// write of a unit.
std::string diskOf(const char* name) {
    char disk[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    return DvrRecordingFiles_diskOf(name, disk, sizeof disk) ? std::string(disk) : std::string();
}

// Rewrites the length file when it is due (or always). False when it could not be written.
bool updateLength(Recorder* r, bool always, int* err) {
    int32_t length;
    int fd;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        fd = r->length_fd;
        length = currentLengthLocked(r);
        if (fd < 0) {
            *err = EBADF;
            return false;
        }
        // Due from 21 s ahead: with 0 written, a length of 20 returns here and 21 is written.
        if (!always && length - r->last_written <= RECORDING_LENGTH_UPDATE_SECONDS) return true;
        r->last_written = length;
    }
    // Written outside the mutex, so callers asking for the length do not wait for the disk. The
    // descriptor stays open meanwhile: stop closes it only once the thread is parked.
    if (writeLength(fd, length)) return true;
    *err = errno;
    return false;
}

bool openNextPart(Recorder* r) {
    char name[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA];
    closeFd(&r->part_fd, false);
    int fd = -1;
    // Stands when the name does not fit and no open is tried.
    int err = ENAMETOOLONG;
    std::string disk;
    if (DvrRecordingFiles_partName(r->base_name.c_str(), r->part_number + 1, name, sizeof name)) {
        fd = openForWriting(name, r->mode);
        // Saved at once, before later calls can change errno.
        err = errno;
        if (fd >= 0) disk = diskOf(name);
    }
    std::lock_guard<std::mutex> lock(r->mutex);
    if (fd < 0) {
        r->part_fd = -1;
        r->stop_writing = true;
        // The caller takes the reason from errno after a false result.
        errno = err;
        return false;
    }
    r->part_fd = fd;
    r->part_name = name;
    r->part_disk = disk;
    // Raised only once the part is open, so a failed open leaves the number of the last part that
    // exists.
    r->part_number += 1;
    // Only this count starts again. bytes_in_all and the writer's data_bytes run on, so index
    // offsets count from the start of the first part.
    r->bytes_in_part = 0;
    return true;
}

// Bytes to the next unit boundary of the current part (a whole unit when on one).
int toUnitBoundary(const Recorder* r) { return kWriteUnit - static_cast<int>(r->bytes_in_part % kWriteUnit); }

// One chunk: data first, then the index lines of what was written, in one write. No sync
// between them: what a killed process wrote stays in the page cache in the order written.
void recordChunk(Recorder* r, int fd, const char* data, int length) {
    int err = 0;
    std::string disk;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        disk = r->part_disk;
    }
    // err speaks of the data alone. When the index fails, the writer gives it up itself and the
    // recording goes on without it.
    const size_t written = RecordingWriter_write(&r->writer, fd, disk, data, static_cast<size_t>(length), &err);
    // Counted before err is looked at, because a write that failed may still have put some bytes
    // on the disk.
    r->bytes_in_all.fetch_add(written);
    r->bytes_in_part += written;
    if (err != 0) {
        char text[200];
        snprintf(text, sizeof text, "Recording thread: threadMain -> Write %d bytes from %p to fd %d failed.  Error %d %s\n",
                 length, static_cast<const void*>(data), fd, err, strerror(err));
        reportWriteFailure(r, err, text);
        // Writing ends here: the chunk is given back whole so the ring stays on packets.
        FrontEndReadThread_doneRecordData(r->reader, length);
        return;
    }
    // Tested after the write, so a chunk is never divided between parts and a part may pass the
    // limit. With 1 GiB rounded up to 1073741884 bytes and full units of 192512, the part closes
    // after unit 5578, at 1073831936 bytes.
    if (r->bytes_in_part >= r->split_bytes && !openNextPart(r)) {
        err = errno;
        char text[200];
        snprintf(text, sizeof text, "Recording thread: threadMain -> cannot create the splitted file. Error %d %s\n", err,
                 strerror(err));
        reportWriteFailure(r, err, text);
    }
    // Given back last, since the write and the index scan both read from data. A failed new part
    // changes nothing here: this chunk is already written.
    FrontEndReadThread_doneRecordData(r->reader, length);
}

void threadMain(void* argument) {
    auto* r = static_cast<Recorder*>(argument);
    for (;;) {
        std::unique_lock<std::mutex> lock(r->mutex);
        if (!r->should_run) {
            if (r->is_running) {
                // Cleared only here, at the top of a pass, when no write is under way; this is
                // what stop waits for.
                r->is_running = false;
                r->is_running_cond.notify_all();
            }
            r->should_run_cond.wait(lock, [r] { return r->should_run || r->disconnecting; });
            if (!r->should_run) return;  // disconnected
        }
        if (!r->is_running) {
            r->is_running = true;
            r->is_running_cond.notify_all();
            lock.unlock();
            // Sent with the mutex free, so stop may clear should_run meanwhile. The pass then
            // still runs to its end, on files that stop keeps open until is_running drops.
            sendEvent(r, icedvr_record_event_started,
                      "RecordingThread -> threadMain: unable to send icedvr_record_event_started");
            lock.lock();
        }
        if (r->stop_writing) {
            // Nothing more is taken from the reader; wait for the stop.
            r->should_run_cond.wait(lock, [r] { return !r->should_run; });
            // Back to the top, where is_running is cleared and the waiting stop goes on.
            continue;
        }
        const int fd = r->part_fd;
        lock.unlock();

        int err = 0;
        // Comes before the data is fetched, so the length file also advances while the reader
        // delivers nothing.
        if (!updateLength(r, false, &err)) {
            printf("RecordingLengthFileWriter_maybeUpdate: RecordingLengthFileWriter_update is failing\n");
            printf("RecordingThread -> threadMain: RecordingLengthFileWriter_maybeUpdate failed\n");
            char text[200];
            snprintf(text, sizeof text, "RecordingThread: cannot write the length file - error %d %s\n", err,
                     strerror(err));
            reportWriteFailure(r, err, text);
            continue;
        }
        const char* data = nullptr;
        int length = 0;
        // Given as both sizes of the request, to get back onto the units. After 80088 bytes (426
        // packets) it is 192512 - 80088 = 112424, or 598 packets.
        const int boundary = toUnitBoundary(r);
        FrontEndReadThread_getDataToRecordBatch(r->reader, boundary, boundary, kBatchWaitMs, &data, &length);
        // Nothing came: go round again, so that a stop is noticed.
        if (length <= 0) continue;
        {
            std::lock_guard<std::mutex> g(r->mutex);
            // Arriving data ends an idle period by itself. Idle since 50 and data at 62 adds 12 s,
            // and a later RecordingThread_idel with 0 then finds nothing to end.
            if (r->idle) {
                r->idle_seconds += nowSeconds() - r->idle_start;
                r->idle_end = nowSeconds();
                r->idle = false;
            }
        }
        recordChunk(r, fd, data, length);
    }
}

// Releases what a start made (files and names); mutex held.
void releaseFiles(Recorder* r, bool sync) {
    closeFd(&r->part_fd, sync);
    closeFd(&r->writer.index_fd, sync);
    closeFd(&r->length_fd, sync);
    r->base_name.clear();
    r->part_name.clear();
    r->part_disk.clear();
}

}  // namespace

extern "C" {

void RecordingThread_initialise(void) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (auto& r : instances) {
        // A connected entry keeps its descriptors and flags when this is called again.
        if (r.in_use) continue;
        r.part_fd = r.writer.index_fd = r.length_fd = -1;
        r.should_run = r.is_running = r.stop_writing = false;
    }
}

_RecordingThreadHandle_* RecordingThread_connect(FrontEndReadThreadHandle* reader, ICEDVR_RecordingHandle slot) {
    // Held from the search to the claim, so two callers cannot get the same entry or both connect
    // one reader.
    std::lock_guard<std::mutex> lock(tableMutex);
    for (auto& r : instances) {
        if (r.in_use && r.reader == reader) {
            printf("RecordingThread: the front-end reader already has a recorder\n");
            return nullptr;
        }
    }
    Recorder* r = nullptr;
    // Searches from the end: the first recorder gets the last entry.
    for (int i = RECORDING_THREAD_INSTANCES - 1; i >= 0 && !r; --i)
        if (!instances[i].in_use) r = &instances[i];
    if (!r) {
        printf("RecordingThread: No more available recording instance\n");
        return nullptr;
    }
    r->reader = reader;
    r->slot = slot;
    r->tag = ICEDVR_TagOf(slot);
    r->part_fd = r->writer.index_fd = r->length_fd = -1;
    r->should_run = r->is_running = r->stop_writing = r->disconnecting = false;
    r->bytes_in_all.store(0);
    // The flags are set before this, because the new thread may read them at once; with should_run
    // at 0 it parks.
    r->thread = VARER_ThreadCreate(threadMain, r, 4096, 5, "$REC");
    if (!r->thread) {
        printf("RecordingThread: unable to create threadMain\n");
        return nullptr;
    }
    // Set last, so an entry whose thread could not be created stays free.
    r->in_use = true;
    return r;
}

int RecordingThread_start(_RecordingThreadHandle_* r, const char* name, int mode, int videoPid, varer_bool h264) {
    if (!r || !name) return 0;
    std::lock_guard<std::mutex> ss(r->start_stop_mutex);
    std::lock_guard<std::mutex> lock(r->mutex);
    // Also true after a write failure: stop has to be called before the next start.
    if (r->should_run) {
        printf("Cannot start recording - recording already active\n");
        return 0;
    }
    char partName[DVR_BASE_NAME_MAX + DVR_NAME_EXTRA], indexName[sizeof partName], lengthName[sizeof partName];
    // All names are built before a file is opened, so a name that is too long leaves no file
    // behind.
    if (!DvrRecordingFiles_partName(name, 0, partName, sizeof partName) ||
        !DvrRecordingFiles_indexName(name, indexName, sizeof indexName) ||
        !DvrRecordingFiles_lengthName(name, lengthName, sizeof lengthName)) {
        printf("RecordingThread_start: Cannot create recording file '%s' - name too long\n", name);
        return 0;
    }
    r->base_name = name;
    r->part_name = partName;
    r->part_disk = diskOf(partName);
    r->part_number = 0;
    r->bytes_in_part = 0;
    r->bytes_in_all.store(0);
    r->stop_writing = false;
    r->mode = mode;
    // Fixed for the whole recording; a later RecordingThread_setSplitBytes does not move its
    // limit.
    r->split_bytes = DvrRecordingFiles_splitBytes(splitBytes.load());
    r->part_fd = openForWriting(partName, mode);
    if (r->part_fd < 0) {
        printf("RecordingThread_start: Cannot create recording file '%s' - %d %s\n", partName, errno, strerror(errno));
        releaseFiles(r, false);
        return 0;
    }
    // Reset with -1 first, so without a video PID, or when the index cannot be opened, the writer
    // holds no descriptor.
    RecordingWriter_reset(&r->writer, -1, videoPid, h264 != 0);
    if (videoPid >= 0) {
        r->writer.index_fd = openForWriting(indexName, mode);
        if (r->writer.index_fd < 0) {
            printf("RecordingThread_start: Cannot create index file '%s' - %d %s\n", indexName, errno, strerror(errno));
            releaseFiles(r, false);
            return 0;
        }
    }
    r->idle = false;
    r->length_fd = openForWriting(lengthName, mode);
    if (r->length_fd < 0) {
        printf("RecordingLengthFileWriter_start: Cannot create length file '%s' - %d %s\n", lengthName, errno,
               strerror(errno));
        printf("RecordingThread_start: Cannot create length file\n");
        releaseFiles(r, false);
        return 0;
    }
    // Taken after the files are open, so the time spent opening them is not counted as recorded.
    r->start_time = nowSeconds();
    r->last_written = 0;
    r->idle_seconds = r->idle_start = r->idle_end = 0;
    // The file holds a length from the start, and one that cannot be written fails the start
    // instead of the running thread.
    if (!writeLength(r->length_fd, 0)) {
        printf("RecordingLengthFileWriter_start: RecordingLengthFileWriter_update is failing\n");
        printf("RecordingThread_start: Cannot create length file\n");
        releaseFiles(r, false);
        return 0;
    }
    // Raised once everything is ready. The mutex is held until return, so the thread cannot ask
    // the reader for data before the reader has been told that recording is active.
    r->should_run = true;
    FrontEndReadThread_setRecordingActive(r->reader, 1);
    r->should_run_cond.notify_all();
    return 1;
}

void RecordingThread_stop(_RecordingThreadHandle_* r) {
    if (!r) return;
    // Held to the end: a new start cannot open files before the old ones are closed.
    std::lock_guard<std::mutex> ss(r->start_stop_mutex);
    {
        std::unique_lock<std::mutex> lock(r->mutex);
        // Makes a repeated stop, or the one in disconnect, harmless when nothing runs.
        if (!r->should_run) return;
        r->should_run = false;
        FrontEndReadThread_setRecordingActive(r->reader, 0);
        r->should_run_cond.notify_all();
        // The wait lets go of the mutex, which the thread needs to finish its pass and clear the
        // flag.
        r->is_running_cond.wait(lock, [r] { return !r->is_running; });
    }
    int err = 0;
    // Always written, even when less than the update interval has passed.
    if (!updateLength(r, true, &err)) {
        printf("RecordingLengthFileWriter_stop: RecordingLengthFileWriter_update is failing\n");
        printf("RecordingThread_stop: Cannot stop length file\n");
    }
    std::lock_guard<std::mutex> lock(r->mutex);
    releaseFiles(r, true);
}

void RecordingThread_disconnect(_RecordingThreadHandle_* r) {
    if (!r) return;
    // Has to come first: threadMain looks at disconnecting only while should_run is 0.
    RecordingThread_stop(r);
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->disconnecting = true;
        r->should_run_cond.notify_all();
    }
    VARER_ThreadDelete(r->thread);
    std::lock_guard<std::mutex> table(tableMutex);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->thread = nullptr;
    r->reader = nullptr;
    r->slot = nullptr;
    r->should_run = r->is_running = r->stop_writing = r->disconnecting = false;
    r->part_fd = r->writer.index_fd = r->length_fd = -1;
    // Cleared under tableMutex together with the other fields, so connect never claims a
    // half-cleared entry.
    r->in_use = false;
}

void RecordingThread_idel(_RecordingThreadHandle_* r, varer_bool idle) {
    if (!r) return;
    std::lock_guard<std::mutex> lock(r->mutex);
    const int64_t now = nowSeconds();
    // Only a change counts: a repeated idle call leaves idle_start where it was. Idle at 100 and
    // back at 130 adds 30 s.
    if (idle && !r->idle) {
        r->idle_start = now;
        printf("PVR idel begin at %ld seconds!!!\n", static_cast<long>(now - r->start_time));
    } else if (!idle && r->idle) {
        const int64_t thisTime = now - r->idle_start;
        r->idle_seconds += thisTime;
        r->idle_end = now;
        printf("PVR idel %d seconds this time\n", static_cast<int>(thisTime));
        printf("PVR idel all for %d seconds\n", static_cast<int>(r->idle_seconds));
        printf("PVR will going on at %ld seconds\n", static_cast<long>(r->idle_end - r->start_time));
    }
    r->idle = idle != 0;
}

varer_bool RecordingThread_isRecording(_RecordingThreadHandle_* r, const char* name) {
    if (!r || !name) return 0;
    std::lock_guard<std::mutex> lock(r->mutex);
    // should_run is tested too, so this gives 0 from the moment stop begins.
    return r->should_run && r->base_name == name ? 1 : 0;
}

uint64_t RecordingThread_bytesWritten(_RecordingThreadHandle_* r) { return r ? r->bytes_in_all.load() : 0; }

int32_t RecordingThread_currentLength(_RecordingThreadHandle_* r) {
    if (!r) return 0;
    std::lock_guard<std::mutex> lock(r->mutex);
    return currentLengthLocked(r);
}

// One writer for all recorders; a running one uses it from its next length update.
void RecordingThread_setLengthWriter(RecordingThread_LengthWriter writer) { lengthWriter.store(writer); }

void RecordingThread_setSplitBytes(uint64_t bytes) { splitBytes.store(bytes ? bytes : DVR_PART_SPLIT_BYTES); }

}  // extern "C"
