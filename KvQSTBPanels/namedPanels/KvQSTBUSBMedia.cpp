/*
 * Browses the files of the mounted USB disk and starts playback, picture shows or deletion for the
 * chosen one. The value under FILE_TYPES selects the view; updateUSBFileList refreshes the disk
 * figures and fills the name and size columns for the current folder, with fileList holding the
 * entry behind each row. Confirming a folder enters it, while confirming a file opens the
 * operation list, whose choice handleDataEvent turns into a request to the panel maker or a
 * deletion. Static members keep the last folder, row and view, so a panel opened soon afterwards
 * can continue there. Disk access uses host paths, play requests use box paths.
 */
#include "KvQSTBUSBMedia.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QRegularExpression>

#include <chrono>

#include "KvQFileNames.h"
#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBMediaPaths.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBPanelFrame.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSystem.h"
#include "KvQSTBVideoPanel.h"
#include "KvQShapeCanvas.h"
#include "clock/clock.h"

const std::string KvQSTBUSBMedia::PANEL_NAME = "select_text";
const std::string KvQSTBUSBMedia::ITEM_LIST = "item_list";
const std::string KvQSTBUSBMedia::OPERATION_LIST = "operation_list";
const std::string KvQSTBUSBMedia::HELP_LABEL = "help_label";
const std::string KvQSTBUSBMedia::SIZE_LIST = "size_list";
const std::string KvQSTBUSBMedia::FILE_TYPES = "file_types";
const std::string KvQSTBUSBMedia::USED_DISC_SPACE = "used_disc_space";
const std::string KvQSTBUSBMedia::DISC_SIZE = "disc_size";
const std::string KvQSTBUSBMedia::FREE_SIZE = "free_size";

// These outlive the panel and are shared by all its instances. updateUSBFileList records the place
// and buildWidgets decides whether it still applies.
QString KvQSTBUSBMedia::lastPath;
int KvQSTBUSBMedia::lastFileIdx = 0;
int KvQSTBUSBMedia::lastType = 0;
uint32_t KvQSTBUSBMedia::lastTime = 0;
// Used as a stack despite its name: entering row 3 and then row 1 leaves 3, 1, and LEFT takes back
// 1 first, then 3. It is kept across a restored opening so that the way out still finds its rows.
QList<int> KvQSTBUSBMedia::listSelectFifo;
// Remembers which play bar this browser started; here it is only compared with the proxy's current
// one, not followed.
KvQSTBNamedComponent* KvQSTBUSBMedia::videoPanelPtr = nullptr;

