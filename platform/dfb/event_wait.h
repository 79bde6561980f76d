#pragma once
// Waiting on a DirectFB event buffer that other threads post into.
//
// DirectFB 1.7's IDirectFBEventBuffer::WaitForEventWithTimeout first tries the buffer's
// lock with direct_mutex_trylock, which reads errno when pthread_mutex_trylock fails; but
// pthread_mutex_trylock returns its error and leaves errno alone. In a thread whose errno
// is still 0 a trylock that finds the lock taken (a poster inside PostEvent) counts as
// taken: the waiter goes on without the lock, its condition wait releases the poster's
// lock, and both edit the event list at once. That breaks the list, the heap (an event
// freed twice) and the lock itself (glibc's "__owner == 0" assertion). A non-zero errno
// makes the failed trylock read as failed, so the call falls back to a real lock.
//
// Threads: any; buffer is the caller's and stays so.
#include <directfb.h>

#include <cerrno>

namespace stb::dfb {

// WaitForEventWithTimeout with the buffer's lock really taken; the caller's errno is kept.
inline DFBResult waitForEventWithTimeout(IDirectFBEventBuffer* buffer, unsigned seconds, unsigned milliSeconds) {
    const int saved = errno;
    errno = EBUSY;
    const DFBResult r = buffer->WaitForEventWithTimeout(buffer, seconds, milliSeconds);
    errno = saved;
    return r;
}

}  // namespace stb::dfb
