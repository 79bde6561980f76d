// The GUI clock on the box clock: "--:--" in 1970, minute and hour changes, jumps, the
// change of tick period.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>
#include <ctime>

#include "KvQDataTimeProvider.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;

namespace {

// Reads the value inside the callback, so values shows that a name's new text is stored before its
// listener is called.
struct Order : KvQDataListenerInterface {
    std::vector<std::string> seen;
    std::vector<QString> values;
    KvQDataProvider* dp = nullptr;
    void handleDataEvent(const std::string& n) override {
        seen.push_back(n);
        values.push_back(*dp->getDataByName(n));
    }
};

class ClockTest : public GuiTest {
protected:
    void SetUp() override {
        // Set before the base SetUp, so the local times the clock prints equal the UTC times given
        // to setWall.
        setenv("TZ", "UTC", 1);
        tzset();
        GuiTest::SetUp();
    }
    void setWall(int y, int mo, int d, int h, int mi, int s) {
        const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
        clock_->setWall(stb::clock::WallTime(std::chrono::milliseconds(t.toMSecsSinceEpoch())));
    }
};

}  // namespace

TEST_F(ClockTest, From1970ToTheBroadcastTime) {
    // A wall clock still in 1970 counts as not set: the tick publishes no minute, and the time
    // reads --:--.
    setWall(1970, 1, 1, 0, 5, 0);
    KvQDataTimeProvider* dp = KvQDataTimeProvider::getInstance();
    EXPECT_EQ(KvQDataTimeProvider::getInstance(), dp);
    EXPECT_EQ(*dp->getDataByName(KvQDataTimeProvider::CURRENT_TIME), "--:--");
    dp->tick();
    EXPECT_EQ(*dp->getDataByName(KvQDataTimeProvider::MINUTE_CHANGE_TIME), "No data");
    Order o;
    o.dp = dp;
    // Registered in a different order from the one expected below, so that order comes from
    // tick(). The day name is watched too, but the expected list leaves it out.
    for (const std::string& n : {KvQDataTimeProvider::CURRENT_TIME, KvQDataTimeProvider::MINUTE_CHANGE_TIME,
                                 KvQDataTimeProvider::HOUR_CHANGE_TIME, KvQDataTimeProvider::DAY_CHANGE_TIME})
        dp->addDataListener(n, &o);
    QSignalSpy jumped(dp, &KvQDataTimeProvider::systemTimeChanged);
    setWall(2026, 12, 26, 14, 23, 10);
    dp->tick();
    EXPECT_EQ(jumped.count(), 1);
    EXPECT_EQ(o.seen, (std::vector<std::string>{"HOUR_CHANGE_TIME", "MINUTE_CHANGE_TIME", "CURRENT_TIME"}));
    EXPECT_EQ(o.values, (std::vector<QString>{"14:23", "14:23", "14:23"}));
    // The period is 1000 ms after the tick at 14:23:10 and grows to 20000 ms after the one at
    // 14:24:00.
    EXPECT_EQ(dp->tickIntervalMs(), 1000);
    setWall(2026, 12, 26, 14, 24, 0);
    o.seen.clear();
    dp->tick();
    EXPECT_EQ(dp->tickIntervalMs(), 20000);
    EXPECT_EQ(o.seen, (std::vector<std::string>{"MINUTE_CHANGE_TIME", "CURRENT_TIME"}));
    // Fifty seconds forward is ordinary running, not a jump; five minutes back is one.
    EXPECT_EQ(jumped.count(), 1);
    setWall(2026, 12, 26, 14, 19, 0);  // set back five minutes
    dp->tick();
    EXPECT_EQ(jumped.count(), 2);
    dp->close();
    setWall(2026, 12, 26, 18, 0, 0);
    dp->tick();
    EXPECT_EQ(jumped.count(), 2);  // blocked after close; values still published
    EXPECT_EQ(*dp->getDataByName(KvQDataTimeProvider::CURRENT_TIME), "18:00");
}
