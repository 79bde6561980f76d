/*
 * Binds each widget to one named value of the provider, so the figures reach the screen through
 * data listeners and nothing here formats or copies them. Showing and hiding both change the
 * enabled state, the visibility and the provider's activation together, because the provider polls
 * only while it is active. Keys are sorted into those that leave the page open, LEFT, which
 * depends on the menu's state, and the rest, which close it.
 */
#include "KvQSTBMenuSystemInfoPanel.h"

#include <QKeyEvent>
#include <QWidget>

#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQKeys.h"
#include "KvQSTBMenuSystemInfoPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSystem.h"

namespace {

using DP = KvQSTBMenuSystemInfoPanelDP;

void named(KvQShapeComponent* c, const char* name) {
    QString n = QString::fromLatin1(name);
    c->setName(n);
}

}  // namespace

KvQSTBMenuSystemInfoPanel::KvQSTBMenuSystemInfoPanel() {
    KvQShapeComponent::setVisible(false);
    provider = new DP();
    setDataProvider(provider);
    named(this, "PanelSYSTEMINFO");
    // The fractions are x, y, width and height: the panel runs to 0.95 both across and down, which
    // leaves equal margins at the left, right and bottom.
    basePanel = new KvQGUIPanel(new KvQGUIRelativeSize(0.05f, 0.55f, 0.9f, 0.4f));
    addItem(basePanel);
    named(basePanel, "sysinf-basePanel:KvQGUIPanel");
    KvQDataProviderInterface* dp = getDataProvider();
    // The data name is used twice, to build the widget and to register it as listener, and both
    // must agree or the widget would miss its updates.
    auto label = [&](const std::string& data, float x, float y, float w, float h, const char* name) {
        auto* l = new KvQGUILabel(data, new KvQGUIRelativeSize(x, y, w, h), 1, 20);
        dp->addDataListener(data, l);
        basePanel->addItem(l);
        named(l, name);
        return l;
    };
    auto bar = [&](const std::string& data, float x, float y, float w, float h, const char* name) {
        auto* b = new KvQGUIProgressBar(data, new KvQGUIRelativeSize(x, y, w, h), 100);
        dp->addDataListener(data, b);
        basePanel->addItem(b);
        named(b, name);
        return b;
    };
    // The SNR the provider publishes is shown nowhere: its row stays empty.
    panelName = label(DP::SYSINFO_PANEL_NAME, 0.0f, 0.0f, 0.95f, 0.12f, "sysinf-panelName:KvQGUILabel");
    // Rows are 0.12 high and start at multiples of that. The free one is at 0.60, and the last, at
    // 0.84, ends at 0.96.
    channelName = label(DP::SYSINFO_CHANNEL_NAME, 0.02f, 0.12f, 0.88f, 0.12f, "sysinf-channelName:KvQGUILabel");
    providerName = label(DP::SYSINFO_PROVIDER_NAME, 0.02f, 0.24f, 0.88f, 0.12f, "sysinf-providerName:KvQGUILabel");
    channelFreq = label(DP::SYSINFO_CHANNEL_FREQ, 0.02f, 0.36f, 0.88f, 0.12f, "sysinf-channelFreq:KvQGUILabel");
    streamAspect = label(DP::SYSINFO_STREAM_ASPECT, 0.02f, 0.48f, 0.88f, 0.12f, "sysinf-streamAspect:KvQGUILabel");
    strengthLabel =
        label(DP::SYSINFO_STRENGTH_LABLE, 0.02f, 0.72f, 0.38f, 0.12f, "sysinf-strengthLabel:KvQGUILabel");
    strengthNumber =
        label(DP::SYSINFO_STRENGTH_NUMBER, 0.83f, 0.72f, 0.15f, 0.12f, "sysinf-strengthNumber:KvQGUILabel");
    // The bar spans 0.41 to 0.81, between the caption's end at 0.40 and the number's start at
    // 0.83.
    strengthBar =
        bar(DP::SYSINFO_STRENGTH_BAR, 0.41f, 0.72f, 0.4f, 0.12f, "sysinf-signalStrengthBar:KvQGUIProgressBar");
    berLabel = label(DP::SYSINFO_BER_LABLE, 0.02f, 0.84f, 0.38f, 0.12f, "sysinf-berLabel:KvQGUILabel");
    berNumber = label(DP::SYSINFO_BER_NUMBER, 0.83f, 0.84f, 0.15f, 0.12f, "sysinf-berNumber:KvQGUILabel");
    berBar = bar(DP::SYSINFO_BER_BAR, 0.41f, 0.84f, 0.4f, 0.12f, "sysinf-uncorrectedBlocks:KvQGUIProgressBar");
}

