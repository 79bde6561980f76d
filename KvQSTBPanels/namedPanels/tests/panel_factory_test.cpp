// The product's panel factory: each request name builds its panel, named after its row,
// or runs its action; requests it does not know give nothing. Opened through the proxy as
// the menu and the keys open them.
#include <gtest/gtest.h>

#include <QPointer>
#include <QRegularExpression>

#include <sqlite3.h>

#include "KvQApplication.h"
#include "KvQGUIListView.h"
#include "KvQGUITextView.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBTextPage.h"
#include "KvQSTBVersionInfo.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBMenuPanelDP.h"
#include "inputPanel/KvQInputPanel.h"
#include "numericPanel/KvQNumericPanel.h"
#include "named_panels_env.h"
#include "testing/subprocess.h"

namespace {

using stb::test::NamedPanelsTest;

// The form feed that separates the fields of a request; the first field is the request's name.
const QChar FF(0x0C);

// The product is already wired when a test begins, so the factory here is the one instance that
// the proxy uses too.
class Factory : public NamedPanelsTest {
protected:
    KvQSTBPanelFactory& factory() { return *KvQSTBPanelFactory::getInstance(); }
};

// The first field must match exactly: capitals or a space before the form feed give no panel,
// while further fields do not change which panel is built.
struct Built {
    const char* request;
    const char* name;  // null: no panel
};

// What this build's factory gives for each request of its table.
const Built kRows[] = {
    {"statusPanel", "statusPanel"},
    {"textPanel", "textPanel"},
    {"textPanel\x0c" "extra\x0c" "fields", "textPanel"},
    {"OrmelDebugExportPanel", nullptr},
    {"", nullptr},
    {"TEXTPANEL", nullptr},
    {"textPanel \x0c", nullptr},
    {"noSuchPanel", nullptr},
};

// Asks the factory directly, without the proxy, so the panel belongs to the test and is deleted by
// it.
TEST_F(Factory, EachRequestBuildsItsPanelNamedAfterItsRow) {
    for (const Built& row : kRows) {
        SCOPED_TRACE(row.request);
        KvQSTBNamedComponent* panel = factory().getPanel(QString::fromLatin1(row.request));
        if (!row.name) {
            EXPECT_EQ(panel, nullptr);
            continue;
        }
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->getName(), QString::fromLatin1(row.name));
        // A panel that is its own parent stands for one that has none.
        EXPECT_EQ(panel->getParent(), panel) << "held by no parent yet";
        // A page is cheap to build until it is shown: the widgets are not made in the constructor.
        EXPECT_EQ(panel->itemCount(), 0) << "widgets come with contextInit";
        delete panel;
    }
}

// Walks the factory's own table, so a row added later is covered without a change here.
TEST_F(Factory, EveryRowBuildsItsPanelOrRunsItsAction) {
    // Every request name its callers send has its builder: a panel named after the row,
    // or one of the two actions (their effects are the cases below).
    for (const KvQSTBPanelFactory::Row& row : KvQSTBPanelFactory::rows()) {
        SCOPED_TRACE(row.request);
        ASSERT_NE(row.build, nullptr) << "a row without its builder";
        // A row without a name is an action. It is skipped because getPanel would carry it out at
        // once, opening its input over the test.
        if (!row.name) continue;
        KvQSTBNamedComponent* panel = factory().getPanel(QString::fromLatin1(row.request));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->getName(), QString::fromLatin1(row.name));
        EXPECT_TRUE(KvQSTBPanelFactory::builds(QString::fromLatin1(row.request)));
        delete panel;
    }
    for (const char* action : {"changePwdPanel", "OrmelDebugExportPanel"}) {
        // builds() must deny the actions, as asking for one gives no panel; the loop below then
        // shows that the name is in the table all the same and not merely unknown.
        EXPECT_FALSE(KvQSTBPanelFactory::builds(QString::fromLatin1(action))) << action;
        bool listed = false;
        for (const KvQSTBPanelFactory::Row& row : KvQSTBPanelFactory::rows())
            listed = listed || (QLatin1String(row.request) == QLatin1String(action) && !row.name);
        EXPECT_TRUE(listed) << action << " is an action row";
    }
}

