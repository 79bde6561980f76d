#pragma once
// Simulated remote-control protocol driver "/dev/input/protocol".
//
// ioctl(kRcSetKeyTable, table) copies a 2048-byte key table (256 slots of {infrared code,
// Linux key code}, 32-bit words in host order). The driver produces the keys of the slots
// before the first key code 511, and a lookup stops at the infrared code 0xFFFFFFFF; an
// unknown code gives 511 (no key). It refuses (EINVAL, keeping its table) a table without
// the end code or with a key code above KEY_MAX.
// State under $STB_ROOT/sim/input_protocol/: "keytable" (the 2048 bytes in force),
// "loads" (one line per accepted table). Fault switches: "absent" (open fails with
// ENOENT), "refuse_table" (every table is refused with EINVAL).
//
// Threads: any thread.
#include <cstdint>
#include <vector>

namespace stb::sim::irinput {

void registerDevice();

constexpr int kNoKey = 511;
constexpr std::uint32_t kEndCode = 0xFFFFFFFFu;

struct Slot {
    std::uint32_t irCode;
    std::uint32_t keyCode;
};

// The table in force (256 slots), or empty before any table was accepted.
std::vector<Slot> table();
// The key a received infrared code gives with the table in force.
int keyFor(std::uint32_t irCode);
// The keys the driver can produce with the table in force.
std::vector<int> producibleKeys();
// Number of tables accepted so far.
int loadCount();

void setAbsent(bool absent);
void setRefusesTables(bool refuses);

}  // namespace stb::sim::irinput
