"""Names longer than 255 octets are a format error: the answer is the bare
12-byte header with FORMERR, which an independent client parses, over UDP
and TCP; a name of exactly 255 octets is answered as usual.

The server is the real zonod95 on a free loopback port; the requests are
built byte by byte and the answers parsed with dnspython."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zonodtest  # noqa: E402
import dns.message  # noqa: E402
import dns.rcode  # noqa: E402

ZONE = """$ORIGIN example.test.
@ 3600 IN SOA ns hostmaster 1 3600 600 86400 300
@ 3600 IN NS ns
ns 3600 IN A 127.0.0.1
"""

HEADER = bytes.fromhex("123400000001000000000000")
QTAIL = bytes.fromhex("00010001")


def labels(lengths, fill=b"x"):
    return b"".join(bytes([n]) + fill * n for n in lengths) + b"\0"


# Three labels of 63 "x" and one of 62 "y": 256 octets with the root.
NAME_256 = b"".join(bytes([63]) + b"x" * 63 for _ in range(3)) + bytes([62]) + b"y" * 62 + b"\0"
NAME_255 = labels([63, 63, 63, 61])


class LongNames(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.srv = zonodtest.start_server("primary example.test db.example\n", {"db.example": ZONE})

    @classmethod
    def tearDownClass(cls):
        try:
            assert cls.srv.stop() == 0
        finally:
            cls.srv.close()

    def exchange(self, wire, tcp):
        if tcp:
            got = zonodtest.tcp_exchange(self.srv.port, zonodtest.frame(wire))
            self.assertEqual(len(got), 1)
            return got[0]
        got = zonodtest.udp_exchange(self.srv.port, wire)
        self.assertIsNotNone(got)
        return got

    def test_names_over_255_octets_are_format_errors(self):
        self.assertEqual(len(NAME_256), 256)
        # A zero octet inside a label takes another path through the server.
        with_zero = bytearray(NAME_256)
        with_zero[5] = 0
        cases = [
            ("256-octet question", HEADER + NAME_256 + QTAIL),
            ("257-octet question", HEADER + labels([63, 63, 63, 63]) + QTAIL),
            ("256 octets, zero octet inside", HEADER + bytes(with_zero) + QTAIL),
            # An inverse query whose answer record's owner is 256 octets.
            ("256-octet owner", bytes.fromhex("123408000000000100000000") + NAME_256 +
             struct.pack("!HHIH", 1, 1, 3600, 4) + bytes([192, 0, 2, 1])),
        ]
        for what, wire in cases:
            for tcp in (False, True):
                with self.subTest(what=what, tcp=tcp):
                    answer = self.exchange(wire, tcp)
                    self.assertEqual(len(answer), 12, answer.hex())
                    msg = dns.message.from_wire(answer)
                    self.assertEqual(msg.id, 0x1234)
                    self.assertEqual(msg.rcode(), dns.rcode.FORMERR)
                    self.assertEqual((len(msg.question), len(msg.answer), len(msg.authority),
                                      len(msg.additional)), (0, 0, 0, 0))

    def test_name_of_255_octets_is_answered(self):
        wire = HEADER + NAME_255 + QTAIL
        for tcp in (False, True):
            with self.subTest(tcp=tcp):
                answer = self.exchange(wire, tcp)
                msg = dns.message.from_wire(answer)
                self.assertNotEqual(msg.rcode(), dns.rcode.FORMERR)
                self.assertEqual(len(msg.question), 1)
                self.assertEqual(len(msg.question[0].name.to_wire()), 255)


if __name__ == "__main__":
    unittest.main()
