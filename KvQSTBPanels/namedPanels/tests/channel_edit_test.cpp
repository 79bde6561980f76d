// The channel-list editor and the parental channel editor on the wired product, on the
// swept generated air: opened with FAVORITES and from the menu, rows marked with OK and
// moved with RIGHT and LEFT, the user's list renumbered in the database and followed by
// the information bar, the blocked channels kept out of it, and outside names that
// stay one row each.
#include <gtest/gtest.h>

#include <algorithm>

#include "air/network_truth.h"
#include "KvQGUIListView.h"
#include "channel_marking.h"
#include "KvQKeys.h"
#include "KvQSTBTunerState.h"
#include "editor_test_env.h"
#include "help_keys.h"

namespace {

using namespace KvQKey;
using Cmd = KvQSTBCommandInterface;


class ChannelEdit : public stb::test::EditorTest {
protected:
    KvQSTBChannelEdit* openEditor() {
        key(FAVORITES);
        return open<KvQSTBChannelEdit>();
    }
    void mark(KvQSTBChannelListsEdit* e, bool left, int channel) {
        stb::test::markChannel(e, left, channel, [this](int code) { key(code); });
    }
    static std::vector<int> channels(const QVector<KvQSTBChannelRow>& rows) {
        std::vector<int> out;
        for (const auto& r : rows) out.push_back(r.channel);
        return out;
    }
    // The first television service of the sweep on a frequency (the numbering is the
    // sweep's own).
    int televisionAt(qint64 hz) {
        return std::atoi(infoSql("SELECT channel FROM kanalid WHERE serv_type IN (1,17,22,25) AND freq=" +
                                 std::to_string(hz) + " ORDER BY channel LIMIT 1").c_str());
    }
    static bool holds(const QVector<KvQSTBChannelRow>& rows, int channel) {
        return std::any_of(rows.begin(), rows.end(), [channel](const KvQSTBChannelRow& r) { return r.channel == channel; });
    }
};

TEST_F(ChannelEdit, FavoritesOpensTheUsersListAndMarkedServicesMoveBothWays) {
    const std::vector<int> before = userList();
    ASSERT_GE(before.size(), 5u);
    KvQSTBChannelEdit* e = openEditor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getName().toStdString(), "editChannelsPanel");
    EXPECT_EQ(channels(e->edited()), before);
    EXPECT_TRUE(e->offered().isEmpty()) << "every television service is in the list";

    key(CURSOR_RIGHT);  // nothing marked: the focus moves
    ASSERT_TRUE(e->rightList()->isSelected());
    mark(e, false, before[1]);
    mark(e, false, before[3]);
    key(CURSOR_LEFT);  // removes the marked
    EXPECT_TRUE(e->leftList()->isSelected());
    std::vector<int> kept = before;
    kept.erase(std::find(kept.begin(), kept.end(), before[3]));
    kept.erase(std::find(kept.begin(), kept.end(), before[1]));
    EXPECT_EQ(userList(), kept);
    EXPECT_TRUE(numberedOneToN());
    EXPECT_EQ(channels(e->edited()), kept);
    EXPECT_TRUE(holds(e->offered(), before[1]) && holds(e->offered(), before[3]));
    EXPECT_EQ(listChangedEvents(), 1) << "the information bar's list follows";

    // Back in at the right list's cursor: both take its number, together.
    key(CURSOR_RIGHT);
    key(CURSOR_DOWN);
    key(CURSOR_DOWN);
    const int at = e->rightList()->getDataIndex();
    ASSERT_EQ(at, 2);
    key(CURSOR_LEFT);
    mark(e, true, before[3]);
    mark(e, true, before[1]);
    key(CURSOR_RIGHT);
    const std::vector<int> now = userList();
    ASSERT_EQ(now.size(), before.size());
    EXPECT_TRUE(numberedOneToN());
    const auto p1 = std::find(now.begin(), now.end(), before[1]) - now.begin();
    const auto p3 = std::find(now.begin(), now.end(), before[3]) - now.begin();
    EXPECT_EQ(std::abs(int(p1 - p3)), 1) << "placed together";
    EXPECT_TRUE(std::min(p1, p3) == at || std::min(p1, p3) == at + 1) << "at the cursor's place";
    EXPECT_TRUE(e->offered().isEmpty());
    EXPECT_EQ(listChangedEvents(), 2);

    key(FAVORITES);  // closes the editor
    EXPECT_EQ(proxy->namedPanel, nullptr);
    settle();
    EXPECT_EQ(stores(), 1) << "the change is stored when the editor goes";
    EXPECT_EQ(userList(), now) << "the rows are on disk";

