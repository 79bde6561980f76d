// The payload record and the command object, with commands travelling through a real
// DirectFB event buffer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dfb/dfb_setup.h"
#include "dfb/event_wait.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbServiceParams.h"
#include "ormelStbShowChannelData.h"
#include "testing/box_root_test.h"

namespace {

using Out = KvQSTBOutputInterface;

// These defaults are the baseline for the init() and copy() tests below: volume 20 or frequency
// 666000000 tells a restored or untouched field from a changed one.
TEST(ShowChannelData, NewRecordHoldsTheDefaults) {
    COrmelStbShowChannelData r;
    EXPECT_EQ(r.getFrequency(), 666000000u);
    EXPECT_EQ(r.getAudioVolume(), 20);
    EXPECT_EQ(r.getPriority(), 1);
    EXPECT_EQ(r.getResolution(), Out::RES_1280x720x50p);
    EXPECT_EQ(r.getAspectRatio(), Out::RATIO_16_9);
    EXPECT_EQ(r.getVideoOutput(), Out::VIDEO_OUTPUT_1);
    EXPECT_EQ(r.getVideoMode(), Out::VIDEO_MODE_NORMAL);
    EXPECT_EQ(r.getMediaType(), Out::MEDIA_TYPE_NONE);
    EXPECT_TRUE(r.getRestart());
    EXPECT_TRUE(r.getDelete());
    EXPECT_EQ(r.getAudioCode(), "0");
    EXPECT_EQ(r.getStreamVideoMode(), "NONE");
    EXPECT_EQ(r.getStreamAudioMode(), "NONE");
    EXPECT_STREQ(r.getRecordDirectory(), "/media/disk");
    EXPECT_STREQ(r.getRecordFilename(), "salvestus.ts");
    EXPECT_EQ(r.getSender(), nullptr);
    EXPECT_EQ(r.getID(), 0);
    // Fields the defaults leave to the senders still read as defined values.
    EXPECT_EQ(r.getAudioDelay(), 0);
    EXPECT_EQ(r.getAudioPID(), 0);
    EXPECT_EQ(r.getAudioCaPID(), 0);
    EXPECT_EQ(r.getAudioCaSysID(), 0);
}

// Channel 9 and frequency 1 must fall back to 0 and 666000000, while the cleared delete flag, PID
// 301 and delay -200 survive. Code that reuses a record through init() therefore has to reset
// those three itself.
TEST(ShowChannelData, InitRestoresDefaultsButKeepsDeleteFlagAndAudioFields) {
    COrmelStbShowChannelData r;
    r.setDelete(false);
    r.setAudioPID(301);
    r.setAudioDelay(-200);
    r.setChannel(9);
    r.setFrequency(1);
    r.init();
    EXPECT_FALSE(r.getDelete());
    EXPECT_EQ(r.getAudioPID(), 301);
    EXPECT_EQ(r.getAudioDelay(), -200);
    EXPECT_EQ(r.getChannel(), 0);
    EXPECT_EQ(r.getFrequency(), 666000000u);
}

struct RangeCase {
    const char* field;
    int value;
    bool accepted;
};

TEST(ShowChannelData, RangeCheckedSettersAcceptOnlyTheRangeAndKeepTheOldValueOtherwise) {
    // The rows sit on the edges of each range. Resolutions 1 and 22 pass, while 0 and 23 fail
    // although RES_UNKNOWN and RES_LAST are enumerators, so being a named value is not enough.
    const RangeCase cases[] = {{"resolution", 0, false}, {"resolution", 23, false}, {"resolution", -1, false},
                               {"resolution", 22, true}, {"resolution", 1, true},   {"ratio", 5, true},
                               {"ratio", 6, false},      {"ratio", 0, false},       {"mode", 4, true},
                               {"mode", 5, false},       {"output", 2, true},       {"output", 3, false},
                               {"output", -7, false}};
    for (const RangeCase& c : cases) {
        // All rows share the same expectations, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
        // A fresh record for each row keeps a value accepted in one row from becoming the old
        // value of the next.
        COrmelStbShowChannelData r;
        const std::string f = c.field;
        // -99 is neither 0 nor O_STB_BAD_PARAMETER (106), so a result that was never assigned
        // fails in both branches below.
        int result = -99, before = 0, after = 0;
        if (f == "resolution") {
            before = r.getResolution();
            result = r.setResolution(static_cast<Out::Resolution>(c.value));
            after = r.getResolution();
        } else if (f == "ratio") {
            before = r.getAspectRatio();
            result = r.setAspectRatio(static_cast<Out::Ratio>(c.value));
            after = r.getAspectRatio();
        } else if (f == "mode") {
            before = r.getVideoMode();
            result = r.setVideoMode(static_cast<Out::VideoMode>(c.value));
            after = r.getVideoMode();
        } else {
            // This branch takes each field name not matched above, so a new kind of row needs its
            // own branch or it would be run against the video output.
            before = r.getVideoOutput();
            result = r.setVideoOutput(static_cast<Out::VideoOutput>(c.value));
            after = r.getVideoOutput();
        }
        if (c.accepted) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(after, c.value);
        } else {
            EXPECT_EQ(result, O_STB_BAD_PARAMETER);
            EXPECT_EQ(after, before);
        }
    }
}

