#include <cstdio>

#include "flash_update.h"

int main(int argc, char** argv) {
    // Each line reaches the console at once: the reset at the end may come any moment.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return flashupdate_main(argc, argv);
}
