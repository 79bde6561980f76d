#include "sivra_trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

std::atomic<int> verbosity_sivra{3};

void sivra_set_verbosity(int level) { verbosity_sivra.store(level, std::memory_order_relaxed); }

namespace {

// Formats first, then writes once, so a line is not torn by other threads' traces. Every
// trace is whole lines: one that does not end its line gets the newline here.
void write_trace(const char* fmt, va_list ap) {
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n <= 0) return;
    std::string line;
    if (static_cast<size_t>(n) < sizeof small) {
        line.assign(small, static_cast<size_t>(n));
    } else {
        line.assign(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(line.data(), line.size(), fmt, ap);
        line.resize(static_cast<size_t>(n));
    }
    if (line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void sivra_trace(int level, const char* fmt, ...) {
    if (!sivra_traces(level)) return;
    va_list ap;
    va_start(ap, fmt);
    write_trace(fmt, ap);
    va_end(ap);
}

