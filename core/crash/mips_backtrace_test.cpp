#include "mips_backtrace.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// MIPS32 instructions of the shapes the walk recognises, and filler.
constexpr std::uint32_t luiGp(std::uint16_t hi) { return 0x3C1C0000u | hi; }
constexpr std::uint32_t addiuSp(std::int16_t imm) { return 0x27BD0000u | std::uint16_t(imm); }
constexpr std::uint32_t swRa(std::int16_t off) { return 0xAFBF0000u | std::uint16_t(off); }
constexpr std::uint32_t kAddiuGp = 0x279C1234u;  // addiu gp, gp, ...
constexpr std::uint32_t kAdduGp = 0x0399E021u;   // addu gp, gp, t9
constexpr std::uint32_t kJalr = 0x0320F809u;     // jalr t9
constexpr std::uint32_t kNop = 0u;

// Memory of a synthetic program: code and stack words; everything else is unreadable.
struct Memory {
    std::map<std::uint32_t, std::uint32_t> words;
    int reads = 0;

    // Places code at address; returns the address after it.
    std::uint32_t code(std::uint32_t address, const std::vector<std::uint32_t>& insns) {
        for (std::uint32_t w : insns) {
            words[address] = w;
            address += 4;
        }
        return address;
    }
    void word(std::uint32_t address, std::uint32_t value) { words[address] = value; }

    static bool read(std::uint32_t address, std::uint32_t* word, void* context) {
        auto* m = static_cast<Memory*>(context);
        ++m->reads;
        auto it = m->words.find(address);
        if (it == m->words.end()) return false;
        *word = it->second;
        return true;
    }
};

// main -> middle -> crasher, each a position-independent non-leaf function.
struct Program {
    Memory mem;
    std::uint32_t mainReturn = 0, middleReturn = 0, pc = 0;
    static constexpr std::uint32_t kSp = 0x7FFF0000u;

    Program(bool crasherIsLeaf = false, std::uint32_t topReturn = 0) {
        // main: frame 48, ra at 44; calls middle.
        mainReturn = mem.code(0x00400000u, {luiGp(0x42), kAddiuGp, kAdduGp, addiuSp(-48), swRa(44), kNop, kJalr, kNop});
        mem.code(mainReturn, {kNop, kNop});
        // middle: frame 32, ra at 28; calls crasher.
        middleReturn = mem.code(0x00400100u, {luiGp(0x42), kAddiuGp, addiuSp(-32), swRa(28), kNop, kJalr, kNop});
        mem.code(middleReturn, {kNop});
        // crasher: frame 24 with ra at 20, or a leaf with a frame of 8 that keeps ra in the register.
        if (crasherIsLeaf) pc = mem.code(0x00400200u, {luiGp(0x42), kAddiuGp, addiuSp(-8), kNop, kNop});
        else pc = mem.code(0x00400200u, {luiGp(0x42), kAddiuGp, addiuSp(-24), swRa(20), kNop, kNop});
        mem.code(pc, {kNop});
        const std::uint32_t crasherFrame = crasherIsLeaf ? 8 : 24;
        const std::uint32_t middleSp = kSp + crasherFrame, mainSp = middleSp + 32;
        if (!crasherIsLeaf) mem.word(kSp + 20, middleReturn);
        mem.word(middleSp + 28, mainReturn);
        mem.word(mainSp + 44, topReturn);  // 0 ends the chain
    }

    std::vector<std::uint32_t> walk(int capacity, std::uint32_t ra = 0x0BADC0DEu) {
        std::vector<std::uint32_t> buf(size_t(capacity > 0 ? capacity : 1), 0xFFFFFFFFu);
        const int n = sigbacktrace_mips32(buf.data(), capacity, pc, kSp, ra, Memory::read, &mem);
        EXPECT_GE(n, 0);
        buf.resize(size_t(n < 0 ? 0 : n));
        return buf;
    }
};

using Trace = std::vector<std::uint32_t>;

