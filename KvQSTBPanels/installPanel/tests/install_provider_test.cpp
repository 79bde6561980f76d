// The installation's provider on the product's wiring and the fake core link, with the
// configuration and information databases on disk: the steps and what each stores, the
// sweep frequency by frequency with the services found so far, the network choice, the
// final list, and the faults of outside input (names with separators, nothing found).
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "KvQGUIListView.h"
#include "KvQSTBControlChannelScanner.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBInstallPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBTunerState.h"
#include "named_panels_env.h"
#include "ormelStbShowChannelData.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using DP = KvQSTBInstallPanelDP;
using Scanner = KvQSTBControlChannelScanner;

// The fixture stands in for the panel: no list view is involved, the tests publish the chosen row
// in `rows` and send the provider the same event the list would send. Core answers are given by
// hand, so each sweep moves only as far as a test lets it.
class Install : public stb::test::NamedPanelsTest {
protected:
    void SetUp() override {
        NamedPanelsTest::SetUp();
        // A fatal failure in the base ends only that function, so it is checked here; `dp` then
        // stays null and the delete in TearDown does nothing.
        if (HasFatalFailure()) return;
        dp = new DP(0);
        dp->setDataProvider(&rows);
    }
    void TearDown() override {
        // The provider goes first, while the wiring that the base set up for it is still there.
        delete dp;
        NamedPanelsTest::TearDown();
    }
    QString value(const std::string& name) { return *dp->getDataByName(name); }
    // The semicolon is the row separator of published lists. The split keeps empty parts, so a
    // separator left inside a name shows up as one row too many.
    QStringList rowsOf(const std::string& name) { return value(name).split(';'); }
    // The viewer chooses a row (from 1) of the settings list.
    void choose(int row, const QString& rowText = QString()) {
        // The event carries only a name, so the row's text and number must be in `rows` before it
        // is sent.
        rows.setDataByName(KvQGUIListView::ITEM_SELECTED, rowText);
        rows.setDataByName(KvQGUIListView::ITEM_SELECTED_IDX, QString::number(row));
        dp->handleDataEvent(KvQGUIListView::ITEM_SELECTED_IDX);
        pump();
    }
    std::vector<stb::test::FakeLink::Posted> scans() { return sent(Cmd::ScanChannels); }
    // Answers the sweep's frequencies until it ends; the captions seen at each.
    QStringList runSweep(int code = 0) {
        // One command is in flight at a time: the newest scan is answered, and the pump lets the
        // scanner take the answer and post the next. The caption is read before the answer and so
        // belongs to the frequency being swept. The guard stops a sweep that never finishes from
        // hanging the test.
        QStringList captions;
        for (int guard = 0; guard < 200 && dp->scanner && !dp->scanner->isFinished(); ++guard) {
            captions << value(DP::INSTALL_CURRENT_FREQ_INFO);
            link->answer(size_t(link->indexOf(scans().back().id)), code);
            pump();
        }
        return captions;
    }
    // Runs an SQL statement on the information database the sweep would have filled.
    void onInfoDb(const QString& sql) { onDb("/tmp/dvb_info.db", sql); }
    void onDb(const char* file, const QString& sql) {
        const QString name = QStringLiteral("install-test-db");
        {
            // The inner block destroys the query and the handle before removeDatabase is called;
            // Qt requires that no object still uses a connection when it is removed. The name is
            // then free for the next call.
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            d.setDatabaseName(QString::fromStdString(rootDir() + file));
            ASSERT_TRUE(d.open());
            QSqlQuery q(d);
            ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
        }
        QSqlDatabase::removeDatabase(name);
    }
    int userListSize() { return db->getUserMaxChannel(db->getCurrentUserName()); }
    int storedIndex(const char* setting) { return db->getPropertySelectedValueIdx(QString::fromLatin1(setting)); }
    // Steps 0 and 1 (English, antenna power off), then the scan type.
    void throughScanType(int scanType) {
        // Each choice answers one step, so these take the provider through 0, 1 and 2. In a full
        // installation the third also starts the sweep and leads to step 4, with no stop at 3.
        choose(1);
        choose(1);
        choose(scanType);
    }
    // Steps 4 to 10, with the first row each.
    void throughSettings() {
        // Seven choices, one a step. When the sweep has already finished, the last one leads on to
        // step 12, the network choice.
        for (int s = 4; s <= 10; ++s) choose(1);
    }

