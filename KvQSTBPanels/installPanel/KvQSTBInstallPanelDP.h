#pragma once
// The installation's provider: leads the viewer through the thirteen steps of a full
// installation (add mode 0) or of a search that adds channels (add mode 1), runs the
// frequency sweep from step 2 on while the remaining settings are chosen, publishes the
// services found after every frequency, and at the last step builds the user's channel
// list, stores the configuration and tunes the first channel, or offers what to do when
// nothing was found.
//
// GUI thread only: the panel's keys, the settings list's choices, the sweep's notices
// and the core's replies all come from the Qt event loop. One object, made at start-up
// beside the installation panel; the settings object's `installProvider` points at it.
#include <QString>
#include <QStringList>
#include <QTimer>

#include <mutex>
#include <string>

#include "KvQDataProvider.h"

class KvQSTBControlChannelScanner;
class KvQSTBProxy;

class KvQSTBInstallPanelDP : public KvQDataProvider, public KvQDataListenerInterface {
    Q_OBJECT
public:
    static const std::string INSTALL_SCAN_STARTED, INSTALL_SCAN_FINISHED, INSTALL_SCAN_PROGRESS,
        INSTALL_CURRENT_FREQ_INFO, INSTALL_ACTION_INFO, INSTALL_ACTION_NAME, INSTALL_SELECT_INFO, INSTALL_SELECT_HELP,
        INSTALL_SETTINGS_LIST, INSTALL_DONE, INSTALL_START, INSTALL_CHLIST_TITLE, INSTALL_CHLIST, INSTALL_MHZLIST;
    static constexpr int kSteps = 13;
    static constexpr int kNetworkProperty = 31;  // prefProviderName's value list
    static constexpr int kRepaintMs = 500;

    // addMode 0: a full installation (from step 0); any other: a search that adds.
    explicit KvQSTBInstallPanelDP(int addMode);
    ~KvQSTBInstallPanelDP() override;

    bool event(QEvent* e) override;
    void handleRemoteEvent(int) override {}
    void dataMiner() override;
    void close() override { updateTimer.stop(); }
    void handleDataEvent(const std::string& name) override;

    void startScanner();
    void selectionOnPanel(int selection);
    // The settings list of the panel (its ITEM_SELECTED_IDX and ITEM_SELECTED).
    void setDataProvider(KvQDataProviderInterface* list) { listProvider = list; }
    KvQDataProviderInterface* getDataProvider() const { return listProvider; }
    // The add mode the installation panel was opened with (the constructor's until a
    // panel exists).
    int panelMode() const;

    KvQSTBControlChannelScanner* scanner = nullptr;
    int channelCount = 0;
    int step = 0;
    int stepInfoItems[kSteps];
    int stepPropertyIds[kSteps];
    int stepHelpItems[kSteps];
    std::mutex mutex;
    QTimer updateTimer;
    KvQDataProviderInterface* listProvider = nullptr;
    // The networks offered at the last step, as broadcast (the list shows them made safe).
    QStringList networkNames;
    // The command ID of the configuration store in flight, 0 when none.
    int storeCommandId = 0;

public slots:
    void delayedUpdate();

private:
    void publishStep();
    void resetList();
    void finalStep();
    void nothingFoundChoice(int choice, KvQSTBProxy* proxy);
    void scanProgress();
    void scanDone();
    QString text(int item) const;

    int addMode_ = 0;
    int initialScanBefore = 0;
};
