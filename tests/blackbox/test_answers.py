"""Answers from zone data: exact matches, negative answers, CNAME chains,
wildcards, referrals, the authority and additional sections, truncation
over UDP with the full answer over TCP, and rotation of address sets.

The server is the real zonod95 on a free loopback port, serving
zones/db.example as the primary zone example.test; the questions are asked
with dnspython (raw wire) and cross-checked with kdig and drill."""

import os
import re
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
from bbutil import ServerCase  # noqa: E402

Z = "example.test."
SOA_TEXT = "ns1.example.test. hostmaster.example.test. 2026010101 3600 900 1209600 300"
ZONE_NS = {(Z, "NS", "ns1.example.test."), (Z, "NS", "ns2.example.test.")}
ZONE_NS_GLUE = {("ns1." + Z, "A", "127.0.0.1"), ("ns2." + Z, "A", "127.0.0.2")}
ZONE_SOA = {(Z, "SOA", SOA_TEXT)}


def n(label):
    """Owner text of a name in the test zone."""
    return (label + "." + Z) if label else Z


class ExactAnswers(ServerCase):

    # (qname, qtype, expected answer set)
    CASES = [
        (n("www"), "A", {(n("www"), "A", "192.0.2.80")}),
        (n("www"), "AAAA", {(n("www"), "AAAA", "2001:db8::80")}),
        ("WwW.ExAmPlE.TeSt.", "A", {(n("www"), "A", "192.0.2.80")}),
        (n("txt"), "TXT", {(n("txt"), "TXT", '"hello world" "second string"')}),
        (n("info"), "HINFO", {(n("info"), "HINFO", '"PC" "DOS"')}),
        (n("_sip._tcp"), "SRV", {(n("_sip._tcp"), "SRV", "0 5 5060 www.example.test.")}),
        (Z, "MX", {(Z, "MX", "10 mail.example.test.")}),
        (Z, "SOA", ZONE_SOA),
        (n("multi"), "A", {(n("multi"), "A", "192.0.2.1%d" % i) for i in (1, 2, 3)}),
        (n("ptrs"), "PTR", {(n("ptrs"), "PTR", x + "." + Z) for x in ("one", "two", "three")}),
        (n("www"), "ANY", {(n("www"), "A", "192.0.2.80"), (n("www"), "AAAA", "2001:db8::80")}),
        (n("leaf.ent"), "A", {(n("leaf.ent"), "A", "192.0.2.97")}),
    ]

    def test_exact_answers(self):
        for qname, qtype, answer in self.CASES:
            with self.subTest(qname=qname, qtype=qtype):
                r = self.ask(qname, qtype)
                # a positive answer carries the zone's NS records as authority
                self.assertAnswer(r, "NOERROR", True, answer, ZONE_NS)
                for rrset in r.msg.answer:
                    self.assertEqual(rrset.ttl, 3600, repr(r))
                # the question is echoed
                self.assertEqual(r.qdcount, 1)
                self.assertEqual(r.msg.question[0].name.to_text().lower(), qname.lower())

    def test_burst_from_many_sockets(self):
        """Queries sent in one burst from six client sockets on different
        loopback addresses (48 in all, more than the server reads from one
        socket in a pass) while the server is held, are each answered once, to the socket that asked,
        from the server's address and port, with the bytes of the answer to
        the same query asked alone."""
        names = [(n("www"), "A"), (n("www"), "AAAA"), (Z, "MX"), (n("txt"), "TXT"),
                 (n("nx"), "A"), (n("mail"), "MX")]
        alone = []
        for i, (qname, qtype) in enumerate(names):
            r = bbutil.udp_exchange(self.port, bbutil.make_query(qname, qtype, qid=0x100 + i))
            self.assertIsNotNone(r, qname)
            alone.append(r)
        socks = []
        try:
            for k in range(6):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind(("127.0.0.%d" % (k + 1), 0))
            expect = []  # per socket: {id: index into names}
            for k in range(len(socks)):
                expect.append({})
            wires = []
            for rnd in range(8):
                for k, s in enumerate(socks):
                    i = (rnd + k) % len(names)
                    qid = (rnd << 8) | (k << 4) | i
                    expect[k][qid] = i
                    wires.append((s, bbutil.make_query(names[i][0], names[i][1], qid=qid)))
            # The server is held while the burst is sent, so that it finds
            # all of it waiting and reads it in batches.
            os.kill(self.srv.proc.pid, signal.SIGSTOP)
            try:
                for s, wire in wires:
                    s.sendto(wire, (bbutil.LOOPBACK, self.port))
            finally:
                os.kill(self.srv.proc.pid, signal.SIGCONT)
            for k, s in enumerate(socks):
                got = {}
                deadline = time.monotonic() + bbutil.TIMEOUT
                while len(got) < len(expect[k]) and time.monotonic() < deadline:
                    s.settimeout(max(0.01, deadline - time.monotonic()))
                    try:
                        data, peer = s.recvfrom(65535)
                    except socket.timeout:
                        break
                    self.assertEqual(peer, (bbutil.LOOPBACK, self.port))
                    qid = int.from_bytes(data[:2], "big")
                    self.assertIn(qid, expect[k], "answer to another socket's query")
                    self.assertNotIn(qid, got, "answered twice")
                    got[qid] = data
                self.assertEqual(sorted(got), sorted(expect[k]), "socket %d" % k)
                for qid, data in got.items():
                    self.assertEqual(data[2:], alone[expect[k][qid]][2:], names[expect[k][qid]])
        finally:
            for s in socks:
                s.close()

    def test_apex_ns_query_has_no_authority_copy(self):
        r = self.ask(Z, "NS")
        self.assertAnswer(r, "NOERROR", True, ZONE_NS, set())
        self.assertEqual(r.section("additional"), ZONE_NS_GLUE)

    def test_header_echo(self):
        F = bbutil.dns.flags
        cases = [  # (flags sent, flags expected in the answer)
            (F.RD, F.QR | F.AA | F.RD | F.RA),
            (0, F.QR | F.AA | F.RA),
            # CD stays as received; AD never comes back (nothing was
            # validated); AA and RA are the server's own
            (F.AD | F.CD | F.RA, F.QR | F.AA | F.RA | F.CD),
            (F.AD, F.QR | F.AA | F.RA),
            (F.CD, F.QR | F.AA | F.RA | F.CD),
            (F.RD | F.AA, F.QR | F.AA | F.RD | F.RA),
        ]
        self.check_flags(cases)

    def test_tc_in_the_request_is_not_taken_over(self):
        # TC in a request means nothing: the answer is complete, and
        # authoritative with its authority section
        F = bbutil.dns.flags
        self.check_flags([(F.RD | F.TC, F.QR | F.AA | F.RD | F.RA),
                          (F.TC, F.QR | F.AA | F.RA)])

    def check_flags(self, cases):
        F = bbutil.dns.flags
        for sent, want in cases:
            with self.subTest(sent=F.to_text(sent)):
                wire = bytearray(bbutil.make_query(n("www"), "A", qid=0x4242))
                wire[2:4] = sent.to_bytes(2, "big")
                r = bbutil.ask_raw(self.port, bytes(wire))
                self.assertIsNotNone(r)
                self.assertEqual(r.id, 0x4242)
                self.assertEqual(r.opcode, 0)
                self.assertEqual(F.to_text(r.flagword & ~0xF), F.to_text(want), repr(r))
                self.assertEqual(r.section("answer"), {(n("www"), "A", "192.0.2.80")})
                self.assertEqual(r.section("authority"), ZONE_NS, repr(r))


