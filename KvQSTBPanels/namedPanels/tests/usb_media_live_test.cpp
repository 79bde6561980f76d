// The USB browser on the core's real parts, the generated air and the real clock, wired as
// start-up wires it with the product's panel factory, a folder disk plugged by stb-usb: a
// recording the box made and a video from ffmpeg play from the browser (the core's media
// job starts, its pictures reach the screen) and an MP3 plays with its folder added (its
// tone in the WAV sink);
// deleting a recording is refused while it plays, records or time-shifts, and removes
// exactly its set once its job is over.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QKeyEvent>
#include <QMap>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvQApplication.h"
#include "KvQGUIListView.h"
#include "KvQKeys.h"
#include "KvQSTBMediaPaths.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBUSBMedia.h"
#include "KvQSTBVideoPanel.h"
#include "core_live_shot.h"
#include "ormelStbParts.h"
#include "proxy_core_env.h"
#include "proxy_live_env.h"
#include "proxy_screen_env.h"
#include "usb_media_live_env.h"
#include "proxy_test_env.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "sound/audio_out.h"
#include "testing/subprocess.h"

namespace {

using Bar = KvQSTBVideoPanel;
using Browser = KvQSTBUSBMedia;

class BrowserOnLiveCore : public stb::test::UsbBrowserOnLiveCore {
protected:
    static void SetUpTestSuite() { keepDirectFB("usb_live"); }
    void SetUp() override {
        if (stb::test::underEmulator()) GTEST_SKIP() << kEmulatorSkip;
        ASSERT_NO_FATAL_FAILURE(startBrowserBox());
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(true, KvQSTBPanelFactory::getInstance()));
        ASSERT_TRUE(front->isSTBLinkOK());
        ASSERT_NO_FATAL_FAILURE(plugDiskAndWatchChannelOne());
    }
    bool grows(const QString& name) {
        const qint64 now = sizeOf(name);
        return waitFor([&] { return sizeOf(name) > now + 100000; });
    }
    Browser* open(int view) {
        proxy->showNamedPanel(QStringLiteral("USBFilePanel") + QChar(KvQSTBPanelFactory::kSeparator) +
                              QString::number(view));
        QCoreApplication::sendPostedEvents();
        return dynamic_cast<Browser*>(proxy->namedPanel);
    }
    void closeBrowser() {
        if (dynamic_cast<Browser*>(proxy->namedPanel)) proxy->namedPanelHide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Moves the entry list to the named row, then OK.
    void choose(Browser* b, const QString& name) {
        int row = -1;
        for (int i = 0; i < b->fileList.size(); ++i)
            if (b->fileList[i].fileName() == name) row = i;
        ASSERT_GE(row, 0) << name.toStdString() << " not listed";
        b->itemList->setDataIndex(row);
        key(KvQKey::OK);
    }
    // Chooses the named file, then the operation's row and OK.
    void act(Browser* b, const QString& name, int operationRow) {
        ASSERT_NO_FATAL_FAILURE(choose(b, name));
        ASSERT_TRUE(b->opList->isSelected());
        for (int i = 0; i < operationRow; ++i) key(KvQKey::CURSOR_DOWN);
        key(KvQKey::OK);
    }
    // Every file on the disk with its SHA-1 (a growing file by its name alone).
    QMap<QString, QByteArray> hashes(const QString& growing = QString()) {
        QMap<QString, QByteArray> out;
        QDirIterator it(disk, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            if (!growing.isEmpty() && it.fileInfo().fileName().startsWith(growing)) {
                out[p] = "written meanwhile";
                continue;
            }
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            out[p] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
        }
        return out;
    }
    QString refusal() { return text(180) + QLatin1Char(' ') + text(244).toLower(); }
    // A whole set as the recorder writes it; its ".ts" name.
    QString recordAndStop() {
        key(KvQKey::RECORD);
        EXPECT_NE(bar(), nullptr);
        if (!bar()) return QString();
        const QString file = bar()->file();
        EXPECT_TRUE(coreAnswered());
        EXPECT_TRUE(grows(file));
        key(KvQKey::STOP);
        EXPECT_EQ(proxy->videoPanel, nullptr);
        EXPECT_TRUE(waitFor([&] { return log->contains("StbException with code= 2002"); })) << "no end of recording";
        EXPECT_TRUE(coreAnswered());
        return file;
    }
    // The RMS of the sound written after this call, over `bytes` past a short margin.
    double rmsOfNextSound(size_t bytes = 96000) {
        const auto wait = [this](const std::function<bool()>& done) { return waitFor(done); };
        return stb::test::rmsOfNextSound(hostPath(stb::sound::wavBoxPath()), wait, bytes);
    }

};

TEST_F(BrowserOnLiveCore, ARecordingIsNotDeletedWhileItIsRecordedOrTimeShifted) {
    struct JobCase {
        int key;
        Bar::VideoPanelType type;
        const char* prefix;
    };
    const JobCase cases[] = {
        {KvQKey::RECORD, Bar::RecordPanel, "REC-"},
        {KvQKey::PLAYPAUSE, Bar::TimeshiftPanel, "TSH-"},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.prefix);
        key(c.key);
        ASSERT_NE(bar(), nullptr);
        ASSERT_EQ(bar()->type(), c.type);
        const QString file = bar()->file();
        const QString base = file.chopped(3);
        ASSERT_TRUE(file.startsWith(QLatin1String(c.prefix))) << file.toStdString();
        ASSERT_TRUE(coreAnswered());
        ASSERT_TRUE(grows(file));
        // Whole as a recording (its index and PIDs written), it is offered for deletion.
        ASSERT_TRUE(waitFor([&] { return sizeOf(base + ".ndx") > 0 && sizeOf(base + ".pid") > 0; }));
        const QMap<QString, QByteArray> before = hashes(base);
        Browser* b = open(Browser::AllFiles);
        ASSERT_NE(b, nullptr);
        ASSERT_NO_FATAL_FAILURE(act(b, file, 1));
        EXPECT_EQ(notice(), refusal());
        EXPECT_EQ(hashes(base), before);
        EXPECT_TRUE(grows(file)) << "the job stopped";
        EXPECT_NE(bar(), nullptr);
        closeBrowser();
        key(KvQKey::STOP);
        EXPECT_EQ(proxy->videoPanel, nullptr);
        ASSERT_TRUE(coreAnswered());
        key(KvQKey::OK);  // a message left, if any
    }
}

