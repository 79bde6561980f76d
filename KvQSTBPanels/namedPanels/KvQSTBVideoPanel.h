#pragma once
// The play bar: the on-screen panel of one media job (time-shift of the channel watched,
// its recording, playback of a recording or video file, music with a playlist). It starts
// the job through the control front, follows it on the core's answers and notices, takes
// the remote's transport keys and shows the position, times and title. The proxy holds it
// as its `videoPanel` and ends it with `stopVideoJob`; the component tree deletes it.
//
// The play bar is its own data provider: its widgets show the named values below, and the
// proxy reads "video_job_id". GUI thread only, but for the music headers, which pool
// threads read (one MP3FileInfo each) and hand back to this bar's own watcher.
#include <QFutureWatcher>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <string>

#include "KvQBoxTimer.h"
#include "KvQDataProvider.h"
#include "KvQSTBNamedComponent.h"

class KvQGUILabel;
class KvQGUIListView;
class KvQGUIPanel;
class KvQGUIProgressBar;
class KvQGUISVGImage;
class KvQSTBProxy;
class QKeyEvent;

class KvQSTBVideoPanel : public KvQDataProvider, public KvQSTBNamedComponent, public KvQDataListenerInterface {
    Q_OBJECT
public:
    enum VideoPanelType { TimeshiftPanel = 0, PlaybackPanel = 1, RecordPanel = 2, MusicPanel = 3 };
    enum VideoMediaState { MediaPlaying = 0, MediaPaused = 1, MediaStopped = 2, MediaSeeking = 3 };

    // type, state, name (time-shift and record: the file's name in place of the guide's;
    // playback and music: the file name), channel (time-shift and record), seconds (record:
    // its length, 0 for none), folder (playback and music: below the mount point, empty or
    // beginning with "/"). Name and folder may come in KvQSTBMediaPaths' form.
    KvQSTBVideoPanel(VideoPanelType type, VideoMediaState state, QString name, int channel, int seconds,
                     QString folder);
    ~KvQSTBVideoPanel() override;

    // The newest play bar (the last one made, null once it is deleted).
    static KvQSTBVideoPanel* thisPanel;

    // Value names.
    static const std::string FILE_NAME, SEEK_LABEL, PROGRESS_PREC, START_LABEL, STOP_LABEL, VIDEO_JOB_ID, PLAY_LIST,
        LEN_LIST, ADD_MUSIC, ADD_N_PLAY_MUSIC, POS_LABEL, ARTIST_LABEL, BRATE_LABEL, SRATE_LABEL;

    // The longest box path the core takes for a file it writes, in bytes.
    static constexpr int kMaxCorePathBytes = 255;
    // The file name a time-shift or recording writes into dir: prefix ("TSH-" or "REC-"),
    // the stem of base and the moment ("-yy-MM-dd-hhmm"), then ".ts"; a counter ("-2", ...)
    // keeps an existing set whole, and the stem is cut so that the longest part file of
    // the set ("<name>.NNts") stays within kMaxCorePathBytes.
    static QString jobFileName(const QString& dir, const QString& prefix, const QString& base, qint64 epochSecs);

    // QObject: the core's answers to this bar's requests; other events go on to Qt.
    bool event(QEvent* e) override;
    void handleRemoteEvent(int) override {}
    void dataMiner() override {}
    void close() override {}

    void handleKeyPress(QKeyEvent* e) override;
    void setVisible(bool show) override;
    void clear(QPainter& p) override;
    void draw(QPainter&) override {}
    void showPanel() override;
    void handleDataEvent(const std::string& name) override;
    void handleDisplayChange(QRect* parentContent) override;
    void contextInit() override;
    void handleStbException(QEvent* e) override;

    // Trick play: +1 forward, -1 backward.
    void handleSeekCommand(int command);
    // Music playlist.
    void updatePlaylis(const QStringList& paths);
    void handlePlaylistIdxInc(int delta);
    void autoNextInPlaylist();
    void getMP3TagInfo();

