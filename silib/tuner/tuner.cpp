/*
 * Controls one DVB frontend device through ioctls: sets its parameters, waits for lock and derives
 * signal figures. A caller uses tunetofreq, or start_tune followed by await_lock or tuning_to;
 * success means that tuned_to finds the right frequency, a lock and enough strength. Meanwhile a
 * monitor thread, started by the constructor and joined by the destructor, runs tuner_main_thread,
 * which refreshes the strength and error-rate figures and reports good and lost signal through a
 * callback. The two sides meet in atomics and in fe_params, which has its own mutex. Waits and
 * deadlines run on the box clock.
 */
#include "tuner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "box_wait.h"
#include "clock/clock.h"
#include "devport/devport.h"
#include "sivra_trace.h"
#include "tuner_figures.h"

namespace port = stb::devport;

namespace {

constexpr int kMonitorTurnMs = 200;
constexpr int kFullLock = FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK;
// The chip's DVB-H indication in the status word.
constexpr int kDvbhBits = 0x80 | 0x100;

// Fallback for frequencies without stored data. start_tune replaces the frequency and bandwidth
// and leaves the rest, so the AUTO fields let the frontend find code rates, constellation and
// guard interval itself.
dvb_frontend_parameters default_parameters() {
    dvb_frontend_parameters p{};
    p.frequency = 474000000;
    p.inversion = INVERSION_OFF;
    p.u.ofdm.bandwidth = BANDWIDTH_8_MHZ;
    p.u.ofdm.code_rate_HP = FEC_AUTO;
    p.u.ofdm.code_rate_LP = FEC_AUTO;
    p.u.ofdm.constellation = QAM_AUTO;
    p.u.ofdm.transmission_mode = fe_transmit_mode_t(3);
    p.u.ofdm.guard_interval = GUARD_INTERVAL_AUTO;
    p.u.ofdm.hierarchy_information = HIERARCHY_NONE;
    return p;
}

// Deadlines and turn times are differences of this value, so they follow the pace of the box clock
// and not real time.
long long box_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(stb::clock::boxClock().monotonic()).count();
}

}  // namespace

// The cast relies on the constructor passing its own this as the thread's owner.
void TunerMonitorThread::Execute(void*) { static_cast<Tuner*>(owner())->tuner_main_thread(); }

Tuner::Tuner(const char* path, Sdbl* database, HF_CONN_ID conn, DVB_TYPE_ID type)
    : db(database), hf_conn(conn), dvb_type(type) {
    // A null path becomes an empty name, and one that is too long is cut but still terminated.
    std::snprintf(device, sizeof device, "%s", path ? path : "");
    sivra_trace(4, "Opening %s\n", device);
    // Without blocking mode, reading an event when none is queued fails at once instead of holding
    // up the monitor. A failed open is reported but does not end the constructor; the monitor then
    // idles.
    fe_fd = port::open(device, O_RDWR | O_NONBLOCK);
    if (fe_fd < 0) {
        sivra_trace(0, "ERROR: Failed to  open %s\n", device);
    } else if (port::ioctl(fe_fd, FE_GET_INFO, &fe_info) < 0) {
        // Saved first, since the trace call may change errno.
        const int err = errno;
        sivra_trace(0, "ERROR: FE_GET_INFO failed: %d %s\n", err, std::strerror(err));
    } else {
        sivra_trace(3, " Front end name is %s, type is %d\n  Freq min: %u Freq max: %u\n", fe_info.name,
                    int(fe_info.type), fe_info.frequency_min, fe_info.frequency_max);
        sivra_trace(3, "  Freq step: %u, Tolerance: %u\n", fe_info.frequency_stepsize, fe_info.frequency_tolerance);
        if (fe_info.type != FE_OFDM) sivra_trace(0, "ERROR: Fronetnd %s cannot OFDM", device);
    }
    fe_params = default_parameters();
    if (fe_fd >= 0 && port::ioctl(fe_fd, FE_SET_FRONTEND, &fe_params) < 0) {
        const int err = errno;
        sivra_trace(0, "ERROR: Setting frontend parameters for %s failed\n", device);
        sivra_trace(0, "Tuner::: %s\n", std::strerror(err));
    }
    // Quality callbacks flow only after reset_signal_monitor_loop; cleared before the
    // monitor starts, so a reset that comes early is not undone by the monitor's start.
    events_enabled.store(false);
    // Must be set before the thread starts, or its loop could end at once. Start comes last
    // because the thread uses the descriptor, fe_info and fe_params filled in above.
    run.store(true);
    monitor = std::make_unique<TunerMonitorThread>(this);
    monitor->Start(nullptr);
}