TEST(ShowChannelData, RectangleOrderIsTranslated) {
    COrmelStbShowChannelData r;
    // This overload takes height before width, so 30 must come back as the height and 40 as the
    // width. Four different numbers make a swap of any two visible.
    r.setDimensions(10, 20, 30, 40);  // x, y, height, width
    destDimensions_t d{};
    r.getDimensions(&d);
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, 20);
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 30);

    // The structure lists width before height, so the same rectangle is written 40, 30 here and
    // must read back unchanged.
    const destDimensions_t in{10, 20, 40, 30};
    r.setDimensions(&in);
    destDimensions_t back{};
    r.getDimensions(&back);
    EXPECT_EQ(back.x, 10);
    EXPECT_EQ(back.y, 20);
    EXPECT_EQ(back.width, 40);
    EXPECT_EQ(back.height, 30);
}

TEST(ShowChannelData, CopyTakesTheRequestAndLeavesSignalIdAndSender) {
    COrmelStbShowChannelData src;
    src.setBER(1.5f);
    src.setID(7);
    // The test compares the sender just as an address, so any non-null pointer will do and no Qt
    // object has to be built.
    auto* sender = reinterpret_cast<QObject*>(&src);
    src.setSender(sender);
    src.setJobID(42);
    src.setErrorCode(119);
    src.setDelete(false);
    src.setChannel(5);
    src.setAudioPID(777);
    src.setMediaType(Out::MEDIA_TYPE_MP3);
    src.setAudioVolume(80);

    COrmelStbShowChannelData dst;
    // BER, ID, sender and volume keep the defaults of dst: the volume stays 20 although src holds
    // 80. The delete flag does travel, so a copy of a record that commands must not delete is
    // protected in the same way.
    dst.copy(&src);
    EXPECT_EQ(dst.getBER(), 0.0f);
    EXPECT_EQ(dst.getID(), 0);
    EXPECT_EQ(dst.getSender(), nullptr);
    EXPECT_EQ(dst.getAudioVolume(), 20);
    EXPECT_EQ(dst.getJobID(), 42);
    EXPECT_EQ(dst.getErrorCode(), 119);
    EXPECT_FALSE(dst.getDelete());
    EXPECT_EQ(dst.getChannel(), 5);
    EXPECT_EQ(dst.getAudioPID(), 777);
    EXPECT_EQ(dst.getMediaType(), Out::MEDIA_TYPE_MP3);

    // A null source changes nothing, so channel 5 stays. COrmelStbServiceParams::copy() differs:
    // there null clears the target.
    dst.copy(nullptr);
    EXPECT_EQ(dst.getChannel(), 5);
}

