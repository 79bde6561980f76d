#include "KvQSTBMenuTargets.h"

#include <QDebug>
#include <QWidget>

#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBProxy.h"
#include "KvQShapeCanvas.h"
#include "KvSTBControlFactory.h"

namespace KvQSTBMenuTargets {

namespace {

void repaintCanvas() {
    if (KvQShapeCanvas* canvas = KvQShapeCanvas::CANVAS) {
        canvas->setDirty();
        canvas->update();
    }
}

bool openInstallation(KvQSTBProxy& proxy, int addMode) {
    auto* install = dynamic_cast<KvQSTBInstallPage*>(proxy.getInstallPanel());
    if (!install) {
        // Nothing stopped or hidden for a page that is not there: the menu stays.
        qWarning().noquote() << "main menu: no installation panel in this build";
        return false;
    }
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
        front->tunerChangeMainScreenChannel(&proxy, 0);  // posted; its reply is not awaited
    proxy.menuHide();
    proxy.setEnabled(false);
    proxy.setVisible(true);
    install->setAddMode(addMode);
    install->panelShow();
    repaintCanvas();
    return true;
}

}  // namespace

QString requestOf(const QString& targetName) {
    QString request = targetName;
    request.replace(QLatin1Char(':'), QChar(KvQSTBPanelFactory::kSeparator));
    return request;
}

bool open(KvQSTBProxy& proxy, const QString& targetName) {
    if (targetName == QLatin1String(kInstall)) return openInstallation(proxy, 0);
    if (targetName == QLatin1String(kAutomaticSearch)) return openInstallation(proxy, 1);
    if (targetName == QLatin1String(kSignal)) {
        if (!proxy.signalInfoPage) {
            // No page to show: the menu stays.
            qWarning().noquote() << "main menu: no signal information page in this build";
            return false;
        }
        proxy.menuHide();
        proxy.signalInfoPage->showPanel();
        repaintCanvas();
        return true;
    }

    proxy.globalNotifyMessage(KvQSTBDatabase::getInstance()->getLangItemById(KvQSTBLangItem::kPleaseWait));
    // The proxy's factory (the wiring's), else the product's own.
    KvQSTBPanelMaker* maker = KvQSTBProxy::panelMaker ? KvQSTBProxy::panelMaker : KvQSTBPanelFactory::getInstance();
    KvQSTBNamedComponent* panel = maker->getPanel(requestOf(targetName));
    if (!panel) {
        // A pinned notice drops every later one: it must not outlive a target that built
        // nothing. The actions put up what they need themselves.
        const QString name = targetName.section(QLatin1Char(':'), 0, 0);
        bool known = false;
        for (const KvQSTBPanelFactory::Row& row : KvQSTBPanelFactory::rows())
            known = known || name == QLatin1String(row.request);
        if (!known) qWarning().noquote() << "main menu: no panel for target" << targetName;
        if (name != QLatin1String("OrmelDebugExportPanel")) proxy.notifyHide();
        return false;
    }
    proxy.consumeCurrentKeyEvent();
    proxy.namedPanelHide();
    proxy.videoHide();
    proxy.namedPanel = panel;
    proxy.addItem(panel);
    proxy.menuHide();
    panel->showPanel();
    proxy.notifyHide();
    return true;
}

}  // namespace KvQSTBMenuTargets
