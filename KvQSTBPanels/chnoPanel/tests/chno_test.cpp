// The channel-number entry in the proxy as the start-up wires it, the remote's digits
// through the canvas, on the generated air's seven television channels (numbered 1 to 7,
// also as logical numbers): what commits and when (box clock), what is dropped, what the
// lists show, and what the proxy then writes to the front panel.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "KvQGUIListView.h"
#include "KvQKeys.h"
#include "KvQSTBChNoPanel.h"
#include "KvQSTBChNoPanelDP.h"
#include "info_test_env.h"
#include "testing/subprocess.h"

namespace {

using ChNo = KvQSTBChNoPanelDP;

// Records the entry's commits.
class Commits : public KvQDataListenerInterface {
public:
    void handleDataEvent(const std::string& name) override { names.push_back(name); }
    std::vector<std::string> names;
};

class ChannelNumberEntry : public stb::test::InfoTest {
protected:
    void make(bool lcn = false) {
        settings.displayLCN = lcn ? 1 : 0;
        ASSERT_TRUE(db->updateLCNumbering());
        setWall(0);  // the clock not set yet
        makeProvider();
        // The entry as the start-up sets it up: in the proxy's tree, enabled, the proxy
        // listening for its commits.
        entry = tv->chNoProvider();
        view = tv->chNo;
        entry->addDataListener(ChNo::CHNO_PANEL_CHANNEL_CHANGE, &commits);
        entry->addDataListener(ChNo::CHNO_PANEL_HIDE, &commits);
        tuner->setUserChannelNo(1);
    }
    void type(const QString& keys) {
        for (QChar k : keys) {
            press(k.unicode());
            release(k.unicode());
        }
    }
    void key(int code) {
        press(code);
        release(code);
    }
    QString value(const std::string& name) { return *entry->getDataByName(name); }
    QStringList rows(const std::string& name) {
        return value(name).split(QRegularExpression(QStringLiteral("[;\n]")), Qt::SkipEmptyParts);
    }
    std::string conf(const std::string& query) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_conf_1.0.db"), query});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }

    ChNo* entry = nullptr;  // the presentation's
    KvQSTBChNoPanel* view = nullptr;
    Commits commits;
};

TEST_F(ChannelNumberEntry, OneDigitNamingOneChannelCommitsAfter256msAndZaps) {
    for (bool lcn : {false, true}) {
        SCOPED_TRACE(lcn ? "LCN" : "user numbers");
        if (!entry) make(lcn);
        settings.displayLCN = lcn ? 1 : 0;
        const size_t shown = link->displays.size();
        type("3");
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(value(ChNo::CHNO_PANEL_CHANNEL_NO), "3");
        EXPECT_EQ(rows(ChNo::CHNO_PANEL_CHANNEL_NOLIST), QStringList{"3"});
        EXPECT_EQ(link->displays.size(), shown);  // typing writes nothing
        advance(255);
        EXPECT_TRUE(commits.names.empty());
        advance(1);
        ASSERT_EQ(commits.names, std::vector<std::string>{ChNo::CHNO_PANEL_CHANNEL_CHANGE});
        const int expected = lcn ? db->getUserChannelNoByLCN(3) : 3;
        EXPECT_EQ(tuner->userChannel, expected);
        EXPECT_EQ(link->of(KvQSTBCommandInterface::ShowChannel).back().channel, tuner->absChannel);
        EXPECT_EQ(entry->typedDigits(), "");
        // The proxy writes the number to the front panel, then the clock (not set yet).
        ASSERT_GT(link->displays.size(), shown);
        EXPECT_EQ(link->displays.back(), "P  3");
        advance(5000);
        EXPECT_EQ(link->displays.back(), "--:--");
        commits.names.clear();
        tuner->setUserChannelNo(1);
    }
}

TEST_F(ChannelNumberEntry, DigitsThatNameNothingAreDropped) {
    make();
    struct Case {
        const char* keys;
        const char* digits;  // left in the entry
        bool timerRuns;
    } cases[] = {{"0", "", false}, {"9", "", false}, {"00", "", false}, {"12", "1", true}, {"3", "3", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        key(KvQKey::EXIT);
        type(QString::fromLatin1(c.keys));
        EXPECT_EQ(entry->typedDigits(), c.digits);
        EXPECT_EQ(value(ChNo::CHNO_PANEL_CHANNEL_NO), c.digits);
        EXPECT_EQ(entry->timer().isActive(), c.timerRuns);
        if (QString::fromLatin1(c.digits).isEmpty()) {  // the user's first channels
            EXPECT_EQ(rows(ChNo::CHNO_PANEL_CHANNEL_NOLIST).size(), db->getUserMaxChannel("default"));
        }
    }
    key(KvQKey::EXIT);
    advance(1000);
    EXPECT_TRUE(commits.names.empty());
}

TEST_F(ChannelNumberEntry, ASecondDigitWithoutChannelLeavesTheFirstsTimerRunning) {
    make();
    type("3");
    advance(200);
    type("5");  // no channel 35: the 5 goes, 3's timer goes on
    EXPECT_EQ(entry->typedDigits(), "3");
    advance(55);
    EXPECT_TRUE(commits.names.empty());
    advance(2);
    EXPECT_EQ(commits.names, std::vector<std::string>{ChNo::CHNO_PANEL_CHANNEL_CHANGE});
    EXPECT_EQ(tuner->userChannel, 3);
}

TEST_F(ChannelNumberEntry, OkCommitsAndExitClearsAndTheChannelOnScreenOnlyHides) {
    // Channel 7 becomes 123: "1" then names 1 and 123.
    ASSERT_EQ(conf("UPDATE user_channels SET user_chno=123 WHERE user=2 AND user_chno=7;"), "");
    make();
    type("1");
    EXPECT_EQ(rows(ChNo::CHNO_PANEL_CHANNEL_NOLIST), (QStringList{"1", "123"}));
    EXPECT_EQ(entry->timer().remainingTime(), 3300);
    key(KvQKey::EXIT);
    EXPECT_FALSE(view->visible);
    EXPECT_FALSE(entry->timer().isActive());
    EXPECT_EQ(entry->typedDigits(), "");
    type("12");  // 12: one row, not exact: waits
    EXPECT_FALSE(entry->timer().isActive());
    type("34");  // the fourth digit goes; 123 exact
    EXPECT_EQ(entry->typedDigits(), "123");
    EXPECT_EQ(entry->timer().remainingTime(), 256);
    key(KvQKey::EXIT);
    type("2");
    key(KvQKey::OK);
    advance(256);
    EXPECT_EQ(commits.names, std::vector<std::string>{ChNo::CHNO_PANEL_CHANNEL_CHANGE});
    EXPECT_EQ(tuner->userChannel, 2);
    commits.names.clear();
    // The channel on screen: only hidden.
    const size_t changes = link->of(KvQSTBCommandInterface::ShowChannel).size();
    type("2");
    advance(300);
    EXPECT_EQ(commits.names, std::vector<std::string>{ChNo::CHNO_PANEL_HIDE});
    EXPECT_FALSE(view->visible);
    EXPECT_EQ(tuner->userChannel, 2);
    EXPECT_EQ(link->of(KvQSTBCommandInterface::ShowChannel).size(), changes);
}

TEST_F(ChannelNumberEntry, AnUnknownLogicalNumberCommitsNothing) {
    // The channel with LCN 1 now carries 12: "1" names no channel exactly.
    make(true);
    const int abs = tuner->absChannel;
    ASSERT_EQ(conf("UPDATE user_channels SET lcn_chno=12 WHERE user=2 AND lcn_chno=1;"), "");
    tuner->setUserChannelNo(2);
    type("1");
    EXPECT_EQ(rows(ChNo::CHNO_PANEL_CHANNEL_NOLIST), QStringList{"12"});
    EXPECT_FALSE(entry->timer().isActive());
    key(KvQKey::OK);
    advance(300);
    EXPECT_EQ(commits.names, std::vector<std::string>{ChNo::CHNO_PANEL_HIDE});
    EXPECT_EQ(tuner->userChannel, 2);
    (void)abs;
}

TEST_F(ChannelNumberEntry, NamesFromTheAirStayOneRowAndRepeatsAreIgnored) {
    ASSERT_EQ(conf("UPDATE user_channels SET serv_name='A;B|C' || char(10) || 'D' WHERE user=2 AND user_chno=3;"), "");
    make();
    type("3");
    EXPECT_EQ(rows(ChNo::CHNO_PANEL_CHANNEL_NAMELIST), QStringList{QString::fromUtf8("A\u037EB\u2223C D")});
    key(KvQKey::EXIT);
    press('4', true);  // autorepeated: the view ignores it
    release('4', true);
    EXPECT_EQ(entry->typedDigits(), "");
    EXPECT_FALSE(view->visible);
}

}  // namespace