// getPanel returns null here although the request succeeded: its effect is the open numeric panel
// and the menu provider's changePwdMode.
TEST_F(Factory, ThePinChangeRequestTakesThePinnedNoticeDownAndAsksForTheNewPin) {
    // As the menu's row sends it: the notice pinned while a panel is built, then the request.
    proxy->globalNotifyMessage(text(KvQSTBLangItem::kPleaseWait));
    ASSERT_TRUE(proxy->notifyPinned);
    // The null result leaves no panel whose showing could end the notice, so the action has to
    // unpin it itself.
    EXPECT_EQ(factory().getPanel(QStringLiteral("changePwdPanel")), nullptr);
    EXPECT_FALSE(proxy->notifyPinned);
    KvQNumericPanel* numeric = KvQApplication::getNumericPanel();
    ASSERT_TRUE(numeric->isOpen()) << "the PIN change asks for a PIN";
    EXPECT_EQ(*numeric->getDataByName(KvQNumericPanel::HELP_TEXT), text(260)) << "no PIN set: the new one";
    EXPECT_TRUE(menuProvider->changePwdMode);
    // Leaving must also reset changePwdMode, not just close the numeric panel; both are checked
    // after the key.
    key(0xF062);  // EXIT: backed out, nothing changes
    EXPECT_FALSE(numeric->isOpen());
    EXPECT_FALSE(menuProvider->changePwdMode);
}

// Fields are counted from 0, the request's name. Reading past the last one is allowed and gives an
// empty text or 0, so callers may leave trailing fields out.
TEST_F(Factory, FieldsReadAsTextsAndDecimalNumbers) {
    const KvQSTBPanelFactory::Fields f(QStringLiteral("videoPanelRecord") + FF + "show" + FF + "5" + FF + "99" + FF +
                                       "30");
    EXPECT_EQ(f.text(0), "videoPanelRecord");
    EXPECT_EQ(f.text(1), "show");
    EXPECT_EQ(f.number(2), 5);
    EXPECT_EQ(f.number(4), 30);
    EXPECT_EQ(f.text(7), "");
    EXPECT_EQ(f.number(7), 0);
    // Two form feeds in a row enclose an empty field. Were it dropped, "abc" would move from field
    // 2 to field 1.
    const KvQSTBPanelFactory::Fields g(QStringLiteral("picturePanel") + FF + FF + "abc");
    EXPECT_EQ(g.count(), 3);
    EXPECT_EQ(g.text(1), "") << "an empty field keeps the later ones in place";
    EXPECT_EQ(g.number(2), 0) << "letters read as 0";
}

// The factory keeps no panel for reuse. Both results are deleted here, which would free one object
// twice if they were the same.
TEST_F(Factory, TwoRequestsForOnePageGiveTwoPanels) {
    KvQSTBNamedComponent* a = factory().getPanel(QStringLiteral("statusPanel"));
    KvQSTBNamedComponent* b = factory().getPanel(QStringLiteral("statusPanel"));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    delete a;
    delete b;
}

// Both makers are static members of the proxy, filled while the fixture's SetUp wires the product.
TEST_F(Factory, TheProductWiringHandsTheFactoryAndTheSelectionMakerToTheProxy) {
    EXPECT_EQ(KvQSTBProxy::panelMaker, &factory());
    EXPECT_NE(KvQSTBProxy::selectMaker, nullptr);
}

// The second action: no panel comes back, and the visible soft keyboard is the sign that it ran.
TEST_F(Factory, TheDebugExportRequestAsksForTheIssueOnTheSoftKeyboard) {
    EXPECT_EQ(factory().getPanel(QStringLiteral("OrmelDebugExportPanel")), nullptr);
    EXPECT_TRUE(KvQApplication::getInputPanel()->isVisible());
    emit KvQApplication::getInputPanel()->inputProvided(QString(), 0);  // cancelled
}

// The proxy shows its notice before it asks the factory, so a null answer must take it down again,
// or it would stay pinned over the picture.
TEST_F(Factory, ARequestWithoutPanelTakesThePleaseWaitNoticeDown) {
    proxy->showNamedPanel(QStringLiteral("noSuchPanel"));
    EXPECT_FALSE(proxy->notifyPinned);
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(proxy->namedPanel, nullptr);
    // A later notice still shows.
    proxy->handleNotifyMessage(QStringLiteral("later"), 3000);
    EXPECT_EQ(notice(), "later");
}

