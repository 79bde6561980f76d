#pragma once
// Playing recordings on the real parts: a recording of the live channel made through the
// core (its pictures' PTS are the air's), what FFmpeg and the index say of it, and the
// playback job's position. Use on the test's thread only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_live_fixture.h"
#include "ice/dvr_recording_files.h"
#include "ormelStbCodes.h"
#include "ormelStbInterfaceImpl.h"
#include "testing/ffprobe_compact.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace stb::corelive {

constexpr std::int64_t kPtsMask = (std::int64_t(1) << 33) - 1;

// A video picture of a transport-stream file as FFmpeg reads it.
struct VideoFrame {
    std::int64_t pts = 0;  // 90 kHz, 33 bits
    char type = '?';       // 'I', 'P', 'B'
    std::int64_t pos = -1;  // offset of its first packet
};

inline std::vector<VideoFrame> videoFrames(const std::string& file) {
    const auto probe = stb::test::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "frame=pts,pict_type,pkt_pos", "-of", "compact=p=0", file});
    std::vector<VideoFrame> out;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        VideoFrame f;
        bool havePts = false;
        for (const auto& [key, value] : stb::test::compactFields(line)) {
            if (key == "pts") {
                f.pts = std::atoll(value.c_str()) & kPtsMask;
                havePts = true;
            } else if (key == "pkt_pos") {
                f.pos = std::atoll(value.c_str());
            } else if (key == "pict_type") {
                f.type = value[0];
            }
        }
        if (havePts) out.push_back(f);
    }
    return out;
}

class CorePlayback : public CoreLive {
protected:
    // Plays the first television service and records `seconds` of box time of it into
    // /media/disk/<name>; the live job is stopped after, so the main picture is free.
    void recordLive(const std::string& name, int seconds) {
        const air::AirMux& m = air::syntheticNetwork().muxes.front();
        const air::AirService& s = m.services.front();
        ASSERT_GT(s.width, 0);
        COrmelStbShowChannelData live;
        live.setChannel(channel(m, s));
        live.setTuner(0);
        for (const air::AirStream& st : s.streams)
            if (st.codec == "mp2") {
                live.setAudioPID(st.pid);
                break;
            }
        live.setDestination(COrmelStbShowChannelData::DEST_MAIN);
        const int32_t liveID = harness_->post(Cmd::ShowChannel, &live);
        ASSERT_EQ(harness_->awaitReply(liveID).errorCode, 0);
        ASSERT_TRUE(picturesFlow());
        COrmelStbVideoInterface* video = harness_->controller()->getTVjobVideoManager();
        ASSERT_NE(video, nullptr);
        COrmelVideoProvider* provider = video->getVideoProvider();
        ASSERT_TRUE(stb::coretest::waitUntil([&] {
            const ormel::video::Rect src = provider->lastSource();
            return src.width == s.width && src.height == s.height;
        }));
        dest_ = provider->lastDestination(2);
        record_ = recording(name + ".ts");
        base_ = "/media/disk/" + name;
        const auto started = stb::clock::boxClock().monotonic();
        const int32_t recordID = harness_->post(Cmd::StartRecord, &record_);
        ASSERT_EQ(harness_->awaitReply(recordID).reply, KvQSTBCommandInterface::OK);
        ASSERT_TRUE(boxTimePassed(started, std::chrono::seconds(seconds)));
        ASSERT_EQ(command(Cmd::Stop, byID(recordID)).reply, KvQSTBCommandInterface::OK);
        ASSERT_EQ(command(Cmd::Stop, byID(liveID)).reply, KvQSTBCommandInterface::OK);
        ASSERT_TRUE(harness_->sync());
        harness_->clearNotices();
        frames_ = videoFrames(hostPath(base_ + ".ts"));
        DvrIndexEntry* entries = nullptr;
        size_t count = 0;
        ASSERT_EQ(DvrIndex_read(base_.c_str(), &entries, &count), 1);
        index_.assign(entries, entries + count);
        std::free(entries);
        ASSERT_GT(index_.size(), 14u);
        ASSERT_FALSE(frames_.empty());
        std::int64_t firstI = -1;
        for (const VideoFrame& f : frames_) {
            pts_.insert(f.pts);
            if (f.type == 'I') iPts_.insert(f.pts);
            if (f.type == 'I' && f.pos >= 0 && (firstI < 0 || f.pos < firstI)) firstI = f.pos;
        }
        // Pictures before the first I picture belong to a group the recording caught in
        // its middle: FFmpeg cannot tell what they were.
        // An I picture's packets as the index gives them may end in the packet that starts
        // the next picture's PES (its time stamp is the last one the decoder was given).
        auto inIPacket = [&](std::int64_t pos) {
            for (const DvrIndexEntry& e : index_)
                if (e.kind == 'I' && pos >= std::int64_t(e.offset) && pos < std::int64_t(e.offset + e.size)) return true;
            return false;
        };
        for (const VideoFrame& f : frames_)
            if (f.type != 'I' && f.pos > firstI && !inIPacket(f.pos)) notIPts_.insert(f.pts);
        ASSERT_GT(pts_.size(), 50u);
        ASSERT_GT(iPts_.size(), 3u);
        std::int32_t length = 0;
        ASSERT_EQ(DvrLengthFile_read(base_.c_str(), &length), 1);
        length_ = length;
        DvrPartList parts{};
        ASSERT_EQ(DvrPartList_read(base_.c_str(), &parts), 1);
        sizeKb_ = DvrPartList_sizeKb(&parts);
        DvrPartList_free(&parts);
        ASSERT_GE(length_, seconds - 2);
    }
    // StartVideo of the recording; the job's ID.
    int32_t play() {
        const int32_t id = harness_->post(Cmd::StartVideo, &record_);
        const auto answer = harness_->awaitReply(id);
        EXPECT_TRUE(answer.arrived);
        EXPECT_EQ(answer.reply, KvQSTBCommandInterface::OK) << answer.errorCode;
        EXPECT_TRUE(picturesFlow()) << "no picture of the recording";
        return id;
    }

