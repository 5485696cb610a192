"""EDNS(0) as the server answers it: the OPT record of the answer, BADVERS,
malformed OPT records, the UDP size agreed with the client and truncation,
DNS cookies and the settings that change them.

The server is the real zonod95 on a free loopback port, asked with
dnspython (messages built with EDNS options, or byte by byte where the
case is malformed) and kdig."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
from bbutil import ask_raw, question, raw_header, ServerCase  # noqa: E402
from bbutil import dns  # noqa: E402
import dns.edns  # noqa: E402
import dns.message  # noqa: E402

T_A, T_OPT, T_TXT = 1, 41, 16
C_IN = 1
COOKIE = 10
ZONE = "example.test."

# A zone with one name whose TXT answer takes about 3000 bytes.
BIG_TXT = ['big IN TXT "%s"' % (("%02d" % i) * 95) for i in range(15)]
ZONE_TEXT = "\n".join([
    "$TTL 300",
    "@ IN SOA ns hostmaster 1 3600 600 86400 300",
    "@ IN NS ns",
    "ns IN A 127.0.0.1",
    "www IN A 192.0.2.1",
] + BIG_TXT) + "\n"


def opt_rr(payload=1232, ext_rcode=0, version=0, flags=0, options=b"", owner=b"\x00"):
    ttl = (ext_rcode << 24) | (version << 16) | flags
    return owner + struct.pack("!HHIH", T_OPT, payload, ttl, len(options)) + options


def option(code, data):
    return struct.pack("!HH", code, len(data)) + data


def query(qname, qtype="A", payload=1232, options=(), flags=0, version=0):
    q = dns.message.make_query(qname, qtype, use_edns=False)
    q.use_edns(edns=version, ednsflags=flags, payload=payload, options=list(options))
    q.flags = 0
    return q


def exchange(port, q, tcp=False):
    r = ask_raw(port, q.to_wire(), tcp=tcp)
    if r is None:
        raise AssertionError("no answer to\n%s" % q)
    return r


def cookie_option(r):
    for o in r.msg.options:
        if o.otype == COOKIE:
            return o
    return None


class Responder(ServerCase):

    BOOT = ["primary example.test db.example"]
    FILES = []
    EXTRA_FILES = {"db.example": ZONE_TEXT}

    def test_compliance_table(self):
        """Each query of the table, and what the answer must be: its RCODE
        (extended), whether it holds an OPT record and what that says."""
        www = "www." + ZONE
        cc = bytes(range(1, 9))
        cases = [
            # what, query, rcode, OPT expected, DO echoed
            ("plain", dns.message.make_query(www, "A", use_edns=False), "NOERROR", False, False),
            ("EDNS 0", query(www), "NOERROR", True, False),
            ("EDNS 1", query(www, version=1), "BADVERS", True, False),
            ("unknown option", query(www, options=[dns.edns.GenericOption(65001, b"xyz")]),
             "NOERROR", True, False),
            ("unknown flags", query(www, flags=0x4001), "NOERROR", True, False),
            ("DO", query(www, flags=dns.flags.DO), "NOERROR", True, True),
            ("client cookie", query(www, options=[dns.edns.GenericOption(COOKIE, cc)]),
             "NOERROR", True, False),
        ]
        for what, q, rcode, has_opt, do in cases:
            for tcp in (False, True):
                with self.subTest(what, tcp=tcp):
                    q.flags = 0
                    r = exchange(self.port, q, tcp=tcp)
                    self.assertIsNotNone(r.msg, r.wire.hex())
                    self.assertEqual(dns.rcode.to_text(r.msg.rcode()), rcode, repr(r))
                    self.assertEqual(r.msg.edns >= 0, has_opt, repr(r))
                    if rcode == "NOERROR":
                        self.assertEqual(r.section("answer"), {(www, "A", "192.0.2.1")})
                    else:
                        self.assertEqual(r.counts[:3], (1, 0, 0), repr(r))
                    if not has_opt:
                        continue
                    self.assertEqual(r.msg.edns, 0)
                    self.assertEqual(r.msg.payload, 1232)
                    # only DO is echoed; other flags and options are not
                    self.assertEqual(r.msg.ednsflags & 0xFFFF, dns.flags.DO if do else 0, repr(r))
                    kinds = [o.otype for o in r.msg.options]
                    self.assertEqual(kinds, [COOKIE] if what == "client cookie" else [], repr(r))
                    if what == "client cookie":
                        data = cookie_option(r).to_wire()
                        self.assertEqual(len(data), 24)
                        self.assertEqual(data[:8], cc)
                        self.assertEqual(data[8:12], b"\x01\x00\x00\x00", "version 1, reserved 0")

    def test_zone_transfer(self):
        """An AXFR asked with EDNS opens and closes with an SOA answer that
        carries our OPT record (DO echoed); asked without, no message has
        one.  Every record of the zone arrives either way."""
        import socket
        for use_edns, flags in ((False, 0), (True, 0), (True, dns.flags.DO)):
            with self.subTest(edns=use_edns, do=bool(flags)):
                if use_edns:
                    q = query(ZONE, "AXFR", flags=flags)
                else:
                    q = dns.message.make_query(ZONE, "AXFR", use_edns=False)
                q.flags = 0
                wire = q.to_wire()
                msgs = []
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                    s.sendall(struct.pack("!H", len(wire)) + wire)
                    soas = 0
                    while soas < 2:
                        data = bbutil.tcp_read_message(s)
                        m = dns.message.from_wire(data, xfr=True, origin=None,
                                                  one_rr_per_rrset=True)
                        msgs.append(m)
                        soas += sum(1 for rr in m.answer if rr.rdtype == dns.rdatatype.SOA)
                opts = [m.edns >= 0 for m in msgs]
                self.assertEqual(opts[0], use_edns)
                self.assertEqual(opts[-1], use_edns)
                for m in msgs:
                    if m.edns >= 0:
                        self.assertEqual(m.edns, 0)
                        self.assertEqual(m.ednsflags & 0xFFFF, flags)
                names = {rr.name.to_text() for m in msgs for rr in m.answer}
                self.assertIn("big." + ZONE, names)
                self.assertIn("www." + ZONE, names)

    def test_malformed_opt(self):
        www = question("www." + ZONE)
        rr_a = www[:-4] + struct.pack("!HHIH", T_A, C_IN, 60, 4) + bytes(4)
        cases = [
            ("two OPT records", raw_header(ar=2) + www + opt_rr() + opt_rr()),
            ("OPT in the answer section", raw_header(an=1) + www + opt_rr()),
            ("OPT in the authority section", raw_header(ns=1) + www + opt_rr()),
            ("OPT owner not the root", raw_header(ar=1) + www + opt_rr(owner=b"\x01x\x00")),
            ("option overruns the record", raw_header(ar=1) + www +
             opt_rr(options=struct.pack("!HH", 65001, 9) + b"abc")),
            ("cookie of a bad length", raw_header(ar=1) + www +
             opt_rr(options=option(COOKIE, bytes(5)))),
            ("A record beside the OPT", raw_header(ar=2) + www + opt_rr() + rr_a),
        ]
        for what, wire in cases:
            with self.subTest(what):
                r = ask_raw(self.port, wire)
                self.assertIsNotNone(r, "no answer")
                self.assertEqual(r.rcode, dns.rcode.FORMERR, repr(r))
                self.assertEqual(r.counts[1:3], (0, 0), repr(r))

    def test_udp_size_agreed(self):
        """Against a 3000-byte answer: TC exactly when it does not fit the
        smaller of the client's payload and ours (1232), never below 512,
        and no datagram larger than that."""
        for payload in (0, 511, 512, 1232, 4096, 65535):
            with self.subTest(payload=payload):
                r = exchange(self.port, query("big." + ZONE, "TXT", payload=payload))
                limit = max(512, min(payload, 1232))
                self.assertLessEqual(len(r.wire), limit)
                self.assertTrue(r.flag("TC"), repr(r))
                self.assertEqual(r.msg.edns, 0, "a truncated answer keeps its OPT record")
        # over TCP the whole answer, with its OPT record
        r = exchange(self.port, query("big." + ZONE, "TXT", payload=512), tcp=True)
        self.assertFalse(r.flag("TC"))
        self.assertEqual(len(r.records("answer", "TXT")), 15)
        self.assertEqual(r.msg.edns, 0)

    def test_cookies(self):
        cc = b"\xaa" * 8
        first = exchange(self.port, query("www." + ZONE, options=[dns.edns.GenericOption(COOKIE, cc)]))
        full = cookie_option(first).to_wire()
        self.assertEqual(full[:8], cc)
        # a valid server cookie sent back is accepted: the answer carries it again
        again = exchange(self.port, query("www." + ZONE, options=[dns.edns.GenericOption(COOKIE, full)]))
        self.assertEqual(again.msg.rcode(), dns.rcode.NOERROR)
        self.assertEqual(cookie_option(again).to_wire(), full)
        # a server cookie that is not ours is answered too, with a fresh one
        forged = cc + b"\x01\x00\x00\x00" + full[12:16] + b"\x00" * 8
        r = exchange(self.port, query("www." + ZONE, options=[dns.edns.GenericOption(COOKIE, forged)]))
        self.assertEqual(r.msg.rcode(), dns.rcode.NOERROR)
        self.assertEqual(cookie_option(r).to_wire()[:8], cc)
        self.assertNotEqual(cookie_option(r).to_wire(), forged)
        # the cookie is bound to the client address
        other = ask_raw(self.port, query("www." + ZONE, options=[
            dns.edns.GenericOption(COOKIE, full)]).to_wire(), source="127.0.0.2")
        self.assertNotEqual(cookie_option(other).to_wire(), full)

    def test_kdig(self):
        r = bbutil.kdig(self.port, "www." + ZONE, "A", "+edns=0", "+cookie", "+dnssec")
        self.assertIn("status: NOERROR", r.stdout)
        self.assertIn("flags: do; UDP size: 1232 B", r.stdout)
        self.assertIn("COOKIE:", r.stdout)
        self.assertNotIn("WARNING", r.stdout + r.stderr)
        r = bbutil.kdig(self.port, "www." + ZONE, "A", "+edns=1", "+nocookie")
        self.assertIn("status: BADVERS", r.stdout)


class Settings(unittest.TestCase):
    """The payload size and cookie settings of the boot file."""

    def start(self, *lines):
        srv = bbutil.start_zonod(["primary example.test db.example", *lines], [],
                                 extra_files={"db.example": ZONE_TEXT})
        self.addCleanup(srv.cleanup)
        return srv

    def test_payload_size(self):
        srv = self.start("limit edns-udp-size 4096")
        for payload, tc in ((1232, True), (4096, False), (65535, False)):
            with self.subTest(payload=payload):
                r = exchange(srv.port, query("big." + ZONE, "TXT", payload=payload))
                self.assertEqual(r.msg.payload, 4096)
                self.assertEqual(r.flag("TC"), tc, repr(r))
                self.assertLessEqual(len(r.wire), min(payload, 4096))
                if not tc:
                    self.assertEqual(len(r.records("answer", "TXT")), 15)
                    self.assertGreater(len(r.wire), 3000)

    def test_payload_size_out_of_range(self):
        for text, used in (("100", 512), ("65535", 4096)):
            with self.subTest(text=text):
                srv = self.start("limit edns-udp-size " + text)
                r = exchange(srv.port, query("www." + ZONE, payload=65535))
                self.assertEqual(r.msg.payload, used)
                self.assertIn("limit edns-udp-size %s out of 512..4096, %d used" % (text, used),
                              srv.log_text())

    def test_bad_cookie_secret_is_reported_not_logged(self):
        srv = self.start("cookie-secret 0123456789abcdef0123456789abcdeZ")
        self.assertIn("cookie-secret needs 32 hex digits", srv.log_text())
        self.assertNotIn("0123456789abcdef", srv.log_text())
        # the random secret of the start stays in use
        r = exchange(srv.port, query("www." + ZONE, options=[dns.edns.GenericOption(COOKIE, b"\x22" * 8)]))
        self.assertEqual(len(cookie_option(r).to_wire()), 24)

    def test_cookie_secret_and_switch(self):
        secret = "0123456789abcdef0123456789abcdef"
        a = self.start("cookie-secret " + secret)
        b = self.start("cookie-secret " + secret.upper())
        c = self.start("cookie-secret " + "f" * 32)
        cc = b"\x11" * 8
        got = exchange(a.port, query("www." + ZONE, options=[dns.edns.GenericOption(COOKIE, cc)]))
        full = cookie_option(got).to_wire()
        back = query("www." + ZONE, options=[dns.edns.GenericOption(COOKIE, full)])
        # the same secret makes the same cookie valid; another secret does not
        self.assertEqual(cookie_option(exchange(b.port, back)).to_wire(), full)
        self.assertNotEqual(cookie_option(exchange(c.port, back)).to_wire(), full)
        off = self.start("options no-cookies")
        r = exchange(off.port, back)
        self.assertEqual(r.msg.rcode(), dns.rcode.NOERROR)
        self.assertEqual(r.msg.edns, 0)
        self.assertIsNone(cookie_option(r))


if __name__ == "__main__":
    unittest.main()
