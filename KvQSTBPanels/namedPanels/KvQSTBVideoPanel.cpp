/*
 * Runs the control bar for one job of the receiver's core: time shift, playback, recording or
 * music. The constructor starts the job and keeps its number in videoJobId, which later commands
 * carry. Keys change mediaState and send commands; the answers come back through event(), and
 * notices about the job through handleStbException. Timers poll the position, the current show and
 * the disk space, and results are published under data names that the labels, lists and progress
 * bar listen to. In music mode the bar also keeps a playlist, whose file headers are read on pool
 * threads and applied on the GUI thread.
 */
#include "KvQSTBVideoPanel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentMap>

#include <chrono>
#include <climits>
#include <cstdlib>

#include "KvQFileNames.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQPainter.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBMediaPaths.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvQSTBUsbStorage.h"
#include "KvSTBControlFactory.h"
#include "MP3FileInfo.h"
#include "clock/clock.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

// Names the bar made last. The destructor clears it only if it still names the bar going away, so
// a newer bar's entry survives.
KvQSTBVideoPanel* KvQSTBVideoPanel::thisPanel = nullptr;

// Keys for setDataByName: a widget built with one of these names shows whatever is published under
// it. The two add_music names run the other way: the bar itself listens to them and takes new
// tracks from their value.
const std::string KvQSTBVideoPanel::FILE_NAME = "file_name";
const std::string KvQSTBVideoPanel::SEEK_LABEL = "seek_label";
const std::string KvQSTBVideoPanel::PROGRESS_PREC = "progress_prec";
const std::string KvQSTBVideoPanel::START_LABEL = "start_label";
const std::string KvQSTBVideoPanel::STOP_LABEL = "stop_label";
const std::string KvQSTBVideoPanel::VIDEO_JOB_ID = "video_job_id";
const std::string KvQSTBVideoPanel::PLAY_LIST = "play_list";
const std::string KvQSTBVideoPanel::LEN_LIST = "len_list";
const std::string KvQSTBVideoPanel::ADD_MUSIC = "add_music";
const std::string KvQSTBVideoPanel::ADD_N_PLAY_MUSIC = "add_n_play_music";
const std::string KvQSTBVideoPanel::POS_LABEL = "pos_label";
const std::string KvQSTBVideoPanel::ARTIST_LABEL = "artist_label";
const std::string KvQSTBVideoPanel::BRATE_LABEL = "birrate_label";
const std::string KvQSTBVideoPanel::SRATE_LABEL = "samprate_label";

namespace {

using Cmd = KvQSTBCommandInterface;

// Language items of the bar.
enum : int {
    kJumpNotice = 135,
    kRestartNotice = 161,
    kDiskLow = 172,
    kCloseNotice = 173,
    kJobStopped = 181,
    kSpaceLeft = 196,
    kSeconds = 203,
    kMinutes = 204,
    kJobEnded = 209,
    kJobFailed = 210,
    kEndOfFile = 212,
    kRepeatOn = 242,
    kShuffleOn = 243,
    kKbps = 247,
    kKHz = 248,
};

// Core notices.
enum : int {
    kLowDisc = 2001,
    kJobStoppedNotice = 2002,
    kStopAtEnd = 2003,
    kDiscError = 2005,
    kEndOfPlayback = 2007,
    kMediaFailure = 2008,
    kIndexDamagedNotice = 127,
    kIndexDamagedToo = 128,
};

// The timer periods are in milliseconds, kWarnSeconds and kRecordForever in seconds. The notice
// time of 6000 is longer than the quick check of 5000, so a low space warning is renewed before it
// runs out.
constexpr int kShowInfoMs = 20000;
constexpr int kDiscCheckMs = 30000;
constexpr int kDiscLowCheckMs = 5000;
constexpr int kDiscNoticeMs = 6000;
// Bytes per second, used while no rate could be measured, which also keeps a zero out of the
// divisions by recByteRate.
constexpr double kDefaultByteRate = 300000.0;
// Bytes of the recorded file up to which its rate is still measured; beyond that the last rate is
// kept.
constexpr qint64 kMeasuringLimit = 100000000;
constexpr double kWarnSeconds = 120.0;
constexpr int kNoticeMs = 8000;
constexpr int kShortNoticeMs = 3000;
constexpr int kRecordForever = 28800;
constexpr int kSeekToEnd = INT_MAX;

bool among(int code, std::initializer_list<int> set) {
    for (int c : set)
        if (c == code) return true;
    return false;
}

KvSTBControlFactory* front() { return KvSTBControlFactory::getSTBControl(); }
KvQSTBSettingsAccess* settings() { return KvQSTBSettingsAccess::settings; }
// Null without settings, so callers test it before they send a command in the proxy's name.
QObject* proxySender() { return settings() ? settings()->proxyObject() : nullptr; }
int currentAbsChannel() { return KvQSTBTunerState::tunerState ? KvQSTBTunerState::tunerState->absChannel : 0; }

// Without a slash lastIndexOf gives -1 and the whole text is returned. "/usb/a/b.mp3" gives
// "b.mp3" here and "/usb/a" in dirOf, which returns an empty text when there is no slash.
QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }
QString dirOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// A name or path as the core takes it: its bytes on the disk (KvQFileNames).
QByteArray bytesOf(const QString& s) { return KvQFileNames::bytes(s); }

// One header, read on a pool thread: the texts the playlist shows for it.
KvQSTBVideoPanel::Header readHeader(const QString& hostPath, quint64 serial) {
    // Runs off the GUI thread, so it works only on its arguments and its own objects and touches
    // no panel state. The serial goes back with the result, because the entry may have moved or
    // been removed by then.
    KvQSTBVideoPanel::Header h;
    h.entry = serial;
    MP3FileInfo info;
    info.parseFile(hostPath);
    h.valid = info.isValidHeader();
    if (h.valid) {
        h.length = info.getFormattedLength();
        h.bitrate = QString::number(info.getBitrate());
        h.samprate = QString::number(info.getFrequency() / 1000);
        h.seconds = info.getLengthInSeconds();
    }
    return h;
}

// Gives readHeader the one-argument form that QtConcurrent::mapped calls for each job of a batch.
KvQSTBVideoPanel::Header readJob(const KvQSTBVideoPanel::Job& j) { return readHeader(j.path, j.serial); }

}  // namespace

// ---------------------------------------------------------------- construction

