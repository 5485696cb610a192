// The logging call: format cut, "%m", NoLog, the time text, the log file.
#include "compat/syslog.h"
#include "tempdir.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test logs into zonod95.log of a fresh system directory.
class SyslogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log file stays open between calls. Closing it before the directory is changed makes
        // the next call open the file in this test's directory.
        syslog_close();
        setenv("ZONOD_SYSTEM_DIR", dir.path().c_str(), 1);
        no_log = 0;
    }
    void TearDown() override
    {
        syslog_close();
        no_log = 0;
        unsetenv("ZONOD_SYSTEM_DIR");
    }
    std::vector<std::string> lines() { return read_lines(dir.file("zonod95.log")); }
    // The message part of a line: after "Mon dd hh:mm:ss yyyy ".
    static std::string message(const std::string& line) { return line.size() > 21 ? line.substr(21) : ""; }

    temp_dir dir;
};

TEST_F(SyslogTest, LineHasTimeTextAndMessage)
{
    syslog(LOG_NOTICE, "starting.  %s", "version 1");
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    // The time text has a fixed width, 3+1+2+1+8+1+4 characters and a blank, 21 in all, which is
    // the length message() cuts off. A day below 10 is padded with a blank, hence the blank in the
    // first class.
    EXPECT_TRUE(std::regex_match(l[0], std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                                                  "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4} starting\\.  version 1")))
        << l[0];
}

TEST_F(SyslogTest, FormatIsCutAtFirstNewline)
{
    syslog(LOG_NOTICE, "reloading nameserver\n");
    // The cut is made in the format, before the arguments are used: 7 is printed, and the argument
    // for the second line is left over, which printf-style formatting allows.
    syslog(LOG_ERR, "before %d\nafter %s", 7, "dropped");
    // Even an empty format gives a line, with the time text and no message.
    syslog(LOG_ERR, "\nnothing before");
    auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(message(l[0]), "reloading nameserver");
    EXPECT_EQ(message(l[1]), "before 7");
    EXPECT_EQ(message(l[2]), "");
}

TEST_F(SyslogTest, FormatIsCutAfter252Characters)
{
    std::string longfmt(300, 'a');
    syslog(LOG_ERR, "%s", "x");  // keep line numbering simple
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    syslog(LOG_ERR, longfmt.c_str());
#pragma GCC diagnostic pop
    // A conversion that straddles the limit is kept whole, not cut in half.
    std::string straddle = std::string(250, 'b') + "%d" + "tail";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The limit counts characters of the format, not of the result. 250 letters and "%d" make 252,
    // so "tail" is lost, while the number expands to five digits and the message is 255 long.
    syslog(LOG_ERR, straddle.c_str(), 12345);
#pragma GCC diagnostic pop
    // One too long for the working format is dropped with the rest.
    std::string huge = std::string(250, 'c') + "%" + std::string(100, '0') + "d";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // This conversion is 102 characters long and starts after 250 others. It is left out as a
    // whole, so only the letters before it remain.
    syslog(LOG_ERR, huge.c_str(), 1);
#pragma GCC diagnostic pop
    auto l = lines();
    ASSERT_EQ(l.size(), 4u);
    // Index 0 holds the "x" line, so the three cut formats are found at 1 to 3.
    EXPECT_EQ(message(l[1]), std::string(252, 'a'));
    EXPECT_EQ(message(l[2]), std::string(250, 'b') + "12345");
    EXPECT_EQ(message(l[3]), std::string(250, 'c'));
}

TEST_F(SyslogTest, LongArgumentsAreCutTo1023Characters)
{
    std::string big(5000, 'z');
    // The format is only two characters long, so the cut seen here is the one on the expanded
    // message. The time text is not counted in the 1023.
    syslog(LOG_ERR, "%s", big.c_str());
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(message(l[0]), std::string(1023, 'z'));
}

TEST_F(SyslogTest, ControlOctetsFromArgumentsBecomeEscapes)
{
    // A name with a line feed and a terminal escape must not start a line
    // of its own nor reach the file as control characters.
    syslog(LOG_INFO, "rejected UDP AXFR from %s for \"%s\"", "[127.0.0.1].5300",
           "a\nJan  1 00:00:00 2026 zone loaded\x1b[31m\x7f\t");
    // Only control octets are rewritten. A backslash in an argument passes as it is and is not
    // doubled.
    syslog(LOG_NOTICE, "plain %s", "text \\ stays");
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    // An escape is a backslash and three decimal digits, not octal: line feed is \010, escape
    // (0x1b) is \027, delete (0x7f) is \127 and tab is \009.
    EXPECT_EQ(message(l[0]),
              "rejected UDP AXFR from [127.0.0.1].5300 for "
              "\"a\\010Jan  1 00:00:00 2026 zone loaded\\027[31m\\127\\009\"");
    EXPECT_EQ(message(l[1]), "plain text \\ stays");
}

TEST_F(SyslogTest, PercentMIsTheErrorCodeAtTheCall)
{
    // The failed open sets errno to ENOENT. Nothing that could change errno may come between it
    // and the logging call.
    int fd = ::open(dir.file("no-such-file").c_str(), O_RDONLY);
    ASSERT_LT(fd, 0);
    syslog(LOG_ERR, "open failed: %m");
    EXPECT_EQ(errno, ENOENT);  // the caller's errno survives the call
    errno = EACCES;
    // "%m" takes no argument from the list, so "done" still belongs to the "%s" after it.
    syslog(LOG_ERR, "again: %m, %s", "done");
    // "%%" has to be read as a pair. A plain search for "%m" would find one in the second percent
    // sign and the letter after it.
    syslog(LOG_NOTICE, "100%%m is literal");
    auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(message(l[0]), "open failed: error code = 2 (No such file or directory)");
    EXPECT_EQ(message(l[1]), "again: error code = 13 (Permission denied), done");
    EXPECT_EQ(message(l[2]), "100%m is literal");
}

