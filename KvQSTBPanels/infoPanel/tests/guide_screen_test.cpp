// The programme-guide grid on the box's screen: EPG written to the remote's FIFO opens the
// grid on the canvas on our Qt plugin over the video layer, and the composed picture (what
// the television shows, as `stb-screen --shot` takes it) holds the cells where their share
// of the window puts them and the names a viewer reads there. The proxy runs on the fake
// core link over the generated air's guide.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRect>
#include <QThreadPool>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "KvQGUIMatrixView.h"
#include "KvQPainter.h"
#include "KvQSTBListPanel.h"
#include "KvQSTBMatrixPanel.h"
#include "KvQSTBMatrixPanelDP.h"
#include "KvQSTBScheduler.h"
#include "info_test_env.h"
#include "proxy_scheduler_wait.h"
#include "proxy_screen_env.h"
#include "qpa/qpa_test_support.h"
#include "remote/remote_input.h"
#include "screen/picture_file.h"
#include "testing/ocr.h"

namespace {

using Mdp = KvQSTBMatrixPanelDP;

constexpr qint64 kAirStart = 1798329600;  // 2026-12-27 00:00 UTC, the first guide day
constexpr std::uint32_t kVideo = 0x208040;

class GridOnTheScreen : public stb::test::SuiteOnTheScreen<stb::test::InfoTest> {
protected:
    static void SetUpTestSuite() { startOnPlugin("guide_screen", "1280x720", "guide_screen"); }
    void SetUp() override {
        InfoTest::SetUp();
        setWall(kAirStart + 10 * 3600 + 600);
        settings.userChannelNo = 1;
        const RealGuides guides = makeGuides();
        listGuide = guides.list;
        grid = guides.grid;
        ASSERT_TRUE(waitFor([&] { return cells() != "a1;a2"; }));
        stb::test::settleScheduler(KvQSTBScheduler::getTaskScheduler(), [this] { pump(); });
        canvas->activateWindow();
        canvas->setFocus();
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();  // no rebuild outlives the database
        InfoTest::TearDown();
        delete KvQSTBMatrixPanelDP::thisDP;
    }
    QString cells() { return *Mdp::getInstance()->getDataByName(Mdp::MATRIX_CELLS); }

    KvQSTBListPanel* listGuide = nullptr;  // owned by the tree
    KvQSTBMatrixPanel* grid = nullptr;
};

// A programme cell's fill: the blue of the grid's tabs (texts are light, the panel and
// the gaps between cells dark); a tab begins with a light edge line.
bool cellColour(std::uint32_t p) {
    const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
    return b >= 0x50 && b > r + 0x28 && b > g + 0x10 && b < 0xC0;
}
int brightest(std::uint32_t p) { return std::max({int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)}); }

// A part of the shot, scaled up three times for the reader.
stb::screen::Picture enlarged(const stb::screen::Picture& shot, const QRect& r) {
    const QRect area = r.intersected(QRect(0, 0, shot.width, shot.height));
    stb::screen::Picture out;
    out.width = area.width() * 3;
    out.height = area.height() * 3;
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[std::size_t(y) * std::size_t(out.width) + std::size_t(x)] =
                shot.pixels[std::size_t(area.top() + y / 3) * std::size_t(shot.width) + std::size_t(area.left() + x / 3)];
    return out;
}

std::string lettersOf(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        if (std::isalnum(c)) out += char(std::tolower(c));
    return out;
}

