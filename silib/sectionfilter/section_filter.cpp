/*
 * Turns requests for a PID and table into whole sections read from a demux device. In one pass,
 * addfilter marks a descriptor pending, recalculate_filters opens its file, programs the kernel
 * and rebuilds the wait set, wait_for_data marks the readable descriptors, and get_section_data
 * takes one section from a marked one. The state field steers these steps, so a removal is only a
 * change to FILTER_FREE that the later steps notice. Methods ending in _locked expect the caller
 * to hold list_mutex, which is not recursive. Descriptors are deleted only in the destructor, so
 * pointers in the wait set outlive a removal.
 */
#include "section_filter.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/devport.h"
#include "si_crc32.h"
#include "si_tables.h"
#include "sivra_trace.h"

namespace {

constexpr int kPidPmtFirst = 33;  // fixed SI PIDs are 0..32
constexpr int kMaxOpenRetries = 4;
constexpr int kDemuxBufferSize = 64 * 1024;

}  // namespace

// Arming again simply moves the deadline, counted from now. The monotonic clock keeps it
// unaffected by changes to the wall-clock time, which matters on a device that may set its time
// from the broadcast.
void FeedTimer::arm(int seconds) {
    armed_ = true;
    due_ = stb::clock::boxClock().monotonic() + std::chrono::seconds(seconds);
}

// Once reached, this stays true on each call until the timer is armed again or disarmed.
bool FeedTimer::expired() const { return armed_ && stb::clock::boxClock().monotonic() >= due_; }

Section_filter::Section_filter(const char* path) {
    // snprintf cuts a path longer than 255 characters and still ends it with a zero. A null path
    // becomes an empty one.
    std::snprintf(device, sizeof device, "%s", path ? path : "");
}

Section_filter::~Section_filter() {
    // remove_all takes list_mutex itself, so it must run before the lock below: locking a
    // std::mutex twice on one thread is undefined behaviour.
    remove_all();
    std::lock_guard<std::mutex> lock(list_mutex);
    for (dvb_filter_desc* d : filters) {
        if (d->fd >= 0 && stb::devport::close(d->fd) < 0)
            sivra_trace(0, "ERROR: Filter close failed, %s \n", std::strerror(errno));
        delete d;
    }
    filters.clear();
}

int Section_filter::addfilter(int pid, int freq, const unsigned char* filter, const unsigned char* mask, int len,
                              int flags, int timeout) {
    std::lock_guard<std::mutex> lock(list_mutex);
    dvb_filter_desc* d = nullptr;
    // The first free descriptor is taken over along with its open demux file, if it has one, which
    // saves an open call later. The list grows only when no descriptor is free.
    for (dvb_filter_desc* f : filters)
        if (f->state == FILTER_FREE) {
            d = f;
            break;
        }
    const bool is_new = d == nullptr;
    if (is_new) d = new dvb_filter_desc;
    d->state = FILTER_PENDING;
    d->pid = pid;
    if (len > 16) sivra_trace(1, "WARNING: Filter length too long %d > %d, remaining discarded\n", len, 16);
    // Lengths outside the range are cut to it: 20 becomes 16 and -1 becomes 0. A length of 0
    // leaves the mask all zero, so the filter accepts any table on the PID.
    const int n = std::clamp(len, 0, 16);
    std::memset(d->filter, 0, sizeof d->filter);
    // A recycled descriptor still holds the bytes of its previous filter. Zero mask bytes mean "do
    // not compare", so clearing them keeps old conditions from narrowing the new filter.
    std::memset(d->mask, 0, sizeof d->mask);
    if (n > 0 && filter) std::memcpy(d->filter, filter, size_t(n));
    if (n > 0 && mask) std::memcpy(d->mask, mask, size_t(n));
    d->timeout = timeout;
    d->freq = freq;
    d->flags = flags;
    d->open_retries = 0;
    d->captured = 0;
    d->restarts = 0;
    d->readable = false;
    d->timer.disarm();
    // Serials start at 1, which leaves 0 free as the "none" answer of filter_serial. A recycled
    // descriptor gets a new number, so a caller can tell the new filter from the old one.
    d->serial = ++next_serial;
    if (is_new) {
        sivra_trace(3, "Adding new filter for pid %d to list, filter list size %d, nr_opened %d\n", pid,
                    int(filters.size()) + 1, nr_opened);
        filters.push_back(d);
        sivra_trace(4, "+Fl%03X.%03X", pid, d->filter[0]);
    }
    return 0;
}

