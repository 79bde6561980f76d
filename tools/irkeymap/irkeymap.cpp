/*
 * Finds a key table by name in ir_mappings and hands it to the driver with one ioctl. Help and
 * wrong arguments are dealt with first, so the device is opened only for a known name.
 */
#include "irkeymap.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "key_maps.h"

// The ioctl call passes a bare pointer, so a size mismatch would not show at run time.
static_assert(sizeof(ir_key) * IR_KEY_SLOTS == stb::chip::kRcKeyTableBytes, "the driver takes 2048 bytes");

void disp_mappings() {
    std::printf("[");
    for (int i = 0; ir_mappings[i].name; ++i) std::printf("%s%s", i ? "|" : "", ir_mappings[i].name);
    std::printf("]\n\n");
}

int irkeymap_main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: irkeymap NAME\nLoads the infrared key map NAME into /dev/input/protocol. Maps: ");
        disp_mappings();
        return 0;
    }
    if (argc != 2) {
        std::printf(" %s ", argc > 0 ? argv[0] : "irkeymap");
        disp_mappings();
        return 1;
    }
    const ir_mapping* map = ir_mappings;
    while (map->name && std::strcmp(map->name, argv[1]) != 0) ++map;
    // The search ended on the nameless last row: no name matched exactly, case included.
    if (!map->name) {
        std::printf("Not supported mapping %s. Supported mappings are: ", argv[1]);
        disp_mappings();
        return 1;
    }
    // Printed before the device is opened, so it appears even when loading then fails.
    std::printf("IR mappings set for %s \n", map->name);
    std::fflush(stdout);  // keeps the texts in order with the error reports
    const int fd = stb::devport::open("/dev/input/protocol", O_RDWR);
    if (fd < 0) {
        std::perror("open RC protocol device");
        return 1;
    }
    // The driver copies the table; it stays const here.
    const int rc = stb::devport::ioctl(fd, stb::chip::kRcSetKeyTable, const_cast<ir_key*>(map->table));
    // Reported before the close, which could change errno.
    if (rc != 0) std::perror("ioctl set protocol");
    stb::devport::close(fd);
    return rc == 0 ? 0 : 1;
}
