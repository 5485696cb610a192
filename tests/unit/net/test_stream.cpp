// Answers on TCP connections: written without waiting, queued when the
// socket is full, written later by the loop's write pass; reading paused
// while answers wait; the queue limit and the write timeout close.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "clock.h"
#include "net.h"
#include "ns_stream.h"
#include "settings.h"

namespace {

using bytes = std::vector<uint8_t>;

// A connection on one end of a socket pair whose send buffer is small; the
// test reads the other end.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        gettime();
        sp = sqadd(sv[0]);
        ASSERT_NE(sp, nullptr);
        net_readset_add(sv[0]);
    }
    void TearDown() override
    {
        if (stream_exists(sp))
            sqrm(sp);
        close(sv[1]);
        tcp_queue_limit = 256 * 1024;
        tcp_write_timeout = 10;
    }
    // One answer of n bytes whose bytes all hold tag.
    static bytes answer(size_t n, uint8_t tag) { return bytes(n, tag); }
    // Reads whatever the peer end holds now.
    bytes drain()
    {
        bytes got;
        uint8_t buf[65536];
        for (;;) {
            ssize_t r = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0)
                break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    // Write passes with the connection writable until nothing waits (or
    // the connection is gone), draining the peer in between.
    bytes write_all()
    {
        bytes got = drain();
        for (int i = 0; i < 1000 && stream_exists(sp) && stream_queued(sp) != 0; i++) {
            net_pass_mark_writable(sv[0]);
            ns_tcp_write_pass();
            bytes more = drain();
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }

    int sv[2] = {-1, -1};
    stream_conn* sp = nullptr;
};

TEST_F(StreamTest, AnswersQueueWhenTheSocketIsFullAndGoOutInOrder)
{
    // Far more than the socket holds: the rest waits, nothing blocks.
    std::vector<bytes> sent;
    stream_hold(sp);
    for (int i = 0; i < 20; i++) {
        sent.push_back(answer(3000 + size_t(i), uint8_t(i)));
        ASSERT_EQ(stream_send(sp, sent.back().data(), int(sent.back().size())), 0);
    }
    EXPECT_GT(stream_queued(sp), 0u);
    // While answers wait, the connection is not read, not even after the
    // request is done.
    stream_resume(sp);
    EXPECT_FALSE(net_readset_has(sv[0]));

    bytes got = write_all();
    ASSERT_TRUE(stream_exists(sp));
    EXPECT_EQ(stream_queued(sp), 0u);
    EXPECT_TRUE(net_readset_has(sv[0]));  // reading resumes
    bytes want;
    for (const bytes& a : sent) {
        want.push_back(uint8_t(a.size() >> 8));
        want.push_back(uint8_t(a.size()));
        want.insert(want.end(), a.begin(), a.end());
    }
    EXPECT_EQ(got, want);
}

TEST_F(StreamTest, QueuePastTheLimitClosesTheConnection)
{
    tcp_queue_limit = 1;  // never below one largest answer
    bytes big = answer(65535, 7);
    ASSERT_EQ(stream_send(sp, big.data(), int(big.size())), 0);
    ASSERT_TRUE(stream_exists(sp));
    EXPECT_GT(stream_queued(sp), 0u);
    EXPECT_LE(stream_queued(sp), size_t(NS_TCP_FRAME_MAX));
    // The next one would pass the limit: the connection goes, with its queue.
    EXPECT_EQ(stream_send(sp, big.data(), int(big.size())), -1);
    EXPECT_FALSE(stream_exists(sp));
    EXPECT_FALSE(net_readset_has(sv[0]));
}

TEST_F(StreamTest, ClientThatTakesNothingIsClosedAfterTheWriteTimeout)
{
    tcp_write_timeout = 5;
    bytes a = answer(8000, 1);
    while (stream_queued(sp) < 40000)
        ASSERT_EQ(stream_send(sp, a.data(), int(a.size())), 0);
    std::vector<pollfd> pfds;
    int timeout = -1;
    ns_tcp_want_write(pfds, &timeout);
    ASSERT_EQ(pfds.size(), 1u);
    EXPECT_EQ(pfds[0].fd, sv[0]);
    EXPECT_EQ(pfds[0].events, POLLOUT);
    EXPECT_GT(timeout, 0);
    EXPECT_LE(timeout, 5000);

    // Not yet: 4 seconds without progress.
    tt.tv_sec += 4;
    ns_tcp_write_pass();
    ASSERT_TRUE(stream_exists(sp));
    // Taking some resets the clock.
    drain();
    net_pass_mark_writable(sv[0]);
    ns_tcp_write_pass();
    ASSERT_TRUE(stream_exists(sp));
    ASSERT_GT(stream_queued(sp), 0u);
    tt.tv_sec += 4;
    ns_tcp_write_pass();
    ASSERT_TRUE(stream_exists(sp));
    tt.tv_sec += 1;
    ns_tcp_write_pass();
    EXPECT_FALSE(stream_exists(sp));
}

TEST_F(StreamTest, PeerGoneClosesTheConnection)
{
    close(sv[1]);
    sv[1] = -1;
    bytes a = answer(100, 2);
    EXPECT_EQ(stream_send(sp, a.data(), int(a.size())), -1);
    EXPECT_FALSE(stream_exists(sp));
}

}  // namespace
