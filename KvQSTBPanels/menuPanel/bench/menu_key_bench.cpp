// How long the box takes from a key written to the remote's FIFO to the painted menu:
// the root opened with MENU, a level change with OK and a value list with OK, each until
// the canvas has painted the new state (the aim: 150 ms each on the host). Prints the
// median and the longest of 20 rounds. Run with scripts/bench.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "menu_remote_env.h"

namespace {

using Clock = std::chrono::steady_clock;

class MenuKeys : public stb::test::MenuOnTheScreen {
protected:
    // Milliseconds from the key's line to the canvas painted in the state awaited.
    double timed(const char* line, const std::function<bool()>& done) {
        const auto start = Clock::now();
        remote(line);
        EXPECT_TRUE(waitFor(done)) << line;
        canvas->repaint();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    static void report(const char* what, std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        std::printf("%-28s median %7.1f ms  longest %7.1f ms  (aim 150 ms)\n", what, ms[ms.size() / 2], ms.back());
    }
};

TEST_F(MenuKeys, FromTheFifoToThePaintedMenu) {
    std::vector<double> root, level, values;
    for (int round = 0; round < 20; ++round) {
        root.push_back(timed("MENU\n", [&] { return menu->visible && menuProvider->menuId() == 1; }));
        level.push_back(timed("OK\n", [&] { return menuProvider->menuId() == 1001; }));
        values.push_back(timed("OK\n", [&] { return menu->valuesList->visible; }));
        remote("LEFT\n");
        ASSERT_TRUE(waitFor([&] { return menu->menuList->isSelected(); }));
        remote("MENU\n");
        ASSERT_TRUE(waitFor([&] { return !menu->visible; }));
    }
    report("menu root (MENU)", root);
    report("level change (OK)", level);
    report("value list (OK)", values);
}

}  // namespace
