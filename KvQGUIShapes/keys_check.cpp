// The key constants must stay the DirectFB symbols the platform delivers.
#include <directfb_keyboard.h>

#include "KvQKeys.h"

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
static_assert(DIKS_0 == 0x30 && DIKS_9 == 0x39, "digit keys are their character codes");
