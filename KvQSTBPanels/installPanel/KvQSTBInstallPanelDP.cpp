/*
 * Runs the installation as a sequence of steps: each row chosen in the settings list arrives as an
 * event, selectionOnPanel stores the answer and picks the next step, and publishStep puts up its
 * list, caption and help. The sweep starts at step 2 and goes on beside the later questions, while
 * its progress events refresh the found services through dataMiner. Questions and sweep meet at
 * step 12: whichever ends last moves there, with step 11 as the wait for the sweep. finalStep then
 * writes the channel list and asks for it to be stored, and event() receives the outcome.
 */
#include "KvQSTBInstallPanelDP.h"

#include <QDebug>
#include <QWidget>

#include "KvQGUIListView.h"
#include "KvQGUIValueText.h"
#include "KvQSTBControlChannelScanner.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBMenuTargets.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBProxy.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvQShapeCanvas.h"
#include "KvSTBControlFactory.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

const std::string KvQSTBInstallPanelDP::INSTALL_SCAN_STARTED = "installScanStarted";
const std::string KvQSTBInstallPanelDP::INSTALL_SCAN_FINISHED = "installScanFinished";
const std::string KvQSTBInstallPanelDP::INSTALL_SCAN_PROGRESS = "installScanProgress";
const std::string KvQSTBInstallPanelDP::INSTALL_CURRENT_FREQ_INFO = "installCurrentFreqInfo";
const std::string KvQSTBInstallPanelDP::INSTALL_ACTION_INFO = "installActionInfo";
const std::string KvQSTBInstallPanelDP::INSTALL_ACTION_NAME = "installActionName";
const std::string KvQSTBInstallPanelDP::INSTALL_SELECT_INFO = "installSelectInfo";
const std::string KvQSTBInstallPanelDP::INSTALL_SELECT_HELP = "installSelectHelp";
const std::string KvQSTBInstallPanelDP::INSTALL_SETTINGS_LIST = "installSettingsList";
const std::string KvQSTBInstallPanelDP::INSTALL_DONE = "installDone";
const std::string KvQSTBInstallPanelDP::INSTALL_START = "installStart";
const std::string KvQSTBInstallPanelDP::INSTALL_CHLIST_TITLE = "installChListTitle";
const std::string KvQSTBInstallPanelDP::INSTALL_CHLIST = "installChList";
const std::string KvQSTBInstallPanelDP::INSTALL_MHZLIST = "installMHZList";

namespace {

using Cmd = KvQSTBCommandInterface;

KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }
KvQSTBSystem& sys() { return KvQSTBSystem::current(); }
KvQSTBProxy* proxyOf() { return dynamic_cast<KvQSTBProxy*>(sys().proxy); }

// The three tables share the index `step`, so an entry added to one must be added to all. Step 4,
// for example, shows caption 82, lists the values of property 29 and stores the answer under that
// same property.
constexpr int kInfoItems[KvQSTBInstallPanelDP::kSteps] = {71, 156, 78, 81, 82, 158, 159, 83, 84, 85, 86, 87, 88};
constexpr int kPropertyIds[KvQSTBInstallPanelDP::kSteps] = {6, 39, 30, 28, 29, 34, 35, 7, 8, 11, 12, 0, 31};
constexpr int kHelpItems[KvQSTBInstallPanelDP::kSteps] = {71, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77};

constexpr int kScanningItem = 89;     // the sweep runs
constexpr int kSaveChannelsItem = 90;
constexpr int kFoundItem = 102;       // "Channels found", with the count
constexpr int kMHzItem = 106;
// The choices after a sweep that found nothing, one row each in this order: the final step
// reads the chosen row as antenna tuning (1), search again (2) or back to the menu.
constexpr int kNothingItems[] = {157, 64, 1};
constexpr int kNothingFoundCaption = 188;
constexpr int kStoreFailedNotice = 161;  // the coded error notice, with " E" and the code
constexpr int kStoreFailedMs = 8000;