TEST_F(BrowserOnLiveCore, ARecordingPlaysFromTheBrowserIsKeptWhilePlayingAndThenDeletedWhole) {
    const QString file = recordAndStop();
    ASSERT_FALSE(file.isEmpty());
    const QString base = file.chopped(3);
    // Beside it, names the set does not hold.
    for (const QString& other : {base + ".1.ts", base + ".jpg", base.toLower() + ".TS"}) {
        QFile f(disk + QLatin1Char('/') + other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(other.toUtf8());
    }

    Browser* b = open(Browser::Recordings);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(act(b, file, 0));
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->type(), Bar::PlaybackPanel);
    EXPECT_EQ(bar()->file(), file);
    EXPECT_EQ(proxy->namedPanel, proxy->videoPanel);  // the browser made way
    ASSERT_TRUE(coreAnswered());
    EXPECT_GT(bar()->jobId(), 0);
    EXPECT_TRUE(picturesMove()) << "the recording's pictures";

    // While it plays, the browser keeps its set.
    QMap<QString, QByteArray> before = hashes();
    b = open(Browser::Recordings);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(act(b, file, 1));
    EXPECT_EQ(notice(), refusal());
    EXPECT_EQ(hashes(), before);
    closeBrowser();
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());

    // With its job over, exactly the set goes.
    b = open(Browser::Recordings);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(act(b, file, 1));
    // The recorder's set: base.ts, base.NNts, base.ndx, base.pid, base.len.
    const QRegularExpression set(QLatin1Char('^') + QRegularExpression::escape(base) +
                                 QStringLiteral("\\.(ts|[0-9][0-9]ts|ndx|pid|len)$"));
    for (auto it = before.begin(); it != before.end();)
        it = set.match(QFileInfo(it.key()).fileName()).hasMatch() ? before.erase(it) : std::next(it);
    for (const char* ext : {".ts", ".ndx", ".pid", ".len"})
        EXPECT_FALSE(QFileInfo::exists(disk + QLatin1Char('/') + base + QLatin1String(ext))) << ext;
    EXPECT_EQ(hashes(), before);
    closeBrowser();
}

