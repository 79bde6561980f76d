// The wrapper's media player for music files and the media files played through the
// DirectFB manager's A/V path.
#include <cstdio>

#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapper.h"

namespace {
// Pause, resume, position, duration and seek all have to address this same provider.
constexpr int kMediaProvider = 2;  // the provider on the main video layer
}

ICE_MediaPlayerHandle* COrmelStbPelkoWrapper::pelkoMediaOpen() { return ICE_MediaPlayerOpen(); }

// Accepts null. The stored handle is cleared only if it is the one just closed, so closing some
// other player leaves the current one in place.
void COrmelStbPelkoWrapper::pelkoMediaClose(ICE_MediaPlayerHandle* handle) {
    if (handle) ICE_MediaPlayerClose(handle);
    std::lock_guard<std::mutex> lock(mediaMutex_);
    if (media_ == handle) media_ = nullptr;
}

// The handle is copied and the lock released before the close, because pelkoMediaClose takes the
// same non-recursive mutex and would deadlock if it were still held.
void COrmelStbPelkoWrapper::releaseMediaHandle() {
    ICE_MediaPlayerHandle* handle;
    {
        std::lock_guard<std::mutex> lock(mediaMutex_);
        handle = media_;
    }
    if (handle) pelkoMediaClose(handle);
}

// Opens the player on the first file and reuses it for later ones. A call with first false and no
// open player fails, and a call with first true while one is open simply keeps it.
int32_t COrmelStbPelkoWrapper::pelkoStartMediaPlayback(const char* path, bool first,
                                                       KvQSTBOutputInterface::MediaType type) {
    ICE_MediaPlayerHandle* handle;
    {
        std::lock_guard<std::mutex> lock(mediaMutex_);
        handle = media_;
    }
    ormelLog(O_STB_LOG_INF, "%s: ENTER pFilePath=%s first=%d type=%d pMediaHandle=%p\n", __PRETTY_FUNCTION__,
             path ? path : "", int(first), int(type), static_cast<void*>(handle));
    if (first && !handle) {
        handle = pelkoMediaOpen();
        if (!handle) {
            ormelLog(O_STB_LOG_ERR, "%s: PELKO media open failed\n", __PRETTY_FUNCTION__);
            return O_STB_BAD_PARAMETER;
        }
        std::lock_guard<std::mutex> lock(mediaMutex_);
        media_ = handle;
    }
    ormelLog(O_STB_LOG_INF, "%s: pFilePath=%s first=%d type=%d pMediaHandle=%p\n", __PRETTY_FUNCTION__,
             path ? path : "", int(first), int(type), static_cast<void*>(handle));
    if (!handle) return O_STB_BAD_PARAMETER;
    // Only MP3 is selected and played here. For other types the path is merely logged and the
    // status callback registered, so 0 does not mean that a file is playing.
    if (type == KvQSTBOutputInterface::MEDIA_TYPE_MP3) {
        if (ICE_MediaPlayerSelectStream(handle, path, 0) != 1) {
            ormelLog(O_STB_LOG_ERR, "%s: PELKO media stream select failed\n", __PRETTY_FUNCTION__);
            // A failed select or play closes the player and clears the stored handle, so the next
            // attempt has to pass first as true to open a new one.
            pelkoMediaClose(handle);
            return O_STB_BAD_PARAMETER;
        }
        if (ICE_MediaPlayerPlay(handle, pelkoMediaPlayerStatusCallback, nullptr, nullptr, 0) != 1) {
            ormelLog(O_STB_LOG_ERR, "%s: PELKO media start play failed\n", __PRETTY_FUNCTION__);
            pelkoMediaClose(handle);
            return O_STB_BAD_PARAMETER;
        }
        return 0;
    }
    ICE_MediaPlayerSetCallbacks(handle, pelkoMediaPlayerStatusCallback, nullptr, nullptr);
    return 0;
}

