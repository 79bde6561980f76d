/*
 * Lays out the information bar and switches its icons. contextInit builds the components once and
 * subscribes the labels and the progress bar to the provider, after which texts reach them as data
 * events without passing through this class. The panel itself listens only for the extended
 * description, which decides the info icon. panelShow and panelHide switch the bar together with
 * the icons at its edges, keys move the left arrow, and a guide-change reply is passed to the
 * provider. Most handlers test an icon pointer first, because the icons do not exist before
 * contextInit.
 */
#include "KvQSTBInfoPanel.h"

#include <QKeyEvent>
#include <QWidget>

#include "KvQDataTimeProvider.h"
#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQKeys.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

namespace {

constexpr int kStbException = 14;
constexpr int kGuideChanged = 3003;
const QString kIcons = QStringLiteral("/opt/zad/bin/");

KvQGUIRelativeSize* at(float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); }

void named(KvQShapeComponent* c, const char* n) {
    QString s = QString::fromLatin1(n);
    c->setName(s);
}

}  // namespace

// Turns the panel's fractional size into pixels within its parent. Without a parent the old
// rectangles stay.
void KvQSTBLayOutInParent(KvQShapeComponent& panel) {
    KvQShapeInterface* parent = panel.getParent();
    if (!parent) return;
    const QRect r = parent->getBoundingRect();
    const KvQGUIRelativeSize* s = panel.getSize();
    // QRect's right and bottom are the last pixel inside, hence + 1 here and - 1 below. In a
    // parent 1280 wide at left 0, x 0.25 and width 0.5 give 320 to 959, which is 640 pixels.
    const float W = float(r.right() + 1 - r.left());
    const float H = float(r.bottom() + 1 - r.top());
    const int x = int(float(r.left()) + W * s->getX());
    const int y = int(float(r.top()) + H * s->getY());
    const int right = x + int(W * s->getWidth()) - 1;
    const int bottom = y + int(H * s->getHeight()) - 1;
    panel.referencePoint = QPoint(x, y);
    panel.contentRect = QRect(QPoint(x, y), QPoint(right, bottom));
    panel.boundingRect = panel.contentRect;
}

KvQSTBInfoPanel::KvQSTBInfoPanel() {
    visible = false;
    handlesStbExceptions = true;
}

KvQSTBInfoPanel::~KvQSTBInfoPanel() {
    // The clock outlives the bar: its time label must not be called once gone.
    if (timeProvider && time) timeProvider->removeDataListener(KvQDataTimeProvider::CURRENT_TIME, time);
}

void KvQSTBInfoPanel::repaintRoot() {
    // QWidget::update only queues a paint event, and Qt merges several requests, so calling this
    // after each icon change is cheap.
    if (QWidget* root = getQtRoot()) root->update();
}

void KvQSTBInfoPanel::handleDisplayChange(QRect*) { KvQSTBLayOutInParent(*this); }