// update() only queues a paint for the event loop, so several calls within one handler cost a
// single repaint, and nothing appears before the handler returns.
void repaintRoot() {
    if (KvQShapeCanvas* canvas = KvQShapeCanvas::CANVAS)
        if (QWidget* root = canvas->getQtRoot()) root->update();
}

void canvasDirty() {
    if (KvQShapeCanvas* canvas = KvQShapeCanvas::CANVAS) canvas->setDirty();
}

// "Channels found:" with the count, the title of the found lists and the caption of a
// sweep that found nothing.
QString foundCaption(int count) {
    return db().getLangItemById(kFoundItem) + QLatin1Char(' ') + QString::number(count);
}

// Null, text that is no number and numbers out of range all give 0, which the final step reads as
// no row chosen: "2" gives 2, "x" gives 0.
int toInt(const QString* text) {
    bool ok = false;
    const int v = text ? text->toInt(&ok, 10) : 0;
    return ok ? v : 0;
}

}  // namespace

// Every value is set here, before the panel subscribes, so later reads such as the one of
// INSTALL_ACTION_NAME in case 10 find an entry. The tables are copied into members because the
// caption of step 12 changes at run time.
KvQSTBInstallPanelDP::KvQSTBInstallPanelDP(int addMode)
    : step(addMode != 0 ? 2 : 0), updateTimer(this), addMode_(addMode) {
    for (int i = 0; i < kSteps; ++i) {
        stepInfoItems[i] = kInfoItems[i];
        stepPropertyIds[i] = kPropertyIds[i];
        stepHelpItems[i] = kHelpItems[i];
    }
    setDataByName(INSTALL_SCAN_PROGRESS, "0");
    setDataByName(INSTALL_ACTION_NAME, "");
    setDataByName(INSTALL_ACTION_INFO, "");
    setDataByName(INSTALL_SELECT_INFO, text(stepInfoItems[step]));
    setDataByName(INSTALL_SETTINGS_LIST, db().getPropertyValueList(stepPropertyIds[step]));
    setDataByName(INSTALL_SELECT_HELP, text(stepHelpItems[step]));
    setDataByName(INSTALL_CHLIST_TITLE, foundCaption(0));
    setDataByName(INSTALL_CHLIST, " ");
    setDataByName(INSTALL_MHZLIST, " ");
    updateTimer.setSingleShot(true);
    // Timer and object share a thread, so the slot is called directly. A queued call would not
    // arrive, since event() hands nothing on to QObject.
    connect(&updateTimer, SIGNAL(timeout()), this, SLOT(delayedUpdate()));
}

// The scanner is owned here and goes with the provider, whether its sweep has finished or not.
KvQSTBInstallPanelDP::~KvQSTBInstallPanelDP() {
    updateTimer.stop();
    delete scanner;
}

QString KvQSTBInstallPanelDP::text(int item) const { return db().getLangItemById(item); }

// The panel's mode wins, because a repeated search changes it there. addMode_ counts only while
// the proxy has no installation panel.
int KvQSTBInstallPanelDP::panelMode() const {
    if (KvQSTBProxy* proxy = proxyOf())
        if (auto* page = dynamic_cast<KvQSTBInstallPage*>(proxy->installPanel)) return page->addMode();
    return addMode_;
}

void KvQSTBInstallPanelDP::delayedUpdate() { repaintRoot(); }

// Reads `step` and stepInfoItems as they stand, so both must be settled before the call.
void KvQSTBInstallPanelDP::publishStep() {
    setDataByName(INSTALL_SETTINGS_LIST, db().getPropertyValueList(stepPropertyIds[step]));
    setDataByName(INSTALL_SELECT_INFO, text(stepInfoItems[step]));
    setDataByName(INSTALL_SELECT_HELP, text(stepHelpItems[step]));
}

// Puts the highlight back on the first row, so the next question does not open at the position of
// the last answer.
void KvQSTBInstallPanelDP::resetList() {
    if (auto* list = dynamic_cast<KvQGUIListView*>(listProvider)) list->setDataIndex(0);
}

