#pragma once
// What the calling thread has read so far: the read(2) bytes ("rchar") of its own
// /proc/self/task/<tid>/io, so a test can bound what one parse costs whatever other
// threads of the process read meanwhile. -1 where the kernel does not tell.
#include <cstdint>

namespace stb::test {

std::int64_t bytesReadByThisThread();

}  // namespace stb::test