// The version page: the running releases, the fixed rows and the environment's dates.
TEST_F(Factory, TheVersionPageShowsTheRunningReleasesAndTheEnvironmentsDates) {
    ::setenv("MFDATE", "1262304000", 1);
    ::unsetenv("FS_BUILD");
    ::setenv("SERIAL_NR", "SN 0042", 1);
    // The variables are set before this call because the page collects its rows while it is built.
    // 1262304000 s is the start of 2010 in UTC, the zone set by the fixture.
    proxy->showNamedPanel(QStringLiteral("statusPanel"));
    auto* page = dynamic_cast<KvQSTBVersionInfo*>(proxy->namedPanel);
    ASSERT_NE(page, nullptr);
    // The list views read their rows with ";" turned into line feeds.
    const QRegularExpression rows(QStringLiteral("[;\n]"));
    const QStringList values = page->getDataByName(KvQSTBVersionInfo::VERSION_LIST)->split(rows);
    const QStringList captions = page->getDataByName(KvQSTBVersionInfo::ITEM_LIST)->split(rows);
    // Both sizes are asserted before the rows are read by index, so a short list ends the test
    // instead of reading past its end.
    ASSERT_EQ(captions.size(), 10);
    ASSERT_EQ(values.size(), 10);
    EXPECT_EQ(captions[3], "Qt version");
    EXPECT_EQ(values[3], QString::fromLatin1(qVersion()));
    EXPECT_EQ(values[1], "ZAD PR15");
    EXPECT_EQ(values[5], "ZAD ZX8735");
    EXPECT_EQ(values[7], "01/01/2010 00:00");
    EXPECT_EQ(values[8], "01/01/1970 00:00") << "unset reads as 0";
    EXPECT_EQ(values[9], "SN 0042");
    EXPECT_EQ(*page->getDataByName(KvQSTBVersionInfo::PANEL_NAME), text(5));
    // Its widgets show the values.
    ASSERT_NE(page->versionList, nullptr);
    // Checks the widget as well as the data behind it, since a page could hold the right text and
    // not pass it on.
    EXPECT_EQ(page->versionList->getRowTexts().value(7), "01/01/2010 00:00");
    // Once shown, the page no longer carries the name "statusPanel" that the factory gave it.
    EXPECT_EQ(page->getName(), "PanelTEMPLATE");
    ::unsetenv("MFDATE");
    ::unsetenv("SERIAL_NR");
}

// The page is neither shown nor given a parent: its rows are ready after construction, so a local
// object is enough.
TEST_F(Factory, TheVersionPageRunsTheKernelRowFromUname) {
    KvQSTBVersionInfo page;
    const QString kernel = page.getDataByName(KvQSTBVersionInfo::VERSION_LIST)->section(';', 0, 0);
    EXPECT_FALSE(kernel.isEmpty());
    EXPECT_NE(kernel, "2.6.24");
    const auto release = stb::test::runProcess({"uname", "-r"});
    ASSERT_EQ(release.exitStatus, 0) << release.err;
    // uname ends its output with a line feed, which the row does not have; it is added here for
    // the comparison.
    EXPECT_EQ(kernel.toStdString() + "\n", release.out);
    EXPECT_EQ(KvQSTBVersionInfo::dateText("STB_NO_SUCH_VARIABLE"), "01/01/1970 00:00");
}

// Captions and values are two separate lists matched by position, so a row inserted in one must be
// inserted in the other at the same place.
TEST_F(Factory, TheVersionPageShowsTheRunningSqliteAndTheFixedRowsInTheirOrder) {
    ::unsetenv("SERIAL_NR");
    KvQSTBVersionInfo page;
    EXPECT_EQ(*page.getDataByName(KvQSTBVersionInfo::ITEM_LIST),
              "Linux kernel;STB software;Ormel Group GUI;Qt version;SQLite version;Hardware type;USB media "
              "support;Produced;Built;Serial");
    const QString values = *page.getDataByName(KvQSTBVersionInfo::VERSION_LIST);
    const QStringList rows = values.split(';');
    // Ten rows even without a serial number, because split keeps the empty part behind the last
    // ";".
    ASSERT_EQ(rows.size(), 10) << values.toStdString();
    EXPECT_EQ(rows[1], "ZAD PR15");
    EXPECT_EQ(rows[2], "1.4.0");
    EXPECT_EQ(rows[4], QString::fromLatin1(sqlite3_libversion()));
    EXPECT_NE(rows[4], "3.6.20");
    EXPECT_EQ(rows[6], "1.0.0");
    EXPECT_TRUE(values.endsWith(';')) << "no serial number: the row is empty";
    EXPECT_EQ(page.getDataByName(KvQSTBVersionInfo::COPY_NOTICE)->count('\n'), 1) << "two lines";
}

