// The parental time lock on a table of windows at simulated minutes: inside, outside,
// both ends, over midnight, unparsable settings, no clock, standby and the PIN answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>

#include "KvQDataTimeProvider.h"
#include "KvQSTBParentalControl.h"
#include "KvQSTBParentalPeer.h"
#include "clock/clock.h"
#include "testing/box_root_test.h"

namespace {

// Feeds the parental lock with minutes and PIN answers and watches what it asks of its
// surroundings. The peer supplies the settings and standby state the lock reads, and counts the
// prompts, notices and power-downs it causes. A minute travels from the clock provider to the
// lock, which may open the PIN panel; passwordInput brings the answer back. parentalTimeLock makes
// the same check on demand and can open the panel too, so prompt counts depend on the order of
// calls.
struct Peer : KvQSTBParentalPeer {
    bool inStandby = false, entered = false;
    int control = 1;
    QString from = "08:00", to = "20:00", pin = "1234";
    int prompts = 0, powerDowns = 0;
    QStringList notices;
    QString lastDefault = "unset";
    int lastTimeout = 0, lastBack = 0;

    bool standby() const override { return inStandby; }
    int allowTimeControl() const override { return control; }
    QString allowFromTime() const override { return from; }
    QString allowToTime() const override { return to; }
    bool pinEntered() const override { return entered; }
    void setPinEntered() override { entered = true; }
    bool pinMatches(const QString& e) const override { return e == pin; }
    void showNumericPanel(const QString&, const QString&, const QString& mask, const QString& defaultText,
                          const QString&, bool hidden, int ok, int back, int timeoutMs) override {
        ++prompts;
        // These checks sit in the peer, so they apply to each prompt in any test: digits only,
        // hidden input, 1 for confirming.
        EXPECT_EQ(mask, "9999");
        EXPECT_TRUE(hidden);
        EXPECT_EQ(ok, 1);
        lastDefault = defaultText;
        lastBack = back;
        lastTimeout = timeoutMs;
    }
    void handleNotifyMessage(const QString& t, int) override { notices << t; }
    void powerDown() override { ++powerDowns; }
};

class ParentalLockTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        // QCoreApplication keeps references to argc and argv, so they must live as long as it
        // does. It is created once and shared by the following cases, hence the statics.
        static int argc = 1;
        static char name[] = "parental_lock_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        lock = KvQSTBParentalControl::getInstance();
        lock->setPeer(&peer);
    }
    void TearDown() override {
        // The lock goes first, while the peer it was given still exists.
        delete lock;
        // The clock provider is the process's one: the next case starts with no minute seen.
        delete KvQDataTimeProvider::timeDP;
        BoxRootTest::TearDown();
    }
    // A new minute as the clock provider publishes it; the lock listens to it.
    void minute(const char* hhmm) {
        KvQDataTimeProvider::getInstance()->setDataByName(KvQDataTimeProvider::MINUTE_CHANGE_TIME, hhmm);
    }
    KvQSTBParentalControl* lock = nullptr;
    Peer peer;
};

