// The tuner manager's questions about one channel, answered from the core's channel
// reader: the PIDs to decode, the audio and video stream types with their format names,
// and the CA data.
#include <cstdio>
#include <string>

#include "ormelStbCodes.h"
#include "ormelStbDatabaseInterface.h"
#include "ormelStbDvb.h"
#include "ormelStbLog.h"
#include "ormelStbServiceParams.h"
#include "ormelStbShowChannelData.h"

namespace {

// Tells an absent row, which several callers accept as an answer, from any other non-zero code,
// which counts as a failed read.
constexpr int kNoRow = 101;  // the reader's "no row matched"

// A PID read: found, missing (109) or the database failed (125); the PID is 0 unless found.
int pidResult(int rc, int pid, int& out) {
    // Written on every path, so a caller stores 0 rather than a PID left from an earlier channel.
    out = rc == 0 ? pid : 0;
    if (rc == 0) return 0;
    return rc == kNoRow ? O_STB_PID_MISSING : O_STB_DATABASE_FAILURE;
}

// The sound decoder's kind and its format name; AAC without HE-AAC on the board is plain AAC.
void setAudioKind(COrmelStbServiceParams* params, int type, int subType, bool heAac) {
    params->setAudioType(streamType_t(type));
    params->setAudioSubType(streamSubType_t(subType));
    // Type 17 without HE-AAC gives "AAC"; with it, the name comes from the shared table. The type
    // itself stays 17 in both cases.
    const char* name = type == 17 && !heAac ? "AAC"
                                            : COrmelStbServiceParams::audioFormatName(streamType_t(type),
                                                                                      streamSubType_t(subType));
    // The format string is set from a real string even when the table has no name for the pair.
    params->setAudioFormat(name ? name : "NONE");
}

}  // namespace

// The stream types must already be in params, since they decide which PIDs are read;
// getChannelVideoFormat and getChannelAudioFormat put them there. The audio result is not looked
// at, while a failed video read returns before the PCR PID is touched.
int COrmelStbDvb::checkPIDs(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) {
    if (!record || !params) return O_STB_BAD_PARAMETER;
    if (record->getCommand() != KvQSTBCommandInterface::ShowChannel) return 0;
    if (params->isAudioTypeSpecified()) getAudioPidFromData(record, params);
    if (params->isVideoTypeSpecified()) {
        const int r = getVideoPidFromDB(record, params);
        if (r != 0) return r;
    }
    return getPcrPidFromDB(record, params);
}

// Copies the audio PIDs from the record, then tries to refine the decoder's kind from the
// database. Once the PIDs are copied, every way out returns 0: a track that cannot be looked up
// keeps the kind params already had.
int COrmelStbDvb::getAudioPidFromData(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) {
    if (!record || !params) return O_STB_BAD_PARAMETER;
    params->setAudioPID(record->getAudioPID());
    params->setAudioCaPID(record->getAudioCaPID());
    params->setAudioCaSysID(record->getAudioCaSysID());
    // The channel's tracks may differ in kind (an MP2 and an AC-3 track): the decoder is
    // set for the track chosen, not for the channel's first one.
    COrmelStbDatabaseInterface* db = reader();
    const int pid = record->getAudioPID();
    if (!db || pid <= 0) return 0;
    char sql[160];
    int type = 0, subType = 0;
    // The fixed text is about 71 characters and each int takes at most 11, so 160 bytes hold the
    // longest statement.
    std::snprintf(sql, sizeof sql, "SELECT es_type, es_subtype FROM estreams WHERE channel = %d AND es_pid = %d",
                  record->getChannel(), pid);
    if (db->sqlGetInt(type, 0, sql) != 0) return 0;
    // A subtype that cannot be read counts as 0, so a type 6 stream then fails the test below and
    // the kind stays as it was.
    if (db->sqlGetInt(subType, 1, sql) != 0) subType = 0;
    const bool privateSound = type == 6 && (streamType_t(subType) == O_STB_STREAM_TYPE_AC3_PRIVATE ||
                                            streamType_t(subType) == O_STB_STREAM_TYPE_EAC3_PRIVATE);
    // Anything that is not a known sound type, such as teletext carried as type 6 with subtype 0,
    // must not reset the decoder.
    if (!privateSound && type != 3 && type != 4 && type != 15 && type != 17 && type != 129) return 0;
    // Only private sound has a meaningful subtype here; 0 also matches what getChannelAudioFormat
    // stores, so the comparison below holds for an unchanged track.
    if (!privateSound) subType = 0;
    if (streamType_t(type) == params->getAudioType() && streamSubType_t(subType) == params->getAudioSubType()) return 0;
    setAudioKind(params, type, subType, heAac_ && heAac_());
    ormelLog(O_STB_LOG_INF, "COrmelStbDvb::getAudioPidFromData() pid=%d audiotype=%d subtype=%d type=%s\n", pid, type,
             subType, params->getAudioMode());
    return 0;
}

