// The plugin that makes "stbdfb" a Qt platform.
#include <qpa/qplatformintegrationplugin.h>

#include <cstdio>

#include "qpa/dfb_integration.h"

namespace stb::qpa {

class DfbIntegrationPlugin : public QPlatformIntegrationPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformIntegrationFactoryInterface_iid FILE "stbdfb.json")
public:
    QPlatformIntegration* create(const QString& key, const QStringList&) override {
        if (key.compare(QLatin1String("stbdfb"), Qt::CaseInsensitive) != 0) return nullptr;
        auto* integration = new DfbIntegration;
        if (!integration->ready()) {
            delete integration;
            return nullptr;
        }
        return integration;
    }
};

}  // namespace stb::qpa

#include "dfb_plugin.moc"