TEST(ShowChannelData, NullTextsGiveTheirDefaults) {
    COrmelStbShowChannelData r;
    r.setAudioCode("est");
    r.setAudioCode(nullptr);
    EXPECT_EQ(r.getAudioCode(), "0");
    r.setSubtitleLang("fin");
    r.setSubtitleLang(nullptr);
    EXPECT_EQ(r.getSubtitleLang(), "");
    // Null gives an empty name here, not the "salvestus.ts" of a new record.
    r.setRecordFilename(nullptr);
    EXPECT_STREQ(r.getRecordFilename(), "");
}

TEST(ServiceParams, CopyReplacesEverythingAndNullClears) {
    COrmelStbServiceParams a;
    a.setVideoPID(101);
    a.setAudioType(O_STB_STREAM_TYPE_AC3_PRIVATE);
    a.setVideoFormat("H264");
    COrmelStbServiceParams b;
    // Set beforehand so that the 0 expected after the copy proves replacement: a merge would leave
    // 55 in place.
    b.setPcrPID(55);
    b.copy(&a);
    EXPECT_EQ(b.getVideoPID(), 101);
    EXPECT_EQ(b.getPcrPID(), 0);
    EXPECT_STREQ(b.getVideoMode(), "H264");
    EXPECT_TRUE(b.isAudioTypeSpecified());
    b.copy(nullptr);
    EXPECT_EQ(b.getVideoPID(), 0);
    EXPECT_TRUE(b.isChannelFree());
}

// The counter is process-wide and starts at 0, so IDs 1 and 2 require that no command was created
// earlier in the process.
TEST(Command, IdsStartAtOneAreConsecutiveAndNeverZero) {
    COrmelStbCommand first;
    COrmelStbCommand second;
    EXPECT_EQ(first.getID(), 1);
    EXPECT_EQ(second.getID(), 2);

    // The counter holds the last ID given out, so the next command gets 4294967295. One more step
    // overflows to 0, which nextEventID() turns into 1. The ID is a signed 32-bit value, hence the
    // cast before comparing.
    COrmelStbCommand::setEventIDCounter(4294967294u);
    COrmelStbCommand last;
    COrmelStbCommand wrapped;
    EXPECT_EQ(static_cast<uint32_t>(last.getID()), 4294967295u);
    EXPECT_EQ(wrapped.getID(), 1);
}

TEST(Command, NamesTables) {
    EXPECT_STREQ(COrmelStbCommand::getCommandName(0), "ShowChannel");
    EXPECT_STREQ(COrmelStbCommand::getCommandName(14), "StbException");
    EXPECT_STREQ(COrmelStbCommand::getCommandName(36), "SetScartWSS");
    // The name table has spare slots past the last code, but null comes from the bound check,
    // which also covers -1.
    EXPECT_EQ(COrmelStbCommand::getCommandName(37), nullptr);
    EXPECT_EQ(COrmelStbCommand::getCommandName(-1), nullptr);
    EXPECT_STREQ(COrmelStbCommand::getReplyName(2), "NonReply");
    EXPECT_EQ(COrmelStbCommand::getReplyName(3), nullptr);
}

TEST(Command, OwnershipOfTheRecord) {
    // Not owned: the record survives even with its delete flag set.
    auto* kept = new COrmelStbShowChannelData();
    delete new COrmelStbCommand(KvQSTBCommandInterface::ShowChannel, nullptr, kept, COrmelStbCommand::NotOwned,
                                nullptr);
    // Owned but the flag cleared: still survives.
    auto* kept2 = new COrmelStbShowChannelData();
    kept2->setDelete(false);
    delete new COrmelStbCommand(KvQSTBCommandInterface::StbException, nullptr, kept2, COrmelStbCommand::Owned,
                                nullptr);
    kept->setChannel(1);  // a use after free here would be caught by the sanitized build
    kept2->setChannel(2);
    delete kept;
    delete kept2;
    // Owned with the flag set, and malloc'ed reply data: both released (a leak would fail
    // the sanitized build).
    auto* owned = new COrmelStbCommand(KvQSTBCommandInterface::StbException, nullptr, new COrmelStbShowChannelData(),
                                       COrmelStbCommand::Owned, nullptr);
    // The block must come from malloc because the destructor releases it with std::free. Setting
    // the data leaves its type at NotOwned, so the next call is needed for the block to be
    // released.
    owned->setReplyData(std::malloc(16));
    owned->setReplyDataType(COrmelStbCommand::Owned);
    delete owned;
}