// May be called while a sweep runs, when the viewer reopened the panel and reached step 2 again.
// The texts are then reset, but the sweep and its listeners are kept.
void KvQSTBInstallPanelDP::startScanner() {
    setDataByName(INSTALL_SCAN_STARTED, "true");
    setDataByName(INSTALL_SCAN_PROGRESS, "0");
    setDataByName(INSTALL_CURRENT_FREQ_INFO, "");
    setDataByName(INSTALL_ACTION_NAME, text(kScanningItem));
    setDataByName(INSTALL_ACTION_INFO, "");
    // The viewer's list stays until the sweep has found its replacement (the final step).
    if (!scanner || scanner->isFinished()) initialScanBefore = sys().curInitialScan;
    // Held in memory only; scanDone writes 2 to the database once services were found. The earlier
    // value is saved just when no sweep runs: a second call during a sweep would save this 2 over
    // the original 1, and an empty result could no longer restore it.
    sys().curInitialScan = 2;
    if (scanner && !scanner->isFinished()) return;  // the running sweep goes on
    // A finished scanner lives on until the next sweep, since dataMiner and scanProgress read from
    // it.
    delete scanner;
    scanner = new KvQSTBControlChannelScanner(KvQSTBControlChannelScanner::SCAN_VHF |
                                              KvQSTBControlChannelScanner::SCAN_UHF);
    channelCount = 0;
    // Subscribed before start(), so that the first progress event is not missed.
    scanner->addDataListener(KvQSTBControlChannelScanner::SCAN_PROGRESS, this);
    scanner->addDataListener(KvQSTBControlChannelScanner::SCAN_DONE, this);
    scanner->start();
}

// `selection` is the index of the chosen row, or 0 if none could be read. propId is taken on
// entry, so store() writes to the property of the step being answered: at step 5, row 2 is stored
// under property 34 as 2 with the text "2".
void KvQSTBInstallPanelDP::selectionOnPanel(int selection) {
    const int propId = stepPropertyIds[step];
    auto store = [&] { db().setPropertyValue(propId, selection, QString::number(selection)); };
    KvQSTBSystem& s = sys();
    switch (step) {
    case 0:
        store();
        s.curMenuLanguage = selection;
        // The cached texts belong to the old language. They go after the new one is set and before
        // anything is looked up again; the title is sent anew because publishStep does not cover
        // it.
        db().invalidateLangItemsLUT();
        setDataByName(INSTALL_CHLIST_TITLE, foundCaption(0));
        step = 1;
        break;
    case 1:
        store();
        s.setDataByName(KvQSTBSystem::AntennaPower, QString::number(selection));
        step = 2;
        break;
    case 2:
        store();
        // Must be set before the sweep starts, because dataMiner reads it to choose between free
        // services (1) and all of them.
        s.curChScanType = selection;
        // In add mode no questions remain, so the panel waits at 11; otherwise they go on at 4.
        // The step is set before startScanner because scanDone tests for 11.
        step = panelMode() != 0 ? 11 : 4;
        resetList();
        startScanner();
        break;
    case 4:
        store();
        s.curDisplayFormating = selection;
        resetList();
        // This object is named as the receiver, so the reply comes to event(), which has to
        // release it.
        if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
            front->tunerSetDisplayFormating(this, selection);
        step = 5;
        break;
    case 5: store(); s.curEpgLanguageP1 = selection; resetList(); step = 6; break;
    case 6: store(); s.curEpgLanguageP2 = selection; resetList(); step = 7; break;
    case 7: store(); s.curAudioLanguageP1 = selection; resetList(); step = 8; break;
    case 8: store(); s.curAudioLanguageP2 = selection; resetList(); step = 9; break;
    case 9: store(); s.curSubtitleLanguageP1 = selection; resetList(); step = 10; break;
    case 10:
        store();
        s.curSubtitleLanguageP2 = selection;
        resetList();
        // The action name doubles as the sign of a running sweep: startScanner fills it and
        // scanDone empties it. If it is empty the final step can follow at once; if not, step 11
        // waits for scanDone.
        if (getDataByName(INSTALL_ACTION_NAME)->isEmpty()) {
            // The normal caption is written back explicitly, since an earlier run without services
            // may have left 188 in the table.
            stepInfoItems[12] = channelCount == 0 ? kNothingFoundCaption : kInfoItems[12];
            step = 12;
        } else {
            step = 11;
        }
        break;
    case 12:
        finalStep();
        break;
    // A press at step 11 ends up here: nothing is stored and the same step is published again.
    default:
        break;
    }
    publishStep();
    repaintRoot();
}

