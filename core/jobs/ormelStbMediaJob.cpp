/*
 * Plays one media file at a time and tracks how far playback has come. A start checks the path,
 * creates the event thread on the first file only, and hands the file to one of two players
 * according to the record's media type. The position is a stored base plus the time since
 * startTime_, and pause, resume and seek each move that base or restart the count. Player events
 * arrive through the post office and correct the start time and duration. A source change stops
 * the player, resets the state and starts again on the same event thread, while stop also closes
 * the post office.
 */
#include "ormelStbMediaJob.h"

#include <pthread.h>

#include <algorithm>

#include "clock/clock.h"
#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbMP3.h"
#include "ormelStbMediaPath.h"
#include "ormelStbPelkoWrapperInterface.h"

namespace {
COrmelStb* controller() { return COrmelStb::runTime.load(); }
std::chrono::nanoseconds now() { return stb::clock::boxClock().monotonic(); }
constexpr int kMP3 = KvQSTBOutputInterface::MEDIA_TYPE_MP3;
}  // namespace

COrmelMediaEventThread::COrmelMediaEventThread(COrmelStbMediaJob* job) : COrmelThread(job) {}

void COrmelMediaEventThread::Execute(void* argument) { static_cast<COrmelStbMediaJob*>(owner_)->eventThread(argument); }

// The post office is made here, ahead of create(), and a later makePostOffice() keeps it. Without
// a controller pelko_ stays null, which is why the calls made through it in this class test it
// first.
COrmelStbMediaJob::COrmelStbMediaJob(Command command) : COrmelStbJob(command) {
    ormelLog(O_STB_LOG_TRC, "%s ENTER\n", __func__);
    init();
    COrmelStb* stb = controller();
    pelko_ = stb ? stb->getPelkoWrapper() : nullptr;
    makePostOffice();
}

COrmelStbMediaJob::~COrmelStbMediaJob() {
    ormelLog(O_STB_LOG_TRC, "%s ENTER\n", __func__);
    // The event thread must end before the players and the job go.
    closePostOffice();
    thread_.reset();
    // The base class's start and stop helpers test this pointer, so it must not outlive the thread
    // deleted just above.
    eventThread_ = nullptr;
    player_.reset();
    mp3_.reset();
}

// Resets the state that belongs to one file, for the constructor and for changeMediaSource. It
// leaves mediaStarted_ alone, so a caller with a running player must stop it and clear that flag
// itself. The lock is recursive because setMediadDuration takes it again.
void COrmelStbMediaJob::init() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    paused_ = false;
    setMediadDuration(0);
    position_ = 0;
    audioStarted_ = false;
    mediaType_ = 3;
    durationKnown_ = false;
}

int32_t COrmelStbMediaJob::create() { return createWithEventThread(thread_, this); }

int32_t COrmelStbMediaJob::startEventThread(void* argument) { return startOwnEventThread(argument); }

int32_t COrmelStbMediaJob::stopEventThread() { return stopOwnEventThread(); }

int32_t COrmelStbMediaJob::process(COrmelStbShowChannelData* record, COrmelStbServiceParams*) {
    ormelLog(O_STB_LOG_TRC, " %s ENTER job \n", __func__);
    const int32_t r = startMedia(record, true);
    // On failure the status becomes JOB_STOPPED_WITH_ERROR, which stop() later reads as already
    // stopped, so it sends no O_STB_JOB_STOPPED notice. The main surface is cleared only once
    // playback has started.
    if (r != 0) {
        setJobStatus(JOB_STOPPED_WITH_ERROR);
        return r;
    }
    setJobStatus(JOB_RUNNING);
    if (pelko_) pelko_->pelkoClearMainSurface();
    return 0;
}

