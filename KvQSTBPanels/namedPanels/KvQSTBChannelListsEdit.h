#pragma once
// What the channel-list editor and the parental channel editor share: two lists of
// services side by side, each with a check column, the offered services on the left and
// the edited list on the right; OK marks, RIGHT moves the marked services of the left
// list into the right one, LEFT takes the marked ones of the right list out; without
// marks RIGHT and LEFT move the focus, and LEFT on the left list returns to a waiting
// main menu. Three lines at the top tell the frequency, network and provider of the
// service under the cursor. Each row of a list is the element of its vector at the same
// index: names from the databases are made single cells, and every action takes its
// service from the vector.
//
// GUI thread only; the component tree owns the widgets, the panel its vectors.
#include <QString>
#include <QVector>

#include <memory>
#include <string>

#include "KvQSTBPanelFrame.h"

class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIListView;
class QSqlQuery;
class KvQSTBControlChannelScanner;

// One row of either list.
struct KvQSTBChannelRow {
    bool marked = false;
    int channel = 0;   // absolute channel number
    QString servName;  // as the list shows it
    bool operator==(const KvQSTBChannelRow& o) const { return channel == o.channel; }
};

class KvQSTBChannelListsEdit : public KvQSTBFramePanel {
    Q_OBJECT
public:
    static const std::string PANEL_NAME;         // "select_text"
    static const std::string ALL_CH_LIST;        // "all_ch_list"
    static const std::string ALL_CHECK_LIST;     // "all_check_list"
    static const std::string ALL_LIST_LABEL;     // "all_list_label"
    static const std::string CH_FREQ_LABEL;      // "ch_freq_label"
    static const std::string CH_NETNAME_LABEL;   // "ch_netname_label"
    static const std::string CH_PROVNAME_LABEL;  // "ch_provname_label"
    static const std::string HELP_LABEL;         // "help_label"
    static const QString CHECK_MARK;             // U+2713

    ~KvQSTBChannelListsEdit() override;

    // EXIT is left to the proxy: it releases the editor, whose going stores the change.
    void handleKeyPress(QKeyEvent* e) override;
    void handleKeyRelease(QKeyEvent* e) override;
    // The frame's part once, then the lists are read again at every opening.
    void contextInit() override;

    // The information lines of a service (unchanged when the database has no row).
    void fillSelectedChannelInfo(int absChannel);
    // The frequency line of a frequency in Hz: the channel's name, the MHz with their
    // fraction and the unit text.
    QString frequencyLine(qint64 hz);

    // State, for the panel classes and tests.
    const QVector<KvQSTBChannelRow>& offered() const { return allChannels; }
    const QVector<KvQSTBChannelRow>& edited() const { return rightChannels; }
    bool changed() const { return listChanged; }
    KvQGUIListView* leftList() const { return allChList; }
    KvQGUIListView* rightList() const { return rightChList; }

    // What tells the two editors apart.
    struct Names {
        QString panelName;        // the component name at construction
        QString builtName;        // ... once the panel is built
        QString prefix;           // of the widgets' names
        std::string rightList, rightCheckList, rightListLabel;
        int rightHeading;         // language item of the right list's heading
        const char* infoTag;      // the caller tag of the information statement
        const char* offeredTag;   // ... of the offered services' statements
    };

protected:
    explicit KvQSTBChannelListsEdit(const Names& names);

    // The right list's rows from the database; then the left list (which leaves out
    // what the right list holds, and whatever skipOffered says).
    virtual void fillRightList() = 0;
    virtual bool skipOffered(int channel) = 0;
    // Writes the marked rows of the left list into the right one, takes the marked rows
    // of the right list out (the database; the lists are filled again after it).
    virtual void storeMarked(const QVector<KvQSTBChannelRow>& rows, int position) = 0;
    virtual void removeMarked(const QVector<KvQSTBChannelRow>& rows) = 0;

    void fillAllChannelsList();
    // The right list's rows from the configuration database's prepared statement (the
    // channel and its name a row; `tag` names the caller), published.
    void fillRightFrom(QSqlQuery& q, const char* tag);
    // Publishes a list's names and check cells, one cell per row.
    void publishRows(const std::string& names, const std::string& checks, const QVector<KvQSTBChannelRow>& rows);
    void fillRows(QVector<KvQSTBChannelRow>& rows, const std::string& names, const std::string& checks, bool& marks);
    // The list's change reaches the information bar; it is stored when the panel goes.
    void listWasChanged();
    // Closing: user channel 1 is tuned when the edited list was empty at opening and is
    // not now; a change has the configuration database stored.
    void closeEditor(bool tuneFirst);

    void buildWidgets() override;

    Names names;
    KvQGUILabel* helpLabel = nullptr;
    KvQGUILabel* freqLabel = nullptr;
    KvQGUILabel* netNameLabel = nullptr;
    KvQGUILabel* provNameLabel = nullptr;
    KvQGUIHorizontalBar* divBar = nullptr;
    KvQGUIHorizontalBar* helpDivBar = nullptr;
    KvQGUILabel* rightListLabel = nullptr;
    KvQGUILabel* allListLabel = nullptr;
    KvQGUIListView* allChList = nullptr;
    KvQGUIListView* allCheckList = nullptr;
    KvQGUIListView* rightChList = nullptr;
    KvQGUIListView* rightCheckList = nullptr;
    bool listChanged = false;
    std::unique_ptr<KvQSTBControlChannelScanner> frequencyPlan;
    QVector<KvQSTBChannelRow> allChannels;
    QVector<KvQSTBChannelRow> rightChannels;
    bool marksInAll = false;
    bool marksInRight = false;
    bool rightListWasEmpty = false;
    int lastAllIndex = -1;
    int lastRightIndex = -1;

private:
    bool leftFocused() const;
    void focusLeft(bool left);
    // Toggles the mark of the list's current row; the cursor moves one row down.
    void selectionInList(bool left);
    void showRowInfo(bool left);
    void addMarked();
    void removeMarkedRows();
    void runOffered(int statement, int caLimit, QVector<KvQSTBChannelRow>& rows);
};
