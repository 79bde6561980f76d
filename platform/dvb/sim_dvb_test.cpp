// The simulated adapters against real captures and an independent walker.
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "clock/clock.h"
#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "dvb/recording_decoder_sink.h"
#include "dvb/sim_dvb.h"
#include "dvb/ts_walker.h"
#include "simdev/sim_state.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace dvb = stb::sim::dvb;
namespace port = stb::devport;
using stb::test::Section;
using namespace std::chrono_literals;

namespace {

// Waits (real time) for a state that another thread brings about; the bound only catches
// a hang.
template <typename Done>
bool waitUntil(Done done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}


constexpr std::uint32_t kItaly = 498000000;
const std::string kItalyFile = stb::test::testData("ts/it-rai-mux-498mhz.ts");

class DvbTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        dvb::setSpeed(0);
        dvb::setLooping(false);
    }
    void TearDown() override {
        for (int fd : fds_) port::close(fd);
        BoxRootTest::TearDown();
    }
    void layAir(std::uint32_t hz, const std::string& file) {
        ASSERT_TRUE(stb::test::writeFile(dvb::airFile(hz), stb::test::readFile(file)));
    }
    int open(int adapter, const char* node, int flags) {
        const std::string path = "/dev/dvb/adapter" + std::to_string(adapter) + "/" + node;
        const int fd = port::open(path.c_str(), flags);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    void close(int fd) {
        port::close(fd);
        fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
    }
    int tune(int adapter, std::uint32_t hz) {
        if (fe_[adapter] < 0) fe_[adapter] = open(adapter, "frontend0", O_RDWR | O_NONBLOCK);
        dvb_frontend_parameters p{};
        p.frequency = hz;
        p.u.ofdm.bandwidth = BANDWIDTH_8_MHZ;
        return port::ioctl(fe_[adapter], FE_SET_FRONTEND, &p);
    }
    int sectionFilter(int adapter, int pid, std::vector<std::uint8_t> filter, std::vector<std::uint8_t> mask,
                      std::vector<std::uint8_t> mode = {}, std::uint32_t flags = DMX_IMMEDIATE_START,
                      std::size_t buffer = 4u << 20, std::uint32_t timeoutMs = 0) {
        const int fd = open(adapter, "demux0", O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, port::ioctl(fd, DMX_SET_BUFFER_SIZE, (unsigned long)buffer));
        dmx_sct_filter_params p{};
        p.pid = std::uint16_t(pid);
        for (std::size_t i = 0; i < filter.size(); ++i) p.filter.filter[i] = filter[i];
        for (std::size_t i = 0; i < mask.size(); ++i) p.filter.mask[i] = mask[i];
        for (std::size_t i = 0; i < mode.size(); ++i) p.filter.mode[i] = mode[i];
        p.flags = flags;
        p.timeout = timeoutMs;
        EXPECT_EQ(0, port::ioctl(fd, DMX_SET_FILTER, &p)) << std::strerror(errno);
        return fd;
    }
    // A demux of the adapter with a filter of the PID's packets from `input` to `output`,
    // started at once (its buffer resized first unless `buffer` is 0); -1 when refused.
    int pesFilter(int adapter, int pid, dmx_output_t output, int flags = O_RDWR, unsigned long buffer = 0,
                  dmx_input_t input = DMX_IN_FRONTEND, dmx_pes_type_t type = DMX_PES_OTHER) {
        const int fd = open(adapter, "demux0", flags);
        if (fd < 0) return -1;
        if (buffer && port::ioctl(fd, DMX_SET_BUFFER_SIZE, buffer) != 0) return -1;
        dmx_pes_filter_params p{};
        p.pid = std::uint16_t(pid);
        p.input = input;
        p.output = output;
        p.pes_type = type;
        p.flags = DMX_IMMEDIATE_START;
        return port::ioctl(fd, DMX_SET_PES_FILTER, &p) == 0 ? fd : -1;
    }
    // Every section the filter holds now (reads until EAGAIN).
    std::vector<Section> drain(int fd) {
        std::vector<Section> out;
        std::vector<std::uint8_t> buf(8192);
        for (;;) {
            const ssize_t n = port::read(fd, buf.data(), buf.size());
            if (n < 0) {
                EXPECT_EQ(EAGAIN, errno) << std::strerror(errno);
                break;
            }
            out.emplace_back(buf.begin(), buf.begin() + n);
        }
        return out;
    }
    void playOnce(int adapter, std::uint32_t hz) {
        const long long before = dvb::counters(adapter).passes;
        ASSERT_EQ(0, tune(adapter, hz));
        ASSERT_TRUE(dvb::waitForPasses(adapter, before + 1, 60s));
    }

    std::vector<int> fds_;
    int fe_[4] = {-1, -1, -1, -1};
};

std::vector<int> pmtPids(const Section& pat) {
    std::vector<int> pids;
    for (std::size_t i = 8; i + 4 + 4 <= pat.size(); i += 4) {
        const int program = (pat[i] << 8) | pat[i + 1];
        if (program) pids.push_back(((pat[i + 2] & 0x1F) << 8) | pat[i + 3]);
    }
    return pids;
}

std::vector<Section> only(const std::vector<Section>& v, const std::function<bool(const Section&)>& keep) {
    std::vector<Section> out;
    for (const auto& s : v)
        if (keep(s)) out.push_back(s);
    return out;
}

// --- sections

