#pragma once
// The programme guide as a grid: six channels of the current user's list, one row each,
// the programmes of a four-hour window along a time axis after a channel-name column,
// three time marks, the clock, the description of the cell under the cursor and four
// paging arrows. Pages of four hours go up to sixteen hours ahead, pages of channels
// through the list; OK tunes a channel or toggles a reminder, RECORD a recording, INFO
// shows a programme's description.
//
// The programmes come from the GUI database's lookup table, rebuilt in Qt's global pool
// (at start, every hour and on a guide-change notice); the finished rebuild reaches the
// grid only by the event it posts while the grid lives. The grid never waits for it: a
// refresh that finds the table busy shows an empty grid, which that event fills.
//
// GUI thread only. The children belong to the component tree.
#include <QFuture>
#include <QList>
#include <QObject>

#include "KvQDataProviderInterface.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBProxyPanels.h"

class KvQDataTimeProvider;
class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIMatrixView;
class KvQGUIPanel;
class KvQGUIRelativeSize;
class KvQGUISVGImage;

class KvQSTBMatrixPanel : public QObject, public KvQSTBGuidePanel, public KvQDataListenerInterface {
    Q_OBJECT
public:
    KvQSTBMatrixPanel();
    ~KvQSTBMatrixPanel() override;

    bool event(QEvent* e) override;
    void clear(QPainter& p) override;
    void setVisible(bool v) override;
    void handleDisplayChange(QRect* r) override;
    void handleDataEvent(const std::string& name) override;
    void handleStbException(QEvent* e) override;
    void contextInit() override;
    void handleKeyPress(QKeyEvent* e) override;
    void handleKeyRelease(QKeyEvent*) override {}

    void panelShow() override;
    void syncSelectionToScheduler() override;
    void updateMatrix();
    void updateShowdata();
    // Starts a rebuild of the lookup table in the pool.
    void rebuildGuideTable();

    KvQGUIMatrixView* matrixView = nullptr;
    KvQGUIPanel* basePanel = nullptr;
    KvQGUIRelativeSize* baseSize = nullptr;
    KvQGUIHorizontalBar* divider = nullptr;
    KvQGUILabel* clockLabel = nullptr;
    KvQGUILabel* selShowLabel = nullptr;
    KvQGUILabel* startTimeLabel = nullptr;
    KvQGUILabel* midTimeLabel = nullptr;
    KvQGUILabel* endTimeLabel = nullptr;
    KvQGUISVGImage* clockIcon = nullptr;
    KvQGUISVGImage* leftArrow = nullptr;
    KvQGUISVGImage* rightArrow = nullptr;
    KvQGUISVGImage* upArrow = nullptr;
    KvQGUISVGImage* downArrow = nullptr;
    KvQDataTimeProvider* timeProvider = nullptr;
    bool initialized = false;
    int firstRow = 0;      // list position of the channel in row 0
    int visibleRows = 6;
    int timeOffset = 0;    // window start minus now, seconds
    int windowSpan = 14400;
    int lutSpan = 61200;
    // Per shown row and cell: the programme's start and duration (0 for the channel cell).
    QList<KvQUIntList> cellStarts;
    QList<KvQIntList> cellDurations;

private:
    int channelCount();
    int rowChannelNo();  // user channel number of the cursor row
    int rowAbsChannel();
    unsigned int startAt(int row, int column) const;
    int durationAt(int row, int column) const;
    void setArrows();
    void ensureInTree();
    void repaintRoot();
    void tuneRow();
    // A reminder (1) or a recording (2) for the programme under the cursor, on or off.
    void toggleTask(int kind, const QString& mark);
    void showDescription();
    void timePageBack();
    void timePageForward();
    void channelPageUp();
    void channelPageDown();
    void nextChannelPage();
    void previousChannelPage();

    QList<QFuture<void>> rebuilds;
};