QString KvQSTBVideoPanel::jobFileName(const QString& dir, const QString& prefix, const QString& baseIn,
                                      qint64 epochSecs) {
    // Builds a bare file name without a directory. With the prefix "REC-", the title "News at 8:
    // Late" is cut at the colon, becomes "News_at_8" and ends as "REC-News_at_8-24-03-05-2015.ts"
    // for 5 March 2024, 20:15 local time.
    QString base = baseIn;
    const int cut = base.indexOf(QRegularExpression(QStringLiteral("[,(:]")));
    if (cut >= 0) base.truncate(cut);
    // Must come before the non-word characters are removed: an underscore counts as a word
    // character and stays, while a space would vanish and run the words together.
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    base = base.simplified();
    // With the Unicode option, accented and non-Latin letters count as word characters and stay in
    // the name.
    static const QRegularExpression nonWord(QStringLiteral("\\W"), QRegularExpression::UseUnicodePropertiesOption);
    base.remove(nonWord);
    const QString moment = QDateTime::fromSecsSinceEpoch(epochSecs).toString(QStringLiteral("-yy-MM-dd-hhmm"));
    // Room for the directory, the prefix, the moment, a counter up to "-999" and the
    // longest part suffix (".NNts").
    const int fixed = bytesOf(dir).size() + 1 + bytesOf(prefix).size() + bytesOf(moment).size() + 4 + 5;
    // The limit counts bytes, not characters, so the length is measured again after each cut. A
    // character stored as a surrogate pair is dropped whole, since half of one has no valid
    // encoding. The base may shrink to nothing; prefix and moment still make a name.
    while (!base.isEmpty() && fixed + bytesOf(base).size() > kMaxCorePathBytes) {
        base.chop(1);
        if (!base.isEmpty() && base.at(base.size() - 1).isHighSurrogate()) base.chop(1);
    }
    const QString host = KvQFileNames::hostPath(dir);
    const QDir folder(host);
    // The first try has no counter, the next ones end in "-2", "-3" and so on. The loop ends at
    // 999 at the latest, which fits the four bytes reserved above.
    for (int n = 1;; ++n) {
        const QString name = prefix + base + moment + (n > 1 ? QLatin1Char('-') + QString::number(n) : QString());
        // The set the recorder writes: name.ts, name.NNts, name.ndx, name.pid, name.len.
        const QRegularExpression member(QLatin1Char('^') + QRegularExpression::escape(name) +
                                        QStringLiteral("\\.(ts|[0-9][0-9]ts|ndx|pid|len)$"));
        // The wildcard only narrows the listing; the expression decides. "name.pid" left from an
        // earlier recording makes the name taken, so its parts cannot mix with the new set, while
        // "name.txt" does not.
        bool taken = false;
        for (const QString& f : folder.entryList({name + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System))
            if (member.match(f).hasMatch()) taken = true;
        if (!taken || n >= 999) return name + QStringLiteral(".ts");
    }
}

KvQSTBVideoPanel::KvQSTBVideoPanel(VideoPanelType type, VideoMediaState state, QString nameArg, int channelArg,
                                   int seconds, QString folder)
    : panelType(type), mediaState(type == RecordPanel ? MediaPlaying : state), channel(channelArg) {
    thisPanel = this;
    // Indexed by the panel type, so the order must follow the values of VideoPanelType.
    static const char* const kNames[] = {"videoPanel:Timeshift", "videoPanel:Playback", "videoPanel:Record",
                                         "videoPanel:Music"};
    name = QString::fromLatin1(kNames[type]);
    if (type == TimeshiftPanel && state != MediaPlaying) name += QStringLiteral(":Pause");
    const qint64 now = nowSecs();
    const QDateTime nowTime = QDateTime::fromSecsSinceEpoch(now);
    recStartTime = now;
    if (type == MusicPanel) recByteRate = 16384.0;
    setDataProvider(this);
    // Must run before the file name is made: it looks up showName, which stands in when the caller
    // gave no name.
    updateShowInfo();

    const QString base = nameArg.isEmpty() ? showName : nameArg;
    setDataByName(FILE_NAME, showName);
    setDataByName(SEEK_LABEL, speedText(seekSpeeds[0]));
    setDataByName(PROGRESS_PREC, "500");
    setDataByName(START_LABEL, nowTime.toString(QStringLiteral("hh:mm")));
    setDataByName(STOP_LABEL, nowTime.toString(QStringLiteral("hh:mm")));
    setSize(new KvQGUIRelativeSize(0.05f, 0.09f, 0.9f, 0.9f));
    mediaDir = KvQSTBSystem::mountedUSB;
    // A name or folder from the USB browser comes encoded; one typed by a requester
    // (a timed task's show name) is plain and decodes to itself.
    const QString fileArg = KvQSTBMediaPaths::decode(nameArg.trimmed());
    const QString folderArg = KvQSTBMediaPaths::decode(folder);

    KvQSTBSubtitleDecoder* sub = settings() ? settings()->subManager() : nullptr;
    KvQSTBTeletextDecoder* ttx = settings() ? settings()->zvbiManager() : nullptr;
    // Called for time shift, playback and music, but not for a recording, which leaves running
    // subtitles alone.
    auto stopSubtitles = [&] {
        if (sub) sub->closePID();
        if (ttx) ttx->stopSubtitles();
    };
    KvSTBControlFactory* f = front();
    switch (type) {
    case TimeshiftPanel:
        mediaFile = jobFileName(mediaDir, QStringLiteral("TSH-"), base, now);
        stopSubtitles();
        if (f) videoJobId = f->tunerStartTimeShift(this, currentAbsChannel(), bytesOf(mediaDir), bytesOf(mediaFile));
        // A time shift opened by a pause has to be started first: the pause needs the job number
        // that the start returns.
        if (f && state != MediaPlaying) f->tunerPauseVideoJob(this, videoJobId);
        break;
    case RecordPanel:
        mediaFile = jobFileName(mediaDir, QStringLiteral("REC-"), base, now);
        // Ten seconds are added to a requested length, so 3600 gives 3610. With no length the
        // recording runs for at most 28800 seconds, eight hours.
        recDuration = seconds > 0 ? seconds + 10 : kRecordForever;
        connect(&recEndTimer, &KvQBoxTimer::timeout, this, &KvQSTBVideoPanel::recTimerReached);
        recEndConnected = true;
        // Widened to 64 bits before the multiplication, since the timer takes milliseconds.
        recEndTimer.start(int64_t(recDuration) * 1000);
        if (f) videoJobId = f->tunerStartRecord(this, currentAbsChannel(), bytesOf(mediaDir), bytesOf(mediaFile));
        break;
    case PlaybackPanel: {
        stopSubtitles();
        mediaFile = fileArg;
        // A recording in a sub-folder plays from there, as any other file does.
        mediaDir += folderArg;
        // The ending, in either case of letters, selects the media type given to the core: 1 for
        // ".ts", 2 for other files.
        const bool recording = mediaFile.endsWith(QLatin1String(".ts"), Qt::CaseInsensitive);
        if (f)
            videoJobId = f->tunerStartVideo(this, KvQSTBOutputInterface::MediaType(recording ? 1 : 2), bytesOf(mediaDir),
                                            bytesOf(mediaFile));
        break;
    }
    case MusicPanel: {
        mediaDir += folderArg;
        mediaFile = fileArg;
        stopSubtitles();
        // Sent before the media job starts, because the core refuses a channel while such a job
        // runs.
        if (f && proxySender()) f->tunerChangeMainScreenChannel(proxySender(), 0);
        // The first track is started here but not entered in the playlist. It gets its row when a
        // list containing it arrives through ADD_MUSIC, and updatePlaylis then recognises it by
        // its name.
        addDataListener(ADD_MUSIC, this);
        addDataListener(ADD_N_PLAY_MUSIC, this);
        // The playlist is still empty, so this reads the file's header on the GUI thread and
        // caches the length for a later call.
        const int length = lengthOf(mediaDir + QLatin1Char('/') + mediaFile);
        if (f) videoJobId = f->tunerStartMediaJob(this, bytesOf(mediaDir), bytesOf(mediaFile), length);
        setDataByName(PLAY_LIST, "");
        setDataByName(LEN_LIST, "");
        break;
    }
    }

    showEndTimer.setSingleShot(true);
    autoHideTimer.setSingleShot(true);
    showInfoTimer.start(kShowInfoMs);
    // Only time shift and recording write to the disk, so only they watch its free space.
    if (type == TimeshiftPanel || type == RecordPanel) discSpaceTimer.start(kDiscCheckMs);
    connect(&showEndTimer, &KvQBoxTimer::timeout, this, &KvQSTBVideoPanel::updateShowInfo);
    connect(&showInfoTimer, &KvQBoxTimer::timeout, this, &KvQSTBVideoPanel::updateShowInfo);
    connect(&seekStateTimer, &KvQBoxTimer::timeout, this, &KvQSTBVideoPanel::updateSeekState);
    connect(&discSpaceTimer, &KvQBoxTimer::timeout, this, &KvQSTBVideoPanel::checkDiscSpace);
    connect(&autoHideTimer, &KvQBoxTimer::timeout, this, &KvQSTBVideoPanel::autoHidePanel);
    // A batch of headers is published once: the rows are rebuilt whole, so one publication
    // per header would hold the GUI thread (and the keys) for the length of a long playlist.
    connect(&parseWatcher, &QFutureWatcherBase::resultReadyAt, this, [this](int i) {
        applyHeader(parseWatcher.resultAt(i));
        if (parseUpdatePending) return;
        parseUpdatePending = true;
        // Runs once control is back in the event loop. With twenty results delivered in one pass,
        // the first arranges this call and the other nineteen only change entries. The flag is
        // tested again because updatePlaylis or handleParseDone may have published the rows
        // meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (parseUpdatePending) handleParseUpdate();
        });
    });
    connect(&parseWatcher, &QFutureWatcherBase::finished, this, &KvQSTBVideoPanel::handleParseDone);
    setDataByName(VIDEO_JOB_ID, QString::number(videoJobId));
    handlesStbExceptions = true;
}

KvQSTBVideoPanel::~KvQSTBVideoPanel() {
    // Set first, because the queued answers delivered at the end of this destructor pass through
    // event(), which then only returns their records. That delivery belongs in the destructor's
    // body, while event() still resolves to this class.
    dying = true;
    if (thisPanel == this) thisPanel = nullptr;
    // Waits for the headers being read, so no pool thread still works for a bar that is gone.
    stopParsing();
    parseWatcher.disconnect();
    for (KvQBoxTimer* t : {&showEndTimer, &showInfoTimer, &seekStateTimer, &discSpaceTimer, &autoHideTimer, &recEndTimer})
        t->stop();
    for (KvQBoxTimer* t : {&recEndTimer, &showEndTimer, &showInfoTimer, &seekStateTimer, &discSpaceTimer, &autoHideTimer})
        t->disconnect();
    // Answers already queued for this bar give their records back to the pool, which Qt
    // would otherwise drop with the events.
    if (settings()) QCoreApplication::sendPostedEvents(this, settings()->replyEventType());
}

// ---------------------------------------------------------------- helpers