    int32_t position(int32_t id) {
        int32_t toStart = -1, toEnd = -1;
        return harness_->core()->getMediaPosition(id, toStart, toEnd) == 0 ? toStart : -1;
    }
    std::int64_t shown() const { return shownPts() & kPtsMask; }
    bool ofRecording(std::int64_t pts) const { return pts_.count(pts & kPtsMask) == 1; }
    bool isIPicture(std::int64_t pts) const { return iPts_.count(pts & kPtsMask) == 1; }
    bool isOtherPicture(std::int64_t pts) const { return notIPts_.count(pts & kPtsMask) == 1; }

    std::string typeOf(std::int64_t pts) const {
        for (const VideoFrame& f : frames_)
            if (f.pts == (pts & kPtsMask)) return std::string(1, f.type);
        return "unknown";
    }
    // A pause takes effect in the player after its reply: the picture is still once it
    // stayed for a second of box time.
    bool settled() {
        std::int64_t last = shown();
        auto since = stb::clock::boxClock().monotonic();
        return stb::coretest::waitUntil([&] {
            const auto now = stb::clock::boxClock().monotonic();
            if (shown() != last) {
                last = shown();
                since = now;
            }
            return now - since >= std::chrono::seconds(1);
        });
    }

    // The I picture where a jump to `seconds` lands: the index's last I line at or before
    // the offset that the recording's size and length give for that time.
    std::int64_t landingPts(int seconds) const {
        const std::uint64_t bytes = std::uint64_t(seconds) * sizeKb_ / std::uint64_t(length_) * 1024;
        const std::uint64_t target = bytes - bytes % 188;
        std::uint64_t offset = 0;
        bool found = false;
        for (const DvrIndexEntry& e : index_)
            if (e.kind == 'I' && (e.offset <= target || !found)) {
                offset = e.offset;
                found = true;
            }
        // The picture whose first packet is at or after the line's packet.
        std::int64_t best = -1, bestPos = -1;
        for (const VideoFrame& f : frames_)
            if (f.type == 'I' && f.pos >= std::int64_t(offset) && (bestPos < 0 || f.pos < bestPos)) {
                best = f.pts;
                bestPos = f.pos;
            }
        return best;
    }

    // The shot of the screen, while the picture of `pts` stays shown, against FFmpeg's
    // decode of that picture of the recording. Shots are taken until one matches (the
    // bound only catches a hang).
    ::testing::AssertionResult showsPicture(std::int64_t pts) {
        stb::screen::PictureReader reader;
        std::string error;
        const vt::Picture want = vt::ffmpegFrame(hostPath(base_ + ".ts"), "0:v:0", double(pts) / 90000.0,
                                                 dest_.width, dest_.height, &error);
        if (want.pixels.empty()) return ::testing::AssertionFailure() << "no decode: " << error;
        double best = 0;
        const bool ok = stb::coretest::waitUntil([&] {
            stb::screen::Picture shot;
            if (shown() != pts || reader.fetch(shot, 60000) != stb::screen::ReadResult::Ok || shown() != pts)
                return false;
            best = std::max(best, vt::psnr(crop(shot, dest_), want));
            return best >= 35.0;
        });
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "best PSNR " << best << " for PTS " << pts << ", shown "
                                             << shown();
    }

    COrmelStbShowChannelData record_;
    std::string base_;
    ormel::video::Rect dest_{};
    std::vector<VideoFrame> frames_;
    std::set<std::int64_t> pts_, iPts_, notIPts_;
    std::vector<DvrIndexEntry> index_;
    int length_ = 0;
    std::uint32_t sizeKb_ = 0;
};

}  // namespace stb::corelive