Tuner::~Tuner() {
    run.store(false);
    // The monitor looks at the run flag at least every turn (200 ms of box time).
    if (monitor->Stop(5000) == ETIMEDOUT) {
        sivra_trace(0, "ERROR: frontend monitor of %s did not end within 5 s\n", device);
        // Waits without a limit: the thread works on this object and its descriptor, so neither
        // may go while it runs. For the same reason the close comes after the join.
        monitor->Stop();
    }
    monitor.reset();
    if (fe_fd >= 0) port::close(fe_fd);
}

// The fallback serves when the frontend reports a tolerance of 0.
int Tuner::frequency_tolerance() const {
    return fe_info.frequency_tolerance > 0 ? int(fe_info.frequency_tolerance) : kDefaultTolerance;
}

// The difference is taken in 64 bits so that two distant int values cannot overflow. The limit is
// inclusive: with a tolerance of 1000, 474001000 matches 474000000 and 474001001 does not.
bool Tuner::same_frequency(int a, int b) const {
    const long long d = (long long)a - (long long)b;
    return (d < 0 ? -d : d) <= frequency_tolerance();
}

int Tuner::tunetofreq(int freq) {
    // When the parameters are refused, the call can still succeed if the frontend already sits
    // locked on this frequency.
    if (!start_tune(freq)) return tuned_to(freq) ? freq : 0;  // nothing to wait for
    return await_lock(freq);
}

bool Tuner::start_tune(int freq) {
    dvb_frontend_parameters p;
    {
        // The monitor reads the frequency under the same mutex. The ioctl further down works on
        // the copy p, so the lock is not held during device access.
        std::lock_guard<std::mutex> g(fe_params_mutex);
        fe_params.frequency = std::uint32_t(freq);
        // 7 MHz applies up to 399999999 Hz, 8 MHz from 400000000 Hz.
        fe_params.u.ofdm.bandwidth = freq <= 399999999 ? BANDWIDTH_7_MHZ : BANDWIDTH_8_MHZ;
        p = fe_params;
    }
    dvb_frontend_parameters stored{};
    if (db && db->fill_frontend_control(dvb_type, hf_conn, freq, &stored)) {
        sivra_trace(1, "WARNING: Using FE data from scanned db for freq %d\n", freq);
        // Stored parameters replace the whole default set in p. fe_params keeps the requested
        // frequency, which the monitor checks against the frontend's range.
        p = stored;
    } else {
        sivra_trace(1, "WARNING: Using default fe data for freq %d\n", freq);
    }
    const bool set = port::ioctl(fe_fd, FE_SET_FRONTEND, &p) == 0;
    if (!set) sivra_trace(0, "ERROR: Setting frontend parameters for %s failed\n", device);
    // The time is stored before the frequency, and tuning_to reads them the other way round, so
    // whoever sees the new frequency does not pair it with the old start time. A refused setting
    // stores 0, which tuning_to takes as no tune in progress.
    started_ms.store(box_ms_now());
    started_freq.store(set ? freq : 0);
    return set;
}

// Tells whether a tune to freq was started less than the lock wait ago and the frontend still
// reports that frequency. It does not look at the lock, so it can stay true after locking. The
// device is asked last, when the cheap checks have passed.
bool Tuner::tuning_to(int freq) {
    const int started = started_freq.load();
    return started != 0 && same_frequency(started, freq) && box_ms_now() - started_ms.load() < lock_wait_ms.load() &&
           same_frequency(fe_freq(), freq);
}

int Tuner::await_lock(int freq, const std::function<bool()>& interrupted) {
    if (tuned_to(freq)) return freq;
    // Real DVB-T frontends take up to about two seconds to lock: look again every retry
    // wait until the lock wait is over, or until the frontend itself gives up (FE_TIMEDOUT
    // without a signal: nothing on this frequency).
    const long long until = box_ms_now() + lock_wait_ms.load();
    for (int attempt = 1;; ++attempt) {
        sivra_trace(3, "%d ", attempt);
        // The wait is kept in microseconds and the sleep takes milliseconds. An interrupted sleep
        // ends the wait with 0, like a failed lock.
        if (!box_sleep(retry_wait_us / 1000, interrupted)) return 0;
        if (tuned_to(freq)) return freq;
        const int status = fe_status();
        if ((status & FE_TIMEDOUT) && !(status & FE_HAS_SIGNAL)) {
            sivra_trace(3, "No signal on freq %d\n", freq);
            return 0;
        }
        // Tested after the look at the frontend, so even a lock wait of 0 gets one retry; the last
        // look may come up to about one retry wait late.
        if (box_ms_now() >= until) return 0;
    }
}

