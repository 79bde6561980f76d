/*
 * Opens without waiting, checks the type on the descriptor itself and only then hands it out, bare
 * or wrapped in a stream that owns it.
 */
#include "ormelStbRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ext/stdio_filebuf.h>

namespace ormel::files {

int openRegular(const std::string& hostPath, int flags, mode_t mode) {
    int fd;
    do fd = ::open(hostPath.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    int refusal = 0;
    if (::fstat(fd, &st) != 0)
        refusal = errno;
    else if (!S_ISREG(st.st_mode))
        refusal = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    if (refusal != 0) {
        ::close(fd);
        // Set after close, which may overwrite errno.
        errno = refusal;
        return -1;
    }
    // The flag served only the open; reads block again unless the caller asked otherwise.
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {
// The stream with the buffer it reads through; the buffer closes the descriptor.
class FileStream : public std::istream {
public:
    explicit FileStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in | std::ios::binary) {
        // The base is constructed before buffer_, so it starts with null; attaching the buffer
        // here also clears the bad state that null caused.
        rdbuf(&buffer_);
    }

private:
    __gnu_cxx::stdio_filebuf<char> buffer_;
};
}  // namespace

std::unique_ptr<std::istream> openRegularStream(const std::string& hostPath, int flags) {
    const int fd = openRegular(hostPath, O_RDONLY | flags);
    if (fd < 0) return nullptr;
    return std::make_unique<FileStream>(fd);
}

}  // namespace ormel::files
