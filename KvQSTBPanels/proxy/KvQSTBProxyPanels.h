#pragma once
// What the panel proxy asks of the panels it holds beyond a component's own show, hide,
// enable and attach: the live-TV panels, the main menu, the signal page, the selection
// list and the panel factory. The panels' own classes derive from these; the proxy never
// owns a panel (the component tree does). GUI thread only.
#include <QString>
#include <QStringList>

#include <cstdint>

#include "KvQDataProvider.h"
#include "KvQSTBNamedComponent.h"
#include "KvQShapeComponent.h"

// The information bar.
class KvQSTBInfoBarPanel : public KvQShapeComponent {
public:
    virtual void panelShow() = 0;  // the current channel and programme
    virtual void panelHide() = 0;  // the bar and its icons, disabled
    virtual void backIconHide() = 0;  // the previous-channel icon
};

// The list guide and the grid: shown for the current channel and time.
class KvQSTBGuidePanel : public KvQShapeComponent {
public:
    virtual void panelShow() = 0;
    // The list guide's display state (0, 1 or 2), which its own keys change.
    virtual int displayState() const { return 0; }
    // The grid: adds or removes the timer task of the selected programme.
    virtual void syncSelectionToScheduler() {}
};

// The channel-number entry's provider. The entry (the proxy's chNoPanel, a child of the
// proxy) takes the digits itself; once the number is complete (its time-out, or OK) the
// provider publishes CHNO_PANEL_CHANNEL_CHANGE, after making the number the tuner state's
// current user channel, when the number is not 0 and not the current channel, and
// CHNO_PANEL_HIDE otherwise. The remote event DIKS_EXIT (0xF062) clears the entry. The
// proxy listens for both names.
class KvQSTBChNoProvider : public KvQDataProvider {
public:
    static constexpr const char* CHNO_PANEL_CHANNEL_CHANGE = "chno_panel_channel_change";
    static constexpr const char* CHNO_PANEL_HIDE = "chno_panel_hide";
};

// The extended programme description: the rows of its text view and the view's frame.
class KvQSTBExtInfo : public KvQShapeComponent {
public:
    virtual int getRows() const = 0;
    virtual void setRows(int rows) = 0;
    virtual void setFrame(bool on) = 0;
};

// The main menu.
class KvQSTBMainMenuPanel : public KvQShapeComponent {
public:
    // Hidden only for a sub-page: shown again when the sub-page closes.
    virtual bool hiddenForSubPage() const = 0;
    // A sub-page closed with LEFT: the menu shown again at the level it left.
    virtual void restoreVisible() {}
};

// The signal information page.
class KvQSTBSignalPage : public KvQShapeComponent {
public:
    virtual void showPanel() = 0;
    virtual void hidePanel() = 0;
};

// A selection list (audio track, subtitles, audio output, the media views).
class KvQSTBSelectList : public KvQShapeComponent {
public:
    static constexpr const char* SELECTED_IDX = "selected_idx";
    virtual QString listName() const = 0;   // "audio", "sub", "channels", ...
    virtual int listKind() const = 0;       // 3: the media views
    virtual QStringList codeList() const = 0;
    virtual int currentRow() const = 0;     // from 0
    virtual void setListName(const QString& name) = 0;
    virtual void setListKind(int kind) = 0;  // its icon: 0 audio, 1 subtitles, 2 output, 3 USB
    virtual void setCodeList(const QStringList& codes) = 0;
    virtual void setCurrentRow(int row) = 0;  // the list view's data index
    virtual void selectList() = 0;            // gives the list view the selection
};

// Makes a selection list with its title and rows (separated by ";").
class KvQSTBSelectMaker {
public:
    virtual ~KvQSTBSelectMaker() = default;
    virtual KvQSTBSelectList* makeSelectList(const QString& title, const QString& listText) = 0;
};

// The panel factory: a panel for a request (fields separated by 0x0C), or null.
class KvQSTBPanelMaker {
public:
    virtual ~KvQSTBPanelMaker() = default;
    virtual KvQSTBNamedComponent* getPanel(const QString& request) = 0;
};

// What other parts of the control layer do for the proxy: the parental time lock, the
// scheduler's job notices and next task, and the play bars' video jobs. Unset: nothing
// (and no pending task).
class KvQSTBProxyHooks {
public:
    virtual ~KvQSTBProxyHooks() = default;
    virtual void parentalTimeLock() {}
    virtual void handleNotifyJobStatus(int /*commandId*/) {}
    virtual int secsToNextTask() { return -1; }
    virtual void videoJobCollision(int /*jobId*/) {}
    virtual void stopVideoJob(bool /*stopChannelRestore*/) {}
};

// An information bar with the icons of a running time-shift or recording.
class KvQSTBJobIcons {
public:
    virtual ~KvQSTBJobIcons() = default;
    virtual void hideJobIcons() = 0;  // the time-shift and the record icon
};
