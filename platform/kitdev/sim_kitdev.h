#pragma once
// The chip kit's simulated device nodes:
//
// - "/dev/uda3000", the SCART switch: each request sets one {index, value} setting and
//   kUdaReadRegister answers what kUdaWriteRegister stored (0 before). State under
//   $STB_ROOT/sim/uda3000/: "state" (one line per setting, "control[0]=6",
//   "register[1]=110", ...) and "log" (one line per request).
// - "/dev/vdenc/renderer0/vdenc0", the HDMI transmitter: sink type (sim/vdenc0/sink_type,
//   default 2, HDMI), output enabled or disabled (sim/vdenc0/output), and the blocking
//   event request, which returns the next queued event status (raiseHdmiEvent, or one
//   number per line appended to sim/vdenc0/events by another process); a signal handled
//   by the waiting thread ends the wait with EINTR.
// - "/dev/vdenc/renderer0/vdenc1", the analogue encoder: mute, slave mode and the DAC
//   record (sim/vdenc1/mute, slave, dac as four numbers).
// - "/dev/vrend/display1" and "display2", the still pictures of video layers 2 and 3: the
//   picture shown is copied out of its kernel buffer and kept in
//   sim/vrend/displayN/picture.png until hidden (sim/vrend/displayN/shown: "W H" or empty).
// - "/dev/mem": maps the kit's kernel buffers (phStbKBufMgr) at their physical address;
//   every other range is refused (EPERM), nothing of the host's memory is reachable.
//
// Fault switch in each device's folder: "absent" (open fails with ENOENT).
// Threads: any thread.
#include <cstdint>
#include <string>

namespace stb::sim::kitdev {

void registerDevices();

// Queues an HDMI event status for the blocking event request (bit 7 ends the stream).
void raiseHdmiEvent(std::uint32_t status);
// Plugs a sink of the type (1 DVI, 2 HDMI) or unplugs it (0), with the hot-plug event a
// transmitter raises: plugged and receiver sense with the EDID read (0x25), or 0.
void setHdmiSink(std::uint32_t type);

// Readers of the state, for tests.
std::string scartSetting(const std::string& name, unsigned index);  // "" when never set
std::uint32_t hdmiSinkType();
bool hdmiOutputEnabled();
bool analogueMuted();
int analogueSlave();  // -1 before any setting

}  // namespace stb::sim::kitdev
