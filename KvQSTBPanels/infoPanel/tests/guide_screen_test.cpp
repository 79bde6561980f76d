// The programme-guide grid on the box's screen: EPG written to the remote's FIFO opens the
// grid on the canvas on our Qt plugin over the video layer, and the composed picture (what
// the television shows, as `stb-screen --shot` takes it) holds the cells where their share
// of the window puts them and the names a viewer reads there, and after cursor moves no
// see-through pixel inside the grid's frame. The proxy runs on the fake core link over the
// generated air's guide.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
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
#include "KvQGUIPanel.h"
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

// What the cursor's moves leave on the television: the grid's frame hides the video
// behind it everywhere (no see-through pixel where a text's fade ends), and every row's
// channel name keeps its whole column, as solid as where it begins, whatever the
// programme beside it leaves of the half-line.
TEST_F(GridOnTheScreen, AfterCursorMovesTheFrameHidesTheVideoAndEachNameKeepsItsColumn) {
    constexpr std::uint32_t kMagenta = 0xFF00FF;  // no colour of the theme
    stb::qpa::testing::VideoLayer video;
    ASSERT_TRUE(video.show(kMagenta));
    remote("EPG\n");
    ASSERT_TRUE(waitFor([&] { return grid->visible; }));
    remote("RIGHT\nDOWN\nRIGHT\nDOWN\n");
    KvQGUIMatrixView& view = *grid->matrixView;
    ASSERT_TRUE(waitFor([&] { return view.getSelectedRow() == 2 && view.getLastSelectedRow() == 1; }))
        << "the four keys taken";
    ASSERT_GT(view.getSelectedColumn(), 0);

    const QRect box = view.getBoundingRect();
    const int left = box.left() + 3, top = box.top() + 1, right = box.right() - 2 * KvQPainter::getListCornerRad();
    const int contentWidth = right + 1 - left, half = view.getRowHeight() / 2,
              pitch = view.getRowHeight() + view.getRowGap();
    const int column = int(float(contentWidth) * (1800.0f / 16200.0f));  // the names' column, in pixels
    auto at = [](const stb::screen::Picture& p, int x, int y) { return stb::qpa::testing::rgbAt(p, x, y); };
    auto orange = [](std::uint32_t c) {
        return int(c >> 16 & 0xFF) >= 0xC0 && int(c >> 8 & 0xFF) >= 0x50 && int(c >> 8 & 0xFF) <= 0xB0 &&
               int(c & 0xFF) <= 0x50;
    };
    // The cursor row's frame is orange: on the picture it is row 2's, not row 0's any more.
    auto cursorFrameOn = [&](const stb::screen::Picture& p, int row) {
        const int y = top + pitch * row + half;
        for (int x = box.left() - 6; x <= left + 6; ++x)
            if (orange(at(p, x, y))) return true;
        return false;
    };
    stb::screen::PictureReader reader(suiteRoot());
    stb::screen::Picture picture;
    ASSERT_TRUE(waitFor([&] {
        return reader.fetch(picture, 20000) == stb::screen::ReadResult::Ok && picture.width == 1280 &&
               picture.height == 720 && cursorFrameOn(picture, 2) && !cursorFrameOn(picture, 0);
    })) << "a picture with the cursor moved, from "
        << reader.path();
    const std::string png = suiteRoot() + "/grid-moved.png";
    ASSERT_TRUE(stb::screen::savePng(picture, png)) << png;

    // Inside the frame (the panel within its border, so its round corners aside), no pixel
    // lets the video through, not even in part.
    const QRect panel = grid->basePanel->getBoundingRect();
    const int border = KvQPainter::getBorderDim();
    int seen = 0;
    QPoint first;
    for (int y = panel.top() + border; y <= panel.bottom() - border; ++y)
        for (int x = panel.left() + border; x <= panel.right() - border; ++x) {
            const std::uint32_t c = at(picture, x, y);
            const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
            if (r > g + 40 && b > g + 40 && seen++ == 0) first = QPoint(x, y);
        }
    EXPECT_EQ(seen, 0) << "see-through pixels in the grid's frame, the first at " << first.x() << "," << first.y()
                       << " (" << png << ")";

    // Each name as the view lays it out, drawn alone: where its glyphs are solid, the
    // picture must show the name's colour as strongly at the column's end as at its start.
    QFont font = KvQPainter::labelFont;
    font.setPixelSize(view.getFontPixelSize());
    const QList<QStringList>& rows = view.getCells();
    ASSERT_EQ(rows.size(), 6);
    int checked = 0;
    for (int r = 0; r < rows.size(); ++r) {
        const QString name = rows[r].value(0);
        const QStringList widths =
            Mdp::getInstance()->getDataByName(Mdp::MATRIX_CELL_WIDTHS)->split('|').value(r).split(';');
        const int next = widths.value(1).toInt();
        const int room = next == 0 ? contentWidth : int(float(contentWidth) * (float(1800 + next) / 16200.0f));
        if (QFontMetrics(font).horizontalAdvance(name) <= column) continue;  // ends inside its column
        QImage alone(room, half, QImage::Format_ARGB32_Premultiplied);
        alone.fill(Qt::transparent);
        {
            QPainter p(&alone);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRect(0, 0, room, half), Qt::AlignLeft | Qt::AlignVCenter, name);
        }
        const int y0 = top + pitch * r + half;  // the names' half-line, the lower one
        auto solid = [&](int x, int y) {
            return x > 0 && x + 1 < column && qAlpha(alone.pixel(x, y)) == 255 &&
                   qAlpha(alone.pixel(x - 1, y)) == 255 && qAlpha(alone.pixel(x + 1, y)) == 255;
        };
        int strongest = 0, weakestLate = 255;
        QPoint weak;
        for (int y = 0; y < half; ++y)
            for (int x = 0; x < column; ++x) {
                if (!solid(x, y)) continue;
                const int bright = brightest(at(picture, left + x, y0 + y));
                if (x < column / 2) strongest = std::max(strongest, bright);
                if (x >= column - column / 4 && bright < weakestLate)
                    weakestLate = bright, weak = QPoint(left + x, y0 + y);
            }
        ASSERT_GT(strongest, 0x40) << name.toStdString();
        EXPECT_GE(weakestLate * 100, strongest * 85)
            << "row " << r << " " << name.toStdString() << ": faded inside its column at " << weak.x() << ","
            << weak.y() << " (" << png << ")";
        ++checked;
    }
    EXPECT_GE(checked, 2) << "names longer than their column";
}

}  // namespace
