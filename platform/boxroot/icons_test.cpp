// The icons of "/opt/zad/bin": every icon the code opens (the file names in its sources
// and the configuration database's menu rows) lies in a box stb-root laid, and Qt's SVG
// renderer, which the panels draw them with, reads each.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace fs = std::filesystem;

namespace {

// The icon files the product's sources name ("/opt/zad/bin/NAME.svg"); tests, which write
// pictures of their own, are left out.
std::set<std::string> iconsInSources() {
    static const std::regex icon("/opt/zad/bin/([A-Za-z0-9_]+\\.svg)");
    std::set<std::string> names;
    for (const char* top : {"KvQApplication", "KvQGUIShapes", "KvQSTBControl", "KvQSTBPanels", "core", "av", "silib",
                            "tools"}) {
        const fs::path dir = fs::path(STB_SOURCE_DIR) / top;
        if (!fs::exists(dir)) continue;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const fs::path& p = e.path();
            const std::string ext = p.extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string stem = p.stem().string();
            const bool testFile = stem.size() > 5 && stem.compare(stem.size() - 5, 5, "_test") == 0;
            if (testFile || p.string().find("/tests/") != std::string::npos) continue;
            std::ifstream in(p);
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            for (std::sregex_iterator m(s.begin(), s.end(), icon), end; m != end; ++m) names.insert((*m)[1].str());
        }
    }
    return names;
}

class Icons : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        static int argc = 1;
        static char name[] = "icons_test";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            new QGuiApplication(argc, argv);
        }
        const auto r = stb::test::runProcess({stb::test::buildPath("platform/boxroot/stb-root"), "--root", rootDir()});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
    // Fails the test unless the laid box holds a picture the renderer reads.
    void expectIcon(const std::string& name, const std::string& user) {
        const std::string file = hostPath("/opt/zad/bin/" + name);
        ASSERT_TRUE(fs::is_regular_file(file)) << name << " (" << user << ") is not in the laid box";
        QSvgRenderer renderer(QString::fromStdString(file));
        EXPECT_TRUE(renderer.isValid()) << name << " does not read as SVG";
        EXPECT_FALSE(renderer.viewBoxF().isEmpty()) << name << " has no view box";
    }
};

TEST_F(Icons, EveryIconTheSourcesOpenIsLaid) {
    const std::set<std::string> names = iconsInSources();
    // The message, text and PIN panels' icons are among them: the scan finds the sources.
    for (const char* known : {"ok_button.svg", "button_green.svg", "button_red.svg", "arrow_up.svg", "key.svg"})
        EXPECT_TRUE(names.count(known)) << known;
    for (const std::string& n : names) expectIcon(n, "named in the sources");
}

TEST_F(Icons, EveryNumericEntryOfTheMenuHasAnIconThatIsLaid) {
    const auto r = stb::test::runProcess(
        {"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_conf_1.0.db"),
         "SELECT DISTINCT m.target_name || '|' || m.icon_name FROM menu_structure m, settings s, setting_values v "
         "WHERE m.type_id=3 AND s.prop_name=m.target_name AND v.prop_id=s.prop_id AND v.prop_type=3;"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::istringstream rows(r.out);
    int entries = 0;
    for (std::string row; std::getline(rows, row);) {
        const std::string setting = row.substr(0, row.find('|')), icon = row.substr(row.find('|') + 1);
        ++entries;
        // An empty name would make the folder itself the entry's icon.
        ASSERT_FALSE(icon.empty()) << setting << " has no icon";
        expectIcon(icon, "the numeric entry of " + setting);
    }
    EXPECT_GT(entries, 0) << r.out;
}

// Every notice (a disk plugged, a channel list updated, and the warnings alike) carries the
// notice panel's one icon: it must read as a notice, not as the orange warning sign.
TEST_F(Icons, TheNoticeIconIsNoWarningSign) {
    const std::string file = hostPath("/opt/zad/bin/notify.svg");
    QSvgRenderer renderer(QString::fromStdString(file));
    ASSERT_TRUE(renderer.isValid()) << file;
    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    renderer.render(&painter);
    painter.end();
    int drawn = 0, warning = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = QColor::fromRgba(picture.pixel(x, y));
            if (c.alpha() < 128) continue;
            ++drawn;
            // Orange to yellow, strongly coloured: the hue of a warning sign.
            if (c.hsvSaturation() > 128 && c.hsvHue() >= 15 && c.hsvHue() <= 65) ++warning;
        }
    ASSERT_GT(drawn, 64 * 64 / 4) << "the icon draws little";
    EXPECT_LT(warning, drawn / 20) << warning << " of " << drawn << " pixels are a warning's orange";
}

}  // namespace
