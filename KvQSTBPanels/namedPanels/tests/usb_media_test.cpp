// The USB browser on a folder disk from stb-usb, opened through the product's wiring: the
// five views list what they should in the right order and units, recordings only whole,
// names with ";", quotes, blanks, non-ASCII and control characters stay one row each and
// act on their own entry, links out of the disk are never listed, folders are entered
// and left again on the row entered from, and a deletion removes exactly one recording's
// set, never the file a play bar holds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <unistd.h>

#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuPanelDP.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBPicturePanel.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSystem.h"
#include "KvQSTBUSBMedia.h"
#include "KvQSTBVideoPanel.h"
#include "proxy_test_env.h"
#include "testing/subprocess.h"
#include "video_panel_maker.h"

namespace {

// Joins the parts of a panel request, such as a browser's view number or a play bar's file and
// folder. One file on the stick has a name that begins with this same character, so the tests also
// cover a name that contains the separator.
const QChar kSep(0x0C);

// The product's factory, with the play bars the tests build where its rows have none yet.
class Panels : public KvQSTBPanelMaker {
public:
    // Matched by prefix because the request carries its arguments after the panel's name:
    // "videoPanelPlayback" with a file goes to `bars`, "USBFilePanel" with a view number to the
    // product's factory.
    KvQSTBNamedComponent* getPanel(const QString& request) override {
        if (request.startsWith(QLatin1String("videoPanel"))) return bars.getPanel(request);
        return KvQSTBPanelFactory::getInstance()->getPanel(request);
    }
    stb::test::VideoPanelMaker bars;
};

// What the stick holds: name and size in bytes (-1: a folder).
struct Entry {
    const char* name;
    qint64 bytes;
};
const Entry kStick[] = {
    {"Zulu", -1},
    {"alpha", -1},
    {"b;dir", -1},
    {"alpha/inner.mp3", 2000},
    {"rx.ts", 3 * 1048576},
    {"rx.01ts", 2 * 1048576},
    {"rx.ndx", 1048576},
    {"rx.pid", 100},
    {"rx.len", 8},
    {"rx.1.ts", 5000},
    {"RX.ts", 6000},
    {"rx.jpg", 7000},
    {"RX.NDX", 10},
    {"y.ts", 1000},
    {"y.ndx", 10},
    {"rec;1.ts", 20 * 1048576},
    {"rec;1.ndx", 10},
    {"rec;1.pid", 10},
    {"clip \"one\".mp4", 12000},
    {"CLIP.AVI", 11 * 1048576},
    {"\x0C" "lead.mkv", 5},
    {"b.mp3", 100},
    {"A.MP3", 100},
    {"c.Mp3", 100},
    {"\xC3\xBC" "ber ' x.mp3", 100},
    {"p;q.png", 100},
    {".hidden.mp3", 100},
};

// Gives each test a wired proxy and a newly filled disk. The helpers work as a viewer would:
// open() requests a view, choose() picks an entry and operation() picks what to do with it.
// hashes() takes a picture of the disk to compare before and after.
class UsbMedia : public stb::test::ProxyTest {
protected:
    // The order matters: the browser's remembered state is cleared, the proxy wired, the stick
    // plugged and mounted, and only then are files written, since the folder they go to is derived
    // from the mount point.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ProxyTest::SetUp();
        // These three are static and outlive a test. Left as they were, a browser opened soon
        // after in the same view could start in the folder an earlier test had entered.
        KvQSTBUSBMedia::lastType = 0;
        KvQSTBUSBMedia::lastTime = 0;
        KvQSTBUSBMedia::listSelectFifo.clear();
        // A fatal failure inside a helper only returns from that helper; the macro makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(false, &panels));
        const std::string stick = rootDir() + "/stick";
        // The extra "/x" makes the stick folder itself one of the parents to create; x is not
        // created.
        stb::test::makeParents(stick + "/x");
        const auto r = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", stick, "--size", "8G"},
                                             {"STB_USB_NO_MOUNT=1"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        // Called directly, so that the mount point and the presence flag are set before the next
        // lines read them.
        system.smartUSBMount();
        // The product knows the disk by its own path; the tests reach the same folder through the
        // host path. The two checks that follow end the set-up before any file is written to a
        // path made from an empty mount point.
        disk = QString::fromStdString(hostPath(KvQSTBSystem::mountedUSB.toStdString()));
        ASSERT_FALSE(KvQSTBSystem::mountedUSB.isEmpty());
        ASSERT_EQ(KvQSTBSystem::current().curUSBDevPresent, 1);
        // A second of a tone from ffmpeg, under each music name.
        const QString tone = QString::fromStdString(rootDir()) + QStringLiteral("/tone.mp3");
        // Encoded once, next to the disk's folder and not in it, so tone.mp3 turns up in no view.
        const auto made = stb::test::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                 "sine=frequency=440:duration=1", tone.toStdString()});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        for (const Entry& e : kStick) {
            const QString path = disk + QLatin1Char('/') + QString::fromUtf8(e.name);
            if (e.bytes < 0) {
                ASSERT_TRUE(QDir().mkpath(path));
                continue;
            }
            // Compared without regard to case, so A.MP3 and c.Mp3 get real audio too. The byte
            // count in kStick is not used for these names: alpha/inner.mp3 has the tone's size,
            // not 2000.
            if (path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
                ASSERT_TRUE(QFile::copy(tone, path)) << path.toStdString();
                continue;
            }
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
            // The largest entry is 20 MiB, so the narrowing to int loses nothing. The file is
            // closed when `f` goes out of scope, before the next entry.
            f.write(QByteArray(int(e.bytes), 'r'));
        }
        // A 3 GiB file that takes no room, and links out of the disk.
        QFile big(disk + QStringLiteral("/big.mkv"));
        // The cast comes before the shift because 3 << 30 is 3221225472, more than a 32-bit int
        // holds.
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(qint64(3) << 30));
        ASSERT_EQ(::symlink("/", (disk + "/root").toUtf8().constData()), 0);
        ASSERT_EQ(::symlink("../..", (disk + "/up").toUtf8().constData()), 0);
        // This link ends in .mp3, so its name alone would pass for music; only the check of where
        // it leads can keep it out of the view.
        ASSERT_EQ(::symlink("/etc/passwd", (disk + "/passwd.mp3").toUtf8().constData()), 0);
        // The recording's parts the newest, so it heads its view.
        QFile newest(disk + "/rx.ts");
        // ReadWrite keeps the content, whereas WriteOnly would empty rx.ts and take 3 MiB off the
        // size expected for the recording. The file has to be open for its time to be set.
        ASSERT_TRUE(newest.open(QIODevice::ReadWrite));
        ASSERT_TRUE(newest.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    }
    void TearDown() override {
        delete KvQSTBScheduler::singelton;
        ProxyTest::TearDown();
    }
    // Delivers the posted events before returning, so the next line of a test sees what the key
    // has caused.
    void key(int k) {
        press(k);
        release(k);
        QCoreApplication::sendPostedEvents();
    }
    // Null when the panel on screen is not a USB browser, which is why callers assert on it first.
    // After the panel is hidden and deferred deletes have run, take a new pointer from another
    // call.
    KvQSTBUSBMedia* open(int view) {
        proxy->showNamedPanel(QStringLiteral("USBFilePanel") + kSep + QString::number(view));
        QCoreApplication::sendPostedEvents();
        return dynamic_cast<KvQSTBUSBMedia*>(proxy->namedPanel);
    }
    // A name the provider does not know and an empty value both give an empty string.
    QString value(KvQSTBUSBMedia* b, const std::string& name) {
        const QString* v = b->getDataByName(name);
        return v ? *v : QString();
    }
    QStringList rows(KvQSTBUSBMedia* b, const std::string& name) {
        // The empty case is handled apart because splitting an empty string yields one empty row.
        // A ";" left raw in a file name would count as a row break here and shift all the rows
        // after it. Empty cells between breaks are kept, so a folder without a size still holds
        // its place.
        const QString v = value(b, name);
        // The provider keeps a list's rows one a line.
        return v.isEmpty() ? QStringList() : v.split(QRegularExpression(QStringLiteral("[;\n]")));
    }
    // Moves the entry list to the named row, then OK.
    void choose(KvQSTBUSBMedia* b, const QString& name) {
        // Looks the name up in fileList, which holds the real file names, not in the shown rows,
        // where characters such as ";" may look different. This relies on rows and fileList having
        // the same order.
        int row = -1;
        for (int i = 0; i < b->fileList.size(); ++i)
            if (b->fileList[i].fileName() == name) row = i;
        ASSERT_GE(row, 0) << name.toStdString();
        b->itemList->setDataIndex(row);
        key(KvQKey::OK);
    }
    // Counts from the first operation, so it must follow choose() directly. Row 0 plays the entry;
    // row 1 deletes a recording, plays music with its folder, or starts a slide show, depending on
    // the view.
    void operation(int row) {
        for (int i = 0; i < row; ++i) key(KvQKey::CURSOR_DOWN);
        key(KvQKey::OK);
    }
    // Every file below the disk's folder with its SHA-1, links not followed.
    QMap<QString, QByteArray> hashes() {
        QMap<QString, QByteArray> out;
        // Hidden files are included, so a deletion that hit one would show. Without FollowSymlinks
        // the walk does not descend through the link to "/" into the whole file system.
        QDirIterator it(disk, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            // A link is recorded by its target, so a changed link is noticed without reading a
            // file outside the disk.
            if (it.fileInfo().isSymLink()) {
                out[p] = it.fileInfo().symLinkTarget().toUtf8();
                continue;
            }
            // Above 1 GiB only the size is recorded; reading big.mkv whole would take 3 GiB of
            // memory.
            if (it.fileInfo().size() > (qint64(1) << 30)) {
                out[p] = QByteArray::number(it.fileInfo().size());
                continue;
            }
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            out[p] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
        }
        return out;
    }
    // The main menu's row of that text chosen with the remote (DOWN from the top, OK).
    void chooseInMenu(const QString& rowText) {
        ASSERT_TRUE(menu->visible);
        // The row is found by its text, so the test does not depend on where the menu places it.
        const QString list = *menuProvider->getDataByName(KvQSTBMenuPanelDP::MENU_LIST);
        const int row = list.split(QRegularExpression(QStringLiteral("[;\n]"))).indexOf(rowText);
        ASSERT_GE(row, 0) << rowText.toStdString() << " is not among " << list.toStdString();
        // The cursor may start below or above the row, so at most one of the two loops runs. From
        // row 4 to row 1 it is three times UP. The limit of 50 turns a cursor that does not move
        // into a failed check below, not an endless loop.
        for (int n = 0; n < 50 && menu->menuList->getDataIndex() > row; ++n) key(KvQKey::CURSOR_UP);
        for (int n = 0; n < 50 && menu->menuList->getDataIndex() < row; ++n) key(KvQKey::CURSOR_DOWN);
        ASSERT_EQ(menu->menuList->getDataIndex(), row);
        key(KvQKey::OK);
        // The menu publishes a level it enters at the next turn of the event loop.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        paint();
    }
    // The unit is a text item put straight after the number: mib("11") is "11" followed by item
    // 201, gib("3.0") is "3.0" followed by item 200.
    QString mib(const char* n) { return QLatin1String(n) + text(201); }
    QString gib(const char* n) { return QLatin1String(n) + text(200); }

    Panels panels;
    QString disk;
};

