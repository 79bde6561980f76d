#pragma once
// The list programme guide over live television: the user's channels on the left, the
// day's shows of the highlighted channel on the right with their start times and task
// marks, a header with the clock, the channel's number and name and the guide days. It
// keeps no guide data: the information-bar provider (the proxy's) publishes every list
// and label and performs the actions the keys ask for through its remote events.
//
// GUI thread only. The components belong to the component tree; the guide keeps pointers.
#include <QObject>

#include "KvQDataProviderInterface.h"
#include "KvQSTBProxyPanels.h"

class KvQDataTimeProvider;
class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIListView;
class KvQGUIPanel;
class KvQGUIRelativeSize;
class KvQGUISVGImage;
class KvQSTBInfoPanelDP;

class KvQSTBListPanel : public QObject, public KvQSTBGuidePanel, public KvQDataListenerInterface {
    Q_OBJECT
public:
    KvQSTBListPanel();
    ~KvQSTBListPanel() override;

    void clear(QPainter& p) override;
    void setVisible(bool v) override;
    void handleDisplayChange(QRect* r) override;
    void handleDataEvent(const std::string& name) override;
    void handleStbException(QEvent* e) override;
    void contextInit() override;
    void handleKeyPress(QKeyEvent* e) override;
    void handleKeyRelease(QKeyEvent* e) override;

    void panelShow() override;
    int displayState() const override { return infoMode; }
    KvQGUIListView* programList() override { return showList; }
    KvQGUIListView* taskList() override { return taskList_; }
    KvQGUIListView* channelListView() { return channelList; }
    void deselectExtInfo();

    KvQGUIListView* channelList = nullptr;
    KvQGUIListView* showList = nullptr;
    KvQGUIListView* taskList_ = nullptr;
    // 0 normal, 1 the extended description asked for, 2 the description has the focus.
    int infoMode = 0;
    bool initialised = false;
    KvQGUIRelativeSize* baseGeometry = nullptr;
    KvQGUIPanel* basePanel = nullptr;
    KvQGUIListView* timeList = nullptr;
    KvQGUIHorizontalBar* divider = nullptr;
    KvQGUILabel* channelNameLabel = nullptr;
    KvQGUILabel* channelNumberLabel = nullptr;
    KvQGUILabel* clockLabel = nullptr;
    KvQGUILabel* prevDayLabel = nullptr;
    KvQGUILabel* currentDayLabel = nullptr;
    KvQGUILabel* nextDayLabel = nullptr;
    KvQGUISVGImage* prevDayIcon = nullptr;
    KvQGUISVGImage* nextDayIcon = nullptr;
    KvQGUISVGImage* toChannelListIcon = nullptr;
    KvQGUISVGImage* toProgramListIcon = nullptr;
    KvQGUISVGImage* clockIcon = nullptr;
    KvQDataTimeProvider* timeProvider = nullptr;
    bool savedChannelListSelected = false;
    bool savedShowListSelected = false;
    // A channel-list move by an autorepeated UP or DOWN whose rebuild waits for the release.
    bool deferredListEvent = false;

private:
    KvQSTBInfoPanelDP* provider();
    void send(int event);
    int guideDay();
    void repaint(std::initializer_list<KvQShapeComponent*> components);
    void tuneHighlighted();
    void focusChannelList();
    void focusShowList();
    void previousDay();
    void nextDay();
    void nextInfoMode();
    void backToInfoMode1();
    void restoreSelection();
    void show(KvQGUISVGImage* icon, bool on);
};
