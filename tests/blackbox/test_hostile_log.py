"""What a remote sender can do to the log: names that carry line feeds and
terminal escapes are written in their presentation form (one message, one
line, no control octet), and a flood of refused requests adds only a
bounded amount to the log, with a line saying how many were left out.

The server is the real zonod95 on a free loopback port; the requests are
built byte by byte."""

import os
import re
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zonodtest  # noqa: E402

T_AXFR = 252
ZONE = """$ORIGIN example.test.
@ 3600 IN SOA ns hostmaster 1 3600 600 86400 300
@ 3600 IN NS ns
ns 3600 IN A 127.0.0.1
"""

LINE = re.compile(r"^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                  r"[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4} ")


def wire_labels(labels):
    return b"".join(bytes([len(x)]) + x for x in labels) + b"\0"


def query(labels, qtype, qid=0x1234):
    return struct.pack("!HHHHHH", qid, 0, 1, 0, 0, 0) + wire_labels(labels) + \
        struct.pack("!HH", qtype, 1)


class HostileLog(unittest.TestCase):

    def setUp(self):
        self.srv = zonodtest.start_server("primary example.test db.example\n", {"db.example": ZONE})
        self.addCleanup(self.srv.close)

    def log_bytes(self):
        with open(self.srv.log_path, "rb") as f:
            return f.read()

    def test_forged_line_stays_inside_its_message(self):
        forged = b"x\nJan  1 00:00:00 2026 primary zone \"evil.test\" loaded"
        labels = [forged, b"\x1b[31mred\x1b[0m", b"a b\"c\x7f\xff", b"test"]
        answer = zonodtest.udp_exchange(self.srv.port, query(labels, T_AXFR))
        self.assertIsNotNone(answer)
        self.assertEqual(answer[3] & 0x0F, 5)  # REFUSED
        self.assertTrue(self.srv.wait_log("rejected UDP AXFR from"), self.srv.log())

        data = self.log_bytes()
        for octet in data:
            self.assertTrue(octet == 0x0A or 0x20 <= octet < 0x7F,
                            "control or 8-bit octet %#x in the log:\n%r" % (octet, data))
        lines = data.decode("ascii").splitlines()
        for line in lines:
            self.assertRegex(line, LINE)
        self.assertFalse([ln for ln in lines if "evil.test" in ln and "rejected" not in ln], lines)
        rejected = [ln for ln in lines if "rejected UDP AXFR" in ln]
        self.assertEqual(len(rejected), 1, lines)
        # Dots inside a label keep their backslash; everything else outside
        # 0x21..0x7E, and the double quote, is a three-digit escape.
        self.assertIn('for "x\\010Jan\\032\\0321\\03200:00:00\\0322026\\032primary\\032zone'
                      '\\032\\034evil\\.test\\034\\032loaded.\\027[31mred\\027[0m.a\\032b'
                      '\\034c\\127\\255.test"', rejected[0])

    def test_flood_of_refused_transfers_adds_a_bounded_amount(self):
        before = len(self.log_bytes())
        count = 20000
        window = 200
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(s.close)
        s.settimeout(0.5)
        wire = query([b"example", b"test"], T_AXFR)
        answered = 0
        start = time.monotonic()
        for first in range(0, count, window):
            for _ in range(window):
                s.sendto(wire, ("127.0.0.1", self.srv.port))
            for _ in range(window):
                try:
                    s.recv(512)
                    answered += 1
                except socket.timeout:
                    break
        elapsed = time.monotonic() - start
        # Most were answered (a few may be lost to a full receive buffer).
        self.assertGreater(answered, count * 9 // 10)
        # A summary line follows once the interval of the last lines is over.
        summarised = self.srv.wait_log("like it were left out)", timeout=5)
        grown = len(self.log_bytes()) - before
        # A handful of lines and one summary per second of the flood: a few
        # KB, where one line per request would be well over a megabyte.
        allowed = max(6000, int((elapsed + 2) * 6 * 100))
        self.assertLess(grown, allowed, "log grew %d bytes in %.1f s:\n%s"
                        % (grown, elapsed, self.srv.log()[-3000:]))
        self.assertTrue(summarised, self.srv.log())
        summaries = re.findall(r"\((\d+) like it were left out\)", self.srv.log())
        self.assertGreater(sum(int(n) for n in summaries), count // 2)
        self.assertEqual(self.srv.stop(), 0)


if __name__ == "__main__":
    unittest.main()