    // Deleted in TearDown, so it is gone before `rows`, which it reads from, is destroyed with the
    // fixture.
    DP* dp = nullptr;
    KvQDataProvider rows;  // what the panel's settings list publishes
};

TEST_F(Install, AFullInstallationOpensAtTheLanguageStepAndASearchAtTheScanType) {
    dp->handleDataEvent(DP::INSTALL_START);
    EXPECT_EQ(dp->step, 0);
    EXPECT_EQ(value(DP::INSTALL_SETTINGS_LIST), db->getPropertyValueList(6));
    EXPECT_EQ(value(DP::INSTALL_SELECT_INFO), text(71));
    EXPECT_EQ(value(DP::INSTALL_SELECT_HELP), text(71));
    // An empty found list is published as one space, not as an empty string.
    EXPECT_EQ(value(DP::INSTALL_CHLIST), " ");
    EXPECT_EQ(value(DP::INSTALL_SCAN_PROGRESS), "0");
    // Built with 1 instead of 0, the provider stands at the scan type at once and has its rows and
    // caption ready without an INSTALL_START.
    DP search(1);
    EXPECT_EQ(search.step, 2);
    EXPECT_EQ(*search.getDataByName(DP::INSTALL_SETTINGS_LIST), db->getPropertyValueList(30));
    EXPECT_EQ(*search.getDataByName(DP::INSTALL_SELECT_INFO), text(78));
    // Names the provider does not react to change nothing.
    dp->handleDataEvent(DP::INSTALL_DONE);
    EXPECT_EQ(dp->step, 0);
}

TEST_F(Install, LanguageNamesWithSemicolonsStayOneRowAndTheChoiceStoresThatLanguage) {
    dp->handleDataEvent(DP::INSTALL_START);
    throughScanType(1);
    ASSERT_EQ(dp->step, 4);
    choose(1);  // display formatting
    ASSERT_EQ(dp->step, 5);
    const QStringList offered = rowsOf(DP::INSTALL_SETTINGS_LIST);
    int rowsInDb = 0;
    // Items count from 1 and the first empty one ends the list, so `rowsInDb` is the number of the
    // last language that has a text.
    while (!db->getPropertyValueItem(34, rowsInDb + 1).isEmpty() || rowsInDb < 2) {
        if (db->getPropertyValueItem(34, rowsInDb + 1).isEmpty()) break;
        ++rowsInDb;
    }
    ASSERT_GT(rowsInDb, 3);
    // If "Dutch; Flemish" were published with its own semicolon, the split would give rowsInDb + 1
    // rows and each language after it would be chosen one row off.
    EXPECT_EQ(offered.size(), rowsInDb) << "one row per language";
    // A row number counted from 1, as the list reports it; 0 means not found.
    int dutch = 0;
    for (int i = 0; i < offered.size(); ++i)
        if (offered[i].startsWith(QStringLiteral("Dutch"))) dutch = i + 1;
    ASSERT_GT(dutch, 0) << offered.join('|').toStdString();
    // U+037E looks like a semicolon but does not split the rows. Only the shown text is changed:
    // the stored item checked below keeps the plain semicolon.
    EXPECT_EQ(offered[dutch - 1], QStringLiteral("Dutch\u037E Flemish"));
    choose(dutch);
    EXPECT_EQ(storedIndex("epgLanguageP1"), dutch);
    EXPECT_EQ(db->getPropertyValueItem(34, dutch), QStringLiteral("Dutch; Flemish"));
}

