/*
 * Simulates flash partitions on plain files, with the rules of real flash: writes only clear bits,
 * erases set whole blocks to 0xFF, and bad blocks refuse both. create makes a partition's geometry
 * and data files, and opening "/dev/mtd<N>" gives a handle that works on them through read, write
 * and the MTD ioctls. Switch files in the partition's folder make chosen operations fail, and each
 * handle consults them as it runs. Reads, writes, erases and bad-block marks go to a journal.
 * Every write or erase request also counts towards an optional power cut, which kills the process.
 */
#include "mtd/sim_mtd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "boxroot/boxroot.h"
#include "devport/devport.h"
#include "simdev/sim_state.h"

namespace stb::sim::mtd {

namespace {

constexpr const char* kDev = "mtd";
constexpr int kMaxPartitions = 64;

// Serialises flash changes within the process (several descriptors on one partition).
std::mutex& flashMutex() {
    // Not recursive: code that runs with it held, such as markBad and listed, must not take it
    // again.
    static std::mutex m;
    return m;
}

std::string partDir(int number) { return "mtd/mtd" + std::to_string(number); }

// Sets errno and gives the -1 a system call would, so callers can return it directly.
int fail(int e) {
    errno = e;
    return -1;
}

// Pads to at least eight digits: 0x20000 becomes "0x00020000". offsets reads this form back.
std::string hex8(std::uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(v));
    return b;
}

void journalLine(int number, const char* op, std::uint64_t offset, std::uint64_t length, int err) {
    // Gives the symbolic name, such as "EIO", or null for a number it does not know, hence the
    // fallback below.
    const char* outcome = err == 0 ? "ok" : strerrorname_np(err);
    simdev::appendState(kDev, "journal",
                        "mtd" + std::to_string(number) + " " + op + " " + hex8(offset) + " " +
                            std::to_string(length) + " " + (outcome ? outcome : "error"));
}

std::string encode(const Geometry& g) {
    std::ostringstream o;
    o << "type=" << (g.nand ? "nand" : "nor") << "\nsize=" << g.size << "\nerasesize=" << g.eraseSize
      << "\nwritesize=" << g.writeSize << "\noobsize=" << g.oobSize << "\nname=" << g.name << "\n";
    return o.str();
}

// The reverse of encode. With no geometry text the size stays 0 and the other fields keep their
// defaults; unknown keys and lines without '=' are passed over.
Geometry decode(const std::string& text) {
    Geometry g;
    g.size = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        const auto n = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
        // Everything except "nor" counts as NAND.
        if (k == "type") g.nand = v != "nor";
        else if (k == "size") g.size = n;
        else if (k == "erasesize") g.eraseSize = n;
        else if (k == "writesize") g.writeSize = n;
        else if (k == "oobsize") g.oobSize = n;
        else if (k == "name") g.name = v;
    }
    return g;
}

std::vector<std::uint32_t> offsets(const std::string& text) {
    std::vector<std::uint32_t> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 0)));
    return out;
}

// A switch file with offsets hits just those blocks, while one with none hits every block. Offsets
// are compared exactly, so blockStart must be the start of a block.
bool listed(int number, const char* switchName, std::uint32_t blockStart) {
    if (!simdev::stateFlag(partDir(number), switchName)) return false;
    const auto list = offsets(simdev::readState(partDir(number), switchName));
    return list.empty() || std::find(list.begin(), list.end(), blockStart) != list.end();
}

bool isBad(int number, std::uint32_t blockStart) {
    const auto bad = badBlocks(number);
    return std::find(bad.begin(), bad.end(), blockStart) != bad.end();
}

const char* switchFor(Op op) { return op == Op::Erase ? "fail_erase" : op == Op::Write ? "fail_write" : "fail_read"; }