    // State, for the proxy and tests.
    VideoPanelType type() const { return panelType; }
    VideoMediaState state() const { return mediaState; }
    int jobId() const { return videoJobId; }
    const QString& directory() const { return mediaDir; }
    const QString& file() const { return mediaFile; }
    int speed() const { return speedIndex; }
    const QStringList& playlist() const { return playList; }
    int playingIndex() const { return playIndex; }
    bool shuffleOn() const { return shuffle; }
    bool repeatOn() const { return repeat; }
    bool headersPending() const { return !parseQueue.isEmpty(); }
    int discCheckInterval() const { return int(discSpaceTimer.interval()); }
    int recordSeconds() const { return recDuration; }
    bool recordTimerConnected() const { return recEndConnected; }
    KvQGUIListView* playListViewForTest() const { return playListView; }

public slots:
    void autoShowWhenHidden(int hideAfterMillis = 3000);
    void autoUpdatePanel();
    void updateShowInfo();
    void updateSeekState();
    void checkDiscSpace();
    void hidePanel() override;
    void autoHidePanel();
    void recTimerReached();
    void handleParseUpdate();
    void handleParseDone();

public:
    // One entry's header as a pool thread read it.
    struct Header {
        quint64 entry = 0;  // the entry's serial number in its bar
        bool valid = false;
        QString length, bitrate, samprate;
        int seconds = 0;  // the length sent with the entry's play request
    };
    // One entry to read: its serial number and the file as this process opens it.
    struct Job {
        quint64 serial;
        QString path;
    };

private:
    struct Entry {
        quint64 serial;
        QString path, length, bitrate, samprate;
        int seconds = -1;  // from its header, once a pool thread has read it
    };
    KvQSTBProxy* proxy() const;
    QString text(int item) const;
    QString jumpText(int step) const;
    QString speedText(int factor) const { return QString::number(factor) + QLatin1Char('x'); }
    qint64 nowSecs() const;
    void startAutoHide();
    // Stops (and, with `unhook`, disconnects) the five refresh timers.
    void haltTimers(bool unhook);
    void normalPlay();
    void iconSize(KvQGUISVGImage* icon, float x, float y, float w, float h);
    void show(KvQShapeComponent* c, bool on);
    void fastWindIconsAtRest();
    void endOfFilePause();
    void closeWithBanner();
    void closeThisBar();
    void errorReaction(int error);
    void startEntry();
    // The length sent with a play request: the one a pool thread read for the entry, else
    // read here (one bounded read of the file's start, MP3FileInfo).
    int lengthOf(const QString& boxPath) const;
    void startHeaderReading();
    void applyHeader(const Header& h);
    void stopParsing();
    QString hostOf(const QString& boxPath) const;

    VideoPanelType panelType;
    VideoMediaState mediaState;
    int channel = 0;
    int videoJobId = 0;
    QString mediaDir;
    QString mediaFile;
    unsigned int showStart = 0;
    unsigned int showEnd = 0;
    QString showName;

    KvQGUIPanel *basePanel = nullptr, *listPanel = nullptr;
    KvQGUIListView *playListView = nullptr, *lenListView = nullptr;
    KvQGUILabel *fileNameLabel = nullptr, *artistLabel = nullptr, *bitrateLabel = nullptr, *samprateLabel = nullptr,
                *backwSeekLabel = nullptr, *forwSeekLabel = nullptr, *startTimeLabel = nullptr,
                *stopTimeLabel = nullptr, *posLabel = nullptr;
    KvQGUISVGImage *playIcon = nullptr, *pauseIcon = nullptr, *stopIcon = nullptr, *firstIcon = nullptr,
                   *lastIcon = nullptr, *fbackwIcon = nullptr, *fforwIcon = nullptr, *backwMarkIcon = nullptr,
                   *forwMarkIcon = nullptr, *suffleIcon = nullptr, *repeatIcon = nullptr, *removeIcon = nullptr,
                   *addIcon = nullptr;
    KvQGUIProgressBar* progBar = nullptr;

    bool contextReady = false;
    bool seekPending = false;
    QVector<int> seekSpeeds{2, 4, 16, 32};
    QVector<int> jumpSteps{15, 60, 300, 1200};
    int speedIndex = 0;

    // Timers on the box clock.
    KvQBoxTimer showEndTimer, showInfoTimer, seekStateTimer, discSpaceTimer, autoHideTimer, recEndTimer;
    bool recEndConnected = false;

    QFutureWatcher<Header> parseWatcher;
    QList<QList<Job>> parseQueue;
    bool parseUpdatePending = false;  // headers applied since the rows were last published
    QList<Entry> entries;  // the playlist: path and the three texts of each entry
    QStringList playList;  // the entries' paths, as published
    quint64 nextSerial = 1;
    int playIndex = 0;
    mutable QString lengthPath;  // the file lengthOf read last, and what it found
    mutable int lengthSeconds = 0;
    QString trackTitle;
    bool shuffle = false;
    bool repeat = false;
    int failedInARow = 0;  // music tracks whose playback failed one after the other
    bool jobEnded = false;  // the core ended the media job (a failure): the next track starts a new one

    int seekStateInterval = 250;
    int seekCommand = 0;
    qint64 recStartTime = 0;
    qint64 recFileSize = 0;
    double recByteRate = 300000.0;
    int recDuration = 0;
    bool discUnreadableLogged = false;
    bool dying = false;
};
