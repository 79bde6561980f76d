// A container larger than 4 GiB: the byte count must not wrap at 32 bits. The file is
// sparse (no disk used) but is still read in full by both programs, so this runs for
// several seconds; under the sanitizers it would take minutes and is skipped there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

class ContainerCheckLarge : public stb::test::BoxRootTest {};

TEST_F(ContainerCheckLarge, AgreesWithSha1sumOnASparseFileBeyond4GiB) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "reads 4 GiB: too slow with the sanitizers";
#endif
    const std::string host = writeBoxFile("/tmp/update/box.img", "head of the container");
    const off_t size = (off_t(1) << 32) + 4097;
    const int fd = ::open(host.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const std::string tail = "tail beyond four gibibytes";
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - off_t(tail.size())), ssize_t(tail.size()));
    ::close(fd);

    // Both programs read the 4 GiB at the same time: the digest file is a FIFO, which
    // containercheck opens only after hashing, and which gets sha1sum's line once known.
    const std::string digestFile = hostPath("/tmp/update/container.sha1sum");
    ASSERT_EQ(::mkfifo(digestFile.c_str(), 0644), 0);
    std::atomic<bool> checked{false};
    stb::test::ProcessResult sum;
    std::thread reference([&] {
        // Reading 4 GiB takes long on a loaded machine: the bounds only catch a hang.
        sum = stb::test::runProcess({"sha1sum", host}, {}, {}, 500000);
        int out = -1;
        while (out < 0 && !checked) {
            out = ::open(digestFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (out < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (out < 0) return;
        ::fcntl(out, F_SETFL, 0);
        if (::write(out, sum.out.data(), sum.out.size()) < 0) sum.exitStatus = -errno;
        ::close(out);
    });
    const auto r = stb::test::runProcess({stb::test::buildPath("tools/containercheck/containercheck"), "/tmp/update/box.img"},
                                         {}, {}, 500000);
    checked = true;
    reference.join();
    ASSERT_EQ(sum.exitStatus, 0) << stb::test::describe(sum);
    EXPECT_EQ(r.out, "shasum OK\n");
    EXPECT_EQ(r.exitStatus, 0);
}

}  // namespace
