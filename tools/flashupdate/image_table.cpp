/*
 * Defines the table that drives an update: a row ties an image to its partition, the modes that
 * write it and the pictures shown meanwhile.
 */
#include "image_table.h"

// The failsafe kernel and file system are written only in application mode, and the boot loader
// only in failsafe mode. New rows go before the null row.
image_entry image_table[IMAGE_TABLE_ROWS + 1] = {
    {"u-boot.bin", "/dev/mtd1", IMAGE_FAILSAFE, "boot_update_kern_68_720p_prj.png", "boot_update_kern_68_PAL_prj.png", 0},
    {"user.kernel", "/dev/mtd6", IMAGE_FAILSAFE | IMAGE_APPLICATION, "boot_update_kern_68_720p_prj.png",
     "boot_update_kern_68_PAL_prj.png", 0},
    {"failsafe.kernel", "/dev/mtd3", IMAGE_APPLICATION, "boot_update_kern_68_720p_prj.png",
     "boot_update_kern_68_PAL_prj.png", 0},
    {"user.fs", "/dev/mtd", IMAGE_FAILSAFE | IMAGE_APPLICATION | IMAGE_SPARE_FS, "boot_update_filesys_86_720p_prj.png",
     "boot_update_filesys_86_PAL_prj.png", 0},
    {"user.settings", "/dev/mtd9", IMAGE_FAILSAFE | IMAGE_APPLICATION, "boot_update_filesys_86_720p_prj.png",
     "boot_update_filesys_86_PAL_prj.png", 0},
    {"failsafe.fs", "/dev/mtd4", IMAGE_APPLICATION, "boot_update_filesys_86_720p_prj.png",
     "boot_update_filesys_86_PAL_prj.png", 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0},
};
