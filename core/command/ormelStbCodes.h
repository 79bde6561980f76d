#pragma once
// Every code of the core in one place: failure codes of replies and exceptions, notice
// codes sent to the GUI's notice receiver, internal event codes posted to the jobs, and
// the DirectFB user event types that carry commands and internal events.
#include <cstdint>

// DirectFB user event types.
constexpr unsigned O_STB_COMMAND_EVENT_TYPE = 123456;  // data: the COrmelStbCommand
constexpr unsigned O_STB_JOB_EVENT_TYPE = 123457;      // data: malloc'ed {int32 code, void* data}

// Failure codes (error code of a Failure reply, code of a COrmelStbException).
enum : int32_t {
    O_STB_OK = 0,
    O_STB_NOT_FOUND = -1,                 // lookup found nothing; /proc meminfo unreadable
    O_STB_CHANNEL_NOT_FOUND = 101,        // the channel has no row in the channel database
    O_STB_TUNER_COUNT_ERROR = 104,        // tuner count above the maximum (not passed on)
    O_STB_TUNE_FAILED = 105,              // scan tune refused or failed; live start failed
    O_STB_BAD_PARAMETER = 106,            // bad command or parameter, no such job, file missing
    O_STB_DIRECTFB_FATAL_ERROR = 107,     // frame buffer or DirectFB failure
    O_STB_EVENT_BUFFER_ERROR = 108,       // event buffer or screen settings not set up
    O_STB_PID_MISSING = 109,              // video or PCR PID missing in the channel database
    O_STB_NO_SUCH_TUNER = 110,            // tuner index outside the available tuners
    O_STB_START_FAILURE = 112,            // the core could not start
    O_STB_UNEXPECTED_EXCEPTION = 113,     // foreign exception; antenna power; live decoding
    O_STB_SOUND_FAILURE = 114,            // the sound could not be started
    O_STB_NOTICE_FAILED = 116,            // as a notice code: handled as a failed notice
    O_STB_ALLOCATION_FAILURE = 118,       // memory or object allocation, missing device handle
    O_STB_NO_TUNER = 119,                 // no tuner can be given to the job
    O_STB_DATABASE_COPY_FAILURE = 120,    // a database copy, move or export failed
    O_STB_DESTINATION_BUSY = 123,         // destination held by an equal or higher priority
    O_STB_FILE_OPEN_FAILURE = 124,        // a file could not be opened or read
    O_STB_DATABASE_FAILURE = 125,         // the information database cannot be opened or read
    O_STB_INDEX_FILE_CORRUPTED = 127,     // (also a notice) a recording's index is damaged
    O_STB_PARAMETER_FILE_FAILURE = 128,   // a recording's parameter file is unreadable
    O_STB_UNSUPPORTED_MEDIA = 129,        // unsupported file or media type
    O_STB_NOT_TV_JOB_RUNNING = 2006,      // ShowChannel refused: another kind of job runs
    O_STB_MEDIA_PLAYBACK_FAILURE = 2008,  // (also a notice) the player is already running
    O_STB_NO_MEDIA_DESCRIPTION = 4021,    // the media job does not play MP3
    O_STB_END_OF_FILE = 4004,             // end of file for the utilities' readers
};

// Notice codes (immediate value of a StbException record).
enum : int32_t {
    O_STB_JOB_STOPPED = 2002,
    O_STB_JOB_STOP_END_OF_FILE = 2003,
    O_STB_RECORD_ERROR_NOTICE = 2005,  // what the receiver gets for 4005 and 4006
    O_STB_JOB_PLAYBACK_END_OF_FILE = 2007,
    O_STB_STREAMS_CHANGED = 3001,
    O_STB_CHANNELS_CHANGED = 3002,
    O_STB_GUIDE_CHANGED = 3003,
    O_STB_DATABASE_CHANGED = 3004,  // job ID carries the change bits 1, 2, 4, 8
    O_STB_EXPORT_DONE = 3005,
    O_STB_SET_DIMENSIONS = 4001,
    O_STB_RECORDING_ERROR = 4005,
    O_STB_READ_RECORD_ERROR = 4006,
    O_STB_NOTICE_HANDLING_FAILED = 5002,
};

// Change bits of O_STB_DATABASE_CHANGED, in the order they are sent.
enum : int32_t {
    O_STB_CHANGE_STREAMS = 1,
    O_STB_CHANGE_CHANNELS = 2,
    O_STB_CHANGE_GUIDE = 4,
    O_STB_CHANGE_EXPORT_DONE = 8,
};

// Internal event codes, posted to the post office of every running job.
enum : int32_t {
    O_STB_VIDEO_STREAM_CHANGE = 4009,
    O_STB_VIDEO_STARTED = 4010,
    O_STB_VIDEO_START_FAILED = 4011,
    O_STB_AUDIO_STARTED = 4012,
    O_STB_WSS_ASPECT_CHANGE = 4013,
    O_STB_RESET_WSS_AFD = 4014,
    O_STB_MEDIA_AUDIO_STARTED = 4015,
    O_STB_MEDIA_VIDEO_STARTED = 4016,
    O_STB_MEDIA_AUDIO_STOPPED = 4017,
    O_STB_MEDIA_VIDEO_STOPPED = 4018,
    O_STB_MEDIA_AUDIO_ERROR = 4019,
    O_STB_MEDIA_VIDEO_ERROR = 4020,
    O_STB_FRONTEND_LOCK_LOST = 4022,
    O_STB_FRONTEND_LOCK_GOOD = 4023,
    O_STB_DECODER_FATAL_ERROR = 4024,
    O_STB_AV_RESTART_REQUEST = 4025,
};
