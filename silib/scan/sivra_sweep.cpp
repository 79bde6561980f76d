/*
 * Worker threads, one per engine with a frontend, claim frequency indexes from a shared counter
 * until none are left. For each, the engine tunes, its callback fills in a job that the worker
 * waits on, and the worker then polls the engine's guide progress before counting what the
 * database holds. Results finished out of order are held back until the earlier ones are in.
 * Limits and durations are in box time. Engines must be gone before the jobs and the database they
 * use.
 */
#include "sivra_sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "box_wait.h"
#include "clock/clock.h"
#include "e_channels.h"
#include "si_tables.h"
#include "sdbl.h"
#include "sivra.h"

namespace {

// Marks a job still unanswered; the wait and the check after it both compare with this value.
constexpr int kNoResult = 1;
constexpr int kGuideLookMs = 50;
constexpr double kWaitTellSeconds = 10;  // box seconds between reports of the same wait

double box_now_seconds() {
    return std::chrono::duration<double>(stb::clock::boxClock().monotonic()).count();
}

// One tune request's result, written by the engine's scan thread. Jobs live until the
// sweep ends: a late callback of a request given up on still finds its job.
struct Job {
    std::mutex m;
    std::condition_variable cv;
    int result = kNoResult;
};

void tune_result(void* ctx, int result) {
    auto* job = static_cast<Job*>(ctx);
    std::lock_guard<std::mutex> g(job->m);
    job->result = result;
    job->cv.notify_all();
}

// Hands out the frequencies and puts the results out in order.
class Sweep {
public:
    Sweep(const SweepOptions& o, const std::function<void(const SweepResult&)>& out)
        : options(o), on_result(out), done(o.frequencies.size()), ready(o.frequencies.size(), false) {}

    // The atomic increment gives each worker a different index. The counter runs on past the end:
    // with two frequencies, a third call gets 2 and returns false.
    bool next(std::size_t* index) {
        const std::size_t i = next_index.fetch_add(1);
        if (i >= options.frequencies.size()) return false;
        *index = i;
        return true;
    }

    // If index 2 finishes first it is only stored; 0 then puts out itself, and 1 puts out 1 and 2.
    // The callback runs under out_mutex, so a slow one holds up other workers that are finishing.
    void finish(std::size_t i, const SweepResult& r) {
        std::lock_guard<std::mutex> g(out_mutex);
        done[i] = r;
        ready[i] = true;
        while (printed < done.size() && ready[printed]) {
            if (on_result) on_result(done[printed]);
            ++printed;
        }
    }

    const SweepOptions& options;

private:
    const std::function<void(const SweepResult&)>& on_result;
    std::atomic<std::size_t> next_index{0};
    std::mutex out_mutex;
    std::vector<SweepResult> done;
    std::vector<bool> ready;
    std::size_t printed = 0;
};

// A failed query leaves n untouched and so reads as 0.
int count(Sdbl& db, const char* sql, int freq) {
    int n = 0;
    db.sql_get_int(n, 0, sql, {freq});
    return n;
}

SweepResult scan_one(Sdbl& db, Sivra& engine, int freq, const SweepOptions& o,
                     std::vector<std::unique_ptr<Job>>& jobs) {
    SweepResult r;
    r.frequency = freq;
    r.adapter = engine.adapter_number();
    const double start = box_now_seconds();
    // Held by pointer so that the job's address, given to the engine, stays valid as the vector
    // grows.
    jobs.push_back(std::make_unique<Job>());
    Job& job = *jobs.back();
    if (engine.tune_to_freq(freq, &job, &tune_result) == 0) {
        r.reason = "no lock";
    } else {
        int result;
        {
            std::unique_lock<std::mutex> lock(job.m);
            stb::clock::boxClock().waitFor(lock, job.cv, std::chrono::seconds(o.result_limit_seconds),
                                           [&] { return job.result != kNoResult; });
            // Copied under the lock, since a late callback may still write to the job.
            result = job.result;
        }
        if (result == kNoResult) {
            r.reason = "no result";
        } else if (result != 0) {
            r.reason = "no data";
        } else {
            // Set before the guide wait, so running into the guide limit still counts as scanned.
            r.result = 0;
            // The guide phase has begun: stay until the guide (or its present/following
            // table) is in, or the limit, saying what is awaited.
            const double until = box_now_seconds() + o.guide_limit_seconds;
            int told_table = -1;
            double told_at = 0;
            while (box_now_seconds() < until) {
                const bool running = engine.eit_scan_running();
                if (!running) break;
                const int table = engine.eit_scan_table();
                // Without the full guide, the engine moving on to another table ends the stay.
                if (!o.full_guide && table != kTidPresentFollowing) break;
                const double now = box_now_seconds();
                if (o.on_wait && (table != told_table || now - told_at >= kWaitTellSeconds)) {
                    o.on_wait(freq, table, engine.get_eit_stored(), int(until - now));
                    told_table = table;
                    told_at = now;
                }
                box_sleep(kGuideLookMs);
            }
        }
    }
    // Counted even without a lock, so channels stored by an earlier scan can show up beside a
    // result of -1.
    r.services = count(db, "SELECT count(*) FROM kanalid WHERE freq = ?;", freq);
    r.guide_events = count(db,
                           "SELECT count(*) FROM epg_db.epglist WHERE channel IN (SELECT channel FROM kanalid WHERE "
                           "freq = ?);",
                           freq);
    r.box_seconds = box_now_seconds() - start;
    return r;
}

}  // namespace

std::vector<int> default_sweep_frequencies() { return e_channel_frequencies(); }

int max_sweep_engines() { return SDBL_MAX_ADAPTERS; }

int run_sweep(const SweepOptions& o, const std::function<void(const SweepResult&)>& on_result, std::string* error) {
    std::unique_ptr<Sdbl> db;
    try {
        db = std::make_unique<Sdbl>(o.database.c_str());
    } catch (const no_file_error& e) {
        *error = o.database + ": " + e.what();
        return 1;
    }
    if (!o.zone_network.empty()) db->set_preferred_provider(o.zone_network.c_str());
    // A request for 0 engines becomes 1, and one above the maximum is cut to it.
    const int n = std::clamp(o.engines, 1, max_sweep_engines());
    std::vector<std::unique_ptr<Sivra>> engines;
    for (int a = 0; a < n; ++a) {
        auto e = std::make_unique<Sivra>(a, 0, 0, db.get(), true, nullptr);
        // Skipped adapters leave no gap: without adapter 0, engines[0] drives adapter 1.
        if (!e->has_frontend()) continue;
        e->set_lock_wait(o.lock_wait_ms);
        e->set_scan(true);
        engines.push_back(std::move(e));
    }
    if (engines.empty()) {
        *error = "no adapter has a frontend";
        return 1;
    }
    Sweep sweep(o, on_result);
    std::vector<std::thread> workers;
    // Sized before the threads start, so each worker grows only its own inner vector and needs no
    // lock.
    std::vector<std::vector<std::unique_ptr<Job>>> jobs(engines.size());
    for (std::size_t k = 0; k < engines.size(); ++k)
        workers.emplace_back([&, k] {
            std::size_t i;
            while (sweep.next(&i)) sweep.finish(i, scan_one(*db, *engines[k], o.frequencies[i], o, jobs[k]));
        });
    for (auto& w : workers) w.join();
    // Left to scope exit, the jobs, declared later, would be destroyed first while an engine could
    // still report into one.
    engines.clear();  // before the jobs and the database
    return 0;
}
