/*
 * Checks how box paths map under different values of STB_ROOT, and that the fixture's root holds
 * each standard folder as a directory.
 */
#include "boxroot/boxroot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/box_root_test.h"

namespace {

struct PathCase {
    const char* root;
    const char* boxPath;
    const char* expected;
};

TEST(BoxRootPath, MapsBoxPathsUnderTheRoot) {
    const PathCase cases[] = {
        {"", "/tmp/dvb_info.db", "/tmp/dvb_info.db"},
        {"/", "/dev/fb0", "/dev/fb0"},
        {"/r", "/dev/fb0", "/r/dev/fb0"},
        {"/r///", "/tmp/x", "/r/tmp/x"},
        {"/r", "relative/name", "relative/name"},
        {"/r", "", ""},
    };
    for (const auto& c : cases) {
        // An empty root in the table stands for an unset variable, so it takes the unsetenv branch
        // instead of setting an empty value.
        if (*c.root) setenv("STB_ROOT", c.root, 1);
        else unsetenv("STB_ROOT");
        EXPECT_EQ(stb::boxroot::path(c.boxPath), c.expected) << "root '" << c.root << "' path " << c.boxPath;
    }
    // The variable belongs to the whole process, so it is cleared before later tests run; onBox()
    // then sees the default root "/".
    unsetenv("STB_ROOT");
    EXPECT_TRUE(stb::boxroot::onBox());
}

class BoxRootLay : public stb::test::BoxRootTest {};

TEST_F(BoxRootLay, FixtureLaysEveryStandardFolder) {
    for (const char* const* f = stb::boxroot::standardFolders(); *f; ++f) {
        struct stat st {};
        ASSERT_EQ(::stat(stb::boxroot::path(*f).c_str(), &st), 0) << *f;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << *f;
    }
    EXPECT_EQ(stb::boxroot::root(), rootDir());
}

}  // namespace
