#pragma once
// Remote-control keys as the canvas receives them: QKeyEvent::key() carries the DirectFB
// key symbol. Digit keys arrive as their character codes ('0' to '9').
// keys_check.cpp holds these against <directfb_keyboard.h> at compile time.

namespace KvQKey {
constexpr int CURSOR_LEFT = 0xF000;
constexpr int CURSOR_RIGHT = 0xF001;
constexpr int CURSOR_UP = 0xF002;
constexpr int CURSOR_DOWN = 0xF003;
constexpr int PAGE_UP = 0xF007;
constexpr int PAGE_DOWN = 0xF008;
constexpr int OK = 0xF00B;
constexpr int INFO = 0xF014;
constexpr int RED = 0xF042;
constexpr int GREEN = 0xF043;
constexpr int YELLOW = 0xF044;
constexpr int BLUE = 0xF045;
constexpr int EXIT = 0xF062;

constexpr bool isDigit(int k) { return k >= 0x30 && k <= 0x39; }
}  // namespace KvQKey
