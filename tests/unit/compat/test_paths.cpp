// The base directories, %NAME% expansion and the server's path table.
#include "compat/paths.h"
#include "compat/syslog.h"
#include "tempdir.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks how the server's directories and file names are built from environment variables. The
// fixture clears the variables involved and points windir at a fresh temporary directory, so each
// test starts from the same state and adds only what it needs. The directory and expansion
// functions fill a caller's buffer and return zero with errno set on failure. setup_paths instead
// fills the global path_ names from the environment at the moment of the call, so a test must
// change the environment first and call it again after each later change.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : {"windir", "ZONOD_SYSTEM_DIR", "TMPDIR", "TEMP", "TMP"}) {
            const char* old = std::getenv(v);
            // The text is copied before unsetenv, since the pointer from getenv need not stay
            // valid once the environment changes. An empty optional marks a variable that was
            // unset, which differs from one set to empty text.
            saved.emplace_back(v, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(v);
        }
        setenv("windir", win.path().c_str(), 1);
        syslog_close();
    }
    void TearDown() override
    {
        // Closed while the test's directories are still in the environment and before win is
        // destroyed.
        syslog_close();
        for (auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    temp_dir win;
};

TEST_F(PathsTest, BaseDirectories)
{
    char buf[PATH_TEXT_MAX];
    ASSERT_GT(get_windows_dir(buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), win.path() + "/");
    ASSERT_GT(get_system_dir(buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), win.path() + "/SYSTEM32/");
    // The override replaces the whole system directory: no SYSTEM32 is added, only the closing
    // slash.
    setenv("ZONOD_SYSTEM_DIR", "/srv/sys", 1);
    ASSERT_GT(get_system_dir(buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), "/srv/sys/");

    unsetenv("windir");
    ASSERT_GT(get_windows_dir(buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), std::string(ZONOD_DEFAULT_WINDIR) + "/");

    // Temporary directory: TMPDIR, then TEMP, then TMP, then /tmp.
    ASSERT_GT(get_temp_dir(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "/tmp/");
    // The variables are set from lowest to highest precedence, so each new one has to win over
    // those already present.
    setenv("TMP", "/t3", 1);
    ASSERT_GT(get_temp_dir(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "/t3/");
    // This value already ends in a slash and must not gain a second one.
    setenv("TEMP", "/t2/", 1);
    ASSERT_GT(get_temp_dir(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "/t2/");
    setenv("TMPDIR", "/t1", 1);
    ASSERT_GT(get_temp_dir(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "/t1/");

    // A directory that does not fit is a failure, not a cut name.
    std::string longdir(PATH_TEXT_MAX, 'd');
    // The name alone fills PATH_TEXT_MAX bytes, leaving no room for the slash and the terminating
    // NUL.
    setenv("TMPDIR", longdir.c_str(), 1);
    errno = 0;
    EXPECT_EQ(get_temp_dir(buf, sizeof buf), 0u);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(PathsTest, ExpandEnvironmentStrings)
{
    setenv("ZONOD_T_A", "alpha", 1);
    setenv("ZONOD_T_B", "beta", 1);
    unsetenv("ZONOD_T_NONE");
    // An unknown name stays as written, and its closing percent sign may open the next name. In
    // "%ZONOD_T_NONE%ZONOD_T_A%" only "%ZONOD_T_NONE" is copied, then "%ZONOD_T_A%" becomes
    // "alpha".
    struct row {
        const char* in;
        std::string out;
    } rows[] = {
        {"%windir%/ZONOD.BOOT", win.path() + "/ZONOD.BOOT"},
        {"%ZONOD_T_A%%ZONOD_T_B%", "alphabeta"},
        {"x%ZONOD_T_A%y", "xalphay"},
        {"%ZONOD_T_NONE%/f", "%ZONOD_T_NONE%/f"},
        {"%ZONOD_T_NONE%ZONOD_T_A%", "%ZONOD_T_NONEalpha"},
        {"50% off", "50% off"},
        {"%%", "%%"},
        {"plain", "plain"},
    };
    for (const row& r : rows) {
        char out[PATH_TEXT_MAX];
        size_t n = expand_env_strings(r.in, out, sizeof out);
        EXPECT_EQ(std::string(out), r.out) << r.in;
        // The count leaves out the NUL: "alphabeta" gives 9.
        EXPECT_EQ(n, r.out.size()) << r.in;
    }
    char small[8];
    errno = 0;
    // "alpha-long" needs 11 bytes with its NUL and only 8 are there; the buffer must end up empty,
    // not partly filled.
    EXPECT_EQ(expand_env_strings("%ZONOD_T_A%-long", small, sizeof small), 0u);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(small, "");

    // With the root as windir, plain substitution would give "//X"; the doubled slash must
    // collapse.
    setenv("windir", "/", 1);
    char out[PATH_TEXT_MAX];
    ASSERT_GT(expand_env_strings("%windir%/X", out, sizeof out), 0u);
    EXPECT_STREQ(out, "/X");
}

TEST_F(PathsTest, ServerPathTable)
{
    setenv("TMPDIR", "/scratch", 1);
    setup_paths();
    std::string w = win.path();
    EXPECT_EQ(std::string(path_tmpdir), "/scratch/");
    EXPECT_EQ(std::string(path_sysdir), w + "/SYSTEM32/");
    EXPECT_EQ(std::string(path_pidfile), w + "/ZONOD.PID");
    EXPECT_EQ(std::string(path_xfer), w + "/SYSTEM32/XFER.EXE");
    EXPECT_EQ(std::string(path_debug), w + "/SYSTEM32/ZONOD.RUN");
    EXPECT_EQ(std::string(path_dumpfile), w + "/SYSTEM32/ZONDUMP.DB");
    EXPECT_EQ(std::string(path_statsfile), w + "/SYSTEM32/ZONOD.STS");
    EXPECT_EQ(std::string(path_xfertrace), "/scratch/XFER.TRC");
    EXPECT_EQ(std::string(path_xferddt), "/scratch/XFER.DDT");
}

TEST_F(PathsTest, BootFileFallsBackToIniWhetherOrNotItExists)
{
    std::string w = win.path();
    setup_paths();
    // Neither file exists yet, so the fallback name is set without requiring the file to be there.
    EXPECT_EQ(std::string(path_boot), w + "/ZONOD.INI");

    write_file(w + "/ZONOD.BOOT", "primary example.com db.example\n");
    setup_paths();
    EXPECT_EQ(std::string(path_boot), w + "/ZONOD.BOOT");
}

TEST_F(PathsTest, FailedExpansionLogsAndKeepsTheDefaultName)
{
    temp_dir sys;
    setenv("ZONOD_SYSTEM_DIR", sys.path().c_str(), 1);
    std::string longwin = "/" + std::string(PATH_TEXT_MAX, 'w');
    setenv("windir", longwin.c_str(), 1);
    setup_paths();
    EXPECT_STREQ(path_boot, "%windir%/ZONOD.INI");
    EXPECT_STREQ(path_pidfile, "%windir%/ZONOD.PID");
    EXPECT_STREQ(path_xfer, "%windir%/SYSTEM32/XFER.EXE");
    EXPECT_EQ(std::string(path_debug), sys.path() + "/ZONOD.RUN");
    syslog_close();
    std::string log = read_file(sys.file("zonod95.log"));
    for (const char* m : {"ExpandEnvironmentStrings(_PATH_BOOT) failed: error code = 36 (File name too long)\n",
                          "ExpandEnvironmentStrings(_ALT_PATH_BOOT) failed: error code = 36 (File name too long)\n",
                          "ExpandEnvironmentStrings(_PATH_PIDFILE) failed: error code = 36 (File name too long)\n",
                          "ExpandEnvironmentStrings(_PATH_XFER) failed: error code = 36 (File name too long)\n"})
        EXPECT_NE(log.find(m), std::string::npos) << m << " in\n"
                                                  << log;
}

}  // namespace