// The arguments run pid, tid, freq here but pid, freq, filter in the longer overload. Only the low
// 8 bits of tid are kept, and the length of 1 matches the single filter and mask bytes passed by
// address.
int Section_filter::addfilter(int pid, int tid, int freq) {
    const unsigned char filter = static_cast<unsigned char>(tid);
    const unsigned char mask = 0xFF;
    return addfilter(pid, freq, &filter, &mask, 1, SF_KERNEL_CRC, 2);
}

// The caller must hold list_mutex. The early return makes a repeated removal harmless. The file
// stays open, and the filter and mask bytes keep their old values, so searches must test the state
// before comparing them.
void Section_filter::free_locked(dvb_filter_desc* d) {
    if (d->state == FILTER_FREE) return;
    if (d->fd > 0 && stb::devport::ioctl(d->fd, DMX_STOP) < 0)
        sivra_trace(0, "ERROR: Filter stop failed for demux file nr %d, error %s \n", d->fd, std::strerror(errno));
    d->pid = -1;
    d->captured = 0;
    d->state = FILTER_FREE;
    d->freq = 0;
    d->open_retries = 0;
    d->readable = false;
    d->timer.disarm();
}

void Section_filter::set_dvbfilter_reuse(dvb_filter_desc* d) {
    std::lock_guard<std::mutex> lock(list_mutex);
    free_locked(d);
}

int Section_filter::removefilter(int pid, int tid) {
    std::lock_guard<std::mutex> lock(list_mutex);
    sivra_trace(3, "Removing filter pid %x tid %x\n", pid, tid);
    int found = 0;
    // The loop does not stop at the first match because the same PID and table can be in the list
    // more than once. A count other than 1 is traced, but the result is still 0.
    for (dvb_filter_desc* d : filters) {
        if (d->state == FILTER_FREE || d->pid != pid || d->filter[0] != tid) continue;
        sivra_trace(3, "-Fi%03X.%03X.%d", pid, tid, found);
        free_locked(d);
        ++found;
    }
    if (found != 1) sivra_trace(0, "ERROR: Removed %d instances of pid %x, Tid %x\n", found, pid, tid);
    return 0;
}

int Section_filter::remove_filter_range(int pid, int tid_lo, int tid_hi) {
    std::lock_guard<std::mutex> lock(list_mutex);
    sivra_trace(4, "Removing filters from pid %x, tid %x-%x :", pid, tid_lo, tid_hi);
    int n = 0;
    for (dvb_filter_desc* d : filters) {
        // Both ends of the range are included: with 0x50 to 0x5F, tables 0x50 and 0x5F are removed
        // as well.
        if (d->state == FILTER_FREE || d->pid != pid || d->filter[0] < tid_lo || d->filter[0] > tid_hi) continue;
        sivra_trace(3, "-Fr%03X.%03X.%d", pid, d->filter[0], n++);
        free_locked(d);
    }
    return 0;
}

int Section_filter::remove_filter_pid_range(int pid_lo, int pid_hi) {
    std::lock_guard<std::mutex> lock(list_mutex);
    sivra_trace(4, "Removing filters from pid %x-%x :", pid_lo, pid_hi);
    int n = 0;
    for (dvb_filter_desc* d : filters) {
        if (d->state == FILTER_FREE || d->pid < pid_lo || d->pid > pid_hi) continue;
        // The trace has to precede free_locked, which sets the PID to -1.
        sivra_trace(3, "-Fpr%03X.%03X.%d", d->pid, d->filter[0], n++);
        free_locked(d);
    }
    return 0;
}

