/*
 * Builds the extended-information panel and the sound, mute and notify strips, and holds the
 * show-and-hide logic they share. Each panel creates its widgets on the first contextInit and
 * subscribes them to named values of its data provider, so later changes of text or level reach
 * them without further calls. The strips go through beginContext for their base panel, add their
 * own widgets and then set initialised themselves.
 */
#include "KvQSTBSmallPanels.h"

#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQGUITextView.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBInfoPanelDP.h"

namespace {

const QString kIcons = QStringLiteral("/opt/zad/bin/");

void named(KvQShapeComponent* c, const char* n) {
    QString s = QString::fromLatin1(n);
    c->setName(s);
}

}  // namespace

// Handles three cases: a hidden panel being shown, a hidden one being hidden again, and a visible
// one, which goes to the base class. That call is qualified because the panels' own setVisible
// leads here, and an ordinary call would recurse without end.
void KvQSTBSetPanelVisible(KvQShapeComponent& panel, bool on) {
    if (!panel.visible && on) {
        panel.visible = true;
        panel.hidePending = false;
        panel.skipClear = true;  // emerged: nothing beneath it to clear first
        panel.setUpdate();
    } else if (!panel.visible && !on) {
        panel.hidePending = true;  // its area is cleared at the next paint all the same
        panel.skipClear = false;
        panel.setUpdate();
    } else {
        panel.KvQShapeComponent::setVisible(on);
    }
}

// The extended information.

KvQSTBExtInfoPanel::KvQSTBExtInfoPanel() { visible = false; }
KvQSTBExtInfoPanel::~KvQSTBExtInfoPanel() = default;

void KvQSTBExtInfoPanel::handleDisplayChange(QRect*) { KvQSTBLayOutInParent(*this); }

void KvQSTBExtInfoPanel::contextInit() {
    // Layout follows the parent on each call, while the widgets below are built once.
    handleDisplayChange(nullptr);
    if (initialised) return;
    named(this, "PanelEXTINF");
    backgroundColor = parentBackground();
    KvQDataProviderInterface* dp = getDataProvider();
    baseGeometry = new KvQGUIRelativeSize(0.05f, 0.1f, 0.9f, 0.6f);
    basePanel = new KvQGUIPanel(baseGeometry);
    addItem(basePanel);
    named(basePanel, "extinf-basePanel:KvQGUIPanel");
    textArea = new KvQGUITextView(KvQSTBInfoPanelDP::EXT_DESC, new KvQGUIRelativeSize(0.0f, 0.01f, 1.0f, 0.95f), 11,
                                  64, false);
    if (dp) dp->addDataListener(KvQSTBInfoPanelDP::EXT_DESC, textArea);
    basePanel->addItem(textArea);
    named(textArea, "extinf-textArea:KvQGUITextView");
    initialised = true;
}

// Takes over the size object: it goes to the base panel or, before that exists, is deleted here so
// that it does not leak. The caller must not use it afterwards.
void KvQSTBExtInfoPanel::setSize(KvQGUIRelativeSize* s) {
    if (basePanel)
        basePanel->setSize(s);
    else
        delete s;
}

void KvQSTBExtInfoPanel::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

void KvQSTBExtInfoPanel::setSelected(bool s) {
    if (textArea) textArea->setSelected(s);
}

void KvQSTBExtInfoPanel::setVisible(bool v) { KvQSTBSetPanelVisible(*this, v); }

int KvQSTBExtInfoPanel::getRows() const { return textArea ? textArea->getRows() : 0; }

void KvQSTBExtInfoPanel::setRows(int rows) {
    // Has no effect before contextInit and the value is not kept, so rows must be set after the
    // panel is built. The same goes for the selection and the frame.
    if (textArea) textArea->setRows(rows);
}

void KvQSTBExtInfoPanel::setFrame(bool on) {
    if (textArea) textArea->forceFrame = on;
}

// The strips along the top edge.

KvQSTBStripPanel::KvQSTBStripPanel() {
    visible = false;
    enabled = false;
    shadowEnabled = false;
}

void KvQSTBStripPanel::handleDisplayChange(QRect*) { KvQSTBLayOutInParent(*this); }

void KvQSTBStripPanel::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

void KvQSTBStripPanel::setVisible(bool v) { KvQSTBSetPanelVisible(*this, v); }

// Returns true when the caller still has to add its widgets. Callers allocate the base size before
// the call, so a repeated call deletes it here and returns false. initialised stays unset until
// the caller has finished.
bool KvQSTBStripPanel::beginContext(const char* viewName, KvQGUIRelativeSize* base, const char* baseName) {
    handleDisplayChange(nullptr);
    if (initialised) {
        delete base;
        return false;
    }
    if (viewName) named(this, viewName);
    backgroundColor = parentBackground();
    baseGeometry = base;
    basePanel = new KvQGUIPanel(baseGeometry);
    addItem(basePanel);
    basePanel->setVisible(true);
    if (baseName) named(basePanel, baseName);
    return true;
}

