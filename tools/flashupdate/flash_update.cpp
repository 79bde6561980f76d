/*
 * Runs one flash update from command line to board reset. flashupdate_main settles the command
 * line, the boot-loader variables and the mode in a Run, which the later steps share. Two passes
 * then walk image_table with the same selection helpers: checkImages must accept the whole set
 * before writeImages erases anything. Between them size_images fills the percentages that
 * writeImages shows. Each image goes through upgrade, whose result decides whether fspart moves to
 * the spare file system, and the counts left in Run decide bootchoice and the exit status.
 */
#include "flash_update.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "flash_partition.h"
#include "image_table.h"
#include "progress_screen.h"
#include "uboot_env.h"

namespace {

constexpr const char* kImageFolder = "/tmp/images";
// The -s branch writes this value as the literal text "4", so the two must change together.
constexpr int kFailsafeChoice = 4;
constexpr int kResetPin = 12;
constexpr int kResetPinRqx518 = 36;

// Installed by upgrade for the erase only; write_callback replaces it before the write, so each
// stage reports under its own first argument.
void erase_callback(int percent) { update_progress(3, percent); }
void write_callback(int percent) { update_progress(4, percent); }

void usage() { std::puts("Args: [-fs]\n\t-f: failsafe mode\n\t-s: Set uboot bootchoice to 4 for failsafe\n\t -u uboot_envvar"); }

// A refused command line: what was refused and why, then the usage text.
int refuse(const char* why, const char* argument) {
    // With a null argument the last two strings are empty and the line ends right after the
    // reason.
    std::printf("flashupdate: %s%s%s\n", why, argument ? ": " : "", argument ? argument : "");
    usage();
    return -1;
}

// The run's state.
struct Run {
    bool failsafe = false;
    int bootchoice = 0;
    int fspart = 0;
    // Number of the file system not in use, 7 or 8. It must be set before deviceOf is called,
    // since it becomes part of a device path.
    int spare = 0;
    int failures = 0;                       // steps that did not complete
    int skipped = 0;                        // images taken but missing, or without a device
    char configName[128] = {};
};

// Both passes ask this function, so they select the same rows. A row may carry both flags and is
// then taken in either mode; a row with neither is refused in both.
bool taken(const image_entry& row, bool failsafe) {
    if (failsafe && !(row.mode_flags & IMAGE_FAILSAFE)) {
        std::printf("Failsafe mode, not updating %s\n", row.image_file);
        return false;
    }
    if (!failsafe && !(row.mode_flags & IMAGE_APPLICATION)) {
        std::printf("Application mode, not updating %s\n", row.image_file);
        return false;
    }
    return true;
}

std::string imagePath(const image_entry& row) { return std::string(kImageFolder) + "/" + row.image_file; }

// The image's size when it is a regular file reached without links, reported otherwise.
bool imageSize(const std::string& path, std::uint64_t* size) {
    // FLASH_NO_DEVICE here means that the image file is missing, not a flash partition; any other
    // failure is reported as not being a regular file.
    const int rc = flash_image_size(path.c_str(), size);
    if (rc == FLASH_NO_DEVICE) std::printf("image file %s not found, skipping\n", path.c_str());
    if (rc != FLASH_OK && rc != FLASH_NO_DEVICE)
        std::printf("image file %s is not a regular file, skipping\n", path.c_str());
    return rc == FLASH_OK;
}

// For a spare row device_path is only a prefix: with spare 8, "/dev/mtd" becomes "/dev/mtd8".
// Other rows name their device in full.
std::string deviceOf(const image_entry& row, const Run& run) {
    return row.mode_flags & IMAGE_SPARE_FS ? row.device_path + std::to_string(run.spare) : row.device_path;
}

// Leading decimal number of a variable's text, 0 when there is none.
int leadingNumber(const char* text) { return int(std::strtol(text, nullptr, 10)); }

// On failure the caller's number is left untouched and the nonzero code is handed back.
int readNumber(const char* name, int* out) {
    char value[8];
    const int rc = ubootReadEnv(name, value, sizeof value);
    if (rc != 0) {
        std::printf("no env variable %s in uboot, rc = %d\n", name, rc);
        return rc;
    }
    *out = leadingNumber(value);
    return 0;
}

// Sets one variable, or with no name writes the default environment.
bool setVariable(const char* name, const char* value) {
    // Negative codes alone count as failure, so a positive result from either call is success.
    const int rc = name ? ubootWriteEnv(name, value) : ubootWriteDefaultEnv();
    if (rc >= 0) return true;
    std::printf("uboot update failed, rc is %d\n", rc);
    return false;
}

// Before anything is erased: which images are there, and does each fit its partition.
// False (reported) when one does not fit or none is there; counts the images passed over.
bool checkImages(Run& run) {
    // Counts images that have both a file and a device, including those that turn out too large,
    // so "no update image" is printed only when there was nothing to try.
    int present = 0;
    bool fits = true;
    for (int i = 0; image_table[i].image_file; ++i) {
        const image_entry& row = image_table[i];
        if (!taken(row, run.failsafe)) continue;
        const std::string path = imagePath(row);
        std::uint64_t size = 0;
        if (!imageSize(path, &size)) {
            ++run.skipped;
            continue;
        }
        const std::string device = deviceOf(row, run);
        // Starts at 0, so if the capacity call fails in another way without filling it, an image
        // with any bytes is reported as too large and the run stops here.
        std::uint64_t room = 0;
        if (flash_capacity(device.c_str(), &room) == FLASH_NO_DEVICE) {
            std::printf("device file %s not found, skipping image %s update\n", device.c_str(), path.c_str());
            ++run.skipped;
            continue;
        }
        ++present;
        // An image exactly as large as the room fits. The loop goes on after a misfit, so one run
        // reports each image that is too large.
        if (size > room) {
            std::printf("image too large for %s: %s has %llu bytes, its good blocks hold %llu\n", device.c_str(),
                        path.c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(room));
            fits = false;
        }
    }
    if (!fits) std::puts("nothing written");
    if (fits && present == 0) std::printf("no update image in %s, nothing written\n", kImageFolder);
    return fits && present > 0;
}

// Second pass, entered only after checkImages returned true. It repeats the file and device
// lookups but does not count what it passes over, because checkImages has already added those to
// run.skipped.
void writeImages(Run& run) {
    for (int i = 0; image_table[i].image_file; ++i) {
        const image_entry& row = image_table[i];
        if (!taken(row, run.failsafe)) continue;
        const std::string path = imagePath(row);
        std::uint64_t size = 0;
        if (!imageSize(path, &size)) continue;
        const bool spareFs = row.mode_flags & IMAGE_SPARE_FS;
        const std::string device = deviceOf(row, run);
        std::uint64_t room = 0;
        if (flash_capacity(device.c_str(), &room) == FLASH_NO_DEVICE) {
            std::printf("device file %s not found, skipping image %s update\n", device.c_str(), path.c_str());
            continue;
        }
        render_image_to_surface(mode_hd == 1 ? row.picture_720p : row.picture_pal);
        std::printf("Writing image %d %s to %s\n", i, path.c_str(), device.c_str());
        // Starts the overall bar at the percentage reached by the row before, which also covers
        // rows that were passed over. Row 0 has no predecessor and relies on the 0 set by
        // flashupdate_main.
        if (i >= 1) update_overall_progress(image_table[i - 1].percent_done);
        progress_update_text = row.image_file;
        // Zero means erased, written and read back correctly. A failure is counted and the loop
        // continues with the next image.
        const bool written = upgrade(device.c_str(), path.c_str()) == 0;
        if (!written) ++run.failures;
        // The boot loader is pointed at the new file system only once it is in place.
        if (spareFs && written) {
            if (!setVariable("fspart", std::to_string(run.spare).c_str())) ++run.failures;
        } else if (spareFs) {
            // The failed write was already counted above, so this branch only reports it. The
            // system in use was not touched and fspart still names it.
            std::printf("%s not written, fspart stays %d\n", path.c_str(), run.fspart);
        }
        update_overall_progress(row.percent_done);
    }
}

void sleepOneSecond() { stb::clock::boxClock().sleepFor(std::chrono::seconds(1)); }

// Pulses the reset line; returns false when the GPIO device cannot be opened.
bool resetBoard(const Run& run) {
    const int gpio = stb::devport::open("/dev/phStbGpio", O_RDWR);
    if (gpio < 0) {
        std::puts("Error : Failed to open Gpio device");
        return false;
    }
    // Any name other than this one, including the default LMX7304SQ, selects pin 12.
    const int pin = std::strcmp(run.configName, "rqx518kwa") == 0 ? kResetPinRqx518 : kResetPin;
    // The ioctl takes the pin number itself in its pointer argument, not the address of a
    // variable.
    if (stb::devport::ioctl(gpio, stb::chip::kGpioSelectPin, reinterpret_cast<void*>(std::intptr_t(pin))) != 0)
        std::puts("Error: Unable to select gpio pin");
    // Together with the final "0" after the loop the line goes 1, 0, 1, 0, with one second after
    // each of the first three levels while the text counts down.
    const struct {
        const char* level;
        const char* text;
    } steps[] = {{"1", "Rebooting 3"}, {"0", "Rebooting 2"}, {"1", "Rebooting 1"}};
    for (const auto& step : steps) {
        stb::devport::write(gpio, step.level, 1);
        update_osd(0, step.text);
        sleepOneSecond();
    }
    stb::devport::write(gpio, "0", 1);
    osd_release();
    stb::devport::close(gpio);
    return true;
}

}  // namespace