namespace {

// Notices stay for five seconds, those about music for two; the last place is kept for 900
// seconds, a quarter of an hour.
constexpr int kNoticeMs = 5000, kMusicNoticeMs = 2000, kRestoreSecs = 900;
// Language items indexed by the number under FILE_TYPES, 0 to 4. A new view needs an entry here
// and wider bounds in view and setPanelName.
const int kViewTitles[] = {168, 231, 234, 232, 233};

KvQSTBProxy* proxy() { return KvQSTBPanelFrame::proxy(); }

// The panels the wiring installed, the factory's own without one.
KvQSTBPanelMaker* maker() {
    return KvQSTBProxy::panelMaker ? KvQSTBProxy::panelMaker : KvQSTBPanelFactory::getInstance();
}

// Box paths have to pass through here before QFileInfo or QDir sees them.
QString hostOf(const QString& boxPath) { return KvQFileNames::hostPath(boxPath); }

// The notice that music goes to the open play bar.
QString addingText() {
    KvQSTBDatabase* db = KvQSTBDatabase::getInstance();
    return db->getLangItemById(237) + QLatin1Char(' ') + db->getLangItemById(135).toLower();
}

QString playBarName() {
    KvQSTBProxy* p = proxy();
    return p && p->videoPanel ? p->videoPanel->getName() : QString();
}

// Names by UTF-16 code units, as the folder views order them.
void sortByName(QFileInfoList& l) {
    std::stable_sort(l.begin(), l.end(), [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
}

// Ignores case, so "A.MP3" matches ".mp3". An empty suffix list matches nothing, which is why
// showFolderView tests for it separately.
bool matchesAny(const QString& name, const QStringList& suffixes) {
    for (const QString& s : suffixes)
        if (name.endsWith(s, Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

KvQSTBUSBMedia::KvQSTBUSBMedia() : KvQSTBFramePanel(0.05f, 0.1f, 0.9f, 0.8f) {
    panelName.clear();  // keeps the name the factory gives it
    basePanelName = QStringLiteral("basePanel:USBPanel");
    setDataByName(ITEM_LIST, "");
    setDataByName(SIZE_LIST, "");
    // Deleting is offered only when the disk can be written, and stays the second row, as
    // handleDataEvent goes by row number.
    const bool writable = KvQSTBSystem::runTime && KvQSTBSystem::runTime->usbWritable;
    setDataByName(OPERATION_LIST, writable ? text(177) + QLatin1Char(';') + text(192) : text(177));
    setDataByName(HELP_LABEL, text(136));
    // Only a starting value: buildWidgets and every later refresh read the key again, so whoever
    // wants another view publishes its number here.
    setDataByName(FILE_TYPES, "1");
    setDataByName(USED_DISC_SPACE, "0");
    setDataByName(DISC_SIZE, text(198) + QStringLiteral(" ? ") + text(200));
    setDataByName(FREE_SIZE, text(197) + QStringLiteral(" ? ") + text(201));
}

KvQSTBUSBMedia::~KvQSTBUSBMedia() = default;

QString KvQSTBUSBMedia::text(int item) const { return KvQSTBDatabase::getInstance()->getLangItemById(item); }

uint32_t KvQSTBUSBMedia::nowSecs() {
    return uint32_t(
        std::chrono::duration_cast<std::chrono::seconds>(stb::clock::boxClock().wall().time_since_epoch()).count());
}

// Anything but 1 to 4, including a missing or non-numeric value, becomes 0, which
// updateUSBFileList shows as all files.
int KvQSTBUSBMedia::view() {
    const QString* v = getDataByName(FILE_TYPES);
    const int n = v ? v->toInt(nullptr, 10) : 0;
    return n >= 1 && n <= 4 ? n : 0;
}

// currentPath is empty at the top of the disk and otherwise begins with a slash and has none at
// its end, so the parts join without a separator.
QString KvQSTBUSBMedia::hostDir() const { return hostOf(KvQSTBSystem::mountedUSB + currentPath); }

// Decides whether a path, with its links resolved, lies on the mounted disk. The canonical path is
// empty for something that does not exist, so a missing file or an absent mount gives false. The
// slash added to the root keeps a neighbour out: with root "/mnt/usb", the path "/mnt/usb2/a" is
// refused.
bool KvQSTBUSBMedia::onDisk(const QString& hostPath) {
    const QString root = QFileInfo(hostOf(KvQSTBSystem::mountedUSB)).canonicalFilePath();
    const QString path = QFileInfo(hostPath).canonicalFilePath();
    if (root.isEmpty() || path.isEmpty()) return false;
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// ---------------------------------------------------------------- panel

void KvQSTBUSBMedia::setPanelName() {
    const QString* v = getDataByName(FILE_TYPES);
    const int n = v ? v->toInt(nullptr, 10) : 0;
    if (n >= 0 && n <= 4) setDataByName(PANEL_NAME, text(kViewTitles[n]));
}

// Creates the widgets, then chooses between the remembered place and the top of the disk, and
// fills the lists last. The lists must exist before the first refresh, and FILE_TYPES must hold
// the wanted view by now.
void KvQSTBUSBMedia::buildWidgets() {
    auto rel = [](float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); };
    titleLabel = new KvQGUILabel(PANEL_NAME, rel(0, 0.01f, 1, 0.06f), 1, 30);
    addDataListener(PANEL_NAME, titleLabel);
    basePanel->addItem(titleLabel);

    itemList = new KvQGUIListView(ITEM_LIST, rel(0, 0.12f, 0.845f, 0.75f), 13, 20, false);
    itemList->name = QStringLiteral("itemList:USBPanel");
    sizeList = new KvQGUIListView(SIZE_LIST, rel(0.85f, 0.12f, 0.15f, 0.75f), 13, 20, false);
    sizeList->name = QStringLiteral("sizeList:USBPanel");
    // Names and sizes have the same top, height and row count, so a size stands beside its name.
    // The tie is released while the operation list is open, because that list starts at 0.6 and
    // covers the size column at 0.85.
    itemList->setSlaveList(sizeList);
    addDataListener(ITEM_LIST, itemList);
    itemList->addDataListener(KvQGUIListView::ITEM_SELECTED, this);
    addDataListener(SIZE_LIST, sizeList);
    itemList->elideText = true;
    itemList->selectOnRight = true;
    sizeList->setFlags(2);
    basePanel->addItem(sizeList);
    basePanel->addItem(itemList);
    itemList->setSelected(true);

    opList = new KvQGUIListView(OPERATION_LIST, rel(0.6f, 0.12f, 0.4f, 0.75f), 13, 20, false);
    opList->name = QStringLiteral("opList:USBPanel");
    basePanel->addItem(opList);
    addDataListener(OPERATION_LIST, opList);
    opList->addDataListener(KvQGUIListView::ITEM_SELECTED, this);
    opList->setVisible(false);
    opList->selectOnRight = true;

    discUsageBar = new KvQGUIProgressBar(USED_DISC_SPACE, rel(0.66f, 0.87f, 0.32f, 0.05f), 100);
    basePanel->addItem(discUsageBar);
    addDataListener(USED_DISC_SPACE, discUsageBar);
    // Sets the scale of 1000 that updateUSBFileList computes for; the 300 is replaced by the
    // refresh at the end of this method.
    discUsageBar->setProgAndMax(300, 1000);
    discSizeLabel = new KvQGUILabel(DISC_SIZE, rel(0, 0.87f, 0.33f, 0.06f), 1, 30);
    basePanel->addItem(discSizeLabel);
    addDataListener(DISC_SIZE, discSizeLabel);
    freeSizeLabel = new KvQGUILabel(FREE_SIZE, rel(0.33f, 0.87f, 0.66f, 0.06f), 1, 30);
    basePanel->addItem(freeSizeLabel);
    addDataListener(FREE_SIZE, freeSizeLabel);
    helpLabel = new KvQGUILabel(HELP_LABEL, rel(0, 0.93f, 0.99f, 0.06f), 1, 30);
    addDataListener(HELP_LABEL, helpLabel);
    basePanel->addItem(helpLabel);
    helpLabel->setVisible(true);
    helpLabel->setDirty();
    topBar = new KvQGUIHorizontalBar(rel(0, 0.08f, 0.4419f, 0.005f), basePanel->getContextXMargin());
    topBar->name = QStringLiteral("versionInfo-divBar:KvQGUIHorizontalBar");
    basePanel->addItem(topBar);
    topBar->setDirty();
    bottomBar = new KvQGUIHorizontalBar(rel(0, 0.92f, 0.619f, 0.005f), basePanel->getContextXMargin());
    bottomBar->name = QStringLiteral("versionInfo-div2Bar:KvQGUIHorizontalBar");
    basePanel->addItem(bottomBar);
    bottomBar->setDirty();
    // The key and data handlers use the lists without null checks and return early until this is
    // set, so it has to follow the creation of all three lists.
    initialised = true;

    // Reopened soon in the same view, or while the play bar it started still runs: back
    // in the folder and on the row left last.
    const QString* v = getDataByName(FILE_TYPES);
    const int type = v ? v->toInt(nullptr, 10) : 0;
    // Seconds since the last refresh, not since the panel closed. With lastTime 1000, opening at
    // 1600 gives 600 and restores, opening at 1900 gives 900 and does not. A clock set back gives
    // a negative value, which also counts as recent.
    const int32_t elapsed = int32_t(nowSecs() - lastTime);
    KvQSTBProxy* p = proxy();
    const bool playBarKept = p && p->videoPanel && p->videoPanel == videoPanelPtr;
    bool restoredFolder = false;
    bool restored = false;
    if (type == lastType && (elapsed < kRestoreSecs || playBarKept)) {
        const QString dir = hostOf(KvQSTBSystem::mountedUSB + lastPath);
        // The disk may have been changed or the folder removed since, so the remembered path is
        // used only if it is still a folder on this disk.
        if (QFileInfo(dir).isDir() && onDisk(dir)) {
            restored = true;
            currentPath = lastPath;
            // Held back until the refresh below has filled the list, since a row can be chosen
            // only among rows that exist.
            pendingIndex = lastFileIdx;
            if (!currentPath.isEmpty()) {
                // The slashes are replaced after cell has run, so the semicolons put in here are
                // not subject to its treatment of the text.
                setDataByName(PANEL_NAME, KvQGUIValueText::cell(currentPath).replace(QLatin1Char('/'), QLatin1Char(';')));
                restoredFolder = true;
            } else {
                setPanelName();
            }
        }
    }
    if (!restored) {
        // A row stack without its folder would send LEFT to rows of unrelated folders, so all
        // three are reset together.
        listSelectFifo.clear();
        lastPath.clear();
        lastFileIdx = 0;
    }
    lastTime = nowSecs();
    lastType = type;
    updateUSBFileList();
    // A restored folder already has its path as the title, which the view's name must not replace.
    if (!restoredFolder) setPanelName();
}

// ---------------------------------------------------------------- refresh and keys

void KvQSTBUSBMedia::updateUSBFileList() {
    const qint64 total = KvQSTBSystem::fileSystemTotalSize(KvQSTBSystem::mountedUSB);
    const qint64 free = KvQSTBSystem::fileSystemFreeSize(KvQSTBSystem::mountedUSB);
    // In thousandths, to suit the bar's maximum: a total of 8000 with 2000 free gives 750. A total
    // of zero cannot be divided by and, like a negative one, shows a full bar.
    const qint64 used = total > 0 ? ((total - free) * 1000) / total : 1000;
    if (discUsageBar) discUsageBar->setProgress(int(used));
    // The total is in units of 1024 to the third power with one decimal; the free space below is
    // in whole units of 1024 squared, rounded down.
    setDataByName(DISC_SIZE, text(198) + QLatin1Char(' ') + QString::number(double(total) / 1073741824.0, 'f', 1) +
                                 text(200));
    setDataByName(FREE_SIZE, text(197) + QLatin1Char(' ') + QString::number(free / 1048576) + text(201));
    lastTime = nowSecs();
    switch (view()) {
    case Recordings:
        setDataByName(OPERATION_LIST, KvQSTBSystem::runTime && KvQSTBSystem::runTime->usbWritable
                                          ? text(177) + QLatin1Char(';') + text(192)
                                          : text(177));
        showDVBTFiles();
        break;
    case Pictures:
        setDataByName(OPERATION_LIST, text(271) + QLatin1Char(';') + text(272) + QLatin1Char(';') + text(273));
        showPictureFiles();
        break;
    case Video:
        setDataByName(OPERATION_LIST, text(177));
        showVideoFiles();
        break;
    case Music: {
        QString ops = text(236) + QLatin1Char(';') + text(239);
        // Adding to the running music makes sense only while a music play bar is open, so this
        // third row comes and goes with it. The operations therefore have to be republished at
        // each refresh.
        if (playBarName().contains(QLatin1String("Music"))) ops += QLatin1Char(';') + text(237);
        setDataByName(OPERATION_LIST, ops);
        showMusicFiles();
        break;
    }
    default: showAllFiles(); break;
    }
    // A restored row is applied once and then cleared. During that refresh the remembered place is
    // left alone, as it is where the row came from.
    if (pendingIndex >= 0) {
        if (itemList) itemList->setDataIndex(pendingIndex);
        pendingIndex = -1;
    } else {
        lastPath = currentPath;
        lastFileIdx = itemList ? itemList->getDataIndex() : 0;
    }
}

// Cuts the last part off: "/Films/2020" becomes "/Films", and that becomes the empty string, which
// stands for the top of the disk.
void KvQSTBUSBMedia::exitCurrentDir(QString& path) {
    QStringList parts = path.split(QLatin1Char('/'));
    parts.removeLast();
    path = parts.join(QLatin1Char('/'));
}

// Gives the selection back to the file list and brings the sizes back. The width of the file list
// is not reset here, so both callers set it to 0.845 themselves.
void KvQSTBUSBMedia::entryListMode() {
    itemList->setSelected(true);
    opList->setVisible(false);
    opList->setSelected(false);
    itemList->setSlaveList(sizeList);
    sizeList->setVisible(true);
    itemList->setVisible(true);
}

// LEFT goes back one step: from the operations to the files, from a folder to its parent, and from
// the top of the disk to the menu. Held keys are ignored, so one long press cannot run through
// several of these steps.
void KvQSTBUSBMedia::handleKeyPress(QKeyEvent* e) {
    if (!e || e->isAutoRepeat() || !initialised) return;
    // Opened from the menu, which waits hidden: EXIT brings its base panel back.
    if (e->key() == KvQKey::EXIT) {
        KvQSTBPanelFrame::exitToMenu(*this);
        return;
    }
    if (e->key() != KvQKey::CURSOR_LEFT) return;
    if (itemList->isSelected()) {
        if (!currentPath.isEmpty()) {
            exitCurrentDir(currentPath);
            if (currentPath.isEmpty())
                setPanelName();
            else
                setDataByName(PANEL_NAME, KvQGUIValueText::cell(currentPath).replace(QLatin1Char('/'), QLatin1Char(';')));
            updateUSBFileList();
            // The row belongs to the parent's list, so it is set only after the refresh has filled
            // that list. An empty stack falls back to the first row.
            itemList->setDataIndex(listSelectFifo.isEmpty() ? 0 : listSelectFifo.last());
            if (!listSelectFifo.isEmpty()) listSelectFifo.removeLast();
            return;
        }
        KvQSTBPanelFrame::leftToMenu(*this);
        return;
    }
    if (opList->isSelected()) {
        entryListMode();
        updateUSBFileList();
        itemList->setSize(new KvQGUIRelativeSize(0.0f, 0.12f, 0.845f, 0.75f));
        consumeCurrentKeyEvent();
    }
}

// ---------------------------------------------------------------- views

QString KvQSTBUSBMedia::sizeText(double bytes) {
    KvQSTBDatabase* db = KvQSTBDatabase::getInstance();
    return sizeText(bytes, db->getLangItemById(201), db->getLangItemById(200));
}

// Chooses unit and precision by size: 5767168 bytes are 5.5 and keep one decimal, 52428800 bytes
// give "50", both with mibUnit. Exactly 1024 still counts as the smaller unit. 1610612736 bytes
// are 1536 of them, so they become "1.5" with gibUnit; from 10 of the larger unit on the decimal
// is dropped.
QString KvQSTBUSBMedia::sizeText(double bytes, const QString& mibUnit, const QString& gibUnit) {
    const double m = bytes * (1.0 / 1024) * (1.0 / 1024);
    if (m < 10) return QString::number(m, 'f', 1) + mibUnit;
    if (m <= 1024) return QString::number(m, 'f', 0) + mibUnit;
    const double g = m / 1024;
    return QString::number(g, 'f', g < 10 ? 1 : 0) + gibUnit;
}

// Both lists must have the same length and order as fileList, because a row number is the only
// link between the columns and the entry behind them.
void KvQSTBUSBMedia::publish(const QStringList& names, const QStringList& sizes) {
    setDataByName(ITEM_LIST, KvQGUIValueText::listValue(names));
    setDataByName(SIZE_LIST, KvQGUIValueText::listValue(sizes));
}

// Lists folders first, then the files with one of the suffixes, each group by name; no suffixes
// means every regular file. Entries that begin with a dot are left out.
void KvQSTBUSBMedia::showFolderView(const QStringList& suffixes) {
    // Without a disk the rows on screen and fileList both stay as they were, so they still match.
    if (KvQSTBSystem::current().curUSBDevPresent != 1) return;
    const QDir dir(hostDir());
    QFileInfoList dirs, files;
    fileList.clear();
    if (onDisk(dir.path())) {
        for (const QFileInfo& f : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort)) {
            // A link that leads off the disk is not the disk's: never listed.
            if (!onDisk(f.filePath())) continue;
            if (f.fileName().startsWith(QLatin1Char('.'))) continue;
            if (f.isDir())
                dirs << f;
            else if (f.isFile() && (suffixes.isEmpty() || matchesAny(f.fileName(), suffixes)))
                files << f;
        }
    }
    sortByName(dirs);
    sortByName(files);
    fileList = dirs + files;
    QStringList names, sizes;
    const QString mibUnit = text(201), gibUnit = text(200);
    for (const QFileInfo& f : fileList) {
        names << f.fileName();
        // A folder gets an empty size rather than none, which keeps the sizes below it on their
        // own rows.
        sizes << (f.isFile() ? sizeText(double(f.size()), mibUnit, gibUnit) : QString());
    }
    publish(names, sizes);
}

void KvQSTBUSBMedia::showVideoFiles() {
    static const QStringList kVideo = {".avi", ".mpg", ".mpeg", ".mp4", ".mkv", ".rm", ".flv", ".mov", ".vob", ".3gp",
                                       ".divx", ".xvid"};
    showFolderView(kVideo);
}
void KvQSTBUSBMedia::showMusicFiles() { showFolderView({QStringLiteral(".mp3")}); }
void KvQSTBUSBMedia::showPictureFiles() {
    showFolderView({QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".bmp")});
}
void KvQSTBUSBMedia::showAllFiles() { showFolderView({}); }

namespace {

// The recorder's set for name (ending in ".ts") among the folder's files by name.
QFileInfoList setOf(const QHash<QString, QFileInfo>& files, const QString& name) {
    QFileInfoList set;
    if (!name.endsWith(QLatin1String(".ts")) || name.size() <= 3) return set;
    const QString base = name.left(name.size() - 3);
    auto take = [&](const QString& n) {
        const auto it = files.constFind(n);
        if (it != files.constEnd()) set << *it;
    };
    take(name);
    for (int part = 0; part < 100; ++part)
        take(base + QLatin1Char('.') + QStringLiteral("%1").arg(part, 2, 10, QLatin1Char('0')) + QStringLiteral("ts"));
    for (const char* ext : {".ndx", ".pid", ".len"}) take(base + QLatin1String(ext));
    return set;
}

// The regular files of a folder on the disk by name: links are not the recorder's, and a
// FIFO, socket or device named like a member of a set is none (opening it would wait).
QHash<QString, QFileInfo> filesOf(const QString& host) {
    QHash<QString, QFileInfo> files;
    if (!KvQSTBUSBMedia::onDisk(host)) return files;
    for (const QFileInfo& f : QDir(host).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort))
        if (!f.isSymLink() && f.isFile()) files.insert(f.fileName(), f);
    return files;
}

}  // namespace

// Reads the folder anew on each call, so the set reflects the files present now and not those of
// the last refresh.
QFileInfoList KvQSTBUSBMedia::recordingSet(const QString& host, const QString& name) {
    return setOf(filesOf(host), name);
}

// Lists the complete recordings of the current folder, newest first, one row for each set with the
// sizes of its files added up. Folders are not shown in this view.
void KvQSTBUSBMedia::showDVBTFiles() {
    if (KvQSTBSystem::current().curUSBDevPresent != 1) return;
    // One reading of the folder serves all the lookups below; asking the disk for up to a hundred
    // parts of each recording would be far slower.
    const QHash<QString, QFileInfo> files = filesOf(hostDir());
    fileList.clear();
    QFileInfoList candidates;
    for (const QFileInfo& f : files)
        if (f.fileName().endsWith(QLatin1String(".ts"), Qt::CaseInsensitive) && !f.fileName().startsWith(QLatin1Char('.')))
            candidates << f;
    std::stable_sort(candidates.begin(), candidates.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const qint64 ta = a.lastModified().toMSecsSinceEpoch(), tb = b.lastModified().toMSecsSinceEpoch();
        // The candidates come out of a hash in no fixed order, so recordings with equal times need
        // the name to keep their rows steady between refreshes.
        return ta != tb ? ta > tb : a.fileName() < b.fileName();
    });
    QStringList names, sizes;
    const QString mibUnit = text(201), gibUnit = text(200);
    for (const QFileInfo& f : candidates) {
        const QString name = f.fileName();
        const QString base = name.left(name.size() - 3);
        // Only a set the recorder wrote whole: its index and its stream list beside it.
        if (!files.contains(base + QStringLiteral(".ndx")) || !files.contains(base + QStringLiteral(".pid"))) continue;
        double sum = 0;
        for (const QFileInfo& part : setOf(files, name)) sum += double(part.size());
        fileList << f;
        names << name;
        sizes << sizeText(sum, mibUnit, gibUnit);
    }
    publish(names, sizes);
}

// ---------------------------------------------------------------- actions

bool KvQSTBUSBMedia::inUse(const QFileInfo& file) const {
    KvQSTBProxy* p = proxy();
    auto* bar = p ? dynamic_cast<KvQSTBVideoPanel*>(p->videoPanel) : nullptr;
    if (!bar) return false;
    const QString busy = QFileInfo(hostOf(bar->directory() + QLatin1Char('/') + bar->file())).canonicalFilePath();
    return !busy.isEmpty() && busy == file.canonicalFilePath();
}

// Removes every file of the chosen recording, provided it is a complete set on the disk and not
// the one in the play bar. Anything else gets a notice instead. The flash is synced and the list
// refreshed in both cases.
void KvQSTBUSBMedia::deleteRecording() {
    if (KvQSTBSystem::current().curUSBDevPresent != 1) return;
    if (chosenName.isEmpty() || chosenEntry.fileName() != chosenName) return;
    // Built anew from the path, because the stored entry may carry file details cached when the
    // folder was listed.
    const QFileInfo chosen(chosenEntry.filePath());
    const QString name = chosen.fileName();
    const QString base = name.endsWith(QLatin1String(".ts")) ? name.left(name.size() - 3) : QString();
    const QDir dir(chosen.path());
    const bool recording = !base.isEmpty() && chosen.isFile() && onDisk(chosen.filePath()) &&
                           QFileInfo(dir.filePath(base + QStringLiteral(".ndx"))).isFile() &&
                           QFileInfo(dir.filePath(base + QStringLiteral(".pid"))).isFile();
    KvQSTBProxy* p = proxy();
    if (recording && !inUse(chosen)) {
        for (const QFileInfo& f : recordingSet(chosen.path(), name)) QFile::remove(f.filePath());
    } else if (p) {
        p->handleNotifyMessage(text(180) + QLatin1Char(' ') + text(244).toLower(), kNoticeMs);
    }
    if (KvQSTBSystem::runTime) KvQSTBSystem::runTime->flashSync();
    updateUSBFileList();
}

// Returns the folder's pictures as box paths, in the same name order as the view. startIndex
// receives the position of the chosen file, or -1 if it is not among them.
QStringList KvQSTBUSBMedia::pictureList(int* startIndex) const {
    const QDir dir(hostDir());
    QFileInfoList pics;
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files, QDir::NoSort))
        if (!f.fileName().startsWith(QLatin1Char('.')) &&
            matchesAny(f.fileName(), {QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".bmp")}) &&
            onDisk(f.filePath()))
            pics << f;
    sortByName(pics);
    QStringList paths;
    *startIndex = -1;
    for (const QFileInfo& f : pics) {
        // Taken before the append, so it is the position the path is about to get: choosing b.png
        // among a.jpg, b.png and c.bmp gives 1.
        if (f.fileName() == chosenName) *startIndex = paths.size();
        paths << KvQSTBSystem::mountedUSB + currentPath + QLatin1Char('/') + f.fileName();
    }
    return paths;
}