int Section_filter::remove_filter_freq(int freq) {
    std::lock_guard<std::mutex> lock(list_mutex);
    sivra_trace(3, "Removing filter freq %d\n", freq);
    // Free descriptors carry frequency 0, so the state test keeps them out when freq is 0.
    for (dvb_filter_desc* d : filters)
        if (d->state != FILTER_FREE && d->freq == freq) free_locked(d);
    return 0;
}

void Section_filter::remove_all() {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (dvb_filter_desc* d : filters) free_locked(d);
    sivra_trace(3, "Removed all filters\n");
}

void Section_filter::start_filters() {
    std::lock_guard<std::mutex> lock(list_mutex);
    // This only changes the state. The filter is programmed into its still open file by the next
    // recalculate_filters, with the bytes it had before.
    for (dvb_filter_desc* d : filters)
        if (d->state == FILTER_STOPPED) d->state = FILTER_PENDING;
}

void Section_filter::stop_filters() {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (dvb_filter_desc* d : filters) {
        if (d->state != FILTER_STARTED) continue;
        if (stb::devport::ioctl(d->fd, DMX_STOP) < 0) {
            sivra_trace(0, "ERROR: Filter stop failed for demux file nr %d, error %s \n", d->fd, std::strerror(errno));
            // If the stop fails, the filter stays started, so it is still waited on and read.
            continue;
        }
        d->state = FILTER_STOPPED;
        d->readable = false;
    }
}

void Section_filter::restart_all_filters() {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (dvb_filter_desc* d : filters) {
        if (d->state != FILTER_STARTED) continue;
        sivra_trace(1, "WARNING: Restarting filter for PID %x\n", d->pid);
        if (stb::devport::ioctl(d->fd, DMX_START) < 0)
            sivra_trace(0, "ERROR: Filter start failed for demux file nr %d, error %s \n", d->fd, std::strerror(errno));
        // From here on read_section_locked returns nothing for this filter until start_filters and
        // then recalculate_filters have run.
        d->state = FILTER_STOPPED;
        d->readable = false;
    }
}

// The caller must hold list_mutex and have an open file in d->fd.
void Section_filter::program_locked(dvb_filter_desc* d) {
    sivra_trace(4, "setting HW for filter pid %d, fdes %d\n", d->pid, d->fd);
    dmx_sct_filter_params p;
    // Zeroing also clears the mode bytes of the filter, which selects plain matching and not the
    // inverted kind.
    std::memset(&p, 0, sizeof p);
    p.pid = uint16_t(d->pid);
    // The kernel compares byte 0 with the table id and bytes 1 onwards with the section from its
    // fourth byte on, because the two length bytes are skipped.
    std::memcpy(p.filter.filter, d->filter, DMX_FILTER_SIZE);
    std::memcpy(p.filter.mask, d->mask, DMX_FILTER_SIZE);
    // Zero switches off the kernel's own timeout. Silence on the PID is watched by the feed timer
    // armed below and checked in check_feed_activation.
    p.timeout = 0;
    p.flags = 0;
    if (d->flags & SF_KERNEL_CRC) p.flags |= DMX_CHECK_CRC;
    if (d->flags & SF_ONESHOT) p.flags |= DMX_ONESHOT;
    sivra_trace(4, "Filter TID is %x ", d->filter[0]);
    // This counts programmings over the object's lifetime, not the filters running now: a filter
    // stopped and started again counts twice.
    ++started;
    if (stb::devport::ioctl(d->fd, DMX_SET_FILTER, &p) < 0) sivra_trace(0, "ERROR: ioctl DMX_SET_FILTER failed");
    if (stb::devport::ioctl(d->fd, DMX_START) < 0) sivra_trace(0, "ERROR: ioctl DMX_START FILTER failed");
    d->timer.disarm();
    d->timer.arm(d->timeout);
    d->state = FILTER_STARTED;
    d->readable = false;
    if (d->pid == kPidEit) sivra_trace(4, " +Fo%03X.%02X.%d ", d->pid, d->filter[0], d->captured);
}