KvQSTBProxy* KvQSTBVideoPanel::proxy() const { return settings() ? settings()->proxy() : nullptr; }

QString KvQSTBVideoPanel::text(int item) const { return KvQSTBDatabase::getInstance()->getLangItemById(item); }

// Up to 60 the step is shown in seconds, above that in whole minutes: 60 gives "60" with the
// seconds text, 300 gives "5" with the minutes text.
QString KvQSTBVideoPanel::jumpText(int step) const {
    return step < 61 ? QString::number(step) + QLatin1Char(' ') + text(kSeconds)
                     : QString::number(step / 60) + QLatin1Char(' ') + text(kMinutes);
}

qint64 KvQSTBVideoPanel::nowSecs() const {
    return std::chrono::duration_cast<std::chrono::seconds>(stb::clock::boxClock().wall().time_since_epoch()).count();
}

QString KvQSTBVideoPanel::hostOf(const QString& boxPath) const { return KvQFileNames::hostPath(boxPath); }

int KvQSTBVideoPanel::lengthOf(const QString& boxPath) const {
    // Tries the cheap sources first: a playlist entry whose header was read (a negative value
    // means not yet), then the one cached path, and only then the file. An unreadable header gives
    // 0, which is cached too, so asking again for the same path does not read the file again.
    for (const Entry& e : entries)
        if (e.path == boxPath && e.seconds >= 0) return e.seconds;
    if (boxPath == lengthPath) return lengthSeconds;
    MP3FileInfo info;
    info.parseFile(hostOf(boxPath));
    lengthPath = boxPath;
    lengthSeconds = info.isValidHeader() ? info.getLengthInSeconds() : 0;
    return lengthSeconds;
}

void KvQSTBVideoPanel::startAutoHide() {
    const int secs = settings() ? settings()->curGuiDiplayTime() : 0;
    autoHideTimer.start(int64_t(secs) * 1000);
}

void KvQSTBVideoPanel::haltTimers(bool unhook) {
    // recEndTimer is left out on purpose of this list's users: halting the bar's refresh must not
    // cancel the end of a recording. Unhooking is final, as only the constructor connects these
    // timers; one started afterwards has no effect.
    KvQBoxTimer* const timers[] = {&showEndTimer, &showInfoTimer, &seekStateTimer, &discSpaceTimer, &autoHideTimer};
    for (KvQBoxTimer* t : timers) t->stop();
    if (unhook)
        for (KvQBoxTimer* t : timers) t->disconnect();
}

void KvQSTBVideoPanel::iconSize(KvQGUISVGImage* icon, float x, float y, float w, float h) {
    // A null icon is accepted, because each kind of bar builds only some of them and a key can
    // arrive before contextInit has built any.
    if (icon) icon->setSize(new KvQGUIRelativeSize(x, y, w, h));
}

void KvQSTBVideoPanel::show(KvQShapeComponent* c, bool on) {
    if (c) c->setVisible(on);
}

void KvQSTBVideoPanel::fastWindIconsAtRest() {
    // At rest an icon is 0.08 high from 0.67, in use 0.1 high from 0.65. Both end at 0.75, so the
    // row keeps one lower edge.
    iconSize(fforwIcon, 0.7f, 0.67f, 0.06f, 0.08f);
    iconSize(fbackwIcon, 0.25f, 0.67f, 0.06f, 0.08f);
}

void KvQSTBVideoPanel::closeThisBar() {
    // Only this bar: a late answer must not close a newer one the proxy holds.
    KvQSTBProxy* p = proxy();
    if (p && p->videoPanel == this) p->stopVideoJob(false);
}

// ---------------------------------------------------------------- visibility

void KvQSTBVideoPanel::setVisible(bool showIt) {
    // Three cases: coming into view hides the other panels and restarts the refresh; a bar already
    // in view is only confirmed; hiding stops the refresh timers. The job, the disk watch and
    // recEndTimer go on while the bar is hidden. A paused bar does not restart the position
    // polling.
    if (showIt && !visible) {
        if (KvQSTBProxy* p = proxy()) p->hidePanels(KvQSTBProxy::kOtherPanels);
        showInfoTimer.start(kShowInfoMs);
        updateShowInfo();
        if (mediaState != MediaPaused) seekStateTimer.start(seekStateInterval);
        KvQShapeComponent::setVisible(true);
        hidePending = false;
    } else if (showIt) {
        KvQShapeComponent::setVisible(true);
        hidePending = false;
    } else {
        KvQShapeComponent::setVisible(false);
        hidePending = true;
        showInfoTimer.stop();
        showEndTimer.stop();
        seekStateTimer.stop();
    }
    setUpdate();
    if (QWidget* root = getQtRoot()) root->update();
}

void KvQSTBVideoPanel::showPanel() {
    setEnabled(true);
    setVisible(true);
    setUpdate();
    if (QWidget* root = getQtRoot()) root->update();
}

void KvQSTBVideoPanel::hidePanel() {
    setVisible(false);
    setEnabled(true);  // hidden, the bar still takes the transport keys
    if (KvQShapeInterface* root = getGUIRoot()) root->setUpdate();
    if (QWidget* root = getQtRoot()) root->update();
}

void KvQSTBVideoPanel::autoHidePanel() {
    // A bar that is paused or winding stays up even if the timer fires, so the viewer keeps seeing
    // that state.
    if (mediaState == MediaPlaying) hidePanel();
}

void KvQSTBVideoPanel::autoShowWhenHidden(int) {}
void KvQSTBVideoPanel::autoUpdatePanel() {}

void KvQSTBVideoPanel::clear(QPainter& p) {
    // Wipes boundingRect, which is wider than the bar: it spans the canvas from edge to edge.
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(parentBackground(), Qt::SolidPattern));
    p.drawRect(boundingRect);
}

// ---------------------------------------------------------------- layout