TEST_F(DvbTest, SectionsOfTheItalianMultiplexEqualTheWalkersByteForByte) {
    layAir(kItaly, kItalyFile);
    const auto head = stb::test::walkFile(kItalyFile, {0}, {});
    ASSERT_FALSE(head.sections.at(0).empty());
    const std::vector<int> pmts = pmtPids(head.sections.at(0).front());
    ASSERT_EQ(8u, pmts.size());

    struct Want {
        int pid, fd;
        std::function<bool(const Section&)> keep;
    };
    std::vector<Want> wants;
    wants.push_back({0, sectionFilter(0, 0, {0x00}, {0xFF}), [](const Section& s) { return s[0] == 0x00; }});
    for (int pid : pmts)
        wants.push_back({pid, sectionFilter(0, pid, {0x02}, {0xFF}), [](const Section& s) { return s[0] == 0x02; }});
    // SDT actual and other with one filter: 0x42 and 0x46 differ in bit 2 only.
    wants.push_back({0x11, sectionFilter(0, 0x11, {0x42}, {0xFB}), [](const Section& s) { return s[0] == 0x42 || s[0] == 0x46; }});
    wants.push_back({0x10, sectionFilter(0, 0x10, {0x40}, {0xFF}), [](const Section& s) { return s[0] == 0x40; }});
    wants.push_back({0x12, sectionFilter(0, 0x12, {0x00}, {0x00}), [](const Section&) { return true; }});
    playOnce(0, kItaly);

    std::vector<int> pids;
    for (auto& w : wants) pids.push_back(w.pid);
    const auto walked = stb::test::walkFile(kItalyFile, pids, {});
    long long total = 0;
    for (auto& w : wants) {
        const auto expected = only(walked.sections.at(w.pid), w.keep);
        const auto got = drain(w.fd);
        ASSERT_FALSE(expected.empty()) << "pid " << w.pid;
        EXPECT_EQ(expected.size(), got.size()) << "pid " << w.pid;
        EXPECT_TRUE(expected == got) << "pid " << w.pid;
        total += (long long)got.size();
    }
    EXPECT_EQ(total, dvb::counters(0).sections);
    EXPECT_GT(total, 100);
}

TEST_F(DvbTest, FilterMaskAndModeSelectSectionsAsLinuxDoes) {
    layAir(kItaly, kItalyFile);
    const auto walked = stb::test::walkFile(kItalyFile, {0x12}, {});
    const auto& eit = walked.sections.at(0x12);
    ASSERT_GT(eit.size(), 10u);
    const int sid = (eit.front()[3] << 8) | eit.front()[4];
    struct Case {
        const char* name;
        std::vector<std::uint8_t> filter, mask, mode;
        std::function<bool(const Section&)> keep;
    };
    const std::vector<Case> cases = {
        {"table 0x4E", {0x4E}, {0xFF}, {}, [](const Section& s) { return s[0] == 0x4E; }},
        {"tables 0x4E/0x4F", {0x4E}, {0xFE}, {}, [](const Section& s) { return s[0] == 0x4E || s[0] == 0x4F; }},
        {"not table 0x4E", {0x4E}, {0xFF}, {0xFF}, [](const Section& s) { return s[0] != 0x4E; }},
        {"service by bytes 3-4", {0x00, std::uint8_t(sid >> 8), std::uint8_t(sid)}, {0x00, 0xFF, 0xFF}, {},
         [sid](const Section& s) { return ((s[3] << 8) | s[4]) == sid; }},
        {"p/f actual, other services", {0x4E, std::uint8_t(sid >> 8), std::uint8_t(sid)}, {0xFF, 0xFF, 0xFF},
         {0x00, 0xFF, 0xFF},
         [sid](const Section& s) { return s[0] == 0x4E && ((s[3] << 8) | s[4]) != sid; }},
        {"section number 1 (byte 6)", {0x00, 0, 0, 0, 0x01}, {0x00, 0, 0, 0, 0xFF}, {},
         [](const Section& s) { return s[6] == 0x01; }},
        {"no mask: everything", {0x12, 0x34}, {0x00, 0x00}, {0xFF, 0xFF}, [](const Section&) { return true; }},
    };
    std::vector<int> fds;
    for (const auto& c : cases) fds.push_back(sectionFilter(0, 0x12, c.filter, c.mask, c.mode));
    playOnce(0, kItaly);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto expected = only(eit, cases[i].keep);
        EXPECT_FALSE(expected.empty()) << cases[i].name;
        EXPECT_TRUE(expected == drain(fds[i])) << cases[i].name;
    }
}

TEST_F(DvbTest, OneWholeSectionPerReadThenEagain) {
    layAir(kItaly, kItalyFile);
    const int fd = sectionFilter(0, 0x11, {0x46}, {0xFF});
    std::uint8_t buf[4096];
    errno = 0;
    EXPECT_EQ(-1, port::read(fd, buf, sizeof buf));
    EXPECT_EQ(EAGAIN, errno);
    playOnce(0, kItaly);
    const auto expected = only(stb::test::walkFile(kItalyFile, {0x11}, {}).sections.at(0x11),
                               [](const Section& s) { return s[0] == 0x46; });
    ASSERT_GE(expected.size(), 2u);
    // A short read gets the start of the section, the next read the rest of it.
    ASSERT_EQ(3, port::read(fd, buf, 3));
    ASSERT_EQ(ssize_t(expected[0].size() - 3), port::read(fd, buf + 3, sizeof buf - 3));
    EXPECT_EQ(0, std::memcmp(buf, expected[0].data(), expected[0].size()));
    for (std::size_t i = 1; i < expected.size(); ++i)
        ASSERT_EQ(ssize_t(expected[i].size()), port::read(fd, buf, sizeof buf)) << i;
    errno = 0;
    EXPECT_EQ(-1, port::read(fd, buf, sizeof buf));
    EXPECT_EQ(EAGAIN, errno);
}