KvQSTBMenuSystemInfoPanel::~KvQSTBMenuSystemInfoPanel() { delete provider; }

void KvQSTBMenuSystemInfoPanel::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

void KvQSTBMenuSystemInfoPanel::contextInit() { backgroundColor = parentBackground(); }

void KvQSTBMenuSystemInfoPanel::setVisible(bool v) {
    if (!visible && v) {
        // Emerging: drawn without a clear first, whatever the clear-on-emerge setting.
        visible = true;
        skipClear = true;
        // A clear left over from an earlier hide is dropped, as the page is now to be drawn.
        hidePending = false;
        setUpdate();
    } else if (!visible && !v) {
        // Hidden again: its area is still cleared at the next pass.
        hidePending = true;
        setUpdate();
    } else {
        // Reached only when the page was visible before the call.
        KvQShapeComponent::setVisible(v);
    }
}

void KvQSTBMenuSystemInfoPanel::showPanel() {
    setEnabled(true);
    setVisible(true);
    setUpdate();
    // Sent even if the page is already open: a repeated call rereads the channel's names and asks
    // for new figures, which is how the page follows a zap.
    provider->handleRemoteEvent(DP::EVT_ACTIVATE_INFO_PANEL);
    if (QWidget* root = getQtRoot()) root->update();
}

void KvQSTBMenuSystemInfoPanel::hidePanel() {
    setVisible(false);
    setEnabled(false);
    // The provider is told on each call, even for a page already hidden, so its timer is stopped
    // in either case.
    provider->handleRemoteEvent(DP::EVT_DEACTIVATE_INFO_PANEL);
    if (KvQShapeInterface* root = getGUIRoot()) root->setUpdate();
    if (QWidget* root = getQtRoot()) root->update();
}

void KvQSTBMenuSystemInfoPanel::handleKeyPress(QKeyEvent* e) {
    if (!e) return;
    switch (e->key()) {
    case KvQKey::CURSOR_RIGHT:
    case KvQKey::CURSOR_UP:
    case KvQKey::CURSOR_DOWN:
    case KvQKey::OK:
    case KvQKey::SUBTITLE:
    case KvQKey::SCREEN:
    case KvQKey::RED:
    case KvQKey::GREEN:
    case KvQKey::YELLOW:
    case KvQKey::BLUE:
    case KvQKey::CHANNEL_UP:
    case KvQKey::CHANNEL_DOWN:
    case KvQKey::VOLUME_UP:
    case KvQKey::VOLUME_DOWN:
    case KvQKey::MUTE:
    case Qt::Key_Alt:
        return;  // for the proxy: zapping and sound while the figures are watched
    case KvQKey::CURSOR_LEFT: {
        KvQSTBProxy* proxy = qobject_cast<KvQSTBProxy*>(KvQSTBSystem::current().proxy);
        if (!proxy || !proxy->menuPanel || !proxy->menuPanel->hiddenForSubPage()) return;
        // Consumed before the menu comes back, so that this same LEFT is not passed on as well.
        consumeCurrentKeyEvent();
        proxy->menuPanel->restoreVisible();
        hidePanel();
        return;
    }
    default:
        // The key is not consumed here: it closes the page and still goes on to the proxy.
        hidePanel();
    }
}