// Both lists report here under the same key, so the selected one tells which of them was
// confirmed. The file list sets the chosen entry, and the operation list acts on it later.
void KvQSTBUSBMedia::handleDataEvent(const std::string& name) {
    if (name != KvQGUIListView::ITEM_SELECTED || !initialised) return;
    if (itemList->isSelected()) {
        const int row = itemList->getDataIndex();
        const QFileInfo entry = row >= 0 && row < fileList.size() ? fileList.at(row) : QFileInfo();
        // Kept as name and entry rather than as a row, since the refreshes before the operation
        // runs may move the rows. A row outside fileList leaves both empty, and nothing is opened.
        chosenName = entry.fileName();
        chosenEntry = entry;
        // Off the disk (a link out of it): not entered, not offered.
        if (!entry.fileName().isEmpty() && !onDisk(entry.filePath())) {
            consumeCurrentKeyEvent();
            return;
        }
        if (entry.isDir()) {
            currentPath += QLatin1Char('/') + chosenName;
            // Pushed before the refresh replaces the rows; LEFT will need it to return to this
            // folder in its parent's list.
            listSelectFifo << row;
            setDataByName(PANEL_NAME, KvQGUIValueText::cell(currentPath).replace(QLatin1Char('/'), QLatin1Char(';')));
            updateUSBFileList();
        } else if (chosenName.size() >= 5) {
            opList->setDataIndex(0);
            opList->setVisible(true);
            opList->setSelected(true);
            itemList->setSlaveList(nullptr);
            sizeList->setVisible(false);
            // Brings the operations up to date while they open, for instance when a music play bar
            // has appeared since the last refresh.
            updateUSBFileList();
            itemList->setSelected(false);
            // Ends the file list at 0.55, leaving room for the operation list that starts at 0.6.
            itemList->setSize(new KvQGUIRelativeSize(0.0f, 0.12f, 0.55f, 0.75f));
        }
        consumeCurrentKeyEvent();
        return;
    }
    if (!opList->isSelected()) return;
    entryListMode();
    itemList->setSize(new KvQGUIRelativeSize(0.0f, 0.12f, 0.845f, 0.75f));
    itemList->setUpdate();
    const int v = view();
    const int row = opList->getDataIndex();
    const QString chosenPath = KvQSTBSystem::mountedUSB + currentPath + QLatin1Char('/') + chosenName;
    KvQSTBProxy* p = proxy();
    const bool offDisk = !onDisk(hostOf(chosenPath));
    // Checked again because the file may have vanished while the operations were open. For all
    // files only the deleting row is stopped here, as no other row of that view touches the disk.
    if (offDisk && !(v == AllFiles && row != 1)) {
        consumeCurrentKeyEvent();
        return;
    }
    switch (v) {
    case Recordings:
        if (row == 0) playVideoFile(currentPath, chosenName);
        else if (row == 1) deleteRecording();
        break;
    case Video:
        if (row == 0) playVideoFile(currentPath, chosenName);
        break;
    case Music:
        if (row == 0) {
            // Opens a play bar if there is none; the path published next then tells the bar what
            // to add and play. With a bar already open only a notice results from this call.
            playMusicFile(currentPath, chosenName);
            if (p && p->videoPanel)
                if (KvQDataProviderInterface* dp = p->videoPanel->getDataProvider())
                    dp->setDataByName(KvQSTBVideoPanel::ADD_N_PLAY_MUSIC, KvQSTBMediaPaths::encode(chosenPath));
        } else if (row == 1) {
            playMusicFile(currentPath, chosenName);
            // Runs after the play bar exists, because addMusicFiles does nothing unless a music
            // bar is open.
            addMusicFiles(currentPath);
        } else {
            if (p) p->handleNotifyMessage(addingText(), kMusicNoticeMs);
            if (p && p->videoPanel)
                if (KvQDataProviderInterface* dp = p->videoPanel->getDataProvider())
                    dp->setDataByName(KvQSTBVideoPanel::ADD_MUSIC, KvQSTBMediaPaths::encode(chosenPath));
        }
        updateUSBFileList();
        break;
    case Pictures:
        if (row == 0) {
            playPictureFiles({chosenPath}, 0, false);
        } else {
            int start = -1;
            const QStringList list = pictureList(&start);
            // Row 1 shows the folder's pictures in the normal panel, row 2 the same list in full
            // screen.
            playPictureFiles(list, start, row >= 2);
        }
        updateUSBFileList();
        break;
    default:
        if (row == 1) deleteRecording();
        break;
    }
    consumeCurrentKeyEvent();
}

