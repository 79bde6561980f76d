// Section parsing speed: every PAT, NIT, SDT, EIT, TDT and TOT section of the captures in
// testdata/ts parsed into its record, as Siparse does before it stores anything. The
// cross build runs it under qemu-user beside the host build (scripts/cross bench), so the
// box's 32-bit build can be seen to cost no more than the emulation itself: the CRC of
// the same sections is the yardstick, plain byte work that every build does alike.

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "si_sections.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"
#include "ts/crc32.h"
#include "ts/section_assembler.h"

namespace {

using Section = std::vector<std::uint8_t>;

// The SI sections of every capture, PID by PID, as the demultiplexer would hand them.
const std::vector<Section>& sections() {
    static const std::vector<Section> all = [] {
        std::vector<Section> out;
        const std::string dir = stb::test::testData("ts");
        DIR* d = ::opendir(dir.c_str());
        if (!d) return out;
        std::vector<std::string> files;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ts") == 0) files.push_back(dir + "/" + name);
        }
        ::closedir(d);
        for (const std::string& file : files) {
            const std::string ts = stb::test::readFile(file);
            std::map<int, stb::ts::SectionAssembler> byPid;
            for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + at);
                const int pid = (p[1] & 0x1F) << 8 | p[2];
                if (p[0] != 0x47 || !(pid == 0 || (pid >= 16 && pid <= 20))) continue;
                byPid[pid].push(p, [&](const std::uint8_t* s, std::size_t n) { out.emplace_back(s, s + n); });
            }
        }
        return out;
    }();
    return all;
}

template <class Record>
bool parseAs(const Section& s) {
    Record r;
    return r.parse(s.data(), s.size());
}

bool parse(const Section& s) {
    const std::uint8_t table = s[0];
    if (table == 0x00) return parseAs<ProgramAssociationSection>(s);
    if (table == 0x40 || table == 0x41) return parseAs<NetworkInformationSection>(s);
    if (table == 0x42 || table == 0x46) return parseAs<ServiceDescriptionSection>(s);
    if (table >= 0x4E && table <= 0x6F) return parseAs<EventInformationSection>(s);
    if (table == 0x70) return parseAs<TimeAndDateSection>(s);
    if (table == 0x73) return parseAs<TimeOffsetSection>(s);
    return false;
}

void BM_ParseCapturedSections(benchmark::State& state) {
    const auto& all = sections();
    if (all.empty()) {
        state.SkipWithError("no sections: testdata/ts not found");
        return;
    }
    std::int64_t bytes = 0, parsed = 0;
    for (auto _ : state) {
        for (const Section& s : all) {
            const bool ok = parse(s);
            benchmark::DoNotOptimize(ok);
            parsed += ok;
            bytes += std::int64_t(s.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(all.size()));
    state.SetBytesProcessed(bytes);
    state.counters["parsed"] = benchmark::Counter(double(parsed) / double(state.iterations()));
}
BENCHMARK(BM_ParseCapturedSections)->Unit(benchmark::kMillisecond);

// The yardstick: the emulation factor of plain byte work over the same sections.
void BM_CrcOfCapturedSections(benchmark::State& state) {
    const auto& all = sections();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const Section& s : all) {
            benchmark::DoNotOptimize(stb::ts::crc32Mpeg(s.data(), s.size()));
            bytes += std::int64_t(s.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(all.size()));
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CrcOfCapturedSections)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
