// The main menu on the box's screen: keys written to the remote's FIFO reach the menu
// through DirectFB's input and our Qt plugin and walk it: the root, a submenu, a value
// list, back without storing, and closed. The composed picture (what the television shows,
// the video under the OSD layer) shows the menu while it is open and the video where it
// was once it closed.
#include "menu_remote_env.h"

#include <QRect>

#include <cstdint>
#include <functional>

#include "KvQGUIPanel.h"
#include "screen/picture_file.h"
#include "testing/ocr.h"

namespace {

using MenuOnTheScreen = stb::test::MenuOnTheScreen;

constexpr std::uint32_t kVideo = 0x208040;

// What the composed picture shows in a rectangle: the share of its pixels in the video's
// colour, and of light ones (the menu's texts and frame lines are light on a dark panel).
struct Look {
    double video = 1.0, light = 0.0;
};
Look look(const stb::screen::Picture& picture, const QRect& r) {
    Look seen;
    const QRect area = r.intersected(QRect(0, 0, picture.width, picture.height));
    if (area.isEmpty()) return seen;
    std::int64_t video = 0, light = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const std::uint32_t p = picture.pixels[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)];
            video += (p & 0xFFFFFFu) == kVideo;
            light += (p >> 16 & 0xFF) > 0x90 && (p >> 8 & 0xFF) > 0x90 && (p & 0xFF) > 0x90;
        }
    const double all = double(std::int64_t(area.width()) * area.height());
    seen.video = double(video) / all;
    seen.light = double(light) / all;
    return seen;
}

TEST_F(MenuOnTheScreen, TheRemotesKeysWalkTheMenu) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    stb::qpa::testing::VideoLayer video;
    ASSERT_TRUE(video.show(kVideo));
    stb::screen::PictureReader reader(suiteRoot());
    stb::screen::Picture picture;
    Look seen;
    // Waits until the composed picture in the rectangle passes; the screen composes on
    // request, so each look is a fresh picture.
    auto shows = [&](const QRect& r, const std::function<bool(const Look&)>& wanted) {
        return waitFor([&] {
            if (reader.fetch(picture, 20000) != stb::screen::ReadResult::Ok) return false;
            seen = look(picture, r);
            return wanted(seen);
        });
    };

    remote("MENU\n");
    ASSERT_TRUE(waitFor([&] { return menu->visible; }));
    EXPECT_EQ(menuProvider->menuId(), 1);
    ASSERT_NE(menu->basePanel, nullptr);
    const QRect frame = menu->basePanel->getBoundingRect();
    ASSERT_GT(frame.width(), 100) << "the menu's frame";
    ASSERT_GT(frame.height(), 100) << "the menu's frame";
    EXPECT_TRUE(shows(frame, [](const Look& l) { return l.video < 0.01 && l.light > 0.01; }))
        << "the menu covers the video on the television and its texts show: video on " << seen.video * 100
        << "%, light pixels on " << seen.light * 100 << "% of its frame " << frame.x() << "," << frame.y() << " "
        << frame.width() << "x" << frame.height();
    // What a viewer reads on the television: the menu's title and its first row.
    const std::string png = suiteRoot() + "/menu.png";
    ASSERT_TRUE(stb::screen::savePng(picture, png)) << png;
    const stb::test::ProcessResult read = stb::test::readText(png);
    ASSERT_EQ(read.exitStatus, 0) << stb::test::describe(read);
    EXPECT_NE(read.out.find("Main menu"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("Languages"), std::string::npos) << read.out;
    remote("DOWN\n");
    ASSERT_TRUE(waitFor([&] { return menu->menuList->getDataIndex() == 1; }));
    remote("UP\n");
    ASSERT_TRUE(waitFor([&] { return menu->menuList->getDataIndex() == 0; }));
    remote("OK\n");  // the first submenu
    ASSERT_TRUE(waitFor([&] { return menuProvider->menuId() == 1001; }));
    remote("OK\n");  // its first setting: the value list
    ASSERT_TRUE(waitFor([&] { return menu->valuesList->visible && menu->valuesList->isSelected(); }));
    const int language = system.curMenuLanguage;
    remote("DOWN\nLEFT\n");  // another value, then back without storing it
    ASSERT_TRUE(waitFor([&] { return menu->menuList->isSelected(); }));
    EXPECT_EQ(system.curMenuLanguage, language);
    remote("LEFT\n");
    ASSERT_TRUE(waitFor([&] { return menuProvider->menuId() == 1; }));
    EXPECT_EQ(menu->menuList->getDataIndex(), 0) << "back on the row entered from";
    remote("MENU\n");
    ASSERT_TRUE(waitFor([&] { return !menu->visible; }));
    EXPECT_TRUE(shows(frame, [](const Look& l) { return l.video > 0.99; }))
        << "the video shows again where the menu was: on " << seen.video * 100 << "% of its frame";
    EXPECT_TRUE(sent(KvQSTBCommandInterface::StoreConfigurationDatabase).empty()) << "nothing changed";
}

}  // namespace
