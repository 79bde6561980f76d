#pragma once
// The three built-in infrared key maps: for each remote, the NEC codes (16-bit address in
// bits 23 to 8, command in bits 7 to 0, as the remote-control protocol driver reports a
// frame) and the Linux input key each one gives.

#include <cstdint>

// One slot of a key table, in the processor's byte order.
struct ir_key {
    std::uint32_t ir_code;
    std::uint32_t key_code;
};

// A key table is 256 slots (2048 bytes): the map's entries, the end entry, then zeros.
constexpr int IR_KEY_SLOTS = 256;
constexpr std::uint32_t IR_END_CODE = 0xFFFFFFFFu;
constexpr std::uint32_t IR_NO_KEY = 511;

struct ir_mapping {
    const char* name;      // null ends the list
    const ir_key* table;   // IR_KEY_SLOTS slots
};

// "KT5093", "PHILIPS_0064", "LMX7304SQ", then a row without a name.
extern const ir_mapping ir_mappings[];