// Call this after filters have been added, started or stopped and before the next wait, since
// wait_for_data uses the wait set built at the end. The lock is held throughout, including the
// open calls.
int Section_filter::recalculate_filters() {
    std::lock_guard<std::mutex> lock(list_mutex);
    // Files parked on free descriptors are given up only when the limit is reached. With 8 open
    // and 2 of them parked, both are closed and nr_opened drops to 6, which leaves room for two
    // pending filters without a file.
    if (nr_opened >= kMaxOpen) {
        for (dvb_filter_desc* d : filters) {
            if (d->state != FILTER_FREE || d->fd < 0) continue;
            if (stb::devport::close(d->fd) < 0) sivra_trace(0, "ERROR: Filter demux close failed\n");
            d->fd = -1;
            --nr_opened;
        }
    }
    for (dvb_filter_desc* d : filters) {
        if (d->state != FILTER_PENDING) continue;
        if (d->fd < 0) {
            if (nr_opened >= kMaxOpen) continue;  // stays pending until a file is free
            // Non-blocking mode matters because reads happen under list_mutex: if readiness is out
            // of date, the read returns at once with EAGAIN instead of holding up the other
            // threads.
            const int fd = stb::devport::open(device, O_RDONLY | O_NONBLOCK);
            if (fd < 0) {
                // errno is saved at once because the trace call may change it before perror prints
                // it.
                const int err = errno;
                sivra_trace(1, "WARNING: Failed to  open %s, balance %d for pid %x tid %x, retcode %d\n", device,
                            nr_opened, d->pid, d->filter[0], fd);
                if (sivra_traces(1)) {
                    errno = err;
                    std::perror("fopen");
                }
                // Each call makes one attempt per pending filter. Four failures leave it pending,
                // and the fifth raises the count to 5, above the limit of 4, and drops the filter.
                if (++d->open_retries > kMaxOpenRetries) {
                    sivra_trace(1, "WARNING: Filter pid %x, tid %x open retries > %d, removing filter\n", d->pid,
                                d->filter[0], kMaxOpenRetries);
                    free_locked(d);
                }
                continue;
            }
            // Guide schedules come in bursts of sections of up to 4 KiB each: a buffer of a
            // few sections lets the scan thread, which reads one section per filter per
            // pass, take a burst without losing any.
            if (stb::devport::ioctl(fd, DMX_SET_BUFFER_SIZE, (unsigned long)kDemuxBufferSize) < 0)
                sivra_trace(1, "WARNING: DMX_SET_BUFFER_SIZE %d failed for %s\n", kDemuxBufferSize, device);
            d->fd = fd;
            ++nr_opened;
        }
        program_locked(d);
    }
    // Rebuilding from scratch drops filters that were freed or stopped since the last call. The
    // two vectors are filled together, so entry i of one belongs to entry i of the other.
    wait_filters.clear();
    wait_fds.clear();
    max_fd = -1;
    for (dvb_filter_desc* d : filters) {
        if (d->state != FILTER_STARTED || d->fd < 0) continue;
        wait_filters.push_back(d);
        wait_fds.push_back(d->fd);
        max_fd = std::max(max_fd, d->fd);
    }
    return max_fd;
}

void Section_filter::check_feed_activation() {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (dvb_filter_desc* d : filters) {
        // A filter that has captured even one section is no longer watched until it is added
        // again, since only addfilter and free_locked reset the count. Filters on the fixed SI
        // PIDs are left alone however long they stay silent.
        if (d->state != FILTER_STARTED || d->pid < kPidPmtFirst || d->captured != 0) continue;
        if (!d->timer.expired()) continue;
        ++d->restarts;
        ++restarted;
        sivra_trace(3, "##Restart %s %d times: pid %x  tid %x. Started %d, restarted %d, captured %d\n", device,
                    d->restarts, d->pid, d->filter[0], started, restarted, d->captured);
        if (stb::devport::ioctl(d->fd, DMX_START) < 0) sivra_trace(0, "ERROR: ioctl DMX_START FILTER failed");
        // The timer is armed again so that a silent filter is retried once per period: with a
        // timeout of 2, one started at second 10 is due at 12, and if restarted then, at 14.
        d->timer.arm(d->timeout);
    }
}

