#pragma once
// The live-TV on-screen display's one data provider: the running (or a later) show of the
// current channel, the channel's number and name, the show's progress, the volume, the
// list guide's channel and day lists, the mute and notice texts, all under fixed names.
// It also runs the periodic jobs of live TV (the bar's refresh, the progress, the end of
// a show, the hourly store and night standby) and what the front-panel display shows.
//
// Broadcast texts (service and show names, descriptions) go through
// KvQGUIValueText::cell before they are published or joined into a list value, so one
// name stays one entry; descriptions keep their line breaks.
//
// GUI thread only: its timers are box-clock timers of the GUI thread, and the panels, the
// proxy and the settings object call it there. It owns its timers and lists, never a
// panel: it reaches the proxy, the bar, the extended view and the list guide through the
// settings object and the proxy's panel fields.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <string>

#include "KvQBoxTimer.h"
#include "KvQDataProviderInterface.h"
#include "KvQSTBLiveServices.h"

class KvQGUIListView;
class KvQSTBGuidePanel;
class KvQSTBProxy;
class KvQSTBSystem;

class KvQSTBInfoPanelDP : public KvQSTBInfoProvider, public KvQDataListenerInterface {
    Q_OBJECT
public:
    // The remote events this provider takes (KvQSTBRemoteEvent holds the one list).
    static constexpr int EVT_PEEK_NEXT = KvQSTBRemoteEvent::kPeekNext;
    static constexpr int EVT_VOLUME_UP = KvQSTBRemoteEvent::kVolumeUp;
    static constexpr int EVT_VOLUME_DN = KvQSTBRemoteEvent::kVolumeDown;
    static constexpr int EVT_CH_LIST_UP = KvQSTBRemoteEvent::kChListUp;
    static constexpr int EVT_CH_LIST_DN = KvQSTBRemoteEvent::kChListDown;
    static constexpr int EVT_TODAYS_GUIE = KvQSTBRemoteEvent::kTodaysGuide;
    static constexpr int EVT_NEXT_GUIE = KvQSTBRemoteEvent::kNextGuide;
    static constexpr int EVT_PREV_GUIE = KvQSTBRemoteEvent::kPrevGuide;
    static constexpr int EVT_MUTE = KvQSTBRemoteEvent::kMute;
    static constexpr int EVT_CH_LIST_CHANGED = KvQSTBRemoteEvent::kChListChanged;
    static constexpr int EVT_INFO_REQUEST = KvQSTBRemoteEvent::kInfoRequest;
    static constexpr int EVT_CHANNELS_CHANGED = KvQSTBRemoteEvent::kChannelsChanged;
    static constexpr int EVT_EPG_CHANGED = KvQSTBRemoteEvent::kEpgChanged;
    static constexpr int EVT_SHOW_LIST_OK = KvQSTBRemoteEvent::kShowListOk;
    static constexpr int EVT_SHOW_LIST_REC = KvQSTBRemoteEvent::kShowListRec;
    static constexpr int EVT_SHOW_LIST_TIM = KvQSTBRemoteEvent::kShowListTimers;

    // Data names.
    static const std::string EV_NAME, EV_DESC, EXT_DESC, SERV_NAME, USER_CHANNEL, PROGRESS_PREC, VOLUME_PREC,
        START_TIME, STOP_TIME, TEST_DATA, CHANNEL_LIST, ACTIVE_CHNO_IN_LIST, TASK_LIST, TIME_LIST, SHOW_LIST,
        GUIDE_PREV_DAY, GUIDE_CURRENT_DAY, GUIDE_NEXT_DAY, NOTIFY_TEXT, MUTE_TEXT, MESSAGE_TEXT;

    // Language items the provider shows.
    static constexpr int kTodayItem = 92, kTomorrowItem = 93, kMondayItem = 94, kMuteItem = 111, kNoShowItem = 134;
    // The marks of the day list's task column: a reminder, a recording.
    static const QString kReminderMark, kRecordMark;

    // Made once by the start-up, after the settings object, the GUI database and the
    // tuner state: makes the stored channel current and mines its show.
    KvQSTBInfoPanelDP();
    ~KvQSTBInfoPanelDP() override;

    void handleRemoteEvent(int event) override;
    void dataMiner() override;
    void close() override;
    void handleDataEvent(const std::string& name) override;
    void updateFrontDisplay(const QString& text, int ms) override;

    // Remote events' channel moves (the tuner state wraps at the list's ends).
    void setCurrentUserChannelPerv();
    void setCurrentUserChannelNext();

    // The channel list and the list guide's day lists.
    int getGuideDayOffset() const { return guideDayOffset; }
    void setGuideDayOffset(int day);
    void updateChannelList();
    void updateTimeProgLists(bool force, bool marksOnly);
    int getCurrentChCount() const { return chNameList.size(); }
    // A slice of the channel names (absolute numbers) from first on, count of them (to the
    // end when negative); empty when first lies outside the list.
    void getCurrentChNameList(QStringList& out, int first, int count);
    void getCurrentAbsChList(QList<int>& out, int first, int count);

    // A name cut short with "..." takes the description when that begins with its first
    // ten characters.
    static void extendElidedShowName(QString& name, QString& desc);
    // The bar's four stream indicators for the current channel.
    void getAudioSubInfo();

    // For tests and the benchmark.
    int volumeLevel() const { return volume; }
    bool peeking() const { return peekNext; }
    int shownStartTime() const { return shownStart; }
    int shownShowDuration() const { return shownDuration; }
    int builtGuideChannel() const { return guideChannel; }
    const QList<int>& dayListStarts() const { return rowStarts; }
    const QList<int>& dayListDurations() const { return rowDurations; }
    const QStringList& dayListDescriptions() const { return rowDescs; }
    KvQBoxTimer& endOfShowTimer() { return *showEndTimer; }
    KvQBoxTimer& frontPanelTimer() { return frontDisplayTimer; }

public slots:
    void halfSecHouseKeeping();
    void hourlyHouseKeeping();
    void fastHouseKeeping();
    void showEnded();
    void restoreFrontDisplay();

private:
    // The elapsed part of a show in percent at t: at least 1, at most 100.
    static int progressAt(qint64 t, qint64 start, int duration);
    void publishUserChannel();
    void volumeStep(bool up);
    // The list guide, in the proxy's tree (which builds its widgets on first use); null
    // without a proxy or a list guide.
    KvQSTBGuidePanel* listGuide();
    KvQGUIListView* programList();
    KvQGUIListView* taskList();
    int selectedRow();
    void publishSelectedDescription();
    QString item(int number);

    int guideDayOffset = 0;
    int weekdayItems[7] = {94, 95, 96, 97, 98, 99, 100};
    int todayItem = kTodayItem;
    int tomorrowItem = kTomorrowItem;
    bool peekNext = false;
    int shownStart = 0;
    int shownDuration = 0;
    int volume = 0;
    QStringList chAbsList, chNameList;
    QStringList rowMarks, rowTimes, rowNames, rowDescs;
    QList<int> rowStarts, rowDurations;
    int guideChannel = 0;
    KvQBoxTimer* halfSecTimer = nullptr;
    KvQBoxTimer* hourlyTimer = nullptr;
    KvQBoxTimer* fastTimer = nullptr;
    KvQBoxTimer* showEndTimer = nullptr;
    KvQBoxTimer frontDisplayTimer;
    int frontDisplayHold = 1;
    // An ended show is mined again once the list guide is hidden.
    bool mineWhenGuideHidden = false;
    QPointer<KvQSTBSystem> system_;  // whose menu language it listens to
};