// Checks run from the path's length to the file's size, and the first failure returns before any
// player is touched. The lock is taken only for short reads and writes of members: it is free
// during create() and the player's start, since "MDEvent" needs it to handle events that may
// arrive meanwhile.
int32_t COrmelStbMediaJob::startMedia(COrmelStbShowChannelData* record, bool first) {
    ormelLog(O_STB_LOG_TRC, " %s ENTER job pData=%p first=%d\n", __func__, static_cast<void*>(record), int(first));
    const std::string directory = record->getRecordDirectory();
    const std::string name = record->getRecordFilename();
    const std::string path = directory + "/" + name;
    if (path.size() > ormel::media::kMaxMediaPathBytes) return O_STB_BAD_PARAMETER;
    ormelLog(O_STB_LOG_TRC, " %s ENTER filename=%s\n", __func__, path.c_str());
    // A refused name returns here, before the controller's utilities are asked whether the file
    // exists or how large it is.
    if (!ormel::media::isAllowedMediaFile(directory, name)) return O_STB_BAD_PARAMETER;
    COrmelStb* stb = controller();
    if (!stb || !stb->getUtilities().filePathExists(directory, name)) return O_STB_BAD_PARAMETER;
    if (!ormel::media::isRegularMediaFile(directory, name)) return O_STB_FILE_OPEN_FAILURE;
    const int64_t size = stb->getUtilities().getFileSize(path);
    if (size <= 0) return O_STB_FILE_OPEN_FAILURE;
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    fileSize_ = size;
    ormelLog(O_STB_LOG_TRC, " %s currentMediaDuration=%d seconds\n", __func__, duration_);
    lock.unlock();
    if (first)
        if (const int32_t r = create()) return r;
    lock.lock();
    // Stored before the player starts, because the audio-started event uses it to choose where the
    // duration comes from. Pause, resume and seek also do nothing unless it is MP3.
    mediaType_ = record->getMediaType();
    const int type = mediaType_;
    lock.unlock();
    const int32_t r = type != kMP3 ? mediaStartPlayback(directory, name)
                                   : startPlaybackMP3(path, first, record->getImmediate());
    if (r != 0) return r;
    // Until the player reports its start, the position counts from here.
    setCurrentMediaStartTime();
    setMediaStarted(true);
    return 0;
}

// Ends the old players first, then builds and starts the new one outside the lock. The object is
// stored even when its start fails, but the job's duration is set only on success.
int32_t COrmelStbMediaJob::startPlaybackMP3(const std::string& path, bool, int durationSeconds) {
    releasePlayers(false);
    // The box path: the MP3 object and the media player each map it to the host once.
    auto mp3 = std::make_unique<COrmelStbMP3>(path.c_str(), pelko_);
    // Started (its tags read) before it is set, and set under the lock: the GUI thread
    // reads the tags (getMediaDescription) and "MDEvent" the duration meanwhile.
    const int32_t r = mp3->startMedia(durationSeconds);
    const int seconds = mp3->getMediaDurationInSeconds();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        mp3_ = std::move(mp3);
    }
    if (r == 0) setMediadDuration(seconds);
    return r;
}

int32_t COrmelStbMediaJob::mediaStartPlayback(const std::string& directory, const std::string& name) {
    releasePlayers(false);
    // The plain pointer lets startPVR run without the lock. It stays valid because only "STBmain",
    // which runs this method, removes the player.
    COrmelStbPVR* player = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        player_ = std::make_unique<COrmelStbPVR>();
        player = player_.get();
    }
    return player->startPVR(directory, name);
}

void COrmelStbMediaJob::releasePlayers(bool mediaPlayerOnly) {
    // Taken out under the lock, ended and deleted outside it ("STBmain" alone changes the
    // players; the other threads only look at them under the lock).
    std::unique_ptr<COrmelStbPVR> player;
    std::unique_ptr<COrmelStbMP3> mp3;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        player = std::move(player_);
        if (!mediaPlayerOnly) mp3 = std::move(mp3_);
    }
}

// The caller must hold mutex_. position_ is the position at startTime_, and only whole elapsed
// seconds are added: with position_ 30 and a start 12.9 seconds ago the result is 42. While
// paused, position_ alone is the answer. The result is not limited to the duration, so callers do
// that.
int COrmelStbMediaJob::currentPositionLocked() const {
    int position = position_;
    if (!paused_)
        position += int(std::chrono::duration_cast<std::chrono::seconds>(now() - startTime_).count());
    return position;
}

int32_t COrmelStbMediaJob::pauseJob() {
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mediaType_ != kMP3 || paused_) return 0;
    if (mp3_) mp3_->pause();
    // Must come before paused_ is set, since currentPositionLocked stops adding elapsed time once
    // it is. Started at 0 and paused after 10 seconds of a 200 second file, position_ becomes 10.
    // With an unknown duration of 0 it becomes 0.
    position_ = std::min(currentPositionLocked(), duration_);
    paused_ = true;
    // Each way out of the paused state has to restore the volume: resumeJob, changeMediaSource and
    // stopMedia all do.
    if (controller()) controller()->setSoundVolumeDown();
    return 0;
}

int32_t COrmelStbMediaJob::resumeJob() {
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mediaType_ != kMP3 || !paused_) return 0;
    if (mp3_) mp3_->resume();
    paused_ = false;
    // Restarts the count so that the pause itself is not counted. Paused at 10 and resumed a
    // minute later, the job reports 15 after five more seconds.
    startTime_ = now();
    if (controller()) controller()->restoreCurrentSoundVolume();
    return 0;
}

int32_t COrmelStbMediaJob::seekInRecord(COrmelStbShowChannelData* record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mediaType_ == kMP3) seekInMP3(record);
    return 0;
}