// At full speed the player keeps the adapter's lock for batch after batch; a reader that
// blocks for sections, woken while the player holds it, still gets them as they come.
TEST_F(DvbTest, ABlockingSectionReadGetsItsSectionsFromAnAirAtFullSpeed) {
    dvb::setLooping(true);
    layAir(kItaly, kItalyFile);
    const int fd = open(0, "demux0", O_RDWR);
    ASSERT_GE(fd, 0);
    dmx_sct_filter_params p{};
    p.pid = 0x00;  // the PAT, a few times a pass
    p.flags = DMX_IMMEDIATE_START | DMX_CHECK_CRC;
    ASSERT_EQ(0, port::ioctl(fd, DMX_SET_FILTER, &p)) << std::strerror(errno);
    constexpr int kWanted = 50;
    std::atomic<int> got{0}, wrong{0};
    std::thread reader([&] {
        std::uint8_t buf[4096];
        while (got < kWanted) {
            const ssize_t n = port::read(fd, buf, sizeof buf);
            if (n <= 0 || buf[0] != 0x00) {
                ++wrong;
                break;
            }
            ++got;
        }
    });
    ASSERT_EQ(0, tune(0, kItaly));
    const bool all = waitUntil([&] { return got.load() >= kWanted || wrong.load() > 0; });
    // Paced play waits between its batches: a reader still stuck then gets what it waits for.
    if (!all) dvb::setSpeed(1);
    reader.join();
    EXPECT_TRUE(all) << got.load() << " sections taken at full speed";
    EXPECT_EQ(0, wrong.load());
}

TEST_F(DvbTest, AFullFilterBufferReportsEoverflowOnceAndStartsAfresh) {
    dvb::setSpeed(20);
    dvb::setLooping(true);
    layAir(kItaly, kItalyFile);
    const int fd = sectionFilter(0, 0x12, {0x00}, {0x00}, {}, DMX_IMMEDIATE_START, 8192);
    ASSERT_EQ(0, tune(0, kItaly));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (dvb::counters(0).overflows == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_GT(dvb::counters(0).overflows, 0);
    std::uint8_t buf[4096];
    errno = 0;
    EXPECT_EQ(-1, port::read(fd, buf, sizeof buf));
    EXPECT_EQ(EOVERFLOW, errno);
    // Then sections flow again, whole ones.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 60000));
    const ssize_t n = port::read(fd, buf, sizeof buf);
    if (n < 0) {
        EXPECT_EQ(EOVERFLOW, errno);  // it may have overflowed again meanwhile
    } else {
        EXPECT_EQ(n, 3 + (((buf[1] & 0x0F) << 8) | buf[2]));
    }
}

// A crafted stream: pointer fields, two sections in one packet, stuffing, a section
// without the syntax indicator, one with a bad CRC, a continuity gap and a repeated packet.
TEST_F(DvbTest, ReassemblyAndCrcRulesOnACraftedStream) {
    using stb::test::makeSection;
    const Section a = makeSection(0x42, 1, 0, std::vector<std::uint8_t>(20, 0xA1));
    const Section b = makeSection(0x42, 2, 0, std::vector<std::uint8_t>(300, 0xB2));  // spans packets
    const Section c = makeSection(0x42, 3, 0, std::vector<std::uint8_t>(10, 0xC3));
    const Section plain = makeSection(0x72, 0, 0, std::vector<std::uint8_t>(12, 0x55), false);  // no CRC
    Section bad = makeSection(0x42, 4, 0, std::vector<std::uint8_t>(16, 0xD4));
    bad.back() ^= 0x01;
    const Section lost = makeSection(0x42, 5, 0, std::vector<std::uint8_t>(400, 0xE5));
    const Section after = makeSection(0x42, 6, 0, std::vector<std::uint8_t>(8, 0xF6));

    stb::test::TsWriter w;
    w.sections(0x100, {a, b, c});
    w.sections(0x100, {plain, bad});
    // `lost` over three packets; the second is sent twice (ignored), the third skips a count.
    stb::test::TsWriter part;
    part.sections(0x100, {lost});
    std::string t = part.data();
    ASSERT_EQ(3 * 188u, t.size());
    const std::string p1 = t.substr(0, 188), p2 = t.substr(188, 188);
    std::string p3 = t.substr(376, 188);
    auto setCc = [](std::string& pk, int cc) { pk[3] = char((pk[3] & 0xF0) | cc); };
    std::string q1 = p1, q2 = p2;
    setCc(q1, 5);
    setCc(q2, 6);
    setCc(p3, 8);  // 7 is missing: `lost` must be dropped
    std::string stream = w.data() + q1 + q2 + q2 + p3;
    stb::test::TsWriter tail;
    tail.packet(0x100, true, {}, 9);  // placeholder so that counters go on from 8
    stream += std::string();
    stb::test::TsWriter last;
    for (int i = 0; i < 9; ++i) last.packet(0x1FFF, false, {});
    std::vector<std::uint8_t> pay = {0x00};
    pay.insert(pay.end(), after.begin(), after.end());
    std::string pk(188, '\xFF');
    pk[0] = 0x47;
    pk[1] = 0x41;
    pk[2] = 0x00;
    pk[3] = char(0x10 | 9);
    std::memcpy(&pk[4], pay.data(), pay.size());
    stream += pk;
    ASSERT_TRUE(stb::test::writeFile(dvb::airFile(474000000), stream));

    const int withCrc = sectionFilter(0, 0x100, {0x00}, {0x00}, {}, DMX_IMMEDIATE_START | DMX_CHECK_CRC);
    const int without = sectionFilter(0, 0x100, {0x00}, {0x00});
    playOnce(0, 474000000);
    EXPECT_TRUE((std::vector<Section>{a, b, c, plain, after}) == drain(withCrc));
    EXPECT_TRUE((std::vector<Section>{a, b, c, plain, bad, after}) == drain(without));
    EXPECT_EQ(1, dvb::counters(0).crcDrops);
}

TEST_F(DvbTest, InjectedFaultsDamageTheNextSectionOnly) {
    layAir(kItaly, kItalyFile);
    const auto expected = only(stb::test::walkFile(kItalyFile, {0x11}, {}).sections.at(0x11),
                               [](const Section& s) { return s[0] == 0x46; });
    ASSERT_GE(expected.size(), 3u);
    // Bad CRC: dropped where the CRC is checked, delivered damaged where not.
    dvb::injectSectionFault(0, dvb::SectionFault::BadCrc, 0x11);
    const int checked = sectionFilter(0, 0x11, {0x46}, {0xFF}, {}, DMX_IMMEDIATE_START | DMX_CHECK_CRC);
    playOnce(0, kItaly);
    const auto got = drain(checked);
    EXPECT_EQ(expected.size() - 1, got.size());
    EXPECT_TRUE(std::vector<Section>(expected.begin() + 1, expected.end()) == got);
    EXPECT_FALSE(stb::simdev::stateFlag("dvb/adapter0", "bad_crc"));

    // A short section: the first read is half a section.
    close(checked);
    dvb::injectSectionFault(0, dvb::SectionFault::ShortSection);
    const int fd = sectionFilter(0, 0x11, {0x46}, {0xFF});
    playOnce(0, kItaly);
    auto shortOnes = drain(fd);
    ASSERT_EQ(expected.size(), shortOnes.size());
    EXPECT_EQ(expected[0].size() / 2, shortOnes[0].size());
    EXPECT_TRUE(shortOnes[1] == expected[1]);

    // Overflow: the next read reports it and empties the buffer, as the kernel's does.
    close(fd);
    dvb::injectSectionFault(0, dvb::SectionFault::Overflow, 0x11);
    const int ofd = sectionFilter(0, 0x11, {0x46}, {0xFF});
    playOnce(0, kItaly);
    std::uint8_t buf[4096];
    errno = 0;
    ASSERT_EQ(-1, port::read(ofd, buf, sizeof buf));
    EXPECT_EQ(EOVERFLOW, errno);
    EXPECT_TRUE(drain(ofd).empty());
    EXPECT_EQ(1, dvb::counters(0).overflows);
}

TEST_F(DvbTest, OneShotTimeoutAndStartSemantics) {
    layAir(kItaly, kItalyFile);
    const int once = sectionFilter(0, 0x12, {0x4E}, {0xFF}, {}, DMX_IMMEDIATE_START | DMX_ONESHOT);
    const int silent = sectionFilter(0, 0x1234, {0x00}, {0x00}, {}, DMX_IMMEDIATE_START, 8192, 50);
    const int unset = open(0, "demux0", O_RDWR | O_NONBLOCK);
    EXPECT_EQ(-1, port::ioctl(unset, DMX_START));
    EXPECT_EQ(EINVAL, errno);
    playOnce(0, kItaly);
    EXPECT_EQ(1u, drain(once).size());
    pollfd p{silent, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 60000));
    std::uint8_t buf[64];
    errno = 0;
    EXPECT_EQ(-1, port::read(silent, buf, sizeof buf));
    EXPECT_EQ(ETIMEDOUT, errno);
    // A finished one-shot filter starts again; a running filter keeps its buffer size.
    EXPECT_EQ(0, port::ioctl(once, DMX_START));
    EXPECT_EQ(-1, port::ioctl(once, DMX_SET_BUFFER_SIZE, 65536ul));
    EXPECT_EQ(EBUSY, errno);
}