// Ends the installation in a fixed order: keep the chosen network, release the panel, write the
// channel list, request the store, then tune or follow the viewer's choice. With services found
// the chosen row is a network, without any it is one of the three kNothingItems.
void KvQSTBInstallPanelDP::finalStep() {
    const int choice = listProvider ? toInt(listProvider->getDataByName(KvQGUIListView::ITEM_SELECTED_IDX)) : 0;
    KvQSTBProxy* proxy = proxyOf();
    KvQSTBSystem& s = sys();
    if (channelCount > 0) {
        // The list shows the names made safe; the setting keeps the network's own name,
        // which its services carry.
        QString name;
        // Rows count from 1, the list from 0: with three networks, row 2 takes networkNames.at(1)
        // and is stored as 2. A row outside 1 to 3 falls back to the text the list shows and is
        // stored as 0.
        if (choice >= 1 && choice <= networkNames.size()) name = networkNames.at(choice - 1);
        else if (listProvider) name = *listProvider->getDataByName(KvQGUIListView::ITEM_SELECTED);
        s.curPrefProviderName = name;
        // Stored with the row's index: start-up reads the setting back through it.
        const int row = choice >= 1 && choice <= networkNames.size() ? choice : 0;
        db().setPropertyValue(db().getPropertyID(QStringLiteral("prefProviderName")), row, name);
        setDataByName(INSTALL_ACTION_NAME, text(kSaveChannelsItem));
        setDataByName(INSTALL_ACTION_INFO, "");
        // The database work below keeps the event loop waiting, so a queued paint would show the
        // saving text only after the saving. This paints it at once.
        if (KvQShapeCanvas* canvas = KvQShapeCanvas::CANVAS)
            if (auto* app = dynamic_cast<KvQShapeComponent*>(s.guiRoot)) canvas->forceScreenUpdate(app);
    }
    if (proxy && proxy->installPanel) proxy->installPanel->setDirty();
    repaintRoot();
    // One more repaint a little later, through delayedUpdate.
    updateTimer.start(kRepaintMs);
    // Has to come before the follow-ups below. The panel answers by hiding itself and enabling the
    // proxy; sent later, that would undo the state a repeated search sets up.
    setDataByName(INSTALL_DONE, "true");

    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    KvQSTBTunerState* tuner = KvQSTBTunerState::tunerState;
    // Mode 0 replaces the user's channel list, add mode keeps it and only brings it up to date.
    if (panelMode() == 0) {
        if (channelCount > 0) {
            // Only now, with the new services at hand, does the old list go.
            const bool freeOnly = s.curChScanType == 1;
            // Clearing and copying share one transaction, so a failure in either leaves the old
            // list in place. The && also keeps the copy from running after a failed clear.
            if (!db().inConfTransaction([&] { return db().clearTablesForScan() && db().copyChannelInfoToUserTable(freeOnly); }))
                qCritical() << "installation: the new channel list could not be written; the old one stays";
            db().updateLCNumbering();
            // A position in the old list means nothing in the new one, so the viewer starts at the
            // first channel. This precedes the tuning below, which reads absChannel.
            if (tuner) tuner->setUserChannelNo(1);
        }
        // Connections are closed as far as possible before the store is requested, so that the
        // database is not held open here while it is written out.
        db().tryClosingOpenConnections();
        // Only a request: success or failure arrives later in event(), which sets storeCommandId
        // back to 0.
        if (front) storeCommandId = front->tunerStoreConfigurationDatabase(this);
        if (channelCount > 0) {
            if (front && tuner) front->tunerChangeMainScreenChannel(proxy, tuner->absChannel);
        } else {
            nothingFoundChoice(choice, proxy);
        }
    } else {
        // The user's list is rebuilt only if it no longer matches the services; the numbers follow
        // because the entries may have changed.
        if (!db().isUserChannelSync()) {
            db().resyncUserChannels();
            db().updateLCNumbering();
        }
        db().tryClosingOpenConnections();
        if (front) storeCommandId = front->tunerStoreConfigurationDatabase(this);
        if (channelCount > 0) {
            db().updateLCNumbering();
            if (front && tuner) front->tunerChangeMainScreenChannel(proxy, tuner->absChannel);
            if (proxy) {
                proxy->globalNotifyMessage(text(KvQSTBLangItem::kPleaseWait));
                KvQSTBNamedComponent* editor = KvQSTBPanelFactory::getInstance()->getPanel(QStringLiteral("editChannelsPanel"));
                if (editor) {
                    // The OK press that chose the row must not act in the editor as well. The
                    // panel shown so far is hidden before the pointer to it is overwritten.
                    proxy->consumeCurrentKeyEvent();
                    proxy->namedPanelHide();
                    proxy->namedPanel = editor;
                    proxy->addItem(editor);
                    editor->setVisible(true);
                    editor->setEnabled(true);
                } else {
                    qWarning().noquote() << "installation: the panel factory built no \"editChannelsPanel\"";
                }
                // A pinned notice would block every later one.
                proxy->notifyHide();
            }
            canvasDirty();
        } else {
            nothingFoundChoice(choice, proxy);
        }
    }
    // Comes last in both modes, so that whoever reads the channel list now finds the finished one.
    if (auto* info = dynamic_cast<KvQDataProviderInterface*>(s.infoProvider))
        info->handleRemoteEvent(KvQSTBRemoteEvent::kChListChanged);
}