// Turns the request into an absolute position. -1 means the beginning, not one second back; other
// values below 1 << 28 are seconds relative to the current position; anything from there up means
// the end.
int32_t COrmelStbMediaJob::seekInMP3(COrmelStbShowChannelData* record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int32_t request = record->getVideoTimeShift();
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    ormelLog(O_STB_LOG_TRC, "%s request=%d\n", __func__, request);
    if (request == -1) {
        position_ = 0;
    } else if (request < (1 << 28)) {
        // Summed in 64 bits so that a large request cannot overflow before the clamp. With
        // position_ 30, 12 seconds played since and a 200 second file, a request of 20 gives 62
        // and one of -50 gives -8, which becomes 0. The max keeps the upper bound from falling
        // below the lower one, as std::clamp requires.
        int64_t p = int64_t(position_) + request;
        if (!paused_) p += std::chrono::duration_cast<std::chrono::seconds>(now() - startTime_).count();
        position_ = int(std::clamp<int64_t>(p, 0, std::max(duration_, 0)));
    } else {
        position_ = duration_;
    }
    ormelLog(O_STB_LOG_TRC, " %s  currentMediaDuration = %d, currentMediaSeekPosition = %d, currentMediaPosition = %d\n",
             __func__, duration_, request, position_);
    if (pelko_) pelko_->pelkoMediaSeek(duration_ > 0 ? double(position_) : 0.0);
    // The elapsed seconds are now part of position_, so the count restarts or they would be added
    // twice. When paused, resumeJob restarts it instead.
    if (!paused_) startTime_ = now();
    return 0;
}

int32_t COrmelStbMediaJob::getMediaPosition(int32_t& toStart, int32_t& toEnd) { return dataMediaPosition(toStart, toEnd); }

// For MP3 the two results add up to the duration: 45 seconds into a 200 second file gives 45 and
// 155. Both are 0 while the duration is unknown. For another media type the caller's values are
// left as they were, and the return is still 0.
int32_t COrmelStbMediaJob::dataMediaPosition(int32_t& toStart, int32_t& toEnd) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mediaType_ == kMP3) {
        if (duration_ < 1) {
            toStart = 0;
            toEnd = 0;
        } else {
            const int position = position_ < 0 ? 0 : std::min(currentPositionLocked(), duration_);
            toStart = position;
            toEnd = duration_ - position;
        }
    }
    ormelLog(O_STB_LOG_TRC, "%s: tostart = %d, toend = %d\n", __func__, toStart, toEnd);
    return 0;
}

// Ends the current file but keeps the job, its post office and its event thread. If the MP3 player
// reports an error on stopping, that code is returned and the new file is not tried.
int32_t COrmelStbMediaJob::changeMediaSource(COrmelStbShowChannelData* record) {
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    if (isMediaStarted()) {
        int32_t r = 0;
        if (mp3_) r = mp3_->stopMedia(false);
        // A media-file player still playing stops too, before the next file starts.
        if (player_) player_->stopPVRplay();
        // Removes only the media-file player. The MP3 object stays in mp3_ until the next player
        // start takes both out.
        releasePlayers(true);
        setMediaStarted(false);
        if (r != 0) return r;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Must run before init(), which clears paused_ and with it the only sign that the volume
        // was turned down.
        if (paused_ && controller()) controller()->restoreCurrentSoundVolume();
    }
    init();
    return startMedia(record, false);
}

int32_t COrmelStbMediaJob::getMediaDescription(std::string& title, std::string& artist, std::string& album,
                                               int32_t& year, int32_t& genre) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mediaType_ != kMP3) return O_STB_NO_MEDIA_DESCRIPTION;
    // Between the choice of the media type and the storing of the player there may be no MP3
    // object yet. The caller's values then stay unchanged and the return is still 0.
    if (mp3_) {
        title = mp3_->getTitle();
        artist = mp3_->getArtist();
        album = mp3_->getAlbum();
        year = mp3_->getYear();
        genre = mp3_->getGenre();
    }
    ormelLog(O_STB_LOG_TRC, "%s EXIT Title: %s\nArtist: %s\nAlbum:%s\nYear:%d\nGenre:%d\n\n", __func__, title.c_str(),
             artist.c_str(), album.c_str(), year, genre);
    return 0;
}

int COrmelStbMediaJob::getMP3Duaration() { return mp3_ ? mp3_->getMediaDurationInSeconds() : 0; }

int COrmelStbMediaJob::getMediadDuration() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return duration_;
}

void COrmelStbMediaJob::setMediadDuration(int seconds) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ormelLog(O_STB_LOG_DMP, "%s ENTER duration=%d\n", __func__, seconds);
    duration_ = seconds;
}