// Stops the music but keeps the player open for the next file; releaseMediaHandle is what closes
// it. Having no player is reported with a different code from a failed stop.
int32_t COrmelStbPelkoWrapper::pelkoStopMediaPlayback() {
    ormelLog(O_STB_LOG_INF, "%s: ENTER\n", __PRETTY_FUNCTION__);
    ICE_MediaPlayerHandle* handle;
    {
        std::lock_guard<std::mutex> lock(mediaMutex_);
        handle = media_;
    }
    if (!handle) {
        ormelLog(O_STB_LOG_ERR, "%s Media Handle NULL\n", __PRETTY_FUNCTION__);
        return O_STB_ALLOCATION_FAILURE;
    }
    return ICE_MediaPlayerStop(handle) == 1 ? 0 : O_STB_BAD_PARAMETER;
}

// The pause itself is the last call, which sets the provider's audio speed to 0. The player handle
// and the stream description serve only the trace output, so a missing player does not prevent the
// pause.
void COrmelStbPelkoWrapper::pelkoPauseMP3() {
    ICE_MediaPlayerHandle* handle;
    {
        std::lock_guard<std::mutex> lock(mediaMutex_);
        handle = media_;
    }
    ormelLog(O_STB_LOG_TRC, "%s: media position = %d\n", __PRETTY_FUNCTION__,
             handle ? int(ICE_MediaPlayerGetPosition(handle)) : 0);
    DFBStreamDescription description{};
    DirectFBManager_getStreamDescription(&description, kMediaProvider);
    // The precision limits the print to the size of the title array, so a title that fills it
    // without a terminator is not read past its end.
    ormelLog(O_STB_LOG_TRC, "%s: media title = %.*s\n", __PRETTY_FUNCTION__, int(sizeof description.title),
             description.title);
    DirectFBManager_setAudioSpeed(kMediaProvider, 0.0);
}

// Speed 1.0 is normal playback, which ends the pause made with speed 0.
void COrmelStbPelkoWrapper::pelkoResumeMP3() { DirectFBManager_setAudioSpeed(kMediaProvider, 1.0); }

// ---------------------------------------------------------------- media files

int COrmelStbPelkoWrapper::pelkoInitMediaParser() { return phStbMediaParser_Init(); }

// Has to run before pelkoGetMediaFileType and pelkoStartMediaAV, which both work from the result
// stored here. Probing into a local first means that a failed probe leaves the previous file's
// information in place.
int32_t COrmelStbPelkoWrapper::pelkoProbeMediaFileInfo(const char* path) {
    PelkoMediaFileInfo info{};
    if (phStbMediaParser_ProbeFileInfo(path, &info) != PH_STB_MEDIA_PARSER_OK) return O_STB_BAD_PARAMETER;
    mediaInfo_ = info;
    return 0;
}

// Container 1 becomes 0 (TS). Container 10 becomes 1 (PS), or 7 (OTHER) when the video codec is 1.
// Codes 2 to 5 pass through unchanged, of which only 2 has a name in the enum. Everything else is
// 7.
MEDIA_FILE_TYPE COrmelStbPelkoWrapper::container2Filetype(int container, int videoCodec) {
    switch (container) {
    case 1: return MEDIA_FILE_TS;
    case 10: return videoCodec == 1 ? MEDIA_FILE_OTHER : MEDIA_FILE_PS;
    case 2:
    case 3:
    case 4:
    case 5: return MEDIA_FILE_TYPE(container);
    default: return MEDIA_FILE_OTHER;
    }
}

int COrmelStbPelkoWrapper::pelkoGetMediaFileType() {
    const MEDIA_FILE_TYPE type = container2Filetype(int(mediaInfo_.container), int(mediaInfo_.videoCodec));
    ormelLog(O_STB_LOG_INF, "-------->%s: mediaType = %d\n", __PRETTY_FUNCTION__, int(type));
    return type;
}

