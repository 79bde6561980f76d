#include "screen/vnc_server.h"

#include <rfb/rfb.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "screen/picture_file.h"

namespace stb::screen::vnc {

namespace {

std::mutex gKeyMutex;
KeyHandler gKeys;
KeyHandler gDefaultKeys;

void onKey(rfbBool down, rfbKeySym keysym, rfbClientPtr) {
    KeyHandler h;
    {
        std::lock_guard<std::mutex> g(gKeyMutex);
        h = gKeys ? gKeys : gDefaultKeys;
    }
    if (h) h(std::uint32_t(keysym), down != 0);
}

// The pixels viewers are sent, zeroed pages from calloc: untouched, they take no memory.
struct Frame {
    std::uint32_t* pixels = nullptr;
    std::size_t count = 0;
    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() { std::free(pixels); }
    void reset(std::size_t n) {
        std::free(pixels);
        pixels = static_cast<std::uint32_t*>(std::calloc(n ? n : 1, 4));
        if (!pixels) throw std::bad_alloc();
        count = n;
    }
    void swap(Frame& other) {
        std::swap(pixels, other.pixels);
        std::swap(count, other.count);
    }
};

class Server {
public:
    ~Server() { stop(); }
    // Listens on the port; false when another program holds it. May be called again with
    // another port after a refusal.
    bool start(int port) {
        int argc = 1;
        char arg0[] = "stb";
        char* argv[] = {arg0, nullptr};
        // A first picture decides the size; without a box yet, the HD default.
        if (width_ == 0) {
            Picture p;
            width_ = 1280, height_ = 720;
            if (reader_->fetch(p, 2000) == ReadResult::Ok && p.width > 0) width_ = p.width, height_ = p.height;
        }
        const int w = width_, h = height_;
        screen_ = rfbGetScreen(&argc, argv, w, h, 8, 3, 4);
        if (!screen_) return false;
        setFormat();
        frame_.reset(std::size_t(w) * std::size_t(h));
        screen_->frameBuffer = reinterpret_cast<char*>(frame_.pixels);
        screen_->desktopName = "stb";
        screen_->port = port;
        screen_->ipv6port = port;
        screen_->listenInterface = htonl(INADDR_LOOPBACK);
        screen_->listen6Interface = const_cast<char*>("::1");
        screen_->alwaysShared = TRUE;
        screen_->kbdAddEvent = onKey;
        // A viewer's first picture is the box's picture of that moment, not whatever the
        // server last held (nothing, when the box was still starting).
        screen_->screenData = this;
        screen_->newClientHook = [](rfbClientPtr client) {
            auto* self = static_cast<Server*>(client->screen->screenData);
            Picture now;
            self->held_ = true;
            if (self->reader_->fetch(now, 5000) == ReadResult::Ok && now.width > 0) self->show(now);
            return RFB_CLIENT_ACCEPT;
        };
        screen_->httpDir = nullptr;
        rfbLogEnable(0);
        rfbInitServer(screen_);
        if (screen_->listenSock == RFB_INVALID_SOCKET) {
            rfbScreenCleanup(screen_);
            screen_ = nullptr;
            return false;
        }
        // Nothing is held for viewers until one comes: its first picture is fetched then.
        reader_ = std::make_unique<PictureReader>();
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (screen_) {
            rfbShutdownServer(screen_, TRUE);
            screen_->frameBuffer = nullptr;
            rfbScreenCleanup(screen_);
            screen_ = nullptr;
        }
    }

private:
    // Our pixels are 0xAARRGGBB words: tell viewers so, and send them as they are.
    void setFormat() {
        screen_->serverFormat.redShift = 16;
        screen_->serverFormat.greenShift = 8;
        screen_->serverFormat.blueShift = 0;
    }

    void show(const Picture& p) {
        if (p.width != screen_->width || p.height != screen_->height) {
            Frame next;
            next.reset(std::size_t(p.width) * std::size_t(p.height));
            rfbNewFramebuffer(screen_, reinterpret_cast<char*>(next.pixels), p.width, p.height, 8, 3, 4);
            setFormat();
            frame_.swap(next);
            std::memcpy(frame_.pixels, p.pixels.data(), frame_.count * 4);
            rfbMarkRectAsModified(screen_, 0, 0, p.width, p.height);
            return;
        }
        // Only the rows that changed go to the viewers.
        int first = -1, last = -1;
        for (int y = 0; y < p.height; ++y) {
            std::uint32_t* dst = frame_.pixels + std::size_t(y) * std::size_t(p.width);
            const std::uint32_t* src = p.pixels.data() + std::size_t(y) * std::size_t(p.width);
            if (std::memcmp(dst, src, std::size_t(p.width) * 4) == 0) continue;
            std::memcpy(dst, src, std::size_t(p.width) * 4);
            if (first < 0) first = y;
            last = y;
        }
        if (first >= 0) rfbMarkRectAsModified(screen_, 0, first, p.width, last + 1);
    }