TEST_F(Install, TheSweepListsTheServicesFoundFrequencyByFrequencyInWholeMegahertz) {
    const int listBefore = userListSize();
    ASSERT_GT(listBefore, 1);
    dp->handleDataEvent(DP::INSTALL_START);
    throughScanType(2);  // all services
    ASSERT_EQ(dp->step, 4);
    ASSERT_TRUE(dp->scanner);
    EXPECT_EQ(value(DP::INSTALL_ACTION_NAME), text(89));
    EXPECT_EQ(userListSize(), listBefore) << "the viewer's list stays while the sweep runs";
    EXPECT_EQ(value(DP::INSTALL_CURRENT_FREQ_INFO), "E5 177" + text(106)) << "177.5 MHz: the half is dropped";
    // Opened again during the sweep: the steps restart, the sweep goes on.
    const size_t posted = scans().size();
    // The pointer and the number of posted scans together prove that the sweep was neither
    // replaced nor started again, although the step goes back to 0 and the scan type is answered a
    // second time.
    Scanner* sweep = dp->scanner;
    dp->handleDataEvent(DP::INSTALL_START);
    EXPECT_EQ(dp->step, 0);
    EXPECT_EQ(dp->scanner, sweep);
    EXPECT_EQ(scans().size(), posted);
    throughScanType(2);
    EXPECT_EQ(dp->scanner, sweep) << "no second sweep";
    EXPECT_EQ(scans().size(), posted);

    const QStringList captions = runSweep();
    ASSERT_GE(captions.size(), 50);
    // A caption is the mux name, a space, the whole megahertz and the unit text: "E21 474"
    // followed by text 106.
    EXPECT_TRUE(captions.contains("E21 474" + text(106)));
    EXPECT_EQ(value(DP::INSTALL_SCAN_PROGRESS), "100");
    // The two lists run in parallel: entry i of the megahertz list belongs to service i, so they
    // must have the same length.
    const QStringList names = rowsOf(DP::INSTALL_CHLIST), mhz = rowsOf(DP::INSTALL_MHZLIST);
    ASSERT_GT(dp->channelCount, 1);
    EXPECT_EQ(names.size(), dp->channelCount);
    ASSERT_EQ(mhz.size(), names.size());
    EXPECT_TRUE(mhz.contains("198" + text(106))) << "the VHF service at 198.5 MHz";
    EXPECT_TRUE(mhz.contains("474" + text(106)));
    EXPECT_EQ(value(DP::INSTALL_CHLIST_TITLE), text(102) + " " + QString::number(dp->channelCount));
    EXPECT_EQ(value(DP::INSTALL_SCAN_FINISHED), "true");
    EXPECT_EQ(value(DP::INSTALL_ACTION_NAME), "");
    // The end of the sweep already marks the box as installed, while the viewer's list is replaced
    // only by the network choice at step 12.
    EXPECT_EQ(storedIndex("initialScan"), 2);
    EXPECT_EQ(userListSize(), listBefore) << "still the old list until the final step";
    // Opened again: the found lists start empty, their title with them.
    dp->handleDataEvent(DP::INSTALL_START);
    EXPECT_EQ(value(DP::INSTALL_CHLIST), " ");
    EXPECT_EQ(value(DP::INSTALL_MHZLIST), " ");
    EXPECT_EQ(value(DP::INSTALL_CHLIST_TITLE), text(102) + " 0");
}