// `choice` is the row in kNothingItems, counted from 1. It runs after INSTALL_DONE, so the proxy's
// visible and enabled states set here are the ones that last.
void KvQSTBInstallPanelDP::nothingFoundChoice(int choice, KvQSTBProxy* proxy) {
    if (!proxy) return;
    if (choice == 1) {
        proxy->globalNotifyMessage(text(KvQSTBLangItem::kPleaseWait));
        KvQSTBNamedComponent* tune = KvQSTBPanelFactory::getInstance()->getPanel(QStringLiteral("antennaTunePanel"));
        if (tune) {
            proxy->consumeCurrentKeyEvent();
            proxy->namedPanelHide();
            proxy->namedPanel = tune;
            proxy->setEnabled(true);
            proxy->setVisible(true);
            proxy->addItem(tune);
            tune->setVisible(true);
            tune->setEnabled(true);
        } else {
            qWarning().noquote() << "installation: the panel factory built no \"antennaTunePanel\"";
        }
        proxy->notifyHide();
    } else if (choice == 2) {
        // The proxy stays visible behind the panel but takes no keys while the search is repeated.
        proxy->setEnabled(false);
        proxy->setVisible(true);
        if (auto* page = dynamic_cast<KvQSTBInstallPage*>(proxy->getInstallPanel())) {
            // With mode 1 the panel opens at step 2, past the language and antenna questions, and
            // the final step later takes the add branch. The mode must be set before panelShow,
            // whose start event reads it.
            page->setAddMode(1);
            page->panelShow();
        } else {
            // Without a panel to ask, panelMode falls back to this member, so the steps restart
            // here in the same mode.
            addMode_ = 1;
            handleDataEvent(INSTALL_START);
        }
    } else {
        // Row 3, and also 0 when no row could be read, leads back to the menu.
        proxy->consumeCurrentKeyEvent();
        proxy->setEnabled(true);
        proxy->setVisible(true);
        if (proxy->menuPanel) {
            proxy->menuPanel->setEnabled(true);
            proxy->menuPanel->setVisible(true);
        }
    }
    canvasDirty();
}

