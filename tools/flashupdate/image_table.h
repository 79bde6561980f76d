#pragma once
// The update images the updater knows, in the order it writes them.

#include <cstdint>

// Row flags.
constexpr std::int32_t IMAGE_FAILSAFE = 1;     // written in failsafe mode
constexpr std::int32_t IMAGE_APPLICATION = 2;  // written in application mode
constexpr std::int32_t IMAGE_SPARE_FS = 4;     // goes to the spare user file system; "fspart" then names it

struct image_entry {
    const char* image_file;   // file name in "/tmp/images"; null ends the table
    const char* device_path;  // partition, or for IMAGE_SPARE_FS the path without its number
    std::int32_t mode_flags;
    const char* picture_720p;  // shown while this image is written, HD layout
    const char* picture_pal;   // the same, PAL layout
    std::int32_t percent_done;  // during a run: the whole update's percentage reached after this row
};

// Rows in writing order, ended by a row without a file. The run fills percent_done.
constexpr int IMAGE_TABLE_ROWS = 6;
extern image_entry image_table[IMAGE_TABLE_ROWS + 1];