// Counts one erase or write; cuts the power when the allowance is used up. The
// allowance file is kept open and rewritten in place: this runs for every page written.
void countModifyingOperation() {
    // A lock of its own, because write and erase have already released flashMutex when they get
    // here.
    static std::mutex m;
    static int fd = -1;
    static ino_t inode = 0;
    std::lock_guard<std::mutex> lock(m);
    const std::string path = simdev::statePath(kDev, "power_cut_after");
    struct stat st {};
    // Without the file there is no allowance, and operations are not limited.
    if (::stat(path.c_str(), &st) != 0) return;
    // If the file has been replaced by a new one, the kept descriptor still leads to the old, so
    // it is reopened when the inode differs.
    if (fd < 0 || st.st_ino != inode) {
        if (fd >= 0) ::close(fd);
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        inode = st.st_ino;
        if (fd < 0) return;
    }
    char text[24] = {};
    if (::pread(fd, text, sizeof text - 1, 0) <= 0) return;
    // An allowance of 3 goes to 2, then 1, and the third operation cuts the power. Text that is no
    // number gives -1 and cuts at once.
    const long left = std::strtol(text, nullptr, 0) - 1;
    if (left > 0) {
        // Padded to a fixed 21 bytes, because the file is overwritten and not shortened: a bare
        // "9" written over "10" would read back as 90.
        const int n = std::snprintf(text, sizeof text, "%-20ld\n", left);
        if (::pwrite(fd, text, size_t(n), 0) != n) return;
        return;
    }
    // The allowance is removed before the kill, or the next run would start with it still in
    // force. All of this must come first, since nothing in the process runs after SIGKILL.
    simdev::setStateFlag(kDev, "power_cut_after", false);
    simdev::setStateFlag(kDev, "powered_off", true);
    simdev::appendState(kDev, "journal", "power cut");
    ::kill(::getpid(), SIGKILL);
}