class NegativeAnswers(ServerCase):

    # (qname, qtype, rcode): name errors and no-data answers of the zone all
    # carry AA and exactly the zone's SOA as authority, and no answer.
    CASES = [
        (n("nosuch"), "A", "NXDOMAIN"),
        (n("a.b.c.nosuch"), "MX", "NXDOMAIN"),
        (n("x.www"), "A", "NXDOMAIN"),          # below a leaf
        (n("x.ent"), "A", "NXDOMAIN"),          # below an empty non-terminal
        (n("www"), "MX", "NOERROR"),            # name exists, type does not
        (n("www"), "TXT", "NOERROR"),
        (n("ent"), "A", "NOERROR"),             # empty non-terminal
        (Z, "AAAA", "NOERROR"),                 # apex without that type
        (n("txt"), "A", "NOERROR"),
        (n("www"), "TYPE65280", "NOERROR"),     # a type nobody has
        (n("nosuch"), "ANY", "NXDOMAIN"),
    ]

    def test_negative_answers(self):
        for qname, qtype, rcode in self.CASES:
            with self.subTest(qname=qname, qtype=qtype):
                r = self.ask(qname, qtype)
                self.assertAnswer(r, rcode, True, set(), ZONE_SOA)
                self.assertEqual(r.counts[1:], (0, 1, 0), "SOA only, nothing additional")