std::uint64_t size_images(bool failsafe) {
    // Indexed by table row. Rows that are not taken or have no usable file keep 0 and so repeat
    // the percentage of the row before.
    std::uint64_t sizes[IMAGE_TABLE_ROWS] = {};
    std::uint64_t total = 0;
    for (int i = 0; image_table[i].image_file; ++i) {
        // Tests the flags directly instead of calling taken, which would print a line for each
        // refused row.
        if (!(image_table[i].mode_flags & (failsafe ? IMAGE_FAILSAFE : IMAGE_APPLICATION))) continue;
        if (flash_image_size(imagePath(image_table[i]).c_str(), &sizes[i]) != FLASH_OK) sizes[i] = 0;
        total += sizes[i];
    }
    std::uint64_t sum = 0;
    for (int i = 0; image_table[i].image_file; ++i) {
        sum += sizes[i];
        // Sizes 100, 0 and 300 give 25, 25 and 100. With no bytes at all each row gets 0 and the
        // division is avoided.
        int percent = total ? int(sum * 100 / total) : 0;
        // The division truncates, so 995 of 1000 bytes gives 99 and is stored as 100, while 989
        // gives 98 and stays.
        if (percent == 99) percent = 100;
        image_table[i].percent_done = percent;
    }
    return total;
}

