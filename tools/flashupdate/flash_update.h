#pragma once
// The updater's program flow: reads the boot-loader variables, picks the mode (application
// or failsafe), writes the images found in "/tmp/images" into their partitions under the
// progress screen, keeps "fspart" and "bootchoice", and pulses the board's reset line.
// Also "-s" (ask for the failsafe system at the next start) and "-u NAME" (print a
// variable). Runs on the program's one thread.

#include <cstdint>

// The program; returns 0, or -1 (process status 255) on failure and after the usage text.
int flashupdate_main(int argc, char** argv);

// Sizing pass: sets each row's percent_done to the whole update's percentage reached
// after it (weighted by the sizes of the images present; 99 counts as 100). Returns the
// bytes to be written.
std::uint64_t size_images(bool failsafe);

// Erases the partition and writes the image into it under the progress callbacks, then
// reads it back. 0 when the partition holds the image.
int upgrade(const char* device, const char* image_path);
