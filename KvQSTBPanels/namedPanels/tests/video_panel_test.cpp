// The play bar on the product's wiring and the fake core link, with a disk from stb-usb:
// what it asks of the core for each key, answer and notice, the files it names, the disc
// watch, the music playlist, and what its labels, bar and icons show where. The live tests
// run it on the core's real parts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <climits>
#include <cstdint>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "KvQDataTimeProvider.h"
#include "KvQGUIListView.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUISVGImage.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBMediaPaths.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBVideoPanel.h"
#include "MP3FileInfo.h"
#include "proxy_test_env.h"
#include "testing/bytes_read.h"
#include "testing/case_name.h"
#include "testing/subprocess.h"
#include "video_panel_maker.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using Bar = KvQSTBVideoPanel;

// Friday 2026-12-25 20:00:00 UTC; the tests run in UTC.
constexpr qint64 kFriday20h = 1798228800;
// The maker splits a request at this form feed and open() joins the fields with it, so no field
// may contain one.
const QChar kSep(0x0C);

// Fixture of a proxy on the fake link, with a wall clock set by hand and one plugged disk. A test
// opens a bar by a factory request or a key, then reads the commands the link got with sent() and
// the texts of the bar with value().
class PlayBar : public stb::test::ProxyTest {
protected:
    // The zone is set before anything else runs, because the file names and clock labels expected
    // below are local times.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ProxyTest::SetUp();
        // From here the bar names files "-26-12-25-2000" until a test moves the clock, which is
        // what lets two recordings meet in one minute.
        clock_->setWall(stb::clock::WallTime(std::chrono::seconds(kFriday20h)));
        // The provider is one object for the whole process, so the block set here would reach into
        // later tests if TearDown did not lift it.
        KvQDataTimeProvider::getInstance()->blockSignals(true);
        // An ASSERT inside a helper leaves only the helper; the wrapper makes SetUp stop too, so
        // nothing below runs on a proxy that was not made.
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(false, &maker));
        const std::string stick = rootDir() + "/stick";
        stb::test::makeParents(stick + "/x");
        const auto r = usb({"plug", stick, "--size", "4G"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        // The mount finds the disk plugged just above and leaves its box path in mountedUSB; the
        // order matters, as the path is copied into disk on the next line.
        system.smartUSBMount();
        disk = KvQSTBSystem::mountedUSB;
        ASSERT_FALSE(disk.isEmpty());
    }
    void TearDown() override {
        // The scheduler hangs on a static pointer and not on the fixture, so it is deleted by
        // hand, before the base class takes its own parts down.
        delete KvQSTBScheduler::singelton;
        ProxyTest::TearDown();
        KvQDataTimeProvider::getInstance()->blockSignals(false);
    }
    stb::test::ProcessResult usb(std::vector<std::string> args) {
        // Puts the tool and its root in front of the caller's words: {"plug", stick} runs as tool,
        // --root, the root folder, plug, stick. The result is handed back unchecked, so each
        // caller has to look at exitStatus.
        args.insert(args.begin(), {STB_USB_TOOL, "--root", rootDir()});
        return stb::test::runProcess(args, {"STB_USB_NO_MOUNT=1"});
    }
    // One press of a remote key, let go again.
    void key(int k) {
        press(k);
        release(k);
    }
    // Null when the bar is closed or the panel is of another type. Tests ask again after a key or
    // a notice, since either can close the bar.
    Bar* bar() { return dynamic_cast<Bar*>(proxy->videoPanel); }
    // With no bar the text is empty, so a comparison fails instead of crashing. The name has to be
    // one the bar knows, as the pointer it gives is dereferenced at once.
    QString value(const std::string& name) { return bar() ? *bar()->getDataByName(name) : QString(); }
    // A request of the panel factory, as the proxy or the USB browser makes it.
    Bar* open(const QStringList& fields) {
        // An empty last field still counts: {"videoPanelPlayback", "clip.avi", ""} gives the maker
        // three fields. The posted events are delivered before the return, so an answer queued
        // earlier for another bar is handled in here as well.
        proxy->showNamedPanel(fields.join(kSep));
        QCoreApplication::sendPostedEvents();
        return bar();
    }
    // The number of each Seek so far, oldest first, negative for backwards. The same field carries
    // a speed while the bar plays or winds and a distance in seconds while it is paused.
    std::vector<int> seeks() {
        std::vector<int> v;
        for (const auto& p : sent(Cmd::Seek)) v.push_back(p.record->getVideoTimeShift());
        return v;
    }
    using ProxyTest::notice;
    // This overload alone would hide the base's notice(), which gives the message on screen; the
    // using-declaration above keeps both callable. The notice goes to the proxy, as the core's do,
    // and has been acted on when this returns.
    void notice(int code, int job) {
        link->notice(KvQSTBSettingsAccess::settings->proxyObject(), code, job);
        QCoreApplication::sendPostedEvents();
    }
    // The label of a jump step is a number and a unit text. Going by the seeks that follow, 203 is
    // the unit for seconds (15 seeks 15) and 204 the one for minutes (5 seeks 300).
    QString jumpText(int n, int item) { return QString::number(n) + QLatin1Char(' ') + text(item); }
    // The disk's path is one inside the box; files a test writes or reads itself need the host's
    // path to the same place.
    QString hostDisk() { return QString::fromStdString(hostPath(disk.toStdString())); }
    // The free bytes the folder disk reports from now on.
    void setFree(long long bytes) {
        // The simulated disk keeps its state in a text record, and only the number after "free="
        // is replaced. The path names disk1, so this works for the first disk plugged.
        const std::string record = rootDir() + "/sim/usb/disk1/disk";
        std::string state = stb::test::readFile(record);
        // Without this check a record lacking the field would pass through the replacement
        // unchanged, and the test would run on the wrong amount of space.
        ASSERT_NE(state.find("free="), std::string::npos) << state;
        state = std::regex_replace(state, std::regex("free=[0-9]+"), "free=" + std::to_string(bytes));
        ASSERT_TRUE(stb::test::writeFile(record, state));
    }
    // A widget of the bar by its component name.
    static KvQShapeComponent* widget(KvQShapeComponent* c, const QString& name) {
        // Searches depth first and returns the first widget of that name, the starting one
        // included, or null when the tree has none.
        if (c->getName() == name) return c;
        for (KvQShapeInterface* i : c->items)
            if (KvQShapeComponent* found = widget(asComponent(i), name)) return found;
        return nullptr;
    }
    // The bar's widgets carry the class name after a colon. The cast gives null both for a missing
    // widget and for one of another kind.
    static KvQGUIProgressBar* progressOf(Bar* b) {
        return dynamic_cast<KvQGUIProgressBar*>(widget(b, QStringLiteral("progBar:KvQSTBVideoPanel")));
    }
    static KvQGUISVGImage* iconOf(Bar* b, const char* name) {
        return dynamic_cast<KvQGUISVGImage*>(widget(b, QLatin1String(name) + QStringLiteral(":KvQSTBVideoPanel")));
    }

    // It keeps every request it is asked for, including those it has no panel for, so a test can
    // read what a key asked to open.
    stb::test::VideoPanelMaker maker;
    QString disk;
};

