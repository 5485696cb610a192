"""Senders that vary their source address cannot grow the server: queries
from 200,000 distinct addresses over 127.0.0.0/8 leave its resident memory
within a few MB of where it started, because the per-address statistics
keep only the most recently seen addresses.

The server is the real zonod95 on a free loopback port; each query comes
from a socket bound to its own loopback address."""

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
    (every one of them is a local address that a socket can take)."""
    n = 0x10000 + i * 83  # 200,000 steps of 83 stay below 2 ** 24
    return "127.%d.%d.%d" % ((n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF)



def start_server(boot, files, **kw):
    """zonod95 with the boot file's lines after a "directory" line naming
    its Windows directory, where the zone files are."""
    srv = zonodtest.Server(boot=None, files=files, **kw)
    srv.write("ZONOD.BOOT", "directory %s\n%s" % (srv.windir, boot))
    try:
        srv.start()
    except Exception:
        srv.close()
        raise
    return srv

class ManyAddresses(unittest.TestCase):

    def setUp(self):
        env = {}
        # The sanitizer build keeps freed memory aside for a while; that
        # would hide what the server holds, so keep it small here.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + \
            "quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
        self.srv = start_server("primary example.test db.example\n", {"db.example": ZONE}, env=env)
        self.addCleanup(self.srv.close)

    def ask_from(self, addrs):
        """One query from each address; the number answered."""
        socks = []
        try:
            for i, a in enumerate(addrs):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind((a, 0))
                s.sendto(query(i & 0xFFFF), ("127.0.0.1", self.srv.port))
            answered = 0
            deadline = time.monotonic() + 5
            for s in socks:
                s.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    if len(s.recv(512)) > 12:
                        answered += 1
                except socket.timeout:
                    pass
            return answered
        finally:
            for s in socks:
                s.close()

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
