// Version stamp of the library.
extern "C" const char* sivra_version() { return "1.0"; }