// --- TS tap

TEST_F(DvbTest, TsTapOfAPidYieldsExactlyItsPackets) {
    layAir(kItaly, kItalyFile);
    const auto head = stb::test::walkFile(kItalyFile, {0}, {});
    const int pmt = pmtPids(head.sections.at(0).front()).front();
    const auto walked = stb::test::walkFile(kItalyFile, {}, {pmt, 0x12});
    const int dvr = open(0, "dvr0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(dvr, 0);
    EXPECT_EQ(-1, open(0, "dvr0", O_RDONLY | O_NONBLOCK));  // one reader
    EXPECT_EQ(EBUSY, errno);
    const int dmx = pesFilter(0, pmt, DMX_OUT_TS_TAP);
    ASSERT_GE(dmx, 0) << std::strerror(errno);
    std::uint16_t more = 0x12;
    ASSERT_EQ(0, port::ioctl(dmx, DMX_ADD_PID, &more));

    // Read from another thread while it plays, woken by poll.
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(18800);
        while (true) {
            pollfd pf{dvr, POLLIN, 0};
            const int r = ::poll(&pf, 1, 50);
            if (r == 0 && done) break;
            if (r <= 0) continue;
            const ssize_t n = port::read(dvr, buf.data(), buf.size());
            if (n > 0) got.append(reinterpret_cast<const char*>(buf.data()), std::size_t(n));
        }
    });
    playOnce(0, kItaly);
    std::this_thread::sleep_for(20ms);
    done = true;
    reader.join();
    // The packets of both PIDs, interleaved as in the file.
    std::string expected;
    const std::string file = stb::test::readFile(kItalyFile);
    for (std::size_t off = 0; off + 188 <= file.size(); off += 188) {
        const int pid = ((file[off + 1] & 0x1F) << 8) | std::uint8_t(file[off + 2]);
        if (pid == pmt || pid == 0x12) expected.append(file, off, 188);
    }
    EXPECT_EQ(walked.packets.at(pmt).size() + walked.packets.at(0x12).size(), expected.size());
    EXPECT_TRUE(expected == got) << expected.size() << " vs " << got.size();
}