TEST_F(GridOnTheScreen, TheCellsShowTheirShareOfTheWindowAndTheirNames) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    stb::qpa::testing::VideoLayer video;
    ASSERT_TRUE(video.show(kVideo));
    remote("EPG\n");
    ASSERT_TRUE(waitFor([&] { return grid->visible; }));
    const QStringList rows = cells().split('|'), widthRows =
        Mdp::getInstance()->getDataByName(Mdp::MATRIX_CELL_WIDTHS)->split('|');
    ASSERT_EQ(rows.size(), 6);

    // Where the view lays a row's cells: the content's width shared out by the cells'
    // seconds of the 16,200 (the channel's 1,800 and the window's 14,400), each cell's left
    // edge where the one before it ends; odd cells in the row's upper half, even ones in
    // the lower.
    const KvQGUIMatrixView& view = *grid->matrixView;
    const QRect box = grid->matrixView->getBoundingRect();
    const int left = box.left() + 3, top = box.top() + 1, right = box.right() - 2 * KvQPainter::getListCornerRad();
    const int contentWidth = right + 1 - left, half = view.getRowHeight() / 2;
    ASSERT_GT(half, 10);

    // The composed picture once it shows the grid: every cell's left edge found there.
    stb::screen::PictureReader reader(suiteRoot());
    stb::screen::Picture picture;
    std::string why;
    const bool shown = waitFor([&] {
        if (reader.fetch(picture, 20000) != stb::screen::ReadResult::Ok) return why = "no shot from " + reader.path(), false;
        if (picture.width != 1280 || picture.height != 720) return why = "a shot of another size", false;
        auto at = [&](int x, int y) { return picture.pixels[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)]; };
        for (int r = 0; r < rows.size(); ++r) {
            const QStringList widths = widthRows[r].split(';');
            int x = 0;
            for (int c = 0; c < widths.size(); ++c) {
                const int w = widths[c].toInt();
                int pw = int(float(contentWidth) * (float(w) / 16200.0f));
                if (x + pw > contentWidth) pw = contentWidth - x;
                if (c > 0 && pw >= 6) {
                    // A scan line through the middle of the cell's half: dark up to the
                    // edge, its light line, then the cell's colour (the name begins with
                    // a space).
                    const int y = top + (view.getRowHeight() + view.getRowGap()) * r + (c % 2 == 1 ? 0 : half) + half / 2;
                    int edge = -1;
                    for (int px = left + x - 6; px <= left + x + 6 && edge < 0; ++px)
                        if (brightest(at(px - 1, y)) < 0x20 && brightest(at(px, y)) >= 0x40 && cellColour(at(px + 2, y)))
                            edge = px;
                    if (edge < 0 || std::abs(edge - (left + x)) > 1) {
                        why = "row " + std::to_string(r) + " cell " + std::to_string(c) + ": its edge at " +
                              std::to_string(edge) + ", not " + std::to_string(left + x);
                        return false;
                    }
                }
                x += pw;
            }
        }
        return true;
    });
    const std::string png = suiteRoot() + "/grid.png";
    ASSERT_TRUE(stb::screen::savePng(picture, png)) << png;
    ASSERT_TRUE(shown) << why;

    // What a viewer reads in each half of a row: the names that show whole, before the
    // fade over the last quarter of their text's room (the cell and the next one).
    int read = 0;
    for (int r : {0, 2}) {
        const QStringList names = rows[r].split(';'), widths = widthRows[r].split(';');
        for (int upper : {1, 0}) {
            const int y = top + (view.getRowHeight() + view.getRowGap()) * r + (upper ? 0 : half);
            const std::string strip = suiteRoot() + "/row.png";
            ASSERT_TRUE(stb::screen::savePng(enlarged(picture, QRect(left, y, contentWidth, half)), strip));
            const stb::test::ProcessResult text = stb::test::readText(strip, {"--psm", "7"});
            ASSERT_EQ(text.exitStatus, 0) << stb::test::describe(text);
            int x = 0;
            for (int c = 0; c < names.size(); ++c) {
                const int pw = int(float(contentWidth) * (widths[c].toFloat() / 16200.0f));
                const int room = int(float(contentWidth) * ((widths[c].toFloat() + widths.value(c + 1).toFloat()) / 16200.0f));
                const std::string name = names[c].toStdString();
                const bool ascii = std::all_of(name.begin(), name.end(), [](unsigned char ch) { return ch < 0x80; });
                if (c > 0 && c + 1 < names.size() && c % 2 == upper && ascii && room * 3 / 4 >= 17 * int(name.size()) &&
                    x + room < contentWidth) {
                    EXPECT_NE(lettersOf(text.out).find(lettersOf(name)), std::string::npos)
                        << "row " << r << ": " << name << " in " << text.out;
                    ++read;
                }
                x += pw;
            }
        }
    }
    EXPECT_GE(read, 4) << "names read";
}

}  // namespace