class CnameChains(ServerCase):

    def chain(self, prefix, length):
        return {(n("%s%d" % (prefix, i)), "CNAME",
                 (n("%s%d" % (prefix, i + 1)) if i < length else n("www")))
                for i in range(1, length + 1)}

    def test_alias_followed(self):
        r = self.ask(n("alias"), "A")
        self.assertAnswer(r, "NOERROR", True,
                          {(n("alias"), "CNAME", n("www")), (n("www"), "A", "192.0.2.80")})
        # the CNAME comes first
        self.assertEqual(r.msg.answer[0].rdtype, bbutil.dns.rdatatype.CNAME)

    def test_chain_of_eight_is_followed_to_its_end(self):
        r = self.ask(n("c1"), "A")
        self.assertAnswer(r, "NOERROR", True,
                          self.chain("c", 8) | {(n("www"), "A", "192.0.2.80")}, ZONE_NS)
        self.assertEqual(r.ancount, 9)

    def test_chain_of_nine_is_servfail_with_the_cnames_kept(self):
        r = self.ask(n("d1"), "A")
        self.assertAnswer(r, "SERVFAIL", True, self.chain("d", 9))
        self.assertEqual(r.ancount, 9)

    def test_eight_links_of_the_nine_chain(self):
        r = self.ask(n("d2"), "A")
        self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "NOERROR", repr(r))
        self.assertEqual(r.ancount, 9, repr(r))
        self.assertIn((n("www"), "A", "192.0.2.80"), r.section("answer"))

    def test_cname_loop_ends_at_the_chain_limit(self):
        r = self.ask(n("loop1"), "A")
        self.assertAnswer(r, "SERVFAIL", True,
                          {(n("loop1"), "CNAME", n("loop2")), (n("loop2"), "CNAME", n("loop1"))},
                          counts=False)
        self.assertEqual(r.ancount, 9, "nine CNAME records written before giving up: %r" % r)

    def test_wildcard_cname(self):
        r = self.ask(n("any.wc"), "A")
        self.assertAnswer(r, "NOERROR", True,
                          {(n("any.wc"), "CNAME", n("www")), (n("www"), "A", "192.0.2.80")}, ZONE_NS)

    def test_cname_not_followed_for_cname_and_any(self):
        for qtype in ("CNAME", "ANY"):
            with self.subTest(qtype=qtype):
                r = self.ask(n("alias"), qtype)
                self.assertAnswer(r, "NOERROR", True, {(n("alias"), "CNAME", n("www"))}, ZONE_NS)

    def test_cname_to_name_without_the_type(self):
        # the target exists without MX: the CNAME is the answer, the SOA
        # shows there is no more
        r = self.ask(n("alias"), "MX")
        self.assertAnswer(r, "NOERROR", True, {(n("alias"), "CNAME", n("www"))}, ZONE_SOA)

    def test_dangling_cname(self):
        # the response code belongs to the name asked for, which exists
        r = self.ask(n("dangling"), "A")
        self.assertAnswer(r, "NOERROR", True, {(n("dangling"), "CNAME", n("nowhere"))}, ZONE_SOA)


class Wildcards(ServerCase):

    # (qname, qtype, rcode, answer); negative answers carry the SOA
    CASES = [
        (n("foo.wild"), "A", "NOERROR", {(n("foo.wild"), "A", "192.0.2.99")}),
        (n("a.b.wild"), "A", "NOERROR", {(n("a.b.wild"), "A", "192.0.2.99")}),
        (n("FOO.wild"), "TXT", "NOERROR", {(n("foo.wild"), "TXT", '"wild"')}),
        (n("foo.wild"), "ANY", "NOERROR", {(n("foo.wild"), "A", "192.0.2.99"),
                                           (n("foo.wild"), "TXT", '"wild"')}),
        (n("foo.wild"), "MX", "NOERROR", set()),          # wildcard without the type
        (n("exists.wild"), "A", "NOERROR", {(n("exists.wild"), "A", "192.0.2.98")}),
        (n("exists.wild"), "TXT", "NOERROR", set()),      # an existing name blocks the wildcard
        (n("sub.exists.wild"), "A", "NXDOMAIN", set()),   # no wildcard below exists.wild
        (n("wild"), "A", "NOERROR", set()),               # the wildcard's parent has no data
    ]

    def test_wildcards(self):
        for qname, qtype, rcode, answer in self.CASES:
            with self.subTest(qname=qname, qtype=qtype):
                r = self.ask(qname, qtype)
                self.assertAnswer(r, rcode, True, answer, ZONE_NS if answer else ZONE_SOA)


