/*
 * Translates between the ways a remote key can be written: a name, a DirectFB symbol, a Linux key
 * code and an X keysym. The first three share one constant table, built on first use and searched
 * from the top by the keyBy functions, which return pointers into it. Keysyms go through a
 * separate switch instead, because several PC keys may stand for one remote key.
 */
#include "remote/remote_keys.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace stb::remote {

namespace {

// Names must be upper case and carry no "DIKS_" or "CURSOR_" prefix, because keyByName folds and
// strips its input before comparing. Lookups return the first matching row, so a symbol or code
// entered twice would be found only at its first place.
std::vector<KeyInfo> makeKeys() {
    return {
        {"0", DIKS_0, KEY_0},
        {"1", DIKS_1, KEY_1},
        {"2", DIKS_2, KEY_2},
        {"3", DIKS_3, KEY_3},
        {"4", DIKS_4, KEY_4},
        {"5", DIKS_5, KEY_5},
        {"6", DIKS_6, KEY_6},
        {"7", DIKS_7, KEY_7},
        {"8", DIKS_8, KEY_8},
        {"9", DIKS_9, KEY_9},
        {"OK", DIKS_OK, KEY_OK},
        {"UP", DIKS_CURSOR_UP, KEY_UP},
        {"DOWN", DIKS_CURSOR_DOWN, KEY_DOWN},
        {"LEFT", DIKS_CURSOR_LEFT, KEY_LEFT},
        {"RIGHT", DIKS_CURSOR_RIGHT, KEY_RIGHT},
        {"PAGE_UP", DIKS_PAGE_UP, KEY_PAGEUP},
        {"PAGE_DOWN", DIKS_PAGE_DOWN, KEY_PAGEDOWN},
        {"EXIT", DIKS_EXIT, KEY_EXIT},
        {"BACK", DIKS_BACK, KEY_BACK},
        {"BACKSPACE", DIKS_BACKSPACE, KEY_BACKSPACE},
        {"MENU", DIKS_MENU, KEY_MENU},
        {"INFO", DIKS_INFO, KEY_INFO},
        {"EPG", DIKS_EPG, KEY_EPG},
        {"RED", DIKS_RED, KEY_RED},
        {"GREEN", DIKS_GREEN, KEY_GREEN},
        {"YELLOW", DIKS_YELLOW, KEY_YELLOW},
        {"BLUE", DIKS_BLUE, KEY_BLUE},
        {"VOLUME_UP", DIKS_VOLUME_UP, KEY_VOLUMEUP},
        {"VOLUME_DOWN", DIKS_VOLUME_DOWN, KEY_VOLUMEDOWN},
        {"MUTE", DIKS_MUTE, KEY_MUTE},
        {"CHANNEL_UP", DIKS_CHANNEL_UP, KEY_CHANNELUP},
        {"CHANNEL_DOWN", DIKS_CHANNEL_DOWN, KEY_CHANNELDOWN},
        {"POWER", DIKS_POWER, KEY_POWER},
        {"TEXT", DIKS_TEXT, KEY_TEXT},
        {"SUBTITLE", DIKS_SUBTITLE, KEY_SUBTITLE},
        {"LANGUAGE", DIKS_LANGUAGE, KEY_LANGUAGE},
        {"AUDIO", DIKS_AUDIO, KEY_AUDIO},
        {"SCREEN", DIKS_SCREEN, KEY_SCREEN},
        {"RECORD", DIKS_RECORD, KEY_RECORD},
        {"PLAYPAUSE", DIKS_PLAYPAUSE, KEY_PLAYPAUSE},
        {"STOP", DIKS_STOP, KEY_STOP},
        {"REWIND", DIKS_REWIND, KEY_REWIND},
        {"FORWARD", DIKS_FORWARD, KEY_FORWARD},
        {"FIRST", DIKS_FIRST, KEY_FIRST},
        {"LAST", DIKS_LAST, KEY_LAST},
        {"PVR", DIKS_PVR, KEY_PVR},
        {"PLAYER", DIKS_PLAYER, KEY_PLAYER},
        {"VCR", DIKS_VCR, KEY_VCR},
        {"RADIO", DIKS_RADIO, KEY_RADIO},
        {"LIST", DIKS_LIST, KEY_LIST},
        {"DIRECTORY", DIKS_DIRECTORY, KEY_DIRECTORY},
        {"CALENDAR", DIKS_CALENDAR, KEY_CALENDAR},
        {"FAVORITES", DIKS_FAVORITES, KEY_FAVORITES},
        {"INTERNET", DIKS_INTERNET, KEY_WWW},
        {"MP3", DIKS_MP3, KEY_MEDIA},
        {"GOTO", DIKS_GOTO, KEY_GOTO},
        {"KEYBOARD", DIKS_KEYBOARD, KEY_KEYBOARD},
        {"VIDEO", DIKS_VIDEO, KEY_VIDEO},
    };
}

// The parameter is unsigned char because toupper is undefined for negative values, which a plain
// char above 0x7F can give.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

}  // namespace

// The static is initialised once even when threads race for the first call, and is constant
// afterwards. Pointers to its rows therefore stay valid until the process's statics are destroyed.
const std::vector<KeyInfo>& keys() {
    static const std::vector<KeyInfo> k = makeKeys();
    return k;
}

