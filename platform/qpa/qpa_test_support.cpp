#include "qpa/qpa_test_support.h"

#include <stdlib.h>

#include <QApplication>
#include <QThread>

#include <chrono>

#include "qpa/qpa_directfb.h"

namespace stb::qpa::testing {

bool startApplication(const char* mode, const char* programName) {
    if (!QApplication::instance()) {
        ::unsetenv("STB_DFB_SYSTEM");
        ::unsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
        ::unsetenv("QT_QPA_PLATFORM");
        selectPlatform();
        ::setenv("STB_DFB_MODE", mode, 1);
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(programName), nullptr};
        new QApplication(argc, argv);  // one per process, kept to its end
    }
    return QGuiApplication::platformName() == QString(kPlatformName);
}

VideoLayer::~VideoLayer() {
    if (surface_) surface_->Release(surface_);
    if (layer_) layer_->Release(layer_);
}

bool composedPictureWhen(stb::screen::Picture& picture, const std::function<bool()>& ready) {
    stb::screen::PictureReader reader;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (reader.fetch(picture, 20000) == stb::screen::ReadResult::Ok && ready()) return true;
        QThread::msleep(5);
    }
    return false;
}

bool VideoLayer::show(std::uint32_t rgb) {
    IDirectFB* dfb = guiDirectFB();
    if (!dfb || dfb->GetDisplayLayer(dfb, DFBDisplayLayerID(2), &layer_) != DFB_OK) return false;
    if (layer_->SetCooperativeLevel(layer_, DLSCL_EXCLUSIVE) != DFB_OK || layer_->SetOpacity(layer_, 0xFF) != DFB_OK ||
        layer_->GetSurface(layer_, &surface_) != DFB_OK)
        return false;
    int w = 0, h = 0;
    surface_->GetSize(surface_, &w, &h);
    surface_->SetColor(surface_, std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 0xFF);
    surface_->FillRectangle(surface_, 0, 0, w, h);
    return surface_->Flip(surface_, nullptr, DSFLIP_NONE) == DFB_OK;
}

}  // namespace stb::qpa::testing