TEST_F(Install, TheFinalStepStoresTheNetworksOwnNameBuildsTheListAndStoresTheConfiguration) {
    // A network name as a broadcast may send it.
    const QString raw = QStringLiteral("Sim;ulated|Air\x01");
    // The name holds both a semicolon and a bar as well as a control character. It is written
    // before the sweep, so the provider meets it when it collects the networks.
    onInfoDb(QStringLiteral("UPDATE kanalid SET network_name='%1'").arg(raw));
    dp->handleDataEvent(DP::INSTALL_START);
    throughScanType(2);
    runSweep();
    throughSettings();
    ASSERT_EQ(dp->step, 12);
    EXPECT_EQ(value(DP::INSTALL_SELECT_INFO), text(88));
    const QStringList offered = rowsOf(DP::INSTALL_SETTINGS_LIST);
    ASSERT_EQ(offered.size(), 1) << value(DP::INSTALL_SETTINGS_LIST).toStdString();
    // Each awkward character is replaced by one harmless to the list: the semicolon by U+037E, the
    // bar by U+2223 and the control character by a space.
    EXPECT_EQ(offered[0], QStringLiteral("Sim\u037Eulated\u2223Air "));
    const size_t stores = sent(Cmd::StoreConfigurationDatabase).size();
    // The choice hands back the altered text, yet the raw name must be stored, since a comparison
    // with the services' network name would fail on the replaced characters.
    choose(1, offered[0]);
    EXPECT_EQ(value(DP::INSTALL_DONE), "true");
    EXPECT_EQ(db->getPropertyText("prefProviderName"), raw) << "the name its services carry";
    EXPECT_EQ(system.curPrefProviderName, raw);
    EXPECT_GT(userListSize(), 1);
    // Scan type 2 takes in scrambled services too, so the built list is searched for one, by user
    // channel number from 1.
    bool payCinq = false;
    for (int n = 1; n <= userListSize(); ++n) {
        QString name;
        db->getAbsChannelNo(db->getCurrentUserName(), n, &name);
        payCinq = payCinq || name == QStringLiteral("Pay Cinq");
    }
    EXPECT_TRUE(payCinq) << "the scrambled service with all services";
    EXPECT_EQ(tuner->userChannel, 1);
    ASSERT_EQ(sent(Cmd::StoreConfigurationDatabase).size(), stores + 1);
    EXPECT_EQ(sent(Cmd::StoreConfigurationDatabase).back().record->getSender(), dp);
    ASSERT_FALSE(sent(Cmd::ShowChannel).empty());
    // Live TV is asked for by absolute number, the one the tuner holds for user channel 1.
    EXPECT_EQ(sent(Cmd::ShowChannel).back().channel, tuner->absChannel);
    // The store fails: a notice, and the proxy tries again later.
    link->answer(size_t(link->indexOf(sent(Cmd::StoreConfigurationDatabase).back().id)), 121);
    pump();
    EXPECT_TRUE(notice().contains(QStringLiteral("E121"))) << notice().toStdString();
    EXPECT_TRUE(proxy->retryConfDBSaveTimer.isActive());
}

TEST_F(Install, ASweepThatFindsNothingKeepsTheViewersListAndOffersTheThreeChoices) {
    const int listBefore = userListSize();
    const int initialBefore = storedIndex("initialScan");
    // With every scan_state at 0 no service counts as found, even though each frequency is
    // answered with success.
    onInfoDb(QStringLiteral("UPDATE kanalid SET scan_state=0"));
    dp->handleDataEvent(DP::INSTALL_START);
    throughScanType(1);
    runSweep();
    EXPECT_EQ(dp->channelCount, 0);
    EXPECT_EQ(value(DP::INSTALL_SELECT_INFO), text(102) + " 0");
    throughSettings();
    ASSERT_EQ(dp->step, 12);
    EXPECT_EQ(value(DP::INSTALL_SELECT_INFO), text(188));
    // One row per choice, stored so as the setting's values: antenna tuning, search
    // again, back to the menu.
    const QStringList choices{text(157), text(64), text(1)};
    EXPECT_EQ(rowsOf(DP::INSTALL_SETTINGS_LIST), choices);
    // The setting's values count from 1 and the string list from 0, hence row - 1.
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(db->getPropertyValueItem(DP::kNetworkProperty, row), choices[row - 1]);
    choose(3);  // back to the menu
    EXPECT_EQ(userListSize(), listBefore);
    EXPECT_EQ(storedIndex("initialScan"), initialBefore);
    EXPECT_TRUE(proxy->isEnabled());
    // Search again: the steps restart at the scan type in add mode.
    choose(2);
    EXPECT_EQ(dp->step, 2);
}

