// The information-bar provider: construction, the periodic jobs and the front panel.
#include "KvQSTBInfoPanelDP.h"

#include <QDateTime>
#include <QDebug>

#include "KvQDataTimeProvider.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBInfoPanelDPShared.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvQShapeCanvas.h"
#include "KvSTBControlFactory.h"

const std::string KvQSTBInfoPanelDP::EV_NAME = "ev_name";
const std::string KvQSTBInfoPanelDP::EV_DESC = "ev_desc";
const std::string KvQSTBInfoPanelDP::EXT_DESC = "ext_desc";
const std::string KvQSTBInfoPanelDP::SERV_NAME = "serv_name";
const std::string KvQSTBInfoPanelDP::USER_CHANNEL = "user_channel";
const std::string KvQSTBInfoPanelDP::PROGRESS_PREC = "progress_prec";
const std::string KvQSTBInfoPanelDP::VOLUME_PREC = KvQSTBInfoProvider::VOLUME_PREC;
const std::string KvQSTBInfoPanelDP::START_TIME = "start_time";
const std::string KvQSTBInfoPanelDP::STOP_TIME = "stop_time";
const std::string KvQSTBInfoPanelDP::TEST_DATA = "test_data";
const std::string KvQSTBInfoPanelDP::CHANNEL_LIST = "channel_list";
const std::string KvQSTBInfoPanelDP::ACTIVE_CHNO_IN_LIST = "active_chno_in_list";
const std::string KvQSTBInfoPanelDP::TASK_LIST = "task_list";
const std::string KvQSTBInfoPanelDP::TIME_LIST = "time_list";
const std::string KvQSTBInfoPanelDP::SHOW_LIST = "show_list";
const std::string KvQSTBInfoPanelDP::GUIDE_PREV_DAY = "guide_prev_day";
const std::string KvQSTBInfoPanelDP::GUIDE_CURRENT_DAY = "guide_current_day";
const std::string KvQSTBInfoPanelDP::GUIDE_NEXT_DAY = "guide_next_day";
const std::string KvQSTBInfoPanelDP::NOTIFY_TEXT = KvQSTBInfoProvider::NOTIFY_TEXT;
const std::string KvQSTBInfoPanelDP::MUTE_TEXT = "mute_text";
const std::string KvQSTBInfoPanelDP::MESSAGE_TEXT = "message_text";

const QString KvQSTBInfoPanelDP::kReminderMark = QString(QChar(0x2714));
const QString KvQSTBInfoPanelDP::kRecordMark = QString(QChar(0x2707));

namespace {

constexpr int kFastMs = 15000;
constexpr int kHourMs = 3600000;
constexpr int kHalfSecMs = 500;
constexpr std::int64_t kNightIdleMs = 7200000;  // no key for two hours
constexpr std::int64_t kStoreIdleMs = 180000;   // no key for three minutes
// A task due within this many seconds stops the night power-down: with 600 left the box stays on,
// with 601 it may go down.
constexpr int kTaskTooCloseSecs = 600;

}  // namespace

namespace infodp {

KvQSTBSettingsAccess* settings() { return KvQSTBSettingsAccess::settings; }
// Null while there is no settings object, so callers test the result. A non-null proxy also proves
// that settings() is non-null, which hourlyHouseKeeping relies on.
KvQSTBProxy* proxy() { return settings() ? settings()->proxy() : nullptr; }
KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }
qint64 nowSecs() { return KvQDataTimeProvider::now().toSecsSinceEpoch(); }
QString clockText(qint64 t) { return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("hh:mm")); }

// Cleans a text line by line, so that its line breaks survive: "a\nb" becomes the cells of "a" and
// "b", joined by the same break. The split keeps empty parts, so a blank line holds its place.
QString textCell(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines) l = KvQGUIValueText::cell(l);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace infodp

using namespace infodp;

