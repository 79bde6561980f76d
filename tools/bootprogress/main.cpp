/*
 * Passes the process arguments to bootprogress_main and returns its result.
 */
#include "boot_progress.h"

int main(int argc, char** argv) { return bootprogress_main(argc, argv); }