// The whole stream (PID 0x2000) at full speed through a dvr0 buffer far smaller than the
// file: the player and the reader copy with the adapter's lock released, the buffer wraps
// hundreds of times, and the reader gets the file byte for byte, in reads that end
// anywhere in a packet.
TEST_F(DvbTest, TheWholeStreamTapAtFullSpeedGivesTheFileByteForByte) {
    layAir(kItaly, kItalyFile);
    const std::string file = stb::test::readFile(kItalyFile);
    const int dvr = open(0, "dvr0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(dvr, 0);
    ASSERT_EQ(0, port::ioctl(dvr, DMX_SET_BUFFER_SIZE, (unsigned long)(188 * 50)));
    ASSERT_GE(pesFilter(0, 0x2000, DMX_OUT_TS_TAP), 0) << std::strerror(errno);  // the whole stream
    ASSERT_EQ(0, tune(0, kItaly));

    std::string got;
    std::vector<std::uint8_t> buf(1000);
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (got.size() < file.size() && std::chrono::steady_clock::now() < giveUp) {
        pollfd pf{dvr, POLLIN, 0};
        if (::poll(&pf, 1, 50) <= 0) continue;
        const ssize_t n = port::read(dvr, buf.data(), buf.size());
        ASSERT_TRUE(n > 0 || errno == EAGAIN) << std::strerror(errno);
        if (n > 0) got.append(reinterpret_cast<const char*>(buf.data()), std::size_t(n));
    }
    EXPECT_EQ(0, dvb::counters(0).overflows);
    EXPECT_TRUE(file == got) << file.size() << " vs " << got.size();
}

// A read of dvr0 copies with the adapter's lock released and takes it back after; the
// player at full speed holds the lock between its batches for whoever waits for it. With
// the tap stopped while a read copies (nothing routed: the player never waits), the read
// still gets the lock back and the reader goes on.
TEST_F(DvbTest, AReadOfTheTapEndsWhenItsFilterStopsDuringTheCopy) {
    layAir(kItaly, kItalyFile);
    dvb::setLooping(true);
    const int dvr = open(0, "dvr0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(dvr, 0);
    ASSERT_EQ(0, port::ioctl(dvr, DMX_SET_BUFFER_SIZE, 1ul << 20));
    const int dmx = pesFilter(0, 0x2000, DMX_OUT_TS_TAP);  // the whole stream
    ASSERT_GE(dmx, 0) << std::strerror(errno);
    ASSERT_EQ(0, tune(0, kItaly));

    std::atomic<long> reads{0}, loops{0};
    std::atomic<bool> done{false}, ended{false};
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(1u << 20);
        while (!done) {
            pollfd pf{dvr, POLLIN, 0};
            if (::poll(&pf, 1, 10) > 0 && port::read(dvr, buf.data(), buf.size()) > 0) ++reads;
            ++loops;
        }
        ended = true;
    });
    bool goesOn = true;
    for (int i = 0; i < 50 && goesOn; ++i) {
        const long r = reads.load();
        goesOn = waitUntil([&] { return reads.load() > r; });
        EXPECT_EQ(0, port::ioctl(dmx, DMX_STOP, nullptr));
        const long l = loops.load();
        goesOn = goesOn && waitUntil([&] { return loops.load() > l + 1; });
        EXPECT_EQ(0, port::ioctl(dmx, DMX_START, nullptr));
    }
    done = true;
    EXPECT_TRUE(goesOn);
    if (!waitUntil([&] { return ended.load(); })) {
        // The reader still holds this test's locals: nothing to do but stop here.
        ADD_FAILURE() << "a read never took the lock back";
        std::abort();
    }
    reader.join();
    dvb::setLooping(false);
}

TEST_F(DvbTest, PesTapDeliversThePayloadsOfAPid) {
    layAir(kItaly, kItalyFile);
    const int pmt = pmtPids(stb::test::walkFile(kItalyFile, {0}, {}).sections.at(0).front()).front();
    const int fd = pesFilter(0, pmt, DMX_OUT_TAP, O_RDWR | O_NONBLOCK, 1ul << 20);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    playOnce(0, kItaly);
    std::string expected;
    const std::string packets = stb::test::walkFile(kItalyFile, {}, {pmt}).packets.at(pmt);
    for (std::size_t off = 0; off < packets.size(); off += 188) {
        const auto* q = reinterpret_cast<const std::uint8_t*>(packets.data() + off);
        if (!(q[3] & 0x10)) continue;
        const std::size_t at = (q[3] & 0x20) ? 5 + q[4] : 4;
        if (at < 188) expected.append(packets, off + at, 188 - at);
    }
    std::string got;
    std::vector<char> buf(7000);
    for (ssize_t n; (n = port::read(fd, buf.data(), buf.size())) > 0;) got.append(buf.data(), std::size_t(n));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(expected == got) << expected.size() << " vs " << got.size();
}

// --- frontend

TEST_F(DvbTest, FrontendLocksWithinTheToleranceOnly) {
    layAir(kItaly, kItalyFile);
    dvb::setLooping(true);
    dvb::setSpeed(1);
    auto manual = std::make_shared<stb::clock::ManualClock>();
    stb::clock::setClock(manual);
    const int fe = open(0, "frontend0", O_RDWR | O_NONBLOCK);
    fe_[0] = fe;
    dvb_frontend_info info{};
    ASSERT_EQ(0, port::ioctl(fe, FE_GET_INFO, &info));
    EXPECT_EQ(FE_OFDM, info.type);
    EXPECT_EQ(174000000u, info.frequency_min);
    EXPECT_EQ(862000000u, info.frequency_max);
    EXPECT_EQ(dvb::kFrequencyTolerance, info.frequency_tolerance);

    struct Case {
        std::uint32_t hz;
        bool locks;
    } cases[] = {{kItaly, true}, {kItaly + 200000, true}, {kItaly - 300000, false}, {506000000, false}};
    for (const auto& c : cases) {
        const auto tunedAt = manual->monotonic();
        ASSERT_EQ(0, tune(0, c.hz));
        std::this_thread::sleep_for(20ms);
        fe_status_t st{};
        ASSERT_EQ(0, port::ioctl(fe, FE_READ_STATUS, &st));
        EXPECT_EQ(0, st) << "nothing before the settle time";
        manual->advance(dvb::kSettleTime);
        // The box times of the tune and of its lock are there to be read.
        EXPECT_EQ(dvb::frontend(0).tunedAt, tunedAt);
        if (c.locks) {
            EXPECT_TRUE(dvb::waitForStatus(0, 0x1F, true, 60s)) << c.hz;
            EXPECT_EQ(dvb::frontend(0).lockedAt, tunedAt + dvb::kSettleTime);
        } else {
            EXPECT_TRUE(dvb::waitForStatus(0, FE_TIMEDOUT, true, 60s)) << c.hz;
            EXPECT_EQ(dvb::frontend(0).lockedAt.count(), -1);
        }
        dvb_frontend_parameters got{};
        ASSERT_EQ(0, port::ioctl(fe, FE_GET_FRONTEND, &got));
        EXPECT_EQ(c.hz, got.frequency);
    }
    // Out of range.
    EXPECT_EQ(-1, tune(0, 100000000));
    EXPECT_EQ(EINVAL, errno);
    // A second controller is refused; a reader may look but not tune.
    EXPECT_EQ(-1, open(0, "frontend0", O_RDWR));
    EXPECT_EQ(EBUSY, errno);
    const int ro = open(0, "frontend0", O_RDONLY);
    ASSERT_GE(ro, 0);
    dvb_frontend_parameters p{};
    p.frequency = kItaly;
    EXPECT_EQ(-1, port::ioctl(ro, FE_SET_FRONTEND, &p));
    EXPECT_EQ(EPERM, errno);
    close(fe);
    fe_[0] = -1;
    stb::clock::setClock(nullptr);
}

