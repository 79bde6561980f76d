/*
 * Turns remote-control keys from several sources into press, repeat and release events for one
 * callback, made from a single thread. Callers in this process append Actions to a global queue
 * under a mutex and signal an eventfd, while text lines from the FIFO become the same Actions
 * through parseCommand. Driver::run polls both beside a stop event and hands each Action to apply,
 * which tracks the one key held down. The queue and its wake descriptor belong to no Driver, so
 * keys queued before one starts wait for it.
 */
#include "remote/remote_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "boxroot/boxroot.h"
#include "irinput/sim_irinput.h"
#include "remote/remote_keys.h"

namespace stb::remote {

namespace {

using Clock = std::chrono::steady_clock;

// The in-process queue, shared by every caller and the one driver thread.
std::mutex gQueueMutex;
std::deque<Action> gQueue;
// Made on first use by whichever side comes first, and left open by Driver::stop, so a later
// Driver polls the same descriptor. Guarded by gQueueMutex.
int gWakeFd = -1;

int wakeFd() {
    std::lock_guard<std::mutex> g(gQueueMutex);
    if (gWakeFd < 0) gWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return gWakeFd;
}

void queue(std::initializer_list<Action> actions) {
    // Fetched before the lock below, because wakeFd takes the same non-recursive mutex and would
    // deadlock inside it.
    const int fd = wakeFd();
    {
        std::lock_guard<std::mutex> g(gQueueMutex);
        // Without a running driver nobody takes them: keep the latest few only.
        constexpr std::size_t kMaxQueued = 256;
        // The whole list goes in under one lock, so another thread's key cannot land between the
        // down and up of a click.
        gQueue.insert(gQueue.end(), actions.begin(), actions.end());
        while (gQueue.size() > kMaxQueued) gQueue.pop_front();
    }
    // Signalled only after the actions are in the queue, so the woken thread finds them there.
    const std::uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0) {
        // The counter cannot overflow in practice; the driver drains the queue anyway.
    }
}

// Empties the queue by swapping, so the lock is released before any event is delivered and callers
// do not wait for the callback.
std::deque<Action> takeQueued() {
    std::lock_guard<std::mutex> g(gQueueMutex);
    std::deque<Action> out;
    out.swap(gQueue);
    return out;
}

// Makes each directory above the file but not the file itself: for "/a/b/keys" it makes "/a", then
// "/a/b". Starting at index 1 skips the leading slash, and a directory that exists already is no
// failure.
bool makeParents(const std::string& file) {
    for (std::size_t i = 1; i < file.size(); ++i) {
        if (file[i] != '/') continue;
        const std::string dir = file.substr(0, i);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

class Driver {
public:
    Driver(stb_remote_deliver_fn deliver, void* ctx) : deliver_(deliver), ctx_(ctx) {}
    ~Driver() { stop(); }

    // On false the object may hold open descriptors; the destructor closes them.
    bool start() {
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0) {
            std::fprintf(stderr, "stb remote: cannot make the driver's stop event: %s\n", std::strerror(errno));
            return false;
        }
        // On the box (no root) there is no FIFO to make, and its path would be the machine's
        // own root: keys come from this process and the VNC viewer only.
        if (!boxroot::onBox() && !openFifo()) return false;
        // Started last, since run reads the descriptors without a lock and they must not change
        // while it lives.
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        // The thread is joined before the descriptors are closed, so it never polls a closed or
        // reused number. A second call finds nothing to join and both descriptors at -1.
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stopFd_, &one, sizeof one);
            thread_.join();
        }
        if (fifoFd_ >= 0) ::close(fifoFd_);
        if (stopFd_ >= 0) ::close(stopFd_);
        fifoFd_ = stopFd_ = -1;
    }

private:
    bool openFifo() {
        fifo_ = boxroot::path(fifoBoxPath());
        struct stat st {};
        // A FIFO that is already there is kept; anything else at the path is unlinked and
        // replaced. The unlink result is ignored because usually nothing is there, and if
        // something stays, mkfifo fails and is reported.
        if (!makeParents(fifo_) || ((::stat(fifo_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) &&
                                    (::unlink(fifo_.c_str()), ::mkfifo(fifo_.c_str(), 0666) != 0))) {
            std::fprintf(stderr, "stb remote: cannot make the FIFO %s: %s\n", fifo_.c_str(), std::strerror(errno));
            return false;
        }
        // Read-write, so the FIFO never reads as closed between writers.
        fifoFd_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fifoFd_ < 0) {
            std::fprintf(stderr, "stb remote: cannot open %s: %s\n", fifo_.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    void run() {
        const int wake = wakeFd();
        std::string pending;
        for (;;) {
            int timeout = -1;
            if (held_ != DIKS_NULL) {
                // The cast rounds down, so within the last millisecond the timeout is 0 and the
                // loop polls again until the repeat is due. With no key held, the timeout stays -1
                // and the thread sleeps until a descriptor wakes it.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextRepeat_ - Clock::now());
                timeout = int(std::max<std::int64_t>(0, left.count()));
            }
            // Without a FIFO its descriptor is -1, which poll skips.
            pollfd fds[3] = {{stopFd_, POLLIN, 0}, {wake, POLLIN, 0}, {fifoFd_, POLLIN, 0}};
            if (::poll(fds, 3, timeout) < 0 && errno != EINTR) return;
            if (fds[0].revents) return;
            // The counter is cleared before the queue is taken. The other way round, a key queued
            // between the two steps would lose its wake-up and wait for the next event.
            if (fds[1].revents) {
                std::uint64_t n;
                (void)!::read(wake, &n, sizeof n);
            }
            for (const Action& a : takeQueued()) apply(a);
            if (fds[2].revents & POLLIN) {
                char buf[512];
                ssize_t n;
                while ((n = ::read(fifoFd_, buf, sizeof buf)) > 0) pending.append(buf, std::size_t(n));
                std::size_t nl;
                // Only complete lines are run; a partial one stays in pending until the rest of it
                // arrives.
                while ((nl = pending.find('\n')) != std::string::npos) {
                    command(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                }
                if (pending.size() > 4096) pending.clear();  // no line ends: not ours to keep
            }
            // Checked after the new actions, so a release that has just come in stops the key
            // before another repeat goes out.
            if (held_ != DIKS_NULL && Clock::now() >= nextRepeat_) {
                deliver_(ctx_, held_, 1, 1);
                nextRepeat_ += std::chrono::milliseconds(kRepeatPeriodMs);
                // Adding the period to the due time keeps the rhythm steady: a press at 0 ms
                // repeats at 400, 500 and 600. If the thread is late and sends the 400 repeat at
                // 650, the next due time of 500 has passed, so it becomes 750 instead of a burst
                // of catch-up repeats.
                if (nextRepeat_ < Clock::now()) nextRepeat_ = Clock::now() + std::chrono::milliseconds(kRepeatPeriodMs);
            }
        }
    }

    void command(std::string line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty() || line[0] == '#') return;
        std::vector<Action> actions;
        std::string why;
        if (!parseCommand(line, &actions, &why)) {
            std::fprintf(stderr, "stb remote: %s: %s\n", fifo_.c_str(), why.c_str());
            return;
        }
        for (const Action& a : actions) apply(a);
    }

    // Keeps at most one key down. After "+LEFT", the line "GREEN" delivers LEFT up, GREEN down,
    // GREEN up; a later "-LEFT" does nothing, as LEFT is no longer held.
    void apply(const Action& a) {
        if (a.down) {
            if (held_ == a.symbol) return;  // already down: the driver repeats it
            if (held_ != DIKS_NULL) deliver_(ctx_, held_, 0, 0);
            deliver_(ctx_, a.symbol, 1, 0);
            held_ = a.symbol;
            nextRepeat_ = Clock::now() + std::chrono::milliseconds(kRepeatDelayMs);
        } else if (held_ == a.symbol) {
            deliver_(ctx_, a.symbol, 0, 0);
            held_ = DIKS_NULL;
        }
    }

    stb_remote_deliver_fn deliver_;
    void* ctx_;
    std::string fifo_;
    int fifoFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
    // Used by the driver thread alone, hence without a lock. DIKS_NULL means no key is down, and
    // nextRepeat_ counts only while one is.
    DFBInputDeviceKeySymbol held_ = DIKS_NULL;
    Clock::time_point nextRepeat_;
};

}  // namespace

const char* fifoBoxPath() { return "/sim/remote/keys"; }

void press(DFBInputDeviceKeySymbol symbol) { queue({{symbol, true}}); }
void release(DFBInputDeviceKeySymbol symbol) { queue({{symbol, false}}); }
void click(DFBInputDeviceKeySymbol symbol) { queue({{symbol, true}, {symbol, false}}); }

void vncKey(std::uint32_t keysym, bool down) {
    const DFBInputDeviceKeySymbol s = keyForKeysym(keysym);
    if (s != DIKS_NULL) queue({{s, down}});
}

// Appends to out only on success: "OK" adds a down and an up, "+OK" just the down, "-OK" just the
// up. The reason is optional, so why may be null.
bool parseCommand(const std::string& command, std::vector<Action>* out, std::string* why) {
    std::string c = command;
    int mode = 0;  // 0 click, 1 hold, -1 release
    if (!c.empty() && (c[0] == '+' || c[0] == '-')) {
        mode = c[0] == '+' ? 1 : -1;
        c.erase(0, 1);
    }
    DFBInputDeviceKeySymbol symbol = DIKS_NULL;
    if (c.rfind("ir:", 0) == 0) {
        std::string code = c.substr(3);
        if (code.rfind("0x", 0) == 0 || code.rfind("0X", 0) == 0) code.erase(0, 2);
        char* end = nullptr;
        errno = 0;
        const unsigned long v = code.empty() ? 0 : std::strtoul(code.c_str(), &end, 16);
        // An empty code is tested first because end is then still null. Trailing characters fail
        // through *end, and overflow through errno, which is why it was cleared. The last test
        // matters where unsigned long is wider than 32 bits.
        if (code.empty() || *end || errno || v > 0xffffffffUL) {
            if (why) *why = "refused \"" + command + "\": not a hexadecimal infrared code";
            return false;
        }
        if (sim::irinput::table().empty()) {
            // The driver turns codes into keys only through a table irkeymap loaded.
            if (why)
                *why = "refused \"" + command +
                       "\": the remote-control driver has no infrared key table yet (load one first: irkeymap NAME)";
            return false;
        }
        // Two lookups: the infrared table gives a Linux key code, and the key list turns that into
        // the DirectFB symbol.
        const int linuxKey = sim::irinput::keyFor(std::uint32_t(v));
        const KeyInfo* k = keyByLinuxCode(linuxKey);
        if (!k) {
            if (why)
                *why = "refused \"" + command + "\": the infrared key table in force gives no key for it" +
                       (linuxKey == sim::irinput::kNoKey ? "" : " (key code " + std::to_string(linuxKey) + ")");
            return false;
        }
        symbol = k->symbol;
    } else {
        const KeyInfo* k = keyByName(c);
        if (!k) {
            if (why) *why = "refused \"" + command + "\": no such key";
            return false;
        }
        symbol = k->symbol;
    }
    if (mode >= 0) out->push_back({symbol, true});
    if (mode <= 0) out->push_back({symbol, false});
    return true;
}

}  // namespace stb::remote

// The caller owns the returned handle and gives it back to stb_remote_driver_stop. The callback
// runs on the driver's thread, so ctx must stay valid until that stop returns.
extern "C" void* stb_remote_driver_start(stb_remote_deliver_fn deliver, void* ctx) {
    auto* d = new stb::remote::Driver(deliver, ctx);
    if (!d->start()) {
        delete d;
        return nullptr;
    }
    return d;
}

// Deleting joins the thread, so no event is delivered after this returns. It must not be called
// from the deliver callback, where the thread would be joining itself.
extern "C" void stb_remote_driver_stop(void* driver) { delete static_cast<stb::remote::Driver*>(driver); }
