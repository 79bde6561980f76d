#pragma once
// The media job plays a music file from USB storage for the GUI's music player: start,
// pause, resume, seek, position, duration and tags, and the next file without ending the
// job. MP3 files are played by COrmelStbMP3; another media type (only through a source
// change) by the media-file player. The MP3 player reports no position, so the job keeps
// its own clock of it (box time). "MDEvent" takes the media player's events.
//
// Threads: "STBmain" runs process, pause, resume, seek, position, description, source
// change and stop; "MDEvent" the events; the GUI thread asks position and description
// under the job list lock. The position clock, duration and flags are under the job's
// own lock; so are the players whenever "STBmain" sets or removes them.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "ormelStbJob.h"
#include "ormelStbPVR.h"
#include "ormelThread.h"

class COrmelStbMP3;
class COrmelStbMediaJob;
class COrmelStbPelkoWrapperInterface;

// "MDEvent": runs the job's event loop.
class COrmelMediaEventThread : public COrmelThread {
public:
    explicit COrmelMediaEventThread(COrmelStbMediaJob* job);
    void Execute(void* argument) override;
};

class COrmelStbMediaJob : public COrmelStbJob {
public:
    explicit COrmelStbMediaJob(Command command);
    ~COrmelStbMediaJob() override;

    int32_t stop() override;
    int32_t pauseJob() override;
    int32_t resumeJob() override;
    int32_t seekInRecord(COrmelStbShowChannelData* record) override;
    int32_t getMediaPosition(int32_t& toStart, int32_t& toEnd) override;
    int32_t process(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;
    int32_t changeMediaSource(COrmelStbShowChannelData* record) override;
    int32_t stopEventThread() override;
    int32_t startEventThread(void* argument) override;
    int32_t create() override;

    void init();
    // 0, 106 (refused, missing or too long a path), 124 (empty or unreadable), 118, or
    // the player's code.
    int32_t startMedia(COrmelStbShowChannelData* record, bool first);
    int32_t startPlaybackMP3(const std::string& path, bool first, int durationSeconds);
    int32_t mediaStartPlayback(const std::string& directory, const std::string& name);
    int32_t seekInMP3(COrmelStbShowChannelData* record);
    int32_t dataMediaPosition(int32_t& toStart, int32_t& toEnd);
    int32_t stopMedia();
    // 0, or 4021 when the job does not play MP3.
    int32_t getMediaDescription(std::string& title, std::string& artist, std::string& album, int32_t& year,
                                int32_t& genre);
    int getMP3Duaration();
    int getMediadDuration();
    void setMediadDuration(int seconds);
    bool isMediaStarted();
    void setMediaStarted(bool started);
    bool isMediaPaused();
    void setAudioStarted(bool started);
    bool isAudioStarted();
    void setCurrentMediaStartTime();

    // "MDEvent"'s loop; 0 when it ends.
    int32_t eventThread(void* argument);

private:
    int currentPositionLocked() const;
    // Takes the media-file player (and with mediaPlayerOnly false the MP3 player) out of
    // the job under its lock and deletes it outside. "STBmain" only.
    void releasePlayers(bool mediaPlayerOnly);

    std::recursive_mutex mutex_;
    bool paused_ = false;
    bool audioStarted_ = false;
    bool mediaStarted_ = false;
    bool durationKnown_ = false;
    COrmelStbPelkoWrapperInterface* pelko_ = nullptr;
    int duration_ = 0;
    int64_t fileSize_ = 0;
    int position_ = 0;
    std::chrono::nanoseconds startTime_{0};
    int mediaType_ = 3;
    std::unique_ptr<COrmelStbPVR> player_;
    std::unique_ptr<COrmelStbMP3> mp3_;
    std::unique_ptr<COrmelMediaEventThread> thread_;
};