// Box time and packets played: by PCR, by a bitrate where there is none, times the speed.
TEST(DvbSpeed, ABadAirSpeedIsRefused) {
    // The setting is read once per process, and earlier cases have read it: the check runs
    // in a fresh start of this program. qemu-user cannot start the program again from
    // inside; there each case runs in a process of its own, so a fork does.
    GTEST_FLAG_SET(death_test_style, stb::test::underEmulator() ? "fast" : "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("STB_AIR_SPEED", "fast", 1);
            std::exit(dvb::speed() > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(2),
        "^STB_AIR_SPEED=fast refused: give a number above 0 \\(1 is real time, 10 ten times faster\\) or "
        "\"full\"\n$");
}

TEST_F(DvbTest, PlayersKeepThePaceOfTheBoxClock) {
    struct Case {
        const char* file;
        std::uint32_t hz;
        std::uint64_t bitrate;  // for a file without PCR
        double speed;
        double passSeconds;     // box time of one pass at speed 1
    };
    const std::string teletext = stb::test::testData("ts/fr-arte-teletext-p889.ts");
    const double teletextBytes = double(stb::test::readFile(teletext).size());
    const Case cases[] = {
        {"ts/it-rai-mux-498mhz.ts", kItaly, 0, 1, 0},
        {"ts/it-rai-mux-498mhz.ts", kItaly, 0, 4, 0},
        {"ts/fr-arte-teletext-p889.ts", 522000000, 1000000, 1, teletextBytes * 8 / 1e6},
    };
    for (const auto& c : cases) {
        const std::string path = stb::test::testData(c.file);
        layAir(c.hz, path);
        if (c.bitrate) writeBoxFile("/sim/air/" + std::to_string(c.hz) + ".bitrate", std::to_string(c.bitrate));
        double pass = c.passSeconds;
        if (pass == 0) {  // from the first and last PCR of the PCR PID
            const std::string data = stb::test::readFile(path);
            long long first = -1, last = -1, firstAt = 0, lastAt = 0;
            int pcrPid = -1;
            for (std::size_t off = 0; off + 188 <= data.size(); off += 188) {
                const auto* q = reinterpret_cast<const std::uint8_t*>(data.data() + off);
                if (!(q[3] & 0x20) || q[4] < 7 || !(q[5] & 0x10)) continue;
                const int pid = ((q[1] & 0x1F) << 8) | q[2];
                if (pcrPid < 0) pcrPid = pid;
                if (pid != pcrPid) continue;
                const long long base = ((long long)q[6] << 25) | (q[7] << 17) | (q[8] << 9) | (q[9] << 1) | (q[10] >> 7);
                (first < 0 ? first : last) = base;
                (first == base && firstAt == 0 ? firstAt : lastAt) = (long long)(off / 188);
            }
            pass = double(last - first) / 90000.0 * double(data.size() / 188) / double(lastAt - firstAt);
        }
        auto manual = std::make_shared<stb::clock::ManualClock>();
        stb::clock::setClock(manual);
        dvb::setLooping(true);
        dvb::setSpeed(c.speed);
        ASSERT_EQ(0, tune(0, c.hz));
        std::this_thread::sleep_for(10ms);
        manual->advance(dvb::kSettleTime);
        ASSERT_TRUE(dvb::waitForStatus(0, FE_HAS_LOCK, true, 60s));
        const long long start = dvb::counters(0).packetsPlayed;
        const long long packets = (long long)(stb::test::readFile(path).size() / 188);
        // Half a pass of stream time, in box time.
        manual->advance(std::chrono::nanoseconds(std::int64_t(pass / 2 / c.speed * 1e9)));
        // The player sends what is due by the box time and then waits for the clock, which
        // stands still: wait (the bound only catches a hang) until it reached the lower
        // end; what is due can never pass the upper one.
        const double tolerance = double(packets) * 0.03;
        const long long lowest = (long long)(double(packets) / 2 - tolerance);
        long long played = 0;
        waitUntil([&] { return (played = dvb::counters(0).packetsPlayed - start) >= lowest; });
        EXPECT_NEAR(double(packets) / 2, double(played), tolerance) << c.file << " x" << c.speed;
        close(fe_[0]);
        fe_[0] = -1;
        stb::clock::setClock(nullptr);
    }
}

TEST_F(DvbTest, EventsReportTuningLockAndLockLoss) {
    layAir(kItaly, kItalyFile);
    dvb::setLooping(true);
    dvb::setSpeed(1);
    ASSERT_EQ(0, tune(0, kItaly));
    const int fe = fe_[0];
    ASSERT_TRUE(dvb::waitForStatus(0, FE_HAS_LOCK, true, 60s));
    dvb_frontend_event ev{};
    ASSERT_EQ(0, port::ioctl(fe, FE_GET_EVENT, &ev));
    EXPECT_EQ(0, ev.status);
    ASSERT_EQ(0, port::ioctl(fe, FE_GET_EVENT, &ev));
    EXPECT_EQ(0x1F, ev.status);
    EXPECT_EQ(kItaly, ev.parameters.frequency);
    EXPECT_EQ(-1, port::ioctl(fe, FE_GET_EVENT, &ev));
    EXPECT_EQ(EWOULDBLOCK, errno);

    // Lock lost during play: status drops, the player stops; it comes back when restored.
    const long long before = dvb::counters(0).packetsPlayed;
    EXPECT_GT(before, 0);
    dvb::setLockLost(0, true);
    fe_status_t st{};
    ASSERT_EQ(0, port::ioctl(fe, FE_READ_STATUS, &st));
    EXPECT_EQ(0, st & FE_HAS_LOCK);
    pollfd p{fe, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 60000));
    ASSERT_EQ(0, port::ioctl(fe, FE_GET_EVENT, &ev));
    EXPECT_EQ(0, ev.status & FE_HAS_LOCK);
    // The player counts the loss when it stops; nothing is played after that.
    EXPECT_TRUE(waitUntil([] { return dvb::counters(0).lockLosses == 1; }));
    const long long stopped = dvb::counters(0).packetsPlayed;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(stopped, dvb::counters(0).packetsPlayed);
    EXPECT_EQ(1, dvb::counters(0).lockLosses);
    // The switch works as a file too.
    ASSERT_TRUE(stb::simdev::stateFlag("dvb/adapter0", "lock_lost"));
    stb::simdev::setStateFlag("dvb/adapter0", "lock_lost", false);
    ASSERT_TRUE(dvb::waitForStatus(0, FE_HAS_LOCK, true, 60s));
    EXPECT_TRUE(waitUntil([&] { return dvb::counters(0).packetsPlayed > stopped; }));
    EXPECT_EQ(2, dvb::counters(0).locks);

    // no_lock: tuning never locks.
    dvb::setNoLock(0, true);
    ASSERT_EQ(0, tune(0, kItaly));
    EXPECT_TRUE(dvb::waitForStatus(0, FE_TIMEDOUT, true, 60s));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(0, dvb::frontend(0).status & FE_HAS_LOCK);
}

