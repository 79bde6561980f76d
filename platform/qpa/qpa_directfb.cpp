#include "qpa/qpa_directfb.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

namespace stb::qpa {

namespace {
void* resource(const char* name) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    if (QGuiApplication::platformName() != QLatin1String(kPlatformName)) return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? native->nativeResourceForIntegration(QByteArray(name)) : nullptr;
}
}  // namespace

IDirectFB* guiDirectFB() { return static_cast<IDirectFB*>(resource(kResourceDirectFB)); }
IDirectFBDisplayLayer* guiOsdLayer() { return static_cast<IDirectFBDisplayLayer*>(resource(kResourceOsdLayer)); }

}  // namespace stb::qpa
