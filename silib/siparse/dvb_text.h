#pragma once
// DVB text (EN 300 468 Annex A) to UTF-8.
//
// The first byte of a broadcast text selects its character table: 0x20 and above is
// table 00 (ISO/IEC 6937 with the euro sign), 0x01..0x0B ISO/IEC 8859-5..15, 0x10 0x00 n
// ISO/IEC 8859-n, 0x11 the basic multilingual plane as UCS-2 big-endian, 0x15 UTF-8.
// Korean, Chinese and the reserved selectors are not converted: the text is kept as it
// came, selector included. Whatever the input, the result is valid UTF-8 without control
// characters other than line feeds (utf8_sanitize), so the database never receives
// invalid UTF-8; bytes a table does not define become U+FFFD.
//
// One converter belongs to one parser (scan thread); its iconv handles are not shared.

#include <iconv.h>

#include <string>

class DvbTextConverter {
public:
    DvbTextConverter();
    ~DvbTextConverter();
    DvbTextConverter(const DvbTextConverter&) = delete;
    DvbTextConverter& operator=(const DvbTextConverter&) = delete;

    // Converts the text in place; returns text.
    std::string* to_utf8(std::string* text);
    // Converts a byte range (a descriptor's name field) and returns it.
    std::string convert(const uint8_t* bytes, size_t n);

    // Longest text converted (longer ones are only made valid UTF-8).
    static constexpr size_t kMaxInput = 2000;

private:
    // The handle for ISO/IEC 8859-part, or (iconv_t)-1.
    iconv_t part_handle(int part) const;
    // Converts body with handle h; bytes h cannot take become U+FFFD. False on a
    // conversion error (the output is complete all the same).
    bool run_iconv(iconv_t h, int table, const std::string& body, std::string& out);

    iconv_t iso8859_[17];  // by part number; 0 and 12 unused
    iconv_t ucs2_;
};