// Needs the base panel from beginContext. The image field keeps the picture added last.
KvQGUISVGImage* KvQSTBStripPanel::addImage(KvQGUIRelativeSize* size, const char* file, const char* imageName) {
    image = new KvQGUISVGImage(size, kIcons + QLatin1String(file), KvQGUISVGImage::FillHeight);
    basePanel->addItem(image);
    if (imageName) named(image, imageName);
    image->setDirty();
    return image;
}

void KvQSTBSoundPanel::contextInit() {
    // The bar covers 0.333 to 0.666 of the width, which leaves the mute strip, starting at 0.67,
    // free beside it.
    if (!beginContext(nullptr, new KvQGUIRelativeSize(0.333f, 0.0f, 0.333f, 0.095f), nullptr)) return;
    KvQDataProviderInterface* dp = getDataProvider();
    volumeBar = new KvQGUIProgressBar(KvQSTBInfoPanelDP::VOLUME_PREC, new KvQGUIRelativeSize(0.17f, 0.3f, 0.83f, 0.5f),
                                      100);
    if (dp) dp->addDataListener(KvQSTBInfoPanelDP::VOLUME_PREC, volumeBar);
    basePanel->addItem(volumeBar);
    // The level the provider holds (it publishes the stored one from the start).
    bool ok = false;
    // The subscription is for changes, so the present level is read by hand. Text that is no
    // number, or a missing provider, gives 0.
    const int level = dp ? dp->getDataByName(KvQSTBInfoPanelDP::VOLUME_PREC)->toInt(&ok) : 0;
    volumeBar->setProgress(ok ? level : 0);
    // A third of the canvas width, the same share as the strip's 0.333.
    volumeBar->setGradientTilt(KvQShapeComponent::KvQCanvasWidth / 3);
    addImage(new KvQGUIRelativeSize(-0.012f, 0.05f, 0.13f, 0.9f), "volume.svg", nullptr);
    initialised = true;
}

void KvQSTBMutePanel::contextInit() {
    // Runs from 0.67 to 0.98 of the width, to the right of both other strips.
    if (!beginContext("PanelMUTE", new KvQGUIRelativeSize(0.67f, 0.0f, 0.31f, 0.095f), "mute-basePanel:KvQGUIPanel"))
        return;
    KvQDataProviderInterface* dp = getDataProvider();
    auto* label = new KvQGUILabel(KvQSTBInfoPanelDP::MUTE_TEXT, new KvQGUIRelativeSize(0.17f, 0.0f, 0.83f, 1.0f), 1, 20);
    if (dp) dp->addDataListener(KvQSTBInfoPanelDP::MUTE_TEXT, label);
    basePanel->addItem(label);
    named(label, "mute-notifyLabel:KvQGUILabel");
    label->setUpdate();
    label->setVisible(true);
    addImage(new KvQGUIRelativeSize(-0.012f, 0.01f, 0.13f, 0.99f), "mute.svg", "mute-image:KvQGUISVGImage");
    initialised = true;
}

void KvQSTBNotifyPanel::contextInit() {
    // Ends at 0.05 + 0.616 = 0.666, just short of the mute strip, so the two can show side by
    // side. It shares the middle third with the sound strip.
    if (!beginContext("PanelNOTIFY", new KvQGUIRelativeSize(0.05f, 0.0f, 0.616f, 0.095f),
                      "notify-basePanel:KvQGUIPanel"))
        return;
    KvQDataProviderInterface* dp = getDataProvider();
    auto* label =
        new KvQGUILabel(KvQSTBInfoPanelDP::NOTIFY_TEXT, new KvQGUIRelativeSize(0.05f, 0.05f, 0.95f, 0.9f), 1, 20);
    if (dp) dp->addDataListener(KvQSTBInfoPanelDP::NOTIFY_TEXT, label);
    basePanel->addItem(label);
    named(label, "notify-notifyLabel:KvQGUILabel");
    // A message too long for the single line loses its middle, so its beginning and end stay
    // readable.
    label->elideMode = Qt::ElideMiddle;
    label->setUpdate();
    label->setVisible(true);
    label->elideText = true;
    addImage(new KvQGUIRelativeSize(-0.012f, 0.01f, 0.05f, 0.99f), "notify.svg", "notify-image:KvQGUISVGImage");
    initialised = true;
}
