/*
 * Reads, writes, verifies, erases and measures flash partitions. Reads, writes and verifies share
 * one walk, runPass, which steps over bad blocks and pads the last page; a PagePass supplies what
 * differs, so all of them agree on where each byte lies. Each such operation opens the device with
 * openPartition, sets fill and place, then runs the pass. Erase and capacity work block by block
 * with loops of their own. Progress goes through the one global callback, and a Partition's
 * destructor closes the device on early returns.
 */
#include "flash_partition.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <memory>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "boxroot/boxroot.h"
#include "devport/devport.h"

namespace {

flash_callback_t g_callback = nullptr;

// Operations report through here, so they run the same with an empty callback slot.
void report(int percent) {
    if (g_callback) g_callback(percent);
}

// Integer percentage of part in whole without 32-bit overflow.
int percentOf(std::uint64_t part, std::uint64_t whole) { return whole ? int(part * 100 / whole) : 100; }

// Decides how much openPartition checks and which code it gives for a refused page geometry.
enum class Use { Read, Erase, Write };

// An open partition with its geometry; closes the device when it goes.
struct Partition {
    // -1 means not open. close() restores it, so an explicit close followed by the destructor
    // closes the device once. Pass a Partition by reference: a copy would close the same
    // descriptor again.
    int fd = -1;
    mtd_info_user info{};
    ~Partition() { close(); }
    void close() {
        if (fd >= 0) stb::devport::close(fd);
        fd = -1;
    }
};

// Accepts just these three pairs of page and OOB size; 2048 with 64 passes, while 2048 with 128
// does not.
bool normalNandPages(const mtd_info_user& i) {
    return (i.writesize == 512 && i.oobsize == 16) || (i.writesize == 256 && i.oobsize == 8) ||
           (i.writesize == 2048 && i.oobsize == 64);
}

// On failure p may still hold an open device, which the caller's Partition closes when it goes out
// of scope. The checks grow with the use: erase needs the geometry only, read also a known page
// layout, write also a successful OOB query.
int openPartition(const char* device, Use use, Partition& p) {
    p.fd = stb::devport::open(device, O_RDWR);
    if (p.fd < 0) {
        std::printf(use == Use::Write ? "can't open partition %s\n" : "open partition %s failed\n", device);
        return FLASH_NO_DEVICE;
    }
    if (stb::devport::ioctl(p.fd, MEMGETINFO, &p.info) != 0) {
        std::puts("can't get flash information");
        return FLASH_NO_GEOMETRY;
    }
    // Erasing uses only the total and block sizes, so flash that is not NAND gets through here.
    if (use == Use::Erase) return FLASH_OK;
    if (!normalNandPages(p.info)) {
        std::puts("unknown flash (not normal NAND)");
        return use == Use::Read ? FLASH_BAD_GEOMETRY : FLASH_NO_GEOMETRY;
    }
    if (use == Use::Write) {
        nand_oobinfo oob{};
        // Only the success of this query counts; its answer is not used.
        if (stb::devport::ioctl(p.fd, MEMGETOOBSEL, &oob) != 0) {
            std::puts("read OOB information failed");
            return FLASH_NO_GEOMETRY;
        }
    }
    return FLASH_OK;
}

// Opens a box path for reading without following a link in any component below the box
// root, so what lands in the flash is the file that was checked. -1 with errno set.
int openWithoutLinks(const char* boxPath) {
    // O_NOFOLLOW guards only the final component of a path, so each component is opened by itself,
    // relative to the directory before it. "/tmp/images/a.img" takes three openat calls: "tmp" and
    // "images" as directories, then "a.img".
    std::string rest = boxPath;
    int dir = ::open(stb::boxroot::path("/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (dir >= 0) {
        const auto start = rest.find_first_not_of('/');
        if (start == std::string::npos) {
            // An empty path, or one of slashes only, names the box root itself, which is a
            // directory.
            errno = EISDIR;
            break;
        }
        const auto end = rest.find('/', start);
        const std::string name = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        rest = end == std::string::npos ? "" : rest.substr(end);
        // Slashes at the end do not count as a further component, so "a.img/" has "a.img" as its
        // last.
        const bool last = rest.find_first_not_of('/') == std::string::npos;
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. Directories and
        // devices may open here too; openImage turns them away by type.
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                               : O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
        const int next = ::openat(dir, name.c_str(), flags);
        // The close may change errno, and flash_image_size needs the value openat left to tell a
        // missing file from other failures.
        const int saved = errno;
        ::close(dir);
        errno = saved;
        if (next < 0 || last) return next;
        dir = next;
    }
    if (dir >= 0) ::close(dir);
    return -1;
}

// Opens an update image for reading: a regular file only, reached without links. Reports
// a failure unless quiet.
int openImage(const char* image_path, std::uint64_t* length, bool quiet = false) {
    const int fd = openWithoutLinks(image_path);
    struct stat st {};
    // The type and length come from the open descriptor, not the path, so they describe the very
    // file that is read later even if the name is replaced meanwhile.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        *length = std::uint64_t(st.st_size);
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
        // The open succeeded, so errno may hold an old value. A stale ENOENT would make
        // flash_image_size report a missing file.
        errno = EINVAL;
    }
    if (!quiet) std::printf("open image %s failed\n", image_path);
    return -1;
}

// One read may return less than asked, so it repeats until n bytes are there. An end of file
// before that is a failure, as when the image shrank after its length was taken.
bool readAll(int fd, unsigned char* buf, std::uint32_t n) {
    std::uint32_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += std::uint32_t(r);
    }
    return true;
}