// Expected rows pass through the product's own cell(), because a name with ";" or a control
// character is not listed in its raw form.
QString cellOf(const char* utf8) { return KvQGUIValueText::cell(QString::fromUtf8(utf8)); }

TEST_F(UsbMedia, EachViewListsFoldersFirstInCodeUnitOrderMatchingInAnyCase) {
    struct ViewCase {
        int view;
        std::vector<const char*> names;
    };
    const std::vector<const char*> folders = {"Zulu", "alpha", "b;dir"};
    auto withFolders = [&](std::vector<const char*> files) {
        std::vector<const char*> v = folders;
        v.insert(v.end(), files.begin(), files.end());
        return v;
    };
    // Code-unit order puts capitals before small letters: Zulu comes before alpha, and CLIP.AVI
    // before big.mkv. The name that starts with 0x0C precedes both, and the one that starts with a
    // non-ASCII letter comes last. Recordings differ: no folders, and the newest first.
    const ViewCase cases[] = {
        {KvQSTBUSBMedia::Pictures, withFolders({"p;q.png", "rx.jpg"})},
        {KvQSTBUSBMedia::Video, withFolders({"\x0C" "lead.mkv", "CLIP.AVI", "big.mkv", "clip \"one\".mp4"})},
        {KvQSTBUSBMedia::Music, withFolders({"A.MP3", "b.mp3", "c.Mp3", "\xC3\xBC" "ber ' x.mp3"})},
        {KvQSTBUSBMedia::Recordings, {"rx.ts", "rec;1.ts"}},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.view);
        KvQSTBUSBMedia* b = open(c.view);
        ASSERT_NE(b, nullptr);
        QStringList want, got;
        for (const char* n : c.names) want << cellOf(n);
        EXPECT_EQ(rows(b, KvQSTBUSBMedia::ITEM_LIST), want);
        // The rows and fileList agree one to one.
        for (const QFileInfo& f : b->fileList) got << KvQGUIValueText::cell(f.fileName());
        EXPECT_EQ(got, want);
        // Folders count too: each has a size cell, though an empty one, or sizes would slip to the
        // wrong entries.
        EXPECT_EQ(rows(b, KvQSTBUSBMedia::SIZE_LIST).size(), want.size());
        proxy->namedPanelHide();
        // Pending deleteLater() deletions are asked for by type, since no event loop is running
        // that would carry them out. The next round then starts without leftovers of this browser.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The request says "USBFilePanel", yet the component and its base panel must keep the names they
// were built with.
TEST_F(UsbMedia, TheOpenedBrowserKeepsTheNameTheFactoryGaveIt) {
    KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::AllFiles);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->basePanel, nullptr) << "built when opened";
    EXPECT_EQ(b->getName(), "KvQSTBUSBMedia");
    EXPECT_EQ(b->basePanel->getName(), "basePanel:USBPanel");
}

