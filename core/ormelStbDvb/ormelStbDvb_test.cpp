// The tuner manager on its own: its tuners' bookkeeping and refusals, and the channel data
// of the live path read through the real channel reader from an SQLite file on disk that
// the library's own database layer laid out.
#include "ormelStbDvb.h"

#include <gtest/gtest.h>

#include <memory>

#include "ormelStb.h"
#include "ormelStbCommand.h"
#include "ormelStbDatabase.h"
#include "ormelStbException.h"
#include "ormelStbServiceParams.h"
#include "ormelStbShowChannelData.h"
#include "coreHarness.h"
#include "testing/box_root_test.h"

namespace {

// The manager's constructor requires this file, and the reader opens the same path, so both work
// on one database.
constexpr const char* kPath = "/tmp/dvb_info.db";
constexpr int kAc3 = int(O_STB_STREAM_TYPE_AC3_PRIVATE);
constexpr int kEac3 = int(O_STB_STREAM_TYPE_EAC3_PRIVATE);

// The code of a COrmelStbException or of a thrown integer; 0 when nothing was thrown.
template <class F>
int thrownCode(F f) {
    // The exception is thrown as a pointer, so whoever catches it has to delete it; the code is
    // read out first.
    try {
        f();
    } catch (COrmelStbException* e) {
        const int code = e->getCode();
        delete e;
        return code;
    } catch (int code) {
        return code;
    }
    return 0;
}

// Gives each test a one-tuner manager whose reads go through a real channel reader to eight
// prepared channels. Tests may add further rows with exec.
class TunerManager : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        // The file must exist before the manager is made, or its constructor throws 125; an empty
        // one is enough.
        writeBoxFile(kPath, "");
        dvb = std::make_unique<COrmelStbDvb>(6, 1);
        // Channels: 1 MPEG-2 + MP2, 2 H.264 + AC-3 scrambled, 3 AC-3 as private data only,
        // 4 teletext as private data only (a radio without audio), 5 HE-AAC, 6 AVS + AAC,
        // 7 MPEG-4 video without a PCR PID, 8 enhanced AC-3 as private data only.
        exec("INSERT INTO kanalid (channel, freq, pat_prnr, pcr_pid, free_ca) VALUES"
             " (1, 474000000, 1, 101, 0), (2, 474000000, 2, 201, 1), (3, 506000000, 3, 301, 0),"
             " (4, 506000000, 4, 401, 0), (5, 578000000, 5, 501, 0), (6, 578000000, 6, 601, 0),"
             " (7, 578000000, 7, NULL, 0), (8, 578000000, 8, 801, 0);"
             "INSERT INTO estreams (channel, es_pid, es_type, es_subtype, ca_pid, ca_sysid) VALUES"
             " (1, 110, 2, 0, 0, 0), (1, 120, 3, 0, 0, 0),"
             " (2, 210, 27, 0, 1210, 2816), (2, 220, 129, 0, 1220, 2817),"
             " (3, 320, 6, " + std::to_string(kAc3) + ", 0, 0),"
             " (4, 420, 6, 0, 0, 0), (5, 520, 17, 0, 0, 0), (6, 610, 66, 0, 0, 0), (6, 620, 15, 0, 0, 0),"
             " (7, 710, 16, 0, 0, 0), (8, 820, 6, " + std::to_string(kEac3) + ", 0, 0);");
        reader = std::make_unique<COrmelStbDatabase>(kPath);
        // The manager gets a plain pointer on each call, while the fixture keeps ownership of the
        // reader.
        dvb->setChannelReader([this] { return reader.get(); });
    }
    void TearDown() override {
        // The manager goes first, because its callback hands out a pointer to the reader.
        dvb.reset();
        reader.reset();
        BoxRootTest::TearDown();
    }
    // A failing statement is recorded with its error text, but the test carries on.
    void exec(const std::string& sql) {
        std::string error;
        EXPECT_TRUE(stb::coretest::execDatabase(kPath, sql, &error)) << error;
    }
    std::unique_ptr<COrmelStbDvb> dvb;
    std::unique_ptr<COrmelStbDatabase> reader;
};

