/*
 * Looks up the first field of a request in a static table and runs the builder of the matching
 * row, which reads the remaining fields by position. Simple panels share one template, while
 * picture panels and play bars are templates whose variant is fixed in the table, so one function
 * serves several request names. A builder returns either a new panel, which then gets the row's
 * component name, or null after carrying out an action on the spot.
 */
#include "KvQSTBPanelFactory.h"

#include <QDebug>

#include "KvQSTBPanelFrame.h"
#include "KvQSTBAntennaTune.h"
#include "KvQSTBChannelEdit.h"
#include "KvQSTBParentalChEdit.h"
#include "KvQSTBPicturePanel.h"
#include "KvQSTBScheduleEdit.h"
#include "KvQSTBTaskEdit.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTextPage.h"
#include "KvQSTBUSBMedia.h"
#include "KvQSTBVersionInfo.h"
#include "KvQSTBVideoPanel.h"

KvQSTBPanelFactory* KvQSTBPanelFactory::factory = nullptr;

namespace {

using Fields = KvQSTBPanelFactory::Fields;

// The actions: they build nothing.
KvQSTBNamedComponent* debugExport(const Fields&) {
    if (KvQSTBProxy* proxy = KvQSTBPanelFrame::proxy()) proxy->handleDebugExport();
    return nullptr;
}

// The PIN change: the pinned notice down, then the main menu provider's own change (the
// menu lies above this library, so it is asked by name).
KvQSTBNamedComponent* changePassword(const Fields&) {
    if (KvQSTBProxy* proxy = KvQSTBPanelFrame::proxy()) proxy->notifyHide();
    KvQSTBSystem* system = KvQSTBSystem::runTime;
    auto* menu = system ? dynamic_cast<QObject*>(system->menuProvider) : nullptr;
    // The call by name succeeds only if the menu object exposes handleChangePassword to Qt's
    // meta-object system; a missing method ends in the warning, as a missing menu does. The direct
    // connection runs the change before this function returns.
    if (!menu || !QMetaObject::invokeMethod(menu, "handleChangePassword", Qt::DirectConnection))
        qWarning().noquote() << "panel factory: no main menu to change the PIN";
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

// The play bars: the job's kind, its state at opening, and the request's fields (the
// channel or file, the job's number, a recording's length in seconds).
template <KvQSTBVideoPanel::VideoPanelType type, KvQSTBVideoPanel::VideoMediaState state>
KvQSTBNamedComponent* playBar(const Fields& f) {
    using B = KvQSTBVideoPanel;
    // The field positions depend on the type. A record request reads its number from field 2 and
    // its length from field 4, skipping field 3; playback and music pass zeros for both numbers
    // and hand field 2 over as text.
    switch (type) {
    case B::TimeshiftPanel:
        return new B(type, state, f.text(1), f.number(2), 0, QString());
    case B::RecordPanel:
        return new B(type, state, f.text(1), f.number(2), f.number(4), QString());
    default:
        return new B(type, state, f.text(1), 0, 0, f.text(2));
    }
}

// The USB browser, in the view of field 1 when the request has one.
KvQSTBNamedComponent* usbBrowser(const Fields& f) {
    auto* panel = new KvQSTBUSBMedia();
    // Tests the field count, not the text: a request that ends in the separator has two fields and
    // sets an empty view name, while a bare name leaves the browser's initial view.
    if (f.count() > 1) panel->setDataByName(KvQSTBUSBMedia::FILE_TYPES, f.text(1));
    return panel;
}

}  // namespace

const std::vector<KvQSTBPanelFactory::Row>& KvQSTBPanelFactory::rows() {
    // Built once, at the first call. A null name marks a row as an action, and builds() relies on
    // that, so a new panel row needs a name even where it equals the request.
    static const std::vector<Row> table = {
        {"editChannelsPanel", plain<KvQSTBChannelEdit>, "editChannelsPanel"},
        {"statusPanel", plain<KvQSTBVersionInfo>, "statusPanel"},
        {"antennaTunePanel", plain<KvQSTBAntennaTune>, "antennaTunePanel"},
        {"videoPanelTimeshift", playBar<KvQSTBVideoPanel::TimeshiftPanel, KvQSTBVideoPanel::MediaPlaying>, "videoPanel:Timeshift"},
        {"videoPanelTimeshiftPause", playBar<KvQSTBVideoPanel::TimeshiftPanel, KvQSTBVideoPanel::MediaPaused>, "videoPanel:Timeshift:Pause"},
        {"videoPanelPlayback", playBar<KvQSTBVideoPanel::PlaybackPanel, KvQSTBVideoPanel::MediaPlaying>, "videoPanel:Playback"},
        {"videoPanelMusic", playBar<KvQSTBVideoPanel::MusicPanel, KvQSTBVideoPanel::MediaPlaying>, "videoPanel:Music"},
        {"videoPanelRecord", playBar<KvQSTBVideoPanel::RecordPanel, KvQSTBVideoPanel::MediaPlaying>, "videoPanel:Record"},
        {"USBFilePanel", usbBrowser, "KvQSTBUSBMedia"},
        {"OrmelDebugExportPanel", debugExport, nullptr},
        {"textPanel", plain<KvQSTBTextPage>, "textPanel"},
        {"scheduleEditPanel", plain<KvQSTBScheduleEdit>, "scheduleEditPanel"},
        {"taskEditPanel", plain<KvQSTBTaskEdit>, "taskEditPanel"},
        {"changePwdPanel", changePassword, nullptr},
        {"parentChannelsPanel", plain<KvQSTBParentalChEdit>, "parentChannelsPanel"},
        {"picturePanel", pictures<false>, "picturePanel"},
        {"picturePanelFullScr", pictures<true>, "picturePanelFullScr"},
    };
    return table;
}

bool KvQSTBPanelFactory::builds(const QString& request) {
    const QString name = Fields(request).text(0);
    // Decides from the table alone and runs no builder, so asking about an action does not start
    // it.
    for (const Row& row : rows())
        if (name == QLatin1String(row.request)) return row.name != nullptr;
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
        // The whole field must match, so "videoPanelTimeshift" does not catch
        // "videoPanelTimeshiftPause" although its row comes first.
        if (name != QLatin1String(row.request)) continue;
        KvQSTBNamedComponent* panel = row.build(fields);
        if (panel && row.name) {
            QString given = QString::fromLatin1(row.name);
            panel->setName(given);
        }
        // An action's null ends the search too; the caller cannot tell it from the null for an
        // unknown name.
        return panel;
    }
    return nullptr;
}
