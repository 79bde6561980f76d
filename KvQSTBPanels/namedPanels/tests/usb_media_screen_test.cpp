// The USB browser and the play bar on the television, for real: our Qt plugin draws them
// on the OSD layer over the live core's pictures, and what a viewer reads off the screen
// (the screen's picture through tesseract) is the browser's title and the recording's
// name, then the play bar with the name of the recording it plays, while the recording's
// pictures move under it (read while paused, and the recording then plays on).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "KvQGUIListView.h"
#include "KvQKeys.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBUSBMedia.h"
#include "KvQSTBVideoPanel.h"
#include "KvQShapeCanvas.h"
#include "core_live_shot.h"
#include "ormelStbParts.h"
#include "proxy_live_env.h"
#include "proxy_screen_read.h"
#include "proxy_screen_env.h"
#include "usb_media_live_env.h"
#include "proxy_test_env.h"
#include "qpa/qpa_test_support.h"

namespace {

using Bar = KvQSTBVideoPanel;
using Browser = KvQSTBUSBMedia;

class BrowserOnTheScreen : public stb::test::UsbBrowserOnLiveCore {
protected:
    static void SetUpTestSuite() { startOnPlugin("usb_screen", "1280x720", "usb_media_screen_test"); }
    void SetUp() override {
        if (stb::test::underEmulator()) GTEST_SKIP() << kEmulatorSkip;
        ASSERT_NO_FATAL_FAILURE(startBrowserBox());
        // Start-up stores the screen mode it detects on this 1280x720 screen (HD, 1).
        db->setPropertyValue(db->getPropertyID(QString::fromStdString(KvQSTBSystem::ScreenRatio)), 1,
                             QStringLiteral("1"));
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(true, KvQSTBPanelFactory::getInstance()));
        ASSERT_TRUE(front->isSTBLinkOK());
        seeThroughOsd();
        ASSERT_NO_FATAL_FAILURE(plugDiskAndWatchChannelOne());
    }
    // What a viewer reads on the television now, the picture kept as "<name>.png".
    std::string readScreen(const std::string& name) {
        return stb::test::readScreen(suiteRoot(), rootDir() + "/" + name + ".png");
    }
    // Letters and digits only, in lower case: what the reader gets right whatever it
    // makes of blanks and punctuation.
    static std::string plain(const std::string& s) {
        std::string out;
        for (unsigned char c : s)
            if (std::isalnum(c)) out += char(std::tolower(c));
        return out;
    }
    // Waits until the screen reads with every one of the texts; what it read last.
    bool reads(const std::vector<QString>& texts, const std::string& name, std::string* seen) {
        return waitFor([&] {
            paint();
            *seen = readScreen(name);
            for (const QString& t : texts)
                if (plain(*seen).find(plain(t.toStdString())) == std::string::npos) return false;
            return true;
        });
    }

};

TEST_F(BrowserOnTheScreen, TheBrowserAndThePlayBarReadOnTheTelevision) {
    ASSERT_EQ(QGuiApplication::platformName(), "stbdfb");
    // A recording the box makes, kept under a name a viewer reads.
    key(KvQKey::RECORD);
    ASSERT_NE(bar(), nullptr);
    const QString made = bar()->file().chopped(3);
    ASSERT_TRUE(coreAnswered());
    ASSERT_TRUE(waitFor([&] { return sizeOf(made + ".ts") > 400000; }));
    key(KvQKey::STOP);
    ASSERT_TRUE(waitFor([&] { return log->contains("StbException with code= 2002"); })) << "no end of recording";
    ASSERT_TRUE(coreAnswered());
    key(KvQKey::OK);  // a message left, if any
    const QString name = QStringLiteral("Abendkrimi");
    for (const char* ext : {".ts", ".ndx", ".pid", ".len"})
        ASSERT_TRUE(QFile::rename(disk + "/" + made + ext, disk + "/" + name + ext)) << ext;

    proxy->showNamedPanel(QStringLiteral("USBFilePanel") + QChar(KvQSTBPanelFactory::kSeparator) +
                          QString::number(Browser::Recordings));
    auto* b = dynamic_cast<Browser*>(proxy->namedPanel);
    ASSERT_NE(b, nullptr);
    const QString title = *b->getDataByName(Browser::PANEL_NAME);
    std::string seen;
    EXPECT_TRUE(reads({title, name}, "browser", &seen)) << seen;

    ASSERT_EQ(b->fileList.size(), 1);
    b->itemList->setDataIndex(0);
    key(KvQKey::OK);
    key(KvQKey::OK);  // the first operation: play
    ASSERT_NE(bar(), nullptr);
    ASSERT_EQ(bar()->type(), Bar::PlaybackPanel);
    ASSERT_TRUE(coreAnswered());
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_TRUE(picturesMove()) << "the recording's pictures under the bar";
    EXPECT_TRUE(bar()->isVisible());
    // Read while paused: playing, the bar hides after the viewer's display time, and the
    // recording of a few seconds ends, both before a loaded machine has read a shot.
    key(KvQKey::PLAYPAUSE);
    ASSERT_TRUE(coreAnswered());
    EXPECT_TRUE(reads({name}, "play_bar", &seen)) << seen;
    key(KvQKey::PLAYPAUSE);
    ASSERT_TRUE(coreAnswered());
    EXPECT_TRUE(picturesMove()) << "the recording's pictures under the bar, played on";
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());
}

}  // namespace
