#include "KvQSTBPanelFactory.h"

#include <QDebug>

#include "KvQSTBPanelFrame.h"
#include "KvQSTBAntennaTune.h"
#include "KvQSTBPicturePanel.h"
#include "KvQSTBProxy.h"
#include "KvQSTBTextPage.h"
#include "KvQSTBUSBMedia.h"
#include "KvQSTBVersionInfo.h"

KvQSTBPanelFactory* KvQSTBPanelFactory::factory = nullptr;

namespace {

using Fields = KvQSTBPanelFactory::Fields;

// The actions: they build nothing.
KvQSTBNamedComponent* debugExport(const Fields&) {
    if (KvQSTBProxy* proxy = KvQSTBPanelFrame::proxy()) proxy->handleDebugExport();
    return nullptr;
}

template <class Panel>
KvQSTBNamedComponent* plain(const Fields&) {
    return new Panel();
}

template <bool fullScreen>
KvQSTBNamedComponent* pictures(const Fields& f) {
    return new KvQSTBPicturePanel(f.text(1), f.number(2), fullScreen);
}

// The USB browser, in the view of field 1 when the request has one.
KvQSTBNamedComponent* usbBrowser(const Fields& f) {
    auto* panel = new KvQSTBUSBMedia();
    if (f.count() > 1) panel->setDataByName(KvQSTBUSBMedia::FILE_TYPES, f.text(1));
    return panel;
}

}  // namespace

const std::vector<KvQSTBPanelFactory::Row>& KvQSTBPanelFactory::rows() {
    // A panel that lands later replaces its null with its builder, one row each.
    static const std::vector<Row> table = {
        {"editChannelsPanel", nullptr, "editChannelsPanel"},
        {"statusPanel", plain<KvQSTBVersionInfo>, "statusPanel"},
        {"antennaTunePanel", plain<KvQSTBAntennaTune>, "antennaTunePanel"},
        {"videoPanelTimeshift", nullptr, "videoPanel:Timeshift"},
        {"videoPanelTimeshiftPause", nullptr, "videoPanel:Timeshift:Pause"},
        {"videoPanelPlayback", nullptr, "videoPanel:Playback"},
        {"videoPanelMusic", nullptr, "videoPanel:Music"},
        {"videoPanelRecord", nullptr, "videoPanel:Record"},
        {"USBFilePanel", usbBrowser, "KvQSTBUSBMedia"},
        {"OrmelDebugExportPanel", debugExport, nullptr},
        {"textPanel", plain<KvQSTBTextPage>, "textPanel"},
        {"scheduleEditPanel", nullptr, "scheduleEditPanel"},
        {"taskEditPanel", nullptr, "taskEditPanel"},
        // The password change: the notice down, then the menu provider's PIN change.
        {"changePwdPanel", nullptr, nullptr},
        {"parentChannelsPanel", nullptr, "parentChannelsPanel"},
        {"picturePanel", pictures<false>, "picturePanel"},
        {"picturePanelFullScr", pictures<true>, "picturePanelFullScr"},
    };
    return table;
}

bool KvQSTBPanelFactory::builds(const QString& request) {
    const QString name = Fields(request).text(0);
    for (const Row& row : rows())
        if (name == QLatin1String(row.request)) return row.build && row.name;
    return false;
}

KvQSTBPanelFactory* KvQSTBPanelFactory::getInstance() {
    if (!factory) factory = new KvQSTBPanelFactory();
    return factory;
}

KvQSTBNamedComponent* KvQSTBPanelFactory::getPanel(const QString& request) {
    const Fields fields(request);
    const QString name = fields.text(0);
    for (const Row& row : rows()) {
        if (name != QLatin1String(row.request)) continue;
        if (!row.build) {
            qWarning().noquote() << "panel factory: no panel for" << name << "in this build";
            return nullptr;
        }
        KvQSTBNamedComponent* panel = row.build(fields);
        if (panel && row.name) {
            QString given = QString::fromLatin1(row.name);
            panel->setName(given);
        }
        return panel;
    }
    return nullptr;
}
