#pragma once
// What the panel proxy asks of the panels it holds beyond a component's own show, hide,
// enable and attach: the live-TV panels, the main menu, the signal page, the selection
// list and the panel factory. The panels' own classes derive from these; the proxy never
// owns a panel (the component tree does). GUI thread only.
#include <QString>
#include <QStringList>

#include <cstdint>

#include "KvQSTBNamedComponent.h"
#include "KvQShapeComponent.h"

// The information bar.
class KvQSTBInfoBarPanel : public KvQShapeComponent {
public:
    virtual void panelShow() = 0;  // the current channel and programme
    virtual void panelHide() = 0;  // the bar and its icons, disabled
};

// The list guide and the grid: shown for the current channel and time.
class KvQSTBGuidePanel : public KvQShapeComponent {
public:
    virtual void panelShow() = 0;
};

// The main menu.
class KvQSTBMainMenuPanel : public KvQShapeComponent {
public:
    // Hidden only for a sub-page: shown again when the sub-page closes.
    virtual bool hiddenForSubPage() const = 0;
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
    // Milliseconds since the viewer last pressed a key (the canvas key clock).
    virtual int64_t msSinceLastKeyPress() { return 0; }
};