TEST_F(UsbMedia, AllFilesShowSizesInTheirUnitsAndNothingOffTheDisk) {
    KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::AllFiles);
    ASSERT_NE(b, nullptr);
    const QStringList names = rows(b, KvQSTBUSBMedia::ITEM_LIST);
    const QStringList sizes = rows(b, KvQSTBUSBMedia::SIZE_LIST);
    ASSERT_EQ(names.size(), sizes.size());
    QMap<QString, QString> sizeOf;
    for (int i = 0; i < names.size(); ++i) sizeOf[names[i]] = sizes[i];
    // Also proves that alpha is listed. The next check could not, because value() returns an empty
    // string for a missing key as well as for a folder without a size.
    EXPECT_EQ(names.mid(0, 3), (QStringList{"Zulu", "alpha", cellOf("b;dir")}));
    EXPECT_EQ(sizeOf.value("alpha"), QString());
    EXPECT_EQ(sizeOf.value("big.mkv"), gib("3.0"));
    EXPECT_EQ(sizeOf.value("CLIP.AVI"), mib("11"));
    EXPECT_EQ(sizeOf.value("rx.pid"), mib("0.0"));
    EXPECT_FALSE(names.contains("root"));
    EXPECT_FALSE(names.contains("up"));
    EXPECT_FALSE(names.contains("passwd.mp3"));
    EXPECT_FALSE(names.contains(".hidden.mp3"));
    for (const QString& n : names) EXPECT_FALSE(n.contains(QChar(0x0C))) << n.toStdString();
}