TEST_F(PlayBar, PlayPauseOnLiveTvPausesATimeShiftOfTheChannelShownAndStopBringsLiveTvBack) {
    // Read before the key, so that the start is compared with the channel on screen when the
    // viewer pressed it.
    const int channel = tuner->absChannel;
    key(KvQKey::PLAYPAUSE);
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->getName(), "videoPanel:Timeshift:Pause");
    const auto starts = sent(Cmd::StartTimeShift);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].channel, channel);
    EXPECT_EQ(QString::fromUtf8(starts[0].record->getRecordDirectory()), disk);
    const QString file = QString::fromUtf8(starts[0].record->getRecordFilename());
    EXPECT_TRUE(file.startsWith(QLatin1String("TSH-"))) << file;
    // The part between the prefix and the time depends on what the channel is showing, so only the
    // two ends of the name are checked.
    EXPECT_TRUE(file.endsWith(QLatin1String("-26-12-25-2000.ts"))) << file;
    const auto pauses = sent(Cmd::Pause);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].record->getJobID(), starts[0].id);
    // The Pause names the job that the start creates, so it has to stand behind the start in the
    // link's order.
    EXPECT_GT(link->indexOf(pauses[0].id), link->indexOf(starts[0].id));
    EXPECT_EQ(value(Bar::VIDEO_JOB_ID), QString::number(starts[0].id));
    EXPECT_EQ(bar()->state(), Bar::MediaPaused);
    // Paused, the label tells how far FORWARD and REWIND would jump; the step begins at 15
    // seconds.
    EXPECT_EQ(value(Bar::SEEK_LABEL), jumpText(15, 203));
    EXPECT_TRUE(bar()->isVisible());

    key(KvQKey::PLAYPAUSE);  // resume
    ASSERT_EQ(sent(Cmd::Resume).size(), 1u);
    EXPECT_EQ(sent(Cmd::Resume)[0].record->getJobID(), starts[0].id);
    EXPECT_EQ(bar()->state(), Bar::MediaPlaying);
    // In play the label turns from the jump step to a winding speed, and 2x is the speed the first
    // FORWARD would use.
    EXPECT_EQ(value(Bar::SEEK_LABEL), "2x");

    key(KvQKey::STOP);
    const auto stops = sent(Cmd::Stop);
    ASSERT_EQ(stops.size(), 1u) << "the proxy posts the one Stop; the bar adds none";
    EXPECT_EQ(stops[0].record->getJobID(), starts[0].id);
    EXPECT_EQ(proxy->videoPanel, nullptr);
}

TEST_F(PlayBar, TrickPlayWindsAtTheSpeedsAndJumpsByTheStepsChosen) {
    Bar* b = open({"videoPanelTimeshift", "", QString::number(tuner->absChannel)});
    ASSERT_NE(b, nullptr);
    std::vector<QString> labels;
    // Five presses for four speeds: the fifth finds 32 already reached and sends 32 again instead
    // of starting over.
    for (int i = 0; i < 5; ++i) {
        key(KvQKey::FORWARD);
        labels.push_back(value(Bar::SEEK_LABEL));
    }
    // The other direction begins at its own lowest speed, -2 and not -32. The label leaves the
    // sign out and reads 2x.
    key(KvQKey::REWIND);
    labels.push_back(value(Bar::SEEK_LABEL));
    EXPECT_EQ(seeks(), (std::vector<int>{2, 4, 16, 32, 32, -2}));
    EXPECT_EQ(labels, (std::vector<QString>{"2x", "4x", "16x", "32x", "32x", "2x"}));
    EXPECT_EQ(b->state(), Bar::MediaSeeking);

    // While winding, this key sends a Seek of speed 1 and not a Resume; the job was never paused.
    key(KvQKey::PLAYPAUSE);  // back to normal play
    EXPECT_EQ(seeks().back(), 1);
    EXPECT_EQ(b->state(), Bar::MediaPlaying);
    key(KvQKey::PLAYPAUSE);  // pause: the jumps follow the step UP picks
    ASSERT_EQ(b->state(), Bar::MediaPaused);
    // Cuts off the seven seeks of the winding part, so the list compared below holds the paused
    // jumps alone.
    const size_t before = seeks().size();
    // Each UP takes the next step of 15 s, 60 s, 5 min and 20 min, and each jump uses the step
    // shown: 15, 60, 5 * 60 = 300, and backwards -20 * 60 = -1200.
    key(KvQKey::FORWARD);
    key(KvQKey::CURSOR_UP);
    EXPECT_EQ(value(Bar::SEEK_LABEL), jumpText(60, 203));
    key(KvQKey::FORWARD);
    key(KvQKey::CURSOR_UP);
    EXPECT_EQ(value(Bar::SEEK_LABEL), jumpText(5, 204));
    key(KvQKey::FORWARD);
    key(KvQKey::CURSOR_UP);
    EXPECT_EQ(value(Bar::SEEK_LABEL), jumpText(20, 204));
    key(KvQKey::REWIND);
    // These two do not depend on the step chosen: FIRST sends -1 and LAST sends INT_MAX.
    key(KvQKey::FIRST);
    key(KvQKey::LAST);
    const std::vector<int> all = seeks();
    EXPECT_EQ(std::vector<int>(all.begin() + long(before), all.end()),
              (std::vector<int>{15, 60, 300, -1200, -1, INT_MAX}));
    // A jump moves the position only; the bar stays paused through all six.
    EXPECT_EQ(b->state(), Bar::MediaPaused);
}

TEST_F(PlayBar, RecordingsOfOneShowInOneMinuteKeepEachOthersFiles) {
    // The fields are the kind, the title, the channel, a start time and a length. The maker passes
    // on the title, the channel and the length.
    const QString request = QStringLiteral("videoPanelRecord") + kSep + "Late News" + kSep +
                            QString::number(tuner->absChannel) + kSep + "0" + kSep + "0";
    proxy->showNamedPanel(request);
    ASSERT_NE(bar(), nullptr);
    const QString first = bar()->file();
    EXPECT_EQ(first, "REC-Late_News-26-12-25-2000.ts");
    // A length of 0 does not mean an empty recording: it becomes 28800 seconds, eight hours.
    EXPECT_EQ(bar()->recordSeconds(), 28800);
    // The recorder wrote the set.
    for (const char* ext : {".ts", ".ndx", ".pid", ".len"})
        stb::test::writeFile((hostDisk() + '/' + first.chopped(3) + ext).toStdString(), "x");
    // The clock has not moved, so the second request leads to the same name. Only the files just
    // written tell the bar that the name is taken, and it adds "-2" in front of the extension.
    proxy->stopVideoJob(false);
    proxy->showNamedPanel(request);
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bar()->file(), "REC-Late_News-26-12-25-2000-2.ts");
    const auto starts = sent(Cmd::StartRecord);
    ASSERT_EQ(starts.size(), 2u);
    // The name shown and the name sent to the core have to agree, or the bar would follow a file
    // that nobody writes.
    EXPECT_EQ(QString::fromUtf8(starts[1].record->getRecordFilename()), bar()->file());
}

struct NameCase {
    const char* name;
    QString base;
    const char* prefix;
    QString expected;  // empty: only checked for its form and length
};

