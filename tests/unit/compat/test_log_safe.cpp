// Names and texts from the network in presentation form, and the rate limit
// of lines that remote packets trigger.
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks how untrusted text is made printable for the log, and how repeated lines caused by remote
// packets are held back. The first tests call the two formatters on fixed buffers. The others use
// a fixture that logs into a fresh directory, moves a fake clock by hand and reads the log file
// back. Within one interval a text gets a limited burst of lines; the rest are counted and
// reported in one summary line, written by a flush or by the next line of that text.
struct convert_case {
    const char* what;
    std::string in;
    size_t size;
    const char* name_out;   // log_name
    const char* bytes_out;  // log_bytes of the same octets
};

TEST(LogSafe, NamesAndBytesInPresentationForm)
{
    // The size counts the terminator, so 8 leaves room for seven characters: "abcdefg" fits, and
    // ten letters become four plus three dots. In the escape row 8 characters are free; after "ab"
    // one escape of four and the dots would need 9, so the cut falls before the escape. log_name
    // keeps backslashes, since its input is already in text form, while log_bytes doubles them.
    const std::vector<convert_case> cases = {
        {"plain", "www.example.test", 64, "www.example.test", "www.example.test"},
        {"root", "", 64, ".", ""},
        {"line feed and escape", "a\nb\x1b[31m", 64, "a\\010b\\027[31m", "a\\010b\\027[31m"},
        {"space, quote, DEL, 8-bit", "a b\"\x7f\xff", 64, "a\\032b\\034\\127\\255", "a b\\\"\\127\\255"},
        {"escapes of the text form stay", "a\\.b\\\\c", 64, "a\\.b\\\\c", "a\\\\.b\\\\\\\\c"},
        {"fits exactly", "abcdefg", 8, "abcdefg", "abcdefg"},
        {"cut with dots", "abcdefghij", 8, "abcd...", "abcd..."},
        {"cut never splits an escape", "ab\n\n\n", 9, "ab...", "ab..."},
        {"tiny buffer", "abcdef", 3, "..", ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer starts without a zero octet, so a terminator found in it was written by the
        // call.
        std::vector<char> buf(c.size, 'Z');
        EXPECT_EQ(std::string(log_name(c.in.c_str(), buf.data(), buf.size())), c.name_out);
        EXPECT_EQ(std::string(log_bytes(c.in.data(), c.in.size(), buf.data(), buf.size())),
                  c.bytes_out);
    }
    char buf[16];
    // A null name gives "(null)", which keeps it apart from the root name, shown as "." above. For
    // log_bytes a null pointer gives an empty text although the length says 4.
    EXPECT_STREQ(log_name(nullptr, buf, sizeof buf), "(null)");
    EXPECT_STREQ(log_bytes(nullptr, 4, buf, sizeof buf), "");
    // A zero octet inside a text.
    const char zero[] = {'a', 0, 'b'};
    EXPECT_STREQ(log_bytes(zero, 3, buf, sizeof buf), "a\\000b");
}

TEST(LogSafe, EveryOctetOfAWholeNameFitsTheBuffer)
{
    // 253 octets of labels, all of them escaped: the longest name text.
    std::string name;
    // Three labels of 63 and one of 61 make 250 octets, and three dots bring the name to 253.
    for (int label = 0; label < 4; label++) {
        if (!name.empty())
            name += '.';
        name += std::string(label < 3 ? 63 : 61, '\x01');
    }
    char buf[LOG_NAME_MAX];
    std::string out = log_name(name.c_str(), buf, sizeof buf);
    // Each of the 250 octets grows to a four-character escape and the dots stay single: 1003
    // characters, so LOG_NAME_MAX must be at least 1004.
    EXPECT_EQ(out.size(), 250u * 4 + 3);
    EXPECT_EQ(out.find("..."), std::string::npos);
}

// Each test logs into zonod95.log of a fresh system directory, on a clock
// the test moves.
long long fake_now = 1000000;
// Counts in milliseconds, as the tests add LOG_REMOTE_INTERVAL * 1000 to pass one interval.
long long fake_clock() { return fake_now; }

class RemoteLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A log still open from earlier is closed before the directory changes, so that this
        // test's lines go to its own file.
        syslog_close();
        setenv("ZONOD_SYSTEM_DIR", dir.path().c_str(), 1);
        no_log = 0;
        fake_now = 1000000;
        // The counts live outside the fixture and would otherwise carry over from one test to the
        // next.
        syslog_remote_reset();
        syslog_remote_set_clock(fake_clock);
    }
    void TearDown() override
    {
        syslog_remote_set_clock(nullptr);
        syslog_remote_reset();
        syslog_close();
        no_log = 0;
        unsetenv("ZONOD_SYSTEM_DIR");
    }
    // Reads the log file anew on each call and cuts the 21 characters ahead of the message. A line
    // with nothing after them becomes an empty string, so the number of entries still equals the
    // number of lines.
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const auto& l : read_lines(dir.file("zonod95.log")))
            out.push_back(l.size() > 21 ? l.substr(21) : "");
        return out;
    }

    temp_dir dir;
};