// Moves one whole page; a short transfer counts as failed and is not continued.
bool pageIo(int fd, std::uint64_t offset, unsigned char* page, std::uint32_t n, bool write) {
    if (stb::devport::lseek(fd, off_t(offset), SEEK_SET) != off_t(offset)) return false;
    const ssize_t done = write ? stb::devport::write(fd, page, n) : stb::devport::read(fd, page, n);
    return done == ssize_t(n);
}

// One pass over the partition's good pages from its start, carrying `length` bytes of
// data: the page at each good offset is filled, then placed (written or compared).
// Blocks whose bad-block state is known are not queried again.
struct PagePass {
    bool announceBadBlocks = true;  // the writes print each block they pass over
    std::function<bool(unsigned char* page, std::uint32_t chunk)> fill;  // false: data read failed
    std::function<int(std::uint64_t offset, unsigned char* page)> place;  // 0 or a result code
    std::function<void(std::uint64_t remaining)> afterPage;
};

// Returns 0, FLASH_DEVICE_IO (bad-block query), FLASH_DATA_IO (fill) or place's code;
// *remaining tells how much data did not fit.
int runPass(const Partition& p, std::uint64_t length, const PagePass& pass, std::uint64_t* remaining) {
    const std::uint32_t pageSize = p.info.writesize, blockSize = p.info.erasesize;
    std::vector<unsigned char> page(pageSize);
    // No block starts at -1, so the first one is queried.
    std::int64_t knownBlock = -1;
    std::uint64_t offset = 0;
    *remaining = length;
    // Ends when either the data or the partition runs out, and *remaining tells which. A length of
    // 0 touches no page and succeeds.
    while (*remaining > 0 && offset < p.info.size) {
        // Rounds down to the block's start: with blocks of 0x20000, offset 0x20800 gives 0x20000.
        // The query below therefore runs once for the 64 pages of such a block.
        const std::uint64_t block = offset - offset % blockSize;
        if (std::int64_t(block) != knownBlock) {
            std::int64_t at = std::int64_t(block);
            const int bad = stb::devport::ioctl(p.fd, MEMGETBADBLOCK, &at);
            // A failed query ends the pass, even where the device does not support it; flash_erase
            // and flash_capacity carry on instead.
            if (bad < 0) {
                std::puts(pass.announceBadBlocks ? "get badblock failed" : "get bad block error");
                return FLASH_DEVICE_IO;
            }
            if (bad > 0) {
                if (pass.announceBadBlocks)
                    std::printf("bad block at %x, skip %u block(s) from %x\n", unsigned(block), 1u, unsigned(block));
                // Only the offset moves on. The remaining count and the data source stay put, so
                // the next good block continues with the byte that was due here.
                offset = block + blockSize;
                continue;
            }
            knownBlock = std::int64_t(block);
        }
        const std::uint32_t chunk = std::uint32_t(std::min<std::uint64_t>(pageSize, *remaining));
        // fill sets only the first chunk bytes, so the tail would otherwise keep data from the
        // previous page. For 2049 bytes the second page holds 1 byte of data and 2047 of 0xFF, the
        // value of erased flash.
        if (chunk < pageSize) std::memset(page.data() + chunk, 0xFF, pageSize - chunk);
        if (!pass.fill(page.data(), chunk)) return FLASH_DATA_IO;
        if (const int rc = pass.place(offset, page.data())) return rc;
        *remaining -= chunk;
        offset += pageSize;
        if (pass.afterPage) pass.afterPage(*remaining);
    }
    return FLASH_OK;
}

