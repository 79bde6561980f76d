// The recorder's writes on a disk that fills: a folder disk plugged by stb-usb whose room
// runs out at every byte of the chunks around the packets where the broadcast's first
// sequence header and first I picture line begin and end (a short write, then ENOSPC, of
// the data or of the index), and at every packet boundary between, for an MPEG-2 and an
// H.264 capture written packet by packet there. Whatever was written, the data is the
// stream's start and every index line names bytes that are on the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ice/dvr_recording_files.h"
#include "ice/recording_index.h"
#include "ice/recording_writer.h"
#include "simdev/sim_state.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

constexpr size_t kPacket = DVR_TS_PACKET_BYTES;

std::vector<DvrIndexEntry> linesOf(const std::string& index) {
    std::vector<DvrIndexEntry> out;
    for (size_t at = 0; at + DVR_INDEX_LINE_BYTES <= index.size(); at += DVR_INDEX_LINE_BYTES) {
        DvrIndexEntry e{};
        if (!DvrIndexLine_parse(index.data() + at, DVR_INDEX_LINE_BYTES, &e)) break;
        out.push_back(e);
    }
    return out;
}

class FullDisk : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        const std::string source = rootDir() + "/stick";
        ASSERT_TRUE(stb::test::writeFile(source + "/.keep", ""));
        const auto r = stb::test::runProcess({STB_USB_TOOL, "--root", rootDir(), "plug", source}, {"STB_USB_NO_MOUNT=1"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        ASSERT_EQ(r.out, "/media/disk1\n");
        char disk[64];
        ASSERT_EQ(DvrRecordingFiles_diskOf("/media/disk1/cut.ts", disk, sizeof disk), 1);
        disk_ = disk;
        ASSERT_EQ(disk_, "usb/disk1");
    }
    // The stream written in chunks ending at chunkEnds (the last at its end) onto a disk
    // with `room` bytes left, as the recorder writes: until the first write that fails.
    void record(const std::string& stream, const std::vector<size_t>& chunkEnds, int pid, bool h264, size_t room) {
        ASSERT_TRUE(stb::simdev::writeState(disk_, "full", std::to_string(room) + "\n"));
        const int part = ::open(hostPath("/media/disk1/cut.ts").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int index = ::open(hostPath("/media/disk1/cut.ndx").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(part, 0);
        ASSERT_GE(index, 0);
        RecordingWriter w;
        RecordingWriter_reset(&w, index, pid, h264);
        size_t from = 0;
        for (size_t end : chunkEnds) {
            int err = 0;
            RecordingWriter_write(&w, part, disk_, stream.data() + from, end - from, &err);
            if (err != 0) {
                EXPECT_EQ(err, ENOSPC);
                break;
            }
            from = end;
        }
        ::close(part);
        if (w.index_fd >= 0) ::close(w.index_fd);
    }
    std::string disk_;
};

struct Capture {
    const char* file;
    int videoPid;
    bool h264;
};

TEST_F(FullDisk, ACutWriteLeavesNoIndexLinePastTheData) {
    for (const Capture& c : {Capture{"ts/uk-bbcnews-dvbsub.ts", 0x1F5, false},
                             Capture{"ts/fr-franceinfo-h264-sd.ts", 0x26C, true}}) {
        SCOPED_TRACE(c.file);
        const std::string capture = stb::test::readFile(stb::test::testData(c.file));
        ASSERT_GT(capture.size(), 100000u);
        // Where the lines come in the whole capture: from a few packets before its first
        // sequence header to a few after the packet that writes its first I picture's line.
        std::string all;
        RecordingIndexScanner s;
        RecordingIndex_reset(&s, c.videoPid, c.h264);
        RecordingIndex_scan(&s, reinterpret_cast<const unsigned char*>(capture.data()), capture.size(), &all);
        const std::vector<DvrIndexEntry> whole = linesOf(all);
        const auto firstS = std::find_if(whole.begin(), whole.end(), [](const DvrIndexEntry& e) { return e.kind == 'S'; });
        ASSERT_NE(firstS, whole.end());
        const size_t start = firstS->offset > 4 * kPacket ? size_t(firstS->offset) - 4 * kPacket : 0;
        const auto firstI = std::find_if(firstS, whole.end(), [](const DvrIndexEntry& e) { return e.kind == 'I'; });
        ASSERT_NE(firstI, whole.end());
        const size_t end = std::min(capture.size(), size_t(firstI->offset + firstI->size) + 8 * kPacket);
        const std::string stream = capture.substr(start, end - start);

        // The reference: the lines of that stream written whole, and the packets in which
        // a line comes (or its bytes end).
        RecordingIndex_reset(&s, c.videoPid, c.h264);
        std::string refText;
        RecordingIndex_scan(&s, reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), &refText);
        const std::vector<DvrIndexEntry> reference = linesOf(refText);
        ASSERT_GE(reference.size(), 2u);
        std::set<size_t> busy;  // packets near which every byte is a cut point and a chunk ends
        for (const DvrIndexEntry& e : reference)
            for (uint64_t at : {e.offset, e.offset + e.size - kPacket})
                for (int d = -1; d <= 1; ++d)
                    if (int64_t(at / kPacket) + d >= 0) busy.insert(size_t(int64_t(at / kPacket) + d));
        // Chunks: a packet each near those places, whole stretches between them.
        std::vector<size_t> chunkEnds;
        for (size_t p = 1; p * kPacket <= stream.size(); ++p)
            if (busy.count(p - 1) || busy.count(p) || p * kPacket == stream.size()) chunkEnds.push_back(p * kPacket);
        std::vector<size_t> rooms;
        const size_t total = stream.size() + refText.size();
        for (size_t room = 0; room <= total; ++room)
            if (room % kPacket == 0 || busy.count(std::min(room, stream.size()) / kPacket)) rooms.push_back(room);
        int faults = 0;
        for (size_t room : rooms) {
            ASSERT_NO_FATAL_FAILURE(record(stream, chunkEnds, c.videoPid, c.h264, room));
            const std::string data = readBoxFile("/media/disk1/cut.ts");
            const std::string index = readBoxFile("/media/disk1/cut.ndx");
            ASSERT_EQ(stream.compare(0, data.size(), data), 0) << "room " << room;
            ASSERT_EQ(index.size() % DVR_INDEX_LINE_BYTES, 0u) << "room " << room;
            const std::vector<DvrIndexEntry> lines = linesOf(index);
            ASSERT_EQ(lines.size() * DVR_INDEX_LINE_BYTES, index.size()) << "room " << room;
            ASSERT_LE(lines.size(), reference.size());
            for (size_t i = 0; i < lines.size(); ++i) {
                ASSERT_EQ(lines[i].offset, reference[i].offset) << "room " << room;
                ASSERT_EQ(lines[i].size, reference[i].size) << "room " << room;
                if (lines[i].offset + lines[i].size > data.size() && ++faults <= 3)
                    ADD_FAILURE() << "room " << room << ": line " << i + 1 << " (" << lines[i].kind << ") names up to "
                                  << lines[i].offset + lines[i].size << " of " << data.size() << " bytes on the disk";
            }
        }
        EXPECT_EQ(faults, 0);
        EXPECT_GT(rooms.size(), 1000u);
    }
}

}  // namespace
