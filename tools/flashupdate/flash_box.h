#pragma once
// Test support: a box root with the flash partitions the updater uses (file-backed MTD
// stand-ins, large-page NAND), its boot-loader environment made by Debian's mkenvimage
// and read by fw_printenv, update images (kernels made by mkimage), and runs of the real
// flashupdate program.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/box_root_test.h"
#include "testing/subprocess.h"

namespace flashtest {

constexpr std::uint32_t kBlock = 128 * 1024;
constexpr std::uint32_t kPage = 2048;

using Variables = std::vector<std::pair<std::string, std::string>>;

class FlashBox : public stb::test::BoxRootTest {
protected:
    void SetUp() override;

    // Stores an environment block made by mkenvimage from the variables, in their order.
    void writeEnv(const Variables& vars);
    // What fw_printenv prints for the variable (its value), or for all with an empty name.
    std::string fwPrintenv(const std::string& name = "") const;
    std::string fwConfig() const;

    // Random bytes of that size in "/tmp/images/<name>"; returns them.
    std::string makeImage(const std::string& name, std::size_t size, unsigned seed);
    // A MIPS Linux kernel image (made by mkimage) of a random payload.
    std::string makeKernel(const std::string& name, std::size_t payload, unsigned seed);
    // All six images (sizes divided by `smaller`); returns them by file name.
    std::map<std::string, std::string> makeAllImages(std::size_t smaller = 1);

    // Runs the flashupdate program on this box (time runs fast).
    stb::test::ProcessResult runFlashupdate(const std::vector<std::string>& args) const;

    // True when the partition's good blocks hold the image followed by 0xFF only; checked
    // with cmp against a padded copy.
    bool holdsImage(int partition, const std::string& image) const;
    // True when `dumpimage -T kernel -l` accepts the kernel image at the partition's start.
    bool holdsKernel(int partition) const;
};

// Erases of the partition in the flash journal so far.
int erasesOf(int partition);

// Partition numbers of the box.
constexpr int kBootLoader = 1, kEnv = 2, kFailsafeKernel = 3, kFailsafeFs = 4, kUserKernel = 6, kUserFs1 = 7,
              kUserFs2 = 8, kSettings = 9;

}  // namespace flashtest