// A recording set with a FIFO for one of its files (anybody's disk may hold one): the
// browser does not list it (a FIFO for the length file leaves a set without one, which is
// listed), and played all the same (a name typed into a request) the core answers at once
// and goes on answering; nothing waits for a writer of the FIFO.
TEST_F(BrowserOnLiveCore, AFifoInARecordingSetIsNotListedAndHoldsNoCore) {
    const QString file = recordAndStop();
    ASSERT_FALSE(file.isEmpty());
    const QString base = file.chopped(3);
    struct Case {
        const char* member;
        const char* name;  // the set's base name
        bool listed;
    };
    const Case cases[] = {{".ndx", "FIFO-index", false},
                          {".ts", "FIFO-data", false},
                          {".pid", "FIFO-pids", false},
                          {".len", "FIFO-length", true}};
    for (const Case& c : cases) {
        for (const char* ext : {".ts", ".ndx", ".pid", ".len"}) {
            const QString to = disk + QLatin1Char('/') + QLatin1String(c.name) + QLatin1String(ext);
            if (QLatin1String(ext) == QLatin1String(c.member))
                ASSERT_EQ(::mkfifo(QFile::encodeName(to).constData(), 0644), 0);
            else
                ASSERT_TRUE(QFile::copy(disk + QLatin1Char('/') + base + QLatin1String(ext), to));
        }
    }
    Browser* b = open(Browser::Recordings);
    ASSERT_NE(b, nullptr);
    QStringList listed;
    for (const QFileInfo& f : b->fileList) listed << f.fileName();
    EXPECT_TRUE(listed.contains(file));
    for (const Case& c : cases) EXPECT_EQ(listed.contains(QLatin1String(c.name) + QLatin1String(".ts")), c.listed) << c.name;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fifo = disk + QLatin1Char('/') + QLatin1String(c.name) + QLatin1String(c.member);
        b = open(Browser::Recordings);
        ASSERT_NE(b, nullptr);
        b->playVideoFile(QString(), QLatin1String(c.name) + QLatin1String(".ts"));
        const bool answered = coreAnswered();
        if (!answered) {
            // The core waits in open(2): a writer lets it go, so the test can end.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        ASSERT_TRUE(answered) << "the core waits for the FIFO's writer";
        if (bar()) key(KvQKey::STOP);
        EXPECT_TRUE(coreAnswered());
        key(KvQKey::OK);  // the message of a refused start, if any
        closeBrowser();
    }
    // The core still takes a zap.
    key(KvQKey::CHANNEL_UP);
    EXPECT_TRUE(coreAnswered());
    EXPECT_TRUE(picturesMove());
}

