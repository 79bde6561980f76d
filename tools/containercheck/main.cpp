/*
 * Passes the command line to containercheck_main and returns its result.
 */
#include "container_check.h"

int main(int argc, char** argv) { return containercheck_main(argc, argv); }
