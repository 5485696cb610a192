"""Senders that vary their source address cannot grow the server: queries
from 200,000 distinct addresses over 127.0.0.0/8 leave its resident memory
within a few MB of where it started, because the per-address statistics
keep only the most recently seen addresses.

The server is the real zonod95 on a free loopback port; each query comes
from its own loopback address (set per datagram with IP_PKTINFO, which
needs no privilege)."""

import os
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zonodtest  # noqa: E402

ZONE = """$ORIGIN example.test.
@ 3600 IN SOA ns hostmaster 1 3600 600 86400 300
@ 3600 IN NS ns
ns 3600 IN A 127.0.0.1
www 3600 IN A 192.0.2.1
"""

ADDRESSES = 200000
BATCH = 250
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)   # Linux <linux/in.h>


def query(qid):
    return struct.pack("!HHHHHH", qid, 0, 1, 0, 0, 0) + \
        b"\x03www\x07example\x04test\x00" + struct.pack("!HH", 1, 1)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def source(i):
    """The i-th source address, spread over 127.1.0.0 to 127.255.255.255
    (every one of them is a local address)."""
    n = 0x10000 + i * 83  # 200,000 steps of 83 stay below 2 ** 24
    return "127.%d.%d.%d" % ((n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF)


@unittest.skipIf(os.environ.get("ZONOD_TSAN_BUILD"),
                 "the ThreadSanitizer build's shadow memory grows with every thread's accesses")
class ManyAddresses(unittest.TestCase):

    def setUp(self):
        env = {}
        # The sanitizer build keeps freed memory aside for a while; that
        # would hide what the server holds, so keep it small here.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + \
            "quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
        self.srv = zonodtest.start_server("primary example.test db.example\n", {"db.example": ZONE},
                                          env=env)
        self.addCleanup(self.srv.close)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.sock.close)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind(("0.0.0.0", 0))
        self.sock.settimeout(2)

    def ask_from(self, addrs):
        """One query from each address; the number answered.  One socket
        sends them all, each datagram with its own source address (any
        address of 127.0.0.0/8 is local), and takes every answer."""
        answered = 0
        for i, a in enumerate(addrs):
            info = struct.pack("@i4s4s", 0, socket.inet_aton(a), b"\0" * 4)
            self.sock.sendmsg([query(i & 0xFFFF)], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0,
                              ("127.0.0.1", self.srv.port))
        deadline = time.monotonic() + 5
        while answered < len(addrs) and time.monotonic() < deadline:
            try:
                if len(self.sock.recv(512)) > 12:
                    answered += 1
            except socket.timeout:
                break
        return answered

    def test_rss_stays_flat(self):
        # Warm up from a few addresses, so that what start-up and the first
        # answers allocate is in the starting figure.
        for _ in range(20):
            self.assertEqual(self.ask_from(["127.0.0.%d" % k for k in range(2, 52)]), 50)
        start = rss_kib(self.srv.pid)
        answered = 0
        for first in range(0, ADDRESSES, BATCH):
            answered += self.ask_from([source(i) for i in range(first, min(ADDRESSES, first + BATCH))])
        self.assertGreater(answered, ADDRESSES * 95 // 100)
        grown = rss_kib(self.srv.pid) - start
        # The default keeps 10,000 addresses: about a megabyte.  One record
        # for each of 200,000 addresses would be well over 15 MB.
        self.assertLess(grown, 5 * 1024, "RSS grew by %d KiB" % grown)
        self.assertEqual(self.srv.stop(), 0)


if __name__ == "__main__":
    unittest.main()