// A set whose stream list is damaged, or whose files are all empty, is reported as a
// damaged recording (not as a disk that cannot be written); one whose length file is
// damaged or missing plays, its data being whole.
TEST_F(BrowserOnLiveCore, ADamagedRecordingSaysSo) {
    const QString file = recordAndStop();
    ASSERT_FALSE(file.isEmpty());
    const QString base = file.chopped(3);
    struct Case {
        const char* name;
        const char* damaged;  // the member written with `bytes` ("" none); null bytes: left out
        const char* bytes;
        bool empty;  // every member empty
        bool plays;
    };
    const Case cases[] = {{"BAD-pid", ".pid", "no stream list\n", false, false},
                          {"BAD-empty", "", "", true, false},
                          {"BAD-len", ".len", "x\n", false, true},
                          {"BAD-len-long", ".len", "99999999999999\n", false, true},
                          {"NO-len", ".len", nullptr, false, true}};
    for (const Case& c : cases) {
        for (const char* ext : {".ts", ".ndx", ".pid", ".len"}) {
            const QString to = disk + QLatin1Char('/') + QLatin1String(c.name) + QLatin1String(ext);
            QFile f(to);
            if (c.empty || QLatin1String(ext) == QLatin1String(c.damaged)) {
                if (!c.bytes) continue;
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(c.bytes);
            } else {
                ASSERT_TRUE(QFile::copy(disk + QLatin1Char('/') + base + QLatin1String(ext), to));
            }
        }
    }
    KvQSTBMessagePanel* messages = KvQApplication::getMessagePanel();
    const QString damaged = text(210) + text(211);
    EXPECT_EQ(text(211), QStringLiteral("The recording on the USB storage is damaged or incomplete."));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Browser* b = open(Browser::Recordings);
        ASSERT_NE(b, nullptr);
        b->playVideoFile(QString(), QLatin1String(c.name) + QLatin1String(".ts"));
        ASSERT_TRUE(coreAnswered());
        if (c.plays) {
            ASSERT_NE(bar(), nullptr);
            EXPECT_TRUE(picturesMove()) << "the recording's pictures";
            EXPECT_FALSE(messages->isOpen());
            key(KvQKey::STOP);
            ASSERT_TRUE(coreAnswered());
        } else {
            ASSERT_TRUE(waitFor([&] { return messages->isOpen(); }));
            EXPECT_EQ(*messages->getDataByName(KvQSTBMessagePanel::MESSAGE_TEXT), damaged);
            key(KvQKey::OK);
            EXPECT_TRUE(coreAnswered());
        }
        EXPECT_EQ(proxy->videoPanel, nullptr);
        closeBrowser();
    }
}

