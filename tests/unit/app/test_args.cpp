// The server's command line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/syslog.h"
#include "ns_main.h"
#include "settings.h"
#include "sockets.h"

namespace {

// A Windows and a system directory of the test's own, where -d opens the
// debug file.
class Args : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() overwrites the XXXXXX in place, so root_ names the real directory only after
        // the next line, and the subdirectories must be made after it.
        root_ = (std::filesystem::temp_directory_path() / "args-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(root_.data()), nullptr);
        std::filesystem::create_directories(root_ + "/win");
        std::filesystem::create_directories(root_ + "/sys");
        // Both variables are set before setup_paths() runs, so that the paths it works out lie
        // under root_.
        setenv("windir", (root_ + "/win").c_str(), 1);
        setenv("ZONOD_SYSTEM_DIR", (root_ + "/sys").c_str(), 1);
        syslog_close();
        setup_paths();
    }
    void TearDown() override
    {
        syslog_close();
        std::error_code ec;
        // The overload with an error_code reports a failed removal through ec and does not throw
        // out of TearDown.
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_;
};

TEST_F(Args, CommandLine)
{
    // Ports are in host order. One number after -p sets both ports, "1053/1054" sets them apart; a
    // bare word at the end wins over -b. Where result is -1 the remaining columns are not looked
    // at.
    struct row {
        std::vector<const char*> argv;
        int result;
        int port, local, level;
        const char* boot;
    } rows[] = {
        {{"-p", "1053/1054"}, 0, 1053, 1054, 0, "default"},
        {{"-p", "1053"}, 0, 1053, 1053, 0, "default"},
        {{"-d"}, 0, 53, 53, 1, "default"},
        {{"-d", "4", "my.boot"}, 0, 53, 53, 4, "my.boot"},
        {{"-d", "-b", "b2"}, 0, 53, 53, 0, "b2"},
        {{"-qr", "-b", "x", "y"}, 0, 53, 53, 0, "y"},
        {{"-p", "0"}, -1, 0, 0, 0, nullptr},
        {{"-p", "1/"}, -1, 0, 0, 0, nullptr},
        {{"-p", "1/2x"}, -1, 0, 0, 0, nullptr},
        {{"-b"}, -1, 0, 0, 0, nullptr},
        {{"-k"}, -1, 0, 0, 0, nullptr},
    };
    for (const row& r : rows) {
        std::vector<char*> argv{const_cast<char*>("zonod95")};
        for (const char* a : r.argv)
            argv.push_back(const_cast<char*>(a));
        // The parser writes to globals, so each row starts from the same values; rows without -p
        // expect 53 because of this line.
        ns_port = ns_local_port = htons(53);
        debug = 0;
        char boot[PATH_TEXT_MAX] = "default";
        testing::internal::CaptureStderr();
        int rc = ns_parse_args(int(argv.size()), argv.data(), boot, sizeof boot);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, r.result) << r.argv[0];
        if (r.result != 0) {
            EXPECT_EQ(err, NS_USAGE) << r.argv[0];
            continue;
        }
        EXPECT_EQ(ntohs(ns_port), r.port) << r.argv[0];
        EXPECT_EQ(ntohs(ns_local_port), r.local) << r.argv[0];
        EXPECT_EQ(debug, r.level) << r.argv[0];
        EXPECT_STREQ(boot, r.boot) << r.argv[0];
        // A row with -d can leave the debug file open; it is closed here so that the next row
        // starts without one.
        if (ddt != nullptr) {
            close_file(ddt);
            ddt = nullptr;
        }
    }
    debug = 0;
}

}  // namespace