    // CHANNEL_UP now zaps the kept order.
    const size_t shown = sent(Cmd::ShowChannel).size();
    tuner->setUserChannelNo(1);
    provider.selection = tuner.get();
    key(CHANNEL_UP);
    ASSERT_GT(sent(Cmd::ShowChannel).size(), shown);
    EXPECT_EQ(tuner->absChannel, now[1]);
}

// The help row names, in each state and either menu language, only keys the editor acts
// on (it takes OK and the arrows; EXIT closes it).
TEST_F(ChannelEdit, EveryKeyTheHelpRowNamesActsInTheEditor) {
    const std::vector<int> listed = userList();
    ASSERT_GE(listed.size(), 2u);
    for (int lang : {1, 2}) {
        SCOPED_TRACE("language " + std::to_string(lang));
        system.setDataByName(KvQSTBSystem::MenuLanguage, std::to_string(lang));
        KvQSTBChannelEdit* e = openEditor();
        ASSERT_NE(e, nullptr);
        QStringList helps = {*e->getDataByName(KvQSTBChannelListsEdit::HELP_LABEL)};  // nothing marked
        key(CURSOR_RIGHT);
        mark(e, false, listed[1]);
        helps << *e->getDataByName(KvQSTBChannelListsEdit::HELP_LABEL);  // marks on the right
        key(CURSOR_LEFT);
        mark(e, true, listed[1]);
        helps << *e->getDataByName(KvQSTBChannelListsEdit::HELP_LABEL);  // marks on the left
        key(CURSOR_RIGHT);
        for (const QString& help : helps) {
            EXPECT_FALSE(stb::test::keysNamedIn(help).isEmpty()) << help.toStdString();
            for (const QString& named : stb::test::keysNamedIn(help))
                EXPECT_TRUE(stb::test::arrowOkAndExitKeys().contains(named))
                    << named.toStdString() << " does nothing in the editor: " << help.toStdString();
        }
        key(FAVORITES);  // closes it
        settle();
    }
}

// Services added go where the right list's cursor is, before the service there: one taken
// out and added back with the cursor on its old row comes back to its old number.
TEST_F(ChannelEdit, AServiceTakenOutAndAddedBackAtItsOldRowGetsItsNumberBack) {
    const std::vector<int> before = userList();
    ASSERT_GE(before.size(), 4u);
    KvQSTBChannelEdit* e = openEditor();
    ASSERT_NE(e, nullptr);
    key(CURSOR_RIGHT);
    mark(e, false, before[2]);
    key(CURSOR_LEFT);  // out
    ASSERT_TRUE(holds(e->offered(), before[2]));
    key(CURSOR_RIGHT);
    while (e->rightList()->getDataIndex() < 2) key(CURSOR_DOWN);
    key(CURSOR_LEFT);
    mark(e, true, before[2]);
    key(CURSOR_RIGHT);  // back in, at the cursor's row
    EXPECT_EQ(userList(), before);
    EXPECT_TRUE(numberedOneToN());
    EXPECT_EQ(channels(e->edited()), before);
    // At the first row it goes first.
    key(CURSOR_LEFT);
    key(CURSOR_RIGHT);
    mark(e, false, before[3]);
    key(CURSOR_LEFT);
    key(CURSOR_RIGHT);
    while (e->rightList()->getDataIndex() > 0) key(CURSOR_UP);
    key(CURSOR_LEFT);
    mark(e, true, before[3]);
    key(CURSOR_RIGHT);
    ASSERT_FALSE(userList().empty());
    EXPECT_EQ(userList().front(), before[3]);
    EXPECT_TRUE(numberedOneToN());
}

// After the installation every television service is in the user's list: the left list
// is empty and has the focus. Its cursor shows on its empty first row as the cursor of a
// focused list does, so the viewer sees where the keys go; with RIGHT it moves over.
TEST_F(ChannelEdit, TheFocusedListShowsItsCursorAlsoWhenItIsEmpty) {
    KvQSTBChannelEdit* e = openEditor();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->offered().isEmpty());
    ASSERT_TRUE(e->leftList()->isSelected());
    // Inside the cursor's bar, right of any text.
    auto cursorColour = [&](KvQGUIListView* l) {
        const QRect bar = l->getSelectionRect();
        return QColor(paint().pixel(bar.right() - bar.height(), bar.center().y()));
    };
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 12;
    };
    const QColor emptyFocused = cursorColour(e->leftList());
    key(CURSOR_RIGHT);
    ASSERT_TRUE(e->rightList()->isSelected());
    const QColor focused = cursorColour(e->rightList());
    const QColor emptyLeft = cursorColour(e->leftList());
    EXPECT_FALSE(near(focused, emptyLeft)) << "the left list without the focus shows no cursor";
    EXPECT_TRUE(near(emptyFocused, focused)) << "the focused empty list shows no cursor: " << emptyFocused.name().toStdString()
                                             << " against " << focused.name().toStdString();
}