// The name is worked out by a static method that needs a folder to look into but no bar, so the
// box root is enough and no proxy is made.
class FileNames : public stb::test::BoxRootTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FileNames, ArePlainAndFitTheCoresPathLength) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const NameCase& c = GetParam();
    const QString dir = QStringLiteral("/media/disk1");
    stb::test::makeParents(hostPath("/media/disk1/x"));
    // 5 November 2010, 21:30 UTC.
    const QString file = Bar::jobFileName(dir, QLatin1String(c.prefix), c.base, 1288992600);
    // The long titles have no fixed expectation, since where they are cut depends on the length of
    // the folder's path; the checks below hold for them too.
    if (!c.expected.isEmpty()) {
        EXPECT_EQ(file, c.expected);
    }
    EXPECT_TRUE(file.endsWith(QLatin1String("-10-11-05-2130.ts"))) << file;
    // With the Unicode option \w takes accented letters as well; without it the long titles would
    // fail although their names are fine. A letter beyond the basic plane that was cut between its
    // two halves would not match either.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\w+-[-\\w]*\\.ts$"), QRegularExpression::UseUnicodePropertiesOption)
                    .match(file)
                    .hasMatch())
        << file;
    // The longest part file of the set still fits.
    const QString longest = dir + '/' + file.chopped(3) + QStringLiteral(".99ts");
    // The limit counts UTF-8 bytes and not characters: 250 accented letters alone are 500 bytes.
    // ".99ts" is two longer than ".ts", so a name that fits only with ".ts" is too long.
    EXPECT_LE(longest.toUtf8().size(), Bar::kMaxCorePathBytes) << longest;
}

// A title ends at a colon or an opening bracket, so "Alpha News: Evening" keeps "Alpha_News" and
// "(live)" keeps nothing. Spaces become underscores, while ampersands, semicolons, quotes and
// slashes vanish: "Tom & Jerry" loses the ampersand but keeps both spaces, which gives
// "Tom__Jerry".
INSTANTIATE_TEST_SUITE_P(
    Shows, FileNames,
    ::testing::Values(NameCase{"guide name", "Alpha News: Evening", "TSH-", "TSH-Alpha_News-10-11-05-2130.ts"},
                      NameCase{"ampersand", "Tom & Jerry", "REC-", "REC-Tom__Jerry-10-11-05-2130.ts"},
                      NameCase{"opening bracket", "(live)", "REC-", "REC--10-11-05-2130.ts"},
                      NameCase{"separators and quotes", "News; \"late\"/special", "REC-",
                               "REC-News_latespecial-10-11-05-2130.ts"},
                      NameCase{"250 accented letters", QString(250, QChar(0xE9)), "REC-", QString()},
                      NameCase{"letters beyond the basic plane", QString::fromUtf8("\xF0\x9D\x90\x80").repeated(100),
                               "REC-", QString()}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return stb::test::caseName(i.param.name); });

TEST_F(PlayBar, ARecordingInASubFolderPlaysFromThatFolder) {
    // The name holds the semicolon that parts list entries, quotes, a space and an extension in
    // capitals; all of it has to reach the core and the title unchanged.
    const QString name = QStringLiteral("Holiday; \"at sea\".TS");
    // The maker hands the name and the folder on in their encoded form, so it is the bar that has
    // to decode them before it fills the start's record.
    Bar* b = open({"videoPanelPlayback", KvQSTBMediaPaths::encode(name), KvQSTBMediaPaths::encode("/old shows")});
    ASSERT_NE(b, nullptr);
    const auto starts = sent(Cmd::StartVideo);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].record->getMediaType(), KvQSTBOutputInterface::MediaType(1));
    EXPECT_EQ(QString::fromUtf8(starts[0].record->getRecordDirectory()), disk + "/old shows");
    EXPECT_EQ(QString::fromUtf8(starts[0].record->getRecordFilename()), name);
    EXPECT_EQ(value(Bar::FILE_NAME), name);
}

TEST_F(PlayBar, PassesOnTheEventsItDoesNotHandle) {
    Bar* b = open({"videoPanelPlayback", "clip.avi", ""});
    ASSERT_NE(b, nullptr);
    bool ran = false;
    // A queued call arrives as an event posted to the bar. If the bar's event handling kept back
    // the kinds it does not know, the function would never run.
    QMetaObject::invokeMethod(b, [&ran] { ran = true; }, Qt::QueuedConnection);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ran);
}

TEST_F(PlayBar, AnAnswerQueuedForAClosedBarGivesItsRecordBack) {
    Bar* b = open({"videoPanelPlayback", "clip.avi", ""});
    ASSERT_NE(b, nullptr);
    // Any command would do; the Seek is there to have one whose answer is still outstanding when
    // the bar closes.
    key(KvQKey::FORWARD);
    const auto s = sent(Cmd::Seek);
    ASSERT_EQ(s.size(), 1u);
    proxy->stopVideoJob(false);
    link->answer(size_t(link->indexOf(s[0].id)), 0);  // queued for the bar
    // Counted with the answer queued but not delivered, so its record is still out. If deleting
    // the bar simply dropped the event, the record would stay out for good and the pool would
    // shrink with each such close.
    const size_t used = front->poolUsed();
    paint();  // the tree deletes the closed bar
    EXPECT_EQ(front->poolUsed(), used - 1);
}

TEST_F(PlayBar, ALateCloseAtOnceAnswerClosesOnlyItsOwnBar) {
    Bar* old = open({"videoPanelPlayback", "first.avi", ""});
    ASSERT_NE(old, nullptr);
    key(KvQKey::FORWARD);
    const auto s = sent(Cmd::Seek);
    ASSERT_EQ(s.size(), 1u);
    proxy->stopVideoJob(false);
    // The core no longer knows the job: its answer comes late, after the bar was closed,
    // while the viewer opens the next file.
    link->answer(size_t(link->indexOf(s[0].id)), 106);
    // Taken while the old answer still waits; opening the next bar delivers it. One record comes
    // back and one goes out, which is why the count is the same afterwards.
    const size_t used = front->poolUsed();
    Bar* newer = open({"videoPanelPlayback", "second.avi", ""});
    ASSERT_NE(newer, nullptr);
    // The old bar is closed but no paint has deleted it yet, so the two are alive together and
    // cannot share an address. That makes the later check of the sender meaningful.
    ASSERT_NE(newer, old);
    EXPECT_EQ(proxy->videoPanel, newer);
    EXPECT_EQ(front->poolUsed(), used);  // the old answer's record back, the new start's taken
    EXPECT_EQ(notice(), QString());  // nothing said of the closed bar's job
    // The newer bar takes the keys (no message of the old job in front), and its own 106
    // still closes it.
    key(KvQKey::FORWARD);
    // Two in total: the first is the closed bar's, the second shows that the key reached the newer
    // one.
    ASSERT_EQ(sent(Cmd::Seek).size(), 2u);
    EXPECT_EQ(sent(Cmd::Seek)[1].record->getSender(), newer);
    answerLast(Cmd::Seek, 106);
    EXPECT_EQ(proxy->videoPanel, nullptr);
}

