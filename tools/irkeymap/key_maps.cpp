/*
 * Lays out the three key tables at compile time and lists them by name in ir_mappings. The two
 * maps for address 0xE608 come from one function, which adds a single entry of their own to a
 * shared list; the third is written out in full. A table carries no count, so its end entry marks
 * where the keys stop. The tables have static storage, so the pointers in the list hold for the
 * whole run.
 */
#include "key_maps.h"

#include <array>
#include <cstddef>
#include <linux/input-event-codes.h>

namespace {

using KeyTable = std::array<ir_key, IR_KEY_SLOTS>;

// "KT5093" and "PHILIPS_0064" (NEC address 0xE608) share these 46 keys and differ only in
// what 0xE60845 gives. Within a map no code and no key occurs twice, so order is free.
constexpr ir_key kE608Shared[] = {
    {0xE6081B, KEY_1},
    {0xE60817, KEY_2},
    {0xE60813, KEY_3},
    {0xE60858, KEY_4},
    {0xE60854, KEY_5},
    {0xE60850, KEY_6},
    {0xE60859, KEY_7},
    {0xE60855, KEY_8},
    {0xE60851, KEY_9},
    {0xE60856, KEY_0},
    {0xE60852, KEY_BACKSPACE},
    {0xE60814, KEY_UP},
    {0xE6081D, KEY_LEFT},
    {0xE60811, KEY_RIGHT},
    {0xE60816, KEY_DOWN},
    {0xE6085E, KEY_MUTE},
    {0xE6085D, KEY_VOLUMEDOWN},
    {0xE6085C, KEY_VOLUMEUP},
    {0xE60847, KEY_POWER},
    {0xE6081A, KEY_STOP},
    {0xE6081F, KEY_MENU},
    {0xE60842, KEY_WWW},
    {0xE60818, KEY_FORWARD},
    {0xE60819, KEY_PLAYPAUSE},
    {0xE6084B, KEY_REWIND},
    {0xE6081E, KEY_EXIT},
    {0xE60841, KEY_MEDIA},
    {0xE60815, KEY_OK},
    {0xE60848, KEY_GOTO},
    {0xE60812, KEY_INFO},
    {0xE6084C, KEY_FAVORITES},
    {0xE6084E, KEY_SUBTITLE},
    {0xE6085A, KEY_KEYBOARD},
    {0xE6084A, KEY_SCREEN},
    {0xE60840, KEY_RADIO},
    {0xE60844, KEY_AUDIO},
    {0xE60846, KEY_VIDEO},
    {0xE60843, KEY_LIST},
    {0xE6085F, KEY_RED},
    {0xE6085B, KEY_GREEN},
    {0xE60857, KEY_YELLOW},
    {0xE60853, KEY_BLUE},
    {0xE60849, KEY_CHANNELUP},
    {0xE6084D, KEY_CHANNELDOWN},
    {0xE6081C, KEY_FIRST},
    {0xE60810, KEY_LAST},
};
// Command 0x45 is missing from the shared list, so adding it repeats no code.
constexpr std::uint32_t kE608OwnCode = 0xE60845;

// The shared keys, the map's own entry, the end entry, then zeros.
constexpr KeyTable e608Table(std::uint32_t ownKey) {
    // The braces zero all 256 slots, so nothing has to be written behind the end entry.
    KeyTable table{};
    std::size_t n = 0;
    // Fills slots 0 to 45 and leaves n at 46. The shared list may grow to 254 keys, as two more
    // slots are needed below.
    for (const ir_key& key : kE608Shared) table[n++] = key;
    table[n++] = ir_key{kE608OwnCode, ownKey};
    // Slot 47, right behind the map's own entry in slot 46.
    table[n] = ir_key{IR_END_CODE, IR_NO_KEY};
    return table;
}

// Worked out by the compiler, so a list too long for the table would fail the build and not write
// past its end.
constexpr KeyTable kKt5093 = e608Table(KEY_TEXT);
constexpr KeyTable kPhilips0064 = e608Table(KEY_DIRECTORY);

// "LMX7304SQ" (NEC address 0x3005): 47 keys, then the end entry; the other slots are zero.
constexpr KeyTable kLmx7304sq = {{
    {0x300513, KEY_1},
    {0x300510, KEY_2},
    {0x300511, KEY_3},
    {0x30050F, KEY_4},
    {0x30050C, KEY_5},
    {0x30050D, KEY_6},
    {0x30050B, KEY_7},
    {0x300508, KEY_8},
    {0x300509, KEY_9},
    {0x300547, KEY_0},
    {0x300544, KEY_UP},
    {0x300506, KEY_PAGEUP},
    {0x30051C, KEY_LEFT},
    {0x300548, KEY_RIGHT},
    {0x30051D, KEY_DOWN},
    {0x300514, KEY_PAGEDOWN},
    {0x300507, KEY_MUTE},
    {0x30051A, KEY_POWER},
    {0x300552, KEY_STOP},
    {0x30051F, KEY_MENU},
    {0x300542, KEY_BACK},
    {0x300559, KEY_FORWARD},
    {0x300555, KEY_PLAYPAUSE},
    {0x30051B, KEY_RECORD},
    {0x300519, KEY_REWIND},
    {0x30050A, KEY_EXIT},
    {0x30055C, KEY_OK},
    {0x300558, KEY_INFO},
    {0x300551, KEY_FAVORITES},
    {0x300549, KEY_EPG},
    {0x300504, KEY_PVR},
    {0x300512, KEY_LANGUAGE},
    {0x30054C, KEY_SUBTITLE},
    {0x30050E, KEY_VCR},
    {0x300554, KEY_RADIO},
    {0x300505, KEY_PLAYER},
    {0x30055D, KEY_TEXT},
    {0x300502, KEY_AUDIO},
    {0x300545, KEY_DIRECTORY},
    {0x30054F, KEY_LIST},
    {0x30051E, KEY_CALENDAR},
    {0x300550, KEY_RED},
    {0x300540, KEY_GREEN},
    {0x30054D, KEY_YELLOW},
    {0x300543, KEY_BLUE},
    {0x300515, KEY_FIRST},
    {0x300553, KEY_LAST},
    {IR_END_CODE, IR_NO_KEY},
}};

}  // namespace

// The order of the rows is the order in which the names are printed. The nameless row has to stay
// last, because both the printing and the search stop at it and no count exists; a further map
// goes in front of it.
const ir_mapping ir_mappings[] = {
    {"KT5093", kKt5093.data()},
    {"PHILIPS_0064", kPhilips0064.data()},
    {"LMX7304SQ", kLmx7304sq.data()},
    {nullptr, nullptr},
};
