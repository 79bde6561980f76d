#include "dvb/player.h"

#include <dirent.h>
#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "dvb/adapter.h"
#include "dvb/air_epoch.h"
#include "dvb/air_file.h"
#include "dvb/air_loop.h"
#include "ts/ts_packet.h"

namespace stb::sim::dvb {

namespace {
using namespace std::chrono;
constexpr std::size_t kBatch = 512;
constexpr std::size_t kFullSpeedBatch = 2048;
constexpr milliseconds kSwitchPoll{10};
// The player sends what is due in slices of box time, not packet by packet: a packet goes
// out at most this much after its time.
constexpr milliseconds kSlice{5};

std::uint64_t parseNumber(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 0); }

std::uint64_t readBitrate(std::uint32_t freq) {
    std::ifstream in(boxroot::path("/sim/air/" + std::to_string(freq) + ".bitrate"));
    std::string v;
    if (in >> v) {
        const std::uint64_t b = parseNumber(v);
        if (b > 0) return b;
    }
    return kDefaultBitrate;
}
}  // namespace

std::string findAirFile(std::uint32_t frequency, std::uint32_t* fileFrequency) {
    const std::string dir = boxroot::path("/sim/air");
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string best;
    std::uint64_t bestDist = std::uint64_t(kFrequencyTolerance) + 1;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".ts") != 0) continue;
        const std::string digits = name.substr(0, name.size() - 3);
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::uint64_t f = std::stoull(digits);
        const std::uint64_t dist = f > frequency ? f - frequency : frequency - f;
        if (dist < bestDist) {
            bestDist = dist;
            best = dir + "/" + name;
            if (fileFrequency) *fileFrequency = std::uint32_t(f);
        }
    }
    ::closedir(d);
    return best;
}

Signal readSignal(std::uint32_t freq) {
    Signal s;
    s.strength = 0xC8C8;  // a good signal: strength low byte above 160, SNR about 12 dB
    s.snr = 0x00F0;
    std::ifstream in(boxroot::path("/sim/air/" + std::to_string(freq) + ".signal"));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        const std::uint64_t v = parseNumber(line.substr(eq + 1));
        if (key == "strength") s.strength = std::uint16_t(v);
        else if (key == "snr") s.snr = std::uint16_t(v);
        else if (key == "ber") s.ber = std::uint32_t(v);
        else if (key == "ucb" || key == "uncorrected_blocks") s.ucb = std::uint32_t(v);
    }
    return s;
}

Player::Player(Adapter& a, std::uint32_t freq)
    : a_(a), frequency_(freq), settleUntil_(clock::boxClock().monotonic() + kSettleTime) {
    thread_ = std::thread([this] { run(); });
}

Player::~Player() {
    {
        // Under the lock, so that the player cannot miss it between its check and its wait.
        AdapterLock g(a_);
        stop_ = true;
        a_.notifyAll();
    }
    if (thread_.joinable()) thread_.join();
}

void Player::run() {
    const std::string name = "air" + std::to_string(a_.number);
    pthread_setname_np(pthread_self(), name.c_str());
    clock::Clock& clk = clock::boxClock();
    bool settle = true;
    while (!stop_) {
        if (settle) {
            std::unique_lock<std::mutex> lock(a_.mutex);
            clk.waitUntil(lock, a_.cv, settleUntil_, [&] { return stop_.load(); });
            if (stop_) return;
            settle = false;
        }
        std::uint32_t fileFreq = 0;
        const std::string path = findAirFile(frequency_, &fileFreq);
        {
            std::unique_lock<std::mutex> lock(a_.mutex);
            a_.refreshSwitchesLocked(true);
            if (path.empty() || a_.noLock || a_.lockLost) {
                a_.setStatusLocked(a_.lockLost && !path.empty() ? 0 : FE_TIMEDOUT);
                a_.cv.wait_for(lock, milliseconds(20), [&] { return stop_.load(); });
                settle = true;  // a lock that becomes possible still takes the settle time
                settleUntil_ = clk.monotonic() + kSettleTime;
                continue;
            }
        }
        if (!play(path, fileFreq)) return;
        settle = true;
        settleUntil_ = clk.monotonic() + kSettleTime;
    }
}

