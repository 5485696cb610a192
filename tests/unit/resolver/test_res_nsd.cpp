// The sender against an independent name server on loopback: answers over
// UDP, over TCP with usevc, and over TCP after a truncated datagram.
#include "res_test_util.h"
#include "free_port.h"
#include "responder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

// Runs the sender against a real nsd process on a loopback port. Suite setup writes a
// configuration and a small zone into a temporary directory and spawns the server; if the binary,
// the directory or the spawn fails, no process ID is recorded and the tests are skipped. Before
// each test the resolver is pointed at that server and polled until it answers. The tests then
// send questions through one helper and check the header and address of the reply. Suite teardown
// stops the server before it deletes the directory.
extern char** environ;

namespace {

using namespace restest;

constexpr const char* NSD = "/usr/sbin/nsd";
// Each record carries at least 47 bytes of text, so thirty of them come to more than 1400 bytes,
// far beyond a 512-byte datagram.
constexpr int BIG_TXT_COUNT = 30;

// The members are static because one server process serves the whole suite; only the resolver
// state is rebuilt for each test.
class ResNsd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaving early keeps pid_ at -1, which SetUp turns into a skip and not a failure.
        if (access(NSD, X_OK) != 0)
            return;
        char tmpl[] = "/tmp/res_nsd_XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        // Recorded as soon as the directory exists, so that teardown removes it even when the
        // server never starts.
        dir_ = tmpl;
        port_ = test_free_port();
        const std::string d = dir_;
        std::ofstream conf(d + "/nsd.conf");
        conf << "server:\n"
             << "    ip-address: 127.0.0.1@" << port_ << "\n"
             << "    database: \"\"\n"
             << "    zonesdir: \"" << d << "\"\n"
             << "    pidfile: \"" << d << "/nsd.pid\"\n"
             << "    xfrdfile: \"" << d << "/xfrd.state\"\n"
             << "    zonelistfile: \"" << d << "/zone.list\"\n"
             << "    xfrdir: \"" << d << "\"\n"
             << "    logfile: \"" << d << "/nsd.log\"\n"
             << "    username: \"\"\n"
             << "    chroot: \"\"\n"
             << "    rrl-ratelimit: 0\n"
             << "    server-count: 1\n"
             << "remote-control:\n"
             << "    control-enable: no\n"
             << "zone:\n"
             << "    name: example.test\n"
             << "    zonefile: example.test.zone\n";
        // Closing writes out the buffered text, which must be on disk before nsd reads it.
        conf.close();
        std::ofstream zone(d + "/example.test.zone");
        zone << "$TTL 300\n"
             << "@ IN SOA ns.example.test. host.example.test. 1 3600 600 86400 300\n"
             << "@ IN NS ns\n"
             << "ns IN A 127.0.0.1\n"
             << "www IN A 192.0.2.10\n";
        for (int i = 0; i < BIG_TXT_COUNT; ++i)
            zone << "big IN TXT \"record " << i << " with some text to make the answer long\"\n";
        zone.close();

        // Kept in a named string because argv holds only a pointer into it, which must stay valid
        // until the spawn.
        const std::string conf_path = d + "/nsd.conf";
        const std::string log_path = d + "/nsd.out";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The file actions run in order: standard output is opened first, then standard error is
        // joined to the same file.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        // With -d nsd stays in the foreground, so the spawned process is the server itself and its
        // ID can be signalled and waited for.
        const char* argv[] = {NSD, "-d", "-c", conf_path.c_str(), nullptr};
        pid_t pid = -1;
        // posix_spawn returns the error number directly, so the result is compared with 0 and
        // errno is not consulted.
        const int rc = posix_spawn(&pid, NSD, &fa, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            return;
        pid_ = pid;
    }

    static void TearDownTestSuite()
    {
        // The guard matters because kill with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Waiting reaps the child and makes sure it has stopped using its directory before
            // that is deleted.
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (!dir_.empty()) {
            std::error_code ec;
            // The overload with an error code reports a failed removal without throwing out of the
            // teardown.
            std::filesystem::remove_all(dir_, ec);
        }
    }

    void SetUp() override
    {
        if (pid_ <= 0)
            GTEST_SKIP() << "nsd is not available";
        clear_env();
        ASSERT_EQ(init_from_text(""), 0);
        // Initialisation from empty text has filled the first slot with the default server; it is
        // replaced here so that queries go only to nsd.
        resolver.servers[0] = nsd_addr();
        resolver.server_count = 1;
        resolver.retrans_time = 1;
        resolver.retry_count = 2;
        ASSERT_TRUE(wait_ready());
    }
    void TearDown() override { resolver_reset(); }

