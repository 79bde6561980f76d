#pragma once
// The expected digest: the text file "container.sha1sum" in the container's folder, whose
// first 40 characters are the SHA-1 digest as hexadecimal digits (what sha1sum prints).

#include <string>

constexpr const char* DIGEST_FILE_NAME = "container.sha1sum";
constexpr int DIGEST_NO_FILE = -1;
constexpr int DIGEST_MALFORMED = -3;

// The digest file's path for a container path: the container's folder by dirname rules
// ("box.img" -> "./container.sha1sum", "/box.img" -> "/container.sha1sum").
std::string digest_path(const std::string& container);

// Reads 2 * *count hexadecimal digits (either case) from the file into out. 0 when all were
// read; DIGEST_NO_FILE when the file cannot be opened or read (reported on standard
// error with its path); DIGEST_MALFORMED when the text is shorter or holds anything but
// digits (reported too).
// On return *count holds the number of bytes converted.
int char2hexbuf(const char* path, unsigned char* out, int* count);
