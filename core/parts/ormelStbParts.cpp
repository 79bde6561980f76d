/*
 * Keeps one process-wide set of factories behind a mutex; readers get a copy, so they call the
 * factories without holding the lock.
 */
#include "ormelStbParts.h"

#include <mutex>

#include "ormelStbPelkoWrapperInterface.h"

std::atomic<bool> COrmelStbPelkoWrapperInterface::firstVideoStarted{false};

namespace {
std::mutex gMutex;
COrmelStbParts& installed() {
    static COrmelStbParts parts;
    return parts;
}
}  // namespace

void installOrmelStbParts(const COrmelStbParts& parts) {
    std::lock_guard<std::mutex> lock(gMutex);
    installed() = parts;
}

COrmelStbParts ormelStbParts() {
    std::lock_guard<std::mutex> lock(gMutex);
    return installed();
}
