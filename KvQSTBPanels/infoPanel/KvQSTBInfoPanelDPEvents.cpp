// The information-bar provider's remote events: channel moves, the peek at later shows,
// volume steps, the list guide's days, rows and task marks, and the refresh after
// channel, stream and guide changes.
#include "KvQGUIListView.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBInfoPanelDPShared.h"
#include "KvQSTBProxy.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"

using namespace infodp;

namespace {

constexpr int kReminderTask = 1, kRecordTask = 2;

}  // namespace

// Moves the channel but mines nothing; handleRemoteEvent does that afterwards. The peek is dropped
// first, so that the new channel starts at its running show.
void KvQSTBInfoPanelDP::setCurrentUserChannelNext() {
    peekNext = false;
    if (KvQSTBTunerState* t = KvQSTBTunerState::tunerState) t->setUserChannelNo(t->userChannel + 1);
}

void KvQSTBInfoPanelDP::setCurrentUserChannelPerv() {
    peekNext = false;
    if (KvQSTBTunerState* t = KvQSTBTunerState::tunerState) t->setUserChannelNo(t->userChannel - 1);
}

// Gives -1 without a list. Callers pass the row to QList::value, which answers an index out of
// range with 0 or an empty string, so they need no range check of their own.
int KvQSTBInfoPanelDP::selectedRow() {
    KvQGUIListView* shows = programList();
    return shows ? shows->getDataIndex() : -1;
}

// With no valid row this publishes an empty text, which clears the former description.
void KvQSTBInfoPanelDP::publishSelectedDescription() {
    setDataByName(EXT_DESC, rowDescs.value(selectedRow()));
}

// Steps are fine at the quiet end and coarse above it. Upwards the level goes 0, 1, 2, 3, 4, 5,
// 10, 15; downwards 15, 10, 5, 3, 2, 1, 0.
void KvQSTBInfoPanelDP::volumeStep(bool up) {
    int v = volume;
    if (up)
        v = v < 4 ? v + 1 : v == 4 ? 5 : v + 5;
    else
        v = v >= 6 ? v - 5 : v == 5 ? 3 : v - 1;
    // Catches both ends: 98 stepped up gives 103 and becomes 100, and 0 stepped down gives -1 and
    // becomes 0.
    v = v < 0 ? 0 : v > 100 ? 100 : v;
    volume = v;
    const QString text = QString::number(v);
    if (settings()) settings()->setDataByName(KvQSTBSettingsAccess::VolumeLevel, text);
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl()) {
        QObject* receiver = settings() ? settings()->proxyObject() : nullptr;
        if (up)
            front->tunerChangeVolumeUp(receiver, v);
        else
            front->tunerChangeVolumeDown(receiver, v);
    }
    // Published after the member, the settings and the tuner have been given the new level, and
    // also when there is no settings object or tuner control.
    setDataByName(VOLUME_PREC, text);
}

