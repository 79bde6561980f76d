#pragma once
// Runs the box's external programs: always without a shell (fork and exec with an argument
// vector, so no argument is ever interpreted). Commands that must not run off the box
// (anything that reboots, halts or powers off: reboot, halt, poweroff, shutdown, kexec,
// "systemctl reboot", "init 6", "busybox reboot", a shell or wrapper that runs one of
// them) are recorded in $STB_ROOT/sim/system/reboot.log instead ("<box ms> <argv joined
// by blanks>"), never executed; a board port replaces this file's implementation to run
// them for real.
//
// A program named by an absolute path runs from the box root when it is there (the box's
// own programs, "/opt/zad/bin/..."), else from that path on the host (Debian's own, such
// as "/usr/bin/addr2line" or "/usr/sbin/zic"); a bare name is searched on PATH.
//
// Threads: any thread; run() blocks until the program ends.
#include <string>
#include <vector>

namespace stb::system {

// Exit status of the program; the raw wait status when a signal ended it; 127 when it
// could not be executed; -1 for an empty argument vector or a failed fork. A recorded
// command gives 0, or -1 when it could not be recorded.
int run(const std::vector<std::string>& argv);

// True when the command would reboot, halt or power off, so it is only recorded, never
// run: a word of any argument (split as a shell splits) whose last path component names
// such a program, or "init"/"telinit" with run level 0 or 6.
bool isRecordedOnly(const std::vector<std::string>& argv);
// The same for a program alone.
bool isRecordedOnly(const std::string& program);

// The recorded commands so far, oldest first (each "<box ms> <command>").
std::vector<std::string> recordedCommands();

// Host path a program is executed from (see above).
std::string resolveProgram(const std::string& program);

}  // namespace stb::system