// The pass refers to p, which must outlive it. The caller still has to set fill, since runPass
// calls it without a test and an empty function would throw.
PagePass writingPass(const Partition& p) {
    PagePass pass;
    pass.place = [&p](std::uint64_t offset, unsigned char* page) {
        if (pageIo(p.fd, offset, page, p.info.writesize, true)) return FLASH_OK;
        std::puts("write to flash failed");
        return FLASH_DEVICE_IO;
    };
    return pass;
}

PagePass verifyingPass(const Partition& p, const char* device) {
    PagePass pass;
    pass.announceBadBlocks = false;
    // The buffer must outlive this function, and std::function needs a copyable callable; the
    // shared pointer gives both without copying the page.
    auto stored = std::make_shared<std::vector<unsigned char>>(p.info.writesize);
    pass.place = [&p, device, stored](std::uint64_t offset, unsigned char* page) {
        if (!pageIo(p.fd, offset, stored->data(), p.info.writesize, false)) {
            std::perror("read data error");
            return FLASH_DATA_IO;
        }
        // The padding is compared too, so stray bytes behind the data in the last page are a
        // mismatch. Pages after that one are not read.
        if (std::memcmp(stored->data(), page, p.info.writesize) == 0) return FLASH_OK;
        // The printed offset is the start of the differing page in the partition, bad blocks
        // included.
        std::printf("verify partition %s failed at 0x%08x\n", device, unsigned(offset));
        return FLASH_MISMATCH;
    };
    return pass;
}

// Compares with the full size, bad blocks included, so it refuses before the first write only what
// could not fit even on flawless flash. With one of four 128 KiB blocks bad, 393217 bytes pass
// here and end in notPlaced after the good blocks are filled.
bool tooLarge(const Partition& p, std::uint64_t length) {
    if (length <= p.info.size) return false;
    std::printf("sizes: Image %llu, NAND page %u, OOB %u, device %u\n", static_cast<unsigned long long>(length),
                p.info.writesize, p.info.oobsize, p.info.size);
    return true;
}

int notPlaced(const char* what, const char* device) {
    std::printf("%s does not fit in partition %s\n", what, device);
    return FLASH_NO_ROOM;
}

// Runs the pass over all the data; data left over when the partition ends is an error.
int placeAll(const Partition& p, std::uint64_t length, const PagePass& pass, const char* what, const char* device) {
    std::uint64_t remaining = 0;
    const int rc = runPass(p, length, pass, &remaining);
    // An error from the pass takes precedence; leftover data matters only when every page went
    // well.
    return rc == FLASH_OK && remaining ? notPlaced(what, device) : rc;
}

// Page data taken from memory, or from an open image file.
std::function<bool(unsigned char*, std::uint32_t)> bufferFill(const unsigned char* data) {
    // The position lives in the closure and moves on with each call, so build a new one for each
    // pass. The data is not copied and must stay valid until the pass ends.
    return [data, at = std::uint64_t(0)](unsigned char* page, std::uint32_t chunk) mutable {
        std::memcpy(page, data + at, chunk);
        at += chunk;
        return true;
    };
}

