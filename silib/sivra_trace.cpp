#include "sivra_trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

std::atomic<int> verbosity_sivra{3};

void sivra_set_verbosity(int level) { verbosity_sivra.store(level, std::memory_order_relaxed); }

namespace {

// Formats first, then writes once, so a line is not torn by other threads' traces.
void write_trace(const char* fmt, va_list ap) {
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        std::fwrite(small, 1, static_cast<size_t>(n), stderr);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    std::fwrite(big.data(), 1, static_cast<size_t>(n), stderr);
}

}  // namespace

void sivra_trace(int level, const char* fmt, ...) {
    if (!sivra_traces(level)) return;
    va_list ap;
    va_start(ap, fmt);
    write_trace(fmt, ap);
    va_end(ap);
}

void sivra_trace_always(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_trace(fmt, ap);
    va_end(ap);
}
