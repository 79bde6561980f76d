// Defaults for sanitized test builds: leaks inside DirectFB's own start-up are not ours;
// ThreadSanitizer reads the suppressions of what lies in the libraries themselves.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STB_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define STB_ASAN 1
#endif

#if defined(__SANITIZE_THREAD__)
#define STB_TSAN_BUILD 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STB_TSAN_BUILD 1
#endif
#endif

#if defined(STB_TSAN_BUILD) && defined(STB_TSAN_SUPPRESSIONS)
#include <thread>
// Also when ctest lists a program's cases, which it does without the tests' environment.
extern "C" const char* __tsan_default_options() { return "suppressions=" STB_TSAN_SUPPRESSIONS " detect_deadlocks=0"; }
namespace {
// ThreadSanitizer starts a thread of its own with the program's first thread: started here,
// before any test, it is not counted as a thread a test left behind.
[[maybe_unused]] const bool tsanThreadStarted = [] {
    std::thread([] {}).join();
    return true;
}();
}  // namespace
#endif

#ifdef STB_ASAN
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdirectfb\nleak:libfusion\nleak:libdirect\nleak:libfontconfig\nleak:libQt5\n";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
#endif
