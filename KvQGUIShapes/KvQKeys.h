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
// The keys of the live-TV dispatcher.
constexpr int BACKSPACE = 0x08;
constexpr int POWER = 0xF00F;
constexpr int MENU = 0xF012;
constexpr int FAVORITES = 0xF01A;
constexpr int EPG = 0xF01B;
constexpr int PVR = 0xF01C;
constexpr int LANGUAGE = 0xF01E;
constexpr int SUBTITLE = 0xF020;
constexpr int SCREEN = 0xF026;
constexpr int VCR = 0xF029;
constexpr int RADIO = 0xF02F;
constexpr int PLAYER = 0xF031;
constexpr int TEXT = 0xF032;
constexpr int AUDIO = 0xF037;
constexpr int DIRECTORY = 0xF03C;
constexpr int LIST = 0xF03D;
constexpr int CALENDAR = 0xF040;
constexpr int CHANNEL_UP = 0xF046;
constexpr int CHANNEL_DOWN = 0xF047;
constexpr int BACK = 0xF048;
constexpr int VOLUME_UP = 0xF04C;
constexpr int VOLUME_DOWN = 0xF04D;
constexpr int MUTE = 0xF04E;
constexpr int PLAYPAUSE = 0xF050;
constexpr int STOP = 0xF052;
constexpr int RECORD = 0xF056;
// Transport keys of the play bar.
constexpr int FORWARD = 0xF049;
constexpr int FIRST = 0xF04A;
constexpr int LAST = 0xF04B;
constexpr int REWIND = 0xF059;

constexpr bool isDigit(int k) { return k >= 0x30 && k <= 0x39; }
}  // namespace KvQKey