TEST_F(PlayBar, AFullDiskWarnsEveryFiveSecondsUntilItCannotBeAskedWhichIsLoggedAndEndsTheWarning) {
    Bar* b = open({"videoPanelRecord", "", QString::number(tuner->absChannel), "0", "0"});
    ASSERT_NE(b, nullptr);
    // The pace while there is room: the disk is looked at every 30 seconds.
    EXPECT_EQ(b->discCheckInterval(), 30000);
    // The folder disk reports no free space left.
    const std::string record = rootDir() + "/sim/usb/disk1/disk";
    std::string state = stb::test::readFile(record);
    ASSERT_NE(state.find("free="), std::string::npos) << state;
    state = std::regex_replace(state, std::regex("free=[0-9]+"), "free=0");
    ASSERT_TRUE(stb::test::writeFile(record, state));
    advance(30000);
    // The warning gives the recording time left, here 0 seconds, and the next check then comes
    // after 5 seconds instead of 30.
    EXPECT_EQ(notice(), text(196) + " 0" + text(203));
    EXPECT_EQ(b->discCheckInterval(), 5000);

    // The disk becomes unreadable while the warning is up: the next check ends both the
    // warning and the quick checks.
    log->clear();
    // A folder that does not exist stands for a pulled disk: its free space cannot be read, which
    // is different from reading 0.
    KvQSTBSystem::mountedUSB = QStringLiteral("/media/gone");
    advance(5000);
    EXPECT_TRUE(log->contains("cannot read the free space of")) << log->lines().join('\n').toStdString();
    EXPECT_EQ(notice(), QString());
    EXPECT_EQ(b->discCheckInterval(), 30000);
    // A full slow interval more, to show that the warning does not come back while the disk stays
    // unreadable.
    advance(30000);
    EXPECT_EQ(notice(), QString());
    // The path is static and shared, so it is put back for whatever still runs after this test.
    KvQSTBSystem::mountedUSB = disk;
}

// Adds real MP3 files to the play bar's fixture. A playlist is shown at once and its headers are
// read afterwards, so tests wait with headersRead() before they look at lengths or at entries that
// should have gone.
class Music : public PlayBar {
protected:
    // One second of a tone from ffmpeg, copied under each name into the disk's folder;
    // their box paths.
    QStringList makeTracks(const QString& folder, const QStringList& names) {
        const std::string dir = hostPath((disk + folder).toStdString());
        stb::test::makeParents(dir + "/x");
        // ffmpeg runs once for the tone and its bytes are copied under each name, which keeps long
        // lists cheap.
        const std::string tone = rootDir() + "/tone.mp3";
        auto r = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=duration=1", "-c:a", "libmp3lame", "-b:a", "64k", tone});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const std::string bytes = stb::test::readFile(tone);
        QStringList paths;
        for (const QString& n : names) {
            // A name that begins with "empty" gets a file of no bytes, so no header can be found
            // in it.
            stb::test::writeFile(dir + '/' + n.toStdString(), n.startsWith(QLatin1String("empty")) ? "" : bytes);
            paths << disk + folder + '/' + n;
        }
        return paths;
    }
    // False when the time runs out or the bar has gone meanwhile; the bar is asked for anew on
    // each try because it may close while its headers are read.
    bool headersRead() {
        return waitFor([this] { return bar() && !bar()->headersPending(); });
    }
};

TEST_F(Music, NamesOfAnyKindStayOneEntryAndEmptyEntriesNeverPlay) {
    const QStringList names = {"first.mp3", "a;b \"quoted\".mp3", QString::fromUtf8("\xC3\xBC ber.mp3"), "empty.mp3"};
    const QStringList paths = makeTracks("/music", names);
    Bar* b = open({"videoPanelMusic", KvQSTBMediaPaths::encode("first.mp3"), KvQSTBMediaPaths::encode("/music")});
    ASSERT_NE(b, nullptr);
    // The file of the request starts right away, before the bar has any playlist.
    ASSERT_EQ(sent(Cmd::StartMediaJob).size(), 1u);
    // The added semicolon leaves an empty entry at the end of the list, which must not become a
    // track.
    b->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths) + ";");
    ASSERT_TRUE(headersRead());
    EXPECT_EQ(b->playlist(), paths.mid(0, 3));  // the empty file has no header
    // The list view reads its rows apart at ";" (or the line feeds it turns them into).
    const QRegularExpression rowEnd(QStringLiteral("[;\n]"));
    const QStringList rows = value(Bar::PLAY_LIST).split(rowEnd);
    // Three rows although one name contains a semicolon: a name put in raw would be split and make
    // four.
    ASSERT_EQ(rows.size(), 3) << value(Bar::PLAY_LIST);
    // The row being played has SKIP_ROW in front of its text.
    EXPECT_EQ(rows[0], KvQGUIListView::SKIP_ROW + "first.mp3");  // the one playing
    // The name with the semicolon and quotes is wrapped by cell() to stay in one row; the plain
    // name after it goes in as it is.
    EXPECT_EQ(rows[1], KvQGUIValueText::cell(names[1]));
    EXPECT_EQ(rows[2], names[2]);
    // Lengths stand beside the names by row number, so both lists need the same count, and once
    // the headers are read no row may still show "--:--".
    EXPECT_EQ(value(Bar::LEN_LIST).split(rowEnd).size(), 3);
    EXPECT_FALSE(value(Bar::LEN_LIST).contains("--:--"));

    // Added and played: the last real entry, not the empty one a trailing ";" leaves.
    b->setDataByName(Bar::ADD_N_PLAY_MUSIC, KvQSTBMediaPaths::joinList({paths[1]}) + ";");
    const auto changes = sent(Cmd::ChangeMediaSource);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(QString::fromUtf8(changes[0].record->getRecordFilename()), names[1]);
    EXPECT_EQ(QString::fromUtf8(changes[0].record->getRecordDirectory()), disk + "/music");
    // The file is already entry 1 but is added again behind the three present, and it is the new
    // entry, 3, that plays. Duplicates are kept.
    EXPECT_EQ(b->playingIndex(), 3);
    answerLast(Cmd::ChangeMediaSource, 0);
    EXPECT_EQ(proxy->videoPanel, b);
}

TEST_F(Music, AfterAPlaybackFailureTheNextTrackGetsANewMediaJob) {
    const QStringList paths = makeTracks("", {"one.mp3", "two.mp3", "three.mp3"});
    Bar* b = open({"videoPanelMusic", "one.mp3", ""});
    ASSERT_NE(b, nullptr);
    b->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
    ASSERT_TRUE(headersRead());
    // Kept because the bar's own id changes as soon as a new job replaces this one.
    const int first = b->jobId();
    notice(2007, first);  // end of a track: the job goes on with the next file
    ASSERT_EQ(sent(Cmd::ChangeMediaSource).size(), 1u);
    EXPECT_EQ(QString::fromUtf8(sent(Cmd::ChangeMediaSource)[0].record->getRecordFilename()), "two.mp3");
    notice(2008, first);  // the core has ended the job
    const auto starts = sent(Cmd::StartMediaJob);
    // After a failure there is no job left whose source could be changed, so the next track needs
    // a start of its own, and the count of source changes stays at one.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(QString::fromUtf8(starts[1].record->getRecordFilename()), "three.mp3");
    EXPECT_EQ(sent(Cmd::ChangeMediaSource).size(), 1u);
    EXPECT_EQ(b->jobId(), starts[1].id);
    EXPECT_EQ(value(Bar::VIDEO_JOB_ID), QString::number(starts[1].id));
    EXPECT_EQ(proxy->videoPanel, b);
    // Every track failing in turn closes the bar.
    notice(2008, b->jobId());
    // The id is asked for again each time, since a new job brings a new one. With the failure
    // above this makes three in a row for three tracks, and the bar gives up instead of going
    // round for ever.
    notice(2008, b->jobId());
    EXPECT_EQ(proxy->videoPanel, nullptr);
}