class Referrals(ServerCase):

    DELEG_NS = {(n("deleg"), "NS", n("ns.deleg")), (n("deleg"), "NS", n("ns2.deleg"))}
    DELEG_GLUE = {(n("ns.deleg"), "A", "127.0.0.3"), (n("ns2.deleg"), "A", "127.0.0.4")}

    def test_referral_with_glue_for_rd_clear(self):
        for qname, qtype in ((n("host.deleg"), "A"), (n("a.b.deleg"), "MX"), (n("deleg"), "A")):
            with self.subTest(qname=qname, qtype=qtype):
                r = self.ask(qname, qtype, rd=False)
                self.assertAnswer(r, "NOERROR", False, set(), self.DELEG_NS)
                self.assertEqual(r.section("additional"), self.DELEG_GLUE, repr(r))

    def test_referral_without_glue(self):
        for _ in range(2):      # the second time after any glue fetch was started
            r = self.ask(n("host.deleg2"), "A", rd=False)
            self.assertAnswer(r, "NOERROR", False, set(),
                              {(n("deleg2"), "NS", "ns.elsewhere.invalid.")})
            self.assertEqual(r.section("additional"), set(), repr(r))

    def test_referral_over_tcp(self):
        r = self.ask(n("host.deleg"), "A", tcp=True)
        self.assertAnswer(r, "NOERROR", False, set(), self.DELEG_NS)
        self.assertEqual(r.section("additional"), self.DELEG_GLUE, repr(r))

    def test_ns_at_the_cut_is_answered_from_the_delegation(self):
        # the delegation's own NS records answer a query for them; they are
        # not authoritative data of the parent
        r = self.ask(n("deleg"), "NS")
        self.assertAnswer(r, "NOERROR", False, self.DELEG_NS)
        self.assertEqual(r.section("additional"), self.DELEG_GLUE, repr(r))


class AdditionalSection(ServerCase):

    def test_addresses_of_targets(self):
        # (qname, qtype, addresses expected in the additional section)
        cases = [
            (Z, "MX", {(n("mail"), "A", "192.0.2.25")} | ZONE_NS_GLUE),
            (n("_sip._tcp"), "SRV", {(n("www"), "A", "192.0.2.80"),
                                     (n("www"), "AAAA", "2001:db8::80")} | ZONE_NS_GLUE),
            (n("www"), "A", ZONE_NS_GLUE),
            # a target that is a CNAME gets no addresses
            (n("mxcname"), "MX", ZONE_NS_GLUE),
            # a target named twice is added once
            (n("mxdup"), "MX", ZONE_NS_GLUE),
        ]
        for qname, qtype, additional in cases:
            with self.subTest(qname=qname, qtype=qtype):
                r = self.ask(qname, qtype)
                self.assertAnswer(r, "NOERROR", True)
                self.assertEqual(r.section("additional"), additional, repr(r))

    def test_overflow_leaves_out_the_whole_target(self):
        # bigtarget's forty addresses do not fit in 512 bytes: none of them
        # is sent, and the smaller targets after it are still added
        r = self.ask(n("mxbig"), "MX")
        self.assertAnswer(r, "NOERROR", True,
                          {(n("mxbig"), "MX", "10 " + n("bigtarget")),
                           (n("mxbig"), "MX", "20 " + n("smalltarget"))}, ZONE_NS)
        self.assertLessEqual(len(r.wire), 512)
        self.assertFalse(r.flag("TC"), "an additional section that does not fit is no truncation")
        extra = r.section("additional")
        self.assertFalse({x for x in extra if x[0] == n("bigtarget")}, repr(r))
        self.assertIn((n("smalltarget"), "A", "10.3.0.1"), extra)
        self.assertEqual(extra, {(n("smalltarget"), "A", "10.3.0.1")} | ZONE_NS_GLUE, repr(r))

    def test_over_tcp_all_addresses_fit(self):
        r = self.ask(n("mxbig"), "MX", tcp=True)
        self.assertAnswer(r, "NOERROR", True)
        big = {x for x in r.section("additional") if x[0] == n("bigtarget")}
        self.assertEqual(len(big), 40, repr(r))


