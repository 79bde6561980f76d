// The drawing benchmark screen: its layout, its lines and the exit it asks for.
#include <gtest/gtest.h>

#include "KvQGUIHost.h"
#include "KvQGUIPerformanceTest.h"
#include "KvQGUIRelativeSize.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;

namespace {
// Records exit codes instead of ending the process, so the checks can run after the benchmark asks
// to exit.
struct ExitHook : KvQGUISettingsHooks {
    std::vector<int> exits;
    int osdTransparency() override { return 0; }
    void systemExit(int code) override { exits.push_back(code); }
};
class BenchmarkScreenTest : public GuiTest {
protected:
    void TearDown() override {
        // The hook is a local of the test body and is gone by now, so the host drops its pointer
        // before the canvas is torn down.
        KvQGUIHost::setSettings(nullptr);
        GuiTest::TearDown();
    }
};
}  // namespace

TEST_F(BenchmarkScreenTest, RunsTwelveTestsPrintsTheirLinesAndExits) {
    makeCanvas();
    ExitHook hook;
    KvQGUIHost::setSettings(&hook);
    auto* bench = new KvQGUIPerformanceTest(new KvQGUIRelativeSize(0, 0, 1.0f, 1.0f));
    canvas->addItem(bench);
    // QRect corners are inclusive: 2 to 1281 is 1280 pixels wide, shifted right by two, and 0 to
    // 719 is 720 high.
    EXPECT_EQ(bench->getContentRect(), QRect(QPoint(2, 0), QPoint(1281, 719)));
    EXPECT_EQ(bench->getName(), "Unnamed:KvQShapeComponent");
    EXPECT_EQ(KvQGUIPerformanceTest::sampleText().size(), 167);
    bench->setDirty();
    log->clear();
    paint();
    ASSERT_EQ(hook.exits, std::vector<int>{0});
    const QStringList lines = log->lines().filter(QRegExp("^(?!KEY)"));
    const QString rule(55, '-');
    // Three heading lines, then a result and a rule for each of twelve tests: 27 entries. Test i
    // has its result at 3 + 2 * i, so the last, i = 11, sits at 25 with its rule at 26.
    ASSERT_EQ(lines.size(), 3 + 12 * 2);
    EXPECT_EQ(lines[0], " ");
    EXPECT_EQ(lines[1], "                  RUNNING TESTS ");
    EXPECT_EQ(lines[2], rule);
    const QStringList names = {"TEST RectFill with alfa, DUFF mode Source", "TEST RectFill with alfa, DUFF mode SourceAtop",
                               "TEST RectFill with no alfa, alfa=255", "TEST RectFill for clear, alfa=0",
                               "TEST Draw Text size=10 on QPixmap", "TEST Draw Text size=10 on QPainter",
                               "TEST Draw Text size=20 on QPixmap", "TEST Draw Text size=20 on QPainter",
                               "TEST Draw Text size=30 on QPixmap", "TEST Draw Text size=30 on QPainter",
                               "TEST Blit QPixmap to QPainter mode=Source", "TEST Blit QPixmap to QPainter mode=SourceOver"};
    // Captures the quoted name, the time and the rate. The line break is inside one message, so a
    // result counts as one entry.
    const QRegExp result("^\"(.*)\" \\n \\t single iteration \\t time= ([0-9.e+-]+) ms, MPPS= ([0-9.e+-]+)$");
    for (int i = 0; i < 12; ++i) {
        const QString& l = lines[3 + 2 * i];
        ASSERT_TRUE(result.exactMatch(l)) << l.toStdString();
        EXPECT_EQ(result.cap(1), names[i]);
        EXPECT_GT(result.cap(2).toDouble(), 0.0);
        EXPECT_GT(result.cap(3).toDouble(), 0.0) << l.toStdString();
        EXPECT_EQ(lines[4 + 2 * i], rule);
    }
}

TEST_F(BenchmarkScreenTest, FillCountsTheWholeContentRectangle) {
    makeCanvas();
    // Not added to a canvas, so it gets its rectangle from handleDisplayChange.
    KvQGUIPerformanceTest bench(new KvQGUIRelativeSize(0, 0, 1.0f, 1.0f));
    QRect r(0, 0, 1280, 720);
    bench.handleDisplayChange(&r);
    QImage img(1300, 720, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    // The result is iterations times pixels: 3 * 1280 * 720 = 2764800.
    EXPECT_EQ(bench.testRectFill(3, p), 3.0 * 1280 * 720);
    EXPECT_EQ(bench.testRectFill(0, p), 0.0);
    p.end();
    // A painter with no device is not active, so no text is counted.
    QPainter inactive;
    EXPECT_EQ(bench.testTextRender(5, inactive), 0.0);
}
