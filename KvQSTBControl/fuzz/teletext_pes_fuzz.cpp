// Fuzz target: teletext PES bytes, as the teletext PID's filter gives them, through
// libzvbi and the teletext decoder into rendered pages: the requested page, its header
// and clock, and a subtitle page.
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "KvQSTBSubtitleTimer.h"
#include "KvQSTBZvbiManager.h"

namespace {
KvQSTBZvbiManager* manager = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    manager = new KvQSTBZvbiManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    manager->closePID();  // a fresh cache for each input
    manager->showSubtitlePage(0x889);
    manager->teletextPanelClosed();
    const std::size_t half = size / 2;
    manager->feed(data, half);
    QCoreApplication::processEvents();  // the subtitle renders while the layer is closed
    manager->showPage(100, -1);
    manager->feed(data + half, size - half);
    QCoreApplication::processEvents();  // the page, the headers and the clock
    int page = 0;
    manager->showNextPage(&page, 100);
    QCoreApplication::processEvents();
    manager->timer()->reset();
    return 0;
}
