#pragma once
// The USB media browser: the folders and files of the mounted disk in one of five views
// (all files, recordings, pictures, video, music), each row with its size, the disc's
// size, free space and used share, and the operations for a chosen file (play, show,
// slide show, add to the music play bar, delete a recording).
//
// Names from the disk are outside input: a row shows a name as one safe cell, every action
// takes its entry from fileList at the row (never the row's text), names travel to the
// play bar and the picture viewer encoded, and an entry whose canonical path leaves the
// disk (a symbolic link out of it) is neither listed, entered, played nor deleted.
// GUI thread only; the widgets belong to the component tree.
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "KvQSTBPanelFrame.h"

class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIListView;
class KvQGUIProgressBar;
class QKeyEvent;

class KvQSTBUSBMedia : public KvQSTBFramePanel {
    Q_OBJECT
public:
    static const std::string PANEL_NAME, ITEM_LIST, OPERATION_LIST, HELP_LABEL, SIZE_LIST, FILE_TYPES,
        USED_DISC_SPACE, DISC_SIZE, FREE_SIZE;
    enum View { AllFiles = 0, Recordings = 1, Pictures = 2, Video = 3, Music = 4 };

    KvQSTBUSBMedia();
    ~KvQSTBUSBMedia() override;

    void handleKeyPress(QKeyEvent* e) override;
    void handleDataEvent(const std::string& name) override;

    void setPanelName();
    void updateUSBFileList();
    static void exitCurrentDir(QString& path);

    void showVideoFiles();
    void showMusicFiles();
    void showPictureFiles();
    void showDVBTFiles();
    void showAllFiles();

    void playPictureFiles(const QStringList& files, int startIndex, bool fullScreen);
    void playMusicFile(const QString& folder, const QString& fileName);
    void playVideoFile(const QString& folder, const QString& fileName);
    void addMusicFiles(const QString& folder);

    // A byte count as the size column shows it.
    static QString sizeText(double bytes);
    static QString sizeText(double bytes, const QString& mibUnit, const QString& gibUnit);
    // The files the recorder writes for the recording dir/name (name ending in ".ts"):
    // name, base.NNts, base.ndx, base.pid and base.len, those present, in that case.
    static QFileInfoList recordingSet(const QString& hostDir, const QString& name);
    // Whether the host path's canonical form lies on the mounted disk.
    static bool onDisk(const QString& hostPath);

    // The widgets, once; then back in the folder left last when reopened soon.
    void buildWidgets() override;

    KvQGUILabel* titleLabel = nullptr;
    KvQGUIHorizontalBar *topBar = nullptr, *bottomBar = nullptr;
    KvQGUIListView *itemList = nullptr, *opList = nullptr, *sizeList = nullptr;
    KvQGUIProgressBar* discUsageBar = nullptr;
    KvQGUILabel *discSizeLabel = nullptr, *freeSizeLabel = nullptr, *helpLabel = nullptr;
    bool initialised = false;
    QString chosenName;
    // The entry chosenName was taken from: the operations act on it, whatever the list
    // shows meanwhile.
    QFileInfo chosenEntry;
    QString currentPath;
    QList<QFileInfo> fileList;
    int pendingIndex = -1;

    static QString lastPath;
    static int lastFileIdx;
    static int lastType;
    static uint32_t lastTime;
    static QList<int> listSelectFifo;
    static KvQSTBNamedComponent* videoPanelPtr;

private:
    int view();
    QString text(int item) const;
    QString hostDir() const;
    void publish(const QStringList& names, const QStringList& sizes);
    void showFolderView(const QStringList& patterns);
    void entryListMode();
    void deleteRecording();
    bool inUse(const QFileInfo& file) const;
    QStringList pictureList(int* startIndex) const;
    static uint32_t nowSecs();
};
