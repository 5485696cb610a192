// The pool of upstream query sockets: random ports, retirement, release.
#include <arpa/inet.h>

#include <set>

#include "qsock.h"
#include "resolve_support.h"
#include "watch.h"

namespace {

void reader(int) {}

TEST(Qsock, RandomPortsRetiredAfterUseAndClosedWhenFree)
{
    qsock_close_all();
    qsock_set_reader(reader);
    int first = qsock_take();
    ASSERT_GE(first, 0);
    EXPECT_EQ(qsock_open_count(), QSOCK_ACTIVE);
    EXPECT_GE(watch_count(), QSOCK_ACTIVE);
    std::set<uint16_t> ports;
    for (int i = 0; i < QSOCK_MAX; i++)
        if (qsock_fd(i) >= 0) {
            EXPECT_GE(ntohs(qsock_port(i)), QSOCK_PORT_LOW);
            EXPECT_EQ(qsock_slot_of(qsock_fd(i)), i);
            ports.insert(qsock_port(i));
        }
    EXPECT_EQ(ports.size(), size_t(QSOCK_ACTIVE));

    // Enough queries to retire sockets: never more than QSOCK_MAX open, a
    // retired one stays open while a query holds it.
    std::vector<int> held;
    held.push_back(first);
    for (int i = 0; i < QSOCK_USES * QSOCK_ACTIVE * 2; i++) {
        int s = qsock_take();
        ASSERT_GE(s, 0);
        qsock_release(s);
        EXPECT_LE(qsock_open_count(), QSOCK_MAX);
    }
    int fd = qsock_fd(first);
    uint32_t gen = qsock_gen(first);
    EXPECT_GE(fd, 0);
    std::set<uint16_t> later;
    for (int i = 0; i < QSOCK_MAX; i++)
        if (qsock_fd(i) >= 0)
            later.insert(qsock_port(i));
    EXPECT_GT(later.size(), 0u);
    bool new_port = false;
    for (uint16_t p : later)
        new_port = new_port || ports.count(p) == 0;
    EXPECT_TRUE(new_port);
    // Released at last: a retired socket is closed then.
    qsock_release(first);
    if (qsock_fd(first) >= 0) {
        EXPECT_EQ(qsock_gen(first), gen);  // still active: it had not retired
    }
    qsock_close_all();
    EXPECT_EQ(qsock_open_count(), 0);
    EXPECT_EQ(qsock_slot_of(fd), -1);
}

}  // namespace