TEST_F(DvbTest, SignalFileSetsTheFigures) {
    layAir(kItaly, kItalyFile);
    writeBoxFile("/sim/air/498000000.signal", "strength=0xA0B1\nsnr = 0x00E7\nber=17\nucb=3\n");
    dvb::setLooping(true);
    dvb::setSpeed(1);
    ASSERT_EQ(0, tune(0, kItaly));
    ASSERT_TRUE(dvb::waitForStatus(0, FE_HAS_LOCK, true, 60s));
    const int fe = fe_[0];
    std::uint16_t strength = 0, snr = 0;
    std::uint32_t ber = 0, ucb = 0;
    ASSERT_EQ(0, port::ioctl(fe, FE_READ_SIGNAL_STRENGTH, &strength));
    ASSERT_EQ(0, port::ioctl(fe, FE_READ_SNR, &snr));
    ASSERT_EQ(0, port::ioctl(fe, FE_READ_BER, &ber));
    ASSERT_EQ(0, port::ioctl(fe, FE_READ_UNCORRECTED_BLOCKS, &ucb));
    EXPECT_EQ(0xA0B1, strength);
    EXPECT_EQ(0x00E7, snr);
    EXPECT_EQ(17u, ber);
    EXPECT_EQ(3u, ucb);
    // The v5 property calls see the same tuning.
    dtv_property props[2] = {};
    props[0].cmd = DTV_FREQUENCY;
    props[1].cmd = DTV_DELIVERY_SYSTEM;
    dtv_properties all{2, props};
    ASSERT_EQ(0, port::ioctl(fe, FE_GET_PROPERTY, &all));
    EXPECT_EQ(kItaly, props[0].u.data);
    EXPECT_EQ(unsigned(SYS_DVBT), props[1].u.data);
}