// A date row reads its variable as a count of seconds in 32 bits, shown in local time
// (UTC here); anything else reads as 0.
struct DateRow {
    // Unset and empty are separate rows of the table, as getenv tells them apart.
    const char* value;  // null: unset
    const char* shown;
};
// 1262304059 shows the same minute as 1262304000, for seconds are not displayed. 4294967295 is the
// largest count that fits, and -1 has the same 32 bits and so the same date in 2106; 4294967296 is
// one too many and shows the start of 1970.
const DateRow kDates[] = {
    {nullptr, "01/01/1970 00:00"},        {"", "01/01/1970 00:00"},
    {"soon", "01/01/1970 00:00"},         {"12x", "01/01/1970 00:00"},
    {"1262304000", "01/01/2010 00:00"},   {"1262304059", "01/01/2010 00:00"},
    {"4294967296", "01/01/1970 00:00"},   {"4294967295", "07/02/2106 06:28"},
    {"-1", "07/02/2106 06:28"},           {"1735689600", "01/01/2025 00:00"},
};

// Both variables get the same value in each round, so rows 7 and 8 must show the same text.
TEST_F(Factory, TheVersionPagesDateRowsReadTheirVariablesAsSecondsIn32Bits) {
    for (const DateRow& d : kDates) {
        SCOPED_TRACE(d.value ? d.value : "(unset)");
        for (const char* variable : {"MFDATE", "FS_BUILD"}) {
            if (d.value)
                ::setenv(variable, d.value, 1);
            else
                ::unsetenv(variable);
        }
        ::setenv("SERIAL_NR", "A;B", 1);
        // Built anew in each round, after the variables are set, so that it reads the current
        // ones.
        KvQSTBVersionInfo page;
        const QStringList rows = page.getDataByName(KvQSTBVersionInfo::VERSION_LIST)->split(';');
        // The serial number stands last, so its ";" splits only the end of the list and the date
        // rows keep their places. The member serialNumber still holds it whole.
        ASSERT_EQ(rows.size(), 11) << "a serial number holding \";\" adds a row";
        EXPECT_EQ(rows[7], d.shown);
        EXPECT_EQ(rows[8], d.shown);
        EXPECT_EQ(page.producedText, d.shown);
        EXPECT_EQ(page.serialNumber, "A;B");
    }
    ::unsetenv("MFDATE");
    ::unsetenv("FS_BUILD");
    ::unsetenv("SERIAL_NR");
}

// The text page: default title, "No data" until a body is published, then the body.
TEST_F(Factory, TheTextPageShowsItsTitleAndAPublishedBodyScrolls) {
    // Opened without further fields, so the page falls back to its default title.
    proxy->showNamedPanel(QStringLiteral("textPanel"));
    auto* page = dynamic_cast<KvQSTBTextPage*>(proxy->namedPanel);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(*page->getDataByName(KvQSTBTextPage::PANEL_NAME), KvQSTBTextPage::kDefaultTitle);
    ASSERT_NE(page->textView, nullptr);
    paint();
    EXPECT_EQ(page->textView->getLines().join(' '), "No data");
    QStringList body;
    for (int i = 1; i <= 40; ++i) body << QStringLiteral("line %1").arg(i);
    // Published while the page is already open: the view must take up the new text without the
    // page being built again.
    page->setDataByName(KvQSTBTextPage::VALUE_LIST, body.join('\n'));
    paint();
    // Makes sure that there is more text than twelve lines, so the keys below have something to
    // scroll.
    EXPECT_GT(page->textView->getLines().size(), 12);
    const int before = page->textView->getPage();
    key(0xF003);  // DOWN
    // Thirteen presses in all; the test asks only that together they change the page number.
    for (int i = 0; i < 12; ++i) key(0xF003);
    paint();
    EXPECT_NE(page->textView->getPage(), before);
}

TEST_F(Factory, EventsAPageDoesNotHandleReachQt) {
    // A deferred delete posted to the page runs: its event() leaves QObject's handling.
    auto* page = new KvQSTBTextPage();
    // QPointer becomes null when the object is destroyed, so the deletion can be seen without
    // touching freed memory.
    QPointer<QObject> alive(page);
    page->deleteLater();
    // The event type is named because outside a running event loop Qt holds deferred deletes back.
    // If event() swallowed it, the page would stay alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

// LEFT leads back to a menu, and here none opened the page, so the key must not close it.
TEST_F(Factory, LeftWithoutAMenuWaitingIsLeftAloneAndThePageStays) {
    proxy->showNamedPanel(QStringLiteral("statusPanel"));
    KvQSTBNamedComponent* page = proxy->namedPanel;
    ASSERT_NE(page, nullptr);
    key(0xF000);  // LEFT
    EXPECT_TRUE(page->visible);
    // The page is freed by this key, so the local pointer must not be used after it; the check
    // goes through the proxy instead.
    key(0xF062);  // EXIT: hidden and released by the proxy
    EXPECT_EQ(proxy->namedPanel, nullptr);
}

}  // namespace
