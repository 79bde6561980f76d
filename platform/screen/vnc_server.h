#pragma once
// The box's screen over VNC: a running box serves its composed picture (picture_file.h)
// on localhost, so a person watches with any VNC viewer; the viewer's keys go to the key
// handler (the remote-key input installs one).
//
// Off unless STB_VNC_PORT names a port (1..65535); only 127.0.0.1 and ::1 listen. When
// another program holds that port (another box), the next free one of the 99 after it is
// served and said on stderr. The server thread sends pictures at the HDMI encoder's rate
// (at most 25 per second) while a viewer is connected and asks nothing of the box otherwise.
#include <cstdint>
#include <functional>

namespace stb::screen::vnc {

// Called on the server's thread for each key the viewer presses (down) and releases:
// keysym is the X11 keysym (XK_Return 0xFF0D, 'a' 0x61, ...). Must not block for long.
using KeyHandler = std::function<void(std::uint32_t keysym, bool down)>;
// Installs the handler (empty: keys are dropped). Any thread.
void setKeyHandler(KeyHandler handler);
// The handler used while none is installed: the box's remote (set where DirectFB starts).
void setDefaultKeyHandler(KeyHandler handler);

// Starts the server when STB_VNC_PORT asks for one (once per process; later calls do
// nothing). Returns false, with a message on stderr, when the port is refused or no port
// from it on can be listened on; true when it runs or was not asked for.
bool startFromEnvironment();
// Stops it (at exit of the box's DirectFB). Any thread but the server's.
void stop();
// The port served, 0 when none.
int port();

}  // namespace stb::screen::vnc