std::function<bool(unsigned char*, std::uint32_t)> imageFill(int image, const char* image_path) {
    return [image, image_path](unsigned char* page, std::uint32_t chunk) {
        // The position is the descriptor's own file offset, so the image has to be freshly opened
        // and its pages taken in order.
        if (readAll(image, page, chunk)) return true;
        std::printf("read from image %s failed\n", image_path);
        return false;
    };
}

}  // namespace

void flash_set_callback(flash_callback_t callback) { g_callback = callback; }

int flash_read(const char* device, unsigned char* buffer, std::uint32_t length) {
    Partition p;
    if (const int rc = openPartition(device, Use::Read, p)) return rc;
    // Cleared before the first page, so after an error or a lack of room the bytes not reached are
    // 0. If the device fails to open, the buffer is left as it was.
    std::memset(buffer, 0, length);
    std::uint64_t at = 0;
    PagePass pass;
    pass.announceBadBlocks = false;
    // Nothing to supply: place reads the flash into the same page, over any padding.
    pass.fill = [](unsigned char*, std::uint32_t) { return true; };
    pass.place = [&](std::uint64_t offset, unsigned char* page) {
        if (!pageIo(p.fd, offset, page, p.info.writesize, false)) {
            std::perror("read data error");
            return FLASH_DATA_IO;
        }
        // Whole pages are read but only the wanted bytes copied: a length of 5000 takes 2048, 2048
        // and 904.
        const std::uint64_t n = std::min<std::uint64_t>(p.info.writesize, length - at);
        std::memcpy(buffer + at, page, n);
        at += n;
        return FLASH_OK;
    };
    std::uint64_t remaining = 0;
    const int rc = runPass(p, length, pass, &remaining);
    if (rc != FLASH_OK) return rc;
    return remaining ? FLASH_NO_ROOM : FLASH_OK;
}

int flash_erase(const char* device) {
    Partition p;
    if (const int rc = openPartition(device, Use::Erase, p)) return rc;
    std::printf("flash size: %u, erase block size %u\n", p.info.size, p.info.erasesize);
    report(0);
    bool checking = true;
    int lastReported = 0;
    // An erase size of 0 skips the loop, which would otherwise never advance.
    for (std::uint64_t block = 0; p.info.erasesize && block < p.info.size; block += p.info.erasesize) {
        if (checking) {
            std::int64_t at = std::int64_t(block);
            const int bad = stb::devport::ioctl(p.fd, MEMGETBADBLOCK, &at);
            if (bad > 0) {
                std::printf("Skipping bad block at 0x%08x\n", unsigned(block));
                continue;
            }
            // Without bad-block support the queries stop for the rest of the run. After another
            // query error the block is still erased and the next one is queried again.
            if (bad < 0 && errno == EOPNOTSUPP) {
                std::puts("device not support back block detect");
                checking = false;
            } else if (bad < 0) {
                std::puts("get bad block failed");
            }
        }
        // Taken from the block's start, before its erase, so even the last block stays below 100.
        // Bad blocks were left above and bring no report.
        const int percent = percentOf(block, p.info.size);
        if (percent > lastReported) {
            report(percent);
            lastReported = percent;
        }
        erase_info_user erase{std::uint32_t(block), p.info.erasesize};
        if (stb::devport::ioctl(p.fd, MEMERASE, &erase) != 0) {
            std::printf("partition %s erase error\n", device);
            // An erase error ends without a report of 100, unlike a failed image write.
            return FLASH_ERASE_FAILED;
        }
    }
    report(100);
    p.close();
    return FLASH_OK;
}