// Rebuilds the whole table by asking for each possible number, so gaps in the numbering do not
// matter.
void writeProcMtd() {
    std::string text = "dev:    size   erasesize  name\n";
    for (int n = 0; n < kMaxPartitions; ++n) {
        if (!exists(n)) continue;
        const Geometry g = geometry(n);
        char line[160];
        // Sizes are eight hex digits without a prefix: 1 MiB prints as 00100000.
        std::snprintf(line, sizeof line, "mtd%d: %8.8x %8.8x \"%s\"\n", n, g.size, g.eraseSize, g.name.c_str());
        text += line;
    }
    const std::string proc = boxroot::path("/proc");
    ::mkdir(proc.c_str(), 0755);
    FILE* f = std::fopen((proc + "/mtd").c_str(), "w");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

class MtdHandle : public simdev::Handle {
public:
    // Takes over fd, which is closed with the handle.
    MtdHandle(int fd, int number, Geometry g) : fd_(fd), number_(number), geo_(std::move(g)) {}
    int fd() const override { return fd_.get(); }

    ssize_t read(void* buf, size_t n) override {
        std::lock_guard<std::mutex> lock(flashMutex());
        // The position lives in the descriptor itself. pread does not move it, so it is moved by
        // hand after success and stays put when a read is refused.
        const off_t pos = ::lseek(fd(), 0, SEEK_CUR);
        if (pos < 0) return -1;
        // At the end of the partition a read returns 0, as for a file; a longer read is cut to
        // what is left.
        if (std::uint64_t(pos) >= geo_.size) return 0;
        n = std::min<std::uint64_t>(n, geo_.size - std::uint64_t(pos));
        // Visits each block the range touches: with 0x20000-byte blocks, 0x1000 bytes from 0x1F800
        // touch blocks 0 and 0x20000. One listed block fails the whole read. Bad blocks are not
        // consulted, so they stay readable.
        for (std::uint64_t b = blockOf(pos); b < std::uint64_t(pos) + n; b += geo_.eraseSize)
            if (listed(number_, "fail_read", std::uint32_t(b))) return refuse("read", pos, n, EIO);
        const ssize_t got = ::pread(fd(), buf, n, pos);
        if (got < 0) return -1;
        ::lseek(fd(), pos + got, SEEK_SET);
        journalLine(number_, "read", std::uint64_t(pos), std::uint64_t(got), 0);
        return got;
    }

    ssize_t write(const void* buf, size_t n) override {
        ssize_t result;
        {
            std::lock_guard<std::mutex> lock(flashMutex());
            result = writeLocked(static_cast<const unsigned char*>(buf), n);
        }
        // Counting makes file calls that may change errno, so the write's own value is kept across
        // it. A refused write is counted too.
        const int err = errno;
        countModifyingOperation();
        errno = err;
        return result;
    }

    int ioctl(unsigned long request, void* arg) override {
        switch (request) {
        case MEMGETINFO: {
            if (!arg) return fail(EFAULT);
            if (simdev::stateFlag(partDir(number_), "getinfo_fails")) return fail(EIO);
            auto* info = static_cast<mtd_info_user*>(arg);
            std::memset(info, 0, sizeof *info);
            info->type = geo_.nand ? MTD_NANDFLASH : MTD_NORFLASH;
            info->flags = geo_.nand ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
            info->size = geo_.size;
            info->erasesize = geo_.eraseSize;
            info->writesize = geo_.writeSize;
            info->oobsize = geo_.oobSize;
            return 0;
        }
        case MEMERASE: {
            if (!arg) return fail(EFAULT);
            const auto* e = static_cast<const erase_info_user*>(arg);
            int rc;
            {
                std::lock_guard<std::mutex> lock(flashMutex());
                // Runs under the lock and is counted after it, in the same way as a write.
                rc = eraseLocked(e->start, e->length);
            }
            const int err = errno;
            countModifyingOperation();
            errno = err;
            return rc;
        }
        case MEMGETBADBLOCK: {
            if (!arg) return fail(EFAULT);
            const auto offset = *static_cast<const std::int64_t*>(arg);
            // "Unsupported" is answered ahead of the failing query and before the offset is
            // checked, so with both switches set the caller sees EOPNOTSUPP.
            if (simdev::stateFlag(partDir(number_), "badblock_unsupported")) return fail(EOPNOTSUPP);
            if (simdev::stateFlag(partDir(number_), "badblock_query_fails")) return fail(EIO);
            if (offset < 0 || std::uint64_t(offset) >= geo_.size) return fail(EINVAL);
            // NOR has no bad blocks here, so each offset within the partition is good.
            if (!geo_.nand) return 0;
            return isBad(number_, std::uint32_t(blockOf(offset))) ? 1 : 0;
        }
        case MEMSETBADBLOCK: {
            if (!arg) return fail(EFAULT);
            const auto offset = *static_cast<const std::int64_t*>(arg);
            if (!geo_.nand) return fail(EOPNOTSUPP);
            if (offset < 0 || std::uint64_t(offset) >= geo_.size) return fail(EINVAL);
            // markBad looks up the list and then appends without locking, so the lock has to be
            // held here to avoid a double entry.
            std::lock_guard<std::mutex> lock(flashMutex());
            markBad(number_, std::uint32_t(blockOf(offset)));
            journalLine(number_, "markbad", blockOf(offset), geo_.eraseSize, 0);
            return 0;
        }
        case MEMGETOOBSEL: {
            if (!arg) return fail(EFAULT);
            if (!geo_.nand || simdev::stateFlag(partDir(number_), "oobsel_fails")) return fail(EOPNOTSUPP);
            auto* oob = static_cast<nand_oobinfo*>(arg);
            std::memset(oob, 0, sizeof *oob);
            oob->useecc = MTD_NANDECC_AUTOPLACE;
            // Three ECC bytes per 256 data bytes, at the end of the OOB area.
            oob->eccbytes = std::min<std::uint32_t>(geo_.writeSize / 256 * 3, 32);
            // With 2048-byte pages and 64 OOB bytes there are 2048 / 256 * 3 = 24 ECC bytes, at
            // positions 40 to 63. The cap of 32 is the size of eccpos.
            for (std::uint32_t i = 0; i < oob->eccbytes; ++i) oob->eccpos[i] = geo_.oobSize - oob->eccbytes + i;
            oob->oobfree[0][0] = 2;
            // The free part lies between the first two bytes and the ECC bytes: 64 - 24 - 2 = 38
            // in that example, or 0 when nothing is left, so the subtraction cannot wrap.
            oob->oobfree[0][1] = geo_.oobSize > oob->eccbytes + 2 ? geo_.oobSize - oob->eccbytes - 2 : 0;
            return 0;
        }
        default:
            return fail(ENOTTY);
        }
    }

private:
    std::uint64_t blockOf(std::uint64_t offset) const { return offset - offset % geo_.eraseSize; }

    ssize_t refuse(const char* op, std::uint64_t pos, std::uint64_t n, int err) {
        journalLine(number_, op, pos, n, err);
        return fail(err);
    }

    ssize_t writeLocked(const unsigned char* data, size_t n) {
        const off_t pos = ::lseek(fd(), 0, SEEK_CUR);
        if (pos < 0) return -1;
        // Unlike a read, a write at the end is an error, so a caller looping until all is written
        // does not spin on 0.
        if (std::uint64_t(pos) >= geo_.size) return refuse("write", pos, n, ENOSPC);
        n = std::min<std::uint64_t>(n, geo_.size - std::uint64_t(pos));
        // Tested after the length was cut to the partition. NAND takes whole pages only: with
        // 2048-byte pages, 1000 bytes are refused. NOR takes any length.
        if (geo_.nand && (pos % geo_.writeSize != 0 || n % geo_.writeSize != 0)) return refuse("write", pos, n, EINVAL);
        // All the touched blocks are checked before a cell changes, so such a refusal leaves the
        // partition as it was.
        for (std::uint64_t b = blockOf(pos); b < std::uint64_t(pos) + n; b += geo_.eraseSize)
            if (isBad(number_, std::uint32_t(b)) || listed(number_, "fail_write", std::uint32_t(b)))
                return refuse("write", pos, n, EIO);
        std::vector<unsigned char> cells(n);
        if (::pread(fd(), cells.data(), n, pos) != ssize_t(n)) return refuse("write", pos, n, EIO);
        // Programming can only turn 1 into 0: 0xF0 written over 0x3C leaves 0x30. Only an erase
        // brings the ones back.
        for (size_t i = 0; i < n; ++i) cells[i] &= data[i];
        if (::pwrite(fd(), cells.data(), n, pos) != ssize_t(n)) return refuse("write", pos, n, EIO);
        ::lseek(fd(), pos + off_t(n), SEEK_SET);
        journalLine(number_, "write", std::uint64_t(pos), n, 0);
        return ssize_t(n);
    }

    int eraseLocked(std::uint32_t start, std::uint32_t length) {
        // The range must be whole blocks inside the partition. The sum is taken in 64 bits, so a
        // start near the 32-bit limit cannot wrap round and pass.
        if (length == 0 || start % geo_.eraseSize || length % geo_.eraseSize ||
            std::uint64_t(start) + length > geo_.size)
            return int(refuse("erase", start, length, EINVAL));
        for (std::uint64_t b = start; b < std::uint64_t(start) + length; b += geo_.eraseSize)
            if (isBad(number_, std::uint32_t(b)) || listed(number_, "fail_erase", std::uint32_t(b)))
                return int(refuse("erase", start, length, EIO));
        const std::vector<unsigned char> erased(length, 0xFF);
        if (::pwrite(fd(), erased.data(), length, start) != ssize_t(length))
            return int(refuse("erase", start, length, EIO));
        journalLine(number_, "erase", start, length, 0);
        return 0;
    }

    simdev::UniqueFd fd_;
    const int number_;
    // Fixed at open: a partition created anew under the same number does not change handles that
    // are already open.
    const Geometry geo_;
};

// "/dev/mtd<N>" with N a plain decimal number.
int partitionNumber(const std::string& boxPath) {
    static const std::string prefix = "/dev/mtd";
    // One or two digits must follow the prefix, which keeps n below 100: "/dev/mtd5" gives 5,
    // while "/dev/mtd64" and "/dev/mtd1r" give -1.
    if (boxPath.compare(0, prefix.size(), prefix) != 0 || boxPath.size() == prefix.size() ||
        boxPath.size() > prefix.size() + 2)
        return -1;
    int n = 0;
    for (size_t i = prefix.size(); i < boxPath.size(); ++i) {
        if (boxPath[i] < '0' || boxPath[i] > '9') return -1;
        n = n * 10 + (boxPath[i] - '0');
    }
    return n < kMaxPartitions ? n : -1;
}

}  // namespace