// ---------------------------------------------------------------- play requests

namespace {

// The notice an open play bar gives a request; empty for none.
QString blockingNotice(const QString& bar, bool music, int* ms) {
    KvQSTBDatabase* db = KvQSTBDatabase::getInstance();
    auto two = [&](int b) { return db->getLangItemById(180) + QLatin1Char(' ') + db->getLangItemById(b).toLower(); };
    *ms = kNoticeMs;
    if (bar.contains(QLatin1String("Record"))) return two(175);
    if (bar.contains(QLatin1String("Timeshift"))) return two(176);
    if (bar.contains(QLatin1String("Playback"))) return two(177);
    if (bar.contains(QLatin1String("Music"))) {
        if (!music) return two(244);
        *ms = kMusicNoticeMs;
        return addingText();
    }
    return QString();
}

// Joins a request as name, first argument, second argument. For music and video that means the
// file before the folder, so the arguments must not be swapped.
QString request(const char* name, const QString& a, const QString& b) {
    const QChar sep(KvQSTBPanelFactory::kSeparator);
    return QLatin1String(name) + sep + a + sep + b;
}

}  // namespace

void KvQSTBUSBMedia::playPictureFiles(const QStringList& files, int startIndex, bool fullScreen) {
    KvQSTBProxy* p = proxy();
    if (KvQSTBSystem::current().curUSBDevPresent != 1 || !p) return;
    hidePanel();
    p->globalNotifyMessage(text(135));
    const QString req = request(fullScreen ? "picturePanelFullScr" : "picturePanel", KvQGUIValueText::packNames(files),
                                QString::number(startIndex));
    KvQSTBNamedComponent* panel = maker()->getPanel(req);
    // Called while namedPanel still holds the previous panel; the new one is stored only
    // afterwards, so that it is not the one being hidden.
    p->namedPanelHide();
    p->namedPanel = panel;
    if (panel) {
        auto* canvas = KvQSTBSystem::runTime ? dynamic_cast<KvQShapeCanvas*>(KvQSTBSystem::runTime->canvas) : nullptr;
        // Pictures go on the canvas itself when there is one, otherwise under the proxy like the
        // other panels. A null panel is added nowhere, yet the notice is still taken down.
        if (canvas)
            canvas->addItem(panel);
        else
            p->addItem(panel);
    }
    p->notifyHide();
}