void KvQSTBVideoPanel::contextInit() {
    // The rectangles come first, as the children are laid out in them. Widgets are built once,
    // guarded by contextReady; a later call only recomputes the layout and refreshes the values.
    handleDisplayChange(KvQShapeComponent::parent ? &KvQShapeComponent::parent->getBoundingRect() : nullptr);
    if (!contextReady) {
        backgroundColor = parentBackground();
        const bool music = panelType == MusicPanel;
        auto nameIt = [](KvQShapeComponent* c, const char* n) { c->name = QString::fromLatin1(n); };
        auto icon = [&](const char* file, float x, float y, float w, float h, const char* n,
                        KvQShapeComponent* into) {
            auto* i = new KvQGUISVGImage(new KvQGUIRelativeSize(x, y, w, h),
                                         QStringLiteral("/opt/zad/bin/") + QLatin1String(file),
                                         KvQGUISVGImage::FillHeight);
            // The icons on the bar itself blend over what lies beneath; the two marks on
            // the base panel are drawn onto its colour.
            i->transparent = into == this;
            into->addItem(i);
            nameIt(i, n);
            return i;
        };
        // Registers the label under its data name. Two labels may share one: both seek labels
        // listen to SEEK_LABEL, so one publication updates the pair.
        auto label = [&](const std::string& value, float x, float y, float w, float h, KvQShapeComponent* into) {
            auto* l = new KvQGUILabel(value, new KvQGUIRelativeSize(x, y, w, h), 1, 0);
            into->addItem(l);
            addDataListener(value, l);
            return l;
        };
        basePanel = new KvQGUIPanel(new KvQGUIRelativeSize(0.0f, 0.75f, 1.0f, 0.2f));
        addItem(basePanel);
        nameIt(basePanel, "basePanel:KvQSTBVideoPanel");
        if (music) {
            listPanel = new KvQGUIPanel(new KvQGUIRelativeSize(0.0f, 0.0f, 1.0f, 0.6f));
            addItem(listPanel);
            nameIt(listPanel, "listPanel:KvQSTBVideoPanel");
            playListView = new KvQGUIListView(PLAY_LIST, new KvQGUIRelativeSize(0.0f, 0.0f, 0.82f, 1.0f), 12, 0, false);
            lenListView = new KvQGUIListView(LEN_LIST, new KvQGUIRelativeSize(0.82f, 0.0f, 0.18f, 1.0f), 12, 0, false);
            // Names and lengths are two lists whose shares of the width, 0.82 and 0.18, fill the
            // panel. handleParseUpdate publishes their rows in the same order, so tying them
            // together keeps each length beside its track.
            playListView->setSlaveList(lenListView);
            // The row of the playing track carries the SKIP_ROW mark and is drawn in this colour
            // in both lists.
            playListView->setSkipTextColor(KvQPainter::cSelectPen);
            playListView->elideText = true;
            addDataListener(PLAY_LIST, playListView);
            addDataListener(LEN_LIST, lenListView);
            lenListView->setSkipTextColor(KvQPainter::cSelectPen);
            lenListView->setFlags(2);
            listPanel->addItem(lenListView);
            listPanel->addItem(playListView);
            playListView->setSelected(true);
            playListView->setDataIndex(1);
            posLabel = label(POS_LABEL, 0.75f, 0.0f, 0.25f, 0.55f, basePanel);
            posLabel->setFlags(2);
            artistLabel = label(ARTIST_LABEL, 0.03f, 0.0f, 0.705f, 0.3f, basePanel);
            artistLabel->elideText = true;
            bitrateLabel = label(BRATE_LABEL, 0.75f, 0.6f, 0.25f, 0.2f, basePanel);
            bitrateLabel->setFlags(2);
            samprateLabel = label(SRATE_LABEL, 0.75f, 0.8f, 0.25f, 0.2f, basePanel);
            samprateLabel->setFlags(2);
            suffleIcon = icon("button_y_suffle.svg", 0.88f, 0.605f, 0.06f, 0.05f, "suffleIcon:KvQSTBVideoPanel", this);
            repeatIcon = icon("button_b_repeat.svg", 0.94f, 0.605f, 0.06f, 0.05f, "repeatIcon:KvQSTBVideoPanel", this);
            removeIcon = icon("button_r_remove.svg", 0.76f, 0.605f, 0.06f, 0.05f, "removeIcon:KvQSTBVideoPanel", this);
            addIcon = icon("button_g_add.svg", 0.82f, 0.605f, 0.06f, 0.05f, "addIcon:KvQSTBVideoPanel", this);
        }
        // Play and pause share one place, so at most one of them may be visible. Each change of
        // mediaState has to switch both.
        playIcon = icon("play.svg", 0.4f, 0.65f, 0.06f, 0.1f, "playIcon:KvQSTBVideoPanel", this);
        pauseIcon = icon("pause.svg", 0.4f, 0.65f, 0.06f, 0.1f, "pauseIcon:KvQSTBVideoPanel", this);
        pauseIcon->setVisible(false);
        // A recording has neither play nor pause on view, so its stop icon takes their place in
        // the middle.
        if (panelType == RecordPanel)
            stopIcon = icon("stop.svg", 0.4f, 0.65f, 0.06f, 0.1f, "stopIcon:KvQSTBVideoPanel", this);
        else
            stopIcon = icon("stop.svg", 0.55f, 0.67f, 0.06f, 0.08f, "stopIcon:KvQSTBVideoPanel", this);
        firstIcon = icon("first.svg", music ? 0.7f : 0.85f, 0.67f, 0.06f, 0.08f, "firstIcon:KvQSTBVideoPanel", this);
        lastIcon = icon("last.svg", music ? 0.25f : 0.1f, 0.67f, 0.06f, 0.08f, "lastIcon:KvQSTBVideoPanel", this);
        // A music bar gets no winding icons or seek labels; the helpers that resize or show them
        // accept null.
        if (!music) {
            fforwIcon = icon("fforward.svg", 0.7f, 0.67f, 0.06f, 0.08f, "fforwIcon:KvQSTBVideoPanel", this);
            fbackwIcon = icon("fbackward.svg", 0.25f, 0.67f, 0.06f, 0.08f, "fbackwIcon:KvQSTBVideoPanel", this);
            forwMarkIcon =
                icon("forw_mark.svg", 0.76f, 0.05f, 0.035f, 0.25f, "forwMarkIcon:KvQSTBVideoPanel", basePanel);
            backwMarkIcon =
                icon("backw_mark.svg", 0.215f, 0.05f, 0.035f, 0.25f, "backwMarkIcon:KvQSTBVideoPanel", basePanel);
            forwSeekLabel = label(SEEK_LABEL, 0.575f, 0.05f, 0.185f, 0.25f, basePanel);
            nameIt(forwSeekLabel, "seekLable:KvQSTBVideoPanel");
            forwSeekLabel->setFlags(0x24);
            backwSeekLabel = label(SEEK_LABEL, 0.245f, 0.05f, 0.185f, 0.25f, basePanel);
            nameIt(backwSeekLabel, "seekLable:KvQSTBVideoPanel");
            backwSeekLabel->setFlags(0x24);
        }
        fileNameLabel = music ? label(FILE_NAME, 0.03f, 0.32f, 0.705f, 0.4f, basePanel)
                              : label(FILE_NAME, 0.05f, 0.32f, 0.9f, 0.4f, basePanel);
        nameIt(fileNameLabel, "fileName:KvQSTBVideoPanel");
        fileNameLabel->elideText = true;
        if (!music) {
            startTimeLabel = label(START_LABEL, 0.03f, 0.75f, 0.1f, 0.25f, basePanel);
            nameIt(startTimeLabel, "startTimeLable:KvQSTBVideoPanel");
            startTimeLabel->setFlags(0x24);
            stopTimeLabel = label(STOP_LABEL, 0.87f, 0.75f, 0.1f, 0.25f, basePanel);
            nameIt(stopTimeLabel, "stopTimeLable:KvQSTBVideoPanel");
            stopTimeLabel->setFlags(0x24);
        }
        progBar = new KvQGUIProgressBar(PROGRESS_PREC, music ? new KvQGUIRelativeSize(0.03f, 0.73f, 0.705f, 0.16f)
                                                             : new KvQGUIRelativeSize(0.15f, 0.73f, 0.705f, 0.16f),
                                        100);
        basePanel->addItem(progBar);
        nameIt(progBar, "progBar:KvQSTBVideoPanel");
        progBar->setProgAndMax(500, 500);

        // SEEK_LABEL has two meanings: a winding speed while playing, a jump length while paused.
        // Both are read from speedIndex, so the text must be set anew whenever the state changes.
        if (mediaState == MediaPlaying) {
            show(pauseIcon, true);
            show(playIcon, false);
            setDataByName(SEEK_LABEL, speedText(seekSpeeds[speedIndex]));
            if (!music) startAutoHide();
        } else {
            setDataByName(SEEK_LABEL, jumpText(jumpSteps[speedIndex]));
        }
        // A recording cannot be paused or wound, so only its stop icon is left.
        if (panelType == RecordPanel) {
            for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{
                     playIcon, pauseIcon, firstIcon, lastIcon, fforwIcon, fbackwIcon, forwMarkIcon, backwMarkIcon,
                     forwSeekLabel, backwSeekLabel})
                show(c, false);
            show(stopIcon, true);
        }
        if (music) {
            show(playIcon, false);
            for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{pauseIcon, stopIcon, firstIcon, lastIcon})
                show(c, true);
            setDataByName(FILE_NAME, KvQFileNames::shown(mediaFile));
            setDataByName(POS_LABEL, "0:00");
            setDataByName(ARTIST_LABEL, "");
            setDataByName(BRATE_LABEL, QLatin1Char(' ') + text(kKbps));
            setDataByName(SRATE_LABEL, QLatin1Char(' ') + text(kKHz));
        }
        if (panelType == PlaybackPanel) setDataByName(FILE_NAME, KvQFileNames::shown(mediaFile));
        contextReady = true;
    }
    // The order matters: checkDiscSpace may measure a new recByteRate, and the second
    // updateShowInfo then works out the recording's end from it.
    if (panelType == TimeshiftPanel || panelType == RecordPanel) {
        updateShowInfo();
        checkDiscSpace();
    }
    updateShowInfo();
    seekStateTimer.start(seekStateInterval);
}

// ---------------------------------------------------------------- progress display

void KvQSTBVideoPanel::handleDisplayChange(QRect*) {
    KvQShapeInterface* up = KvQShapeComponent::parent;
    if (!up) return;
    // The rectangle passed in is ignored in favour of the parent's. QRect's right edge is the last
    // pixel inside, hence the +1 here and the -1 below. In a parent of 1280 by 720 at the origin,
    // the default size gives left 64, top 64 and right 1215.
    const QRect r = up->getBoundingRect();
    const float W = float(r.right() + 1 - r.left()), H = float(r.bottom() + 1 - r.top());
    const KvQGUIRelativeSize* s = size;
    const float x = s ? s->getX() : 0.05f, y = s ? s->getY() : 0.09f, w = s ? s->getWidth() : 0.9f,
                h = s ? s->getHeight() : 0.9f;
    const int left = r.left() + int(W * x), top = r.top() + int(H * y);
    const int right = left + int(W * w) - 1, bottom = top + int(H * h) - 1;
    referencePoint = QPoint(left, top);
    contentRect = QRect(QPoint(left, top), QPoint(right, bottom));
    // Spans the full canvas width down to its bottom, so that repainting also covers the margins
    // beside the content.
    boundingRect = QRect(QPoint(0, top), QPoint(KvQCanvasWidth - 1, KvQCanvasHeight - 1));
    // The children measure themselves against contentRect, so it must be set before this loop.
    for (KvQShapeInterface* c : items) asComponent(c)->handleDisplayChange(&contentRect);
}