class Truncation(ServerCase):

    MANY = {(n("many"), "A", "10.1.0.%d" % i) for i in range(1, 41)}

    def test_udp_truncated_tcp_complete(self):
        r = self.ask(n("many"), "A")
        self.assertTrue(r.flag("TC"), repr(r))
        self.assertLessEqual(len(r.wire), 512)
        self.assertIsNotNone(r.msg, "a truncated answer holds whole records only")
        got = r.section("answer")
        self.assertTrue(got and got < self.MANY, repr(r))
        self.assertEqual(r.ancount, len(got))
        # once TC is set no authority or additional records follow
        self.assertEqual((r.nscount, r.arcount), (0, 0), repr(r))
        # 29 records of 16 bytes fit after header and question
        self.assertGreaterEqual(r.ancount, 25, "the answer is filled as far as it goes")

        t = self.ask(n("many"), "A", tcp=True)
        self.assertAnswer(t, "NOERROR", True, self.MANY, ZONE_NS)
        self.assertFalse(t.flag("TC"))

    def test_two_requests_on_one_connection(self):
        with bbutil.tcp_connect(self.port) as s:
            for qid, name in ((101, n("www")), (102, n("many"))):
                wire = bbutil.make_query(name, "A", qid=qid)
                s.sendall(len(wire).to_bytes(2, "big") + wire)
            first = bbutil.Reply(bbutil.tcp_read_message(s))
            second = bbutil.Reply(bbutil.tcp_read_message(s))
        self.assertEqual((first.id, second.id), (101, 102))
        self.assertEqual(first.section("answer"), {(n("www"), "A", "192.0.2.80")})
        self.assertEqual(second.section("answer"), self.MANY)


class Rotation(ServerCase):

    def order(self, qname, qtype):
        r = self.ask(qname, qtype)
        return [rd.to_text() for rd in r.records("answer", qtype)]

    def test_addresses_rotate(self):
        orders = [self.order(n("multi"), "A") for _ in range(3)]
        firsts = [o[0] for o in orders]
        self.assertEqual(len(set(firsts)), 3, "each answer starts with another record: %s" % orders)
        # each answer is the same cycle, started at another place
        base = orders[0]
        for o in orders[1:]:
            k = base.index(o[0])
            self.assertEqual(o, base[k:] + base[:k], orders)
        # three answers later the cycle is back where it started
        self.assertEqual(self.order(n("multi"), "A"), orders[0])

    def test_ptr_and_any_do_not_rotate(self):
        for qname, qtype in ((n("ptrs"), "PTR"), (n("multi"), "ANY")):
            with self.subTest(qtype=qtype):
                orders = [self.order(qname, qtype) for _ in range(3)]
                self.assertEqual(orders[0], orders[1], orders)
                self.assertEqual(orders[1], orders[2], orders)


class IndependentClients(ServerCase):
    """The same answers seen through kdig and drill."""

    def test_kdig(self):
        cases = [  # qname, qtype, status, flags expected, lines expected in the answer
            (n("www"), "A", "NOERROR", "qr aa", ["192.0.2.80"]),
            (n("nosuch"), "A", "NXDOMAIN", "qr aa", []),
            (n("c1"), "A", "NOERROR", "qr aa", ["c8.example.test.", "192.0.2.80"]),
            (n("host.deleg"), "A", "NOERROR", "qr", []),
        ]
        for qname, qtype, status, flags, needles in cases:
            with self.subTest(qname=qname):
                out = bbutil.kdig(self.port, qname, qtype).stdout
                self.assertIn("status: " + status, out, out)
                m = re.search(r"Flags: ([a-z ]*);", out)
                self.assertIsNotNone(m, out)
                got = m.group(1).split()
                self.assertIn("qr", got, out)
                self.assertEqual("aa" in got, "aa" in flags.split(), out)
                for needle in needles:
                    self.assertIn(needle, out)

    def test_kdig_tcp_gets_all_forty(self):
        out = bbutil.kdig(self.port, n("many"), "A", "+tcp").stdout
        self.assertIn("ANSWER: 40", out, out)

    def test_drill(self):
        for qname, qtype, rcode, needle in ((n("www"), "AAAA", "NOERROR", "2001:db8::80"),
                                            (n("x.www"), "A", "NXDOMAIN", "SOA"),
                                            (n("_sip._tcp"), "SRV", "NOERROR", "5060")):
            with self.subTest(qname=qname):
                out = bbutil.drill(self.port, qname, qtype, "-o", "rd").stdout
                self.assertIn("rcode: " + rcode, out, out)
                self.assertRegex(out, r"flags: qr aa", out)
                self.assertIn(needle, out)


if __name__ == "__main__":
    unittest.main()