TEST_F(ParentalLockTest, WindowsAtSimulatedMinutes) {
    struct Case {
        const char *from, *to, *now;
        bool prompt;
    };
    // Both ends belong to the window: 20:00 is allowed and 20:01 prompts. With a start later than
    // the end, as in 22:00 to 06:00, 23:30 and 06:00 are allowed and 06:01 prompts. An empty start
    // counts as earlier than 03:00, so that time lies inside a window ending at 20:00.
    const Case cases[] = {
        {"08:00", "20:00", "12:00", false}, {"08:00", "20:00", "08:00", false}, {"08:00", "20:00", "20:00", false},
        {"08:00", "20:00", "20:01", true},  {"08:00", "20:00", "07:59", true},  {"08:00", "20:00", "00:00", true},
        // Over midnight: the evening and the early morning are allowed, the day is not.
        {"22:00", "06:00", "23:30", false}, {"22:00", "06:00", "22:00", false}, {"22:00", "06:00", "00:00", false},
        {"22:00", "06:00", "06:00", false}, {"22:00", "06:00", "06:01", true},  {"22:00", "06:00", "12:00", true},
        {"22:00", "06:00", "21:59", true},
        // Settings that do not parse compare as earlier than every time.
        {"", "20:00", "03:00", false},      {"08:00", "", "12:00", true},       {"bad", "bad", "12:00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + "-" + c.to + " at " + c.now);
        // Assignment resets the settings and counters but keeps the object at the address the lock
        // received in SetUp.
        peer = Peer();
        peer.from = c.from;
        peer.to = c.to;
        // The last two rows both publish 12:00 and both expect a prompt, so a repeated value has
        // to reach the lock as well.
        minute(c.now);
        // Counted before the direct call below, which can add a prompt of its own.
        EXPECT_EQ(peer.prompts, c.prompt ? 1 : 0);
        EXPECT_EQ(lock->parentalTimeLock(), c.prompt);
    }
}

TEST_F(ParentalLockTest, NoCheckWithoutControlInStandbyOrAfterThePin) {
    peer.control = 0;
    // 03:00 lies outside the default window of 08:00 to 20:00, so only the switched-off control
    // explains the missing prompt.
    minute("03:00");
    EXPECT_EQ(peer.prompts, 0);
    peer.control = 1;
    peer.inStandby = true;
    minute("03:01");
    EXPECT_EQ(peer.prompts, 0) << "a minute in standby checks nothing";
    // Standby is still set here: it silences the published minutes, not a direct call. This call
    // opens the one prompt counted below.
    EXPECT_TRUE(lock->parentalTimeLock()) << "leaving standby checks at once";
    peer.entered = true;
    peer.inStandby = false;
    minute("03:02");
    // Still the prompt from the direct call; with the PIN entered, the minute 03:02 adds none.
    EXPECT_EQ(peer.prompts, 1);
    minute("--:--");
    // Taken back so that the entered PIN can't be the reason for the result below.
    peer.entered = false;
    EXPECT_FALSE(lock->parentalTimeLock()) << "a clock that is not set";
}

TEST_F(ParentalLockTest, TheAnswers) {
    minute("21:00");
    ASSERT_EQ(peer.prompts, 1);
    // The peer starts with "unset", so an empty string proves that the panel was given one.
    EXPECT_EQ(peer.lastDefault, "") << "the prompt offers no PIN of its own";
    EXPECT_EQ(peer.lastBack, 10);
    EXPECT_EQ(peer.lastTimeout, 10000);
    struct Case {
        const char* input;
        int action;
        bool entered;
        int notices, powerDowns;
    };
    // The right PIN unlocks. A wrong or empty one gives a notice and powers down. Going back with
    // action 10 powers down without a notice, even with the right PIN typed.
    const Case cases[] = {{"1234", 1, true, 0, 0},
                          {"4862", 1, false, 1, 1},
                          {"", 1, false, 1, 1},
                          {"1234", 10, false, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " action " + std::to_string(c.action));
        peer = Peer();
        lock->passwordInput(c.input, c.action);
        EXPECT_EQ(peer.entered, c.entered);
        EXPECT_EQ(peer.notices.size(), c.notices);
        EXPECT_EQ(peer.powerDowns, c.powerDowns);
    }
}

TEST_F(ParentalLockTest, BeforeTheFirstMinuteTheClockTellsTheTime) {
    // The provider has published no minute yet: the check at start-up reads the clock.
    auto c = std::make_shared<stb::clock::ManualClock>(stb::clock::WallTime(std::chrono::seconds(1798200000)));
    auto old = stb::clock::setClock(c);
    // The zone decides which time of day the clock's seconds stand for, so it is set before the
    // first check.
    setenv("TZ", "UTC", 1);
    tzset();
    KvQDataTimeProvider::getInstance();  // 1798200000 is 12:00 UTC
    EXPECT_FALSE(lock->parentalTimeLock());
    // The start moves to an hour after the clock's 12:00, so the same moment now falls outside the
    // window.
    peer.from = "13:00";
    EXPECT_TRUE(lock->parentalTimeLock());
    stb::clock::setClock(old);
}

}  // namespace
