#pragma once
// The boot loader's (U-Boot's) environment: one block of 131072 bytes at the start of
// "/dev/mtd2", a CRC-32 (zlib's, least significant byte first) of the rest, then entries
// name=value each ended by a zero byte, the list ended by an empty entry.
//
// Both operations reach the flash through flash_partition.h (which prints its own
// messages) and use two process-wide block buffers. One thread calls them; they block on
// the flash.

constexpr unsigned UBOOT_ENV_SIZE = 0x20000;
constexpr const char* UBOOT_ENV_DEVICE = "/dev/mtd2";

constexpr int UBOOT_ENV_OK = 0;
constexpr int UBOOT_ENV_NOT_FOUND = -3;
constexpr int UBOOT_ENV_READ_FAILED = -4;
constexpr int UBOOT_ENV_BAD_CRC = -5;      // the block's check value is wrong: U-Boot ignores it too
constexpr int UBOOT_ENV_ERASE_FAILED = -6;
constexpr int UBOOT_ENV_WRITE_FAILED = -7;  // also: the block read back differs
constexpr int UBOOT_ENV_NO_ROOM = -8;       // the new list would not fit the block
constexpr int UBOOT_ENV_BAD_NAME = -9;      // empty, or holding "="

// Looks the variable up by its exact name and copies its value into value (at most
// capacity - 1 characters, always terminated). 0 when found.
int ubootReadEnv(const char* name, char* value, int capacity);

// Sets the variable (replacing every entry of that exact name, else appending one) and
// rewrites the partition: erase, write, read back. 0 when the new block is in place.
int ubootWriteEnv(const char* name, const char* value);

// Reads the block and checks its CRC: 0, UBOOT_ENV_READ_FAILED or UBOOT_ENV_BAD_CRC
// (reported on standard output).
int ubootCheckEnv();

// Replaces the block, whatever it holds, by the boot loader's built-in values
// ("bootchoice" 4, "fspart" 7): the way back after a power cut left a bad CRC.
int ubootWriteDefaultEnv();
