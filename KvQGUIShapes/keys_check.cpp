// The key constants must stay the DirectFB symbols the platform delivers.
#include <directfb_keyboard.h>

#include "KvQKeys.h"

// A mismatch stops the build here rather than leaving a remote-control key that is not recognised.
// The lines from here to DIKS_RECORD compare one KvQKey constant with its DirectFB symbol at
// compile time and pass the symbol's name as the message, so the error tells which pair differs.
// No code is generated and nothing runs. A constant added to KvQKeys.h is covered once it has a
// line here.
static_assert(KvQKey::CURSOR_LEFT == DIKS_CURSOR_LEFT, "DIKS_CURSOR_LEFT");
static_assert(KvQKey::CURSOR_RIGHT == DIKS_CURSOR_RIGHT, "DIKS_CURSOR_RIGHT");
static_assert(KvQKey::CURSOR_UP == DIKS_CURSOR_UP, "DIKS_CURSOR_UP");
static_assert(KvQKey::CURSOR_DOWN == DIKS_CURSOR_DOWN, "DIKS_CURSOR_DOWN");
static_assert(KvQKey::PAGE_UP == DIKS_PAGE_UP, "DIKS_PAGE_UP");
static_assert(KvQKey::PAGE_DOWN == DIKS_PAGE_DOWN, "DIKS_PAGE_DOWN");
static_assert(KvQKey::OK == DIKS_OK, "DIKS_OK");
static_assert(KvQKey::INFO == DIKS_INFO, "DIKS_INFO");
static_assert(KvQKey::RED == DIKS_RED, "DIKS_RED");
static_assert(KvQKey::GREEN == DIKS_GREEN, "DIKS_GREEN");
static_assert(KvQKey::YELLOW == DIKS_YELLOW, "DIKS_YELLOW");
static_assert(KvQKey::BLUE == DIKS_BLUE, "DIKS_BLUE");
static_assert(KvQKey::EXIT == DIKS_EXIT, "DIKS_EXIT");
static_assert(KvQKey::BACKSPACE == DIKS_BACKSPACE, "DIKS_BACKSPACE");
static_assert(KvQKey::POWER == DIKS_POWER, "DIKS_POWER");
static_assert(KvQKey::MENU == DIKS_MENU, "DIKS_MENU");
static_assert(KvQKey::FAVORITES == DIKS_FAVORITES, "DIKS_FAVORITES");
static_assert(KvQKey::EPG == DIKS_EPG, "DIKS_EPG");
static_assert(KvQKey::PVR == DIKS_PVR, "DIKS_PVR");
static_assert(KvQKey::LANGUAGE == DIKS_LANGUAGE, "DIKS_LANGUAGE");
static_assert(KvQKey::SUBTITLE == DIKS_SUBTITLE, "DIKS_SUBTITLE");
static_assert(KvQKey::SCREEN == DIKS_SCREEN, "DIKS_SCREEN");
static_assert(KvQKey::VCR == DIKS_VCR, "DIKS_VCR");
static_assert(KvQKey::RADIO == DIKS_RADIO, "DIKS_RADIO");
static_assert(KvQKey::PLAYER == DIKS_PLAYER, "DIKS_PLAYER");
static_assert(KvQKey::TEXT == DIKS_TEXT, "DIKS_TEXT");
static_assert(KvQKey::AUDIO == DIKS_AUDIO, "DIKS_AUDIO");
static_assert(KvQKey::DIRECTORY == DIKS_DIRECTORY, "DIKS_DIRECTORY");
static_assert(KvQKey::LIST == DIKS_LIST, "DIKS_LIST");
static_assert(KvQKey::CALENDAR == DIKS_CALENDAR, "DIKS_CALENDAR");
static_assert(KvQKey::CHANNEL_UP == DIKS_CHANNEL_UP, "DIKS_CHANNEL_UP");
static_assert(KvQKey::CHANNEL_DOWN == DIKS_CHANNEL_DOWN, "DIKS_CHANNEL_DOWN");
static_assert(KvQKey::BACK == DIKS_BACK, "DIKS_BACK");
static_assert(KvQKey::VOLUME_UP == DIKS_VOLUME_UP, "DIKS_VOLUME_UP");
static_assert(KvQKey::VOLUME_DOWN == DIKS_VOLUME_DOWN, "DIKS_VOLUME_DOWN");
static_assert(KvQKey::MUTE == DIKS_MUTE, "DIKS_MUTE");
static_assert(KvQKey::PLAYPAUSE == DIKS_PLAYPAUSE, "DIKS_PLAYPAUSE");
static_assert(KvQKey::STOP == DIKS_STOP, "DIKS_STOP");
static_assert(KvQKey::RECORD == DIKS_RECORD, "DIKS_RECORD");
// Digits are compared with literals. The two ends pin the range: DirectFB numbers the digit
// symbols in sequence, so with DIKS_0 at 0x30 and DIKS_9 at 0x39 the 7 key is 0x37. The canvas
// test relies on this when it presses 0x37 and looks for 55, its decimal value, in the key log.
static_assert(DIKS_0 == 0x30 && DIKS_9 == 0x39, "digit keys are their character codes");
