/*
 * Reads and changes the environment as one whole block. Reading loads the partition into
 * g_readBlock and checks its CRC before an entry is looked at. A change copies the old entries
 * into g_newBlock, with the new value in place, and erases the flash only once that block is
 * complete, so a bad CRC or a list that does not fit leaves the flash as it was. Writing the
 * defaults skips the flash read and feeds each built block back as the source of the next.
 */
#include "uboot_env.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <zlib.h>

#include "flash_partition.h"

namespace {

constexpr unsigned kListStart = 4;

unsigned char g_readBlock[UBOOT_ENV_SIZE];
unsigned char g_newBlock[UBOOT_ENV_SIZE];

std::uint32_t blockCrc(const unsigned char* block) {
    // The sum runs over all 131068 bytes after the check value, padding included, so stray bytes
    // behind the list would change it too.
    return std::uint32_t(crc32(0L, block + kListStart, UBOOT_ENV_SIZE - kListStart));
}

std::uint32_t storedCrc(const unsigned char* block) {
    // Assembled byte by byte so that the processor's byte order does not matter: 78 56 34 12 gives
    // 0x12345678.
    return std::uint32_t(block[0]) | std::uint32_t(block[1]) << 8 | std::uint32_t(block[2]) << 16 |
           std::uint32_t(block[3]) << 24;
}

bool crcMatches(const unsigned char* block) {
    const std::uint32_t stored = storedCrc(block), computed = blockCrc(block);
    if (stored == computed) return true;
    std::printf("uboot env on %s has a bad CRC (stored %08x, computed %08x)\n", UBOOT_ENV_DEVICE, stored, computed);
    return false;
}

// Walks the entries of a block's list area; an entry not ended within the area is not one.
class EntryReader {
public:
    explicit EntryReader(const unsigned char* block)
        : area_(reinterpret_cast<const char*>(block) + kListStart, UBOOT_ENV_SIZE - kListStart) {}
    // The entry handed out is a view into the block and holds only until that buffer is filled
    // again.
    bool next(std::string_view& entry) {
        if (pos_ >= area_.size()) return false;
        const size_t end = area_.find('\0', pos_);
        // A zero byte right at pos_ is the empty entry that closes the list.
        if (end == std::string_view::npos || end == pos_) return false;
        entry = area_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }

private:
    std::string_view area_;
    size_t pos_ = 0;
};

bool validName(const char* name) { return name && *name && !std::strchr(name, '='); }

// Builds the new block in g_newBlock from the entries of g_readBlock.
int buildBlock(const char* name, const char* value) {
    // append writes no zero bytes: the terminators, the closing empty entry and the padding all
    // come from this clearing.
    std::memset(g_newBlock, 0, sizeof g_newBlock);
    size_t pos = kListStart;
    bool found = false;
    auto append = [&pos](std::string_view entryName, std::string_view entryValue) {
        const size_t len = entryName.size() + 1 + entryValue.size() + 1;
        // With pos at 4, "fspart=7" takes 9 bytes and moves pos to 13; pos may reach 131071 at
        // most.
        if (pos + len + 1 > UBOOT_ENV_SIZE) return false;  // room for the closing empty entry
        std::memcpy(g_newBlock + pos, entryName.data(), entryName.size());
        g_newBlock[pos + entryName.size()] = '=';
        std::memcpy(g_newBlock + pos + entryName.size() + 1, entryValue.data(), entryValue.size());
        pos += len;
        return true;
    };
    EntryReader entries(g_readBlock);
    for (std::string_view entry; entries.next(entry);) {
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view entryName = entry.substr(0, eq);
        const bool same = entryName == name;
        found = found || same;
        // Entries keep their order, and each duplicate of the name gets the new value.
        if (!append(entryName, same ? std::string_view(value) : entry.substr(eq + 1))) return UBOOT_ENV_NO_ROOM;
    }
    if (!found && !append(name, value)) return UBOOT_ENV_NO_ROOM;
    const std::uint32_t crc = blockCrc(g_newBlock);
    // Stored last, because the CRC covers the finished list.
    for (int i = 0; i < 4; ++i) g_newBlock[i] = static_cast<unsigned char>(crc >> (8 * i));
    return UBOOT_ENV_OK;
}

// The boot loader's built-in values: it starts the failsafe system, whose update then
// names the user file system it writes.
const std::pair<const char*, const char*> kDefaultEnvironment[] = {{"bootchoice", "4"}, {"fspart", "7"}};

// Erases the partition and writes g_newBlock, then reads it back.
int storeNewBlock() {
    // From here on the old environment exists only in g_readBlock.
    if (flash_erase(UBOOT_ENV_DEVICE) != FLASH_OK) return UBOOT_ENV_ERASE_FAILED;
    if (flash_write_buffer(UBOOT_ENV_DEVICE, g_newBlock, UBOOT_ENV_SIZE) != FLASH_OK) return UBOOT_ENV_WRITE_FAILED;
    if (flash_verify_buffer(UBOOT_ENV_DEVICE, g_newBlock, UBOOT_ENV_SIZE) != FLASH_OK) return UBOOT_ENV_WRITE_FAILED;
    return UBOOT_ENV_OK;
}

int readBlock() {
    std::memset(g_readBlock, 0, sizeof g_readBlock);
    if (flash_read(UBOOT_ENV_DEVICE, g_readBlock, UBOOT_ENV_SIZE) != FLASH_OK) return UBOOT_ENV_READ_FAILED;
    return crcMatches(g_readBlock) ? UBOOT_ENV_OK : UBOOT_ENV_BAD_CRC;
}

}  // namespace

int ubootReadEnv(const char* name, char* value, int capacity) {
    if (!validName(name) || !value || capacity <= 0) return UBOOT_ENV_NOT_FOUND;
    if (const int rc = readBlock()) return rc;
    const size_t nameLen = std::strlen(name);
    EntryReader entries(g_readBlock);
    for (std::string_view entry; entries.next(entry);) {
        // The length test comes first so that entry[nameLen] stays inside the entry.
        if (entry.size() <= nameLen || entry.compare(0, nameLen, name) != 0 || entry[nameLen] != '=') continue;
        const std::string_view found = entry.substr(nameLen + 1);
        // A longer value is cut and still counts as found.
        const size_t n = std::min(found.size(), size_t(capacity - 1));
        std::memcpy(value, found.data(), n);
        value[n] = '\0';
        return UBOOT_ENV_OK;
    }
    return UBOOT_ENV_NOT_FOUND;
}

int ubootWriteEnv(const char* name, const char* value) {
    if (!validName(name) || !value) return UBOOT_ENV_BAD_NAME;
    if (const int rc = readBlock()) return rc;
    if (const int rc = buildBlock(name, value)) return rc;
    return storeNewBlock();
}

int ubootCheckEnv() { return readBlock(); }

int ubootWriteDefaultEnv() {
    // An empty list to start from; no CRC is checked, so a damaged block does not stop this.
    std::memset(g_readBlock, 0, sizeof g_readBlock);
    for (const auto& [name, value] : kDefaultEnvironment) {
        if (const int rc = buildBlock(name, value)) return rc;
        // Without this copy the second pass would drop "bootchoice" and keep only "fspart".
        std::memcpy(g_readBlock, g_newBlock, sizeof g_readBlock);
    }
    return storeNewBlock();
}