void KvQSTBVideoPanel::updateSeekState() {
    if (!contextReady || !progBar) return;
    int position = 0, remaining = 0;
    if (KvSTBControlFactory* f = front()) f->tunerGetMediaPosition(videoJobId, &position, &remaining);
    // In a time shift the end moves on with the broadcast, so the maximum is set with each poll. A
    // file keeps the maximum that updateShowInfo set, and only the position changes.
    switch (panelType) {
    case TimeshiftPanel: progBar->setProgAndMax(position, position + remaining); break;
    case PlaybackPanel: progBar->setProgress(position); break;
    case MusicPanel:
        progBar->setProgress(position);
        // Hours appear from 3600 seconds on: 75 is shown as "1:15" and 3725 as "1:02:05".
        setDataByName(POS_LABEL, QTime(0, 0).addSecs(position).toString(position < 3600 ? QStringLiteral("m:ss")
                                                                                         : QStringLiteral("H:mm:ss")));
        break;
    case RecordPanel: break;
    }
    if (progBar->getDirty())
        if (QWidget* root = getQtRoot()) root->update();
}

void KvQSTBVideoPanel::updateShowInfo() {
    const qint64 nowS = nowSecs();
    const QDateTime now = QDateTime::fromSecsSinceEpoch(nowS);
    int position = 0, remaining = 0;
    // Without a job there is no position to ask for. The constructor's first call comes before any
    // job is started and serves only to look up the show.
    if (videoJobId != 0) {
        const QTime clock = now.time();
        QTime start, stop;
        int value = 0, maximum = 0;
        if (panelType != RecordPanel) {
            if (KvSTBControlFactory* f = front()) f->tunerGetMediaPosition(videoJobId, &position, &remaining);
            // Turns position and rest into clock times. At 20:00, with 600 seconds played and 1200
            // left, the bar runs from 19:50 to 20:20 with the value 600 of 1800.
            start = clock.addSecs(-position);
            stop = clock.addSecs(remaining);
            value = position;
            maximum = position + remaining;
        } else {
            const qint64 free = KvQSTBSystem::fileSystemFreeSize(KvQSTBSystem::mountedUSB);
            if (recByteRate == 0.0) recByteRate = kDefaultByteRate;
            // A start within the first day of 1970 cannot be a real one and is replaced by now, so
            // elapsed begins at 0.
            if (recStartTime <= 86399) recStartTime = nowS;
            const qint64 elapsed = nowS - recStartTime;
            start = clock.addSecs(-int(elapsed));
            // The seconds of recording that the free space still holds: 600000000 bytes at 300000
            // bytes per second give 2000.
            const double capacity = double(free) / recByteRate;
            value = int(elapsed);
            if (capacity < recDuration) {
                const int fit = int(capacity);
                maximum = int(elapsed) + fit;
                stop = clock.addSecs(fit);
            } else {
                maximum = recDuration;
                stop = start.addSecs(recDuration);
            }
        }
        // Before contextInit has built the bar, the times are worked out but not published.
        if (contextReady && progBar) {
            progBar->setProgAndMax(value, maximum);
            setDataByName(START_LABEL, start.toString(QStringLiteral("hh:mm")));
            setDataByName(STOP_LABEL, stop.toString(QStringLiteral("hh:mm")));
        }
    }
    // Looks up the show being watched rather than the one on air: half an hour behind live,
    // remaining is 1800 and the show of 30 minutes ago is found. For a recording remaining stays
    // 0.
    const unsigned int when = unsigned(nowS - remaining);
    QString description;
    const bool found = KvQSTBDatabase::getInstance()->getShowInfo(channel, when, showName, description, showStart,
                                                                   showEnd);
    showName = showName.trimmed();
    if (found) {
        // Wakes three seconds after the show ends, so that the next lookup finds its successor.
        // With 1800 seconds to go the timer gets 1803000 milliseconds.
        showEndTimer.start((int64_t(showEnd) - int64_t(when)) * 1000 + 3000);
        // Playback keeps the file's own name; the show on the channel has nothing to do with it.
        if (panelType != PlaybackPanel) setDataByName(FILE_NAME, showName);
    }
    if (isVisible()) {
        if (QWidget* root = getQtRoot()) root->update();
    } else {
        // An answer from the core can bring control here while the bar is hidden, and the position
        // polling then ends.
        seekStateTimer.stop();
    }
}

// ---------------------------------------------------------------- disc space watch

void KvQSTBVideoPanel::checkDiscSpace() {
    const KvQSTBUsbStorage::Space space = KvQSTBUsbStorage::diskSpace(KvQSTBSystem::mountedUSB);
    const qint64 nowS = nowSecs();
    qint64 elapsed;
    // elapsed is held at 1 or more, as it divides the file size below; a clock set back would
    // otherwise make it zero or negative.
    if (recStartTime <= 86400) {
        recStartTime = nowS;
        elapsed = 1;
    } else {
        elapsed = nowS - recStartTime;
        if (elapsed <= 0) elapsed = 1;
    }
    // The average rate is measured until the file reaches 100000000 bytes and is kept from then
    // on. 60000000 bytes after 200 seconds give 300000 bytes per second.
    if (recFileSize < kMeasuringLimit) {
        recFileSize = KvQSTBSystem::fileSize(mediaDir + QLatin1Char('/') + mediaFile);
        recByteRate = double(recFileSize) / double(elapsed);
    }
    // A file that has no size yet gives a rate of 0, and the division for the time left needs
    // another value.
    if (recByteRate == 0.0) recByteRate = kDefaultByteRate;
    KvQSTBProxy* p = proxy();
    if (!space.ok) {
        // Not a full disk: one that cannot be asked. Said once, and no warning made up.
        if (!discUnreadableLogged) qWarning() << "play bar: cannot read the free space of" << KvQSTBSystem::mountedUSB;
        discUnreadableLogged = true;
    } else {
        discUnreadableLogged = false;
    }
    // Means something only when space.ok is set; the test below checks that first.
    const double left = double(space.freeBytes) / recByteRate;
    // A full disk (nothing left) is the lowest space of all. One that cannot be asked is
    // not low: a warning that is up ends, with its quick checks.
    if (space.ok && left < kWarnSeconds) {
        if (p)
            p->handleNotifyMessage(text(kSpaceLeft) + QLatin1Char(' ') + QString::number(left, 'f', 0) + text(kSeconds),
                                   kDiscNoticeMs);
        // Example: 30000000 free bytes at 300000 per second leave 100 seconds, below the limit of
        // 120. The notice goes up and the next check follows in 5 seconds instead of 30.
        discSpaceTimer.start(kDiscLowCheckMs);
    } else if (discSpaceTimer.interval() != kDiscCheckMs) {
        // The timer's interval doubles as the memory that a warning is up. Only then is the notice
        // taken down, so other notices are not hidden by a routine check.
        discSpaceTimer.start(kDiscCheckMs);
        if (p) p->notifyHide();
    }
}

// ---------------------------------------------------------------- keys

void KvQSTBVideoPanel::normalPlay() {
    // Tested before seekCommand is cleared, since a nonzero value tells that a winding icon may be
    // enlarged.
    if (seekCommand != 0) fastWindIconsAtRest();
    seekCommand = 0;
    speedIndex = 0;
    show(pauseIcon, true);
    show(playIcon, false);
    iconSize(playIcon, 0.4f, 0.65f, 0.06f, 0.1f);
    show(firstIcon, true);
    show(lastIcon, true);
    mediaState = MediaPlaying;
    // The value 1 is normal speed for the core. event() relies on the same value to tell the end
    // of winding from a winding speed.
    if (KvSTBControlFactory* f = front()) f->tunerSeekInVideoJob(this, videoJobId, 1);
    setDataByName(SEEK_LABEL, speedText(seekSpeeds[0]));
}

