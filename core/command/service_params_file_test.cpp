// The ".pid" file beside a recording: what is written reads back, bad files are refused
// without touching the parameters, and a failed write leaves neither a file nor a temporary.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ormelStbServiceParams.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using stb::test::BoxRootTest;

// A path as the core sees it, the form toFile() and fromFile() take; hostPath() turns such a path
// into the place on the test machine.
constexpr const char* kPidFile = "/media/disk/rec.pid";

// Takes a host path, not a box path. A folder that cannot be opened gives an empty set just like
// an empty one, so callers rely on SetUp() having made it. A set is used because readdir() gives
// no fixed order.
std::set<std::string> folderEntries(const std::string& host) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(host.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

class PidFile : public BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        folder_ = hostPath("/media/disk");
        // makeParents() makes the folders above the path it gets, so a made-up name is appended to
        // have /media/disk itself created. "x" does not come into being, which the exact folder
        // comparisons below depend on.
        stb::test::makeParents(folder_ + "/x");
    }
    std::string folder_;
};

// Line order: video PID, audio PID, PCR PID, two further PIDs that are 0 because nothing set them,
// then the video name and the audio name.
TEST_F(PidFile, WritesTheSevenLinesAndReadsThemBack) {
    COrmelStbServiceParams p;
    p.setVideoPID(101);
    p.setAudioPID(102);
    p.setPcrPID(101);
    p.setVideoFormat("H264");
    p.setAudioFormat("AC3");
    ASSERT_EQ(p.toFile(kPidFile), 0);
    // No stream type was set, so here the two names come from the format texts.
    EXPECT_EQ(readBoxFile(kPidFile), "101\n102\n101\n0\n0\nH264\nAC3\n");
    // Comparing the whole folder also proves that a successful write leaves no temporary beside
    // the file.
    EXPECT_EQ(folderEntries(folder_), std::set<std::string>{"rec.pid"});

    COrmelStbServiceParams q;
    q.setAudioCaPID(77);  // not in the file: kept
    ASSERT_EQ(q.fromFile(kPidFile), 0);
    EXPECT_EQ(q.getVideoPID(), 101);
    EXPECT_EQ(q.getAudioPID(), 102);
    EXPECT_EQ(q.getPcrPID(), 101);
    // The type was never set on p: fromFile() works it out from the name, H264 giving 27.
    EXPECT_EQ(q.getVideoType(), 27u);
    EXPECT_EQ(q.getAudioType(), O_STB_STREAM_TYPE_AC3_PRIVATE);
    EXPECT_STREQ(q.getVideoMode(), "H264");
    EXPECT_EQ(q.getAudioCaPID(), 77);
}

// Every stream type the file can name: the name written and the type read back.
struct RoundTrip {
    bool video;
    streamType_t type;
    // Used for audio rows only. A type of 6 is named through it: 6 with the AC-3 sub type is
    // written as "AC3".
    streamSubType_t subType;
    const char* name;
    streamType_t readBack;
};

// Each row writes a type, checks the name in the file, reads it back and repeats the trip. Where
// several types share a name the reader has to settle on one, so readBack can differ from type.
TEST_F(PidFile, StreamTypesReadBackAsFarAsTheNamesTellThemApart) {
    const RoundTrip cases[] = {
        {true, 1, 0, "MPEG2", 1},  // MPEG-1 and MPEG-2 video share a name: 1 is kept
        {true, 2, 0, "MPEG2", 1},
        {true, 16, 0, "MPEG4", 16},
        {true, 27, 0, "H264", 27},
        {true, 66, 0, "AVS", 66},
        {false, 3, 0, "MPEG", 3},
        {false, 4, 0, "MPEG", 3},  // MPEG-1 and MPEG-2 audio share a name: 3 is kept
        {false, 15, 0, "AAC", 15},
        {false, 17, 0, "HE_AAC", 17},
        {false, 129, 0, "AC3", O_STB_STREAM_TYPE_AC3_PRIVATE},  // AC-3 is read back as the core's own type
        {false, O_STB_STREAM_TYPE_AC3_PRIVATE, 0, "AC3", O_STB_STREAM_TYPE_AC3_PRIVATE},
        {false, 6, O_STB_STREAM_TYPE_AC3_PRIVATE, "AC3", O_STB_STREAM_TYPE_AC3_PRIVATE},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(std::string(c.video ? "video " : "audio ") + std::to_string(c.type));
        COrmelStbServiceParams p;
        // The tuner layer's texts may disagree with the type (17 is "AAC" on most boards).
        p.setVideoFormat("MPEG2");
        p.setAudioFormat("AAC");
        // A type that is set wins over the format text: video type 27 beside the text "MPEG2" must
        // still be written as "H264".
        if (c.video) {
            p.setVideoType(c.type);
        } else {
            p.setAudioType(c.type);
            p.setAudioSubType(c.subType);
        }
        ASSERT_EQ(p.toFile(kPidFile), 0);
        std::istringstream lines(readBoxFile(kPidFile));
        std::string line, last6, last7;
        for (int i = 0; i < 7 && std::getline(lines, line); ++i) (i == 5 ? last6 : last7) = line;
        EXPECT_EQ(c.video ? last6 : last7, c.name);

        COrmelStbServiceParams q;
        ASSERT_EQ(q.fromFile(kPidFile), 0);
        EXPECT_EQ(c.video ? q.getVideoType() : q.getAudioType(), c.readBack);
        // A second round trip is stable.
        ASSERT_EQ(q.toFile(kPidFile), 0);
        // The type settled on must map to the same name again: video 2 is written as MPEG2 and
        // read as 1, and 1 is again written as MPEG2.
        COrmelStbServiceParams r;
        ASSERT_EQ(r.fromFile(kPidFile), 0);
        EXPECT_EQ(c.video ? r.getVideoType() : r.getAudioType(), c.readBack);
    }
}