// Answers 1 or 0, not the frequency. A failed status read gives 0 and so counts as unlocked. A
// failed strength read falls back on the last stored figure; a good one also updates the figure
// fe_strength returns.
int Tuner::tuned_to(int freq) {
    const int reported = fe_freq();
    if (!same_frequency(reported, freq)) {
        sivra_trace(3, "Tuner freq %d != in freq %d. ", reported, freq);
        sivra_trace(4, "\n");
        return 0;
    }
    const int status = fe_status();
    if (!locked_status(status)) {
        sivra_trace(3, "No Lock, Status %x ", unsigned(status));
        sivra_trace(4, "\n");
        return 0;
    }
    const float s = float(fe_strength_local());
    if (s < kMinStrength) {
        sivra_trace(3, "Strength %f below accepted %f ", double(s), double(kMinStrength));
        sivra_trace(4, "\n");
        return 0;
    }
    return 1;
}

int Tuner::fe_freq() {
    dvb_frontend_parameters p{};
    if (port::ioctl(fe_fd, FE_GET_FRONTEND, &p) < 0) {
        sivra_trace(0, "ERROR: Getting frontend parameters for %s failed\n", device);
        return 0;
    }
    return int(p.frequency);
}

int Tuner::fe_status() {
    fe_status_t s{};
    if (port::ioctl(fe_fd, FE_READ_STATUS, &s) < 0) {
        sivra_trace(0, "ERROR: FE_READ_STATUS failed for %s failed\n", device);
        return 0;
    }
    return int(s);
}

int Tuner::mux_is_dvbh() {
    const int s = fe_status();
    if (s & kDvbhBits) {
        sivra_trace(4, "DVB-H channel, status is %x", unsigned(s));
        // Returns the matching bits themselves, so callers may get 0x80, 0x100 or 0x180 and should
        // test for nonzero.
        return s & kDvbhBits;
    }
    return 0;
}

// Returns the figure last stored by fe_ber_local without asking the device; fe_strength does the
// same for strength.
float Tuner::fe_ber() { return float(ber_quality.load()); }

float Tuner::fe_strength() { return float(strength.load()); }

float Tuner::fe_snr() {
    std::uint16_t raw = 0;
    if (port::ioctl(fe_fd, FE_READ_SNR, &raw) < 0) {
        sivra_trace(0, "ERROR: FE_READ_STATUS failed for %s failed\n", device);
        // A failed read gives the last good figure rather than an error value.
        return snr.load();
    }
    // x serves the trace line alone: a raw low byte of 0xf0 shows as 15, and 0xff would give 0 but
    // is shown as 1. The result comes from fe_snr_db, which also takes the lock state.
    const int x = 255 - (raw & 0xff);
    const float db_value = fe_snr_db(raw, locked_status(fe_status()));
    sivra_trace(4, "SNR readback is %04x", unsigned(raw));
    sivra_trace(4, "corrected snr %d log value %3.2f\n", x == 0 ? 1 : x, double(db_value));
    snr.store(db_value);
    return db_value;
}

int Tuner::fe_strength_local() {
    std::uint16_t raw = 0;
    const int rc = port::ioctl(fe_fd, FE_READ_SIGNAL_STRENGTH, &raw);
    if (rc < 0) {
        sivra_trace(0, "ERROR: FE_READ_STRENGTH failed for %s failed, rc is %d\n", device, rc);
        return strength.load();
    }
    // Both the monitor and callers of tuned_to store here, so the value read back may be the other
    // thread's newer one.
    strength.store(fe_strength_percent(raw));
    return strength.load();
}

int Tuner::fe_ber_local() {
    std::uint32_t v = 0;
    if (port::ioctl(fe_fd, FE_READ_BER, &v) < 0) {
        sivra_trace(0, "ERROR: FE_READ_STATUS failed for %s failed\n", device);
        return ber_quality.load();
    }
    sivra_trace(4, "BER readback is %08x", v);
    ber_quality.store(fe_ber_quality(v));
    return ber_quality.load();
}

