// Fuzz target: DVB subtitle PES bytes, as the subtitle PID's filter gives them, through
// the DVB subtitle library and the manager into pixmaps for the presentation timer.
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "KvQSTBSubManager.h"
#include "KvQSTBSubtitleTimer.h"

namespace {
KvQSTBSubManager* manager = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);  // the pixmaps need it
    manager = new KvQSTBSubManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // In two pieces, as reads split a stream anywhere.
    const std::size_t half = size / 2;
    manager->feed(data, half);
    manager->feed(data + half, size - half);
    manager->timer()->reset();  // drops the pixmaps queued
    return 0;
}
