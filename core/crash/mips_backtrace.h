#pragma once
// The box's back-trace: a walk of the MIPS32 stack that relies only on the prologue
// shapes of position-independent MIPS32 code (no frame pointers, no unwind tables).
//
// The walk is a pure function of the program counter, the stack pointer, the return
// address register and a word reader, so it can be tested on synthetic code and stack
// images on any machine. It is async-signal-safe when the reader is.
#include <cstdint>

// Reads the 32-bit word at a box address into *word; false when the address may not be
// read (the walk then ends).
using MipsWordReader = bool (*)(std::uint32_t address, std::uint32_t* word, void* context);

// Instructions one backward scan looks at before it gives up on a frame.
constexpr int kMipsScanLimit = 4096;

// Fills buffer with up to capacity code addresses, the first being pc, then each
// caller's return address; returns how many. 0 when capacity is 0; -22 when buffer or
// read is null or capacity is negative.
int sigbacktrace_mips32(std::uint32_t* buffer, int capacity, std::uint32_t pc, std::uint32_t sp, std::uint32_t ra,
                        MipsWordReader read, void* context);

#if defined(__mips__)
// The same, with pc, sp (register 29) and ra (register 31) taken from a signal context
// (the ucontext_t handed to an SA_SIGINFO handler), reading the live memory.
int sigbacktrace_mips32(void** buffer, int capacity, const void* signalContext);
#endif