TEST_F(PidFile, NamesWrittenByOtherReadersAreUnderstood) {
    // "AACLATM" is read as the type that this core writes as "HE_AAC"; "NONE" and an empty name
    // fall back to 3, the type read for "MPEG".
    const std::map<std::string, streamType_t> audio = {{"AACLATM", 17}, {"NONE", 3}, {"", 3}};
    for (const auto& [name, type] : audio) {
        writeBoxFile(kPidFile, "1\n2\n1\n0\n0\nNONE\n" + name + "\n");
        COrmelStbServiceParams q;
        ASSERT_EQ(q.fromFile(kPidFile), 0) << name;
        EXPECT_EQ(q.getAudioType(), type) << name;
        // The video name in this file is "NONE", which falls back to 1, the type read for "MPEG2".
        EXPECT_EQ(q.getVideoType(), 1u) << name;
    }
    // The last line may lack its line feed.
    writeBoxFile(kPidFile, "1\n2\n1\n0\n0\nAVS\nMPEG");
    COrmelStbServiceParams q;
    ASSERT_EQ(q.fromFile(kPidFile), 0);
    EXPECT_EQ(q.getVideoType(), 66u);
}

// All or nothing: fromFile() must check all seven lines before it stores any of them, or an error
// in a late line would leave a mix of old and new values.
TEST_F(PidFile, BadFilesAreRefusedAndChangeNothing) {
    // A valid file. Each one-line case replaces a single entry, so the refusal can have no other
    // cause.
    const std::string good[] = {"512", "650", "512", "576", "0", "MPEG2", "MPEG"};
    struct Bad {
        const char* why;
        int line;  // 0-based line replaced; -1 for whole-file cases
        std::string text;
    };
    // A PID has 13 bits, so 8192 is the first value too large; 99999999999 is above the 2147483647
    // of a 32-bit int and must not wrap round to something valid. In "MP\x01G2" the escape ends at
    // G, which is no hex digit.
    const Bad cases[] = {
        {"long line is not split into the next field", 0, "1234567890512"},
        {"empty PID", 1, ""},
        {"letters", 2, "abc"},
        {"trailing garbage", 0, "512x"},
        {"leading blank", 3, " 576"},
        {"sign", 4, "-1"},
        {"above 13 bits", 0, "8192"},
        {"int overflow", 1, "99999999999"},
        {"carriage return", 2, "512\r"},
        {"control character in a name", 5, std::string("MP\x01G2")},
        {"name too long", 6, std::string(100, 'A')},
        {"six lines", -1, "512\n650\n512\n576\n0\nMPEG2\n"},
        {"eight lines", -1, "512\n650\n512\n576\n0\nMPEG2\nMPEG\nMPEG\n"},
        {"empty file", -1, ""},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.why);
        std::string text;
        if (c.line < 0) {
            text = c.text;
        } else {
            // The line count stays at seven even when the replacement is empty: case "empty PID"
            // gives "512", "", "512" and so on, so it is the empty field that is refused and not a
            // short file.
            for (int i = 0; i < 7; ++i) text += (i == c.line ? c.text : good[i]) + "\n";
        }
        writeBoxFile(kPidFile, text);
        COrmelStbServiceParams q;
        // These values differ from the ones in the good lines, so a field taken over before the
        // error was found would show.
        q.setVideoPID(7);
        q.setVideoFormat("H264");
        q.setVideoType(27);
        EXPECT_EQ(q.fromFile(kPidFile), 124);
        EXPECT_EQ(q.getVideoPID(), 7);
        EXPECT_EQ(q.getVideoType(), 27u);
        EXPECT_STREQ(q.getVideoMode(), "H264");
        // Not set above, so it must keep its initial 0; the good lines would have made it 650.
        EXPECT_EQ(q.getAudioPID(), 0);
    }
    // A missing file and a null path give the same code as a malformed file.
    COrmelStbServiceParams q;
    EXPECT_EQ(q.fromFile("/media/disk/missing.pid"), 124);
    EXPECT_EQ(q.fromFile(nullptr), 124);
}

