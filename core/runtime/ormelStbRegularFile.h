#pragma once
// Opening a file of a USB disk, which is anybody's: only a regular file is taken, judged
// on the open descriptor, and the open never waits. A FIFO named like a recording's index
// or an MP3 file would otherwise hold the opening thread (the core's command thread, a
// worker of the GUI) in open(2) for as long as nobody writes to it, and a device node
// would be read as if it were a file.
//
// Any thread; nothing is kept.
#include <sys/types.h>

#include <istream>
#include <memory>
#include <string>

namespace ormel::files {

// open(2) of the host path with flags | O_NONBLOCK | O_CLOEXEC (mode with O_CREAT). The
// descriptor, blocking again unless flags hold O_NONBLOCK, when it is a regular file;
// otherwise -1 with errno: the open's own, EISDIR for a folder, ENXIO for anything else
// (a FIFO, a socket, a device; what open(2) answers for a FIFO nobody reads).
int openRegular(const std::string& hostPath, int flags, mode_t mode = 0);

// A regular file opened for reading as an input stream (binary); null with errno as above.
std::unique_ptr<std::istream> openRegularStream(const std::string& hostPath, int flags = 0);

}  // namespace ormel::files
