// containercheck as a process, against sha1sum.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

// Runs containercheck as a child process on files written with writeBoxFile. store leaves a
// container with a matching digest file; tests then replace or remove that digest file before
// calling check to provoke a failure.
class ContainerCheck : public stb::test::BoxRootTest {
protected:
    // Writes the container at a box path and, beside it, the digest file sha1sum prints.
    void store(const std::string& boxPath, const std::string& bytes) {
        // sha1sum needs the host path, while containercheck is given the box path and maps it
        // itself.
        const std::string host = writeBoxFile(boxPath, bytes);
        const auto r = stb::test::runProcess({"sha1sum", host});
        // In a helper, a failed ASSERT leaves only the helper; the calling test goes on.
        ASSERT_EQ(r.exitStatus, 0);
        // sha1sum prints 40 digits and then the file name. The whole line is stored, so every
        // match also shows that text after the digits is ignored.
        digest_ = r.out.substr(0, 40);
        // The path must hold a slash. For "/box.img" the folder comes out empty, which still gives
        // "/container.sha1sum".
        const std::string folder = boxPath.substr(0, boxPath.rfind('/'));
        writeBoxFile(folder + "/container.sha1sum", r.out);
    }
    stb::test::ProcessResult check(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {stb::test::buildPath("tools/containercheck/containercheck")};
        argv.insert(argv.end(), args.begin(), args.end());
        return stb::test::runProcess(argv);
    }
    std::string digest_;
};

// The fixed digests tie down sha1sum itself, so that agreeing with it carries weight in the other
// tests. The messages cover a single block, 56 bytes whose padding spills into a second block, and
// a million bytes that need several reads.
TEST_F(ContainerCheck, AgreesWithSha1sumOnTheFipsVectors) {
    const struct {
        std::string message, digest;
    } vectors[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& v : vectors) {
        store("/tmp/update/box.img", v.message);
        EXPECT_EQ(digest_, v.digest);
        const auto r = check({"/tmp/update/box.img"});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "shasum OK\n");
    }
}

TEST_F(ContainerCheck, AgreesWithSha1sumOnOddSizes) {
    // 55 is the longest message whose padding fits its block (55 + 1 + 8 = 64) and 56 the first
    // that spills; 119 and 120 repeat this one block later. The sizes around 0x20000 straddle the
    // read block, and the last is three full reads and 17 bytes.
    for (std::size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 0x1FFFF, 0x20000, 0x20001, 3 * 0x20000 + 17}) {
        std::string bytes(size, '\0');
        // The pattern repeats after 251 bytes, out of step with the 64-byte blocks, so a lost or
        // swapped block would change the digest.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 7919 + size) % 251);
        store("/tmp/update/box.img", bytes);
        const auto r = check({"/tmp/update/box.img"});
        EXPECT_EQ(r.out, "shasum OK\n") << size;
        EXPECT_EQ(r.exitStatus, 0) << size;
    }
}