    void run() {
        using clock = std::chrono::steady_clock;
        auto next = clock::now();
        Picture p;
        while (!stop_) {
            rfbProcessEvents(screen_, 10000);
            if (!screen_->clientHead) {
                if (held_) release(p);
                continue;
            }
            if (clock::now() < next) continue;
            std::uint32_t rate = 0;
            if (reader_->fetch(p, 1000, &rate) == ReadResult::Ok && p.width > 0) show(p);
            const double fps = rate ? std::min(25.0, rate / 1000.0) : 25.0;
            next = clock::now() + std::chrono::microseconds(long(1e6 / fps));
        }
    }

    // The last viewer left: the pictures held for viewers go (the frame keeps its size, in
    // untouched pages), the next viewer's first picture is fetched when it comes.
    void release(Picture& p) {
        Frame empty;
        empty.reset(frame_.count);
        screen_->frameBuffer = reinterpret_cast<char*>(empty.pixels);
        frame_.swap(empty);
        Picture().pixels.swap(p.pixels);
        reader_ = std::make_unique<PictureReader>();
        held_ = false;
    }

    std::unique_ptr<PictureReader> reader_ = std::make_unique<PictureReader>();
    int width_ = 0, height_ = 0;  // of the first picture
    rfbScreenInfoPtr screen_ = nullptr;
    Frame frame_;
    bool held_ = false;  // the frame and the reader hold pictures (a viewer came since)
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// STB_VNC_PORT and the ports after it that a server may take when that one is taken.
constexpr long kPortsTried = 100;

std::mutex gServerMutex;
std::unique_ptr<Server> gServer;
int gPort = 0;
bool gTried = false;

}  // namespace

void setKeyHandler(KeyHandler handler) {
    std::lock_guard<std::mutex> g(gKeyMutex);
    gKeys = std::move(handler);
}

void setDefaultKeyHandler(KeyHandler handler) {
    std::lock_guard<std::mutex> g(gKeyMutex);
    gDefaultKeys = std::move(handler);
}

// Whether this process already listens on the port: the screen's code is linked both into
// the program and into the Qt plugin, and the first of the two to start serves the viewers.
static bool listenedOnHere(long port) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return false;
    bool found = false;
    while (dirent* e = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end || fd == ::dirfd(fds)) continue;
        struct stat st{};
        if (::fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(int(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        long bound = -1;
        if (address.ss_family == AF_INET) {
            sockaddr_in a{};
            std::memcpy(&a, &address, sizeof a);
            bound = ntohs(a.sin_port);
        } else if (address.ss_family == AF_INET6) {
            sockaddr_in6 a{};
            std::memcpy(&a, &address, sizeof a);
            bound = ntohs(a.sin6_port);
        }
        if (bound == port) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

bool startFromEnvironment() {
    std::lock_guard<std::mutex> g(gServerMutex);
    if (gTried) return true;
    gTried = true;
    const char* env = std::getenv("STB_VNC_PORT");
    if (!env || !*env) return true;
    char* end = nullptr;
    const long port = std::strtol(env, &end, 10);
    if (*end || port < 1 || port > 65535) {
        std::fprintf(stderr, "stb: STB_VNC_PORT \"%s\" is not a port (1..65535); no VNC server\n", env);
        return false;
    }
    // A port another program holds (a second box, say) passes to the next free one, which
    // is said: the box keeps its screen. A port this process listens on is the other copy's
    // server, which has said it already.
    const long last = std::min(port + kPortsTried - 1, 65535L);
    auto s = std::make_unique<Server>();
    for (long p = port; p <= last; ++p) {
        if (listenedOnHere(p)) {
            gPort = int(p);
            return true;
        }
        if (!s->start(int(p))) continue;
        if (p != port)
            std::fprintf(stderr, "stb: localhost port %ld is taken; VNC viewers watch the screen on port %ld "
                                 "(vncviewer 127.0.0.1::%ld)\n", port, p, p);
        gServer = std::move(s);
        gPort = int(p);
        return true;
    }
    std::fprintf(stderr, "stb: cannot listen for VNC viewers on localhost ports %ld to %ld; no VNC server\n", port,
                 last);
    return false;
}

void stop() {
    std::lock_guard<std::mutex> g(gServerMutex);
    if (gServer) gServer->stop();
    gServer.reset();
    gPort = 0;
    gTried = false;
}

int port() {
    std::lock_guard<std::mutex> g(gServerMutex);
    return gPort;
}

}  // namespace stb::screen::vnc
