#pragma once
// Whole-partition access to the NAND flash through the MTD character devices
// ("/dev/mtd1" and the like), page by page, passing over bad erase blocks.
//
// Every operation opens the device itself, prints its own diagnostics on standard
// output and closes the device on every path. One thread (the program's) calls them;
// they block on the flash. The only state kept between calls is the progress callback.

#include <cstdint>

// Results. 0 is success; what a negative value means depends on the operation.
constexpr int FLASH_OK = 0;
constexpr int FLASH_NO_DEVICE = -1;       // device not opened
constexpr int FLASH_NO_GEOMETRY = -2;     // MEMGETINFO failed (writes: also geometry or OOB selection refused)
constexpr int FLASH_BAD_GEOMETRY = -3;    // read: page geometry not accepted
constexpr int FLASH_ERASE_FAILED = -3;    // erase: MEMERASE failed
constexpr int FLASH_DEVICE_IO = -4;       // bad-block query or page write failed
constexpr int FLASH_DATA_IO = -5;         // page read (read) or image read (write) failed
constexpr int FLASH_NO_ROOM = -6;         // the data does not fit the partition's good blocks
constexpr int FLASH_MISMATCH = -7;        // verify: the partition differs from the data

// Receives a percentage from 0 to 100. Called on the thread running the operation.
typedef void (*flash_callback_t)(int percent);

// Puts callback into the one progress slot (null empties it); it stays until the next call.
void flash_set_callback(flash_callback_t callback);

// Copies length bytes of good pages from the partition's start into buffer, passing over
// bad blocks (the data continues behind them, as the writes place it). Bytes the
// partition cannot supply stay 0 and give FLASH_NO_ROOM.
int flash_read(const char* device, unsigned char* buffer, std::uint32_t length);

// Erases every good block of the partition, reporting progress.
int flash_erase(const char* device);

// Writes the image file (a box path, opened without following links) into the partition
// from its start, the last page padded with 0xFF, reporting progress.
int flash_write_image(const char* device, const char* image_path);

// Writes length bytes from memory into the partition from its start, reporting progress.
int flash_write_buffer(const char* device, const unsigned char* data, std::uint32_t length);

// The size of an update image (a box path): a regular file reached without links.
// FLASH_NO_DEVICE when there is no such file, FLASH_DATA_IO when it is something else.
// Prints nothing.
int flash_image_size(const char* image_path, std::uint64_t* length);

// The bytes the partition's good blocks hold (what an image may fill; a failed bad-block
// query counts the block as good, as the erase does). Prints nothing.
int flash_capacity(const char* device, std::uint64_t* bytes);

// Reads the partition back and compares it with the image as flash_write_image placed it
// (good pages in order, the last one padded with 0xFF). Reports no progress.
int flash_verify_image(const char* device, const char* image_path);
// The same for data in memory.
int flash_verify_buffer(const char* device, const unsigned char* data, std::uint32_t length);