// Builds the found lists anew from the database on each progress event, up to the frequency
// reached. Because the count is replaced and not added to, a frequency reported twice does not
// count its services twice.
void KvQSTBInstallPanelDP::dataMiner() {
    if (!scanner) return;
    const bool freeOnly = sys().curChScanType == 1;
    QStringList names, mhz;
    {
        // The inner braces end the use of the statement before the lists are published, which
        // queries the database again for the title.
        KvQSTBStatementUse s(db(), KvQSTBStatements::TvServicesUpToFreq);
        s.bind(":whereFreeCa", 1)
            .bind(":whereCaPid", freeOnly ? 0 : 65535)
            .bind(":whereFreq", scanner->getCurrentFreq())
            .run("KvQSTBInstallPanelDP::dataMiner:sql_get_channel_info_scantime");
        const QString unit = text(kMHzItem);
        while (s.next()) {
            // A frequency the core could not tune keeps the services an earlier sweep
            // found there: not found by this one.
            const qint64 hz = s.value(3).toLongLong();
            if (!scanner->wasScanned(long(hz))) continue;
            // The names are joined with ';' into one list text, so each is first put into a form
            // that cannot split a row.
            names << KvQGUIValueText::cell(s.value(1).toString());
            // Whole megahertz, cut and not rounded: 474000000 gives 474, 177500000 gives 177. Both
            // lists must grow together, as their rows are shown side by side.
            mhz << QString::number(hz / 1000000) + unit;
        }
    }
    channelCount = names.size();
    setDataByName(INSTALL_CHLIST, names.join(';'));
    setDataByName(INSTALL_MHZLIST, mhz.join(';'));
    setDataByName(INSTALL_CHLIST_TITLE, foundCaption(channelCount));
    if (channelCount > 0 && panelMode() == 1)
        if (KvQSTBProxy* proxy = proxyOf()) proxy->notifyHide();
    canvasDirty();
    repaintRoot();
}

void KvQSTBInstallPanelDP::handleDataEvent(const std::string& name) {
    if (name == INSTALL_START) {
        // The mode is read afresh, because one provider serves all runs and the panel's mode may
        // have changed since it was built.
        step = panelMode() == 0 ? 0 : 2;
        setDataByName(INSTALL_SCAN_PROGRESS, "0");
        setDataByName(INSTALL_ACTION_NAME, "");
        setDataByName(INSTALL_ACTION_INFO, "");
        publishStep();
        // The lists start empty, and their title with them: a count from the last run
        // would speak of services no longer listed. A running sweep refreshes all three.
        setDataByName(INSTALL_CHLIST_TITLE, foundCaption(0));
        setDataByName(INSTALL_CHLIST, " ");
        setDataByName(INSTALL_MHZLIST, " ");
    } else if (name == KvQGUIListView::ITEM_SELECTED_IDX) {
        selectionOnPanel(listProvider ? toInt(listProvider->getDataByName(KvQGUIListView::ITEM_SELECTED_IDX)) : 0);
    } else if (name == KvQSTBControlChannelScanner::SCAN_PROGRESS) {
        scanProgress();
    } else if (name == KvQSTBControlChannelScanner::SCAN_DONE) {
        scanDone();
    }
}

// The frequency is shown in whole megahertz. The scanner's progress value can be read without a
// test, as the scanner has just announced it.
void KvQSTBInstallPanelDP::scanProgress() {
    if (!scanner) return;
    setDataByName(INSTALL_CURRENT_FREQ_INFO, scanner->getMux() + QLatin1Char(' ') +
                                                 QString::number(scanner->getCurrentFreq() / 1000000) + text(kMHzItem));
    setDataByName(INSTALL_SCAN_PROGRESS, *scanner->getDataByName(KvQSTBControlChannelScanner::SCAN_PROGRESS));
    dataMiner();
}