void KvQSTBVideoPanel::handleKeyPress(QKeyEvent* e) {
    // A key held down acts once; its repeats are dropped.
    if (!e || e->isAutoRepeat()) return;
    const bool shown = isVisible();
    const bool winding = panelType == TimeshiftPanel || panelType == PlaybackPanel;
    const bool music = panelType == MusicPanel;
    KvSTBControlFactory* f = front();
    switch (e->key()) {
    // Only hides the bar: the job goes on, and the bar still takes the transport keys.
    case KvQKey::EXIT: setVisible(false); return;
    case KvQKey::POWER:
        if (f && proxySender()) f->tunerStopVideoJob(proxySender(), videoJobId);
        if (KvQSTBProxy* p = proxy()) p->stopVideoJob(false);
        return;
    case KvQKey::STOP:
        // The proxy's STOP posts the job's Stop and closes the bar: here only the bar's
        // own refresh ends.
        haltTimers(true);
        return;
    case KvQKey::PLAYPAUSE:
        if (panelType == RecordPanel) return;
        // Back to the first speed or jump step, so the label set below does not carry over an
        // earlier choice.
        speedIndex = 0;
        setVisible(true);
        // Stopped first and started again only if the key ends in playing, so a paused bar is not
        // taken away.
        autoHideTimer.stop();
        switch (mediaState) {
        case MediaPlaying:
            mediaState = MediaPaused;
            show(pauseIcon, false);
            show(playIcon, true);
            if (f) f->tunerPauseVideoJob(this, videoJobId);
            setDataByName(SEEK_LABEL, jumpText(jumpSteps[speedIndex]));
            break;
        case MediaPaused:
            mediaState = MediaPlaying;
            show(pauseIcon, true);
            show(playIcon, false);
            if (f) f->tunerResumeVideoJob(this, videoJobId);
            setDataByName(SEEK_LABEL, speedText(seekSpeeds[speedIndex]));
            break;
        // While winding, the key goes back to normal speed instead of pausing.
        case MediaSeeking: normalPlay(); break;
        case MediaStopped: break;
        }
        if (mediaState == MediaPlaying && !music) startAutoHide();
        // Needed here because setVisible leaves the polling off when the bar comes up paused.
        seekStateTimer.start(seekStateInterval);
        seekCommand = 0;
        consumeCurrentKeyEvent();
        return;
    case KvQKey::FORWARD:
    case KvQKey::REWIND:
        if (!winding) return;
        // The winding keys also work while the bar is hidden, and handleSeekCommand brings it up.
        // The cursor keys below do the same only when it is in view.
        handleSeekCommand(e->key() == KvQKey::FORWARD ? 1 : -1);
        consumeCurrentKeyEvent();
        return;
    case KvQKey::CURSOR_RIGHT:
    case KvQKey::CURSOR_LEFT:
        if (!winding || !shown) return;
        handleSeekCommand(e->key() == KvQKey::CURSOR_RIGHT ? 1 : -1);
        consumeCurrentKeyEvent();
        return;
    case KvQKey::FIRST:
    case KvQKey::LAST: {
        const bool first = e->key() == KvQKey::FIRST;
        if (music) {
            // Starting another track republishes the list, so the row the user had selected is put
            // back afterwards.
            const int cursor = playListView ? playListView->getDataIndex() : 0;
            handlePlaylistIdxInc(first ? -1 : 1);
            if (playListView) playListView->setDataIndex(cursor);
            return;
        }
        if (!winding || mediaState == MediaSeeking) return;
        // Moves the bar at once, without waiting for the core's answer. The core takes -1 as the
        // start and INT_MAX as the end.
        if (progBar) progBar->setProgress(first ? 0 : progBar->getMaxProgress());
        if (f) f->tunerSeekInVideoJob(this, videoJobId, first ? -1 : kSeekToEnd);
        seekCommand = 0;
        return;
    }
    case KvQKey::CURSOR_UP:
    case KvQKey::CURSOR_DOWN:
        if (!winding || !shown) return;
        // The index stops at both ends of the speed table. While winding, the new speed is sent at
        // once with the sign of the current direction; while playing or paused it is only shown
        // and waits for the next winding key.
        if (e->key() == KvQKey::CURSOR_UP)
            speedIndex = std::min(speedIndex + 1, int(seekSpeeds.size()) - 1);
        else
            speedIndex = std::max(speedIndex - 1, 0);
        if (mediaState == MediaSeeking) {
            setDataByName(SEEK_LABEL, speedText(seekSpeeds[speedIndex]));
            if (f) f->tunerSeekInVideoJob(this, videoJobId, seekSpeeds[speedIndex] * seekCommand);
        } else if (mediaState == MediaPlaying) {
            setDataByName(SEEK_LABEL, speedText(seekSpeeds[speedIndex]));
        } else {
            setDataByName(SEEK_LABEL, jumpText(jumpSteps[speedIndex]));
        }
        consumeCurrentKeyEvent();
        return;
    case KvQKey::OK:
        if (!shown) return;
        if (music) {
            const int cursor = playListView ? playListView->getDataIndex() : -1;
            if (!entries.isEmpty()) {
                // A cursor outside the list falls back to the last entry; the list is known not to
                // be empty here.
                playIndex = cursor >= 0 && cursor < entries.size() ? cursor : entries.size() - 1;
                startEntry();
                if (playListView) playListView->setDataIndex(playIndex);
            }
        } else if (mediaState == MediaPlaying) {
            hidePanel();
        }
        // Reached for music too, so a track chosen while paused is resumed after its start. A bar
        // that was just hidden is still playing, and neither branch below applies.
        if (panelType != RecordPanel) {
            if (mediaState == MediaPaused) {
                speedIndex = 0;
                mediaState = MediaPlaying;
                show(pauseIcon, true);
                show(playIcon, false);
                show(firstIcon, true);
                show(lastIcon, true);
                if (f) f->tunerResumeVideoJob(this, videoJobId);
                setDataByName(SEEK_LABEL, speedText(seekSpeeds[0]));
            } else if (mediaState == MediaSeeking) {
                normalPlay();
            }
        }
        consumeCurrentKeyEvent();
        return;
    case KvQKey::YELLOW:
    case KvQKey::BLUE: {
        if (!music || !shown) return;
        const bool yellow = e->key() == KvQKey::YELLOW;
        // References to the members themselves: switching one mode on clears the other, so shuffle
        // and repeat are never both set. Switching a mode off leaves both off.
        bool& mode = yellow ? shuffle : repeat;
        bool& other = yellow ? repeat : shuffle;
        if (mode) {
            mode = false;
        } else {
            other = false;
            mode = true;
            if (KvQSTBProxy* p = proxy()) p->handleNotifyMessage(text(yellow ? kShuffleOn : kRepeatOn), kShortNoticeMs);
        }
        iconSize(suffleIcon, 0.88f, 0.605f, 0.06f, shuffle ? 0.07f : 0.05f);
        iconSize(repeatIcon, 0.94f, 0.605f, 0.06f, repeat ? 0.07f : 0.05f);
        setUpdate();
        consumeCurrentKeyEvent();
        return;
    }
    case KvQKey::RED: {
        if (!music || !shown) return;
        const int i = playListView ? playListView->getDataIndex() : -1;
        if (i >= 0 && i < entries.size()) {
            // Decided before the index moves: with the entry above the playing one gone,
            // the index lowered onto i still names the track that plays on.
            const bool playingRemoved = i == playIndex;
            // entries and playList hold the same tracks in the same order, so a removal must hit
            // both at one index.
            entries.removeAt(i);
            playList.removeAt(i);
            // With track 5 playing and row 2 removed, the index becomes 4 and still names the same
            // track. When the playing row itself goes, a step of 0 starts the track that moved
            // into its place, or the first one if the last row was removed.
            if (i < playIndex) --playIndex;
            if (playingRemoved)
                handlePlaylistIdxInc(0);
            else
                updatePlaylis({});
            if (playListView) playListView->setDataIndex(i);
        }
        consumeCurrentKeyEvent();
        return;
    }
    case KvQKey::GREEN:
        if (!shown) return;
        consumeCurrentKeyEvent();
        // Opens the USB browser with the view number 4, its music view, behind the separator
        // character. This works from any kind of bar in view, not only from music.
        if (KvQSTBProxy* p = proxy()) p->showNamedPanel(QStringLiteral("USBFilePanel") + QChar(0x0C) + QLatin1Char('4'));
        return;
    default: return;
    }
}

// ---------------------------------------------------------------- trick play

void KvQSTBVideoPanel::handleSeekCommand(int command) {
    // command is 1 for forward and -1 for back, and the value sent is multiplied by it. While
    // paused the value is a jump length, otherwise a winding speed. The previous direction is kept
    // for the comparisons below.
    const int previous = seekCommand;
    seekCommand = command;
    int value = 0;
    switch (mediaState) {
    case MediaPaused: value = jumpSteps[speedIndex]; break;
    case MediaPlaying: value = seekSpeeds[speedIndex]; break;
    case MediaSeeking:
        // The same direction again goes one speed up and stays at the fastest; the other direction
        // starts again at the slowest.
        speedIndex = command == previous ? speedIndex + 1 : 0;
        if (speedIndex >= seekSpeeds.size()) speedIndex = seekSpeeds.size() - 1;
        value = seekSpeeds[speedIndex];
        setDataByName(SEEK_LABEL, speedText(value));
        break;
    case MediaStopped: break;  // the job has ended: nothing to wind
    }
    if (mediaState == MediaPlaying) {
        mediaState = MediaSeeking;
        show(pauseIcon, false);
        show(playIcon, true);
        iconSize(playIcon, 0.4f, 0.67f, 0.06f, 0.08f);
        show(firstIcon, false);
        show(lastIcon, false);
    }
    // Only a change of direction resizes the icons: the active one grows and the other returns to
    // rest.
    if (mediaState == MediaSeeking && command != previous && command != 0) {
        if (command > 0) {
            iconSize(fforwIcon, 0.7f, 0.65f, 0.06f, 0.1f);
            iconSize(fbackwIcon, 0.25f, 0.67f, 0.06f, 0.08f);
        } else {
            iconSize(fbackwIcon, 0.25f, 0.65f, 0.06f, 0.1f);
            iconSize(fforwIcon, 0.7f, 0.67f, 0.06f, 0.08f);
        }
        setUpdate();
    }
    // The notice appears once for a run of jumps, as seekPending stays set until the core answers
    // a seek.
    if (mediaState == MediaPaused && !seekPending) {
        seekPending = true;
        if (KvQSTBProxy* p = proxy()) p->handleNotifyMessage(text(kJumpNotice), 1200);
    }
    if (mediaState != MediaStopped)
        if (KvSTBControlFactory* f = front()) f->tunerSeekInVideoJob(this, videoJobId, value * command);
    if (!isVisible()) showPanel();
}