// The destructor follows the next pointers and ignores the previous ones, so a chain has to be
// deleted from its head. Deleting b first would leave a with a dangling successor.
TEST(Command, DeletingTheHeadDeletesTheChain) {
    auto* a = new COrmelStbCommand();
    auto* b = new COrmelStbCommand();
    auto* c = new COrmelStbCommand();
    a->setNextCommand(b);
    b->setPrevCommand(a);
    b->setNextCommand(c);
    c->setPrevCommand(b);
    delete a;  // b and c go with it; the sanitized build reports a leak otherwise
}

// Gives each test its own DirectFB instance and event buffer, so no event left by one test can
// reach another.
class CommandThroughDirectFB : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_EQ(stb::dfb::create(&dfb_, {320, 240}), DFB_OK);
        ASSERT_EQ(dfb_->CreateEventBuffer(dfb_, &buffer_), DFB_OK);
    }
    void TearDown() override {
        // The buffer goes before the DirectFB interface that created it. The null checks matter
        // because a failed assertion in SetUp() can leave either pointer unset.
        if (buffer_) buffer_->Release(buffer_);
        if (dfb_) dfb_->Release(dfb_);
        BoxRootTest::TearDown();
    }
    // Returns the command carried by the next event, or null when none arrives or the event is of
    // another kind. The wait is bounded, so a missing reply fails the test instead of hanging it.
    COrmelStbCommand* take() {
        if (stb::dfb::waitForEventWithTimeout(buffer_, 0, 100) != DFB_OK) return nullptr;
        DFBEvent e{};
        if (buffer_->GetEvent(buffer_, &e) != DFB_OK) return nullptr;
        if (e.clazz != DFEC_USER || e.user.type != O_STB_COMMAND_EVENT_TYPE) return nullptr;
        return static_cast<COrmelStbCommand*>(e.user.data);
    }
    IDirectFB* dfb_ = nullptr;
    IDirectFBEventBuffer* buffer_ = nullptr;
};

TEST_F(CommandThroughDirectFB, RepliesCarryTheSameObjectAndTheirCode) {
    // The command lives on the stack, which works because take() hands back just the pointer and
    // nobody deletes it.
    COrmelStbCommand cmd(KvQSTBCommandInterface::GetFreeMem, nullptr, nullptr, COrmelStbCommand::NotOwned, buffer_);
    EXPECT_EQ(cmd.getReply(), KvQSTBCommandInterface::NonReply);
    ASSERT_EQ(cmd.replyError(119), DFB_OK);
    // Each reply is taken out before the next is sent, since both events point to this one object
    // and would show the latest reply state.
    EXPECT_EQ(take(), &cmd);
    EXPECT_EQ(cmd.getReply(), KvQSTBCommandInterface::Failure);
    EXPECT_EQ(cmd.getErrorCode(), 119);

    ASSERT_EQ(cmd.replyOK(), DFB_OK);
    EXPECT_EQ(take(), &cmd);
    EXPECT_EQ(cmd.getReply(), KvQSTBCommandInterface::OK);
    EXPECT_EQ(cmd.getErrorCode(), 0);

    // The default constructor leaves the reply buffer null, so send() returns DFB_INVARG without
    // posting.
    COrmelStbCommand noBuffer;
    EXPECT_EQ(noBuffer.replyOK(), DFB_INVARG);
}

}  // namespace
