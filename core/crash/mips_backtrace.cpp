/*
 * Finds callers by decoding instructions backwards from a code address until the store of ra and
 * the stack adjustment have both turned up. The slot, added to a frame's sp, leads to the next
 * return address, and the size moves sp up to the frame which that address belongs to. The first
 * frame may instead take its caller from the ra register; later frames need both values. The
 * signal-context overload feeds registers and a live-memory reader into the same walk.
 */
#include "mips_backtrace.h"

#if defined(__mips__)
#include <ucontext.h>
#endif

namespace {

constexpr std::uint32_t kStoreRa = 0xAFBF;   // sw ra, offset(sp): the return-address slot
constexpr std::uint32_t kAdjustSp = 0x27BD;  // addiu sp, sp, imm: the frame size
constexpr std::uint32_t kLoadGp = 0x3C1C;    // lui gp, hi: a function's first instruction

struct Frame {
    bool haveSlot = false;
    std::int32_t slot = 0;
    bool haveSize = false;
    std::uint32_t size = 0;
};

enum class ScanEnd { Known, FunctionStart, GaveUp };

// Scans backwards from `from` until the slot and the frame size are both known, the
// function's first instruction is reached, a word cannot be read, or the limit is hit.
ScanEnd scan(std::uint32_t from, MipsWordReader read, void* context, Frame& f) {
    std::uint32_t address = from;
    for (int i = 0; i < kMipsScanLimit; ++i) {
        std::uint32_t insn = 0;
        if (!read(address, &insn, context)) return ScanEnd::GaveUp;
        const std::uint32_t op = insn >> 16;
        const auto imm = static_cast<std::int16_t>(insn & 0xFFFF);
        // Running backwards, the first match is the one nearest to the start address, and the
        // flags keep an earlier instruction from replacing it.
        if (op == kStoreRa && !f.haveSlot) {
            f.slot = imm;
            f.haveSlot = true;
        } else if (op == kAdjustSp && !f.haveSize) {
            // Either sign counts by its magnitude: 0x27BDFFD0 carries -48 and gives a size of 48.
            f.size = imm < 0 ? std::uint32_t(-std::int32_t(imm)) : std::uint32_t(imm);
            f.haveSize = true;
        } else if (op == kLoadGp) {
            return ScanEnd::FunctionStart;
        }
        if (f.haveSlot && f.haveSize) return ScanEnd::Known;
        // Stops at the bottom of the address space, where the unsigned subtraction would wrap
        // round to the top.
        if (address < 4) return ScanEnd::GaveUp;
        address -= 4;
    }
    return ScanEnd::GaveUp;
}

}  // namespace

int sigbacktrace_mips32(std::uint32_t* buffer, int capacity, std::uint32_t pc, std::uint32_t sp, std::uint32_t ra,
                        MipsWordReader read, void* context) {
    if (!buffer || !read || capacity < 0) return -22;
    if (capacity == 0) return 0;
    int count = 0;
    buffer[count++] = pc;
    if (capacity == 1) return count;

    Frame f;
    const ScanEnd end = scan(pc, read, context, f);
    std::uint32_t caller = 0;
    if (f.haveSlot) {
        if (!read(sp + std::uint32_t(f.slot), &caller, context)) return count;
    } else if (end == ScanEnd::FunctionStart) {
        caller = ra;  // a leaf function keeps its return address in the register
    } else {
        return count;
    }
    std::uint32_t callerSp = sp + f.size;

    while (caller != 0 && count < capacity) {
        buffer[count++] = caller;
        Frame g;
        // A caller has itself made a call, so the ra register no longer serves it and both values
        // must come from its code. Its address is already in the buffer and stays there when the
        // scan fails.
        if (scan(caller, read, context, g) != ScanEnd::Known) return count;
        std::uint32_t next = 0;
        // With sp 0x7FFF0000, a first frame of 24 and a slot of 28, this reads 0x7FFF0034; a size
        // of 32 then moves callerSp to 0x7FFF0038.
        if (!read(callerSp + std::uint32_t(g.slot), &next, context)) return count;
        callerSp += g.size;
        caller = next;
    }
    return count;
}

#if defined(__mips__)
namespace {
bool readLive(std::uint32_t address, std::uint32_t* word, void*) {
    if (address == 0 || (address & 3) != 0) return false;
    *word = *reinterpret_cast<const volatile std::uint32_t*>(std::uintptr_t(address));
    return true;
}
}  // namespace

int sigbacktrace_mips32(void** buffer, int capacity, const void* signalContext) {
    if (!buffer || !signalContext || capacity < 0) return -22;
    const auto* uc = static_cast<const ucontext_t*>(signalContext);
    std::uint32_t addresses[64];
    // The addresses pass through a fixed array on the stack, since a signal handler must not
    // allocate; longer traces are cut at 64.
    if (capacity > 64) capacity = 64;
    const int n = sigbacktrace_mips32(addresses, capacity, std::uint32_t(uc->uc_mcontext.pc),
                                      std::uint32_t(uc->uc_mcontext.gregs[29]), std::uint32_t(uc->uc_mcontext.gregs[31]),
                                      readLive, nullptr);
    for (int i = 0; i < n; ++i) buffer[i] = reinterpret_cast<void*>(std::uintptr_t(addresses[i]));
    return n;
}
#endif
