// Opening a file of a USB disk: a regular file opens (and reads blocking, as any), while a
// FIFO nobody writes to, a folder, a device node and a link to a FIFO are refused at once
// with their errno, for reading and for writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ormelStbRegularFile.h"
#include "testing/box_root_test.h"

namespace {

class RegularFile : public stb::test::BoxRootTest {};

TEST_F(RegularFile, OnlyARegularFileOpensAndNothingWaits) {
    const std::string file = writeBoxFile("/media/disk1/a.ts", "packets");
    const std::string fifo = hostPath("/media/disk1/b.ndx");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), hostPath("/media/disk1/c.ndx").c_str()), 0);
    struct Case {
        std::string path;
        int flags;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {file, O_RDONLY, 0},
        {file, O_WRONLY | O_APPEND, 0},
        {hostPath("/media/disk1/new.len"), O_WRONLY | O_CREAT | O_TRUNC, 0},
        {fifo, O_RDONLY, ENXIO},
        {fifo, O_WRONLY | O_CREAT | O_TRUNC, ENXIO},
        {hostPath("/media/disk1/c.ndx"), O_RDONLY, ENXIO},
        {hostPath("/media/disk1"), O_RDONLY, EISDIR},
        {"/dev/null", O_RDONLY, ENXIO},
        {hostPath("/media/disk1/none.pid"), O_RDONLY, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        const int fd = ormel::files::openRegular(c.path, c.flags, 0644);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again";
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ::close(fd);
    }
    const auto in = ormel::files::openRegularStream(file);
    ASSERT_NE(in, nullptr);
    std::string word;
    *in >> word;
    EXPECT_EQ(word, "packets");
    EXPECT_EQ(ormel::files::openRegularStream(fifo), nullptr);
}

}  // namespace