// ---------------------------------------------------------------- core answers

bool KvQSTBVideoPanel::event(QEvent* e) {
    if (!e) {
        qCritical() << "NULL pointer given to cmd handler VidPan!";
        return true;
    }
    if (!settings() || int(e->type()) != settings()->replyEventType()) return KvQDataProvider::event(e);
    COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
        return true;
    }
    // Read out before the switch, because each branch gives the record back to the core and it may
    // not be touched afterwards.
    const int error = r->getErrorCode();
    const int command = int(r->getCommand());
    const int seekValue = r->getVideoTimeShift();
    KvSTBControlFactory* f = front();
    // Every path below that holds a record must call this exactly once. Clearing the pointer keeps
    // a released record from being used by mistake.
    auto release = [&] {
        if (f) f->releaseDataObj(r);
        r = nullptr;
    };
    if (dying) {  // queued for a bar being deleted: only the record goes back
        release();
        return true;
    }
    switch (command) {
    case Cmd::StartRecord:
    case Cmd::StartTimeShift:
    case Cmd::StartVideo:
    case Cmd::Resume:
        release();
        updateShowInfo();
        break;
    case Cmd::Stop:
        mediaState = MediaStopped;
        release();
        break;
    case Cmd::Seek:
        // Polling goes on while winding. A late answer to the return to normal speed, value 1,
        // does not restart it.
        if (mediaState == MediaSeeking && seekValue != 1) seekStateTimer.start(seekStateInterval);
        seekPending = false;
        release();
        updateShowInfo();
        break;
    case Cmd::Pause:
        if (KvQSTBProxy* p = proxy()) p->notifyHide();
        release();
        updateShowInfo();
        break;
    case Cmd::StartMediaJob:
        release();
        updateShowInfo();
        // The tags can be asked for only now that the core has taken the track; a changed source
        // takes the same way.
        getMP3TagInfo();
        break;
    case Cmd::ChangeMediaSource:
        release();
        getMP3TagInfo();
        break;
    default:
        qCritical() << "Event was unknown cmd=" << command;
        release();
        break;
    }
    if (error == 0) return true;
    errorReaction(error);
    // An error ends the bar's refresh for good, whichever reaction was chosen.
    haltTimers(true);
    return true;
}

void KvQSTBVideoPanel::errorReaction(int error) {
    KvQSTBProxy* p = proxy();
    const QString code = QStringLiteral(" E") + QString::number(error);
    // The order of the tests matters. These codes restart the system even if the bar is closed
    // already, while the ones further down apply only if the proxy still holds this bar.
    if (among(error, {101, 102, 103, 104, 105, 107, 108, 110, 116})) {
        qCritical() << "Restart on VideoPanel error=" << error;
        if (p) p->handleNotifyMessage(text(kRestartNotice) + code, kNoticeMs);
        if (settings()) settings()->systemExit(error);
    } else if (!p || p->videoPanel != this) {
        // Closed already (a late answer): its job was stopped and nothing is left to say.
        qCritical() << "VideoPanel closed, answer error=" << error;
    } else if (among(error, {109, 111, 115, 117, 119, 123, 124, 126, 127, 128, 129})) {
        qCritical() << "Close VideoPanel error=" << error;
        if (front() && proxySender()) front()->tunerStopVideoJob(proxySender(), videoJobId);
        QString message = text(kJobEnded);
        // The general text gives way to a cause where the code names one: 117 and 126 a full disk,
        // 127 to 129 a damaged recording.
        if (among(error, {117, 126})) message = text(kJobFailed) + text(kDiskLow);
        if (among(error, {127, 128, 129})) message = text(kJobFailed) + text(KvQSTBLangItem::kRecordingDamaged);
        if (p) {
            p->handleSysMessage(message);
            p->handleNotifyMessage(text(kCloseNotice) + code, kNoticeMs);
        }
    } else if (error == 106) {
        qCritical() << "Close VideoPanel error=" << error;
        if (p) {
            p->handleSysMessage(text(kJobEnded));
            p->handleNotifyMessage(text(kCloseNotice) + code, kNoticeMs);
        }
        closeThisBar();
    }
}

// ---------------------------------------------------------------- core notices

void KvQSTBVideoPanel::closeWithBanner() {
    qCritical() << "Close VideoPanel";
    KvQSTBProxy* p = proxy();
    if (p) p->handleNotifyMessage(text(kJobStopped), kShortNoticeMs);
    // The larger message is shown only if the viewer is still on the channel this bar was made
    // for.
    if (p && channel == currentAbsChannel()) p->handleSysMessage(text(kJobEnded));
    closeThisBar();
}

void KvQSTBVideoPanel::endOfFilePause() {
    // Keeps the bar and its job at the end of the file, paused, so the viewer can still jump back.
    // As in normalPlay, the icons are put to rest before seekCommand is cleared.
    if (seekCommand != 0) fastWindIconsAtRest();
    mediaState = MediaPaused;
    seekCommand = 0;
    speedIndex = 0;
    show(pauseIcon, false);
    show(playIcon, true);
    iconSize(playIcon, 0.4f, 0.65f, 0.06f, 0.1f);
    show(firstIcon, true);
    show(lastIcon, true);
    if (KvSTBControlFactory* f = front()) f->tunerPauseVideoJob(this, videoJobId);
    setDataByName(SEEK_LABEL, jumpText(jumpSteps[speedIndex]));
    showPanel();
}

void KvQSTBVideoPanel::handleStbException(QEvent* e) {
    KvQSTBProxy* p = proxy();
    // Only reads the record and does not return it to the pool, unlike event().
    if (!p || !p->videoPanel || !e || !settings() || int(e->type()) != settings()->replyEventType()) return;
    const COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r) return;
    const int code = r->getImmediate();
    const int job = r->getJobID();
    qCritical() << "VideoPanel StbException handler code:=" << code << " for job=" << job
                << " p*=" << static_cast<const void*>(r);
    qCritical() << "VideoPanel is for job =" << videoJobId;
    // Some notices below act only if they concern this bar's job.
    const bool own = job == videoJobId;
    const bool music = panelType == MusicPanel;
    switch (code) {
    case kLowDisc:
        p->handleNotifyMessage(text(kDiskLow), kShortNoticeMs);
        qCritical() << "VideoPanel LOW DISK";
        break;
    case kJobStoppedNotice:
        if (own) closeWithBanner();
        break;
    case kStopAtEnd:
        p->handleSysMessage(text(kJobFailed) + text(kEndOfFile));
        closeThisBar();
        qCritical() << "EOF VideoPanel";
        break;
    case kDiscError:
        p->handleSysMessage(text(kCloseNotice) + QLatin1Char('\n') + text(kJobStopped));
        closeThisBar();
        qCritical() << "USB access error VideoPanel";
        break;
    case kEndOfPlayback:
        if (music) {
            // A track that played to its end breaks the run of failures.
            failedInARow = 0;
            autoNextInPlaylist();
        } else {
            endOfFilePause();
        }
        break;
    case kMediaFailure:
        if (music) {
            // The core has ended the media job with the failure: the next track needs a
            // new one. When every track failed in turn, the bar closes and says so.
            if (own) jobEnded = true;
            // With three tracks the third failure in a row closes the bar. An empty list counts as
            // one, so its first failure closes it.
            if (++failedInARow >= std::max(1, int(entries.size()))) {
                closeWithBanner();
                break;
            }
            autoNextInPlaylist();
        } else if (own) {
            closeWithBanner();
        }
        break;
    case kIndexDamagedNotice:
    case kIndexDamagedToo:
        qCritical() << "Close VideoPanel exeption=" << code;
        if (front() && proxySender()) front()->tunerStopVideoJob(proxySender(), videoJobId);
        p->handleSysMessage(text(kJobFailed) + text(KvQSTBLangItem::kRecordingDamaged));
        p->handleNotifyMessage(text(kCloseNotice) + QStringLiteral(" E") + QString::number(code), kNoticeMs);
        break;
    default: break;
    }
}

