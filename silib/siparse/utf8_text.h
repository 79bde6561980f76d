#pragma once
// UTF-8 helpers for texts that go into the databases: every text the SI parser stores
// passes through utf8_sanitize, so the database never holds invalid UTF-8.

#include <cstdint>
#include <string>

// Appends code point cp as UTF-8 (U+FFFD for values that are no scalar value).
void utf8_append(std::string& out, uint32_t cp);

// Makes text valid UTF-8 in place: every byte that does not begin a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included) becomes U+FFFD. NUL
// characters are removed (they would cut the text short in C strings), and so are the DVB
// control codes (U+0080..U+009F and their UTF-8 form U+E080..U+E09F), except CR/LF (0x8A,
// U+E08A), which becomes a line feed. Returns the number of bytes replaced.
int utf8_sanitize(std::string& text);

// True when text is well-formed UTF-8.
bool utf8_valid(const std::string& text);