TEST_F(UsbMedia, RecordingSizeCountsExactlyTheSetTheRecorderWrites) {
    // These are the edges of the format. One byte below 10 MiB still shows a decimal, "10.0", and
    // exactly 10 MiB shows "10". Exactly 1 GiB stays in the smaller unit as "1024", and one byte
    // more changes to "1.0" of the larger one.
    EXPECT_EQ(KvQSTBUSBMedia::sizeText(0), mib("0.0"));
    EXPECT_EQ(KvQSTBUSBMedia::sizeText(10485759), mib("10.0"));
    EXPECT_EQ(KvQSTBUSBMedia::sizeText(10485760), mib("10"));
    EXPECT_EQ(KvQSTBUSBMedia::sizeText(1073741824), mib("1024"));
    EXPECT_EQ(KvQSTBUSBMedia::sizeText(1073741825), gib("1.0"));
    EXPECT_EQ(KvQSTBUSBMedia::sizeText(10737418240.0), gib("10"));
    KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::Recordings);
    ASSERT_NE(b, nullptr);
    // rx.ts, rx.01ts, rx.ndx, rx.pid, rx.len: 6 MiB and 108 bytes; rx.1.ts, RX.ts, RX.NDX and rx.jpg not.
    EXPECT_EQ(rows(b, KvQSTBUSBMedia::SIZE_LIST), (QStringList{mib("6.0"), mib("20")}));
    // Asks for the set directly, by the name of its .ts file. Case counts, so RX.ts and RX.NDX
    // stay out, and rx.1.ts is a recording of its own.
    QStringList set;
    for (const QFileInfo& f : KvQSTBUSBMedia::recordingSet(disk, "rx.ts")) set << f.fileName();
    EXPECT_EQ(set, (QStringList{"rx.ts", "rx.01ts", "rx.ndx", "rx.pid", "rx.len"}));
}