void KvQSTBInfoPanel::contextInit() {
    // Runs on each call, also when the components exist, so the rectangle follows the parent.
    handleDisplayChange(nullptr);
    if (initialised) return;
    named(this, "PanelINFO");
    backgroundColor = parentBackground();
    KvQDataProviderInterface* dp = getDataProvider();
    // Subscribed once, behind the guard. Without a provider at this moment the bar is still built,
    // but its provider-fed components receive no events.
    if (dp) dp->addDataListener(KvQSTBInfoPanelDP::EXT_DESC, this);

    baseGeometry = at(0.05f, 0.725f, 0.9f, 0.225f);
    basePanel = new KvQGUIPanel(baseGeometry);
    addItem(basePanel);
    named(basePanel, "info-basePanel:KvQGUIPanel");

    // Takes the member pointer by reference so that one helper can fill all five. These icons are
    // added to the panel itself and not to basePanel, because they lie beside it: basePanel spans
    // 0.05 to 0.95 of the width, the left icons end at 0.05 and the right ones start at 0.95.
    auto edge = [this](KvQGUISVGImage*& icon, KvQGUIRelativeSize* size, const char* file, bool hidden,
                       const char* n) {
        icon = new KvQGUISVGImage(size, kIcons + QLatin1String(file), KvQGUISVGImage::FillWidth);
        addItem(icon);
        if (hidden) icon->setVisible(false);
        named(icon, n);
        icon->transparent = true;
    };
    edge(leftIcon, at(0.02f, 0.825f, 0.03f, 0.03f), "arrow_left.svg", true, "info-leftIcon:KvQGUISVGImage");
    edge(rightIcon, at(0.95f, 0.825f, 0.03f, 0.03f), "arrow_right.svg", false, "info-rightIcon:KvQGUISVGImage");
    edge(infoIcon, at(0.02f, 0.75f, 0.03f, 0.03f), "info.svg", true, "info-infoIcon:KvQGUISVGImage");
    edge(timeshiftIcon, at(0.95f, 0.75f, 0.03f, 0.03f), "tshift.svg", true, "info-timeshiftIcon:KvQGUISVGImage");
    // Same rectangle as the time-shift icon, so the two must not be shown together; panelShow
    // picks one.
    edge(recordIcon, at(0.95f, 0.75f, 0.03f, 0.03f), "record.svg", true, "info-recordIcon:KvQGUISVGImage");

    // c and l are the same object seen through its two base classes: the tree needs the component,
    // the provider the listener.
    auto bound = [&](KvQShapeComponent* c, KvQDataListenerInterface* l, const std::string& dataName, const char* n) {
        if (dp) dp->addDataListener(dataName, l);
        basePanel->addItem(c);
        named(c, n);
    };
    progBar = new KvQGUIProgressBar(KvQSTBInfoPanelDP::PROGRESS_PREC, at(0.761f, 0.05f, 0.236f, 0.1976f), 100);
    bound(progBar, progBar, KvQSTBInfoPanelDP::PROGRESS_PREC, "info-progBar:KvQGUIProgressBar");
    // The progress published before the bar existed (the start-up mines first).
    if (dp) progBar->handleDataEvent(KvQSTBInfoPanelDP::PROGRESS_PREC);
    divBar = new KvQGUIHorizontalBar(at(0.0f, 0.35f, 0.4419f, 0.048f), basePanel->getContextXMargin());
    basePanel->addItem(divBar);
    named(divBar, "info-divBar:KvQGUIHorizontalBar");
    chNumber = new KvQGUILabel(KvQSTBInfoPanelDP::USER_CHANNEL, at(0.0f, 0.0318f, 0.085f, 0.25f), 1, 3);
    bound(chNumber, chNumber, KvQSTBInfoPanelDP::USER_CHANNEL, "info-chNumber:KvQGUILabel");
    chName = new KvQGUILabel(KvQSTBInfoPanelDP::SERV_NAME, at(0.085f, 0.0318f, 0.542f, 0.31f), 1, 30);
    bound(chName, chName, KvQSTBInfoPanelDP::SERV_NAME, "info-chName:KvQGUILabel");
    chName->elideText = true;
    startTime = new KvQGUILabel(KvQSTBInfoPanelDP::START_TIME, at(0.761f, 0.2f, 0.0979f, 0.1976f), 1, 6);
    bound(startTime, startTime, KvQSTBInfoPanelDP::START_TIME, "info-startTime:KvQGUILabel");
    startTime->setFlags(Qt::AlignLeft);
    endTime = new KvQGUILabel(KvQSTBInfoPanelDP::STOP_TIME, at(0.9f, 0.2f, 0.0979f, 0.1976f), 1, 6);
    bound(endTime, endTime, KvQSTBInfoPanelDP::STOP_TIME, "info-endTime:KvQGUILabel");
    endTime->setFlags(Qt::AlignRight);
    prgDesc = new KvQGUILabel(KvQSTBInfoPanelDP::EV_NAME, at(0.0f, 0.398f, 0.9f, 0.6f), 2, 32);
    bound(prgDesc, prgDesc, KvQSTBInfoPanelDP::EV_NAME, "info-prgDesc:KvQGUILabel");
    prgDesc->elideText = true;

    // Indicators go inside basePanel as a block of two by two: columns at 0.905 and 0.96, just
    // right of the description that ends at 0.9, and rows at 0.398 and 0.698. Each starts hidden.
    auto indicator = [this](KvQGUISVGImage*& icon, KvQGUIRelativeSize* size, const char* file, const char* n) {
        icon = new KvQGUISVGImage(size, kIcons + QLatin1String(file), KvQGUISVGImage::FillHeight);
        basePanel->addItem(icon);
        named(icon, n);
        icon->setVisible(false);
    };
    indicator(audioIcon, at(0.905f, 0.398f, 0.05f, 0.3f), "multi_audio.svg", "info-audioIcon:KvQGUISVGImage");
    indicator(subtitleIcon, at(0.96f, 0.398f, 0.05f, 0.3f), "multi_sub.svg", "info-subtitleIcon:KvQGUISVGImage");
    indicator(conaxIcon, at(0.905f, 0.698f, 0.05f, 0.3f), "conax.svg", "info-conaxIcon:KvQGUISVGImage");
    indicator(teletextIcon, at(0.96f, 0.698f, 0.05f, 0.3f), "teletext.svg", "info-teletextIcon:KvQGUISVGImage");
    clockIcon = new KvQGUISVGImage(at(0.625f, 0.0f, 0.025f, 0.3f), kIcons + QStringLiteral("bw_clock.svg"),
                                   KvQGUISVGImage::FillWidth);
    basePanel->addItem(clockIcon);
    named(clockIcon, "info-clockIcon:KvQGUISVGImage");
    clockIcon->setVisible(true);

    timeProvider = KvQDataTimeProvider::getInstance();
    time = new KvQGUILabel(KvQDataTimeProvider::CURRENT_TIME, at(0.649f, 0.05f, 0.1f, 0.1976f), 1, 8);
    time->setFlags(Qt::AlignLeft);
    named(time, "info-time:KvQGUILabel");
    // The clock has a provider of its own, separate from the bar's, so the label is given it
    // explicitly. This subscription is the one the destructor has to end.
    time->setDataProvider(timeProvider);
    timeProvider->addDataListener(KvQDataTimeProvider::CURRENT_TIME, time);
    basePanel->addItem(time);
    initialised = true;
}