TEST_F(SyslogTest, HalfConversionAtTheEndIsDropped)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
    syslog(LOG_ERR, "rate 50%");
    // The newline cut comes first and leaves "%-10" without a conversion letter. That rest is
    // dropped, while the blank before it stays.
    syslog(LOG_ERR, "width %-10\nsecond");
#pragma GCC diagnostic pop
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(message(l[0]), "rate 50");
    EXPECT_EQ(message(l[1]), "width ");
}

TEST_F(SyslogTest, NoLogDropsOnlyInformationalAndDebug)
{
    // The setting is looked at on each call, so clearing it below takes effect at once. Of the
    // seven calls two are dropped, which leaves five lines.
    no_log = 1;
    syslog(LOG_ERR, "err");
    syslog(LOG_WARNING, "warning");
    syslog(LOG_NOTICE, "notice");
    syslog(LOG_INFO, "info");
    syslog(LOG_DEBUG, "debug");
    no_log = 0;
    syslog(LOG_INFO, "info after");
    syslog(LOG_DEBUG, "debug after");
    auto l = lines();
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(message(l[0]), "err");
    EXPECT_EQ(message(l[1]), "warning");
    EXPECT_EQ(message(l[2]), "notice");
    EXPECT_EQ(message(l[3]), "info after");
    EXPECT_EQ(message(l[4]), "debug after");
}

TEST_F(SyslogTest, UnopenableLogFileDropsAndRetries)
{
    // The directory does not exist yet, so the first call cannot open its file. The failure must
    // not be remembered, since the second call has to open it without a syslog_close between them.
    std::string sub = dir.file("later");
    setenv("ZONOD_SYSTEM_DIR", sub.c_str(), 1);
    syslog(LOG_ERR, "dropped");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    syslog(LOG_ERR, "kept");
    auto l = read_lines(sub + "/zonod95.log");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(message(l[0]), "kept");
}

// Descriptors of this process open on the given file.
int open_count(const std::string& path)
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    // The -1 keeps a failed look at /proc apart from a count of zero.
    if (d == nullptr)
        return -1;
    while (dirent* e = readdir(d)) {
        char link[512];
        std::string fd = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not terminate its result, so one octet of the buffer is held back for the
        // null written below.
        ssize_t len = readlink(fd.c_str(), link, sizeof link - 1);
        // The "." and ".." entries are not links. readlink fails on them, and they are passed
        // over.
        if (len > 0) {
            link[len] = '\0';
            if (path == link)
                n++;
        }
    }
    closedir(d);
    return n;
}

TEST_F(SyslogTest, TwoThreadsOpenTheFileOnceAndLinesStayWhole)
{
    constexpr int per_thread = 300;
    auto writer = [](char tag) {
        for (int i = 0; i < per_thread; i++)
            syslog(LOG_NOTICE, "thread %c line %04d %s", tag, i, "padding-padding-padding-padding");
    };
    // Nothing has been logged yet in this test, so both threads may find the file closed and race
    // to open it.
    std::thread a(writer, 'A');
    std::thread b(writer, 'B');
    a.join();
    b.join();
    // The links under /proc show resolved paths. The name has to be resolved too, or a temporary
    // directory behind a symbolic link would give a count of 0.
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.file("zonod95.log").c_str(), real), nullptr);
    EXPECT_EQ(open_count(real), 1);
    auto l = lines();
    ASSERT_EQ(l.size(), 2u * per_thread);
    int seen_a = 0;
    int seen_b = 0;
    std::regex whole("thread ([AB]) line [0-9]{4} padding-padding-padding-padding");
    for (const auto& line : l) {
        std::smatch m;
        std::string msg = message(line);
        // The whole message must match, so a line mixed from both threads fails here even when the
        // number of lines is right.
        ASSERT_TRUE(std::regex_match(msg, m, whole)) << line;
        (m[1] == "A" ? seen_a : seen_b)++;
    }
    EXPECT_EQ(seen_a, per_thread);
    EXPECT_EQ(seen_b, per_thread);
}

TEST_F(SyslogTest, TwoProcessesAppendWholeLines)
{
    constexpr int per_process = 300;
    const std::string pad(200, 'p');
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        // The parent has not logged, so no open log file is inherited: each child opens its own,
        // and no lock inside one process can keep their lines apart.
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            for (int i = 0; i < per_process; i++)
                syslog(LOG_NOTICE, "process %d line %04d %s", k, i, pad.c_str());
            // _exit ends the child here, without the fixture's TearDown, the destructors or the
            // remaining tests, which belong to the parent.
            _exit(0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
    }
    auto l = lines();
    ASSERT_EQ(l.size(), 2u * per_process);
    int counts[2] = {0, 0};
    std::regex whole("process ([01]) line [0-9]{4} p{200}");
    for (const auto& line : l) {
        std::smatch m;
        std::string msg = message(line);
        ASSERT_TRUE(std::regex_match(msg, m, whole)) << line;
        counts[m[1] == "0" ? 0 : 1]++;
    }
    EXPECT_EQ(counts[0], per_process);
    EXPECT_EQ(counts[1], per_process);
}

TEST_F(SyslogTest, AppendsToAnExistingFile)
{
    // The stamp of this line is 21 characters long as well, so message() works on both lines.
    write_file(dir.file("zonod95.log"), "Jan  1 00:00:00 2026 from the agent\n");
    syslog(LOG_NOTICE, "from the server");
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(message(l[0]), "from the agent");
    EXPECT_EQ(message(l[1]), "from the server");
}

}  // namespace