TEST_F(UsbMedia, FoldersAreEnteredAndLeftOnTheRowEnteredFromAndReopeningRestores) {
    KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::Music);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(value(b, KvQSTBUSBMedia::PANEL_NAME), text(233));
    choose(b, "alpha");
    EXPECT_EQ(b->currentPath, "/alpha");
    // The path's slash appears as ";" in the title value, so it is compared as one string and not
    // split with rows().
    EXPECT_EQ(value(b, KvQSTBUSBMedia::PANEL_NAME), ";alpha");
    EXPECT_EQ(rows(b, KvQSTBUSBMedia::ITEM_LIST), QStringList{"inner.mp3"});
    proxy->namedPanelHide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    b = open(KvQSTBUSBMedia::Music);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->currentPath, "/alpha");
    EXPECT_EQ(value(b, KvQSTBUSBMedia::PANEL_NAME), ";alpha");
    key(KvQKey::CURSOR_LEFT);
    EXPECT_EQ(b->currentPath, "");
    EXPECT_EQ(value(b, KvQSTBUSBMedia::PANEL_NAME), text(233));
    // The cursor returns to the folder just left: Zulu is row 0 and alpha row 1.
    EXPECT_EQ(b->itemList->getDataIndex(), 1);  // alpha
    // Traces the path step by step: "/a/b/" loses only its last slash and becomes "/a/b", the next
    // two calls give "/a" and then "", and a call on the empty path leaves it empty.
    QString p = "/a/b/";
    KvQSTBUSBMedia::exitCurrentDir(p);
    EXPECT_EQ(p, "/a/b");
    KvQSTBUSBMedia::exitCurrentDir(p);
    KvQSTBUSBMedia::exitCurrentDir(p);
    EXPECT_EQ(p, "");
    KvQSTBUSBMedia::exitCurrentDir(p);
    EXPECT_EQ(p, "");
}