void KvQSTBInfoPanelDP::handleRemoteEvent(int event) {
    switch (event) {
    case EVT_PEEK_NEXT:
        // The flag stays set until the running show is asked for or the channel moves. The channel
        // is unchanged, so the stream indicators need no refresh.
        peekNext = true;
        dataMiner();
        break;
    case EVT_SHOW_RUNNING:
        peekNext = false;
        dataMiner();
        getAudioSubInfo();
        break;
    case EVT_NEXT_CHANNEL:
    case EVT_PERV_CHANNEL:
        if (event == EVT_NEXT_CHANNEL)
            setCurrentUserChannelNext();
        else
            setCurrentUserChannelPerv();
        // Follows the channel move, so that both the show and the indicators belong to the new
        // channel.
        dataMiner();
        getAudioSubInfo();
        break;
    case EVT_VOLUME_UP:
    case EVT_VOLUME_DN:
        volumeStep(event == EVT_VOLUME_UP);
        break;
    case EVT_CH_LIST_UP:
    case EVT_CH_LIST_DN: {
        updateTimeProgLists(true, false);
        KvQSTBProxy* p = proxy();
        // The open extended view shows the selected row's text, so it is published again, after
        // the lists were brought up to date.
        if (p && p->extInfoPanel && p->extInfoPanel->isVisible()) publishSelectedDescription();
        break;
    }
    case EVT_TODAYS_GUIE:
        setGuideDayOffset(0);
        updateTimeProgLists(true, false);
        break;
    case EVT_NEXT_GUIE:
    case EVT_PREV_GUIE: {
        setGuideDayOffset(guideDayOffset + (event == EVT_NEXT_GUIE ? 1 : -1));
        // Goes back to the first row before the rebuild, since a row number from the old day means
        // nothing in the new one.
        if (KvQGUIListView* shows = programList()) shows->setDataIndex(0);
        updateTimeProgLists(true, false);
        break;
    }
    case EVT_MUTE:
        setDataByName(MUTE_TEXT, item(kMuteItem));
        break;
    case EVT_CHANNELS_CHANGED: {
        KvQSTBDatabase& d = db();
        const int channel = KvQSTBTunerState::tunerState ? KvQSTBTunerState::tunerState->absChannel : 0;
        // The database passes come before dataMiner() and updateChannelList(), so that both read
        // the finished names and numbers. Without a tuner state the frequency is looked up for
        // channel 0.
        d.autoAddCurFreqChannels(long(d.getFreqOfAbsChannel(channel)));
        d.updateUserChannelNames();
        d.resyncUserChannels();
        d.fixNumberingOfUserChannels();
        d.updateLCNumbering();
        dataMiner();
        updateChannelList();
        break;
    }
    case EVT_CH_LIST_CHANGED:
        dataMiner();
        updateChannelList();
        break;
    case EVT_INFO_REQUEST:
        publishSelectedDescription();
        break;
    case EVT_STREMINFO_CHANGED:
        getAudioSubInfo();
        break;
    case EVT_EPG_CHANGED: {
        KvQGUIListView* shows = programList();
        // The selected row is saved before the rebuild and set again after it, so new guide data
        // does not move the viewer's selection.
        const int row = shows ? shows->getDataIndex() : 0;
        updateTimeProgLists(true, false);
        if (shows) shows->setDataIndex(row);
        break;
    }
    case EVT_SHOW_LIST_OK:
    case EVT_SHOW_LIST_REC: {
        const int row = selectedRow();
        // Also covers a missing selection: row -1 yields a start of 0.
        if (rowStarts.value(row) <= 0) break;  // a gap or a divider
        KvQSTBScheduler::getTaskScheduler()->addOrRemoveSchedTask(
            event == EVT_SHOW_LIST_OK ? kReminderTask : kRecordTask, guideChannel, unsigned(rowStarts.value(row)),
            rowDurations.value(row), rowNames.value(row));
        // A changed task alters no show, so a refresh of the marks alone is enough.
        updateTimeProgLists(true, true);
        break;
    }
    case EVT_SHOW_LIST_TIM: {
        const int row = selectedRow();
        KvQSTBProxy* p = proxy();
        if (rowStarts.value(row) <= 0 || !p || !p->namedPanel) break;
        KvQDataProviderInterface* panel = p->namedPanel->getDataProvider();
        if (!panel) break;
        // The middle lies well inside the show, clear of the neighbours that share its start or
        // end. A start of 1000 with a duration of 3600 gives 2800, sent for channel 7 as "2800;7".
        // The sum is made in 64 bits so that it cannot overflow an int.
        const qint64 middle = qint64(rowStarts.value(row)) + rowDurations.value(row) / 2;
        panel->setDataByName(std::string("auto_select"),
                             QString::number(middle) + QLatin1Char(';') + QString::number(guideChannel));
        break;
    }
    default:
        break;
    }
}
