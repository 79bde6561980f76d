// The trace recorder: closed device, event words, and the TimeDoctor text of a buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sivra_trace.h"
#include "testing/box_root_test.h"
#include "timedoc.h"

namespace {

// The requests in these tests fail on purpose. Verbosity -1 lies below level 0, the lowest the
// recorder traces at, and the former value is put back afterwards for other tests.
class TimedocTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        // Read before the change, or TearDown would restore -1.
        previous = verbosity_sivra.load();
        sivra_set_verbosity(-1);
    }
    void TearDown() override {
        sivra_set_verbosity(previous);
        BoxRootTest::TearDown();
    }
    int previous = 3;
};

TEST_F(TimedocTest, WithoutItsDeviceEveryRequestFailsAndNothingIsWritten) {
    Timedoc t;
    EXPECT_EQ(t.tdoc_reset(), -1);
    EXPECT_EQ(t.tdoc_record(), -1);
    // The flag follows the call and not its result. That is why the pause below still sends its
    // request and gives -1 instead of the 0 of an idle recorder.
    EXPECT_TRUE(t.recording());
    EXPECT_EQ(t.start_tdoc_ev("scan"), -1);
    EXPECT_EQ(t.end_tdoc_ev("scan"), -1);
    EXPECT_EQ(t.tdoc_note("sect", 7), -1);
    EXPECT_EQ(t.tdoc_pause(), -1);
    EXPECT_FALSE(t.recording());
    // The size query fails too, so write_file gives up before it creates the file.
    EXPECT_EQ(t.write_file("/tmp/trace.tdi", "tdi"), -1);
    EXPECT_TRUE(readBoxFile("/tmp/trace.tdi").empty());
}

TEST(Timedoc, EventWordsPackTheNameBigEndian) {
    std::uint32_t w[3];
    Timedoc::event_words(1, "sivra_th", w);
    EXPECT_EQ(w[0], 0x01040000u);
    EXPECT_EQ(w[1], 0x73697672u);  // "sivr"
    EXPECT_EQ(w[2], 0x615f7468u);  // "a_th"
    Timedoc::event_words(0, "pat", w);
    EXPECT_EQ(w[0], 0x00040000u);
    EXPECT_EQ(w[1], 0x70617400u);
    EXPECT_EQ(w[2], 0u);
    Timedoc::note_words("section", 42, w);
    EXPECT_EQ(w[0], 0x02000000u);
    EXPECT_EQ(w[1], 0x73656374u);  // only "sect"
    EXPECT_EQ(w[2], 42u);
}

// The text and size of open_memstream are settled once the stream is closed, so the string is
// built after fclose; the buffer then belongs to the caller and is freed here.
std::string tdi(const std::vector<std::uint32_t>& words) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    Timedoc::convert_to_tdi(words.data(), words.size() / 4, out);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

TEST(Timedoc, BufferConvertsToTheViewersText) {
    const std::vector<std::uint32_t> words = {
        // time, command word (cmd << 24 | type << 16 | id), data 1, data 2
        100, 0x01000000, 0x5f746800, 0x73697672,  // task "sivr_th" starts
        150, 0x01010007, 0, 0,                    // interrupt 7 (TIMER) starts
        160, 0x01010007, 0, 0,                    //   and again while open
        170, 0x00010007, 0, 0,                    // TIMER stops
        200, 0x02000000, 0x73656374, 42,          // note "sect" = 42
        210, 0x01020003, 0x00000000, 0x62756631,  // stream buffer "buf1", id 3
        220, 0x01080028, 0, 1,                    // agent interrupt 40 (USB), enabled
        50, 0x00000000, 0x5f746800, 0x73697672,   // time wraps; the task stops
        60, 0x01090000, 0, 0,                     // not a known kind
    };
    // Times count from the first stamp, 100, so stamp 220 is written as 120. The drop to 50 adds
    // 4294967295 - 220 + 50 = 4294967125, which makes 4294967245. The last entry leaves a trace
    // message but no line before END.
    EXPECT_EQ(tdi(words),
              "ZX893x trace\nSPEED 320000000\nMEMSPEED 200000000\nTIME 68570000\n"
              "NAM 0 0 sivr_th\nSTA 0 0 0\n"
              "NAM 1 0 TIMER\nSTA 1 0 50\n"
              "STA 1 0 60\nDSC 3 0 0\n"
              "STO 1 0 70\n"
              "NAM 7 0 sect\nOCC 7 0 100\nDSC 1 0 42\n"
              "NAM 2 0 SBM_buf1\nSTA 2 0 110\n"
              "NAM 8 0 USB\nNAM 7 2 IntEnabled\nOCC 8 0 120\nSTA 8 0 120\n"
              "NAM 7 1 TimeWrap\nOCC 7 1 120\nSTO 0 0 4294967245\n"
              "END\n");
}

}  // namespace
