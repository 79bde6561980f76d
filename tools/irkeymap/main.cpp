/*
 * Hands the arguments on; irkeymap_main's result becomes the exit status.
 */
#include "irkeymap.h"

int main(int argc, char** argv) { return irkeymap_main(argc, argv); }