TEST(MipsBacktrace, WalksThePrologueChainUntilAReturnAddressOfZero) {
    Program p;
    EXPECT_EQ(p.walk(16), (Trace{p.pc, p.middleReturn, p.mainReturn}));
}

TEST(MipsBacktrace, ALeafFunctionTakesItsCallerFromTheReturnAddressRegister) {
    Program p(true);
    EXPECT_EQ(p.walk(16, p.middleReturn), (Trace{p.pc, p.middleReturn, p.mainReturn}));
}

TEST(MipsBacktrace, AReturnAddressOfZeroInTheFirstFrameGivesLengthOne) {
    Program p(true);
    EXPECT_EQ(p.walk(16, 0), (Trace{p.pc}));
}

TEST(MipsBacktrace, CapacityAndArguments) {
    Program p;
    EXPECT_EQ(p.walk(2), (Trace{p.pc, p.middleReturn})) << "stops when full";
    p.mem.reads = 0;
    EXPECT_EQ(p.walk(1), (Trace{p.pc}));
    EXPECT_EQ(p.mem.reads, 0) << "capacity 1 reads nothing";
    std::uint32_t buf[4];
    EXPECT_EQ(sigbacktrace_mips32(buf, 0, p.pc, Program::kSp, 0, Memory::read, &p.mem), 0);
    EXPECT_EQ(sigbacktrace_mips32(nullptr, 16, p.pc, Program::kSp, 0, Memory::read, &p.mem), -22);
    EXPECT_EQ(sigbacktrace_mips32(buf, -1, p.pc, Program::kSp, 0, Memory::read, &p.mem), -22);
    EXPECT_EQ(sigbacktrace_mips32(buf, 4, p.pc, Program::kSp, 0, nullptr, nullptr), -22);
}

TEST(MipsBacktrace, UnreadableWordsEndTheWalk) {
    {
        Program p;
        p.mem.words.erase(Program::kSp + 20);  // the crasher's saved return address
        EXPECT_EQ(p.walk(16), (Trace{p.pc}));
    }
    {
        Program p;
        p.mem.words[Program::kSp + 20] = 0x00900000u;  // a return into code that cannot be read
        EXPECT_EQ(p.walk(16), (Trace{p.pc, 0x00900000u}));
    }
}

TEST(MipsBacktrace, APositiveStackAdjustmentIsTakenAsTheFrameSize) {
    // An early return's "addiu sp, sp, 24" lies between the prologue and pc.
    Memory mem;
    const std::uint32_t pc = mem.code(0x00400200u, {luiGp(0x42), addiuSp(-40), swRa(36), kNop, addiuSp(24), kNop});
    mem.code(pc, {kNop});
    const std::uint32_t sp = 0x7FFF0000u;
    const std::uint32_t callerCode = 0x00400100u;
    const std::uint32_t ret = mem.code(callerCode, {luiGp(0x42), addiuSp(-16), swRa(20), kJalr, kNop});
    mem.code(ret, {kNop});
    mem.word(sp + 36, ret);
    mem.word(sp + 24 + 20, 0);    // the caller's frame starts 24 bytes up
    mem.word(sp + 40 + 20, ret);  // where a frame of 40 would lead: on and on
    std::uint32_t buf[8];
    ASSERT_EQ(sigbacktrace_mips32(buf, 8, pc, sp, 0, Memory::read, &mem), 2);
    EXPECT_EQ(buf[1], ret);
}

TEST(MipsBacktrace, EveryScanIsBounded) {
    // Code without any recognised shape: the scan gives up instead of running on.
    Memory mem;
    std::vector<std::uint32_t> filler(3 * kMipsScanLimit, kNop);
    const std::uint32_t pc = mem.code(0x00400000u, filler) - 4;
    std::uint32_t buf[8];
    EXPECT_EQ(sigbacktrace_mips32(buf, 8, pc, 0x7FFF0000u, 0x00400010u, Memory::read, &mem), 1);
    EXPECT_LE(mem.reads, kMipsScanLimit);
    EXPECT_EQ(buf[0], pc);
}

}  // namespace
