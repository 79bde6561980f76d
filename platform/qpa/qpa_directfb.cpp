#include "qpa/qpa_directfb.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <cstdlib>

#include "boxroot/boxroot.h"

namespace stb::qpa {

namespace {
void* resource(const char* name) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    if (QGuiApplication::platformName() != QLatin1String(kPlatformName)) return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? native->nativeResourceForIntegration(QByteArray(name)) : nullptr;
}
}  // namespace

void selectPlatform() {
    if (stb::boxroot::onBox()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", kPlatformName, 1);
    if (!std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH")) ::setenv("QT_QPA_PLATFORM_PLUGIN_PATH", STB_QPA_PLUGIN_DIR, 1);
}

IDirectFB* guiDirectFB() { return static_cast<IDirectFB*>(resource(kResourceDirectFB)); }
IDirectFBDisplayLayer* guiOsdLayer() { return static_cast<IDirectFBDisplayLayer*>(resource(kResourceOsdLayer)); }

}  // namespace stb::qpa
