// The upstream query sockets: one per send on a random port, the bound on
// open sockets, release.
#include <arpa/inet.h>

#include <set>
#include <vector>

#include "qsock.h"
#include "resolve_support.h"
#include "watch.h"

namespace {

void reader(int) {}

TEST(Qsock, EverySendANewRandomPortAndTheBoundHeld)
{
    qsock_close_all();
    qsock_set_reader(reader);
    // Taken and released one after the other: each a socket of its own,
    // closed on release, never on the avoided port.
    const uint16_t avoid = htons(40000);
    qsock_avoid_port(avoid);
    std::set<uint16_t> ports;
    for (int i = 0; i < 200; i++) {
        int s = qsock_take();
        ASSERT_GE(s, 0);
        EXPECT_EQ(qsock_open_count(), 1);
        EXPECT_EQ(qsock_slot_of(qsock_fd(s)), s);
        EXPECT_GE(ntohs(qsock_port(s)), QSOCK_PORT_LOW);
        EXPECT_NE(qsock_port(s), avoid);
        ports.insert(qsock_port(s));
        int fd = qsock_fd(s);
        qsock_release(s);
        EXPECT_EQ(qsock_open_count(), 0);
        EXPECT_EQ(qsock_slot_of(fd), -1);
    }
    EXPECT_GE(ports.size(), 190u);  // random ports from 64,512 rarely repeat

    // Held at once: at most QSOCK_MAX open; sends beyond share them, and a
    // shared socket closes only when its last holder releases it.
    std::vector<int> held;
    for (int i = 0; i < QSOCK_MAX + 20; i++) {
        int s = qsock_take();
        ASSERT_GE(s, 0);
        held.push_back(s);
        EXPECT_LE(qsock_open_count(), QSOCK_MAX);
    }
    EXPECT_EQ(qsock_open_count(), QSOCK_MAX);
    EXPECT_LE(watch_count(), WATCH_MAX);
    for (int s : held)
        qsock_release(s);
    EXPECT_EQ(qsock_open_count(), 0);
    EXPECT_EQ(watch_count(), 0);
    qsock_avoid_port(0);
}

}  // namespace