// Covers two styles of refusal: some calls throw 110 or 112 for a bad tuner or argument, while
// others return 106 or simply ignore it.
TEST_F(TunerManager, OneTunerAndItsBookkeeping) {
    EXPECT_EQ(dvb->getNrOfTuners(), 1);
    // The refused count must leave the old one in place, which the next line checks.
    EXPECT_EQ(thrownCode([&] { dvb->setNrOfTuners(2); }), 112);
    EXPECT_EQ(dvb->getNrOfTuners(), 1);
    // With one tuner, 0 is the only valid index, so both neighbours are tried.
    EXPECT_EQ(thrownCode([&] { dvb->getTunerInstance(1); }), 110);
    EXPECT_EQ(thrownCode([&] { dvb->getTunerInstance(-1); }), 110);
    EXPECT_EQ(thrownCode([&] { dvb->startSIvraScan(1); }), 110);
    EXPECT_EQ(thrownCode([&] { dvb->setRunningJob(1, 474000000); }), 110);
    EXPECT_EQ(thrownCode([&] { dvb->startTuningToFrequency(nullptr); }), 110);
    _signalQ q{};
    EXPECT_EQ(dvb->getSignalQuality(&q, 1), 106);
    EXPECT_EQ(dvb->getSignalQuality(nullptr, 0), 106);
    EXPECT_EQ(dvb->setProviderName("x", 1), 106);
    EXPECT_EQ(dvb->setTunerStatus(1, true), 0);  // ignored

    COrmelStbTuner* t = dvb->getTunerInstance(0);
    EXPECT_EQ(dvb->getIdleTuner(), 0);
    // Activations are counted, not just flagged. Two of them make the job count 2, the first
    // release leaves 1 and an active tuner, the second gives 0, and the third must not take it
    // below 0.
    dvb->setTunerStatus(0, true);
    dvb->setTunerStatus(0, true);
    EXPECT_EQ(dvb->getIdleTuner(), -1);
    dvb->setTunerStatus(0, false);
    EXPECT_TRUE(t->getActive());
    EXPECT_EQ(t->getJobCount(), 1);
    dvb->setTunerStatus(0, false);
    dvb->setTunerStatus(0, false);
    EXPECT_FALSE(t->getActive());
    EXPECT_EQ(t->getJobCount(), 0);
    // Recording a job's frequency is visible on the tuner itself, without any tune.
    dvb->setRunningJob(0, 506000000);
    EXPECT_EQ(t->getFrequency(), 506000000u);
    // Levels 1 to 3 are accepted; 0 and 4 are the values just outside the range.
    for (int level : {0, 4}) EXPECT_EQ(t->setSignalStrengthOKlevel(level), 106) << level;
    for (int level : {1, 2, 3}) EXPECT_EQ(t->setSignalStrengthOKlevel(level), 0) << level;

    // A channel never found on the air has no frequency: refused, not taken as tuned.
    COrmelStbShowChannelData record;
    record.setChannel(1);
    record.setFrequency(0);
    EXPECT_EQ(dvb->startTuningToFrequencyChannel(&record), -1);
    EXPECT_FALSE(t->getActive());
}

// Has no manager of its own, because the tests here need to set the files up before constructing
// one.
class TunerManagerStart : public stb::test::BoxRootTest {};

// The order matters: the first construction runs before the file exists and gives 125. With the
// file there, two tuners give 112 and one tuner succeeds.
TEST_F(TunerManagerStart, RefusedWithoutTheChannelFileOrForTwoTuners) {
    EXPECT_EQ(thrownCode([] { COrmelStbDvb dvb(6, 1); }), 125);
    writeBoxFile(kPath, "");
    EXPECT_EQ(thrownCode([] { COrmelStbDvb dvb(6, 2); }), 112);
    EXPECT_EQ(thrownCode([] { COrmelStbDvb dvb(6, 1); }), 0);
}

// Construction still succeeds without a frontend; it is each tune that reports the problem, by
// returning -1 instead of throwing.
TEST_F(TunerManagerStart, WithoutItsFrontendEveryTuneIsRefused) {
    writeBoxFile(kPath, "");
    writeBoxFile("/sim/dvb/adapter0/absent", "");
    COrmelStbDvb dvb(6, 1);
    COrmelStbShowChannelData* record = new COrmelStbShowChannelData();
    record->setFrequency(474000000);
    record->setChannel(1);
    EXPECT_EQ(dvb.startTuningToFrequencyChannel(record), -1);
    // A refused tune must not leave the tuner marked as in use.
    EXPECT_FALSE(dvb.getTunerInstance(0)->getActive());
    COrmelStbCommand scan(KvQSTBCommandInterface::ScanChannels, nullptr, record, COrmelStbCommand::Owned, nullptr);
    record->setDelete(true);
    EXPECT_EQ(dvb.startTuningToFrequency(&scan), -1);
}

