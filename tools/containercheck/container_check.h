#pragma once
// containercheck: tells whether a firmware container is intact by comparing its SHA-1
// digest with the one in "container.sha1sum" beside it. Prints one verdict on standard
// output, system errors on standard error. Runs on the program's one thread.

// The program; returns 0 when the digests match, else -1 or -3 (process status 255, 253).
int containercheck_main(int argc, char** argv);