int Section_filter::wait_for_data(int ms) {
    std::vector<pollfd> fds;
    std::vector<dvb_filter_desc*> owners;
    {
        std::lock_guard<std::mutex> lock(list_mutex);
        ++read_count;
        // Copies are taken so that poll can run without the lock and another thread can remove
        // filters in the meantime. owners[i] stays matched to fds[i].
        owners = wait_filters;
        for (int fd : wait_fds) fds.push_back(pollfd{fd, POLLIN, 0});
    }
    // poll rather than select: descriptors above FD_SETSIZE cannot be put in an fd_set.
    const int rc = stb::devport::poll(fds.data(), nfds_t(fds.size()), ms);
    if (rc <= 0) return rc;
    std::lock_guard<std::mutex> lock(list_mutex);
    for (size_t i = 0; i < fds.size(); ++i) {
        dvb_filter_desc* d = owners[i];
        // The filter may have been freed while poll was waiting, so state and file are checked
        // again under the lock. POLLERR counts as readable because the read is what fetches the
        // pending error, such as an overflow. As a result, fewer filters may be marked than rc
        // says.
        if ((fds[i].revents & (POLLIN | POLLERR)) && d->state == FILTER_STARTED && d->fd == fds[i].fd)
            d->readable = true;
    }
    return rc;
}

int Section_filter::get_section_data(dvb_filter_desc* d, char* buffer) {
    std::lock_guard<std::mutex> lock(list_mutex);
    return read_section_locked(d, buffer);
}

int Section_filter::get_section_data(dvb_filter_desc* d, char* buffer, int* pid, int* freq) {
    std::lock_guard<std::mutex> lock(list_mutex);
    const int n = read_section_locked(d, buffer);
    // Without a section both outputs are left untouched, so the caller must test the result before
    // using them.
    if (n > 0) {
        *pid = d->pid;
        *freq = d->freq;
    }
    return n;
}

int Section_filter::read_section_locked(dvb_filter_desc* d, char* buffer) {
    if (d->state != FILTER_STARTED || !d->readable) return 0;
    // The mark is used up even if the read fails, so each wait allows at most one read per filter.
    d->readable = false;
    const ssize_t n = stb::devport::read(d->fd, buffer, kSectionBufferSize);
    if (n < 0) {
        const int err = errno;
        // EOVERFLOW means that sections arrived faster than they were read and the kernel dropped
        // data. The filter keeps running, and later sections can be read as usual.
        if (err == EOVERFLOW) {
            sivra_trace(1, "WARNING: Resetting dmxdev kernel ringbuffer, overflow\n");
        } else if (err != EAGAIN) {  // readiness can be stale after a filter was re-programmed
            sivra_trace(0, "ERROR: Reading 4K into char buffer from %d, errno %d ", d->fd, err);
            if (sivra_traces(0)) {
                errno = err;
                std::perror("read @ get_section_data:");
            }
        }
        return 0;
    }
    sivra_trace(4, "Reading data loop %d from filter PID %x TID %x fileno %x nrbytes %d\n", read_count, d->pid,
                d->filter[0], d->fd, int(n));
    const auto* s = reinterpret_cast<const unsigned char*>(buffer);
    // The length is 12 bits, the low half of byte 1 and all of byte 2, and counts what follows the
    // first three bytes. Bytes 0x70 0x05 give 5, so 8 bytes must have been read. A read of 1 or 2
    // bytes is compared with 0 and rejected.
    const int header_length = n >= 3 ? ((s[1] & 0x0F) << 8 | s[2]) : -3;
    if (n != header_length + 3) {
        sivra_trace(0, "ERROR: Received section pid %x type %x incorrect length %d vs header %d\n", d->pid,
                    n > 0 ? s[0] : 0, int(n), header_length + 3);
        return 0;
    }
    // The count goes up before the CRC test, so a section with a wrong CRC still shows that the
    // feed is alive and keeps check_feed_activation from restarting it.
    ++d->captured;
    // The time and date table, id 0x70, holds only a 5-byte time and no CRC field, so checking it
    // would reject each one.
    const bool tdt = d->pid == kPidTime && s[0] == 0x70 && header_length == 5;
    if ((d->flags & SF_CHECK_CRC) && !tdt) {
        // The sum runs over the whole section including its stored CRC, which brings the result to
        // 0 when the data is intact. The stored field is extracted only for the trace.
        const uint32_t crc = ::crc32_be(0xFFFFFFFF, s, size_t(n));
        if (crc != 0) {
            const uint32_t field = n >= 4 ? uint32_t(s[n - 4]) << 24 | uint32_t(s[n - 3]) << 16 |
                                                uint32_t(s[n - 2]) << 8 | s[n - 1]
                                          : 0;
            sivra_trace(0, "ERROR: *** Received section pid %x type %x len %d CRC failed, %x != 0, rdback %x\n", d->pid,
                        s[0], int(n), crc, field);
            return 0;
        }
    }
    return int(n);
}