// Finds the stream by the video type held in params. If that type is 27 and the channel carries
// only type 2, the answer is 109 and the PID becomes 0.
int COrmelStbDvb::getVideoPidFromDB(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) {
    if (!record || !params) return O_STB_BAD_PARAMETER;
    COrmelStbDatabaseInterface* db = reader();
    if (!db) return O_STB_DATABASE_FAILURE;
    int pid = 0, out = 0;
    const int rc = db->sqlGetChannelPidForType(pid, unsigned(record->getChannel()), int(params->getVideoType()));
    const int r = pidResult(rc, pid, out);
    params->setVideoPID(out);
    return r;
}

int COrmelStbDvb::getPcrPidFromDB(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) {
    if (!record || !params) return O_STB_BAD_PARAMETER;
    COrmelStbDatabaseInterface* db = reader();
    if (!db) return O_STB_DATABASE_FAILURE;
    int pid = 0, out = 0;
    const int rc = db->sqlGetPcrPidForChannel(pid, unsigned(record->getChannel()));
    const int r = pidResult(rc, pid, out);
    params->setPcrPID(out);
    return r;
}

// Stores the channel's video type and its name, which checkPIDs later uses to find the video PID.
int COrmelStbDvb::getChannelVideoFormat(unsigned channel, COrmelStbServiceParams* params) {
    if (!params) return O_STB_BAD_PARAMETER;
    COrmelStbDatabaseInterface* db = reader();
    if (!db) {
        params->setVideoFormat("NONE");
        return O_STB_DATABASE_FAILURE;
    }
    int type = 0;
    // Five types are asked for; the second 66 only fills the sixth argument.
    const int rc = db->sqlGetStreamTypeForChannel(type, channel, 27, 16, 1, 2, 66, 66);
    if (rc != 0) type = 0;
    params->setVideoType(streamType_t(type));
    const char* name = COrmelStbServiceParams::videoFormatName(streamType_t(type));
    params->setVideoFormat(name ? name : "NONE");
    ormelLog(O_STB_LOG_INF, "COrmelStbDvb::getChannelVideoFormat() EXIT  videotype=%d type=%s\n", type,
             params->getVideoMode());
    // No video is an answer; a database that cannot be read is not.
    return rc == 0 || rc == kNoRow ? 0 : O_STB_DATABASE_FAILURE;
}