// Names as a disk holds them: a Latin-1 "é" that is no UTF-8 and a name of 255 bytes (the
// most a file system takes). Each is listed (the byte that does not decode shown as
// U+FFFD), and the music and the video play from the browser.
TEST_F(BrowserOnLiveCore, NamesThatAreNoUtf8OrOf255BytesAreListedAndPlay) {
    std::string longName;
    while (longName.size() < 250) longName += "\xC3\xBC";  // "ü"
    longName += "a.mp3";
    ASSERT_EQ(longName.size(), 255u);
    struct Case {
        std::string bytes;     // the name on the disk
        const char* shown;     // its row, UTF-8
        int view;
        std::vector<std::string> make;  // ffmpeg's output options
    };
    const std::vector<Case> cases = {
        {"Caf\xE9 noir.mp3", "Caf\xEF\xBF\xBD noir.mp3", Browser::Music,
         {"-f", "lavfi", "-i", "sine=frequency=660:duration=10", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}},
        {longName, longName.c_str(), Browser::Music,
         {"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}},
        {"Urlaub am M\xFC" "ggelsee.mp4", "Urlaub am M\xEF\xBF\xBDggelsee.mp4", Browser::Video,
         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=5", "-c:v", "mpeg4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), c.make.begin(), c.make.end());
        argv.push_back(QFile::encodeName(disk).toStdString() + "/" + c.bytes);
        const auto made = stb::test::runProcess(argv);
        ASSERT_EQ(made.exitStatus, 0) << made.err;

        Browser* b = open(c.view);
        ASSERT_NE(b, nullptr);
        QString name;
        for (const QFileInfo& f : b->fileList)
            if (QFile::encodeName(f.fileName()).toStdString() == c.bytes) name = f.fileName();
        ASSERT_FALSE(name.isEmpty()) << "not listed";
        // The list view takes its rows apart at ";" or the line feeds it turns them into.
        const QStringList rows = b->getDataByName(Browser::ITEM_LIST)->split(QRegularExpression(QStringLiteral("[;\n]")));
        EXPECT_TRUE(rows.contains(QString::fromUtf8(c.shown))) << rows.join('|').toStdString();
        log->clear();
        ASSERT_NO_FATAL_FAILURE(act(b, name, 0));
        ASSERT_NE(bar(), nullptr);
        EXPECT_EQ(bar()->file(), name);
        ASSERT_TRUE(coreAnswered());
        ASSERT_NE(bar(), nullptr) << "the core refused it: " << log->lines().filter("VideoPanel").join("\n").toStdString();
        EXPECT_FALSE(log->contains("Close VideoPanel"));
        if (c.view == Browser::Music)
            EXPECT_GT(rmsOfNextSound(), 1000.0) << "its tone";
        else
            EXPECT_TRUE(picturesMove()) << "its pictures";
        key(KvQKey::STOP);
        EXPECT_EQ(proxy->videoPanel, nullptr);
        ASSERT_TRUE(coreAnswered());
        key(KvQKey::OK);  // a message left, if any
        closeBrowser();
    }
}

TEST_F(BrowserOnLiveCore, AVideoAndAnMp3PlayFromTheBrowser) {
    // Ten seconds of moving pictures with a tone, from ffmpeg, under a name with blanks and ";".
    const QString video = QStringLiteral("Urlaub; \"am See\".mp4");
    const auto made = stb::test::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10", "-f",
         "lavfi", "-i", "sine=frequency=440:duration=10", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
         (disk + QLatin1Char('/') + video).toStdString()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    Browser* v = open(Browser::Video);
    ASSERT_NE(v, nullptr);
    ASSERT_NO_FATAL_FAILURE(act(v, video, 0));
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->type(), Bar::PlaybackPanel);
    EXPECT_EQ(bar()->file(), video);
    ASSERT_TRUE(coreAnswered());
    EXPECT_GT(bar()->jobId(), 0);
    EXPECT_EQ(proxy->videoPanel, bar()) << "the core refused the video";
    EXPECT_TRUE(picturesMove()) << "the video's pictures";
    EXPECT_GT(rmsOfNextSound(), 100.0) << "the video's sound";
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());

    // In a folder, the video view enters the folder and the video plays from there.
    const QString films = QStringLiteral("Filme; 2024");
    ASSERT_TRUE(QDir().mkpath(disk + QLatin1Char('/') + films));
    const QString top = disk + QLatin1Char('/');
    ASSERT_TRUE(QFile::rename(top + video, top + films + QLatin1Char('/') + video));
    v = open(Browser::Video);
    ASSERT_NE(v, nullptr);
    ASSERT_NO_FATAL_FAILURE(choose(v, films));
    ASSERT_NO_FATAL_FAILURE(act(v, video, 0));
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->directory(), KvQSTBSystem::mountedUSB + QLatin1Char('/') + films);
    ASSERT_TRUE(coreAnswered());
    EXPECT_EQ(proxy->videoPanel, bar()) << "the core refused the video in its folder";
    EXPECT_TRUE(picturesMove()) << "the video's pictures";
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());

    const QString folder = QStringLiteral("Musik; \"neu\"");
    ASSERT_TRUE(QDir().mkpath(disk + QLatin1Char('/') + folder));
    const QStringList names = {QStringLiteral("a.mp3"), QString::fromUtf8("\xC3\xBC" "ber; x.mp3")};
    int hz = 440;
    for (const QString& n : names) {
        const auto r = stb::test::runProcess(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=" + std::to_string(hz) + ":duration=10", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3",
             (disk + QLatin1Char('/') + folder + QLatin1Char('/') + n).toStdString()});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        hz += 220;
    }
    Browser* b = open(Browser::Music);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(choose(b, folder));  // a folder is entered
    ASSERT_EQ(b->currentPath, QLatin1Char('/') + folder);
    ASSERT_NO_FATAL_FAILURE(act(b, names[1], 1));
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->type(), Bar::MusicPanel);
    EXPECT_EQ(bar()->file(), names[1]);
    ASSERT_TRUE(waitFor([&] { return bar() && !bar()->headersPending(); }));
    const QString dir = KvQSTBSystem::mountedUSB + QLatin1Char('/') + folder + QLatin1Char('/');
    for (const QString& n : names) EXPECT_TRUE(bar()->playlist().contains(dir + n)) << n.toStdString();
    ASSERT_TRUE(coreAnswered());
    EXPECT_GT(bar()->jobId(), 0);
    EXPECT_GT(rmsOfNextSound(), 1000.0) << log->lines().filter("VideoPanel").join("\n").toStdString();
    key(KvQKey::STOP);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    ASSERT_TRUE(coreAnswered());
}

}  // namespace