TEST_F(RemoteLogTest, BurstPerTextThenOneLineForTheRest)
{
    for (int i = 0; i < 100; i++) {
        syslog_remote(LOG_INFO, "rejected UDP AXFR from %s for \"%s\"", "[127.0.0.1].1", "a");
        syslog_remote(LOG_NOTICE, "Unauthorized request %s from %s", "b", "[127.0.0.2].2");
    }
    // Lines of the server's own work are never held back.
    for (int i = 0; i < 20; i++)
        syslog(LOG_NOTICE, "own work %d", i);
    auto m = messages();
    // Both texts have their own burst although their calls alternate, and the 20 direct syslog
    // lines come on top.
    ASSERT_EQ(m.size(), 2 * LOG_REMOTE_BURST + 20);
    EXPECT_EQ(m[0], "rejected UDP AXFR from [127.0.0.1].1 for \"a\"");
    EXPECT_EQ(m[1], "Unauthorized request b from [127.0.0.2].2");
    EXPECT_TRUE(syslog_remote_pending());

    // Nothing is reported before the interval is over.
    fake_now += LOG_REMOTE_INTERVAL * 1000 - 1;
    syslog_remote_flush();
    EXPECT_EQ(messages().size(), m.size());

    // This is the last millisecond of the interval: one less reported nothing, the full length
    // does.
    fake_now += 1;
    syslog_remote_flush();
    EXPECT_FALSE(syslog_remote_pending());
    m = messages();
    ASSERT_EQ(m.size(), 2 * LOG_REMOTE_BURST + 22);
    // The order of the two summaries is left open, so they are sorted first; "U" sorts before "r".
    std::vector<std::string> tail(m.end() - 2, m.end());
    std::sort(tail.begin(), tail.end());
    // The 95 is the 100 calls less the burst, so this text holds only while LOG_REMOTE_BURST is 5.
    EXPECT_EQ(tail[0], "Unauthorized request %s from %s (95 like it were left out)");
    EXPECT_EQ(tail[1], "rejected UDP AXFR from %s for \"%s\" (95 like it were left out)");

    // A new interval writes again; a quiet interval writes no summary.
    syslog_remote(LOG_INFO, "rejected UDP AXFR from %s for \"%s\"", "[127.0.0.1].1", "c");
    fake_now += 10000;
    syslog_remote_flush();
    m = messages();
    // One line more than before: the call itself, with no summary after it.
    ASSERT_EQ(m.size(), 2 * LOG_REMOTE_BURST + 23);
    EXPECT_EQ(m.back(), "rejected UDP AXFR from [127.0.0.1].1 for \"c\"");
}