TEST_F(Install, ADeadAntennaFindsNothingThoughAnEarlierSweepLeftServices) {
    const int listBefore = userListSize();
    dp->handleDataEvent(DP::INSTALL_START);
    throughScanType(2);
    runSweep(105);  // no frequency tunes
    // The information database still holds services from before, so the count has to follow this
    // sweep's answers and not the rows left there.
    EXPECT_EQ(dp->channelCount, 0);
    EXPECT_EQ(value(DP::INSTALL_CHLIST_TITLE), text(102) + " 0");
    throughSettings();
    EXPECT_EQ(value(DP::INSTALL_SELECT_INFO), text(188));
    choose(3);
    EXPECT_EQ(userListSize(), listBefore);
}

TEST_F(Install, ASearchThatAddsCopiesNothingAndGoesToTheScanTypeAfterNothingFound) {
    DP search(1);
    // A second provider reads the same `rows`; the fixture's own `dp` is sent no events in this
    // test.
    search.setDataProvider(&rows);
    const int listBefore = userListSize();
    search.handleDataEvent(DP::INSTALL_START);
    ASSERT_EQ(search.step, 2);
    rows.setDataByName(KvQGUIListView::ITEM_SELECTED_IDX, "1");
    search.handleDataEvent(KvQGUIListView::ITEM_SELECTED_IDX);
    EXPECT_EQ(search.step, 11) << "the settings of steps 4 to 10 are not asked";
    // runSweep() watches the scanner of `dp`, so this provider's sweep needs a loop of its own.
    for (int guard = 0; guard < 200 && search.scanner && !search.scanner->isFinished(); ++guard) {
        link->answer(size_t(link->indexOf(scans().back().id)), 0);
        pump();
    }
    EXPECT_EQ(search.step, 12);
    EXPECT_GT(search.channelCount, 0);
    // `rows` still holds "1" from the scan type, so this event chooses the first offered network.
    search.handleDataEvent(KvQGUIListView::ITEM_SELECTED_IDX);
    EXPECT_EQ(userListSize(), listBefore);
    EXPECT_EQ(notice(), "") << "no pinned notice left behind when no editor is built";
}

TEST_F(Install, WithoutAnInitialScanSettingTheInstallationStillEndsAndPublishesIt) {
    // The configuration rows go first because they are found through the setting's prop_id; once
    // the settings row is deleted, the subquery would match nothing.
    onDb("/tmp/dvb_conf_1.0.db", QStringLiteral("DELETE FROM configuration WHERE prop_id IN "
                                                "(SELECT prop_id FROM settings WHERE prop_name='initialScan')"));
    onDb("/tmp/dvb_conf_1.0.db", QStringLiteral("DELETE FROM settings WHERE prop_name='initialScan'"));
    // An id of 0 means that the setting does not exist, so the end of the sweep has no place to
    // store its mark and can only set the running system's value.
    ASSERT_EQ(db->getPropertyID(QStringLiteral("initialScan")), 0);
    dp->handleDataEvent(DP::INSTALL_START);
    throughScanType(1);
    runSweep();
    EXPECT_GT(dp->channelCount, 0);
    EXPECT_EQ(system.curInitialScan, 2) << "the box counts as installed for this run";
    throughSettings();
    // value(0) gives an empty string when no row is offered, where an index would assert.
    choose(1, rowsOf(DP::INSTALL_SETTINGS_LIST).value(0));
    EXPECT_EQ(value(DP::INSTALL_DONE), "true");
    EXPECT_GT(userListSize(), 1);
}

TEST_F(Install, AChosenRowThatIsNoNumberIsRowZero) {
    dp->handleDataEvent(DP::INSTALL_START);
    rows.setDataByName(KvQGUIListView::ITEM_SELECTED_IDX, "No data");
    dp->handleDataEvent(KvQGUIListView::ITEM_SELECTED_IDX);
    // Text that is no number still answers the step: the provider moves on and stores index 0,
    // which is no row of the list, as rows count from 1.
    EXPECT_EQ(dp->step, 1);
    EXPECT_EQ(storedIndex("menuLanguage"), 0);
}

}  // namespace