void KvQSTBInfoPanel::panelShow() {
    KvQDataProviderInterface* dp = getDataProvider();
    // panelHide hides this icon, so each showing decides anew whether there is an extended
    // description to point to.
    if (dp && !dp->getDataByName(KvQSTBInfoPanelDP::EXT_DESC)->isEmpty() && infoIcon) infoIcon->setVisible(true);
    KvQSTBProxy* proxy = KvQSTBSettingsAccess::settings ? KvQSTBSettingsAccess::settings->proxy() : nullptr;
    if (proxy && proxy->videoPanel && timeshiftIcon) {
        // The running job is recognised by the video panel's name. "Timeshift" is tested first and
        // wins if both words occur, and any other name leaves both icons as they are.
        const QString n = proxy->videoPanel->getName();
        if (n.contains(QLatin1String("Timeshift"))) {
            timeshiftIcon->setVisible(true);
            timeshiftIcon->setUpdate();
        } else if (n.contains(QLatin1String("Record"))) {
            recordIcon->setVisible(true);
            recordIcon->setUpdate();
        }
    }
    setVisible(true);
    setEnabled(true);
    setUpdate();
    if (rightIcon) {
        rightIcon->setVisible(true);
        rightIcon->setUpdate();
    }
    repaintRoot();
}

void KvQSTBInfoPanel::panelHide() {
    // The edge icons are switched off one by one, and the next panelShow turns on again only those
    // that apply. The left arrow stays off until a RIGHT key.
    for (KvQGUISVGImage* icon : {rightIcon, leftIcon, infoIcon, timeshiftIcon, recordIcon})
        if (icon) icon->setVisible(false);
    setUpdate();
    setVisible(false);
    setEnabled(false);
    repaintRoot();
}

void KvQSTBInfoPanel::backIconHide() {
    if (leftIcon) {
        // The update is requested before hiding, while the icon still counts as visible.
        leftIcon->setUpdate();
        leftIcon->setVisible(false);
    }
    repaintRoot();
}

void KvQSTBInfoPanel::hideJobIcons() {
    // One test covers both icons, since contextInit creates them together.
    if (!timeshiftIcon) return;
    timeshiftIcon->setVisible(false);
    recordIcon->setVisible(false);
    repaintRoot();
}

void KvQSTBInfoPanel::handleKeyPress(QKeyEvent* e) {
    if (!e || e->isAutoRepeat() || !leftIcon) return;
    const int key = e->key();
    // RIGHT brings up the left arrow as the way back; LEFT or a channel change takes it away
    // again.
    if (key == KvQKey::CURSOR_RIGHT) {
        leftIcon->setVisible(true);
        leftIcon->setUpdate();
        repaintRoot();
    } else if (key == KvQKey::CURSOR_LEFT || key == KvQKey::CHANNEL_UP || key == KvQKey::CHANNEL_DOWN) {
        leftIcon->setUpdate();
        leftIcon->setVisible(false);
        repaintRoot();
    }
}

void KvQSTBInfoPanel::handleDataEvent(const std::string& name) {
    // Other names are ignored, as is an event that arrives before the icon has been built.
    if (name != KvQSTBInfoPanelDP::EXT_DESC || !infoIcon) return;
    KvQDataProviderInterface* dp = getDataProvider();
    if (!dp) return;
    if (!dp->getDataByName(KvQSTBInfoPanelDP::EXT_DESC)->isEmpty()) {
        infoIcon->setVisible(true);
        infoIcon->setUpdate();
    } else {
        infoIcon->setUpdate();
        infoIcon->setVisible(false);
    }
    repaintRoot();
}

void KvQSTBInfoPanel::handleStbException(QEvent* e) {
    KvQDataProviderInterface* dp = getDataProvider();
    // The event type is only known at run time, from the settings. It has to match before the
    // static_cast below, which checks nothing itself and would misread an event of another class.
    if (!e || !KvQSTBSettingsAccess::settings || int(e->type()) != KvQSTBSettingsAccess::settings->replyEventType())
        return;
    const COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    // Both numbers must fit: command 14 together with the immediate value 3003. Any other reply is
    // left alone.
    if (!r || int(r->getCommand()) != kStbException || r->getImmediate() != kGuideChanged) return;
    // The provider receives the change as an event code, through the same entry point as remote
    // keys.
    if (dp) dp->handleRemoteEvent(KvQSTBInfoPanelDP::EVT_EPG_CHANGED);
    repaintRoot();
}

void KvQSTBInfoPanel::clear(QPainter& p) {
    // Clearing basePanel alone would not be enough, because the edge icons are drawn outside its
    // rectangle. Before contextInit the pointers are null and are skipped.
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{basePanel, leftIcon, rightIcon, infoIcon,
                                                                          timeshiftIcon})
        if (c) c->clear(p);
}
