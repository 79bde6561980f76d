#pragma once
// Section_filter: the section filters of one adapter's demultiplexer
// ("/dev/dvb/adapter%i/demux0", Linux DVB demux interface, opened through the device
// port).
//
// It keeps a list of filter descriptors, programs pending ones into the kernel, waits
// for data on all started ones at once and reads whole sections, checking their length
// and, on request, their CRC-32. Descriptors are recycled: a removed filter keeps its
// open demux file for the next filter, and at most 8 demux files are open per adapter.
//
// Threads: the engine's scan thread adds filters, programs them, waits and reads; other
// threads may only remove filters (remove_all in a multiplex-scan request). Every
// operation that reads or changes descriptors takes the list mutex, except the blocking
// wait. flist() hands out the list for walking: its shape (which descriptors exist)
// changes only on the scan thread, so the scan thread may walk it unlocked; the
// descriptors' fields are to be read through the operations. The object owns the
// descriptors and their demux files.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "clock/clock.h"

// Filter flags (dvb_filter_desc::flags).
enum SectionFilterFlags {
    SF_ONESHOT = 1,     // DMX_ONESHOT
    SF_CHECK_CRC = 2,   // check each section's CRC-32 on reception
    SF_KERNEL_CRC = 4,  // let the kernel check it (DMX_CHECK_CRC)
};

// Filter states (dvb_filter_desc::state).
enum SectionFilterState {
    FILTER_FREE = 0,
    FILTER_PENDING = 1,  // to be programmed
    FILTER_STARTED = 2,
    FILTER_STOPPED = 3,
};

// The feed-activation timer of a filter: a one-shot deadline on the box clock, read by
// polling (it delivers nothing).
class FeedTimer {
public:
    void arm(int seconds);
    void disarm() { armed_ = false; }
    bool armed() const { return armed_; }
    // Armed and its deadline reached.
    bool expired() const;

private:
    bool armed_ = false;
    stb::clock::Duration due_{0};
};

// One filter.
struct dvb_filter_desc {
    int pid = -1;                 // -1 while free
    unsigned char filter[16]{};   // filter[0]: table identifier
    unsigned char mask[16]{};
    int flags = 0;                // SectionFilterFlags
    int fd = -1;                  // open demux file, -1 when none
    int captured = 0;             // sections received since the filter was added
    int state = FILTER_FREE;      // SectionFilterState
    int freq = 0;                 // frequency (Hz) the filter belongs to
    int open_retries = 0;         // failed attempts to open the demux file
    FeedTimer timer;              // feed activation
    int timeout = 0;              // seconds without a section before it is started again
    int restarts = 0;             // times it was started again
    bool readable = false;        // the last wait found its file readable
    unsigned serial = 0;          // distinguishes the filters this descriptor has carried

    int tid() const { return filter[0]; }
};

class Section_filter {
public:
    // device: box path of the demux device (up to 255 characters).
    explicit Section_filter(const char* device);
    // Removes all filters, closes every demux file and frees the descriptors.
    ~Section_filter();
    Section_filter(const Section_filter&) = delete;
    Section_filter& operator=(const Section_filter&) = delete;

    static constexpr int kMaxOpen = 8;
    static constexpr int kSectionBufferSize = 4096;

    // Adds a filter (len filter and mask bytes, at most 16 used); returns 0. A filter
    // already in the list is added again as a second descriptor.
    int addfilter(int pid, int freq, const unsigned char* filter, const unsigned char* mask, int len, int flags,
                  int timeout);
    // One-byte filter on table tid (mask 0xFF), kernel CRC check, 2 s feed timeout.
    int addfilter(int pid, int tid, int freq);

    // Removal: the matching descriptors become free (their files stay open). All return 0.
    int removefilter(int pid, int tid);
    int remove_filter_range(int pid, int tid_lo, int tid_hi);
    int remove_filter_pid_range(int pid_lo, int pid_hi);
    int remove_filter_freq(int freq);
    void remove_all();
    // Frees one descriptor.
    void set_dvbfilter_reuse(dvb_filter_desc* d);

    // Stopped filters become pending.
    void start_filters();
    // Started filters get DMX_STOP and become stopped.
    void stop_filters();
    // Started filters get DMX_START again and become stopped (pending on start_filters).
    void restart_all_filters();
    // Opens and programs pending filters and rebuilds the wait set; the highest
    // descriptor in it, -1 when it is empty.
    int recalculate_filters();
    // Starts again the filters on PIDs 33 and above that captured nothing in their time.
    void check_feed_activation();

    // Waits at most ms milliseconds (real time) for a started filter to have data; the
    // number of readable filters, 0 on time-out, -1 on error (errno set). Blocks; takes
    // no lock while it waits.
    int wait_for_data(int ms);
    // Reads one section of a filter the last wait found readable into buffer (4096
    // bytes); its length in bytes, or 0 for none (nothing ready, a read error, a length
    // that is not the header's, a wrong CRC).
    int get_section_data(dvb_filter_desc* d, char* buffer);
    // The same, also giving the filter's PID and frequency as they were when the section
    // was read (another thread may free the descriptor right after).
    int get_section_data(dvb_filter_desc* d, char* buffer, int* pid, int* freq);

    std::list<dvb_filter_desc*>& flist() { return filters; }
    bool pid_in_list(int pid);
    bool pid_tid_in_list(int pid, int tid);
    // The serial of the pending or started filter of pid and tid, 0 when none: a new
    // serial means the filter was added anew.
    unsigned filter_serial(int pid, int tid);
    // True when the list has a descriptor and every pending or started one is on PID 18
    // (guide) or 20 (time).
    bool eit_or_time_only_in_filter_list();
    // Writes the filters to standard error whatever the trace level.
    void print_filter_list();

    // MPEG-2 CRC-32 and its reflected variant (see si_crc32.h).
    static unsigned int crc32_be(unsigned int crc, const unsigned char* data, unsigned int len);
    static unsigned int crc32_le(unsigned int crc, const unsigned char* data, unsigned int len);

    // Counters for traces and tests.
    int nr_opened_now() const { return nr_opened; }
    int started_count() const { return started; }
    int restarted_count() const { return restarted; }

private:
    void free_locked(dvb_filter_desc* d);
    void program_locked(dvb_filter_desc* d);
    int read_section_locked(dvb_filter_desc* d, char* buffer);

    std::list<dvb_filter_desc*> filters;
    std::mutex list_mutex;
    char device[256];
    int read_count = 0;
    int nr_opened = 0;
    int max_fd = -1;
    int started = 0;
    int restarted = 0;
    unsigned next_serial = 0;
    // The wait set: the started filters and their files, as handed to poll.
    std::vector<dvb_filter_desc*> wait_filters;
    std::vector<int> wait_fds;
};