TEST_F(PlayBar, ATimedRecordingEndsByItsTimerTenSecondsAfterItsLength) {
    Bar* b = open({"videoPanelRecord", "Film: Part 2", QString::number(tuner->absChannel), "1798228800", "3600"});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->file(), "REC-Film-26-12-25-2000.ts");
    // The length asked for, 3600, and ten seconds on top.
    EXPECT_EQ(b->recordSeconds(), 3610);
    // One second short of the end, to show that the Stop does not come early; the next second
    // brings it.
    advance(3609 * 1000);
    EXPECT_TRUE(sent(Cmd::Stop).empty());
    advance(1000);
    const auto stops = sent(Cmd::Stop);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].record->getJobID(), b->jobId());
    // The Stop names the proxy as its sender, so the answer comes to the proxy and not to the bar
    // it is going to close.
    EXPECT_EQ(stops[0].record->getSender(), KvQSTBSettingsAccess::settings->proxyObject());
    // The timer is cut off after firing; otherwise another 3610 seconds would send a second Stop
    // to the same job.
    EXPECT_FALSE(b->recordTimerConnected());
    advance(3610 * 1000);
    EXPECT_EQ(sent(Cmd::Stop).size(), 1u);  // once
    // The core's answer to the Stop closes the bar.
    answerLast(Cmd::Stop, 0);
    EXPECT_EQ(proxy->videoPanel, nullptr);
}

// One notice of the core and what it must do to an open bar. With ownJob false the notice carries
// an id that is not the bar's, which shows whether the code acts on any job or just on the bar's
// own.
struct NoticeCase {
    const char* name;
    const char* request;
    int code;
    bool ownJob;
    bool closes;       // the bar closes at once
    bool stopsJob;     // a Stop for the job, answered to the proxy
    bool pauses;       // a Pause, and the bar stays paused and shown
};

class Notices : public PlayBar, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(Notices, ActOnTheBarAsTheirCodeSays) {
    const NoticeCase& c = GetParam();
    Bar* b = open({QLatin1String(c.request), "clip.ts", ""});
    ASSERT_NE(b, nullptr);
    // Counted before the notice, so that only what the notice itself sends is compared.
    const size_t stops = sent(Cmd::Stop).size(), pauses = sent(Cmd::Pause).size();
    // The bar's id plus 100 belongs to no job of this test.
    notice(c.code, c.ownJob ? b->jobId() : b->jobId() + 100);
    EXPECT_EQ(proxy->videoPanel == nullptr, c.closes);
    EXPECT_EQ(sent(Cmd::Stop).size() - stops, c.stopsJob ? 1u : 0u);
    EXPECT_EQ(sent(Cmd::Pause).size() - pauses, c.pauses ? 1u : 0u);
    if (c.pauses) {
        EXPECT_EQ(b->state(), Bar::MediaPaused);
        EXPECT_TRUE(b->isVisible());
        EXPECT_EQ(value(Bar::SEEK_LABEL), jumpText(15, 203));
    }
}

// 2003, 2005 and 127 come with a foreign id and still act, so they are not tied to a job. 2008 is
// given both ways: it closes the bar for its own job and leaves it alone for another. 127 only
// asks for a Stop; the bar stays until that is answered.
INSTANTIATE_TEST_SUITE_P(
    Codes, Notices,
    ::testing::Values(NoticeCase{"end of file pauses", "videoPanelPlayback", 2007, true, false, false, true},
                      NoticeCase{"stop at end closes", "videoPanelPlayback", 2003, false, true, false, false},
                      NoticeCase{"disk error closes", "videoPanelPlayback", 2005, false, true, false, false},
                      NoticeCase{"own failure closes", "videoPanelPlayback", 2008, true, true, false, false},
                      NoticeCase{"another job's failure", "videoPanelPlayback", 2008, false, false, false, false},
                      NoticeCase{"own stop closes", "videoPanelPlayback", 2002, true, true, false, false},
                      NoticeCase{"damaged index stops", "videoPanelPlayback", 127, false, false, true, false},
                      NoticeCase{"low disc says so", "videoPanelPlayback", 2001, false, false, false, false}),
    [](const ::testing::TestParamInfo<NoticeCase>& i) { return stb::test::caseName(i.param.name); });

TEST_F(Music, KeysAreAnsweredWhileAThousandHeadersAreRead) {
    const QStringList few = makeTracks("/many", {"track.mp3"});
    const std::string one = stb::test::readFile(hostPath(few[0].toStdString()));
    QStringList paths;
    for (int i = 0; i < 1000; ++i) {
        // The number is padded to four digits, so 7 becomes "0007.mp3".
        const QString p = disk + QStringLiteral("/many/%1.mp3").arg(i, 4, 10, QLatin1Char('0'));
        stb::test::writeFile(hostPath(p.toStdString()), one);
        paths << p;
    }
    Bar* b = open({"videoPanelMusic", "0000.mp3", "/many"});
    ASSERT_NE(b, nullptr);
    b->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
    // Checked with no wait in between: entries appear before their headers are read, and the ones
    // without music leave later.
    EXPECT_EQ(b->playlist().size(), 1000);  // shown at once, the details follow
    key(KvQKey::YELLOW);
    EXPECT_TRUE(b->shuffleOn());
    key(KvQKey::BLUE);
    // Repeat and shuffle exclude each other; turning repeat on switches shuffle off.
    EXPECT_TRUE(b->repeatOn());
    EXPECT_FALSE(b->shuffleOn());
    // In a playlist LAST steps to the next entry and FIRST to the one before, even with repeat on.
    key(KvQKey::LAST);
    EXPECT_EQ(b->playingIndex(), 1);
    key(KvQKey::FIRST);
    EXPECT_EQ(b->playingIndex(), 0);
    ASSERT_TRUE(headersRead());
    EXPECT_EQ(b->playlist().size(), 1000);
    EXPECT_FALSE(value(Bar::LEN_LIST).contains("--:--"));
    // RED removes the entry under the cursor.
    b->playListViewForTest()->setDataIndex(5);
    key(KvQKey::RED);
    EXPECT_EQ(b->playlist().size(), 999);
    EXPECT_FALSE(b->playlist().contains(paths[5]));
    // With repeat on, the end of a track plays it again.
    const size_t changes = sent(Cmd::ChangeMediaSource).size();
    notice(2007, b->jobId());
    ASSERT_EQ(sent(Cmd::ChangeMediaSource).size(), changes + 1);
    // Repeat wins over the list's order: the end of entry 0 asks for the same file again and not
    // for "0001.mp3".
    EXPECT_EQ(QString::fromUtf8(sent(Cmd::ChangeMediaSource).back().record->getRecordFilename()), "0000.mp3");
}