// The order matters: the timers exist first, then the names get their starting values, then the
// stored channel is made current and mined, and the listeners are added last. The timers started
// here cannot fire before control returns to the event loop, so their jobs find the names set.
KvQSTBInfoPanelDP::KvQSTBInfoPanelDP() {
    volume = settings() ? settings()->curVolumeLevel() : 0;

    fastTimer = new KvQBoxTimer(this);
    connect(fastTimer, &KvQBoxTimer::timeout, this, &KvQSTBInfoPanelDP::fastHouseKeeping);
    fastTimer->start(kFastMs);
    showEndTimer = new KvQBoxTimer(this);
    // Not started here: it has no running show to time yet, and it fires once per start.
    showEndTimer->setSingleShot(true);
    connect(showEndTimer, &KvQBoxTimer::timeout, this, &KvQSTBInfoPanelDP::showEnded);
    hourlyTimer = new KvQBoxTimer(this);
    connect(hourlyTimer, &KvQBoxTimer::timeout, this, &KvQSTBInfoPanelDP::hourlyHouseKeeping);
    hourlyTimer->start(kHourMs);
    halfSecTimer = new KvQBoxTimer(this);
    connect(halfSecTimer, &KvQBoxTimer::timeout, this, &KvQSTBInfoPanelDP::halfSecHouseKeeping);
    halfSecTimer->start(kHalfSecMs);
    connect(&frontDisplayTimer, &KvQBoxTimer::timeout, this, &KvQSTBInfoPanelDP::restoreFrontDisplay);
    frontDisplayTimer.setSingleShot(true);
    // Any value of 1 or more lets restoreFrontDisplay write the clock. With 0 the display would
    // keep its text until updateFrontDisplay set a positive time.
    frontDisplayHold = 1;

    setDataByName(EV_NAME, QString());
    setDataByName(EV_DESC, QString());
    setDataByName(EXT_DESC, QString());
    setDataByName(SERV_NAME, QString());
    setDataByName(USER_CHANNEL, QString());
    // Lies outside the 1 to 100 that progressAt gives, so it cannot be taken for the progress of a
    // show.
    setDataByName(PROGRESS_PREC, QStringLiteral("-1"));
    setDataByName(START_TIME, QString());
    setDataByName(STOP_TIME, QString());
    // The stored level, so that the volume bar opens on what the viewer hears.
    setDataByName(VOLUME_PREC, QString::number(volume));
    setDataByName(TEST_DATA, QStringLiteral("1;2;3;4;5;6;7;8;9;10"));
    setDataByName(CHANNEL_LIST, QString());
    setDataByName(TASK_LIST, QString());
    setDataByName(TIME_LIST, QString());
    setDataByName(SHOW_LIST, QString());
    setDataByName(NOTIFY_TEXT, QString());
    setDataByName(MUTE_TEXT, item(kMuteItem));
    setDataByName(MESSAGE_TEXT, QStringLiteral("Information panel"));

    setDataByName(GUIDE_PREV_DAY, QString());
    setDataByName(GUIDE_CURRENT_DAY, item(todayItem));
    setDataByName(GUIDE_NEXT_DAY, item(tomorrowItem));
    shownStart = 0;
    shownDuration = 0;

    // Must come before dataMiner(), which works on the current channel.
    if (KvQSTBTunerState::tunerState && settings())
        KvQSTBTunerState::tunerState->setUserChannelNo(settings()->curUserChannelNo());
    dataMiner();
    updateChannelList();

    // The pointer is kept so that the destructor takes the listener off the same object it was
    // added to. Being a QPointer, it turns null if that object is destroyed first.
    if (KvQSTBSystem::runTime) {
        system_ = KvQSTBSystem::runTime;
        system_->addDataListener(KvQSTBSystem::MenuLanguage, this);
    }
    KvQDataTimeProvider::getInstance()->addDataListener(KvQDataTimeProvider::CURRENT_TIME, this);
}

KvQSTBInfoPanelDP::~KvQSTBInfoPanelDP() {
    // The settings object and the clock outlive the provider; they must not call it again.
    if (system_) system_->removeDataListener(KvQSTBSystem::MenuLanguage, this);
    if (KvQDataTimeProvider::timeDP)
        KvQDataTimeProvider::timeDP->removeDataListener(KvQDataTimeProvider::CURRENT_TIME, this);
    delete fastTimer;
    delete hourlyTimer;
    delete showEndTimer;
}

// Stops the periodic jobs and the end-of-show timer, and nothing here starts them again. The front
// display's timer and the two data listeners stay as they are, so clock events still reach
// restoreFrontDisplay until the destructor runs.
void KvQSTBInfoPanelDP::close() {
    fastTimer->stop();
    hourlyTimer->stop();
    showEndTimer->stop();
    halfSecTimer->stop();
}

QString KvQSTBInfoPanelDP::item(int number) { return db().getLangItemById(number); }

// The clock event is what keeps the front panel's time current; restoreFrontDisplay itself decides
// whether a held text must stay.
void KvQSTBInfoPanelDP::handleDataEvent(const std::string& name) {
    if (name == KvQSTBSystem::MenuLanguage)
        setDataByName(MUTE_TEXT, item(kMuteItem));
    else if (name == KvQDataTimeProvider::CURRENT_TIME)
        restoreFrontDisplay();
}