const KeyInfo* keyByName(const std::string& name) {
    std::string n = upper(name);
    // The prefixes come off in this order, so "diks_cursor_up" becomes "DIKS_CURSOR_UP",
    // "CURSOR_UP" and finally "UP". Either prefix may also stand alone.
    if (n.rfind("DIKS_", 0) == 0) n = n.substr(5);
    if (n.rfind("CURSOR_", 0) == 0) n = n.substr(7);
    for (const auto& k : keys())
        if (n == k.name) return &k;
    return nullptr;
}

const KeyInfo* keyBySymbol(DFBInputDeviceKeySymbol symbol) {
    for (const auto& k : keys())
        if (k.symbol == symbol) return &k;
    return nullptr;
}

const KeyInfo* keyByLinuxCode(int linuxKey) {
    // 0 marks a row without a Linux code, so it must not match one; negative values are no key
    // codes either.
    if (linuxKey <= 0) return nullptr;
    for (const auto& k : keys())
        if (k.linuxKey == linuxKey) return &k;
    return nullptr;
}

std::string nameOf(DFBInputDeviceKeySymbol symbol) {
    if (const KeyInfo* k = keyBySymbol(symbol)) return k->name;
    // Room enough for the longest result, "0x" with eight digits and the terminator. A symbol of
    // 0x71 without a row gives "0x71".
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", unsigned(symbol));
    return hex;
}

DFBInputDeviceKeySymbol keyForKeysym(std::uint32_t keysym) {
    // Keysyms of printable ASCII characters equal their character codes, and the ten digit symbols
    // are consecutive, so an offset is enough: '7' gives DIKS_0 + 7.
    if (keysym >= '0' && keysym <= '9') return DFBInputDeviceKeySymbol(DIKS_0 + (keysym - '0'));
    // Same offset for the keypad digits: 0xffb3 - 0xffb0 = 3 gives DIKS_3.
    if (keysym >= 0xffb0 && keysym <= 0xffb9) return DFBInputDeviceKeySymbol(DIKS_0 + (keysym - 0xffb0));  // keypad
    switch (keysym) {
    case 0xff51: return DIKS_CURSOR_LEFT;   // Left
    case 0xff52: return DIKS_CURSOR_UP;     // Up
    case 0xff53: return DIKS_CURSOR_RIGHT;  // Right
    case 0xff54: return DIKS_CURSOR_DOWN;   // Down
    case 0xff0d:                            // Return
    case 0xff8d: return DIKS_OK;            // KP_Enter
    case 0xff1b: return DIKS_EXIT;          // Escape
    case 0xff08: return DIKS_BACKSPACE;     // BackSpace
    case 0xff55: return DIKS_PAGE_UP;       // Page_Up
    case 0xff56: return DIKS_PAGE_DOWN;     // Page_Down
    case 0xff50: return DIKS_MENU;          // Home
    // F1 to F12 have consecutive keysyms, 0xffbe to 0xffc9; the first four are the colour keys.
    case 0xffbe: return DIKS_RED;           // F1
    case 0xffbf: return DIKS_GREEN;         // F2
    case 0xffc0: return DIKS_YELLOW;        // F3
    case 0xffc1: return DIKS_BLUE;          // F4
    case 0xffc2: return DIKS_INFO;          // F5
    case 0xffc3: return DIKS_EPG;           // F6
    case 0xffc4: return DIKS_TEXT;          // F7
    case 0xffc5: return DIKS_SUBTITLE;      // F8
    case 0xffc6: return DIKS_AUDIO;         // F9
    case 0xffc7: return DIKS_LANGUAGE;      // F10
    case 0xffc8: return DIKS_RECORD;        // F11
    case 0xffc9: return DIKS_POWER;         // F12
    // On a US layout '+' and '=' are one physical key, so it raises the volume with or without
    // Shift.
    case '+':
    case '=':
    case 0xffab: return DIKS_VOLUME_UP;     // KP_Add
    case '-':
    case 0xffad: return DIKS_VOLUME_DOWN;   // KP_Subtract
    // Only lower-case letters are mapped. A capital has a keysym of its own, so 'M' (0x4d) falls
    // to the default. Some letters double a function key, such as 'i' and F5 for INFO; others,
    // such as 'l' for LIST, are the only way to their key here.
    case 'm': return DIKS_MUTE;
    case ']': return DIKS_CHANNEL_UP;
    case '[': return DIKS_CHANNEL_DOWN;
    case 'i': return DIKS_INFO;
    case 'e': return DIKS_EPG;
    case 't': return DIKS_TEXT;
    case 's': return DIKS_SUBTITLE;
    case 'a': return DIKS_AUDIO;
    case 'l': return DIKS_LIST;
    case 'f': return DIKS_FAVORITES;
    case 'r': return DIKS_RECORD;
    case 'p':
    case ' ': return DIKS_PLAYPAUSE;
    case 'x': return DIKS_STOP;
    case ',': return DIKS_REWIND;
    case '.': return DIKS_FORWARD;
    case 'v': return DIKS_PVR;
    case 'z': return DIKS_SCREEN;
    case 'b': return DIKS_BACK;
    // Modifiers such as Shift (0xffe1) end here too. vncKey takes DIKS_NULL as the sign to queue
    // nothing, for the down and the up alike.
    default: return DIKS_NULL;
    }
}

}  // namespace stb::remote