void KvQSTBUSBMedia::playMusicFile(const QString& folder, const QString& fileName) {
    KvQSTBProxy* p = proxy();
    if (KvQSTBSystem::current().curUSBDevPresent != 1 || !p) return;
    setUpdate();
    // Any open play bar ends the request here, with or without a notice. handleDataEvent then
    // hands the file to that bar through its data provider.
    if (p->videoPanel) {
        int ms = 0;
        const QString notice = blockingNotice(p->videoPanel->getName(), true, &ms);
        if (!notice.isEmpty()) p->handleNotifyMessage(notice, ms);
        return;
    }
    hidePanel();
    p->globalNotifyMessage(text(135));
    p->videoPanel = maker()->getPanel(
        request("videoPanelMusic", KvQSTBMediaPaths::encode(fileName), KvQSTBMediaPaths::encode(folder)));
    // Lets a browser opened later see that its own play bar is still running, which keeps the last
    // folder valid beyond the quarter of an hour.
    videoPanelPtr = p->videoPanel;
    p->namedPanelHide();
    p->namedPanel = p->videoPanel;
    if (p->videoPanel) p->addItem(p->videoPanel);
    p->notifyHide();
}

void KvQSTBUSBMedia::playVideoFile(const QString& folder, const QString& fileName) {
    KvQSTBProxy* p = proxy();
    if (!p) return;
    // Checked before anything goes: a refused request leaves the browser on screen.
    if (KvQSTBSystem::current().curUSBDevPresent != 1) return;
    // A running playback does not block: it is replaced further down. Other bars refuse the
    // request if blockingNotice has a text for them.
    if (p->videoPanel && !p->videoPanel->getName().contains(QLatin1String("Playback"))) {
        int ms = 0;
        const QString notice = blockingNotice(p->videoPanel->getName(), false, &ms);
        if (!notice.isEmpty()) {
            setUpdate();
            p->handleNotifyMessage(notice, ms);
            return;
        }
    }
    setUpdate();
    hidePanel();
    // The old playback is stopped before the maker builds the next panel, so the two jobs do not
    // overlap.
    if (p->videoPanel && p->videoPanel->getName().contains(QLatin1String("Playback"))) p->stopVideoJob(true);
    p->globalNotifyMessage(text(135));
    p->videoPanel = maker()->getPanel(
        request("videoPanelPlayback", KvQSTBMediaPaths::encode(fileName), KvQSTBMediaPaths::encode(folder)));
    videoPanelPtr = p->videoPanel;
    p->namedPanelHide();
    p->namedPanel = p->videoPanel;
    if (p->videoPanel) p->addItem(p->videoPanel);
    p->notifyHide();
    // A panel can exist without a running job. Then, as with no panel at all, the viewer is told
    // and the play bar is cleared through the proxy.
    if (!p->videoPanel || KvQSTBProxy::videoJobIdOf(p->videoPanel) <= 0) {
        p->handleSysMessage(text(KvQSTBLangItem::kJobStopped) + QStringLiteral(", ") +
                            text(KvQSTBLangItem::kRecordingDamaged));
        p->stopVideoJob(false);
    }
}

