#pragma once
// A small transport-stream walker for tests, written apart from the demux so that the two
// can be compared: it collects each PID's payload units (from one unit start to the next)
// and cuts them into sections, and it lists a PID's packets.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace stb::test {

using Section = std::vector<std::uint8_t>;

struct WalkedStream {
    // Sections per PID in stream order, for the PIDs asked for.
    std::map<int, std::vector<Section>> sections;
    // Whole packets per PID, for the PIDs asked for.
    std::map<int, std::string> packets;
};

// Walks a file; sectionPids/packetPids name the PIDs to collect.
WalkedStream walkFile(const std::string& path, const std::vector<int>& sectionPids, const std::vector<int>& packetPids);

// Builds TS packets for tests: sections packed with pointer fields, PES-free payloads.
class TsWriter {
public:
    // Appends one packet; cc is taken from the PID's counter unless given.
    void packet(int pid, bool unitStart, const std::vector<std::uint8_t>& payload, int cc = -1);
    // Packs the sections into packets of pid (back to back, 0xFF-stuffed at the end).
    void sections(int pid, const std::vector<Section>& sections);
    const std::string& data() const { return data_; }

private:
    std::string data_;
    std::map<int, int> cc_;
};

// A long-form section with a correct CRC (syntax indicator set) or a short one.
Section makeSection(int tableId, int idExt, int sectionNumber, const std::vector<std::uint8_t>& body, bool syntax = true);

}  // namespace stb::test
