"""TCP clients cannot stall the server: answers are queued per connection
and written when the socket takes them, so a client that pipelines
requests and never reads leaves every other client's answers prompt, and
its connection is closed once it has taken nothing for the write timeout;
a client that reads slowly still gets every answer, in order; and after a
flood of half-open connections a new client is still answered.

The server is the real zonod95 on a free loopback port; the requests are
built byte by byte."""

import os
import resource
import select
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zonodtest  # noqa: E402

# "big" has 40 address records: an answer of about 700 bytes, so that a
# few hundred of them fill the socket buffers.
ZONE = "$ORIGIN example.test.\n" \
    "@ 3600 IN SOA ns hostmaster 1 3600 600 86400 300\n" \
    "@ 3600 IN NS ns\n" \
    "ns 3600 IN A 127.0.0.1\n" \
    "www 3600 IN A 192.0.2.1\n" + \
    "".join("big 3600 IN A 198.51.100.%d\n" % i for i in range(1, 41))

WRITE_TIMEOUT = 3


def query(name, qid):
    wire = struct.pack("!HHHHHH", qid, 0, 1, 0, 0, 0)
    for label in name.split("."):
        wire += bytes([len(label)]) + label.encode()
    return wire + b"\0" + struct.pack("!HH", 1, 1)


def framed(msg):
    return struct.pack("!H", len(msg)) + msg


def raise_fd_limit(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < want:
        raise unittest.SkipTest("descriptor limit %d below %d" % (hard, want))
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


class HostileTcp(unittest.TestCase):

    def setUp(self):
        raise_fd_limit(2048)
        # The server runs with the common default of 1,024 descriptors.
        self.srv = zonodtest.start_server(
            "primary example.test db.example\nlimit tcp-write-timeout %d\n" % WRITE_TIMEOUT,
            {"db.example": ZONE}, nofile=1024)
        self.addCleanup(self.srv.close)
        self.port = self.srv.port

    def connect(self, rcvbuf=None):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(10)
        s.connect(("127.0.0.1", self.port))
        return s

    def pipeline_without_reading(self, count):
        """A client that sends count requests for the big answer and reads
        nothing; the sending runs on a thread, as it may block."""
        s = self.connect(rcvbuf=4096)
        data = b"".join(framed(query("big.example.test", i)) for i in range(count))

        def send():
            try:
                s.sendall(data)
            except OSError:
                pass
        t = threading.Thread(target=send, daemon=True)
        t.start()
        self.addCleanup(t.join, 15)
        return s

    def udp_round_trips(self, count):
        times = []
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(u.close)
        u.settimeout(6)
        for i in range(count):
            start = time.monotonic()
            u.sendto(query("www.example.test", 0x4000 + i), ("127.0.0.1", self.port))
            while True:
                answer = u.recv(512)
                if struct.unpack("!H", answer[:2])[0] == 0x4000 + i:
                    break
            times.append(time.monotonic() - start)
        return times

    def test_client_that_does_not_read_stalls_nobody(self):
        s = self.pipeline_without_reading(2000)
        time.sleep(0.5)  # the server has filled that client's socket by now
        times = self.udp_round_trips(30)
        self.assertLess(max(times), 0.1, "slowest UDP answer %.3f s" % max(times))
        # The client never took its answers: the connection is closed once
        # the write timeout has passed, and the rest of its answers dropped.
        time.sleep(WRITE_TIMEOUT + 2)
        s.settimeout(3)
        got = b""
        closed = False
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    closed = True
                    break
                got += chunk
        except ConnectionResetError:
            closed = True
        except socket.timeout:
            pass
        self.assertLess(len(got), 2000 * 600, "every answer came")
        self.assertTrue(closed, "connection still open after the write timeout")
        self.assertTrue(self.srv.running())
        self.assertEqual(self.srv.stop(), 0)

    def test_slow_reader_gets_every_answer_in_order(self):
        count = 2000
        s = self.connect(rcvbuf=4096)
        data = b"".join(framed(query("big.example.test", i)) for i in range(count))
        sender = threading.Thread(target=s.sendall, args=(data,), daemon=True)
        sender.start()
        self.addCleanup(sender.join, 15)
        time.sleep(0.3)  # let answers pile up on the server's side first
        ids = []
        for _ in range(count):
            answer = zonodtest.recv_framed(s)
            self.assertIsNotNone(answer, "stream ended after %d answers" % len(ids))
            ids.append(struct.unpack("!H", answer[:2])[0])
            self.assertEqual(struct.unpack("!H", answer[6:8])[0], 40)  # ANCOUNT
        self.assertEqual(ids, list(range(count)))
        self.assertEqual(self.srv.stop(), 0)

    def test_fresh_query_after_many_half_open_connections(self):
        # A burst of 1,000 connections and a fresh one, all started at once.
        # The system must take them all without waiting for the loop: each is
        # up within half a second, where a dropped connection request is only
        # sent again after a second.  The 1,000 then send one byte of a length
        # prefix each and the fresh one a query, which is answered.
        socks = []
        self.addCleanup(lambda: [c.close() for c in socks])
        for _ in range(1001):
            c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            socks.append(c)
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", self.port))
        fresh = socks[-1]
        poller = select.poll()
        for c in socks:
            poller.register(c, select.POLLOUT)
        up = set()
        deadline = time.monotonic() + 0.5
        while len(up) < len(socks) and time.monotonic() < deadline:
            for fd, ev in poller.poll(50):
                if ev & select.POLLOUT:
                    up.add(fd)
                    poller.unregister(fd)
        self.assertEqual(len(up), len(socks), "connections not up within 0.5 s")
        for c in socks[:-1]:
            c.send(b"\x00")
        fresh.setblocking(True)
        fresh.settimeout(5)
        fresh.sendall(framed(query("www.example.test", 0x7777)))
        answer = zonodtest.recv_framed(fresh)
        self.assertIsNotNone(answer)
        self.assertEqual(struct.unpack("!H", answer[:2])[0], 0x7777)
        self.assertEqual(answer[3] & 0x0F, 0)  # NOERROR
        self.assertEqual(struct.unpack("!H", answer[6:8])[0], 1)
        self.assertEqual(self.srv.stop(), 0)

if __name__ == "__main__":
    unittest.main()
