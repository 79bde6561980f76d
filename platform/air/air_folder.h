#pragma once
// The air folder of a box root ($ROOT/sim/air): laying captures on frequencies and
// describing what it holds.
#include <cstdint>
#include <string>
#include <vector>

namespace stb::air {

struct Capture {
    std::string file;
    std::uint32_t frequencyHz;
};

// Parses "FILE.ts@HZ"; false on a malformed argument.
bool parseCapture(const std::string& arg, Capture* out, std::string* error);
// Writes each frequency's multiplex: the captures on it joined in the order given.
// Refuses files that hold no transport stream and frequencies outside 174-862 MHz.
std::vector<std::string> layCaptures(const std::string& root, const std::vector<Capture>& captures, std::string* error);

struct ListedService {
    std::uint16_t serviceId = 0, pmtPid = 0;
    int serviceType = -1, lcn = -1;
    std::string name, provider;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> streams;  // (PID, stream type)
};
struct ListedMux {
    std::uint32_t frequencyHz = 0;
    std::string file;
    std::uint64_t bytes = 0;
    double seconds = 0;
    bool pacedByPcr = false;
    bool hasSignalFile = false;
    int tsid = -1;
    std::vector<ListedService> services;
};
// What the air folder holds, read from the files themselves (PAT, PMT, SDT, NIT).
std::vector<ListedMux> listAir(const std::string& root);
// Text for people: one block per multiplex.
std::string describeAir(const std::vector<ListedMux>& muxes);
// The synthetic network's definition, as text.
std::string describeNetwork();

}  // namespace stb::air