// toFile() refuses what fromFile() could not read back, and does so without leaving a file.
TEST_F(PidFile, ValuesThatAreNoLinesOfTheFormatAreNotWritten) {
    COrmelStbServiceParams p;
    p.setVideoPID(8192);
    EXPECT_EQ(p.toFile(kPidFile), 124);
    // A valid PID again, so that the next refusal can only come from the name.
    p.setVideoPID(100);
    // The embedded line feed would turn seven lines into eight, which the reader refuses.
    p.setAudioFormat("MPEG\nAC3");
    EXPECT_EQ(p.toFile(kPidFile), 124);
    EXPECT_TRUE(folderEntries(folder_).empty());
}

// toFile() does not make up for a missing folder; that and a null path are both answered with 124.
TEST_F(PidFile, AFolderThatIsMissingIsReported) {
    COrmelStbServiceParams p;
    EXPECT_EQ(p.toFile("/media/nowhere/rec.pid"), 124);
    EXPECT_EQ(p.toFile(nullptr), 124);
}

// A full or read-only file system, mounted in a private namespace of a child process.
// Returns 0 when the write was refused and nothing was left behind; 77 when this machine
// lets no process mount.
int writeOnSmallFileSystem(const std::string& mountPoint, bool readOnly) {
    // A plain mount namespace needs privileges. Without them a user namespace is made along with
    // it, in which the process may mount.
    if (::unshare(CLONE_NEWNS) != 0) {
        // Read before unshare(): inside the new user namespace the ids show as the overflow id
        // until the maps are written.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
        // The kernel lets an unprivileged process write gid_map only after setgroups has been
        // denied, so this comes first.
        stb::test::writeFile("/proc/self/setgroups", "deny");
        // Maps id 0 inside to our own id outside, for a range of one: with uid 1000 the line is "0
        // 1000 1".
        stb::test::writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        stb::test::writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // Without private propagation the tmpfs mounted next could spread to the namespace of the test
    // machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    // Mounted over the folder of kPidFile, so toFile() meets the small file system without knowing
    // of it.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=4k") != 0) return 77;
    if (!readOnly) {
        // Fill it.
        const int fd = ::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        char block[512] = {};
        // Ends at the first write that stores nothing. With 4 KiB pages eight blocks of 512 bytes
        // fill the file system and the ninth fails.
        while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
    // Holds "filler" on the full file system and nothing on the read-only one; comparing before
    // and after covers both.
    const std::set<std::string> before = folderEntries(mountPoint);
    COrmelStbServiceParams p;
    p.setVideoPID(512);
    p.setVideoFormat("MPEG2");
    // Separate exit codes tell a write that was not refused (1) from one that left something
    // behind (2).
    if (p.toFile(kPidFile) != 124) return 1;
    if (folderEntries(mountPoint) != before) return 2;
    return 0;
}

TEST_F(PidFile, AFullFileSystemIsReportedAndLeavesNoTemporary) {
    // The namespaces and the mount belong to the child and vanish with it, so nothing has to be
    // unmounted. What the lambda returns comes back as exitStatus.
    const auto r = stb::test::runInChild([&] { return writeOnSmallFileSystem(folder_, false); });
    if (r.exitStatus == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
}

TEST_F(PidFile, AReadOnlyFolderIsReported) {
    // Here no filler is written; creating a file already fails.
    const auto r = stb::test::runInChild([&] { return writeOnSmallFileSystem(folder_, true); });
    if (r.exitStatus == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
}

// A real service of the Italian capture, its PIDs and types as ffprobe reads them.
TEST_F(PidFile, AServiceOfTheCaptureReadsBackEqual) {
    if (!stb::test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    const auto probe = stb::test::runProcess({"ffprobe", "-v", "quiet", "-show_entries",
                                              "program=program_id,pcr_pid:stream=id,codec_tag,codec_type", "-of",
                                              "compact", stb::test::testData("ts/it-rai-mux-498mhz.ts")});
    ASSERT_EQ(probe.exitStatus, 0) << probe.err;

    // The first program: "program|program_id=3401|pcr_pid=512|stream|codec_type=video|..."
    // then its further streams one a line, up to the next program.
    auto field = [](const std::string& line, const std::string& key) {
        // The key is framed by "|" and "=", so asking for "id" does not hit "program_id".
        const auto at = line.find("|" + key + "=");
        if (at == std::string::npos) return std::string();
        // Skips the key and its two framing characters: for "|pcr_pid=512" that is 7 + 2 = 9
        // characters from the bar.
        const auto from = at + key.size() + 2;
        // In the last field no further bar is found; the huge count that results is cut by
        // substr() to the end of the line.
        return line.substr(from, line.find('|', from) - from);
    };
    std::istringstream in(probe.out);
    std::string line;
    int pcr = -1, video = -1, audio = -1, teletext = -1;
    streamType_t videoType = 0, audioType = 0;
    bool inFirst = false;
    while (std::getline(in, line)) {
        if (line.rfind("program|", 0) == 0) {
            // The next program line ends the search, so streams of other services are not mixed
            // in.
            if (inFirst) break;
            if (field(line, "program_id") != "3401") continue;
            inFirst = true;
            // No continue here: the program line also carries the first stream, which the code
            // below has to read.
            pcr = std::stoi(field(line, "pcr_pid"));
        }
        if (!inFirst) continue;
        // An empty line has no id, and std::stoi() throws on an empty string.
        if (line.empty()) continue;
        const std::string type = field(line, "codec_type");
        // ffprobe prints stream ids in hex; base 16 accepts the 0x prefix, so 0x200 becomes 512.
        const int pid = std::stoi(field(line, "id"), nullptr, 16);
        // For a transport stream the codec tag is the stream type from the program map, so it can
        // be handed to setVideoType() and setAudioType() as it is.
        const auto tag = streamType_t(std::stoul(field(line, "codec_tag"), nullptr, 16));
        // Only the first stream of each kind counts; a second audio track does not replace the
        // first.
        if (type == "video" && video < 0) {
            video = pid;
            videoType = tag;
        } else if (type == "audio" && audio < 0) {
            audio = pid;
            audioType = tag;
        } else if (type == "subtitle" && teletext < 0) {
            // ffprobe reports teletext as a subtitle stream.
            teletext = pid;
        }
    }
    ASSERT_GT(video, 0);
    ASSERT_GT(audio, 0);
    ASSERT_GT(teletext, 0);

    COrmelStbServiceParams p;
    p.setVideoPID(video);
    p.setAudioPID(audio);
    p.setPcrPID(pcr);
    p.setTeletextPID(teletext);
    p.setVideoType(videoType);  // 2: MPEG-2 video
    p.setAudioType(audioType);  // 4: MPEG-2 audio
    p.setVideoFormat("MPEG2");
    p.setAudioFormat("MPEG");
    // The file name has a space in it, as a recording named after its service may.
    ASSERT_EQ(p.toFile("/media/disk/Rai 1.pid"), 0);

    COrmelStbServiceParams q;
    ASSERT_EQ(q.fromFile("/media/disk/Rai 1.pid"), 0);
    EXPECT_EQ(q.getVideoPID(), video);
    EXPECT_EQ(q.getAudioPID(), audio);
    EXPECT_EQ(q.getPcrPID(), pcr);
    EXPECT_EQ(q.getTeletextPID(), teletext);
    EXPECT_EQ(q.getSubtitlePID(), 0);
    // The names carry MPEG video and MPEG audio; which of the two MPEG generations is not kept.
    EXPECT_STREQ(COrmelStbServiceParams::videoFormatName(q.getVideoType()),
                 COrmelStbServiceParams::videoFormatName(videoType));
    EXPECT_STREQ(COrmelStbServiceParams::audioFormatName(q.getAudioType(), 0),
                 COrmelStbServiceParams::audioFormatName(audioType, 0));
    EXPECT_STREQ(q.getVideoMode(), "MPEG2");
    EXPECT_STREQ(q.getAudioMode(), "MPEG");
}

}  // namespace
