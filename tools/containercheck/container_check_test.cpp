// containercheck as a process, against sha1sum.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

class ContainerCheck : public stb::test::BoxRootTest {
protected:
    // Writes the container at a box path and, beside it, the digest file sha1sum prints.
    void store(const std::string& boxPath, const std::string& bytes) {
        const std::string host = writeBoxFile(boxPath, bytes);
        const auto r = stb::test::runProcess({"sha1sum", host});
        ASSERT_EQ(r.exitStatus, 0);
        digest_ = r.out.substr(0, 40);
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
    for (std::size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 0x1FFFF, 0x20000, 0x20001, 3 * 0x20000 + 17}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 7919 + size) % 251);
        store("/tmp/update/box.img", bytes);
        const auto r = check({"/tmp/update/box.img"});
        EXPECT_EQ(r.out, "shasum OK\n") << size;
        EXPECT_EQ(r.exitStatus, 0) << size;
    }
}

TEST_F(ContainerCheck, AMismatchPrintsEveryByteComputedFirst) {
    store("/tmp/update/box.img", "abc");
    writeBoxFile("/tmp/update/container.sha1sum", "a9993e364706816aba3e25717850c26c9cd0d80d");
    const auto r = check({"/tmp/update/box.img"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out,
              "signature check failed"
              "a9 = a999 = 993e = 3e36 = 3647 = 476 = 681 = 816a = 6aba = ba3e = 3e25 = 2571 = 7178 = 7850 = 50"
              "c2 = c26c = 6c9c = 9cd0 = d0d8 = d89d = d");
}

struct DigestCase {
    const char* name;
    std::string text;
    int status;
    std::string out;
};

class ContainerCheckDigests : public ContainerCheck, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(ContainerCheckDigests, AreParsedStrictly) {
    store("/tmp/update/box.img", "abc");
    writeBoxFile("/tmp/update/container.sha1sum", GetParam().text);
    const auto r = check({"/tmp/update/box.img"});
    EXPECT_EQ(r.exitStatus, GetParam().status);
    EXPECT_EQ(r.out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ContainerCheckDigests,
    ::testing::Values(DigestCase{"UpperCase", "A9993E364706816ABA3E25717850C26C9CD0D89D", 0, "shasum OK\n"},
                      DigestCase{"FortyOneCharacters", "a9993e364706816aba3e25717850c26c9cd0d89dZ", 0, "shasum OK\n"},
                      DigestCase{"ThreeCharacters", "a99", 253, "signatures file parser error -3"},
                      DigestCase{"ShortOnAPairBoundary", "a9993e364706816aba3e25717850c26c9cd0d8", 253,
                                 "signatures file parser error -3"},
                      DigestCase{"NotHexadecimal", "a9993e364706816aba3e25717850c26c9cd0d8zz", 253,
                                 "signatures file parser error -3"},
                      DigestCase{"EndedByNul", std::string("a9993e36\0" "4706816aba3e25717850c26c9cd0d89d", 41), 253,
                                 "signatures file parser error -3"}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

TEST_F(ContainerCheck, FindsTheDigestByDirnameRules) {
    // A container in the box's top folder: the digest file lies there too.
    store("/box.img", "abc");
    auto r = check({"/box.img"});
    EXPECT_EQ(r.out, "shasum OK\n") << r.err;

    // A bare name is in the current folder.
    store("/tmp/update/box.img", "abc");
    char previous[4096];
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    ASSERT_EQ(::chdir(hostPath("/tmp/update").c_str()), 0);
    r = check({"box.img"});
    EXPECT_EQ(::chdir(previous), 0);
    EXPECT_EQ(r.out, "shasum OK\n") << r.err;

    ::unlink(hostPath("/tmp/update/container.sha1sum").c_str());
    r = check({"/tmp/update/box.img"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "/tmp/update/container.sha1sum: No such file or directory\n");
    EXPECT_EQ(r.out, "signatures file parser error -1");
}

TEST_F(ContainerCheck, AContainerThatCannotBeReadFails) {
    auto r = check({"/tmp/update/missing.img"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "container: No such file or directory\n");
    r = check({});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "container: No such file or directory\n");

    // A folder opens but cannot be read: no verdict from a digest of nothing.
    store("/tmp/update/box.img", "");
    ASSERT_EQ(::mkdir(hostPath("/tmp/update/folder.img").c_str(), 0755), 0);
    r = check({"/tmp/update/folder.img"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "container: Is a directory\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