int Tuner::reset_signal_monitor_loop() {
    sivra_trace(1, "WARNING: Resetting signal monitor\n");
    // This is a request: state and sums are locals of the monitor thread, which clears them itself
    // on its next pass. Since state goes back to good, a signal that is still bad is reported as
    // lost again.
    monitor_reset.store(true);
    events_enabled.store(true);
    return 1;
}

// Looks ten times per second of box time and returns the number of the look that passed, so 1
// means at once and 0 means not within the time. For 3 seconds that is up to 30 looks. fe_snr
// stands last because it reads the device, while the other two return stored figures.
int Tuner::wait_signal_quality(int seconds, float ber_limit, float snr_limit, float strength_limit) {
    const int steps = seconds * 10;
    for (int i = 1; i <= steps; ++i) {
        if (fe_ber() < ber_limit && fe_strength() > strength_limit && fe_snr() > snr_limit) return i;
        box_sleep(100);
        if (i % 10 == 0) {
            std::fputc('.', stdout);
            std::fflush(stdout);
        }
    }
    return 0;
}

void Tuner::tuner_main_thread() {
    int state = 1;  // the state last reported: 1 good, 0 lost
    long long locked_ms = 0, not_locked_ms = 0, quality_sum = 0;
    const auto stopping = [this] { return !run.load(); };
    while (run.load()) {
        std::uint32_t freq;
        {
            std::lock_guard<std::mutex> g(fe_params_mutex);
            freq = fe_params.frequency;
        }
        // Without a frontend there is nothing to watch (its open was reported once).
        if (fe_fd < 0) {
            box_sleep(kMonitorTurnMs, stopping);
            continue;
        }
        if (freq < fe_info.frequency_min || freq > fe_info.frequency_max) {
            // Off the frontend's range the figures are zeroed, so readers do not see those of the
            // former frequency. The last reported state stays as it is and no callback is made.
            ber_quality.store(0);
            strength.store(0);
            box_sleep(kMonitorTurnMs, stopping);
            continue;
        }
        const long long start = box_ms_now();
        pollfd pf{fe_fd, POLLIN, 0};
        const int rc = box_wait(
            kMonitorTurnMs,
            [&](int ms) {
                // The wait may call this several times, so events of an earlier poll are cleared
                // first.
                pf.revents = 0;
                return port::poll(&pf, 1, ms);
            },
            stopping);
        // The event is read to take it off the queue; its content is not used, because the status
        // is read afresh below.
        if (rc > 0 && (pf.revents & POLLIN)) {
            dvb_frontend_event ev{};
            if (port::ioctl(fe_fd, FE_GET_EVENT, &ev) < 0) sivra_trace(1, "WARNING: Failed to read fe event\n");
        } else if (rc < 0 && sivra_traces(0)) {
            std::perror("Lock poll thread: ");
        }
        if (!run.load()) break;

        const int status = fe_status();
        fe_strength_local();
        const int quality = fe_ber_local();
        // exchange takes and clears the request in one step, so a reset arriving just after it is
        // kept for the next pass.
        if (monitor_reset.exchange(false)) {
            state = 1;
            locked_ms = not_locked_ms = quality_sum = 0;
        }
        const long long took = box_ms_now() - start;
        if (status & 0x1f)
            locked_ms += took;
        else
            not_locked_ms += took;
        quality_sum += quality;
        sivra_trace(3, "Locked %d, not_locked %d, working %4.2f %%, quality_sum %d\n", int(locked_ms),
                    int(not_locked_ms), not_locked_ms > 0 ? double(locked_ms) * 100.0 / double(not_locked_ms) : 0.0,
                    int(quality_sum));

        const bool full = (status & kFullLock) == kFullLock;
        // Loaded once, so the null check and the call use the same pointer. The callback runs on
        // the monitor thread; destroying the Tuner from it would make the thread join itself.
        const EventCallback cb = event_cb.load();
        // The gap between the limits stops a signal at the edge from flapping: quality 9 or a
        // missing lock bit means lost, 11 with full lock means good, and 10 with full lock keeps
        // the present state. The state changes even while callbacks are off, so a change missed
        // then is not reported later.
        if (state == 0) {
            if (full && quality >= 11) {
                sivra_trace(1, "WARNING: FE quality OK\n");
                if (cb && events_enabled.load()) cb(1, nullptr);
                state = 1;
            }
        } else if (!(full && quality >= 10)) {
            sivra_trace(1, "WARNING: FE quality lost\n");
            if (cb && events_enabled.load()) cb(0, nullptr);
            state = 0;
        }
    }
}