TEST_F(Music, HeadersReadForAClosedBarNeverReachTheNewOne) {
    const QStringList few = makeTracks("/many", {"track.mp3"});
    const std::string one = stb::test::readFile(hostPath(few[0].toStdString()));
    QStringList paths;
    for (int i = 0; i < 300; ++i) {
        const QString p = disk + QStringLiteral("/many/%1.mp3").arg(i, 4, 10, QLatin1Char('0'));
        stb::test::writeFile(hostPath(p.toStdString()), one);
        paths << p;
    }
    Bar* first = open({"videoPanelMusic", "0000.mp3", "/many"});
    ASSERT_NE(first, nullptr);
    first->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
    // Called straight after the list is set, with no wait for its 300 headers, so that reading can
    // still be under way when the bar is deleted.
    proxy->stopVideoJob(false);
    paint();  // deleted while its headers are read
    Bar* second = open({"videoPanelMusic", "track.mp3", "/many"});
    ASSERT_NE(second, nullptr);
    second->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(few));
    ASSERT_TRUE(headersRead());
    // Results meant for the first bar would show up here as entries, or as changes to the single
    // row, of a list they do not belong to.
    EXPECT_EQ(second->playlist(), few);
    EXPECT_EQ(value(Bar::PLAY_LIST), KvQGUIListView::SKIP_ROW + "track.mp3");
}

TEST_F(PlayBar, AHiddenBarStillTakesTheTransportKeys) {
    // Counted in seconds; the 5000 ms below is just this long.
    system.curGuiDiplayTime = 5;
    Bar* b = open({"videoPanelTimeshift", "", QString::number(tuner->absChannel)});
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible());
    advance(5000);  // a playing bar hides itself after the display time
    EXPECT_FALSE(b->visible);
    // Out of sight but still enabled, which is what lets the transport keys reach it.
    EXPECT_TRUE(b->isEnabled());
    // RIGHT needs the bar on screen; FORWARD winds and shows it.
    key(KvQKey::CURSOR_RIGHT);
    // On a bar in sight RIGHT would count; on a hidden one it must not wind unseen.
    EXPECT_TRUE(sent(Cmd::Seek).empty());
    key(KvQKey::FORWARD);
    ASSERT_EQ(sent(Cmd::Seek).size(), 1u);
    EXPECT_TRUE(b->visible);
    // Paused, it stays on screen.
    key(KvQKey::PLAYPAUSE);
    // The first press only ends the winding; it is this second one that pauses.
    key(KvQKey::PLAYPAUSE);
    ASSERT_EQ(b->state(), Bar::MediaPaused);
    // Twice the display time, to show that the paused bar's hiding is off and not merely late.
    advance(10000);
    EXPECT_TRUE(b->visible);
    // EXIT hides it and the job goes on; GREEN on the bar asks for the USB browser's music.
    key(KvQKey::EXIT);
    EXPECT_FALSE(b->visible);
    EXPECT_EQ(proxy->videoPanel, b);
    EXPECT_TRUE(sent(Cmd::Stop).empty());
    key(KvQKey::PLAYPAUSE);
    ASSERT_TRUE(b->visible);
    key(KvQKey::GREEN);
    ASSERT_FALSE(maker.requests.empty());
    // The maker has no panel of this kind and gives null, so the request is recorded and nothing
    // opens.
    EXPECT_EQ(maker.requests.back(), QStringLiteral("USBFilePanel") + kSep + "4");
}

// A file with megabytes of chained ID3v2 tags in front of its audio (one of 30 MiB held
// the screen for minutes): the bar starts it at once with no length, at the cost of one
// read of its first 819200 bytes on the GUI thread, and takes it for no music.
TEST_F(Music, ChainedTagsCostTheGuiThreadOneBoundedReadAndAreNoMusic) {
    const QStringList paths = makeTracks("/tags", {"tone.mp3"});
    std::string chained;
    // Each tag is a bare ten-byte header with a size of 0, so the next one follows directly.
    // 4194304 / 10 gives 419430 tags, just under 4 MiB. The count is passed to append() because
    // the text contains zero bytes.
    for (int i = 0; i < (4 << 20) / 10; ++i) chained.append("ID3\3\0\0\0\0\0\0", 10);
    chained += stb::test::readFile(hostPath((paths[0]).toStdString()));
    ASSERT_TRUE(stb::test::writeFile(hostPath((disk + "/tags/chained.mp3").toStdString()), chained));
    // The counter belongs to this thread, so the reading done elsewhere for the playlist does not
    // count against the limit.
    const std::int64_t before = stb::test::bytesReadByThisThread();
    Bar* b = open({"videoPanelMusic", "chained.mp3", "/tags"});
    const std::int64_t read = stb::test::bytesReadByThisThread() - before;
    ASSERT_NE(b, nullptr);
    // A negative count means that the system gives no such figure; the limit is then left out and
    // the rest of the test still runs.
    if (before >= 0) {
        // The limit comes from the search window plus some slack and not from the file's size, so
        // longer chains must not cost more.
        EXPECT_LE(read, MP3FileInfo::kSearchBytes + stb::mpa::kHeaderReadSlack + 65536);
    }
    ASSERT_EQ(sent(Cmd::StartMediaJob).size(), 1u);
    EXPECT_EQ(sent(Cmd::StartMediaJob)[0].record->getImmediate(), 0) << "no length";
    b->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList({paths[0], disk + "/tags/chained.mp3"}));
    ASSERT_TRUE(headersRead());
    // The list was given both files, but paths holds only the tone: the chained one is dropped
    // once its header turns out to be no music.
    EXPECT_EQ(b->playlist(), paths);
}

TEST_F(Music, LengthAndRatesOfThePlayingEntryShowAndAWavNamedMp3Vanishes) {
    const std::string dir = hostPath((disk + "/low").toStdString());
    stb::test::makeParents(dir + "/x");
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"low.mp3", {"-ar", "11025", "-c:a", "libmp3lame", "-b:a", "16k", "-f", "mp3"}},
             {"wave.mp3", {"-c:a", "pcm_s16le", "-f", "wav"}}}) {
        // The format is forced by -f in the arguments added below, because ffmpeg would otherwise
        // go by the extension and write a real MP3 as wave.mp3.
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=duration=75"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(dir + "/" + name);
        const auto r = stb::test::runProcess(argv);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
    Bar* b = open({"videoPanelMusic", "low.mp3", "/low"});
    ASSERT_NE(b, nullptr);
    b->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList({disk + "/low/low.mp3", disk + "/low/wave.mp3"}));
    ASSERT_TRUE(headersRead());
    EXPECT_EQ(b->playlist(), QStringList{disk + "/low/low.mp3"});
    // 11025 Hz shows as 11: whole kilohertz, with the rest cut off.
    EXPECT_EQ(value(Bar::SRATE_LABEL), "11 " + text(248));
    EXPECT_EQ(value(Bar::BRATE_LABEL), "16 " + text(247));
    // 75 seconds are 1:15, with a space in front of the one-digit minutes; the playing row's mark
    // is put on the lengths too.
    EXPECT_EQ(value(Bar::LEN_LIST), KvQGUIListView::SKIP_ROW + " 1:15");
}

struct LabelCase {
    const char* name;
    QStringList request;   // the factory's fields after the kind; "CH" stands for the channel shown
    int openedAfter;       // seconds after 20:00 at which the bar opens
    int runs;              // seconds the job runs before the slow refresh is read
    int positionResult;    // the core's answer to the position query (0: known)
    int toStart, toEnd;
    long long freeBytes;   // -1: the disk as plugged
    int value, maximum;    // the progress bar; maximum -1: not checked
    const char* start;
    const char* stop;
};

