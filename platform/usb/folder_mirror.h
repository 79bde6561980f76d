#pragma once
// The copy of a folder that stb-usb makes a disk of, and writes back at unplug: `to`
// becomes what `from` holds. Folders, regular files (with their modification times),
// symbolic links (as links, never followed: a disk's link to "/etc" stays a link) and
// FIFOs are copied; entries of `to` that `from` no longer holds are removed; a file whose
// size and time agree is left as it is. Sockets and device nodes are left out, each named
// in *skipped (one line each); entries named `ignored` at the top of `from` too.
//
// One caller at a time per folder; nothing is cached.
#include <string>

namespace stb::usb {

// True when done; false with *why naming the entry that failed.
bool mirrorFolder(const std::string& from, const std::string& to, const std::string& ignored, std::string* skipped,
                  std::string* why);

}  // namespace stb::usb