bool Section_filter::pid_in_list(int pid) {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (dvb_filter_desc* d : filters)
        if (d->state != FILTER_FREE && d->pid == pid) return true;
    return false;
}

bool Section_filter::pid_tid_in_list(int pid, int tid) {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (dvb_filter_desc* d : filters)
        if (d->state != FILTER_FREE && d->pid == pid && d->filter[0] == tid) return true;
    return false;
}

unsigned Section_filter::filter_serial(int pid, int tid) {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (dvb_filter_desc* d : filters)
        if ((d->state == FILTER_PENDING || d->state == FILTER_STARTED) && d->pid == pid && d->filter[0] == tid)
            return d->serial;
    return 0;
}

bool Section_filter::eit_or_time_only_in_filter_list() {
    std::lock_guard<std::mutex> lock(list_mutex);
    sivra_trace(4, "Filter list contains: ");
    // Descriptors stay in the list after removal, so once a filter has been added the result is
    // true even when all of them are free.
    bool only = !filters.empty();
    for (dvb_filter_desc* d : filters) {
        if (d->state != FILTER_PENDING && d->state != FILTER_STARTED) continue;
        sivra_trace(4, "%x.%x ", d->pid, d->filter[0]);
        if (d->pid != kPidEit && d->pid != kPidTime) only = false;
    }
    sivra_trace(4, " Eit_or_time_only_in_list is %x\n", only);
    return only;
}

void Section_filter::print_filter_list() {
    if (!sivra_traces(1)) return;
    std::lock_guard<std::mutex> lock(list_mutex);
    std::string line;
    int i = 0;
    for (dvb_filter_desc* d : filters) {
        char item[48];
        if (d->state != FILTER_FREE) {
            std::snprintf(item, sizeof item, "F%d-S%d-P%x-T%x ", i, d->state, d->pid, d->filter[0]);
            line += item;
        }
        // Free descriptors are counted although they are not printed, so the number after F is the
        // position in the list and gaps show the free ones.
        ++i;
    }
    sivra_trace(1, "%s. Total %d\n", line.c_str(), int(filters.size()));
}

unsigned int Section_filter::crc32_be(unsigned int crc, const unsigned char* data, unsigned int len) {
    // The leading :: picks the global function. Without it the name would resolve to this member,
    // which would call itself without end.
    return ::crc32_be(crc, data, len);
}

unsigned int Section_filter::crc32_le(unsigned int crc, const unsigned char* data, unsigned int len) {
    return ::crc32_le(crc, data, len);
}