// The first nonzero code ends the sequence and is returned, so nothing is written after a failed
// erase and nothing is verified after a failed write.
int upgrade(const char* device, const char* image_path) {
    flash_set_callback(erase_callback);
    if (const int rc = flash_erase(device)) return rc;
    std::printf("erase partition %s ok\n", device);
    flash_set_callback(write_callback);
    if (const int rc = flash_write_image(device, image_path)) return rc;
    std::printf("write partition %s ok\n", device);
    // Cleared before the read-back, so verifying does not move the write progress.
    flash_set_callback(nullptr);
    return flash_verify_image(device, image_path);
}

int flashupdate_main(int argc, char** argv) {
    const int args = argc - 1;
    Run run;
    bool setFailsafe = false;
    // Arguments are judged before the environment is read, so a refused command line or a help
    // request works without a valid environment.
    if (args >= 3) return refuse("too many arguments", nullptr);
    if (args == 2) {
        if (std::strcmp(argv[1], "-u") != 0) return refuse("unknown option", argv[1]);
        char value[128];
        const int rc = ubootReadEnv(argv[2], value, sizeof value);
        if (rc != UBOOT_ENV_OK) {
            // A bad CRC was reported while the block was read.
            const char* why = rc == UBOOT_ENV_NOT_FOUND ? "no such variable in the boot loader's environment on"
                                                        : "cannot read the boot loader's environment on";
            std::printf("flashupdate: %s: %s %s\n", argv[2], why, UBOOT_ENV_DEVICE);
            return -1;
        }
        std::printf("%s\n", value);
        return 0;
    }
    if (args == 1) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            usage();
            return 0;
        }
        if (std::strcmp(argv[1], "-f") == 0) {
            run.failsafe = true;
        } else if (std::strcmp(argv[1], "-s") == 0) {
            // Only noted here; the write happens after both boot variables have been read, so -s
            // fails when either is missing.
            setFailsafe = true;
        } else {
            return refuse(std::strcmp(argv[1], "-u") == 0 ? "option needs a variable name" : "unknown option",
                          argv[1]);
        }
    }

    progress_update_text = nullptr;
    // An environment the boot loader would not take (a power cut while it was rewritten):
    // the boot loader runs on its built-in one, which starts the failsafe system; a
    // failsafe update puts the same defaults in place before it goes on.
    const int env = ubootCheckEnv();
    if (env == UBOOT_ENV_BAD_CRC && run.failsafe) {
        std::printf("writing the default environment to %s\n", UBOOT_ENV_DEVICE);
        // With the defaults in place the run continues and reads its variables from them; if they
        // cannot be written it ends before any image is touched.
        if (!setVariable(nullptr, nullptr)) return -1;
    } else if (env == UBOOT_ENV_BAD_CRC) {
        std::printf("flashupdate -f writes the default environment and updates in failsafe mode\n");
        return -1;
    }
    if (ubootReadEnv("CONFIG_NAME", run.configName, sizeof run.configName) != 0) {
        std::printf("No CONFIG_NAME set in u-boot, defaulting to LMX7304SQ\n");
        std::snprintf(run.configName, sizeof run.configName, "LMX7304SQ");
    }
    // Both variables are required. The test stops at the first failure, so a missing bootchoice
    // hides a missing fspart.
    if (readNumber("bootchoice", &run.bootchoice) != 0 || readNumber("fspart", &run.fspart) != 0) return -1;

    if (setFailsafe) {
        std::printf("Setting U-boot bootchoice to failsafe mode %d\n", kFailsafeChoice);
        return setVariable("bootchoice", "4") ? 0 : -1;
    }
    if (run.failsafe && run.bootchoice != kFailsafeChoice)
        std::printf("failsafe mode requested in boot mode %d\n", run.bootchoice);
    std::printf("Uboot env %s is %d, %s is %d\n", "bootchoice", run.bootchoice, "fspart", run.fspart);
    if (run.bootchoice == kFailsafeChoice && !run.failsafe) {
        std::puts("uboot in failsafe, -f switch not set. Forcing it");
        run.failsafe = true;
    }
    // The new file system goes to the partition not in use: 7 selects 8 and 8 selects 7. With any
    // other number there is no known spare, so the run ends before an erase.
    if (run.fspart == 7) {
        run.spare = 8;
    } else if (run.fspart == 8) {
        run.spare = 7;
    } else {
        std::printf("unknown partition for user file system %d\n", run.fspart);
        return -1;
    }
    // Every size is known before the first erase; an update that cannot be whole is not begun.
    if (!checkImages(run)) return -1;

    osd_init();
    // Needs the final mode, after a possible forced failsafe, and must precede writeImages, which
    // reads the percentages.
    size_images(run.failsafe);
    update_overall_progress(0);
    writeImages(run);
    progress_update_text = nullptr;
    // The failsafe system stays chosen until its update has fully succeeded: every image
    // it takes was there and was written.
    const int missed = run.failures + (run.failsafe ? run.skipped : 0);
    if (run.failsafe && missed == 0) {
        if (!setVariable("bootchoice", "2")) ++run.failures;
    } else if (run.failsafe) {
        std::printf("failsafe update incomplete, bootchoice stays %d\n", run.bootchoice);
    }
    render_image_to_surface(mode_hd == 1 ? "boot_poweroff_720p.png" : "boot_poweroff_PAL.png");
    // The board is reset even when some images failed; only runs that ended earlier leave it
    // alone.
    if (!resetBoard(run)) return -1;
    return missed ? -1 : 0;
}