TEST_F(ContainerCheck, AMismatchSaysWhichDigestsDifferInOneLine) {
    store("/tmp/update/box.img", "abc");
    // Only the last byte is wrong, 0x0d for 0x9d, so a comparison that stopped early would pass.
    writeBoxFile("/tmp/update/container.sha1sum", "a9993e364706816aba3e25717850c26c9cd0d80d");
    const auto r = check({"/tmp/update/box.img"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out,
              "signature check failed: /tmp/update/box.img has SHA-1 a9993e364706816aba3e25717850c26c9cd0d89d, "
              "/tmp/update/container.sha1sum gives a9993e364706816aba3e25717850c26c9cd0d80d\n");
}

TEST_F(ContainerCheck, AVerboseMismatchPrintsEveryByteComputedFirst) {
    store("/tmp/update/box.img", "abc");
    writeBoxFile("/tmp/update/container.sha1sum", "a9993e364706816aba3e25717850c26c9cd0d80d");
    const auto r = check({"-v", "/tmp/update/box.img"});
    EXPECT_EQ(r.exitStatus, 255);
    // The dump does not pad with zeros: 0x06 shows as 6 and the expected 0x0d as d, unlike the
    // two-digit form in the message.
    EXPECT_EQ(r.out,
              "signature check failed: /tmp/update/box.img has SHA-1 a9993e364706816aba3e25717850c26c9cd0d89d, "
              "/tmp/update/container.sha1sum gives a9993e364706816aba3e25717850c26c9cd0d80d\n"
              "a9 = a9\n99 = 99\n3e = 3e\n36 = 36\n47 = 47\n6 = 6\n81 = 81\n6a = 6a\nba = ba\n3e = 3e\n25 = 25\n"
              "71 = 71\n78 = 78\n50 = 50\nc2 = c2\n6c = 6c\n9c = 9c\nd0 = d0\nd8 = d8\n9d = d\n");
}

// One digest file text with the status and output it must give. The text is a std::string so that
// it can hold a NUL.
struct DigestCase {
    const char* name;
    std::string text;
    int status;
    std::string out;
};

class ContainerCheckDigests : public ContainerCheck, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(ContainerCheckDigests, AreParsedStrictly) {
    store("/tmp/update/box.img", "abc");
    // Replaces the matching digest file from store; the container stays "abc".
    writeBoxFile("/tmp/update/container.sha1sum", GetParam().text);
    const auto r = check({"/tmp/update/box.img"});
    EXPECT_EQ(r.exitStatus, GetParam().status);
    EXPECT_EQ(r.out, GetParam().out);
    // A malformed file gives two messages: the reason on standard error and the number on standard
    // output.
    if (GetParam().status != 0) {
        EXPECT_EQ(r.err, "/tmp/update/container.sha1sum: does not begin with 40 hexadecimal digits\n");
    }
}

// Just 40 characters are read, so the trailing Z goes unseen, while 38 valid digits fail on length
// alone. The NUL text gives its length, 41, since it would otherwise end at the NUL, and its
// literal is split because "\047" would be read as one octal escape. The names become test name
// suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Texts, ContainerCheckDigests,
    ::testing::Values(DigestCase{"UpperCase", "A9993E364706816ABA3E25717850C26C9CD0D89D", 0, "shasum OK\n"},
                      DigestCase{"FortyOneCharacters", "a9993e364706816aba3e25717850c26c9cd0d89dZ", 0, "shasum OK\n"},
                      DigestCase{"ThreeCharacters", "a99", 253, "signatures file parser error -3\n"},
                      DigestCase{"ShortOnAPairBoundary", "a9993e364706816aba3e25717850c26c9cd0d8", 253,
                                 "signatures file parser error -3\n"},
                      DigestCase{"NotHexadecimal", "a9993e364706816aba3e25717850c26c9cd0d8zz", 253,
                                 "signatures file parser error -3\n"},
                      DigestCase{"EndedByNul", std::string("a9993e36\0" "4706816aba3e25717850c26c9cd0d89d", 41), 253,
                                 "signatures file parser error -3\n"}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

TEST_F(ContainerCheck, FindsTheDigestByDirnameRules) {
    // A container in the box's top folder: the digest file lies there too.
    store("/box.img", "abc");
    auto r = check({"/box.img"});
    EXPECT_EQ(r.out, "shasum OK\n") << r.err;

    // A bare name is in the current folder.
    store("/tmp/update/box.img", "abc");
    // The current folder belongs to the whole process, so it is saved and then restored before the
    // output is checked, whatever the result.
    char previous[4096];
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    ASSERT_EQ(::chdir(hostPath("/tmp/update").c_str()), 0);
    r = check({"box.img"});
    EXPECT_EQ(::chdir(previous), 0);
    EXPECT_EQ(r.out, "shasum OK\n") << r.err;

    ::unlink(hostPath("/tmp/update/container.sha1sum").c_str());
    // The container still hashes well; the missing digest file gives -1, the same status as a
    // mismatch, so only the output tells them apart.
    r = check({"/tmp/update/box.img"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "/tmp/update/container.sha1sum: No such file or directory\n");
    EXPECT_EQ(r.out, "signatures file parser error -1\n");

    // A digest file that is a folder: the reason is given.
    ASSERT_EQ(::mkdir(hostPath("/tmp/update/container.sha1sum").c_str(), 0755), 0);
    // Opening a folder for reading succeeds and the read fails, which takes the second error path
    // in char2hexbuf but gives the same number.
    r = check({"/tmp/update/box.img"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "/tmp/update/container.sha1sum: Is a directory\n");
    EXPECT_EQ(r.out, "signatures file parser error -1\n");
}

TEST_F(ContainerCheck, AContainerThatCannotBeReadFails) {
    auto r = check({"/tmp/update/missing.img"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "/tmp/update/missing.img: No such file or directory\n");

    // A folder opens but cannot be read: no verdict from a digest of nothing.
    store("/tmp/update/box.img", "");
    // The digest file beside this folder holds the digest of empty input, so a read error taken
    // for end of file would print "shasum OK".
    ASSERT_EQ(::mkdir(hostPath("/tmp/update/folder.img").c_str(), 0755), 0);
    r = check({"/tmp/update/folder.img"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "/tmp/update/folder.img: Is a directory\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(ContainerCheck, TheCommandLineIsChecked) {
    auto r = check({});
    EXPECT_EQ(r.exitStatus, 255);
    // rfind with position 0 tests for a prefix: it gives 0 on a match and npos otherwise.
    EXPECT_EQ(r.err.rfind("containercheck: no container given\nusage: containercheck [-v] FILE\n", 0), 0u) << r.err;
    r = check({"--help"});
    // Help that was asked for goes to standard output with status 0; after a wrong call the same
    // text goes to standard error.
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.rfind("usage: containercheck [-v] FILE\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    r = check({"-v"});  // a switch is no container
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err.rfind("containercheck: no container given\n", 0), 0u) << r.err;
}

}  // namespace
