/*
 * Speaks the client's half of an RFB session over a loopback TCP socket. The handshake runs in
 * lock step, with the server's answer read before the next message goes out, and key events can
 * follow once it has succeeded. Reads share one rule: a stream that ends or fails early gives a
 * short string, which the handshake turns into a refusal.
 */
#include "testing/rfb_viewer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace stb::test {

namespace {
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
}  // namespace

int freeVncPort() {
    // The process id moves the start to somewhere in 5901 to 25900, so test processes running at
    // once tend to try different ports first.
    for (int port = 5901 + int(::getpid() % 20000); port < 65535; ++port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok) return port;
    }
    return 0;
}

RfbViewer::~RfbViewer() {
    if (fd_ >= 0) ::close(fd_);
}

bool RfbViewer::connect(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    const std::string version = take(12);
    if (version.rfind("RFB 003.", 0) != 0) return false;
    give("RFB 003.008\n");
    const std::string types = take(1);
    // A count of zero security types is the server's refusal; an empty string means the stream
    // ended.
    if (types.empty() || types[0] == 0) return false;
    const std::string list = take(std::uint8_t(types[0]));
    if (list.find('\x01') == std::string::npos) return false;
    give(std::string("\x01", 1));  // no security
    if (take(4) != std::string(4, '\0')) return false;
    give(std::string("\x01", 1));  // shared
    const std::string init = take(24);
    if (init.size() != 24) return false;
    // Numbers arrive high byte first: a width sent as 02 D0 is 2 * 256 + 208 = 720.
    const std::uint32_t nameLen = std::uint32_t(std::uint8_t(init[20])) << 24 |
                                  std::uint32_t(std::uint8_t(init[21])) << 16 |
                                  std::uint32_t(std::uint8_t(init[22])) << 8 | std::uint8_t(init[23]);
    width_ = std::uint8_t(init[0]) << 8 | std::uint8_t(init[1]);
    height_ = std::uint8_t(init[2]) << 8 | std::uint8_t(init[3]);
    return take(nameLen).size() == nameLen;
}

// The keysym follows two padding bytes, high byte first: 0xFF0D goes out as 00 00 FF 0D.
void RfbViewer::key(std::uint32_t keysym, bool down) {
    const char msg[8] = {
        4, char(down ? 1 : 0), 0, 0, char(keysym >> 24), char(keysym >> 16), char(keysym >> 8), char(keysym)};
    give(std::string(msg, 8));
}

std::string RfbViewer::take(std::size_t n) {
    std::string s(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd_, &s[got], n - got);
        if (r <= 0) return s.substr(0, got);
        got += std::size_t(r);
    }
    return s;
}

void RfbViewer::give(const std::string& s) { (void)!::write(fd_, s.data(), s.size()); }

}  // namespace stb::test