bool Player::play(const std::string& path, std::uint32_t fileFreq) {
    AirFile file;
    std::string error;
    if (!file.open(path, readBitrate(fileFreq), &error)) {
        std::unique_lock<std::mutex> lock(a_.mutex);
        a_.setStatusLocked(FE_HAS_SIGNAL);  // a carrier without a usable stream
        a_.cv.wait_for(lock, milliseconds(100), [&] { return stop_.load(); });
        return !stop_;
    }
    clock::Clock& clk = clock::boxClock();
    std::unique_lock<std::mutex> lock(a_.mutex);
    a_.signal = readSignal(fileFreq);
    a_.playingFile = path;
    ++a_.counts.locks;
    a_.setStatusLocked(FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK);
    a_.resetFrontendAssemblersLocked();
    a_.writeCountersLocked();

    std::vector<DecoderPacket> toDecoder;
    const std::size_t total = file.packets();
    const std::int64_t passNs = std::max<std::int64_t>(file.passDuration(), 1);
    std::size_t pos = 0;
    long long pass = 0;
    bool finished = false;
    double curSpeed = speed();
    // Box time at which the stream position 0 of pass 0 went out.
    auto startAt = clk.monotonic();
    a_.lockedAt = startAt;
    auto lastCounters = steady_clock::now();
    // The packets of a batch as they go out in this pass of the air (see air_loop.h).
    AirLoop loop(passNs, file.pacedByPcr());
    const std::int64_t firstAirPass = airPassAt(startAt, passNs, curSpeed);
    loop.beginPass(firstAirPass, false);
    std::vector<std::uint8_t> batch;
    auto sliceCut = startAt;  // box time the last slice was cut at

    auto streamNs = [&] { return double(pass) * double(passNs) + double(file.timeOf(pos)); };
    auto rebase = [&](double sp) {
        if (sp > 0) startAt = clk.monotonic() - nanoseconds(std::int64_t(streamNs() / sp));
    };

    while (!stop_) {
        a_.refreshSwitchesLocked();
        if (a_.noLock || a_.lockLost) {
            ++a_.counts.lockLosses;
            a_.playingFile.clear();
            a_.setStatusLocked(0);
            a_.writeCountersLocked();
            return true;
        }
        if (steady_clock::now() - lastCounters > milliseconds(100)) {
            a_.writeCountersLocked();
            lastCounters = steady_clock::now();
        }
        if (finished) {
            a_.cv.wait_for(lock, milliseconds(20), [&] { return stop_.load(); });
            continue;
        }
        const double sp = speed();
        if (sp != curSpeed) {
            rebase(sp);
            curSpeed = sp;
        }
        std::size_t n = std::min(sp > 0 ? kBatch : kFullSpeedBatch, total - pos);
        if (sp > 0) {
            // What is due goes out at once, however far behind: a clock that jumps (a test
            // advancing box time) gets the stream it passed over.
            const auto now = clk.monotonic();
            const double elapsed = double((now - startAt).count()) * sp;
            const double inPass = elapsed - double(pass) * double(passNs);
            const std::size_t due = inPass >= double(passNs) ? total : file.dueBy(std::int64_t(inPass));
            if (due <= pos) {
                // Until the next packet is due, and a slice after the last one was cut.
                const auto next = startAt + nanoseconds(std::int64_t(
                                                (double(pass) * double(passNs) + double(file.timeOf(pos))) / sp));
                const auto cap = now + kSwitchPoll;
                clk.waitUntil(lock, a_.cv, std::min(std::max(next, sliceCut + kSlice), cap));
                continue;
            }
            sliceCut = now;
            n = std::min(n, due - pos);
        }
        const std::uint8_t* data = nullptr;
        n = file.read(pos, n, &data);
        if (n == 0) {  // the file went short under us
            finished = true;
            continue;
        }
        batch.clear();
        loop.emit(data, n, batch);
        const std::size_t out = batch.size() / ts::kPacketSize;
        const std::size_t done = a_.processLocked(lock, kFromFrontend, batch.data(), out, toDecoder, sp <= 0, &stop_);
        // Counted in the file's packets (a wrap of a file without PCR adds a few of its own).
        const std::size_t taken = done == out ? n : std::min(done, n);
        a_.counts.packetsPlayed += (long long)taken;
        pos += taken;
        if (a_.waiting.load()) {  // let ioctl and read callers in between batches
            lock.unlock();
            while (a_.waiting.load() > 0 && !stop_) std::this_thread::yield();
            lock.lock();
        }
        if (!toDecoder.empty()) {
            lock.unlock();
            deliverToDecoder(toDecoder);
            toDecoder.clear();
            lock.lock();
        }
        if (pos >= total) {
            pos = 0;
            ++pass;
            loop.beginPass(firstAirPass + pass, true);
            a_.passesNow = ++a_.counts.passes;
            a_.resetFrontendAssemblersLocked();
            if (!loopingOn()) finished = true;
            a_.notifyAll();
        }
    }
    a_.writeCountersLocked();
    return false;
}

}  // namespace stb::sim::dvb