TEST_F(UsbMedia, DeletingARecordingRemovesExactlyItsSetAndNothingElse) {
    struct DeleteCase {
        int view;
        const char* chosen;
        std::vector<const char*> removed;
    };
    // The cases run one after another on the same disk. The last one deletes from the view of all
    // files, so a recording goes as a whole set there too.
    const DeleteCase cases[] = {
        {KvQSTBUSBMedia::AllFiles, "CLIP.AVI", {}},  // no recording: nothing goes
        {KvQSTBUSBMedia::Recordings, "rec;1.ts", {"rec;1.ts", "rec;1.ndx", "rec;1.pid"}},
        {KvQSTBUSBMedia::AllFiles, "rx.ts", {"rx.ts", "rx.01ts", "rx.ndx", "rx.pid", "rx.len"}},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Taken anew for each case, so the files removed by an earlier case are not expected back.
        QMap<QString, QByteArray> before = hashes();
        KvQSTBUSBMedia* b = open(c.view);
        ASSERT_NE(b, nullptr);
        choose(b, QString::fromUtf8(c.chosen));
        // OK must have moved the focus to the operations; otherwise the DOWN in operation() would
        // move through the entries.
        ASSERT_TRUE(b->opList->isSelected());
        operation(1);
        for (const char* n : c.removed) {
            const QString p = disk + QLatin1Char('/') + QString::fromUtf8(n);
            EXPECT_FALSE(QFileInfo::exists(p)) << n;
            before.remove(p);
        }
        // Compares the whole disk, content included: an extra deletion, a new file or an altered
        // one would each fail here.
        EXPECT_EQ(hashes(), before);
        proxy->namedPanelHide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(UsbMedia, ARecordingThatPlaysIsNotDeletedWhateverTheSpellingOfItsFolder) {
    // The play bar holds the file through another spelling of its folder.
    proxy->showNamedPanel(QStringLiteral("videoPanelPlayback") + kSep + "rx.ts" + kSep + "/alpha/..");
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(proxy->videoPanel, nullptr);
    // Taken after the play bar has opened, so the comparison covers only what the delete operation
    // does.
    const QMap<QString, QByteArray> before = hashes();
    KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::Recordings);
    ASSERT_NE(b, nullptr);
    choose(b, "rx.ts");
    operation(1);
    EXPECT_EQ(hashes(), before);
    // The notice is item 180, a blank, and item 244 in lower case.
    EXPECT_EQ(notice(), text(180) + QLatin1Char(' ') + text(244).toLower());
}

TEST_F(UsbMedia, AVideoPlaysUnderItsOwnNameAndTheBrowserMakesWay) {
    // Each replaces the playback before it.
    for (const char* name : {"clip \"one\".mp4", "\x0C" "lead.mkv", "CLIP.AVI"}) {
        SCOPED_TRACE(name);
        KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::Video);
        ASSERT_NE(b, nullptr);
        choose(b, QString::fromUtf8(name));
        operation(0);
        auto* bar = dynamic_cast<KvQSTBVideoPanel*>(proxy->videoPanel);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->getName(), "videoPanel:Playback");
        // The name must arrive whole even when it contains the character that separates the parts
        // of a request, as the second name does.
        EXPECT_EQ(bar->file(), QString::fromUtf8(name));
        EXPECT_EQ(bar->directory(), KvQSTBSystem::mountedUSB);
        // The bar is now the named panel as well, which shows that the browser has given up its
        // place.
        EXPECT_EQ(proxy->namedPanel, proxy->videoPanel);
        EXPECT_EQ(KvQSTBUSBMedia::videoPanelPtr, proxy->videoPanel);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(UsbMedia, ARefusedPlayRequestKeepsTheBrowserOnScreen) {
    struct RefusalCase {
        const char* openBar;  // the request of the play bar already open; null: none
        int view, operationRow;
        const char* chosen;
        int noticeItem;  // 0: no notice
        bool diskGone;
    };
    // The first four cases each have a bar open that stands in the way, and all but the third have
    // a notice of their own kind. In the last one no bar is open and the disk disappears, which is
    // refused without a notice.
    const RefusalCase cases[] = {
        {"videoPanelRecord", KvQSTBUSBMedia::Video, 0, "CLIP.AVI", 175, false},
        {"videoPanelTimeshiftPause", KvQSTBUSBMedia::Recordings, 0, "rec;1.ts", 176, false},
        {"videoPanelMusic", KvQSTBUSBMedia::Video, 0, "CLIP.AVI", 244, false},
        {"videoPanelPlayback", KvQSTBUSBMedia::Music, 0, "A.MP3", 177, false},
        {nullptr, KvQSTBUSBMedia::Video, 0, "CLIP.AVI", 0, true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.chosen);
        if (c.openBar) {
            // The music bar is given a file that exists on the disk; the other bars get a plain
            // name.
            const QString file = QString::fromLatin1(c.openBar).endsWith("Music") ? "b.mp3" : "news";
            proxy->showNamedPanel(QLatin1String(c.openBar) + kSep + file + kSep + "1");
            QCoreApplication::sendPostedEvents();
            ASSERT_NE(proxy->videoPanel, nullptr);
        }
        // Null in the last case, so the comparison after the operation also proves that no new bar
        // was started.
        KvQSTBNamedComponent* bar = proxy->videoPanel;
        KvQSTBUSBMedia* b = open(c.view);
        ASSERT_NE(b, nullptr);
        choose(b, c.chosen);
        // Cleared only after the entry is chosen, so the list is filled and the refusal comes from
        // the operation itself.
        if (c.diskGone) system.curUSBDevPresent = 0;
        operation(c.operationRow);
        EXPECT_EQ(proxy->videoPanel, bar);
        EXPECT_EQ(proxy->namedPanel, b);
        EXPECT_TRUE(b->visible);
        if (c.noticeItem) {
            EXPECT_EQ(notice(), text(180) + QLatin1Char(' ') + text(c.noticeItem).toLower());
        }
        // The disk is back and any bar stopped before the next case, which would otherwise meet
        // the wrong obstacle.
        system.curUSBDevPresent = 1;
        proxy->namedPanelHide();
        if (proxy->videoPanel) proxy->stopVideoJob(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(UsbMedia, MusicPlaysWithItsFolderAddedEveryNameWhole) {
    KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::Music);
    ASSERT_NE(b, nullptr);
    choose(b, QString::fromUtf8("\xC3\xBC" "ber ' x.mp3"));
    operation(1);
    auto* bar = dynamic_cast<KvQSTBVideoPanel*>(proxy->videoPanel);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getName(), "videoPanel:Music");
    EXPECT_EQ(bar->file(), QString::fromUtf8("\xC3\xBC" "ber ' x.mp3"));
    const QString d = KvQSTBSystem::mountedUSB + QLatin1Char('/');
    // In name order, letter case ignored; the hidden file and the link out of the disk left out.
    const QStringList want = {d + "A.MP3", d + "b.mp3", d + "c.Mp3", d + QString::fromUtf8("\xC3\xBC" "ber ' x.mp3")};
    QStringList got = bar->playlist();
    // Checks membership, not position, so it holds wherever the bar places the chosen title.
    for (const QString& w : want) EXPECT_TRUE(got.contains(w)) << w.toStdString();
    for (const QString& g : got) EXPECT_FALSE(g.contains("passwd") || g.contains(".hidden")) << g.toStdString();
    // GREEN on the play bar brings the browser back in the music view, in the same folder.
    key(KvQKey::GREEN);
    // Taken from the proxy again, since the browser that started the music need not be the one now
    // on screen.
    auto* again = dynamic_cast<KvQSTBUSBMedia*>(proxy->namedPanel);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(value(again, KvQSTBUSBMedia::FILE_TYPES), "4");
    EXPECT_TRUE(again->visible);
}

TEST_F(UsbMedia, ASlideShowGetsTheFolderPicturesWholeFromTheChosenOne) {
    KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::Pictures);
    ASSERT_NE(b, nullptr);
    choose(b, "rx.jpg");
    operation(1);
    auto* viewer = dynamic_cast<KvQSTBPicturePanel*>(proxy->namedPanel);
    ASSERT_NE(viewer, nullptr);
    const QString d = KvQSTBSystem::mountedUSB + QLatin1Char('/');
    // The name with ";" has to remain one picture. The chosen rx.jpg is second in the folder,
    // hence index 1 below.
    EXPECT_EQ(viewer->fileList, (QStringList{d + "p;q.png", d + "rx.jpg"}));
    EXPECT_EQ(viewer->currentIndex, 1);
}

TEST_F(UsbMedia, UnpluggingWhileAFilePlaysLeavesNoBarWithoutItsJob) {
    KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::Video);
    ASSERT_NE(b, nullptr);
    choose(b, "CLIP.AVI");
    operation(0);
    ASSERT_NE(proxy->videoPanel, nullptr);
    // The browser is opened over the running playback, so both are there when the stick goes.
    b = open(KvQSTBUSBMedia::Video);
    ASSERT_NE(b, nullptr);
    const auto r = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "unplug"}, {"STB_USB_NO_MOUNT=1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The removal reaches the box some time after the tool has ended, so the flag is polled and
    // not read once.
    ASSERT_TRUE(waitFor([&] { return system.curUSBDevPresent == 0; }));
    // The keys of a browser that may still be up find no disk and start nothing.
    for (int k : {KvQKey::OK, KvQKey::OK, KvQKey::CURSOR_LEFT, KvQKey::EXIT}) key(k);
    QCoreApplication::sendPostedEvents();
    // Both outcomes are accepted: the bar has gone, or it is still there with a job number above
    // 0. A bar without a job is the failure.
    if (proxy->videoPanel) {
        EXPECT_GT(KvQSTBProxy::videoJobIdOf(proxy->videoPanel), 0);
    }
}