void registerDevice() {
    devport::addDevice(
        "mtd", [](const std::string& path) { return partitionNumber(path) >= 0; },
        [](const std::string& path, int flags) -> std::unique_ptr<simdev::Handle> {
            const int n = partitionNumber(path);
            if (!exists(n) || simdev::stateFlag(partDir(n), "absent")) {
                errno = ENOENT;
                return nullptr;
            }
            // Only the access mode is passed on, so O_CREAT or O_TRUNC from the caller cannot
            // create or empty the data file.
            const int fd = ::open(dataPath(n).c_str(), (flags & O_ACCMODE) | O_CLOEXEC);
            if (fd < 0) return nullptr;
            return std::make_unique<MtdHandle>(fd, n, geometry(n));
        });
}

Geometry nand(std::uint32_t size, const std::string& name, std::uint32_t eraseSize, std::uint32_t writeSize,
              std::uint32_t oobSize) {
    return Geometry{true, size, eraseSize, writeSize, oobSize, name};
}

Geometry nor(std::uint32_t size, const std::string& name, std::uint32_t eraseSize) {
    // A write size of 1 and no OOB area: NOR is written by the byte.
    return Geometry{false, size, eraseSize, 1, 0, name};
}

// Starts the partition afresh, fully erased. The size must be a whole number of erase blocks and
// the block a whole number of pages, since the handle's rounding relies on it.
bool create(int number, const Geometry& g) {
    if (number < 0 || number >= kMaxPartitions || g.eraseSize == 0 || g.size == 0 || g.size % g.eraseSize ||
        g.writeSize == 0 || g.eraseSize % g.writeSize)
        return false;
    const std::string dir = partDir(number);
    // Removes the bad blocks and failures of an earlier partition with this number, so they do not
    // carry over.
    for (const char* name : {"badblocks", "fail_erase", "fail_write", "fail_read", "badblock_unsupported",
                             "badblock_query_fails", "getinfo_fails", "oobsel_fails", "absent"})
        simdev::setStateFlag(dir, name, false);
    if (!simdev::writeState(dir, "geometry", encode(g))) return false;
    const int fd = ::open(dataPath(number).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<unsigned char> erased(g.eraseSize, 0xFF);
    bool ok = true;
    // Written block by block, so memory use stays at one block however large the partition is.
    for (std::uint64_t at = 0; ok && at < g.size; at += g.eraseSize)
        ok = ::pwrite(fd, erased.data(), erased.size(), off_t(at)) == ssize_t(erased.size());
    ::close(fd);
    writeProcMtd();
    return ok;
}

bool exists(int number) {
    return number >= 0 && number < kMaxPartitions && simdev::stateFlag(partDir(number), "geometry") &&
           simdev::stateFlag(partDir(number), "data");
}

Geometry geometry(int number) { return decode(simdev::readState(partDir(number), "geometry")); }

std::string dataPath(int number) { return simdev::statePath(partDir(number), "data"); }

std::string contents(int number) { return simdev::readState(partDir(number), "data"); }

std::string goodContents(int number) {
    const Geometry g = geometry(number);
    const std::string all = contents(number);
    std::string good;
    // An erase size of 0 ends the loop at once; without that test b would never advance.
    for (std::uint64_t b = 0; g.eraseSize && b < all.size(); b += g.eraseSize)
        if (!isBad(number, std::uint32_t(b))) good += all.substr(b, g.eraseSize);
    return good;
}

// Puts bytes in directly, past the flash rules: bits may go from 0 to 1, bad blocks are not
// checked, and nothing is journalled or counted towards a power cut.
bool program(int number, std::uint32_t offset, const std::string& bytes) {
    if (!exists(number) || std::uint64_t(offset) + bytes.size() > geometry(number).size) return false;
    std::lock_guard<std::mutex> lock(flashMutex());
    const int fd = ::open(dataPath(number).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), offset) == ssize_t(bytes.size());
    ::close(fd);
    return ok;
}

