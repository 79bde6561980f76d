// Defaults for sanitized test builds: leaks inside DirectFB's own start-up are not ours.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STB_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define STB_ASAN 1
#endif

#ifdef STB_ASAN
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdirectfb\nleak:libfusion\nleak:libdirect\nleak:libfontconfig\nleak:libQt5\n";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
#endif