TEST_F(UsbMedia, AReopeningRestoresTheFolderWithin900SecondsOfTheBoxClockInTheSameView) {
    struct ReopenCase {
        int afterSecs, view;
        const char* folder;
    };
    // One second short of the limit restores the folder and one second past it does not. With no
    // time passed at all, another view still starts at the top.
    const ReopenCase cases[] = {
        {899, KvQSTBUSBMedia::Music, "/alpha"},
        {901, KvQSTBUSBMedia::Music, ""},
        {0, KvQSTBUSBMedia::Pictures, ""},
    };
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1798228800));
    for (const ReopenCase& c : cases) {
        SCOPED_TRACE(c.afterSecs);
        clock_->setWall(now);
        KvQSTBUSBMedia* b = open(KvQSTBUSBMedia::Music);
        ASSERT_NE(b, nullptr);
        // The first case ends in the restored /alpha, and the second opens at that same time, so
        // it starts there too. LEFT returns to the top, where choose() can find the alpha row.
        if (!b->currentPath.isEmpty()) key(KvQKey::CURSOR_LEFT);
        choose(b, "alpha");
        ASSERT_EQ(b->currentPath, "/alpha");
        proxy->namedPanelHide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // `now` carries over from case to case, so the clock is never set back. No time is added
        // between opening and hiding, so the interval is the same counted from either.
        now += std::chrono::seconds(c.afterSecs);
        clock_->setWall(now);
        b = open(c.view);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->currentPath, QLatin1String(c.folder));
        proxy->namedPanelHide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(UsbMedia, FromTheMenuEachKindHasItsRowAndLeftAtTheTopBringsTheMenuBackForTheNext) {
    key(KvQKey::MENU);
    paint();
    ASSERT_NO_FATAL_FAILURE(chooseInMenu(text(1007)));  // Media
    ASSERT_NO_FATAL_FAILURE(chooseInMenu(text(1091)));  // USB storage
    // The level that lists the kinds; each round must end here so that the next can choose its
    // row.
    const int storage = menuProvider->menuId();
    struct Kind {
        int row;   // the menu row's text
        int view;  // the browser's view, titled by its item
        int title;
        const char* first;  // the first file the view lists
    };
    const Kind kinds[] = {{1094, KvQSTBUSBMedia::Music, 233, "A.MP3"},
                          {1095, KvQSTBUSBMedia::Video, 232, "\x0C" "lead.mkv"},
                          {1096, KvQSTBUSBMedia::Pictures, 234, "p;q.png"},
                          {1093, KvQSTBUSBMedia::Recordings, 231, "rx.ts"}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.view);
        ASSERT_NO_FATAL_FAILURE(chooseInMenu(text(k.row)));
        auto* b = dynamic_cast<KvQSTBUSBMedia*>(proxy->namedPanel);
        ASSERT_NE(b, nullptr) << "no browser for the row";
        EXPECT_FALSE(menu->visible);
        EXPECT_EQ(value(b, KvQSTBUSBMedia::FILE_TYPES), QString::number(k.view));
        EXPECT_EQ(value(b, KvQSTBUSBMedia::PANEL_NAME), text(k.title));
        // Folders come first, so counting them gives the index of the first file. The check after
        // the loop guards the access when a view holds folders only.
        int files = 0;
        while (files < b->fileList.size() && b->fileList[files].isDir()) ++files;
        ASSERT_LT(files, b->fileList.size());
        EXPECT_EQ(KvQGUIValueText::cell(b->fileList[files].fileName()), cellOf(k.first));
        // LEFT at the top folder: the browser makes way and the menu is back where it was.
        key(KvQKey::CURSOR_LEFT);
        paint();
        // `b` is still read here, so nothing before this line may deliver deferred deletes.
        EXPECT_FALSE(b->visible);
        EXPECT_TRUE(menu->visible);
        EXPECT_EQ(menuProvider->menuId(), storage);
    }
}

}  // namespace

