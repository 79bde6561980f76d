// Writes a seed corpus for the SI parser's fuzz target from transport-stream captures:
// every distinct section of the SI PIDs and of the PMT PIDs the PATs name, each file a
// 2-byte PID and the section, at most 40 per PID and table.
//
// Usage: si_section_seeds OUT_DIR FILE.ts...

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ts/section_assembler.h"
#include "ts/ts_packet.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR FILE.ts...\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    std::set<std::string> written;
    int count = 0;
    for (int a = 2; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        const std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::set<int> pids = {0, 1, 16, 17, 18, 20};
        std::map<int, stb::ts::SectionAssembler> assemblers;
        std::map<std::pair<int, int>, int> per_table;
        for (size_t i = 0; i + stb::ts::kPacketSize <= ts.size(); i += stb::ts::kPacketSize) {
            const uint8_t* p = &ts[i];
            if (p[0] != stb::ts::kSyncByte) continue;
            const int pid = (p[1] & 0x1F) << 8 | p[2];
            if (!pids.count(pid)) continue;
            assemblers[pid].push(p, [&](const uint8_t* s, size_t n) {
                if (pid == 0 && n >= 12 && s[0] == 0x00)  // PMT PIDs of the PAT
                    for (size_t k = 8; k + 4 <= n - 4; k += 4)
                        if (s[k] << 8 | s[k + 1]) pids.insert((s[k + 2] & 0x1F) << 8 | s[k + 3]);
                int& seen = per_table[{pid, s[0]}];
                if (seen >= 40) return;
                std::string seed{char(pid >> 8), char(pid & 0xFF)};
                seed.append(reinterpret_cast<const char*>(s), n);
                if (!written.insert(seed).second) return;
                ++seen;
                const std::string name = out + "/seed-" + std::to_string(count++);
                std::ofstream(name, std::ios::binary).write(seed.data(), std::streamsize(seed.size()));
            });
        }
    }
    std::printf("%d seeds\n", count);
    return count > 0 ? 0 : 1;
}
