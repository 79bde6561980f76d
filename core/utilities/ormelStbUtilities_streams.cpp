// Reading blocks, lines and words from streams and descriptors.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ormelStbLog.h"
#include "ormelStbUtilities.h"

int COrmelStbUtilities::readBlock(FILE* stream, void* buffer, size_t size) {
    if (!stream || (!buffer && size > 0)) return kShortRead;
    const size_t got = std::fread(buffer, 1, size, stream);
    if (got == size) return 0;
    // A partly filled buffer is a short read even at the end of the file; size 0 has already
    // returned 0 above.
    if (got == 0 && std::feof(stream)) return kEndOfFile;
    return kShortRead;
}

int COrmelStbUtilities::readLine(FILE* stream, char* buffer, int size) {
    // fgets needs room for one character and the terminator.
    if (!stream || !buffer || size < 2) return kEndOfFile;
    return std::fgets(buffer, size, stream) ? 0 : kEndOfFile;
}

int COrmelStbUtilities::readLine(FILE* stream, char* buffer, int size, long& number) {
    const int rc = readLine(stream, buffer, size);
    if (rc != 0) return rc;
    char* end = nullptr;
    // strtol reports a number out of range only through errno, so it is cleared first. "12 apples"
    // gives 12; with no digits end stays at buffer.
    errno = 0;
    const long v = std::strtol(buffer, &end, 10);
    if (end != buffer && errno == 0) number = v;
    return 0;
}

int COrmelStbUtilities::readLineFd(int fd, char* buffer, int size) {
    if (!buffer || size < 1) return -1;
    int len = 0;
    bool any = false;
    for (;;) {
        char c;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        any = true;
        if (c == '\n') break;
        // Characters beyond the buffer are still read and dropped, so the next call starts on the
        // next line. With size 6, "first line" becomes "first".
        if (len < size - 1) buffer[len++] = c;
    }
    buffer[len] = '\0';
    // any tells an empty line, length 0, from the end of input, -1.
    return any ? len : -1;
}

void COrmelStbUtilities::splitString(const std::string& text, std::string& left, std::string& right, bool& multi) {
    std::istringstream words(text);
    left.clear();
    right.clear();
    words >> left;
    multi = static_cast<bool>(words >> right);
    if (!multi) right.clear();
    ormelLog(O_STB_LOG_DMP, "COrmelStbUtilities::splitString() ENTER multi=%s LEFT=|%s| RIGHT=|%s|\n",
             multi ? "true" : "false", left.c_str(), right.c_str());
}
