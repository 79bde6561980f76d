#pragma once
// A channel sweep over the simulated (or real) adapters: one Sivra engine per adapter
// over one channel database, the frequencies shared out among them, each engine staying
// on a multiplex until its services and its guide are in. The scan command sivra-scan,
// its tests and the sweep benchmark run it.
//
// run_sweep blocks the calling thread; it runs one worker thread per engine, and
// on_result is called (serialised, from the workers) once per frequency in the order
// given, as soon as that frequency and every one before it are done.

#include <functional>
#include <string>
#include <vector>

struct SweepOptions {
    std::vector<int> frequencies;  // Hz
    int engines = 3;               // adapters 0..engines-1 (at most kMaxEngines)
    // Stay until the whole guide scan is done; false: until present/following is in.
    bool full_guide = true;
    int guide_limit_seconds = 60;  // box seconds on one multiplex's guide at most
    int result_limit_seconds = 60;  // box seconds for the engine's tune result at most
    int lock_wait_ms = 2000;       // the frontends' lock wait (box ms)
    std::string database = "/tmp/dvb_info.db";  // box path
    // The network whose TOT gives the box its time zone; empty: the library's default.
    std::string zone_network;
    // While a multiplex's guide is awaited: its frequency, the guide table awaited, the
    // events its engine stored so far and the box seconds left. Called from the workers,
    // when the table changes and every 10 box seconds.
    std::function<void(int freq, int table, int stored, int seconds_left)> on_wait;
};

struct SweepResult {
    int frequency = 0;
    int result = -1;       // 0 the multiplex was scanned, -1 it was not
    std::string reason;    // why not: "no lock", "no data", ...
    int services = 0;      // channels the database holds on the frequency
    int guide_events = 0;  // guide events of those channels
    int adapter = -1;
    double box_seconds = 0;  // box time spent on the frequency
};

// The 57 E-channel frequencies of the sweep (e_channels.h).
std::vector<int> default_sweep_frequencies();

// The number of engines the database keeps scan tables for.
int max_sweep_engines();

// Runs the sweep. 0 when it ran (whatever it found); 1 when the database could not be
// opened or no engine has a frontend, with *error saying why.
int run_sweep(const SweepOptions& options, const std::function<void(const SweepResult&)>& on_result,
              std::string* error);