// Once the partition is open, every outcome ends with a report of 100, failures too; the result
// code alone tells them apart. The device is closed before that report.
int flash_write_image(const char* device, const char* image_path) {
    Partition p;
    if (const int rc = openPartition(device, Use::Write, p)) return rc;
    std::uint64_t length = 0;
    const int image = openImage(image_path, &length);
    if (image < 0) {
        p.close();
        report(100);
        return FLASH_DATA_IO;
    }
    int rc = FLASH_OK;
    if (tooLarge(p, length)) {
        rc = FLASH_NO_ROOM;
    } else {
        report(0);
        int pending = 0, lastReported = 0;
        PagePass pass = writingPass(p);
        pass.fill = imageFill(image, image_path);
        // Progress trails the data by one page and stays below 100 until the end.
        pass.afterPage = [&](std::uint64_t remaining) {
            // Four full pages leave 75, 50, 25 and 0 percent, so pending becomes 24, 49, 74 and
            // 99. The reports are 0, 24, 49 and 74, then 100 after the device is closed.
            if (pending > lastReported) {
                report(pending);
                lastReported = pending;
            }
            pending = 100 - percentOf(remaining, length);
            if (pending > 0) --pending;
        };
        rc = placeAll(p, length, pass, image_path, device);
    }
    ::close(image);
    p.close();
    report(100);
    return rc;
}

int flash_write_buffer(const char* device, const unsigned char* data, std::uint32_t length) {
    Partition p;
    if (const int rc = openPartition(device, Use::Write, p)) return rc;
    if (tooLarge(p, length)) return FLASH_NO_ROOM;
    PagePass pass = writingPass(p);
    pass.fill = bufferFill(data);
    // Reports after each page without holding back, so values may repeat and the last page gives
    // 100. A length of 0 brings no report.
    pass.afterPage = [&](std::uint64_t remaining) { report(100 - percentOf(remaining, length)); };
    return placeAll(p, length, pass, "buffer", device);
}

// There is no size check first: an image that is too large is compared until the partition ends,
// and gives FLASH_NO_ROOM if all pages up to there match.
int flash_verify_image(const char* device, const char* image_path) {
    Partition p;
    if (const int rc = openPartition(device, Use::Read, p)) return rc;
    std::uint64_t length = 0;
    const int image = openImage(image_path, &length);
    if (image < 0) return FLASH_DATA_IO;
    PagePass pass = verifyingPass(p, device);
    pass.fill = imageFill(image, image_path);
    const int rc = placeAll(p, length, pass, image_path, device);
    ::close(image);
    return rc;
}

int flash_image_size(const char* image_path, std::uint64_t* length) {
    const int fd = openImage(image_path, length, true);
    // ENOENT also covers a missing directory on the way. A link or another file type gives
    // FLASH_DATA_IO, and *length is then not set.
    if (fd < 0) return errno == ENOENT ? FLASH_NO_DEVICE : FLASH_DATA_IO;
    ::close(fd);
    return FLASH_OK;
}

int flash_capacity(const char* device, std::uint64_t* bytes) {
    Partition p;
    // Opens the device directly because openPartition prints its failures; the page layout is not
    // checked either.
    p.fd = stb::devport::open(device, O_RDWR);
    if (p.fd < 0) return FLASH_NO_DEVICE;
    // A block size of 0 would keep the loop below from ending.
    if (stb::devport::ioctl(p.fd, MEMGETINFO, &p.info) != 0 || p.info.erasesize == 0) return FLASH_NO_GEOMETRY;
    *bytes = 0;
    for (std::uint64_t block = 0; block < p.info.size; block += p.info.erasesize) {
        std::int64_t at = std::int64_t(block);
        if (stb::devport::ioctl(p.fd, MEMGETBADBLOCK, &at) <= 0) *bytes += p.info.erasesize;
    }
    return FLASH_OK;
}

// Differs from flash_verify_image only in its source, so the padding of the last page is compared
// here as well.
int flash_verify_buffer(const char* device, const unsigned char* data, std::uint32_t length) {
    Partition p;
    if (const int rc = openPartition(device, Use::Read, p)) return rc;
    PagePass pass = verifyingPass(p, device);
    pass.fill = bufferFill(data);
    return placeAll(p, length, pass, "buffer", device);
}