class ProgressLabels : public PlayBar, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(ProgressLabels, ShowTheClockTimesAndTheBarTheJobsPositionGives) {
    const LabelCase& c = GetParam();
    // Moves the clock before the bar opens, so that start times count from here: 5400 seconds make
    // it 21:30.
    clock_->setWall(stb::clock::WallTime(std::chrono::seconds(kFriday20h + c.openedAfter)));
    if (c.freeBytes >= 0) {
        ASSERT_NO_FATAL_FAILURE(setFree(c.freeBytes));
    }
    link->mediaPositionResult = c.positionResult;
    link->mediaToStart = c.toStart;
    link->mediaToEnd = c.toEnd;
    QStringList fields = c.request;
    // The replacement works inside every field, so no other field of a case may contain "CH".
    fields.replaceInStrings(QStringLiteral("CH"), QString::number(tuner->absChannel));
    Bar* b = open(fields);
    ASSERT_NE(b, nullptr);
    // Kept to compare after the refresh, which must not rename a playback.
    const QString title = value(Bar::FILE_NAME);
    advance(c.runs * 1000);
    b->updateShowInfo();  // the slow refresh, as its timer runs it
    KvQGUIProgressBar* bar = progressOf(b);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getProgress(), c.value);
    if (c.maximum >= 0) {
        // A recording's maximum is its length, 3610 for 3600 asked, unless the disk fills first:
        // 300000000 free bytes at 300000 a second last 1000 seconds, so 1800 + 1000 = 2800.
        EXPECT_EQ(bar->getMaxProgress(), c.maximum);
    }
    EXPECT_EQ(value(Bar::START_LABEL), c.start);
    // Labels drop the seconds: 20:00 plus 3610 seconds is 21:00:10 and shows 21:00, and 20:00 plus
    // 2800 seconds is 20:46:40 and shows 20:46.
    EXPECT_EQ(value(Bar::STOP_LABEL), c.stop);
    if (b->type() == Bar::PlaybackPanel) {
        EXPECT_EQ(value(Bar::FILE_NAME), title) << "a playback keeps its title";
    }
}

// For a time-shift and a playback the labels are the clock time less the seconds to the start and
// plus those to the end. Opened at 21:30 with 1800 and 600 this gives 21:00 and 21:40, at 1800 of
// 2400; at 20:00 with 600 and 1200 it gives 19:50 and 20:20, at 600 of 1800. With no known
// position both labels show the present time.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProgressLabels,
    ::testing::Values(
        LabelCase{"time-shift ten minutes behind live", {"videoPanelTimeshift", "", "CH"}, 5400, 0, 0, 1800, 600, -1,
                  1800, 2400, "21:00", "21:40"},
        LabelCase{"time-shift the core does not know", {"videoPanelTimeshift", "", "CH"}, 5400, 0, -1, 0, 0, -1, 0, -1,
                  "21:30", "21:30"},
        LabelCase{"playback of a video file", {"videoPanelPlayback", "clip.avi", ""}, 0, 0, 0, 600, 1200, -1, 600,
                  1800, "19:50", "20:20"},
        LabelCase{"recording with room for its length", {"videoPanelRecord", "", "CH", "0", "3600"}, 0, 1800, -1, 0, 0,
                  2000000000, 1800, 3610, "20:00", "21:00"},
        LabelCase{"recording that fills the disk first", {"videoPanelRecord", "", "CH", "0", "3600"}, 0, 1800, -1, 0, 0,
                  300000000, 1800, 2800, "20:00", "20:46"}),
    [](const ::testing::TestParamInfo<LabelCase>& i) { return stb::test::caseName(i.param.name); });

TEST_F(PlayBar, ItsPlaceFollowsTheScreenAndItsWidgetsTheirFractionsTruncated) {
    Bar* b = open({"videoPanelPlayback", "clip.avi", ""});
    ASSERT_NE(b, nullptr);
    // A reference and not a copy: assigning to it below changes the screen size the proxy itself
    // holds.
    QRect& screen = proxy->getBoundingRect();
    ASSERT_EQ(screen, QRect(0, 0, 1280, 720));
    // Written as two corners because QRect counts the right and bottom edge as inside: 64 is a
    // twentieth of 1280, and 1280 - 64 - 1 = 1215.
    EXPECT_EQ(b->getContentRect(), QRect(QPoint(64, 64), QPoint(1215, 711)));
    EXPECT_EQ(b->getBoundingRect(), QRect(QPoint(0, 64), QPoint(1279, 719))) << "its background spans the screen";
    KvQShapeComponent* base = widget(b, QStringLiteral("basePanel:KvQSTBVideoPanel"));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->getBoundingRect(), QRect(QPoint(64, 550), QPoint(1215, 678)));
    // The play icon's room runs from (524, 485) to (592, 548); its picture fills the
    // height and stands in the middle.
    KvQGUISVGImage* play = iconOf(b, "playIcon");
    ASSERT_NE(play, nullptr);
    // The room is 69 wide and 64 high, edges included, so the square picture is 64 by 64. The 5
    // columns left over put 5 / 2 = 2 in front of it: 524 + 2 = 526.
    EXPECT_EQ(play->getBoundingRect(), QRect(526, 485, 64, 64));
    // On the SD screen.
    const QRect hd = screen;
    screen = QRect(0, 0, 720, 576);
    // The bar works out its places only when told, so the new size has no effect before this call.
    b->handleDisplayChange(nullptr);
    // The same fractions of the smaller screen: a twentieth of 720 is 36, and 64/720 of 576 is
    // 51.2, cut to 51.
    EXPECT_EQ(b->getContentRect(), QRect(QPoint(36, 51), QPoint(683, 568)));
    // The HD size was saved as a copy before the change and goes back in, so that the bar and the
    // proxy end the test agreeing.
    screen = hd;
    b->handleDisplayChange(nullptr);
}

// Which way an icon's picture points: a triangle's ink grows from its tip to its base, so
// ink that grows to the right points left (-1), ink that shrinks points right (1).
int pointing(const std::string& hostFile) {
    QSvgRenderer svg(QString::fromStdString(hostFile));
    // 99 is no direction, so a picture that cannot be read fails the comparison with either side.
    if (!svg.isValid()) return 99;
    QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds whatever was in memory, and leftovers would count as ink.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    svg.render(&p);
    p.end();
    // The number of more than half opaque pixels in each column, so faint edges do not count.
    std::vector<int> ink(64, 0);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 64; ++y) ink[size_t(x)] += qAlpha(picture.pixel(x, y)) > 128;
    int grows = 0, shrinks = 0;
    for (size_t x = 1; x < ink.size(); ++x) {
        // Steps into and out of empty columns are left out, since a triangle's upright edge
        // against the background would look like growing or shrinking.
        if (!ink[x - 1] || !ink[x]) continue;
        grows += ink[x] > ink[x - 1];
        shrinks += ink[x] < ink[x - 1];
    }
    // Columns are counted and not amounts, so one big step weighs no more than a small one. Equal
    // counts, as a square gives, mean no direction.
    return grows > shrinks ? -1 : shrinks > grows ? 1 : 0;
}