// Takes the values made by container2Filetype: TS, PS and M2TS (0 to 2) give false, while 3 to 5
// and OTHER (7) give true.
bool COrmelStbPelkoWrapper::isMediaTypeSupported(int type) { return type > 2; }

// Starts the file at path with the tracks and codecs of the last probe, so that probe must have
// been for the same file.
int COrmelStbPelkoWrapper::pelkoStartMediaAV(const char* path) {
    if (!path) return O_STB_BAD_PARAMETER;
    // Track 0, unless it is DTS and a later track is not (the chip decodes no DTS).
    unsigned track = 0;
    // With tracks DTS, DTS, AC3 the loop picks track 2; if all are DTS, track 0 stays. The second
    // loop limit keeps the index inside the array should the file report more tracks than it
    // holds.
    if (mediaInfo_.numAudioTracks >= 2 && mediaInfo_.audio[0].codec == phStbMediaParser_AudioCodec_DTS) {
        for (unsigned i = 1; i < mediaInfo_.numAudioTracks && i < PH_STB_MEDIA_PARSER_MAX_TRACKS; ++i)
            if (mediaInfo_.audio[i].codec != phStbMediaParser_AudioCodec_DTS) {
                track = i;
                break;
            }
    }
    const char* videoCodec = phStbMediaParser_VideoCodec2String(mediaInfo_.videoCodec);
    // The codec name must come from the chosen track, since the manager gets both the name and the
    // track number.
    const char* audioCodec = phStbMediaParser_AudioCodec2String(mediaInfo_.audio[track].codec);
    av_source source{};
    std::snprintf(source.source, sizeof source.source, "%s", path);
    // The provider plays the chosen track itself, not merely a track of its codec.
    source.audio_track = track;
    source.video_descriptor[0] = mediaInfo_.video[0].descriptor[0];
    source.video_descriptor[1] = mediaInfo_.video[0].descriptor[1];
    ormelLog(O_STB_LOG_INF, " %s avsource.playname=%s avsource.realname=%s\n", __PRETTY_FUNCTION__, source.source,
             source.source);
    DFBChipStreamAttributes attributes{};
    // What the manager answers is passed on: a file that does not play is not success.
    if (DirectFBManager_startAV(&source, 0, 0, videoCodec, audioCodec, &attributes) != 1) {
        ormelLog(O_STB_LOG_ERR, "%s: the media file %s did not start\n", __PRETTY_FUNCTION__, source.source);
        return O_STB_BAD_PARAMETER;
    }
    return 0;
}

int COrmelStbPelkoWrapper::pelkoStopMediaAV() {
    DirectFBManager_stopAV(0, 1);
    return 0;
}

// Does nothing when provider 0 does not exist, for instance because no file is playing.
void COrmelStbPelkoWrapper::pelkoSetMediaSpeed(float factor) {
    if (IDirectFBVideoProvider* provider = DirectFBManager_GetVideoProvider(0))
        provider->SetSpeed(provider, double(factor));
}

int COrmelStbPelkoWrapper::pelkoGetMediaPosition(double* seconds) {
    return DirectFBManager_getMediaPosition(kMediaProvider, seconds);
}

int COrmelStbPelkoWrapper::pelkoGetMediaDuration(double* seconds) {
    return DirectFBManager_getMediaDuration(kMediaProvider, seconds);
}

// Jumps only to positions from 0 up to, but not including, the duration: in a 120 second file
// 119.5 is accepted and 120 ignored. The duration starts at 0, so if the query supplies none, no
// jump is made. The result is 0 whether or not a jump took place.
int32_t COrmelStbPelkoWrapper::pelkoMediaSeek(double seconds) {
    ormelLog(O_STB_LOG_TRC, "%s: ENTER jump=%d\n", __PRETTY_FUNCTION__, int(seconds));
    double duration = 0;
    pelkoGetMediaDuration(&duration);
    if (seconds >= 0 && seconds < duration) DirectFBManager_setMediaPosition(kMediaProvider, seconds);
    return 0;
}