void KvQSTBInfoPanelDP::fastHouseKeeping() {
    KvQSTBProxy* p = proxy();
    // While the bar is open, a name or long description under two characters counts as not there
    // yet, and the show is mined again at each run. The dereferences rely on the constructor
    // having set both names.
    if (p && p->infoPanel && p->infoPanel->isVisible() &&
        (getDataByName(EV_NAME)->size() < 2 || getDataByName(EXT_DESC)->size() < 2)) {
        dataMiner();
        getAudioSubInfo();
    }
    // Runs whether or not the bar is visible, and without forcing a rebuild.
    updateTimeProgLists(false, false);
}

// Works in two stages: a possible power-down at night, then the storing of the databases. A box in
// standby leaves before the second stage at any hour, and so does one that the first stage has
// just put into standby.
void KvQSTBInfoPanelDP::hourlyHouseKeeping() {
    KvQSTBProxy* p = proxy();
    if (!p) return;
    KvQShapeCanvas* canvas = settings()->canvas();
    // Without a canvas the idle time counts as 0, which passes neither idle limit, so the box is
    // neither powered down nor are its databases stored.
    const std::int64_t idle = canvas ? canvas->msSinceLastKeyPress() : 0;
    const int hour = KvQDataTimeProvider::now().time().hour();
    const bool playBarOpen = p->videoPanel != nullptr;
    // The hour test covers 01:00 to 04:59 by the box clock. Both it and the idle limit must hold,
    // so a viewer who pressed a key an hour ago is left alone at 03:00.
    if (idle > kNightIdleMs && hour >= 1 && hour <= 4) {
        if (p->standby) return;
        if (KvQSTBSystem::current().curAutoPowerOff == 1 && !playBarOpen) {
            const int secs = KvQSTBProxy::hook().secsToNextTask();
            // A negative answer does not hold the power-down back; answers from 0 to 600 do.
            if (secs < 0 || secs > kTaskTooCloseSecs) {
                qCritical() << "We could reboot here but we just power down";
                p->powerDown();
            }
            // Read again because powerDown() may have changed it. If the box is still on, the
            // storing below goes ahead.
            if (p->standby) return;
        }
    } else if (p->standby) {
        return;
    }
    // The shorter idle limit applies at any hour, so this also runs by day. An open play bar
    // blocks it however long the keys have been idle.
    if (idle > kStoreIdleMs && !playBarOpen) {
        db().tryClosingOpenConnections();
        if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl()) {
            front->tunerStoreConfigurationDatabase(settings()->proxyObject());
            front->tunerStoreDatabases(settings()->proxyObject());
        }
    }
}

// Shows a text on the front panel and sets how long it holds. With ms at 3000, clock events are
// ignored for three seconds and the timeout then brings the time back. With 0 or less the text
// stays until a later call gives a positive time, even if an earlier hold's timer still fires.
void KvQSTBInfoPanelDP::updateFrontDisplay(const QString& text, int ms) {
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
        front->tunerSetDisplayString(text.toLocal8Bit().constData());
    frontDisplayHold = ms;
    if (ms > 0) frontDisplayTimer.start(ms);
}

void KvQSTBInfoPanelDP::restoreFrontDisplay() {
    // Called by both the clock event and the hold timer's timeout. It counts on the single-shot
    // timer being inactive by the time its timeout arrives; otherwise the clock would wait for the
    // next clock event.
    if (frontDisplayHold < 1 || frontDisplayTimer.isActive()) return;
    const QDateTime now = KvQDataTimeProvider::now();
    // A date in 1970 or before means the clock has not been set, so dashes are shown instead of a
    // wrong time.
    const QString text = now.date().year() < 1971 ? QStringLiteral("--:--") : now.toString(QStringLiteral("hh:mm"));
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
        front->tunerSetDisplayString(text.toLocal8Bit().constData());
}

KvQSTBGuidePanel* KvQSTBInfoPanelDP::listGuide() {
    KvQSTBProxy* p = proxy();
    if (!p || !p->listPanel) return nullptr;
    // The guide must be in the tree before its lists are asked for, since its widgets are built
    // there. The count keeps a later call from adding it twice.
    if (p->listPanel->getAddCount() == 0) p->addItem(p->listPanel);
    return p->listPanel;
}

// May return null, as may taskList(), so callers check before they use the list.
KvQGUIListView* KvQSTBInfoPanelDP::programList() {
    KvQSTBGuidePanel* g = listGuide();
    return g ? g->programList() : nullptr;
}

KvQGUIListView* KvQSTBInfoPanelDP::taskList() {
    KvQSTBGuidePanel* g = listGuide();
    return g ? g->taskList() : nullptr;
}
