#pragma once
// The application's crash handler: on SIGSEGV, SIGILL, SIGFPE or SIGBUS it prints the
// signal, its reason and a back-trace of the faulting thread to standard output, with
// source locations from "/usr/bin/addr2line" run on the executable, and ends the process
// at once with _exit(-1) (exit status 255).
//
// The handler does only async-signal-safe work: write(2), its own number formatting, a
// pipe and _Fork/execve for addr2line. Everything that may allocate or load code (the
// unwinder library, the executable's load address) is prepared by setup_crash_handlers().
// On the box the back-trace is the MIPS32 prologue walk (mips_backtrace.h); elsewhere it
// is glibc's backtrace().
//
// Threads: call setup_crash_handlers() once, early in main, before other threads start.

// Installs the handler for SIGSEGV, SIGILL, SIGFPE and SIGBUS (in this order).
void setup_crash_handlers();

// The address-to-line program to run ("/usr/bin/addr2line" unless set; at most 255
// characters). Tests point it elsewhere to make it absent. Call before a crash can happen.
void set_crash_addr2line_path(const char* path);