// Hands all MP3 files of a folder to the open music bar in a single value. Folders below it are
// not searched.
void KvQSTBUSBMedia::addMusicFiles(const QString& folder) {
    KvQSTBProxy* p = proxy();
    if (!p || !p->videoPanel || !p->videoPanel->getName().contains(QLatin1String("Music"))) return;
    const QString host = hostOf(KvQSTBSystem::mountedUSB + folder);
    QFileInfoList music;
    if (onDisk(host))
        for (const QFileInfo& f : QDir(host).entryInfoList(QDir::Files, QDir::NoSort))
            if (!f.fileName().startsWith(QLatin1Char('.')) &&
                f.fileName().endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive) && onDisk(f.filePath()))
                music << f;
    // Ignores case, unlike the view: "b.mp3" comes before "C.mp3" here, while the list on screen
    // shows them the other way round.
    std::stable_sort(music.begin(), music.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
    });
    QStringList paths;
    for (const QFileInfo& f : music) paths << KvQSTBSystem::mountedUSB + folder + QLatin1Char('/') + f.fileName();
    if (KvQDataProviderInterface* dp = p->videoPanel->getDataProvider())
        dp->setDataByName(KvQSTBVideoPanel::ADD_MUSIC, KvQSTBMediaPaths::joinList(paths));
}
