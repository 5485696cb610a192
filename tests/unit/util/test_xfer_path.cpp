// Where the server finds its transfer agent: beside itself, then where the
// package installs it, then the old place under the Windows directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "xfer_path.h"

namespace {

class XferPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = (std::filesystem::temp_directory_path() / "xferpath-XXXXXX").string();
        ASSERT_NE(mkdtemp(root_.data()), nullptr);
        for (const char* d : {"/self", "/sbin", "/win/SYSTEM32"})
            std::filesystem::create_directories(root_ + d);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A file at path (below root_), executable or not.
    std::string put(const std::string& rel, bool exec)
    {
        std::string p = root_ + rel;
        std::ofstream(p) << "#!/bin/sh\n";
        chmod(p.c_str(), exec ? 0755 : 0644);
        return p;
    }
    std::string search()
    {
        char dst[512];
        last_ = xfer_program_search((root_ + "/self").c_str(), (root_ + "/sbin/XFER").c_str(),
                                    (root_ + "/win/SYSTEM32/XFER.EXE").c_str(), dst, sizeof dst);
        return dst;
    }
    std::string root_;
    int last_ = 0;
};

TEST_F(XferPath, FirstExecutableInOrder)
{
    // None there: -1, and the old place named for the message.
    EXPECT_EQ(search(), root_ + "/win/SYSTEM32/XFER.EXE");
    EXPECT_EQ(last_, -1);

    std::string old_place = put("/win/SYSTEM32/XFER.EXE", true);
    EXPECT_EQ(search(), old_place);
    EXPECT_EQ(last_, 0);

    std::string installed = put("/sbin/XFER", true);
    EXPECT_EQ(search(), installed);

    // Beside the server comes first; a file there that cannot be run, or a
    // directory of that name, does not count.
    put("/self/XFER", false);
    EXPECT_EQ(search(), installed);
    std::filesystem::remove(root_ + "/self/XFER");
    std::filesystem::create_directory(root_ + "/self/XFER");
    EXPECT_EQ(search(), installed);
    std::filesystem::remove(root_ + "/self/XFER");
    std::string beside = put("/self/XFER", true);
    EXPECT_EQ(search(), beside);
    EXPECT_EQ(last_, 0);
}

TEST_F(XferPath, EmptyPlacesAreSkippedAndTooLongNamesDoNotFit)
{
    std::string old_place = put("/win/SYSTEM32/XFER.EXE", true);
    char dst[512];
    EXPECT_EQ(xfer_program_search(nullptr, "", old_place.c_str(), dst, sizeof dst), 0);
    EXPECT_EQ(std::string(dst), old_place);
    char tiny[8];
    EXPECT_EQ(xfer_program_search(nullptr, nullptr, old_place.c_str(), tiny, sizeof tiny), -1);
    EXPECT_STREQ(tiny, "");
}

}  // namespace
