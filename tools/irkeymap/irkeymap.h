#pragma once
// irkeymap: loads one of the built-in infrared key maps, chosen by name, into the
// remote-control protocol driver ("/dev/input/protocol"); the driver keeps it in force.
// Runs on the program's one thread.

// Prints the map names: "[", the names separated by "|", "]", then an empty line.
void disp_mappings();

// The program; 0 when the driver took the table, 1 otherwise.
int irkeymap_main(int argc, char** argv);
