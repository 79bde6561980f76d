#pragma once
// The device port: open/ioctl/read/write/mmap/close on box device nodes.
//
// open() resolves the box path through the box root. Where a real character or block
// device exists there (a PC with a DVB-T stick, the box itself), every call goes to the
// kernel. Otherwise a registered simulated device serves it; failing that the host path
// is opened as a plain file. Simulated devices hand out real descriptors, so poll() and
// select() are used directly on what open() returned.
//
// Thread safety: all functions may be called from any thread.

#include <poll.h>
#include <sys/types.h>

#include <string>

#include "simdev/sim_device.h"

namespace stb::devport {

int open(const char* boxPath, int flags, mode_t mode = 0);
int close(int fd);
// Same calling convention as ioctl(2): one argument, a pointer or an integer.
int ioctl(int fd, unsigned long request, ...);
ssize_t read(int fd, void* buf, size_t n);
ssize_t write(int fd, const void* buf, size_t n);
off_t lseek(int fd, off_t offset, int whence);
void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
int munmap(void* addr, size_t len);
int poll(pollfd* fds, nfds_t n, int timeoutMs);

// True when fd came from a simulated device.
bool isSimulated(int fd);
// Number of descriptors of simulated devices open now (for leak checks in tests).
int openSimulatedCount();

// Registers a simulated device for the box paths that match. Later registrations win.
void addDevice(const std::string& name, simdev::PathMatcher matches, simdev::Opener opener);
void addDevice(const std::string& exactBoxPath, simdev::Opener opener);

}  // namespace stb::devport