// Runs the type and name lookups for each prepared channel, then for a channel that does not
// exist, where both still return 0 with type 0 and "NONE".
TEST_F(TunerManager, StreamTypesAndFormatNamesOfAChannel) {
    // Channel 5 appears twice to show that the board's ability changes only the name, not type 17.
    // Channels 3 and 8 share the name "AC3" and differ in subtype.
    struct Case {
        unsigned channel;
        bool heAacBoard;
        unsigned videoType;
        const char* video;
        unsigned audioType, audioSubType;
        const char* audio;
    } cases[] = {
        {1, false, 2, "MPEG2", 3, 0, "MPEG"},
        {2, false, 27, "H264", 129, 0, "AC3"},
        {3, false, 0, "NONE", 6, unsigned(kAc3), "AC3"},
        {4, false, 0, "NONE", 0, 0, "NONE"},
        {5, false, 0, "NONE", 17, 0, "AAC"},
        {5, true, 0, "NONE", 17, 0, "HE_AAC"},
        {6, false, 66, "AVS", 15, 0, "AAC"},
        {7, false, 16, "MPEG4", 0, 0, "NONE"},
        {8, false, 0, "NONE", 6, unsigned(kEac3), "AC3"},
        {99, false, 0, "NONE", 0, 0, "NONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel));
        // The callback refers to this round's case, so it is replaced in every round.
        dvb->setHeAacBoard([&] { return c.heAacBoard; });
        COrmelStbServiceParams p;
        EXPECT_EQ(dvb->getChannelVideoFormat(c.channel, &p), 0);
        EXPECT_EQ(dvb->getChannelAudioFormat(c.channel, &p), 0);
        EXPECT_EQ(p.getVideoType(), c.videoType);
        EXPECT_STREQ(p.getVideoMode(), c.video);
        EXPECT_EQ(p.getAudioType(), c.audioType);
        EXPECT_EQ(p.getAudioSubType(), c.audioSubType);
        EXPECT_STREQ(p.getAudioMode(), c.audio);
    }
}

// Checks which PIDs checkPIDs fills in, which it clears and which it leaves alone, depending on
// the command and on the stream types found before.
TEST_F(TunerManager, PidsOfAChannelToShow) {
    // A PID of -1 means the field was never written and 0 means it was cleared. Channel 3 has no
    // video type, so its video PID stays -1; channel 7 gets video PID 710 before the missing PCR
    // PID gives 109.
    struct Case {
        unsigned channel;
        KvQSTBCommandInterface::Command command;
        int result;
        int videoPid, pcrPid;
    } cases[] = {
        {1, KvQSTBCommandInterface::ShowChannel, 0, 110, 101},
        {2, KvQSTBCommandInterface::ShowChannel, 0, 210, 201},
        {3, KvQSTBCommandInterface::ShowChannel, 0, -1, 301},      // no video: the PCR alone
        {7, KvQSTBCommandInterface::ShowChannel, 109, 710, 0},     // no PCR PID in the database
        {1, KvQSTBCommandInterface::StartRecord, 0, -1, -1},       // only for showing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel));
        COrmelStbServiceParams p;
        // No prepared stream has the PID -1, so a field that was left alone can be told from one
        // set to 0.
        p.setVideoPID(-1);
        p.setPcrPID(-1);
        // These two calls must come before checkPIDs, which reads a PID only for a type already
        // specified.
        dvb->getChannelVideoFormat(c.channel, &p);
        dvb->getChannelAudioFormat(c.channel, &p);
        COrmelStbShowChannelData r;
        r.setChannel(int(c.channel));
        r.setCommand(c.command);
        // No row has this PID, which shows that the audio PID is taken from the record and not
        // looked up.
        r.setAudioPID(4242);
        EXPECT_EQ(dvb->checkPIDs(&r, &p), c.result);
        EXPECT_EQ(p.getVideoPID(), c.videoPid);
        EXPECT_EQ(p.getPcrPID(), c.pcrPid);
        if (c.command == KvQSTBCommandInterface::ShowChannel && p.isAudioTypeSpecified()) {
            EXPECT_EQ(p.getAudioPID(), 4242) << "the GUI's choice of audio stream";
        }
    }
    // A video type the channel does not carry: its PID is missing.
    COrmelStbServiceParams p;
    p.setVideoType(27);
    COrmelStbShowChannelData r;
    // No command is set, yet 109 is expected below, so a fresh record has to pass the ShowChannel
    // check.
    r.setChannel(1);
    EXPECT_EQ(dvb->checkPIDs(&r, &p), 109);
    EXPECT_EQ(p.getVideoPID(), 0);
}

// The channel lookup settles on type 3, since plain audio comes before private data; checkPIDs may
// then change it for the chosen track.
TEST_F(TunerManager, TheChosenSoundTrackSetsTheDecodersKind) {
    // A channel with a German MP2 track first and an English AC-3 track as private data:
    // the track the GUI chose decides what the decoder is set for.
    exec("INSERT INTO kanalid (channel, freq, pat_prnr, pcr_pid, free_ca) VALUES (9, 474000000, 9, 901, 0);"
         "INSERT INTO estreams (channel, es_pid, es_type, es_subtype, ca_pid, ca_sysid) VALUES"
         " (9, 910, 2, 0, 0, 0), (9, 920, 3, 0, 0, 0), (9, 930, 6, " + std::to_string(kAc3) + ", 0, 0),"
         " (9, 940, 6, 0, 0, 0);");
    // PID 930 has type 6 with the AC-3 subtype and switches the kind. PID 940 has type 6 with
    // subtype 0 and PID 4242 has no row, so both keep type 3.
    struct Case {
        int audioPid;
        unsigned audioType, audioSubType;
        const char* audio;
    } cases[] = {
        {920, 3, 0, "MPEG"},
        {930, 6, unsigned(kAc3), "AC3"},
        {940, 3, 0, "MPEG"},   // teletext on private data is no sound: the channel's kind stays
        {4242, 3, 0, "MPEG"},  // not in the database: the channel's kind stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("PID " + std::to_string(c.audioPid));
        COrmelStbServiceParams p;
        ASSERT_EQ(dvb->getChannelVideoFormat(9, &p), 0);
        ASSERT_EQ(dvb->getChannelAudioFormat(9, &p), 0);
        COrmelStbShowChannelData r;
        r.setChannel(9);
        r.setCommand(KvQSTBCommandInterface::ShowChannel);
        r.setAudioPID(c.audioPid);
        EXPECT_EQ(dvb->checkPIDs(&r, &p), 0);
        // The PID follows the choice even when the kind does not.
        EXPECT_EQ(p.getAudioPID(), c.audioPid);
        EXPECT_EQ(p.getAudioType(), c.audioType);
        EXPECT_EQ(p.getAudioSubType(), c.audioSubType);
        EXPECT_STREQ(p.getAudioMode(), c.audio);
    }
}

// Uses one parameter object throughout, so each step also shows what happens to the values left by
// the step before.
TEST_F(TunerManager, CaDataOfAChannel) {
    COrmelStbShowChannelData r;
    r.setChannel(2);
    COrmelStbServiceParams p;
    // Set by hand because the CA lookups start from these PIDs; getCAPidFromDB does not find them
    // itself.
    p.setAudioPID(220);
    p.setVideoPID(210);
    EXPECT_EQ(dvb->getCAPidFromDB(&r, &p), 0);
    EXPECT_EQ(p.getCaFree(), 1);
    EXPECT_EQ(p.getAudioCaPID(), 1220);
    EXPECT_EQ(p.getAudioCaSysID(), 2817);
    EXPECT_EQ(p.getVideoCaPID(), 1210);
    EXPECT_EQ(p.getVideoCaSysID(), 2816);
    // A free channel clears the CA data.
    r.setChannel(1);
    p.setAudioPID(120);
    p.setVideoPID(110);
    // The free flag is 0, so the values 1220 and 2816 from the scrambled channel must be gone
    // afterwards.
    EXPECT_EQ(dvb->getCAPidFromDB(&r, &p), 0);
    EXPECT_EQ(p.getCaFree(), 0);
    EXPECT_EQ(p.getAudioCaPID(), 0);
    EXPECT_EQ(p.getVideoCaSysID(), 0);
    // A scrambled channel without that stream: missing, the field cleared.
    r.setChannel(2);
    // Audio is looked up first, so the missing stream 999 ends the call before the valid video PID
    // 210 is tried.
    p.setAudioPID(999);
    p.setVideoPID(210);
    EXPECT_EQ(dvb->getCAPidFromDB(&r, &p), 109);
    EXPECT_EQ(p.getAudioCaPID(), 0);
    // No such channel.
    r.setChannel(99);
    // The free flag itself cannot be read here, so the call ends before any stream is looked up,
    // with the flag set to 0.
    EXPECT_EQ(dvb->getCAPidFromDB(&r, &p), 109);
    EXPECT_EQ(p.getCaFree(), 0);
}

// A missing reader must give the database code 125, not the 109 of a PID that was not found.
TEST_F(TunerManager, WithoutAChannelReaderEveryReadAnswers125) {
    dvb->setChannelReader([] { return nullptr; });
    COrmelStbServiceParams p;
    COrmelStbShowChannelData r;
    r.setChannel(1);
    EXPECT_EQ(dvb->getChannelVideoFormat(1, &p), 125);
    // The names are set even when the read fails, so a caller that shows them has a usable string.
    EXPECT_STREQ(p.getVideoMode(), "NONE");
    EXPECT_EQ(dvb->getChannelAudioFormat(1, &p), 125);
    EXPECT_STREQ(p.getAudioMode(), "NONE");
    // With a video type set, checkPIDs fails at the video PID and returns that code without going
    // on to the PCR PID.
    p.setVideoType(2);
    EXPECT_EQ(dvb->checkPIDs(&r, &p), 125);
    EXPECT_EQ(dvb->getCAPidFromDB(&r, &p), 125);
}

}  // namespace
