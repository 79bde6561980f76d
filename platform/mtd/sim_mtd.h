#pragma once
// Simulated MTD flash partitions "/dev/mtd<N>" (the Linux MTD character devices).
//
// Each partition is a data file with its geometry, under $STB_ROOT/sim/mtd/mtd<N>/:
//   "data"       the flash contents (size bytes; erased flash reads 0xFF)
//   "geometry"   key=value lines: type (nand|nor), size, erasesize, writesize, oobsize, name
//   "badblocks"  one erase-block offset per line (0x... or decimal)
// Semantics as the kernel's MTD char driver gives them: read/write/lseek at the file
// position, MEMGETINFO, MEMERASE (whole, aligned blocks; sets 0xFF), MEMGETBADBLOCK,
// MEMSETBADBLOCK, MEMGETOOBSEL. Writes only clear bits (the new byte is old AND data),
// as programming NAND or NOR does; on NAND they must be whole, aligned pages. Erasing or
// writing a bad block fails with EIO. NOR flash has no bad blocks and no OOB selection.
//
// Fault switches in the partition's folder: "absent" (open fails, ENOENT),
// "fail_erase", "fail_write", "fail_read" (the operation fails with EIO in the blocks
// listed, one offset per line; an empty file means every block), "badblock_unsupported"
// (MEMGETBADBLOCK fails with EOPNOTSUPP), "badblock_query_fails" (EIO), "getinfo_fails"
// (EIO), "oobsel_fails" (EOPNOTSUPP).
// Global, under $STB_ROOT/sim/mtd/: "journal" (one line per operation: "mtd<N> <op>
// 0x<offset> <length> <ok|errno name>"), "power_cut_after" (the number of erase or write
// operations still allowed; after the last of them the power fails: "power cut" is
// journaled, "powered_off" is set and the process is killed, as losing power stops it).
// "$STB_ROOT/proc/mtd" lists the partitions as the kernel does.
//
// Threads: any thread; each write or erase is atomic within the process.

#include <cstdint>
#include <string>
#include <vector>

namespace stb::sim::mtd {

void registerDevice();

struct Geometry {
    bool nand = true;
    std::uint32_t size = 0;
    std::uint32_t eraseSize = 128 * 1024;
    std::uint32_t writeSize = 2048;
    std::uint32_t oobSize = 64;
    std::string name;
};

// A large-page NAND partition (2048-byte pages, 64 OOB bytes, 128 KiB blocks) by default.
Geometry nand(std::uint32_t size, const std::string& name, std::uint32_t eraseSize = 128 * 1024,
              std::uint32_t writeSize = 2048, std::uint32_t oobSize = 64);
// A NOR partition: byte-writable, no OOB.
Geometry nor(std::uint32_t size, const std::string& name, std::uint32_t eraseSize = 64 * 1024);

// Lays partition N, erased, with no bad blocks and no faults (replacing one that was
// there), and rewrites /proc/mtd. The size must be a whole number of erase blocks.
bool create(int number, const Geometry& geometry);
bool exists(int number);
Geometry geometry(int number);
// Host path of the partition's data file (for peer tools such as fw_printenv or cmp).
std::string dataPath(int number);
// The whole contents, bad blocks included.
std::string contents(int number);
// The contents of the good blocks in partition order, as a reader that skips bad
// blocks sees them.
std::string goodContents(int number);
// Stores bytes as a factory programmer would (no erase needed, no journal entry).
bool program(int number, std::uint32_t offset, const std::string& bytes);

void markBad(int number, std::uint32_t blockOffset);
std::vector<std::uint32_t> badBlocks(int number);

enum class Op { Erase, Write, Read };
// The operation fails with EIO in that block (in every block with allBlocks).
void failAt(int number, Op op, std::uint32_t blockOffset);
void failEverywhere(int number, Op op);
void clearFailures(int number);
void setBadBlockQueryUnsupported(int number, bool unsupported);
void setAbsent(int number, bool absent);

// Power fails after this many further erase or write operations (0: never).
void setPowerCutAfter(int operations);
bool powerWasCut();
std::vector<std::string> journal();
// Starts the journal afresh and clears "powered_off" (the power is back).
void clearJournal();

}  // namespace stb::sim::mtd
