// Writes a seed corpus of PES packets from transport-stream captures: for each PID given,
// every packet (cut where a transport packet starts one) as a file of its own, at most 40
// per PID, and one file of the first eight packets together.
//
// Usage: pes_seeds OUT_DIR PID FILE.ts [PID FILE.ts ...]   (PID decimal or 0x..)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ts/ts_packet.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: %s OUT_DIR PID FILE.ts [PID FILE.ts ...]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    int count = 0;
    auto write = [&](const std::string& bytes) {
        const std::string name = out + "/seed-" + std::to_string(count++);
        std::ofstream(name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    for (int a = 2; a + 1 < argc; a += 2) {
        const int pid = int(std::strtol(argv[a], nullptr, 0));
        std::ifstream in(argv[a + 1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: %s: cannot read\n", argv[0], argv[a + 1]);
            return 1;
        }
        const std::vector<std::uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> packets;
        std::string current;
        for (std::size_t i = 0; i + stb::ts::kPacketSize <= ts.size(); i += stb::ts::kPacketSize) {
            const std::uint8_t* p = &ts[i];
            if (p[0] != stb::ts::kSyncByte || stb::ts::pid(p) != pid) continue;
            const std::size_t off = stb::ts::payloadOffset(p);
            if (off >= stb::ts::kPacketSize) continue;
            if ((p[1] & 0x40) && !current.empty()) {
                packets.push_back(current);
                current.clear();
            }
            current.append(reinterpret_cast<const char*>(p) + off, stb::ts::kPacketSize - off);
        }
        if (!current.empty()) packets.push_back(current);
        std::string first;
        for (std::size_t k = 0; k < packets.size(); ++k) {
            if (k < 40) write(packets[k]);
            if (k < 8) first += packets[k];
        }
        if (!first.empty()) write(first);
    }
    std::printf("%d seeds in %s\n", count, out.c_str());
    return 0;
}