void KvQSTBVideoPanel::recTimerReached() {
    if (front() && proxySender()) front()->tunerStopVideoJob(proxySender(), videoJobId);
    haltTimers(false);
    // haltTimers does not cover this timer. Disconnecting it ensures that one end of a recording
    // sends one stop.
    recEndTimer.disconnect();
    recEndConnected = false;
    haltTimers(true);
}

// ---------------------------------------------------------------- music playlist

void KvQSTBVideoPanel::updatePlaylis(const QStringList& paths) {
    // Called with an empty list it adds nothing and only publishes the rows again, which is how a
    // moved or removed track gets shown.
    QList<Job> batch;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;  // an empty entry is no file
        // Sets the index the track is about to get: with four entries present, the fifth receives
        // 4. mediaFile is a bare name, so the directory is left out of the comparison.
        if (fileNameOf(path) == mediaFile) playIndex = entries.size();
        // The serial identifies the entry for as long as it exists, while its index shifts with
        // removals. Until its header is read, dashes fill the columns.
        const Entry entry{nextSerial++, path, QStringLiteral("--:--"), QStringLiteral("--"), QStringLiteral("--")};
        entries.append(entry);
        playList.append(path);
        batch.append(Job{entry.serial, hostOf(path)});
    }
    handleParseUpdate();
    if (batch.isEmpty()) return;
    parseQueue.append(batch);
    // The batch being read stays at the head of the queue, so a size of 1 means that nothing was
    // running. Otherwise handleParseDone starts this batch in its turn.
    if (parseQueue.size() == 1) startHeaderReading();
}

void KvQSTBVideoPanel::startHeaderReading() {
    if (parseQueue.isEmpty()) return;
    parseWatcher.setFuture(QtConcurrent::mapped(parseQueue.first(), readJob));
}

void KvQSTBVideoPanel::stopParsing() {
    // Cancelling drops the files not yet begun; one being read runs to its end, which the second
    // call waits for.
    parseWatcher.cancel();
    parseWatcher.waitForFinished();
}

void KvQSTBVideoPanel::applyHeader(const Header& h) {
    for (int i = 0; i < entries.size(); ++i) {
        // Looked up by serial, since rows may have been removed while the file was read. A result
        // whose entry is gone finds no match and is dropped.
        if (entries[i].serial != h.entry) continue;
        if (!h.valid) {
            // A file without a valid header leaves both lists, and the index follows the playing
            // track when a row above it goes.
            entries.removeAt(i);
            playList.removeAt(i);
            if (i < playIndex) --playIndex;
        } else {
            entries[i].length = h.length;
            entries[i].bitrate = h.bitrate;
            entries[i].samprate = h.samprate;
            entries[i].seconds = h.seconds;
        }
        return;
    }
}

void KvQSTBVideoPanel::handleParseUpdate() {
    // Cleared first, so a publication still waiting in the event loop finds nothing left to do.
    parseUpdatePending = false;
    QStringList rows, lengths;
    rows.reserve(entries.size());
    lengths.reserve(entries.size());
    bool marked = false;
    for (int i = 0; i < entries.size(); ++i) {
        // The rows are joined with semicolons below, so each name passes through cell() first. The
        // mark for the playing row is put in front afterwards and is not treated as part of the
        // name.
        QString row = KvQGUIValueText::cell(fileNameOf(entries[i].path));
        QString length = KvQGUIValueText::cell(entries[i].length);
        if (!marked && i == playIndex) {
            marked = true;
            row.prepend(KvQGUIListView::SKIP_ROW);
            length.prepend(KvQGUIListView::SKIP_ROW);
            setDataByName(BRATE_LABEL, entries[i].bitrate + QLatin1Char(' ') + text(kKbps));
            setDataByName(SRATE_LABEL, entries[i].samprate + QLatin1Char(' ') + text(kKHz));
        }
        rows << row;
        lengths << length;
    }
    setDataByName(PLAY_LIST, rows.join(QLatin1Char(';')));
    setDataByName(LEN_LIST, lengths.join(QLatin1Char(';')));
    // The file name stands until getMP3TagInfo replaces it with the title from the tags.
    setDataByName(FILE_NAME, KvQFileNames::shown(mediaFile));
}

void KvQSTBVideoPanel::handleParseDone() {
    if (parseUpdatePending) handleParseUpdate();  // the last batch shows once reading is done
    // Removes the batch just finished, which stayed at the head as the sign of a running read, and
    // then starts the next one.
    if (!parseQueue.isEmpty()) parseQueue.removeFirst();
    if (!parseQueue.isEmpty()) startHeaderReading();
}

void KvQSTBVideoPanel::startEntry() {
    // An index outside the list changes nothing; callers set playIndex before the call.
    if (playIndex < 0 || playIndex >= entries.size()) return;
    const QString path = entries[playIndex].path;
    mediaDir = dirOf(path);
    mediaFile = fileNameOf(path);
    const int length = lengthOf(path);
    if (KvSTBControlFactory* f = front()) {
        // A job that ended with a failure cannot change its source. A new one is started, and its
        // new number is stored and published, since later commands carry it.
        if (jobEnded) {
            jobEnded = false;
            videoJobId = f->tunerStartMediaJob(this, bytesOf(mediaDir), bytesOf(mediaFile), length);
            setDataByName(VIDEO_JOB_ID, QString::number(videoJobId));
        } else {
            f->tunerChangeMediaSource(this, videoJobId, bytesOf(mediaDir), bytesOf(mediaFile), length);
        }
    }
    // Publishes the rows again so that the mark moves to the track just started.
    updatePlaylis({});
}

void KvQSTBVideoPanel::handlePlaylistIdxInc(int delta) {
    const int n = entries.size();
    if (n == 0) {
        // Nothing left to play: the music job ends as STOP ends it, so that live TV comes
        // back (the core refuses a channel while a media job runs). A job the core ended
        // already (a failure) needs no Stop.
        KvQSTBProxy* p = proxy();
        if (p && p->videoPanel == this && videoJobId > 0 && !jobEnded && front() && proxySender())
            front()->tunerStopVideoJob(proxySender(), videoJobId);
        closeThisBar();
        return;
    }
    // Wraps at both ends: of four tracks, index 3 plus 1 gives 0, and 0 minus 1 gives 3. One
    // subtraction is enough because callers pass at most the list's length. A step of 0 starts the
    // same track again.
    int next = playIndex + delta;
    if (next > n - 1)
        next -= n;
    else if (next < 0)
        next = n - 1;
    playIndex = std::max(0, std::min(next, n - 1));
    setDataByName(POS_LABEL, "0:00");
    startEntry();
}

void KvQSTBVideoPanel::autoNextInPlaylist() {
    const int cursor = playListView ? playListView->getDataIndex() : 0;
    // Repeat wins over shuffle. The divisor is one more than the number of entries, so an empty
    // list causes no division by zero and handlePlaylistIdxInc then closes the bar. Steps of 0 and
    // of the full length both lead back to the same track.
    if (repeat)
        handlePlaylistIdxInc(0);
    else if (shuffle)
        handlePlaylistIdxInc(std::rand() % (entries.size() + 1));
    else
        handlePlaylistIdxInc(1);
    if (playListView) playListView->setDataIndex(cursor);
}

void KvQSTBVideoPanel::getMP3TagInfo() {
    KvSTBControlFactory* f = front();
    if (!f) return;
    QString artist, album;
    int year = 0, genre = 0;
    // Any result but 0 leaves the labels as they are.
    if (f->tunerGetMediaTags(trackTitle, artist, album, year, genre) != 0) return;
    // A track without a title keeps its file name on view, while the artist is written even when
    // empty, so the previous track's artist does not remain.
    if (!trackTitle.isEmpty()) setDataByName(FILE_NAME, trackTitle);
    setDataByName(ARTIST_LABEL, artist);
}

void KvQSTBVideoPanel::handleDataEvent(const std::string& which) {
    if (which != ADD_MUSIC && which != ADD_N_PLAY_MUSIC) return;
    const QStringList paths = KvQSTBMediaPaths::splitList(*getDataByName(which));
    updatePlaylis(paths);
    if (which == ADD_N_PLAY_MUSIC && panelType == MusicPanel && !paths.isEmpty() && !entries.isEmpty()) {
        // Plays the last track of the added list: with three entries present and two added, the
        // index becomes 4. The cursor follows it here, unlike in the automatic change of tracks.
        playIndex = entries.size() - 1;
        startEntry();
        if (playListView) playListView->setDataIndex(playIndex);
    }
}