TEST_F(ChannelEdit, AListEmptyAtOpeningAndFilledTunesUserChannelOneOnClosing) {
    const int vhf = televisionAt(198500000);  // the generated air's E8
    ASSERT_GT(vhf, 0);
    sql("DELETE FROM user_channels WHERE user=" + user());
    KvQSTBChannelEdit* e = openEditor();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->edited().isEmpty());
    ASSERT_FALSE(e->offered().isEmpty());
    mark(e, true, vhf);
    key(CURSOR_RIGHT);
    EXPECT_EQ(userList(), std::vector<int>{vhf});
    const size_t shown = sent(Cmd::ShowChannel).size();
    release();
    EXPECT_EQ(tuner->userChannel, 1);
    EXPECT_EQ(tuner->absChannel, vhf);
    ASSERT_GT(sent(Cmd::ShowChannel).size(), shown) << "user channel 1 is tuned";
    EXPECT_EQ(stores(), 1);

    // Opened with a list and nothing changed: no tuning, no store.
    const size_t shownAfter = sent(Cmd::ShowChannel).size();
    ASSERT_NE(openEditor(), nullptr);
    release();
    EXPECT_EQ(sent(Cmd::ShowChannel).size(), shownAfter);
    EXPECT_EQ(stores(), 1);
}

TEST_F(ChannelEdit, TheFrequencyLineNamesTheChannelFromTheWholeFrequency) {
    const int vhf = televisionAt(198500000), uhf = televisionAt(474000000);
    ASSERT_GT(vhf, 0);
    ASSERT_GT(uhf, 0);
    sql("DELETE FROM user_channels WHERE user=" + user() + " AND channel=" + std::to_string(vhf));
    KvQSTBChannelEdit* e = openEditor();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->offered().size(), 1);  // the information shows the left list's first row
    EXPECT_EQ(e->getDataByName(KvQSTBChannelListsEdit::CH_FREQ_LABEL)->toStdString(),
              "E8 198.5" + text(106).toStdString());
    e->fillSelectedChannelInfo(uhf);
    EXPECT_EQ(e->getDataByName(KvQSTBChannelListsEdit::CH_FREQ_LABEL)->toStdString(), "E21 474" + text(106).toStdString());
    EXPECT_EQ(e->getDataByName(KvQSTBChannelListsEdit::CH_NETNAME_LABEL)->toStdString(),
              text(130).toStdString() + ": " + stb::air::syntheticNetwork().name);
}

// Names from the databases that would split a list row if joined as they are.
TEST_F(ChannelEdit, OutsideNamesShowAsOneRowEachAndEveryActionHitsTheRowShown) {
    const char* names[] = {"A;B", "C|D", "Say \"hi\"", "Tab\there\nline", "Ünïcødé ✓"};
    const std::vector<int> list = userList();
    ASSERT_GE(list.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        std::string n = names[i];
        std::string quoted;
        for (char c : n) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        sql("UPDATE user_channels SET serv_name='" + quoted + "' WHERE user=" + user() +
            " AND channel=" + std::to_string(list[i]));
    }
    // A broadcast name on the left: the service is out of the user's list.
    const int outside = list.back();
    infoSql("UPDATE kanalid SET serv_name='Left;Side|Ünï' WHERE channel=" + std::to_string(outside));
    sql("DELETE FROM user_channels WHERE user=" + user() + " AND channel=" + std::to_string(outside));
    const std::vector<int> inList = userList();
    KvQSTBChannelEdit* e = openEditor();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->edited().size(), int(inList.size()));
    EXPECT_EQ(e->rightList()->getItemCount(), int(inList.size())) << "one row per service";
    ASSERT_EQ(e->offered().size(), 1);
    EXPECT_EQ(e->leftList()->getItemCount(), 1);
    EXPECT_TRUE(e->leftList()->getRowTexts().value(0).contains(QStringLiteral("Ünï")));
    const QStringList shown = e->rightList()->getRowTexts();
    EXPECT_TRUE(shown.value(4).contains(QStringLiteral("Ünïcødé"))) << shown.value(4).toStdString();

    key(CURSOR_RIGHT);
    mark(e, false, list[3]);
    EXPECT_EQ(e->rightList()->getDataIndex(), 4);
    key(CURSOR_LEFT);
    std::vector<int> kept = inList;
    kept.erase(kept.begin() + 3);
    EXPECT_EQ(userList(), kept) << "the service of the row shown is removed";
    mark(e, true, outside);
    key(CURSOR_RIGHT);
    const std::vector<int> after = userList();
    EXPECT_NE(std::find(after.begin(), after.end(), outside), after.end()) << "the row shown is added";
}

