"""Requests at the edges: the version query, the fake inverse query,
malformed requests (FORMERR), unsupported opcodes (NOTIMP), zone transfer
requests that are refused, per-zone access lists, query logging and the
recursion switch.

The server is the real zonod95 on a free loopback port; requests are
built byte by byte where the case needs it, and sent from several loopback
source addresses (127.0.0.0/8) to exercise address lists."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
from bbutil import ask, ask_raw, question, raw_header  # noqa: E402
from bbutil import ServerCase  # noqa: E402
from test_answers import n, ZONE_SOA  # noqa: E402

T_A, T_MX, T_TXT, T_AXFR = 1, 15, 16, 252
C_IN, C_CHAOS = 1, 3
OPCODE_SHIFT = 11
F_QR = 0x8000

VERSION_OWNER = b"\x07VERSION\x06DOVREL\x00"


def iquery(rtype=T_A, rdata=bytes([192, 0, 2, 80]), qd=0, an=1, trailing=b""):
    """An inverse query: no question, one answer record whose data is the
    value asked about."""
    rr = b"\x00" + struct.pack("!HHIH", rtype, C_IN, 3600, len(rdata)) + rdata
    return raw_header(qid=0x5151, flags=1 << OPCODE_SHIFT, qd=qd, an=an) + \
        (question(n("www")) if qd else b"") + rr + trailing


class Edges(ServerCase):

    BOOT = ["primary example.test db.example",
            "primary secure.test db.secure",
            "primary open.test db.open",
            "primary net.test db.net",
            "primary mask.test db.mask",
            "options fake-iquery query-log",
            "xfrnets 127.0.0.2&255.255.255.255"]
    FILES = ["db.example", "db.secure", "db.open", "db.net", "db.mask"]

    # ------------------------------------------------------------ version

    def test_version_query(self):
        for name in ("VERSION.DOVREL", "version.dovrel", "Version.Dovrel."):
            with self.subTest(name=name):
                wire = raw_header(qid=77) + question(name, T_TXT, C_CHAOS)
                r = ask_raw(self.port, wire)
                self.assertIsNotNone(r)
                self.assertAnswer(r, "NOERROR", True)
                self.assertEqual(r.counts, (1, 1, 0, 0), repr(r))
                rrset = r.msg.answer[0]
                self.assertEqual(rrset.rdclass, bbutil.dns.rdataclass.CH)
                self.assertEqual(rrset.rdtype, bbutil.dns.rdatatype.TXT)
                self.assertEqual(rrset.ttl, 0)
                self.assertEqual(rrset.name, bbutil.dns.name.from_text("version.dovrel"))
                text = b"".join(rrset[0].strings).decode("latin-1")
                self.assertIn("zonod95", text)
                # the owner is written out in full right after the question
                self.assertEqual(r.wire[len(wire):len(wire) + len(VERSION_OWNER)], VERSION_OWNER)

    def test_version_name_in_other_class_or_type_is_an_ordinary_name(self):
        for qtype, qclass in ((T_TXT, C_IN), (T_A, C_CHAOS)):
            with self.subTest(qtype=qtype, qclass=qclass):
                r = ask_raw(self.port, raw_header() + question("version.dovrel", qtype, qclass))
                self.assertIsNotNone(r)
                self.assertEqual(r.ancount, 0, repr(r))
                # no zone of ours covers it and no server is known
                self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "SERVFAIL", repr(r))

    # ------------------------------------------------------------ inverse query

    def test_fake_inverse_query(self):
        wire = iquery()
        r = ask_raw(self.port, wire)
        self.assertIsNotNone(r)
        self.assertEqual(r.opcode, 1)
        self.assertTrue(r.flag("QR"))
        self.assertEqual(r.rcode, 0, repr(r))
        self.assertEqual(r.counts, (1, 1, 0, 0), repr(r))
        q = r.msg.question[0]
        self.assertEqual(q.name.labels, (b"[192", b"0", b"2", b"80]", b""))
        self.assertEqual((q.rdtype, q.rdclass), (T_A, C_IN))
        # the answer record is the one sent, unchanged
        self.assertTrue(r.wire.endswith(wire[12:]), repr(r))
        # query logging shows the address asked about
        self.assertTrue(self.srv.wait_log("XX /127.0.0.1/192.0.2.80/-A"), self.srv.log_text())

    def test_inverse_query_errors(self):
        cases = [  # (request, rcode)
            (iquery(rtype=T_MX, rdata=b"\x00\x0a\x00"), "REFUSED"),    # only A is answered
            (iquery(qd=1), "FORMERR"),                                 # counts wrong
            (iquery(an=2), "FORMERR"),
            (iquery(trailing=b"\x00"), "FORMERR"),                     # record does not end the message
            (iquery()[:-2], "FORMERR"),                                # record cut short
        ]
        for wire, rcode in cases:
            with self.subTest(wire=wire.hex()):
                r = ask_raw(self.port, wire)
                self.assertIsNotNone(r, "no answer")
                self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), rcode, repr(r))
                self.assertTrue(r.flag("QR"))
                if rcode == "FORMERR":
                    self.assertEqual(r.counts, (0, 0, 0, 0), repr(r))

    # ------------------------------------------------------------ malformed

    def test_formerr(self):
        www = question(n("www"))
        rr = www[:-4] + struct.pack("!HHIH", T_A, C_IN, 60, 4) + bytes(4)
        cases = [
            ("two questions", raw_header(qd=2) + www + www),
            ("no question", raw_header(qd=0)),
            ("answer count", raw_header(an=1) + www + rr),
            ("authority count", raw_header(ns=1) + www + rr),
            ("name runs past the end", raw_header() + b"\x10abc"),
            ("type and class missing", raw_header() + www[:-3]),
            ("pointer loop", raw_header() + b"\xc0\x0c" + struct.pack("!HH", T_A, C_IN)),
            ("bad label type", raw_header() + b"\x41abc\x00" + struct.pack("!HH", T_A, C_IN)),
        ]
        for what, wire in cases:
            with self.subTest(what):
                r = ask_raw(self.port, wire)
                self.assertIsNotNone(r, "no answer")
                self.assertEqual(r.id, 0x1234)
                self.assertTrue(r.flag("QR"))
                self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "FORMERR", repr(r))
                # the header counts what the answer holds: nothing beyond a
                # question (a client must be able to parse the error)
                self.assertIsNotNone(r.msg, "FORMERR answer does not parse: " + r.wire.hex())
                self.assertEqual(r.counts[1:], (0, 0, 0), repr(r))
                if what in ("two questions", "no question", "answer count", "authority count"):
                    self.assertEqual(r.counts[0], 0, repr(r))

    def test_notimp(self):
        for opcode in (2, 3, 5, 15):     # 4 is NOTIFY (test_notify)
            with self.subTest(opcode=opcode):
                wire = raw_header(qid=900 + opcode, flags=opcode << OPCODE_SHIFT) + question(n("www"))
                r = ask_raw(self.port, wire)
                self.assertIsNotNone(r, "no answer")
                self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "NOTIMP", repr(r))
                self.assertEqual((r.id, r.opcode), (900 + opcode, opcode))
                self.assertTrue(r.flag("QR"))
                self.assertEqual(r.counts, (0, 0, 0, 0))
                self.assertEqual(len(r.wire), 12, "the answer is the bare header")

    def test_trailing_bytes_after_the_question_are_ignored(self):
        wire = raw_header(qid=4321) + question(n("www")) + b"junk!"
        r = ask_raw(self.port, wire)
        self.assertIsNotNone(r)
        self.assertAnswer(r, "NOERROR", True, {(n("www"), "A", "192.0.2.80")})

    def test_datagrams_that_get_no_answer(self):
        cases = [
            ("wake-up byte", b"\x00"),
            ("one byte", b"\x07"),
            ("eleven bytes", raw_header()[:11]),
            ("a response", raw_header(qid=999, flags=F_QR) + question(n("www"))),
        ]
        for what, wire in cases:
            with self.subTest(what):
                self.assertIsNone(bbutil.udp_exchange(self.port, wire, timeout=0.5))
                # and the server goes on answering
                self.assertEqual(ask(self.port, n("www")).rcode, 0)

    def test_mutated_requests_do_not_hurt(self):
        # a bounded, repeatable run of damaged requests (bytes changed,
        # cut, counts changed, opcodes and flags at random), then the
        # server still answers
        import random
        import socket
        rnd = random.Random(95)
        seeds = [bbutil.make_query(q, t) for q, t in
                 ((n("www"), "A"), (n("c1"), "A"), (n("mxbig"), "MX"), (n("foo.wild"), "ANY"),
                  (n("host.deleg"), "A"), ("www.secure.test.", "A"))] + [iquery()]
        answers = 0
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((bbutil.LOOPBACK, 0))
            s.setblocking(False)
            for i in range(3000):
                m = bytearray(rnd.choice(seeds))
                for _ in range(rnd.randint(1, 4)):
                    k = rnd.randrange(len(m))
                    m[k] = rnd.randrange(256)
                if rnd.random() < 0.3:
                    m = m[:rnd.randrange(1, len(m) + 1)]
                if rnd.random() < 0.2:
                    m += bytes(rnd.randrange(256) for _ in range(rnd.randint(1, 40)))
                if len(m) > 2:
                    m[2] &= 0x7F      # a request, not a response
                s.sendto(bytes(m), (bbutil.LOOPBACK, self.port))
                if i % 50 == 49:      # pace the sender and drain the answers
                    bbutil.wait_until(lambda: False, 0.005)
                    try:
                        while s.recv(4096):
                            answers += 1
                    except BlockingIOError:
                        pass
        for i in range(20):
            m = bytearray(rnd.choice(seeds))
            m[rnd.randrange(len(m))] = rnd.randrange(256)
            bbutil.tcp_exchange(self.port, bytes(m), timeout=0.3)
        self.assertTrue(self.srv.alive(), self.srv.log_text()[-2000:])
        self.assertGreater(answers, 300, "the damaged requests were mostly answered")
        self.assertEqual(ask(self.port, n("www")).section("answer"), {(n("www"), "A", "192.0.2.80")})

    # ------------------------------------------------------------ zone transfers

    def test_axfr_over_udp_is_refused(self):
        r = ask_raw(self.port, raw_header(qid=31) + question("example.test", T_AXFR))
        self.assertIsNotNone(r)
        self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "REFUSED", repr(r))
        self.assertEqual(r.ancount, 0)
        self.assertTrue(self.srv.wait_log('rejected UDP AXFR from [127.0.0.1].'), self.srv.log_text())
        self.assertRegex(self.srv.log_text(),
                         r'rejected UDP AXFR from \[127\.0\.0\.1\]\.\d+ for "example\.test"')

    def test_axfr_from_outside_the_transfer_list_is_refused(self):
        r = ask_raw(self.port, raw_header(qid=32) + question("example.test", T_AXFR), tcp=True)
        self.assertIsNotNone(r, "no answer over TCP")
        self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "REFUSED", repr(r))
        self.assertEqual(r.ancount, 0)
        self.assertTrue(self.srv.wait_log("unapproved AXFR from [127.0.0.1]."), self.srv.log_text())
        self.assertRegex(self.srv.log_text(),
                         r"unapproved AXFR from \[127\.0\.0\.1\]\.\d+ for example\.test")

    def test_axfr_of_a_name_that_is_not_a_zone_is_refused(self):
        # 127.0.0.2 is on the transfer list, but www is not a zone's apex
        r = ask_raw(self.port, raw_header(qid=33) + question(n("www"), T_AXFR), tcp=True,
                    source="127.0.0.2")
        self.assertIsNotNone(r, "no answer over TCP")
        self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "REFUSED", repr(r))
        self.assertEqual(r.ancount, 0)

    def test_approved_axfr_sends_the_zone(self):
        want = bbutil.zone_file_records(os.path.join(bbutil.ZONES, "db.example"), "example.test")
        got = bbutil.axfr_records(self.port, "example.test", source="127.0.0.2")
        self.assertEqual(got, want)

    # ------------------------------------------------------------ odd names

    def test_zero_byte_inside_a_label(self):
        # a label may hold any byte, 0 included; the name must not be taken
        # for the shorter name before that byte
        def labels_query(labels):
            return raw_header(qid=61) + b"".join(bytes([len(x)]) + x for x in labels) + \
                b"\0" + struct.pack("!HH", T_A, C_IN)

        # www.example.test\000x. lies in no zone of ours
        r = ask_raw(self.port, labels_query([b"www", b"example", b"test\x00x"]))
        self.assertIsNotNone(r)
        self.assertEqual(r.ancount, 0, "answered for another name: %r" % r)
        self.assertFalse(r.flag("AA"), repr(r))
        # www\000x.example.test. lies in example.test and does not exist:
        # a name error (or FORMERR, for a server that refuses such names)
        r = ask_raw(self.port, labels_query([b"www\x00x", b"example", b"test"]))
        self.assertIsNotNone(r)
        self.assertIn(bbutil.dns.rcode.to_text(r.rcode), ("NXDOMAIN", "FORMERR"), repr(r))
        self.assertEqual(r.ancount, 0, repr(r))
        if r.rcode == 3:
            self.assertTrue(r.flag("AA"), repr(r))
            self.assertEqual(r.section("authority"), ZONE_SOA, repr(r))

    # ------------------------------------------------------------ access lists

    def test_zone_access_lists(self):
        cases = [  # (qname, qtype, source, rcode)
            ("www.secure.test.", "A", "127.0.0.1", "REFUSED"),     # list: 10.0.0.0/8
            ("secure.test.", "SOA", "127.0.0.1", "REFUSED"),
            ("secure_zone.secure.test.", "TXT", "127.0.0.1", "REFUSED"),
            ("www.open.test.", "A", "127.0.0.1", "NOERROR"),       # list: host 127.0.0.1
            ("www.open.test.", "A", "127.0.0.2", "REFUSED"),
            ("www.net.test.", "A", "127.0.1.5", "NOERROR"),        # list: 127.0.1.0/24, host 127.0.0.2
            ("www.net.test.", "A", "127.0.0.2", "NOERROR"),
            ("www.net.test.", "A", "127.0.0.1", "REFUSED"),
            ("www.net.test.", "A", "127.0.2.1", "REFUSED"),
            ("www.mask.test.", "A", "127.0.2.77", "NOERROR"),      # list: 127.0.2.9 masked to /24
            ("www.mask.test.", "A", "127.0.0.1", "REFUSED"),
            (n("www"), "A", "127.0.0.9", "NOERROR"),              # zone without a list
        ]
        for qname, qtype, source, rcode in cases:
            with self.subTest(qname=qname, source=source):
                r = ask(self.port, qname, qtype, source=source)
                self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), rcode, repr(r))
                if rcode == "REFUSED":
                    self.assertEqual(r.ancount, 0, repr(r))
                else:
                    self.assertTrue(r.ancount >= 1 and r.flag("AA"), repr(r))
        self.assertTrue(self.srv.wait_log("Unauthorized request www.secure.test from [127.0.0.1]."),
                        self.srv.log_text())

    def test_access_list_over_tcp(self):
        r = ask(self.port, "www.secure.test.", "A", tcp=True)
        self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "REFUSED", repr(r))

    # ------------------------------------------------------------ misc

    def test_query_log(self):
        ask(self.port, n("txt"), "TXT", source="127.0.0.7")
        self.assertTrue(self.srv.wait_log("XX /127.0.0.7/txt.example.test/TXT"), self.srv.log_text())
        ask(self.port, ".", "NS", source="127.0.0.7")      # the root is written "."
        self.assertTrue(self.srv.wait_log("XX /127.0.0.7/./NS"), self.srv.log_text())

    def test_class_any_is_not_authoritative(self):
        r = ask(self.port, n("www"), "A", qclass="ANY")
        self.assertEqual(r.rcode, 0, repr(r))
        self.assertFalse(r.flag("AA"), repr(r))
        self.assertEqual(r.section("answer"), {(n("www"), "A", "192.0.2.80")})

    def test_name_outside_every_zone(self):
        # no zone covers it and no root servers are known
        for rd in (False, True):
            with self.subTest(rd=rd):
                r = ask(self.port, "host.elsewhere.invalid.", "A", rd=rd)
                self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "SERVFAIL", repr(r))
                self.assertFalse(r.flag("AA"))
                self.assertEqual(r.ancount, 0)


class RejectedZone(ServerCase):
    """A primary zone whose file has an error is rejected: the server serves
    nothing of it, not even the records read before the error."""

    BOOT = ["primary example.test db.example", "primary bad.test db.bad"]
    FILES = ["db.example", "db.bad"]

    def test_nothing_of_it_is_answered(self):
        cases = [("nosuch.bad.test.", "A"), ("x.y.bad.test.", "MX"),
                 ("www.bad.test.", "A"), ("bad.test.", "SOA"), ("bad.test.", "NS")]
        for qname, qtype in cases:
            with self.subTest(qname=qname, qtype=qtype):
                r = ask(self.port, qname, qtype)
                self.assertFalse(r.flag("AA"), repr(r))
                self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "SERVFAIL", repr(r))
                self.assertEqual((r.ancount, r.nscount), (0, 0), repr(r))
        self.assertIn('primary zone "bad.test" rejected due to errors', self.srv.log_text())
        # the other zone is served as before
        r = ask(self.port, n("www"), "A")
        self.assertTrue(r.flag("AA") and r.ancount == 1, repr(r))


class NoRecursion(ServerCase):

    BOOT = ["primary example.test db.example", "options no-recursion"]
    FILES = ["db.example"]

    def test_recursion_not_available(self):
        r = ask(self.port, n("www"), "A", rd=True)
        self.assertEqual(r.rcode, 0)
        self.assertTrue(r.flag("RD"))
        self.assertFalse(r.flag("RA"), repr(r))

    def test_referral_even_with_rd(self):
        r = ask(self.port, n("host.deleg"), "A", rd=True)
        self.assertAnswer(r, "NOERROR", False, set(),
                          {(n("deleg"), "NS", n("ns.deleg")), (n("deleg"), "NS", n("ns2.deleg"))})

    def test_inverse_query_refused_without_fake_iquery(self):
        r = ask_raw(self.port, iquery())
        self.assertIsNotNone(r)
        self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "REFUSED", repr(r))

    def test_negative_answer_unchanged(self):
        r = ask(self.port, n("nosuch"), "A")
        self.assertAnswer(r, "NXDOMAIN", True, set(), ZONE_SOA)


class CommandLineNoRecursion(ServerCase):

    ARGS = ("-r",)

    def test_dash_r_turns_recursion_off(self):
        r = ask(self.port, n("www"), "A", rd=True)
        self.assertFalse(r.flag("RA"), repr(r))
        self.assertEqual(r.section("answer"), {(n("www"), "A", "192.0.2.80")})


if __name__ == "__main__":
    unittest.main()
