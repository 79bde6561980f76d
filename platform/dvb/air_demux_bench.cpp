// Demux throughput of the simulated air at full speed, as a ratio to reading the same
// file with read(2): the whole multiplex through the TS tap of dvr0, and the SI tables
// through section filters. Aim: a ratio of 0.5 or better. Each figure is the median of
// five rounds, the three measures taking turns (a window of about a tenth of a second
// each: one round alone is at the mercy of the machine's other load, and a shorter
// window of a loaded machine's few time slices).
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "devport/devport.h"
#include "dvb/sim_dvb.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"

namespace dvb = stb::sim::dvb;
namespace port = stb::devport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kHz = 498000000;
constexpr int kPasses = 240;
constexpr int kRounds = 5;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double readRate(const std::string& path, std::size_t size) {
    std::vector<char> buf(18800);
    const auto t0 = Clock::now();
    for (int i = 0; i < kPasses; ++i) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        while (::read(fd, buf.data(), buf.size()) > 0) {
        }
        ::close(fd);
    }
    return double(size) * kPasses / seconds(t0, Clock::now());
}

int tune() {
    const int fe = port::open("/dev/dvb/adapter0/frontend0", O_RDWR);
    dvb_frontend_parameters p{};
    p.frequency = kHz;
    port::ioctl(fe, FE_SET_FRONTEND, &p);
    return fe;
}

double tsTapRate(std::size_t size) {
    const int dvr = port::open("/dev/dvb/adapter0/dvr0", O_RDONLY | O_NONBLOCK);
    port::ioctl(dvr, DMX_SET_BUFFER_SIZE, 4ul << 20);
    const int dmx = port::open("/dev/dvb/adapter0/demux0", O_RDWR);
    dmx_pes_filter_params f{};
    f.pid = 0x2000;
    f.input = DMX_IN_FRONTEND;
    f.output = DMX_OUT_TS_TAP;
    f.pes_type = DMX_PES_OTHER;
    f.flags = DMX_IMMEDIATE_START;
    port::ioctl(dmx, DMX_SET_PES_FILTER, &f);
    const int fe = tune();
    std::vector<std::uint8_t> buf(18800);
    const std::size_t want = size * kPasses;
    std::size_t got = 0;
    Clock::time_point t0{};
    while (got < want) {
        pollfd p{dvr, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = port::read(dvr, buf.data(), buf.size());
        if (n <= 0) continue;
        if (got == 0) t0 = Clock::now();
        got += std::size_t(n);
    }
    const double rate = double(got) / seconds(t0, Clock::now());
    port::close(dmx);
    port::close(dvr);
    port::close(fe);
    return rate;
}

double sectionRate(std::size_t size) {
    std::vector<int> fds;
    for (int pid : {0x00, 0x10, 0x11, 0x12, 0x14}) {
        const int fd = port::open("/dev/dvb/adapter0/demux0", O_RDWR | O_NONBLOCK);
        port::ioctl(fd, DMX_SET_BUFFER_SIZE, 1ul << 20);
        dmx_sct_filter_params p{};
        p.pid = std::uint16_t(pid);
        p.flags = DMX_IMMEDIATE_START | DMX_CHECK_CRC;
        port::ioctl(fd, DMX_SET_FILTER, &p);
        fds.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<pollfd> pf;
        for (int fd : fds) pf.push_back({fd, POLLIN, 0});
        std::vector<std::uint8_t> buf(4096);
        while (!done) {
            if (::poll(pf.data(), pf.size(), 50) <= 0) continue;
            for (auto& p : pf)
                if (p.revents & POLLIN)
                    while (port::read(p.fd, buf.data(), buf.size()) > 0) {
                    }
        }
    });
    const long long before = dvb::counters(0).passes;
    const int fe = tune();
    dvb::waitForPasses(0, before + kPasses, std::chrono::minutes(2));
    // From the lock, when the player sent the file's first packet: the frontend's settle
    // and the start of its player are tuning, not demultiplexing.
    const stb::clock::Duration end = stb::clock::boxClock().monotonic();
    const double rate =
        double(size) * kPasses / std::chrono::duration<double>(end - dvb::frontend(0).lockedAt).count();
    done = true;
    reader.join();
    for (int fd : fds) port::close(fd);
    port::close(fe);
    return rate;
}

}  // namespace

int main() {
    const std::string root = stb::test::makeTempDir("stb-air-bench");
    ::setenv("STB_ROOT", root.c_str(), 1);
    const std::string file = stb::test::testData("ts/it-rai-mux-498mhz.ts");
    const std::string content = stb::test::readFile(file);
    if (content.empty() || !stb::test::writeFile(dvb::airFile(kHz), content)) {
        std::fprintf(stderr, "cannot lay the air from %s\n", file.c_str());
        return 1;
    }
    dvb::setSpeed(0);
    dvb::setLooping(true);
    std::vector<double> bases, taps, secs, tapRatios, secRatios;
    for (int i = 1; i <= kRounds; ++i) {
        bases.push_back(readRate(dvb::airFile(kHz), content.size()));
        taps.push_back(tsTapRate(content.size()));
        secs.push_back(sectionRate(content.size()));
        tapRatios.push_back(taps.back() / bases.back());
        secRatios.push_back(secs.back() / bases.back());
        std::printf("round %d: read(2) %.1f MB/s, dvr0 tap %.1f MB/s (ratio %.2f), sections %.1f MB/s (ratio %.2f)\n", i,
                    bases.back() / 1e6, taps.back() / 1e6, tapRatios.back(), secs.back() / 1e6, secRatios.back());
    }
    const double base = median(bases), tap = median(taps), sec = median(secs);
    std::printf("medians of %d rounds (ratios: the median of each round's):\n", kRounds);
    std::printf("read(2) of the file:        %8.1f MB/s\n", base / 1e6);
    std::printf("whole stream via dvr0 tap:  %8.1f MB/s  ratio %.2f\n", tap / 1e6, median(tapRatios));
    std::printf("SI section filters:         %8.1f MB/s  ratio %.2f\n", sec / 1e6, median(secRatios));
    stb::test::removeTree(root);
    return 0;
}
