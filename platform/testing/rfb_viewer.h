#pragma once
// A VNC viewer as small as the protocol allows, for tests of the box's VNC server: RFB 3.8
// without security, then key events. One thread per object; reads block on the socket.
#include <cstdint>
#include <string>

namespace stb::test {

// A free localhost port at or above 5901 (VNC display numbers count from 5900); 0 if none.
int freeVncPort();

class RfbViewer {
public:
    RfbViewer() = default;
    RfbViewer(const RfbViewer&) = delete;
    RfbViewer& operator=(const RfbViewer&) = delete;
    ~RfbViewer();
    // Connects to 127.0.0.1:port and completes the handshake; false on any refusal.
    bool connect(int port);
    // Sends a key event with an X11 keysym.
    void key(std::uint32_t keysym, bool down);
    // The framebuffer size the server announced.
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::string take(std::size_t n);
    void give(const std::string& s);
    int fd_ = -1, width_ = 0, height_ = 0;
};

}  // namespace stb::test
