#pragma once
// The crash handler's texts for a fatal signal and its si_code. Pure and async-signal-safe.

namespace stb::crash {

// The signal line up to the address ("CRASH SIGSEGV: Segmentation Fault at address "), or
// null for a signal the handler does not handle.
const char* signalLinePrefix(int signal);
// "Specific reason: ..." for the signal's POSIX si_code, or null when there is none.
const char* reasonText(int signal, int code);

}  // namespace stb::crash