// blockOffset must be the start of a block, because lookups compare it exactly. A block already
// listed is not added again.
void markBad(int number, std::uint32_t blockOffset) {
    if (isBad(number, blockOffset)) return;
    simdev::appendState(partDir(number), "badblocks", hex8(blockOffset));
}

std::vector<std::uint32_t> badBlocks(int number) {
    return offsets(simdev::readState(partDir(number), "badblocks"));
}

// Adds one block to the list. After failEverywhere this narrows the failure to the listed block,
// as the file is no longer empty.
void failAt(int number, Op op, std::uint32_t blockOffset) {
    simdev::appendState(partDir(number), switchFor(op), hex8(blockOffset));
}

// Replaces any list with an empty file, which listed takes as every block.
void failEverywhere(int number, Op op) { simdev::writeState(partDir(number), switchFor(op), ""); }

void clearFailures(int number) {
    for (Op op : {Op::Erase, Op::Write, Op::Read}) simdev::setStateFlag(partDir(number), switchFor(op), false);
}

void setBadBlockQueryUnsupported(int number, bool unsupported) {
    simdev::setStateFlag(partDir(number), "badblock_unsupported", unsupported);
}

void setAbsent(int number, bool absent) { simdev::setStateFlag(partDir(number), "absent", absent); }

// The operation with this number still takes effect before the process is killed. Zero or less
// removes the limit.
void setPowerCutAfter(int operations) {
    if (operations <= 0) {
        simdev::setStateFlag(kDev, "power_cut_after", false);
        return;
    }
    simdev::writeState(kDev, "power_cut_after", std::to_string(operations));
}

// The mark is a file, so it outlasts the killed process and can be read by the next one, until
// clearJournal removes it.
bool powerWasCut() { return simdev::stateFlag(kDev, "powered_off"); }

std::vector<std::string> journal() { return simdev::readStateLines(kDev, "journal"); }

void clearJournal() {
    simdev::setStateFlag(kDev, "journal", false);
    simdev::setStateFlag(kDev, "powered_off", false);
}

}  // namespace stb::sim::mtd
