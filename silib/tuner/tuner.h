#pragma once
// Tuner: control of one DVB-T frontend ("/dev/dvb/adapter%i/frontend0", Linux DVB API
// version 3, opened through the device port) and its lock monitor.
//
// It tunes with the parameters the channel database holds for a frequency (the tuning
// table, Sdbl::fill_frontend_control) or with defaults, reads status, bit error rate,
// strength and SNR, and runs a monitor thread (TunerMonitorThread) that keeps the figures
// current and calls the quality callback with (1, null) when the reception becomes good
// and (0, null) when it is lost.
//
// Threads: the engine's caller and scan thread call tunetofreq, tuned_to and the readers;
// the monitor thread runs tuner_main_thread and the quality callback. The frontend
// descriptor is shared without a lock (the kernel serialises ioctls); the figures and flags
// are atomics and the parameters have a mutex of their own. Waits are on the box clock.
// The object owns the descriptor and the monitor thread; the database is not owned.

#include <linux/dvb/frontend.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "ormel_thread_sivra.h"
#include "sdbl.h"
#include "sivra_types.h"

class Tuner;

// The frontend monitor of one Tuner.
class TunerMonitorThread final : public COrmelThreadSivra {
public:
    explicit TunerMonitorThread(Tuner* owner) : COrmelThreadSivra(owner) {}
    void Execute(void* arg) override;
};

class Tuner {
public:
    using EventCallback = void (*)(unsigned int, void*);

    // Opens the frontend, reads its information, applies the default parameters and
    // starts the monitor. A frontend that cannot be opened is reported and every later
    // operation then fails as the device would.
    Tuner(const char* path, Sdbl* db, HF_CONN_ID hf_conn, DVB_TYPE_ID dvb_type);
    // Stops the monitor (it ends within one turn of 200 ms box time) and closes the frontend.
    ~Tuner();
    Tuner(const Tuner&) = delete;
    Tuner& operator=(const Tuner&) = delete;

    // Tunes to freq (Hz) and waits for lock up to the lock wait; freq when tuned, 0 when not.
    int tunetofreq(int freq);
    // The two halves of tunetofreq. start_tune sets the frontend to freq (FE_SET_FRONTEND
    // with the tuning table's parameters or the defaults) and returns at once: false when
    // the frontend refused them. await_lock waits up to the lock wait for freq, or until
    // interrupted() (looked at every retry wait); freq when tuned, 0 when not.
    bool start_tune(int freq);
    int await_lock(int freq, const std::function<bool()>& interrupted = nullptr);
    // start_tune set the frontend to freq less than the lock wait ago and it still
    // reports freq: its lock may be on the way (another FE_SET_FRONTEND would start it over).
    bool tuning_to(int freq);
    // 1 when the frontend reports freq (within its tolerance), full lock and a strength of
    // at least 40 %, else 0.
    int tuned_to(int freq);
    // The frequency FE_GET_FRONTEND reports; 0 on failure.
    int fe_freq();
    // FE_READ_STATUS bits; 0 on failure.
    int fe_status();
    // Nonzero when the status has the chip's DVB-H bits 0x80 or 0x100.
    int mux_is_dvbh();
    // The stored BER quality and strength (kept current by the monitor); the SNR read now.
    float fe_ber();
    float fe_strength();
    float fe_snr();
    // Read the frontend and store the strength (percent) / the BER quality; the value.
    int fe_strength_local();
    int fe_ber_local();

    void set_stb_event_callback(EventCallback cb) { event_cb.store(cb); }
    void disable_tunerevents() { events_enabled.store(false); }
    // The next quality state is reported again and quality callbacks flow; 1.
    int reset_signal_monitor_loop();

    int get_channel() const { return channel.load(); }
    void set_channel(int c) { channel.store(c); }
    int get_next_freq() const { return next_freq.load(); }
    void set_next_freq(int f) { next_freq.store(f); }

    // Waits in 100 ms steps, at most ten a second, until BER quality is below ber_limit
    // and strength and SNR above theirs; the steps taken, or 0 when it did not come.
    int wait_signal_quality(int seconds, float ber_limit, float snr_limit, float strength_limit);

    // The monitor loop (run by TunerMonitorThread until destruction).
    void tuner_main_thread();

    // How long tunetofreq waits for lock, in box milliseconds (default kDefaultLockWaitMs).
    void set_lock_wait(int ms) { lock_wait_ms.store(ms); }
    int lock_wait() const { return lock_wait_ms.load(); }
    // Largest difference (Hz) between a frequency asked for and the one the frontend
    // reports that still means the same multiplex: the frontend's own tolerance, or
    // kDefaultTolerance when it reports none.
    int frequency_tolerance() const;
    bool same_frequency(int a, int b) const;
    // The frontend descriptor is open.
    bool opened() const { return fe_fd >= 0; }

    static constexpr int kDefaultLockWaitMs = 2000;
    static constexpr int kDefaultTolerance = 250000;
    static constexpr float kMinStrength = 40.0f;

private:
    bool locked_status(int status) const { return (status & 0x1f) == 0x1f; }

    char device[256];
    int fe_fd = -1;
    dvb_frontend_info fe_info{};
    dvb_frontend_parameters fe_params{};  // fe_params_mutex
    std::mutex fe_params_mutex;
    std::atomic<EventCallback> event_cb{nullptr};
    int retry_wait_us = 50000;
    std::atomic<int> channel{-1};
    std::atomic<int> next_freq{0};
    std::atomic<bool> run{false};
    std::atomic<bool> monitor_reset{true};
    std::atomic<int> ber_quality{0};
    std::atomic<int> strength{0};
    std::atomic<float> snr{0};
    Sdbl* db;
    HF_CONN_ID hf_conn;
    DVB_TYPE_ID dvb_type;
    std::atomic<bool> events_enabled{false};
    std::atomic<int> lock_wait_ms{kDefaultLockWaitMs};
    std::atomic<int> started_freq{0};           // the last start_tune that the frontend took
    std::atomic<long long> started_ms{0};       // and its box time
    std::unique_ptr<TunerMonitorThread> monitor;
};