    static sockaddr_in nsd_addr()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    // Polls nsd until it answers (at most about 15 s, once per suite).
    static bool wait_ready()
    {
        // After the first success later tests return at once, so the wait is paid only once.
        if (ready_)
            return true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs. Its own ID means that nsd has
            // exited and been reaped, so pid_ is cleared: teardown must not signal that number
            // again, and the remaining tests are skipped.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            uint8_t q[512];
            uint8_t ans[512];
            const int n = res_mkquery(OP_QUERY, "example.test", C_IN, T_SOA, nullptr, 0, nullptr, q, sizeof q);
            // Each probe makes a single pass so that the loop comes back quickly to its checks.
            // The test's own retry count is restored whatever the outcome.
            const int saved = resolver.retry_count;
            resolver.retry_count = 1;
            const int m = res_send(q, n, ans, sizeof ans);
            resolver.retry_count = saved;
            if (m > 0) {
                ready_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Builds a question, sends it and returns the result of res_send. The length is checked with
    // EXPECT because the ASSERT macros work only in functions that return void.
    int ask(const char* name, int type, uint8_t* ans, int anssiz)
    {
        uint8_t q[512];
        const int n = res_mkquery(OP_QUERY, name, C_IN, type, nullptr, 0, nullptr, q, sizeof q);
        EXPECT_GT(n, 0);
        return res_send(q, n, ans, anssiz);
    }

    static std::string dir_;
    static uint16_t port_;
    static pid_t pid_;
    static bool ready_;
};

std::string ResNsd::dir_;
uint16_t ResNsd::port_ = 0;
pid_t ResNsd::pid_ = -1;
bool ResNsd::ready_ = false;

// The question is asked in mixed case while the zone has the name in lower case, so the test also
// shows that case does not hinder the match. The aa bit shows that the server answers from its own
// zone.
TEST_F(ResNsd, AnswerOverUdp)
{
    uint8_t ans[512];
    const int n = ask("WWW.example.test", T_A, ans, sizeof ans);
    ASSERT_GT(n, 0);
    dns_header h;
    ASSERT_TRUE(header_get({ans, size_t(n)}, &h));
    EXPECT_EQ(h.rcode, R_NOERROR);
    EXPECT_EQ(h.aa, 1);
    EXPECT_EQ(h.ancount, 1);
    EXPECT_EQ(answer_addr(ans, n), "192.0.2.10");
}

TEST_F(ResNsd, AnswerOverTcpWithUsevc)
{
    resolver.options |= RES_OPT_USEVC;
    uint8_t ans[4096];
    // Over TCP the long answer comes whole, never truncated.
    const int n = ask("big.example.test", T_TXT, ans, sizeof ans);
    // A length above 512 cannot have come from a plain datagram answer.
    ASSERT_GT(n, 512);
    dns_header h;
    ASSERT_TRUE(header_get({ans, size_t(n)}, &h));
    EXPECT_EQ(h.tc, 0);
    EXPECT_EQ(h.ancount, BIG_TXT_COUNT);
    // A short question after the long one shows that the TCP path still works once a large answer
    // has been read.
    const int m = ask("www.example.test", T_A, ans, sizeof ans);
    ASSERT_GT(m, 0);
    EXPECT_EQ(answer_addr(ans, m), "192.0.2.10");
}

TEST_F(ResNsd, TruncatedUdpAnswerRetriedOverTcp)
{
    uint8_t ans[4096];
    // igntc shows what the datagram answer is: truncated.
    resolver.options |= RES_OPT_IGNTC;
    const int t = ask("big.example.test", T_TXT, ans, sizeof ans);
    ASSERT_GT(t, 0);
    // The buffer would hold 4096 bytes, so the limit seen here is that of the datagram and not of
    // the caller.
    ASSERT_LE(t, 512);
    dns_header h;
    ASSERT_TRUE(header_get({ans, size_t(t)}, &h));
    EXPECT_EQ(h.tc, 1);
    // Without it the sender asks again over TCP and gets all of it.
    resolver.options &= ~RES_OPT_IGNTC;
    const int n = ask("big.example.test", T_TXT, ans, sizeof ans);
    ASSERT_GT(n, 512);
    ASSERT_TRUE(header_get({ans, size_t(n)}, &h));
    EXPECT_EQ(h.tc, 0);
    EXPECT_EQ(h.ancount, BIG_TXT_COUNT);
    // A buffer too small for the TCP answer gets what fits, marked TC.
    const int c = ask("big.example.test", T_TXT, ans, 600);
    // 600 lies above the datagram limit and below the full answer, so the TCP answer is the one
    // being cut. The result is the number of bytes stored, and the TC bit is set by the sender,
    // since nsd sent this answer without it.
    EXPECT_EQ(c, 600);
    ASSERT_TRUE(header_get({ans, size_t(600)}, &h));
    EXPECT_EQ(h.tc, 1);
}

// The order of the slots is the order of asking. One query to each of the first two shows that the
// sender waited out the silent server, moved past SERVFAIL and reached nsd within the first pass.
TEST_F(ResNsd, FailoverToNsd)
{
    responder silent([](const bytes&, bool) { return std::vector<reply>{}; });
    responder servfail([](const bytes& q, bool) { return std::vector<reply>{{make_answer(q, R_SERVFAIL)}}; });
    ASSERT_TRUE(silent.ok() && servfail.ok());
    resolver.servers[0] = silent.addr();
    resolver.servers[1] = servfail.addr();
    resolver.servers[2] = nsd_addr();
    resolver.server_count = 3;
    uint8_t ans[512];
    const int n = ask("www.example.test", T_A, ans, sizeof ans);
    ASSERT_GT(n, 0);
    EXPECT_EQ(answer_addr(ans, n), "192.0.2.10");
    EXPECT_EQ(silent.udp_queries(), 1);
    EXPECT_EQ(servfail.udp_queries(), 1);
}

// A name that does not exist is a final result: the caller gets the reply with its length, whereas
// SERVFAIL makes the sender go on to the next server.
TEST_F(ResNsd, NameErrorIsAnAnswer)
{
    uint8_t ans[512];
    const int n = ask("nowhere.example.test", T_A, ans, sizeof ans);
    ASSERT_GT(n, 0);
    dns_header h;
    ASSERT_TRUE(header_get({ans, size_t(n)}, &h));
    EXPECT_EQ(h.rcode, R_NXDOMAIN);
}

}  // namespace