TEST_F(RemoteLogTest, SummaryComesBeforeTheNextLineOfItsText)
{
    // Three calls beyond the burst are held back, which gives the 3 in the summary. No flush is
    // called here; the next line of the same text brings the summary out ahead of itself.
    for (unsigned i = 0; i < LOG_REMOTE_BURST + 3; i++)
        syslog_remote(LOG_WARNING, "unapproved AXFR from %s for %s\n", "x", "y");
    fake_now += 5000;
    syslog_remote(LOG_WARNING, "unapproved AXFR from %s for %s\n", "x", "z");
    auto m = messages();
    ASSERT_EQ(m.size(), LOG_REMOTE_BURST + 2);
    // The format is shown up to its newline, as its lines are.
    EXPECT_EQ(m[LOG_REMOTE_BURST], "unapproved AXFR from %s for %s (3 like it were left out)");
    EXPECT_EQ(m[LOG_REMOTE_BURST + 1], "unapproved AXFR from x for z");
}

TEST_F(RemoteLogTest, TextsAreComparedByTheirCharacters)
{
    // The same text from two places shares one count.
    std::string one = "same text %d";
    // The copy has the same characters at another address. Counted by address, each string would
    // get five calls, stay within its burst of 5, and all ten lines would appear.
    std::string two = one;
    for (int i = 0; i < 10; i++) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        syslog_remote(LOG_NOTICE, (i % 2 ? one : two).c_str(), i);
#pragma GCC diagnostic pop
    }
    EXPECT_EQ(messages().size(), LOG_REMOTE_BURST);
}

TEST_F(RemoteLogTest, ManyTextsStayBounded)
{
    // More texts than the table follows: the extra ones share a slot, so
    // the output stays bounded instead of growing with the number of texts.
    std::vector<std::string> texts;
    for (int i = 0; i < 500; i++)
        texts.push_back("text number " + std::to_string(i) + " %d");
    // The clock stands still, so all 10000 calls fall into one interval, and 20 rounds are more
    // than enough to use up a burst of 5.
    for (int round = 0; round < 20; round++)
        for (const auto& t : texts) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            syslog_remote(LOG_NOTICE, t.c_str(), round);
#pragma GCC diagnostic pop
        }
    size_t n = messages().size();
    EXPECT_GE(n, 64 * size_t(LOG_REMOTE_BURST) / 2);
    // With a burst of 5 the ceiling is 64 * 5 = 320 lines for 500 texts; the lower bound asks for
    // half of that.
    EXPECT_LE(n, 64 * size_t(LOG_REMOTE_BURST));
}

TEST_F(RemoteLogTest, NoLogDropsWithoutCounting)
{
    // If dropped lines were counted, these 50 calls would use up the burst, leave a summary
    // pending and hold back the line written after no_log is cleared.
    no_log = 1;
    for (int i = 0; i < 50; i++)
        syslog_remote(LOG_INFO, "informational %d", i);
    EXPECT_FALSE(syslog_remote_pending());
    no_log = 0;
    syslog_remote(LOG_INFO, "informational %d", 99);
    auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "informational 99");
}

TEST_F(RemoteLogTest, ThreadsShareTheLimit)
{
    auto flood = [] {
        for (int i = 0; i < 2000; i++)
            syslog_remote(LOG_NOTICE, "from a thread %d", i);
    };
    std::thread a(flood), b(flood);
    a.join();
    b.join();
    // The clock is a plain variable, so it is moved after both threads have ended. Their 4000
    // calls share one count: one burst is written, and the summary reports the remaining 3995.
    fake_now += int64_t(LOG_REMOTE_INTERVAL) * 1000;
    syslog_remote_flush();
    auto m = messages();
    ASSERT_EQ(m.size(), LOG_REMOTE_BURST + 1);
    EXPECT_EQ(m.back(), "from a thread %d (" + std::to_string(4000 - LOG_REMOTE_BURST) +
                            " like it were left out)");
}

}  // namespace