class ParentalEdit : public ChannelEdit {
protected:
    KvQSTBParentalChEdit* openFromMenu() {
        openMenu();
        goToRow(2);  // channels
        key(OK);
        const auto rowsOf = level(1003, 1);
        for (int i = 0; i < int(rowsOf.size()); ++i)
            if (rowsOf[i].target == "parentChannelsPanel") goToRow(i);
        key(OK);
        return open<KvQSTBParentalChEdit>();
    }
};

TEST_F(ParentalEdit, BlockingTakesTheChannelOutOfTheUsersListAndTheChannelEditorNeverOffersIt) {
    const std::vector<int> before = userList();
    KvQSTBParentalChEdit* p = openFromMenu();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(view->visible) << "the menu waits";
    EXPECT_TRUE(view->hiddenForSubPage());
    EXPECT_TRUE(p->edited().isEmpty());
    // The user's television services are offered like all others.
    // (The shipped search keeps free services only: a service whose streams all carry a
    // CA PID is not offered.)
    const std::string offeredWhere =
        " FROM kanalid k JOIN estreams e ON e.channel=k.channel WHERE k.serv_type IN (1,17,22,25) AND "
        "k.scan_state=1 AND NOT e.es_type=6 AND e.ca_pid<=0";
    EXPECT_EQ(p->offered().size(), std::atoi(infoSql("SELECT count(DISTINCT k.channel)" + offeredWhere).c_str()));
    for (int ch : before) {
        if (infoSql("SELECT count(*)" + offeredWhere + " AND k.channel=" + std::to_string(ch)) != "0\x1e") {
            EXPECT_TRUE(holds(p->offered(), ch)) << ch;
        }
    }
    mark(p, true, before[2]);
    key(CURSOR_RIGHT);
    EXPECT_EQ(channels(p->edited()), std::vector<int>{before[2]});
    std::vector<int> kept = before;
    kept.erase(kept.begin() + 2);
    EXPECT_EQ(userList(), kept);
    EXPECT_TRUE(numberedOneToN());
    EXPECT_EQ(listChangedEvents(), 1);
    EXPECT_EQ(sqlInt("SELECT count(*) FROM parental_channels WHERE user=" + user() +
                     " AND is_blocked=1 AND is_locked=0 AND channel=" + std::to_string(before[2])),
              1);

    key(CURSOR_LEFT);  // nothing marked on the right: focus left
    key(CURSOR_LEFT);  // back to the waiting menu
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(menuDp->menuId(), 1003);
    key(MENU);
    settle();

    KvQSTBChannelEdit* c = openEditor();
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(holds(c->offered(), before[2])) << "a blocked channel is not offered";
    release();

    // Unblocking deletes the parental row only.
    p = openFromMenu();
    ASSERT_NE(p, nullptr);
    key(CURSOR_RIGHT);
    mark(p, false, before[2]);
    key(CURSOR_LEFT);
    EXPECT_TRUE(p->edited().isEmpty());
    EXPECT_EQ(userList(), kept) << "not put back into the user's list";
    EXPECT_EQ(sqlInt("SELECT count(*) FROM parental_channels WHERE user=" + user()), 0);
    key(EXIT);
    settle();
    c = openEditor();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(holds(c->offered(), before[2])) << "offered again";
}

TEST_F(ParentalEdit, ZappingNeitherConsultsTheParentalListNorAsksForThePin) {
    const std::vector<int> before = userList();
    KvQSTBParentalChEdit* p = openFromMenu();
    ASSERT_NE(p, nullptr);
    mark(p, true, before[0]);
    key(CURSOR_RIGHT);
    key(EXIT);
    key(EXIT);
    settle();
    tuner->setUserChannelNo(1);
    provider.selection = tuner.get();
    key(CHANNEL_UP);
    EXPECT_EQ(tuner->absChannel, before[2]) << "the next kept service";
    EXPECT_FALSE(numericOpen());
}

}  // namespace

namespace {

// A target the factory does not build leaves the menu up and waiting for no page, so a
// later editor opened with FAVORITES does not bring the menu back on LEFT.
TEST_F(ChannelEdit, LeftInAnEditorOpenedWithFavoritesDoesNotBringTheMenuBack) {
    openMenu();
    goToRow(3);  // installation
    key(OK);
    ASSERT_EQ(menuDp->menuId(), 1004);
    key(OK);  // "installPanel": not a panel of this maker
    EXPECT_TRUE(view->visible);
    EXPECT_FALSE(view->hiddenForSubPage());
    key(MENU);
    ASSERT_FALSE(view->visible);
    KvQSTBChannelEdit* e = openEditor();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->leftList()->isSelected());
    key(CURSOR_LEFT);
    EXPECT_FALSE(view->visible);
    EXPECT_TRUE(e->visible) << "the editor stays open";
}

}  // namespace