TEST_F(DvbTest, PollAndSelectWakeFromAnotherThread) {
    layAir(kItaly, kItalyFile);
    dvb::setLooping(true);
    dvb::setSpeed(1);
    const int dmx = sectionFilter(0, 0x00, {0x00}, {0xFF});
    const int fe = open(0, "frontend0", O_RDWR | O_NONBLOCK);
    fe_[0] = fe;
    std::atomic<int> selected{-1}, polled{-1};
    std::thread selector([&] {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fe, &set);
        timeval tv{60, 0};
        selected = ::select(fe + 1, &set, nullptr, nullptr, &tv) == 1 && FD_ISSET(fe, &set) ? 1 : 0;
    });
    std::thread poller([&] {
        pollfd p{dmx, POLLIN, 0};
        polled = ::poll(&p, 1, 60000) == 1 && (p.revents & POLLIN) ? 1 : 0;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(-1, selected.load());  // nothing yet
    EXPECT_EQ(-1, polled.load());
    ASSERT_EQ(0, tune(0, kItaly));
    selector.join();
    poller.join();
    EXPECT_EQ(1, selected.load());
    EXPECT_EQ(1, polled.load());
}

TEST_F(DvbTest, CountersAndSwitchesLiveUnderTheBoxRoot) {
    layAir(kItaly, kItalyFile);
    const int a = sectionFilter(2, 0x00, {0x00}, {0xFF});
    const int b = sectionFilter(2, 0x11, {0x42}, {0xFF}, {}, 0);
    ASSERT_EQ(0, port::ioctl(b, DMX_START));
    ASSERT_EQ(0, port::ioctl(b, DMX_STOP));
    playOnce(2, kItaly);
    const auto c = dvb::counters(2);
    EXPECT_EQ(1, c.frontendOpens);
    EXPECT_EQ(2, c.demuxOpens);
    EXPECT_EQ(2, c.demuxOpenNow);
    EXPECT_EQ(2, c.sectionFilters);
    EXPECT_EQ(2, c.starts);
    EXPECT_EQ(1, c.stops);
    EXPECT_EQ(1, c.tunes);
    EXPECT_EQ(1, c.locks);
    EXPECT_EQ(1, c.passes);
    const std::string file = readBoxFile("/sim/dvb/adapter2/counters");
    EXPECT_NE(std::string::npos, file.find("demux_opens=2\n")) << file;
    EXPECT_NE(std::string::npos, file.find("section_filters=2\n")) << file;
    EXPECT_NE(std::string::npos, readBoxFile("/sim/dvb/adapter2/frontend").find("frequency=498000000\n"));
    (void)a;
    // An absent adapter cannot be opened.
    dvb::setAbsent(3, true);
    EXPECT_EQ(-1, port::open("/dev/dvb/adapter3/demux0", O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, port::open("/dev/dvb/adapter4/demux0", O_RDWR));
    // Tuners all see the same air.
    playOnce(1, kItaly);
    EXPECT_EQ(1, dvb::counters(1).passes);
}

// --- decoder feed (adapter 1)

class DecoderFeedTest : public DvbTest {
protected:
    void SetUp() override {
        DvbTest::SetUp();
        sink_ = std::make_shared<dvb::RecordingDecoderSink>();
        dvb::setDecoderSink(sink_);
    }
    void TearDown() override {
        dvb::setDecoderSink(nullptr);
        dvb::setPhysicalMemory(nullptr);
        DvbTest::TearDown();
    }
    int decoderFilter(int pid, dmx_pes_type_t type) {
        const int fd = pesFilter(1, pid, DMX_OUT_DECODER, O_RDWR, 0, DMX_IN_DVR, type);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        return fd;
    }
    std::shared_ptr<dvb::RecordingDecoderSink> sink_;
};

TEST_F(DecoderFeedTest, WrittenStreamReachesTheDecoderThroughItsPesFilters) {
    const std::string file = stb::test::readFile(kItalyFile);
    const auto head = stb::test::walkFile(kItalyFile, {0}, {});
    const int pmt = pmtPids(head.sections.at(0).front()).front();
    const int video = decoderFilter(pmt, DMX_PES_VIDEO0);
    const int dvr = open(1, "dvr0", O_WRONLY);
    ASSERT_GE(dvr, 0);
    // Written in odd-sized pieces: packets are joined across writes.
    std::size_t at = 0;
    const std::size_t piece = 18800 + 77;
    while (at < file.size()) {
        const std::size_t n = std::min(piece, file.size() - at);
        ASSERT_EQ(ssize_t(n), port::write(dvr, file.data() + at, n));
        at += n;
    }
    EXPECT_EQ((long long)file.size(), sink_->acceptedBytes());
    const auto walked = stb::test::walkFile(kItalyFile, {}, {pmt});
    EXPECT_TRUE(walked.packets.at(pmt) == sink_->packetsOf(std::uint16_t(pmt)));
    close(video);
    EXPECT_EQ((std::vector<std::string>{"+" + std::to_string(pmt) + ":1", "-" + std::to_string(pmt) + ":1"}),
              sink_->routeLog());
}

TEST_F(DecoderFeedTest, FeedRequestReportsAcceptedBytesAndReleaseUnblocksIt) {
    std::vector<std::uint8_t> kbuf(18800);
    const std::string file = stb::test::readFile(kItalyFile);
    std::memcpy(kbuf.data(), file.data(), kbuf.size());
    dvb::setPhysicalMemory([&](std::uint32_t phys, std::uint32_t len) -> const std::uint8_t* {
        return phys == 0x1000 && len <= kbuf.size() ? kbuf.data() : nullptr;
    });
    const int dvr = open(1, "dvr0", O_WRONLY | O_NONBLOCK);
    stb::chip::DvrFeed feed{0x1000, 18800};
    sink_->setAcceptLimit(9400);
    EXPECT_EQ(9400, port::ioctl(dvr, stb::chip::kDvrFeedDecoder, &feed));
    // A full decoder: the request blocks until released.
    std::atomic<int> result{0}, err{0};
    std::thread feeder([&] {
        result = port::ioctl(dvr, stb::chip::kDvrFeedDecoder, &feed);
        err = errno;
    });
    // Released once it waits (a release before that is not for it); the bound only
    // catches a request that never waits.
    EXPECT_TRUE(waitUntil([] { return dvb::counters(1).feedsBlockedNow == 1; }));
    EXPECT_EQ(0, result.load());
    ASSERT_EQ(0, port::ioctl(dvr, stb::chip::kDvrReleaseFeed));
    feeder.join();
    EXPECT_EQ(-1, result.load());
    EXPECT_EQ(EINTR, err.load());
    // A non-blocking write to a full decoder: EAGAIN.
    errno = 0;
    EXPECT_EQ(-1, port::write(dvr, file.data(), 188));
    EXPECT_EQ(EAGAIN, errno);
    // Unknown memory.
    stb::chip::DvrFeed bad{0x2000, 188};
    EXPECT_EQ(-1, port::ioctl(dvr, stb::chip::kDvrFeedDecoder, &bad));
    EXPECT_EQ(EFAULT, errno);
    // The descrambler requests are recorded.
    const int dmx = open(1, "demux0", O_RDWR);
    stb::chip::DmxDescramblerPid assoc{0x100, 3};
    EXPECT_EQ(0, port::ioctl(dmx, stb::chip::kDmxSetDescramblerType, 0));
    EXPECT_EQ(0, port::ioctl(dmx, stb::chip::kDmxAssociateDescrambler, &assoc));
    stb::chip::DmxDescramblerKey key{3, 1, {1, 2, 3}};
    EXPECT_EQ(0, port::ioctl(dmx, stb::chip::kDmxSetDescramblerKey, &key));
    const auto d = dvb::descrambler(1);
    EXPECT_EQ(0, d.type);
    EXPECT_EQ(0x100u, d.pidOfIndex.at(3));
    EXPECT_EQ(2, d.keys.at({3u, 1u})[1]);
}

}  // namespace