// Works in up to three steps: is there any candidate stream, is one of them a plain audio type,
// and failing that, is one private data marked as AC-3 or enhanced AC-3.
int COrmelStbDvb::getChannelAudioFormat(unsigned channel, COrmelStbServiceParams* params) {
    if (!params) return O_STB_BAD_PARAMETER;
    COrmelStbDatabaseInterface* db = reader();
    // Cleared before the reader is checked, so the codec is reset on the failure path too.
    params->setAudioCodec("");
    if (!db) {
        params->setAudioFormat("NONE");
        params->setAudioType(0);
        params->setAudioSubType(0);
        return O_STB_DATABASE_FAILURE;
    }
    int type = 0, subType = 0;
    // With 6 in the list this can match teletext as well, so a hit only means that a closer look
    // is worthwhile.
    int rc = db->sqlGetStreamTypeForChannel(type, channel, 3, 4, 15, 17, 129, 6);
    if (rc == 0) {
        // Private data (6) is sound only when its descriptor says AC-3 or enhanced AC-3
        // (the sound of many HD services).
        rc = db->sqlGetStreamTypeForChannel(type, channel, 3, 4, 15, 17, 129, 129);
        // Reached when the list without 6 matched nothing: only private data is left. A plain
        // audio type therefore wins over private AC-3.
        if (rc == kNoRow) {
            for (const streamSubType_t wanted : {O_STB_STREAM_TYPE_AC3_PRIVATE, O_STB_STREAM_TYPE_EAC3_PRIVATE}) {
                int found = 0;
                rc = db->sqlCheckIfPrivateAC3(found, channel, 6, int(wanted));
                if (rc == 0) {
                    type = 6;
                    subType = int(wanted);
                }
                // Goes on to the next subtype only when no row matched; a hit or a database error
                // ends the search with its own code.
                if (rc != kNoRow) break;
            }
        }
    }
    // A channel with only teletext comes here with type 6 from the first query and rc 101, and
    // must end as type 0, "NONE" and result 0.
    if (rc != 0) type = subType = 0;
    setAudioKind(params, type, subType, heAac_ && heAac_());
    ormelLog(O_STB_LOG_INF, "COrmelStbDvb::getChannelAudioFormat() EXIT audiotype=%d subtype=%d type=%s\n", type,
             subType, params->getAudioMode());
    return rc == 0 || rc == kNoRow ? 0 : O_STB_DATABASE_FAILURE;
}

// The audio and video PIDs must be in params beforehand, because the CA data is looked up by them.
int COrmelStbDvb::getCAPidFromDB(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) {
    if (!record || !params) return O_STB_BAD_PARAMETER;
    const int channel = record->getChannel();
    ormelLog(O_STB_LOG_INF, "COrmelStbDvb::getCAPidFromDB() ENTER ch=%d\n", channel);
    COrmelStbDatabaseInterface* db = reader();
    if (!db) return O_STB_DATABASE_FAILURE;
    // Every value is bound, never written into the SQL text.
    int caFree = 0;
    if (db->sqlGetFreeCaForChannel(caFree, unsigned(channel)) != 0) {
        params->setCaFree(0);
        return O_STB_PID_MISSING;
    }
    params->setCaFree(caFree);
    // Only the value 1 leads to the lookups; otherwise all four CA fields are cleared so that
    // nothing stays from a scrambled channel.
    if (caFree != 1) {
        params->setAudioCaPID(0);
        params->setAudioCaSysID(0);
        params->setVideoCaPID(0);
        params->setVideoCaSysID(0);
        return 0;
    }
    // The member pointers let one loop serve both streams. Audio comes first, and the first failed
    // lookup ends the method.
    struct Stream {
        int pid;
        void (COrmelStbServiceParams::*setCaPid)(int32_t);
        void (COrmelStbServiceParams::*setCaSysId)(int32_t);
    } streams[] = {
        {params->getAudioPID(), &COrmelStbServiceParams::setAudioCaPID, &COrmelStbServiceParams::setAudioCaSysID},
        {params->getVideoPID(), &COrmelStbServiceParams::setVideoCaPID, &COrmelStbServiceParams::setVideoCaSysID},
    };
    for (const Stream& s : streams) {
        int caPid = 0, caSysId = 0;
        if (db->sqlGetCaPidForStream(caPid, unsigned(channel), s.pid) != 0) {
            (params->*s.setCaPid)(0);
            return O_STB_PID_MISSING;
        }
        (params->*s.setCaPid)(caPid);
        // The system ID is keyed by the CA PID just found, for example stream 220 to CA PID 1220
        // to system 2817.
        if (db->sqlGetCaSysIdForCaPid(caSysId, unsigned(channel), caPid) != 0) {
            (params->*s.setCaSysId)(0);
            return O_STB_PID_MISSING;
        }
        (params->*s.setCaSysId)(caSysId);
    }
    return 0;
}