bool COrmelStbMediaJob::isMediaStarted() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return mediaStarted_;
}

void COrmelStbMediaJob::setMediaStarted(bool started) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mediaStarted_ = started;
}

bool COrmelStbMediaJob::isMediaPaused() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return paused_;
}

void COrmelStbMediaJob::setAudioStarted(bool started) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    audioStarted_ = started;
}

bool COrmelStbMediaJob::isAudioStarted() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return audioStarted_;
}

void COrmelStbMediaJob::setCurrentMediaStartTime() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    startTime_ = now();
}

// Saves and clears paused_ first: a player that was already paused is not paused again before its
// stop, and the volume is restored only if a pause had lowered it. The post office is closed even
// when nothing was started.
int32_t COrmelStbMediaJob::stopMedia() {
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    bool paused = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        paused = paused_;
        paused_ = false;
    }
    if (isMediaStarted()) {
        if (player_) {
            if (!paused) player_->pauseAV();
            player_->stopPVRplay();
        }
        if (mp3_) {
            if (!paused) mp3_->pause();
            mp3_->stopMedia(true);
        }
        releasePlayers(false);
        setMediaStarted(false);
    }
    if (paused && controller()) controller()->restoreCurrentSoundVolume();
    closePostOffice();
    return 0;
}

int32_t COrmelStbMediaJob::stop() {
    const int32_t errorCode = getCommandData()->getErrorCode();
    // Read before the status is overwritten below. A job that was neither running nor paused, such
    // as one stopped before, sends no second stopped notice, and neither does one whose command
    // carries an error code.
    const bool wasStopped = getJobStatus() != JOB_RUNNING && getJobStatus() != JOB_PAUSED;
    stopMedia();
    setJobStatus(JOB_STOPPED);
    if (errorCode == 0 && !wasStopped) notifyQt(getJobID(), O_STB_JOB_STOPPED);
    startSIvraScan();
    if (pelko_) pelko_->pelkoRestoreMainSurface();
    return 0;
}

// ---------------------------------------------------------------------------------------
// "MDEvent"

int32_t COrmelStbMediaJob::eventThread(void*) {
    COrmelStb* stb = controller();
    if (stb) stb->getUtilities().threadRename("MDEvent");
    ormelLog(O_STB_LOG_TRC, "Start thread %s \n", "MDEvent");
    // The state is the starter's: a stop that came before this line must be kept.
    while (isEventThreadRunning() && !(eventThread_ && eventThread_->stopRequested())) {
        int32_t code = 0;
        void* data = nullptr;
        // A wait without an event, or an event this job does not take, goes back to the loop's
        // condition, where a stop request is noticed.
        if (!waitForJobEvent(code, data) || !takesEvent(code)) continue;
        ormelLog(O_STB_LOG_INF, "%s got event %d\n", "MDEvent", code);
        // A cancel that arrived during the held wait acts here, while this loop holds no lock.
        // Inside the cases below it could interrupt work done under mutex_.
        pthread_testcancel();
        switch (code) {
        case O_STB_MEDIA_AUDIO_STARTED: {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            audioStarted_ = true;
            if (mediaType_ == kMP3 && !mp3_) {
                // Told before the MP3 player was set: its start sets the duration.
                startTime_ = now();
            } else if (!durationKnown_) {
                startTime_ = now();
                int seconds = 0;
                if (mediaType_ == kMP3) {
                    seconds = getMP3Duaration();
                } else if (pelko_) {
                    double d = 0.0;
                    pelko_->pelkoGetMediaDuration(&d);
                    // Drops the fraction, so 185.7 seconds are stored as 185.
                    seconds = int(d);
                }
                duration_ = seconds;
                durationKnown_ = true;
            }
            break;
        }
        case O_STB_MEDIA_VIDEO_STARTED:
            if (getJobVideo()) getJobVideo()->videoStarted(true);
            setScreenOutputStatus(false);
            break;
        case O_STB_MEDIA_AUDIO_STOPPED:
        case O_STB_MEDIA_VIDEO_STOPPED: ormelLog(O_STB_LOG_TRC, "%s media stopped %d\n", "MDEvent", code); break;
        case O_STB_MEDIA_AUDIO_ERROR:
        case O_STB_MEDIA_VIDEO_ERROR:
            // The player's data names the job; without it the notice names this one.
            if (stb)
                stb->messageToPostOffice(O_STB_MEDIA_PLAYBACK_FAILURE,
                                         data ? int32_t(reinterpret_cast<intptr_t>(data)) : getJobID());
            break;
        default: break;
        }
    }
    ormelLog(O_STB_LOG_TRC, "Thread (%s) EXIT \n", "MDEvent");
    return 0;
}