TEST_F(PlayBar, TheTransportIconsLeadBackOnTheLeftAndOnOnTheRightAndBlendOverThePicture) {
    struct Row {
        QStringList request;
        std::vector<const char*> icons;  // left to right; those before "pauseIcon" lead back, after "stopIcon" on
    };
    const Row rows[] = {
        {{"videoPanelPlayback", "clip.avi", ""},
         {"lastIcon", "fbackwIcon", "pauseIcon", "stopIcon", "fforwIcon", "firstIcon"}},
        {{"videoPanelMusic", "one.mp3", ""}, {"lastIcon", "pauseIcon", "stopIcon", "firstIcon"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request.first().toStdString());
        Bar* b = open(r.request);
        ASSERT_NE(b, nullptr);
        int left = -1;
        int side = -1;  // -1 before the play and stop icons, 0 between, 1 after
        for (const char* name : r.icons) {
            SCOPED_TRACE(name);
            KvQGUISVGImage* icon = iconOf(b, name);
            ASSERT_NE(icon, nullptr);
            EXPECT_TRUE(icon->visible);
            // Strictly further right than the icon before, so two icons at the same place fail
            // too. The -1 at the start lets the first one stand at 0.
            EXPECT_GT(icon->getBoundingRect().left(), left) << "out of the row's order";
            left = icon->getBoundingRect().left();
            EXPECT_TRUE(icon->transparent) << "drawn onto the bar's background colour";
            // Set before the check, so the pause icon itself is not asked for a direction; the
            // stop icon switches to 1 only after the check and is spared the same way.
            if (std::string(name) == "pauseIcon") side = 0;
            if (side != 0) {
                EXPECT_EQ(pointing(hostPath(icon->getFileName().toStdString())), side)
                    << icon->getFileName().toStdString();
            }
            if (std::string(name) == "stopIcon") side = 1;
        }
        for (const char* mark : {"forwMarkIcon", "backwMarkIcon"}) {
            // A bar may lack these marks; one that has them draws them opaque, unlike the row of
            // transport icons.
            if (KvQGUISVGImage* icon = iconOf(b, mark)) {
                EXPECT_FALSE(icon->transparent) << mark;
            }
        }
        proxy->stopVideoJob(false);
        // Deletes the closed bar before the next kind opens, so each row starts with a tree of its
        // own.
        paint();
    }
}

TEST_F(Music, ThePositionLabelCountsMinutesAndThenHours) {
    Bar* b = open({"videoPanelMusic", "one.mp3", ""});
    ASSERT_NE(b, nullptr);
    link->mediaPositionResult = 0;
    for (const auto& [seconds, shown] : std::vector<std::pair<int, const char*>>{
             {0, "0:00"}, {65, "1:05"}, {3599, "59:59"}, {3600, "1:00:00"}}) {
        link->mediaToStart = seconds;
        // The position label has a quicker refresh than the slow one: 250 ms are enough for it to
        // ask the link again.
        advance(250);
        EXPECT_EQ(value(Bar::POS_LABEL), shown) << seconds;
    }
}

struct EmptiedCase {
    const char* name;
    bool byRed;  // RED on the only entry; else the end of a track once every header failed
};

class EmptiedPlaylist : public Music, public ::testing::WithParamInterface<EmptiedCase> {};

TEST_P(EmptiedPlaylist, StopsTheMusicJobAsStopDoes) {
    const EmptiedCase& c = GetParam();
    const QStringList paths = makeTracks("/music", {c.byRed ? "one.mp3" : "empty.mp3"});
    // The request wants the bare file name, so the part after the last slash is cut out of the box
    // path.
    Bar* b = open({"videoPanelMusic", paths[0].mid(paths[0].lastIndexOf('/') + 1), "/music"});
    ASSERT_NE(b, nullptr);
    // Taken now, because the bar is closed by the time the Stop is compared with it.
    const int job = b->jobId();
    b->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
    ASSERT_TRUE(headersRead());
    // The file without a header has already left the list, while the job started for it at the
    // opening still runs; its end then finds nothing to go on to.
    ASSERT_EQ(b->playlist().size(), c.byRed ? 1 : 0);
    if (c.byRed)
        key(KvQKey::RED);
    else
        notice(2007, job);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    const auto stops = sent(Cmd::Stop);
    ASSERT_EQ(stops.size(), 1u) << "the music job goes on with nothing on screen";
    EXPECT_EQ(stops[0].record->getJobID(), job);
    EXPECT_EQ(stops[0].record->getSender(), KvQSTBSettingsAccess::settings->proxyObject());
    // No source change may slip out ahead of the Stop, as there is no entry left to play.
    EXPECT_TRUE(sent(Cmd::ChangeMediaSource).empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, EmptiedPlaylist,
                         ::testing::Values(EmptiedCase{"red on the only entry", true},
                                           EmptiedCase{"end of a track with no valid header left", false}),
                         [](const ::testing::TestParamInfo<EmptiedCase>& i) {
                             return stb::test::caseName(i.param.name);
                         });

struct RemovalCase {
    const char* name;
    int playing;  // the entry playing when RED comes
    int cursor;   // the entry RED removes
    int playingAfter;
};

class RemovingAnEntry : public Music, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovingAnEntry, BesideThePlayingOneLetsItPlayOnMarked) {
    const RemovalCase& c = GetParam();
    const QStringList names = {"one.mp3", "two.mp3", "three.mp3"};
    const QStringList paths = makeTracks("/music", names);
    Bar* b = open({"videoPanelMusic", "one.mp3", "/music"});
    ASSERT_NE(b, nullptr);
    b->setDataByName(Bar::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
    ASSERT_TRUE(headersRead());
    // LAST moves on one entry per press, so this many presses from entry 0 reach the one wanted.
    for (int i = 0; i < c.playing; ++i) key(KvQKey::LAST);
    ASSERT_EQ(b->playingIndex(), c.playing);
    const QString playing = b->file();
    // Counted after those steps, which send source changes of their own.
    const size_t changes = sent(Cmd::ChangeMediaSource).size(), starts = sent(Cmd::StartMediaJob).size();
    b->playListViewForTest()->setDataIndex(c.cursor);
    // RED removes whatever the cursor is on, so a cursor that did not move would make the test
    // pass or fail for the wrong entry.
    ASSERT_EQ(b->playListViewForTest()->getDataIndex(), c.cursor);
    key(KvQKey::RED);
    EXPECT_EQ(sent(Cmd::ChangeMediaSource).size(), changes) << "the playing track started again";
    EXPECT_EQ(sent(Cmd::StartMediaJob).size(), starts);
    EXPECT_EQ(b->file(), playing);
    // An entry removed above the playing one shifts its index down by one, 2 to 1 or 1 to 0; one
    // removed below leaves it.
    EXPECT_EQ(b->playingIndex(), c.playingAfter);
    QStringList left = paths;
    left.removeAt(c.cursor);
    EXPECT_EQ(b->playlist(), left);
    const QStringList rows = value(Bar::PLAY_LIST).split(QRegularExpression(QStringLiteral("[;\n]")));
    ASSERT_EQ(rows.size(), 2);
    // The mark has to move along with the track; left at the old row number it would point at its
    // neighbour.
    EXPECT_EQ(rows[c.playingAfter], KvQGUIListView::SKIP_ROW + playing);
}

// The first case also covers the list's edge: the entry removed is the very first, and the playing
// one takes its place at 0.
INSTANTIATE_TEST_SUITE_P(Places, RemovingAnEntry,
                         ::testing::Values(RemovalCase{"just above the playing one", 1, 0, 0},
                                           RemovalCase{"two above the playing one", 2, 0, 1},
                                           RemovalCase{"below the playing one", 0, 2, 0}),
                         [](const ::testing::TestParamInfo<RemovalCase>& i) {
                             return stb::test::caseName(i.param.name);
                         });

}  // namespace