// Does not query the services again: channelCount is the one left by the last progress event,
// which therefore has to arrive before this one.
void KvQSTBInstallPanelDP::scanDone() {
    const bool freeOnly = sys().curChScanType == 1;
    // At 11 all questions are answered and only the sweep was missing. At an earlier step the
    // viewer is still busy, and case 10 makes the move later.
    if (step == 11) step = 12;
    // Rows of an earlier sweep are removed, so that the final step offers only what this one
    // found. Step 12 lists property stepPropertyIds[12], which has to be the same property as this
    // one.
    db().clearPropertyValueList(kNetworkProperty);
    networkNames.clear();
    QStringList offered;
    if (channelCount == 0) {
        for (int item : kNothingItems) offered << text(item);
    } else {
        // One look: the answer does not change between back-to-back queries.
        KvQSTBStatementUse s(db(), KvQSTBStatements::NetworkNames);
        s.bind(":whereBelowEqFreeCa", freeOnly ? 0 : 1).run(Q_FUNC_INFO);
        while (s.next()) networkNames << s.value(0).toString();
        // Services without any network name still need a row to press OK on, so one blank row is
        // offered. In finalStep row 1 then exceeds the empty networkNames, and the setting is
        // stored with row 0.
        offered = networkNames.isEmpty() ? QStringList{QString()} : networkNames;
    }
    db().setPropertyValueList(kNetworkProperty, offered);
    setDataByName(INSTALL_SETTINGS_LIST, db().getPropertyValueList(stepPropertyIds[step]));
    setDataByName(INSTALL_SELECT_INFO, channelCount == 0 ? foundCaption(0) : text(stepInfoItems[step]));
    // Tells case 10 of selectionOnPanel that the sweep is over.
    setDataByName(INSTALL_ACTION_NAME, "");
    setDataByName(INSTALL_SELECT_HELP, text(stepHelpItems[step]));
    KvQSTBSystem& s = sys();
    if (channelCount != 0) {
        // Written to the database only now that services exist, so a box whose first sweep found
        // none opens the installation again at its next start.
        db().setPropertyValue(db().getPropertyID(QStringLiteral("initialScan")), 2, QStringLiteral("2"));
        s.setDataByName(KvQSTBSystem::InitialScan, "2");
    } else {
        s.curInitialScan = initialScanBefore;  // nothing found: the box is not installed yet
    }
    // Hides the progress display; the panel's key lock stays until INSTALL_DONE.
    setDataByName(INSTALL_SCAN_FINISHED, "true");
    if (KvQSTBProxy* proxy = proxyOf())
        if (proxy->installPanel) proxy->installPanel->setDirty();
    canvasDirty();
    repaintRoot();
}

bool KvQSTBInstallPanelDP::event(QEvent* e) {
    if (!e) {
        qCritical() << "NULL pointer given to cmd handler InstPanDP!";
        return true;
    }
    if (int(e->type()) != sys().replyEventType) return true;
    COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
        return true;
    }
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    const int command = r->getCommand();
    // Command and code are copied out because the reply is released before they are used below.
    const int code = r->getErrorCode();
    if (command == Cmd::StoreConfigurationDatabase || command == Cmd::StoreDatabases) {
        storeCommandId = 0;
        if (front) front->releaseDataObj(r);
        if (code != 0) {
            // The new list is not on flash: say so, and let the proxy try again later.
            qCritical() << "installation: the configuration store failed, code" << code;
            if (KvQSTBProxy* proxy = proxyOf()) {
                // The retry is left to the proxy's timer. The notice ends in the code, for
                // instance " E5" for code 5, and is given kStoreFailedMs.
                proxy->retryConfDBSaveTimer.start();
                proxy->handleNotifyMessage(text(kStoreFailedNotice) + QStringLiteral(" E") + QString::number(code),
                                           kStoreFailedMs);
            }
        }
        return true;
    }
    // These two replies are expected and need no action; any other command is logged, and all of
    // them are released.
    if (command != Cmd::SetAspectRatio && command != Cmd::SetAutoScale)
        qCritical() << "Event was unknown cmd=" << command;
    if (front) front->releaseDataObj(r);
    return true;
}
