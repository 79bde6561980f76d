/*
 * Turns a signal number and its si_code into the fixed texts the crash handler prints. One
 * function gives the start of the signal line, the other picks the reason from the table of that
 * signal, and both answer null for what they do not know. They only return pointers to constant
 * strings, without allocating or locking, so a signal handler can call them.
 */
#include "crash_texts.h"

#include <csignal>

namespace stb::crash {

namespace {
// Indexed by si_code - 1, in the order POSIX numbers the codes of each signal.
const char* const kSegvReasons[] = {
    "Specific reason: address not mapped to object",
    "Specific reason: invalid permissions for mapped object",
};
// Row order is the meaning: ILL_ILLOPN is 2 and so finds "illegal operand".
const char* const kIllReasons[] = {
    "Specific reason: illegal opcode",     "Specific reason: illegal operand",
    "Specific reason: illegal addressing mode", "Specific reason: illegal trap",
    "Specific reason: privileged opcode",  "Specific reason: privileged register",
    "Specific reason: coprocessor error",  "Specific reason: internal stack error",
};
const char* const kFpeReasons[] = {
    "Specific reason: integer divide by zero",
    "Specific reason: integer overflow",
    "Specific reason: floating-point divide by zero",
    "Specific reason: floating-point overflow",
    "Specific reason: floating-point underflow",
    "Specific reason: floating-point inexact result",
    "Specific reason: floating-point invalid operation",
    "Specific reason: subscript out of range",
};
const char* const kBusReasons[] = {
    "Specific reason: invalid address alignment",
    "Specific reason: nonexistent physical address",
    "Specific reason: object-specific hardware error",
};

// N comes from the array itself, so a row added at the end of a table widens the accepted range by
// itself.
template <int N>
const char* pick(const char* const (&table)[N], int code) {
    // Code 0 would otherwise read before the table, and code 3 past the end of the two SIGSEGV
    // texts. Linux also uses codes outside these lists, such as negative ones for signals sent by
    // a process.
    return code >= 1 && code <= N ? table[code - 1] : nullptr;
}
}  // namespace

// The texts end in a space because the handler appends the address directly.
const char* signalLinePrefix(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "CRASH SIGSEGV: Segmentation Fault at address ";
    case SIGILL:
        return "CRASH SIGILL: Illegal Instruction at ";
    case SIGFPE:
        return "CRASH SIGFPE: Floating point exception at ";
    case SIGBUS:
        return "CRASH SIGBUS: Bus Error (bad memory access) at ";
    }
    return nullptr;
}

// The signal must choose the table, as codes overlap: 1 is an unmapped address for SIGSEGV but an
// integer division by zero for SIGFPE. On null the handler leaves the reason line out.
const char* reasonText(int signal, int code) {
    switch (signal) {
    case SIGSEGV:
        return pick(kSegvReasons, code);
    case SIGILL:
        return pick(kIllReasons, code);
    case SIGFPE:
        return pick(kFpeReasons, code);
    case SIGBUS:
        return pick(kBusReasons, code);
    }
    return nullptr;
}

}  // namespace stb::crash
