#pragma once
// The schedule editor (request "scheduleEditPanel"): the pending reminders and timer
// recordings by day (a header row before each new calendar day other than today), each
// with its mark, its shown times (a recording widened by the recording gaps), its service
// and its text; beside them the repeat rule and state of the task under the cursor. The
// viewer gives a task another repeat rule or deletes it; both go to the scheduler, which
// writes the table on its writer thread and then has the editor read the tasks again.
// A guide publishes "auto_select" (a time and a channel) to put the cursor on the task
// covering a show.
//
// GUI thread only; the component tree owns the widgets. Row n of the three task columns
// and of rowTasks always belong together: outside texts are made single cells.
#include <QList>
#include <QString>
#include <QStringList>

#include <string>

#include "KvQSTBPanelFrame.h"
#include "KvQSTBSchedulerTask.h"

class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIListView;
class KvQGUIProxy;
class KvQGUISVGImage;

class KvQSTBScheduleEdit : public KvQSTBFramePanel {
    Q_OBJECT
public:
    static const std::string PANEL_NAME;      // "panel_name"
    static const std::string TASKTYPE_LIST;   // "tasktype_list"
    static const std::string TIME_LIST;       // "time_list"
    static const std::string TASK_LIST;       // "task_list"
    static const std::string REP_LIST;        // "rep_list"
    static const std::string STATE_LIST;      // "state_list"
    static const std::string OP_LIST;         // "op_list"
    static const std::string PANEL_HELP;      // "panel_help"
    static const std::string AUTO_SELECT_STARTEPOH_ON_CH;  // "auto_select"
    static constexpr int EVT_RELOAD = 0x7C000 + 1;  // the scheduler planned anew

    KvQSTBScheduleEdit();
    ~KvQSTBScheduleEdit() override;

    void handleRemoteEvent(int code) override;
    // Reads the pending tasks and publishes the task columns.
    void dataMiner() override;
    void handleKeyPress(QKeyEvent* e) override;
    void handleDataEvent(const std::string& name) override;

    // For tests: the rows as published and the task of each.
    const QList<KvQSTBSchedulerTask>& tasks() const { return rowTasks; }
    const QStringList& taskTexts() const { return taskRows; }
    const QStringList& timeTexts() const { return timeRows; }
    KvQGUIListView* taskList() const { return tasksList; }
    KvQGUIListView* repeatList() const { return repList; }
    KvQGUIListView* operationList() const { return opList; }

protected:
    void buildWidgets() override;

private:
    void publishRows();
    void followCursor();
    void autoSelect();
    void runOperation();
    void showHints(bool on);

    KvQGUIProxy* editArea = nullptr;
    KvQGUILabel* titleLabel = nullptr;
    KvQGUILabel* helpLabel = nullptr;
    KvQGUIHorizontalBar* divBar = nullptr;
    KvQGUIHorizontalBar* div2Bar = nullptr;
    KvQGUIListView* typeList = nullptr;
    KvQGUIListView* timesList = nullptr;
    KvQGUIListView* tasksList = nullptr;
    KvQGUIListView* repList = nullptr;
    KvQGUIListView* stateList = nullptr;
    KvQGUIListView* opList = nullptr;
    KvQGUISVGImage* okIcon = nullptr;
    KvQGUISVGImage* indicateUp = nullptr;
    QString reminderMark;
    QString recordingMark;
    QStringList typeRows, timeRows, taskRows;
    QList<KvQSTBSchedulerTask> rowTasks;
};
