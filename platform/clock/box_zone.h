#pragma once
// The box's local time zone. The C library takes it from "/etc/localtime", on the box a
// link to "/dvbfiles/localtime", the zone the channel library installs from the TOT of
// the preferred network. Here the process takes it from that file itself, under the box
// root in use, through TZ: without the file the box's time is UTC, whatever the host's
// zone. A C library reads its zone file once, and again only when TZ changes.
//
// A TZ the process was started with or given by someone else (a test's "UTC") is left as
// it is: only a TZ this module set is changed.
//
// Called at the process's start before other threads run, and by the channel library
// when it looks at or installs the zone; another thread reading local time meanwhile gets
// the old zone or the new one.
namespace stb::clock {

// The zone file of the box (box path).
inline constexpr const char* kLocalZoneFile = "/dvbfiles/localtime";

// Points TZ at the zone file of the box root in use, unless it does so already.
void followBoxZone();
// The same after the file was replaced whole (a new file renamed over it, as the library
// installs it): the zone is read again.
void reloadBoxZone();

}  // namespace stb::clock
