"""Differential check: the same zone files served by zonod95 and by nsd on
loopback, the same queries (no EDNS, RD clear) to both, and the answers
compared: response code, AA flag, the answer section as a set of
records (owner, type, TTL, data), and the authority and additional
sections as sets of records (without TTLs).

Where the two servers differ by design, the case names the rule of this
server that makes the difference and checks that the difference is
exactly that."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
from bbutil import ask  # noqa: E402

ZONES = [("diff.test", "db.diff"), ("2.0.192.in-addr.arpa", "db.diff2"),
         ("example.test", "db.example")]


def d(label):
    return label + ".diff.test." if label else "diff.test."


# Queries compared record for record.
PLAIN = [
    (d(""), "SOA"), (d(""), "NS"), (d(""), "MX"), (d(""), "TXT"), (d(""), "AAAA"),
    (d("a"), "A"), (d("a"), "AAAA"), (d("a"), "MX"), (d("b"), "A"),
    (d("mixed"), "A"), ("MIXED.DIFF.TEST.", "A"),
    (d("mx"), "MX"), (d("txt"), "TXT"), (d("hinfo"), "HINFO"), (d("rp"), "RP"),
    (d("minfo"), "MINFO"), (d("afsdb"), "AFSDB"), (d("rt"), "RT"), (d("px"), "PX"),
    (d("mb"), "MB"), (d("isdn"), "ISDN"), (d("x25"), "X25"), (d("_ldap._tcp"), "SRV"),
    (d("naptr"), "NAPTR"), (d("loc"), "LOC"), (d("wks"), "WKS"), (d("ptr"), "PTR"),
    ("a\\.b.diff.test.", "TXT"), ("a\\.b.diff.test.", "A"),
    (d("cname"), "A"), (d("cname"), "CNAME"), (d("cname"), "MX"), (d("c1"), "A"),
    (d("nosuch"), "A"), (d("x.y.nosuch"), "TXT"), (d("x.a"), "A"),
    (d("foo.wild"), "A"), (d("foo.bar.wild"), "MX"), (d("foo.wild"), "TXT"),
    (d("exists.wild"), "TXT"), (d("exists.wild"), "A"), (d("x.exists.wild"), "A"),
    (d("wild"), "A"), (d("ent"), "A"), (d("path"), "A"), (d("deep.ent.path"), "A"),
    (d("multi"), "A"),
    ("1.2.0.192.in-addr.arpa.", "PTR"), ("2.2.0.192.in-addr.arpa.", "PTR"),
    ("3.2.0.192.in-addr.arpa.", "PTR"), ("2.0.192.in-addr.arpa.", "SOA"),
    ("www.example.test.", "A"), ("c1.example.test.", "A"), ("many.example.test.", "A"),
    ("foo.wild.example.test.", "A"), ("leaf.ent.example.test.", "A"),
]
PLAIN = [(q, t.upper()) for q, t in PLAIN]


def answer_ttl_set(r):
    out = set()
    for rrset in r.msg.answer:
        for rd in rrset:
            out.add((rrset.name.to_text().lower(), bbutil.dns.rdatatype.to_text(rrset.rdtype),
                     rrset.ttl, rd.to_text()))
    return out


# Where this server's additional section holds more than the reference's
# (the reference's must still be part of it).
MORE_ADDITIONAL = {
    (d("afsdb"), "AFSDB"): "by design: AFSDB targets get their addresses as additional records",
    ("1.2.0.192.in-addr.arpa.", "PTR"): "by design: addresses of NS targets that lie in "
                                         "another zone of this server are added",
    ("2.2.0.192.in-addr.arpa.", "PTR"): "(same rule)",
    ("2.0.192.in-addr.arpa.", "SOA"): "(same rule)",
}


def lower_set(records):
    """Records compared ignoring case (names inside the data may be
    written compressed against a question of another case)."""
    return {tuple(x.lower() if isinstance(x, str) else x for x in rec) for rec in records}


def soa_set(r):
    return {x for x in r.section("authority") if x[1] == "SOA"}


class BothServers(unittest.TestCase):
    """zonod95 and nsd for the class, both serving the fixture zones ZONES
    ((origin, file) each)."""

    ZONES = ZONES

    @classmethod
    def setUpClass(cls):
        bbutil.require_tool("nsd")
        cls.zonod = bbutil.Zonod(["primary %s %s" % z for z in cls.ZONES], [f for _, f in cls.ZONES])
        cls.nsd = bbutil.Nsd([(o, os.path.join(bbutil.ZONES, f)) for o, f in cls.ZONES])
        try:
            cls.zonod.start()
            cls.nsd.start()
        except Exception:
            cls.zonod.cleanup()
            cls.nsd.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.zonod.cleanup()
        cls.nsd.cleanup()


class Differential(BothServers):

    def tearDown(self):
        self.assertTrue(self.zonod.alive(), "zonod95 died; log:\n" + self.zonod.log_text()[-3000:])

    def both(self, qname, qtype, tcp=True):
        # TCP, so that answers larger than 512 bytes are compared whole
        ours = ask(self.zonod.port, qname, qtype, tcp=tcp)
        ref = ask(self.nsd.port, qname, qtype, tcp=tcp)
        self.assertIsNotNone(ours.msg, "our answer does not parse: %r" % ours)
        return ours, ref

    def describe(self, ours, ref):
        return "\n--- zonod95:\n%r\n--- nsd:\n%r" % (ours, ref)

    def test_same_answers(self):
        for qname, qtype in PLAIN:
            with self.subTest(qname=qname, qtype=qtype):
                ours, ref = self.both(qname, qtype)
                why = self.describe(ours, ref)
                self.assertEqual(bbutil.dns.rcode.to_text(ours.rcode),
                                 bbutil.dns.rcode.to_text(ref.rcode), why)
                self.assertEqual(ours.flag("AA"), ref.flag("AA"), "AA" + why)
                self.assertEqual(answer_ttl_set(ours), answer_ttl_set(ref), why)
                # authority: the zone's NS records, or the SOA of a negative
                # answer.  By design this server gives that SOA its own TTL,
                # where the reference lowers it to the SOA minimum: TTLs of
                # the authority section are not compared.
                self.assertEqual(lower_set(ours.section("authority")),
                                 lower_set(ref.section("authority")), "authority" + why)
                extra = lower_set(ours.section("additional"))
                theirs = lower_set(ref.section("additional"))
                if (qname, qtype) in MORE_ADDITIONAL:
                    self.assertLessEqual(theirs, extra, "additional" + why)
                    self.assertNotEqual(theirs, extra, "no longer differs: " +
                                        MORE_ADDITIONAL[(qname, qtype)] + why)
                else:
                    self.assertEqual(extra, theirs, "additional" + why)

    def test_over_udp_the_same(self):
        # a sample over UDP as well (answers that fit in 512 bytes)
        for qname, qtype in ((d("a"), "A"), (d("nosuch"), "A"), (d("foo.wild"), "MX"),
                             (d("naptr"), "NAPTR"), (d("c1"), "A")):
            with self.subTest(qname=qname, qtype=qtype):
                ours, ref = self.both(qname, qtype, tcp=False)
                why = self.describe(ours, ref)
                self.assertEqual((ours.rcode, ours.flag("AA")), (ref.rcode, ref.flag("AA")), why)
                self.assertEqual(answer_ttl_set(ours), answer_ttl_set(ref), why)

    def test_referral(self):
        for qname in (d("host.deleg"), d("deleg")):
            with self.subTest(qname=qname):
                ours, ref = self.both(qname, "A")
                why = self.describe(ours, ref)
                self.assertEqual((ours.rcode, ours.flag("AA")), (ref.rcode, ref.flag("AA")), why)
                self.assertEqual(ours.section("answer"), set(), why)
                self.assertEqual(ours.section("authority"), ref.section("authority"), why)
                self.assertEqual(ours.section("additional"), ref.section("additional"), why)

    # ---------------------------------------------------------- by design

    def test_by_design_any(self):
        # by design: a query of type ANY is answered with every record of
        # the name; the reference answers with part of them
        for qname in (d(""), d("a"), d("foo.wild")):
            with self.subTest(qname=qname):
                ours, ref = self.both(qname, "ANY")
                why = self.describe(ours, ref)
                self.assertEqual((ours.rcode, ours.flag("AA")), (ref.rcode, ref.flag("AA")), why)
                self.assertLessEqual(answer_ttl_set(ref), answer_ttl_set(ours), why)
                types = {x[1] for x in ours.section("answer")}
                want = {d(""): {"SOA", "NS", "MX", "TXT"}, d("a"): {"A", "AAAA"},
                        d("foo.wild"): {"A", "MX"}}[qname]
                self.assertEqual(types, want, why)

    def test_by_design_rotation(self):
        # by design: this server rotates address sets from one answer to the
        # next; as sets the answers are the same (compared above), the order
        # changes here and not at the reference
        firsts = set()
        for _ in range(4):
            ours, _ = self.both(d("multi"), "A")
            firsts.add(ours.records("answer", "A")[0].to_text())
        self.assertEqual(len(firsts), 4, firsts)

    def test_by_design_truncation(self):
        # by design: an answer too large for a datagram is sent with TC and
        # the whole records that fit; the reference sends TC with none.
        # Over TCP both give all (compared above).
        ours, ref = self.both("many.example.test.", "A", tcp=False)
        why = self.describe(ours, ref)
        self.assertTrue(ours.flag("TC") and ref.flag("TC"), why)
        self.assertEqual(ref.ancount, 0, why)
        full, _ = self.both("many.example.test.", "A")
        self.assertTrue(ours.section("answer") and ours.section("answer") < full.section("answer"), why)

    def test_by_design_dangling_cname(self):
        # by design: the response code tells about the name asked for, which
        # exists (its CNAME is the answer); the reference reports the
        # target's name error
        ours, ref = self.both(d("dangling"), "A")
        why = self.describe(ours, ref)
        self.assertEqual(answer_ttl_set(ours), answer_ttl_set(ref), why)
        self.assertEqual(bbutil.dns.rcode.to_text(ref.rcode), "NXDOMAIN", why)
        self.assertEqual(bbutil.dns.rcode.to_text(ours.rcode), "NOERROR", why)
        self.assertEqual(soa_set(ours), soa_set(ref), why)

    def test_by_design_delegation_records_at_the_cut(self):
        # by design: records held at or below a zone cut (the delegation's NS
        # records, glue addresses) are given as the answer, without AA; the
        # reference gives a referral
        cases = [(d("deleg"), "NS", {(d("deleg"), "NS", d("ns.deleg"))}),
                 (d("ns.deleg"), "A", {(d("ns.deleg"), "A", "127.0.0.3")})]
        for qname, qtype, answer in cases:
            with self.subTest(qname=qname, qtype=qtype):
                ours, ref = self.both(qname, qtype)
                why = self.describe(ours, ref)
                self.assertEqual(ref.section("answer"), set(), why)
                self.assertIn((d("deleg"), "NS", d("ns.deleg")), ref.section("authority"), why)
                self.assertEqual(ours.section("answer"), answer, why)
                self.assertFalse(ours.flag("AA"), why)
                self.assertEqual(ours.rcode, ref.rcode, why)

    def test_by_design_name_outside_the_zones(self):
        # by design: a name outside every zone is not refused; with no root
        # servers known this server fails it (SERVFAIL), the reference
        # refuses it
        ours, ref = self.both("www.elsewhere.example.", "A")
        why = self.describe(ours, ref)
        self.assertEqual(bbutil.dns.rcode.to_text(ref.rcode), "REFUSED", why)
        self.assertEqual(bbutil.dns.rcode.to_text(ours.rcode), "SERVFAIL", why)
        self.assertEqual(ours.ancount, 0, why)

    def test_zero_byte_in_a_label(self):
        # a label may hold any byte; a name with a zero byte is not the
        # shorter name before it.  This server may answer as the reference
        # does, or refuse the name as malformed (FORMERR), but never with
        # the records of another name.
        cases = [("a\\000.diff.test.", "NXDOMAIN"), ("a\\000x.diff.test.", "NXDOMAIN"),
                 ("a.diff.test\\000.", "SERVFAIL"), ("a.diff.test\\000x.", "SERVFAIL")]
        for qname, rcode in cases:
            with self.subTest(qname=qname):
                ours, ref = self.both(qname, "A")
                why = self.describe(ours, ref)
                self.assertEqual(ours.ancount, 0, "answered with another name's records" + why)
                got = bbutil.dns.rcode.to_text(ours.rcode)
                self.assertIn(got, (rcode, "FORMERR"), why)
                if got == "NXDOMAIN":
                    self.assertTrue(ours.flag("AA"), why)
                    self.assertEqual(soa_set(ours), soa_set(ref), why)

    def test_edns_query(self):
        # an EDNS query gets the same records as from the reference, and
        # both answers carry an OPT record of version 0
        wire = bbutil.dns.message.make_query(d("a"), "A", use_edns=0).to_wire()
        ours = bbutil.ask_raw(self.zonod.port, wire)
        ref = bbutil.ask_raw(self.nsd.port, wire)
        why = self.describe(ours, ref)
        self.assertEqual(ours.rcode, ref.rcode, why)
        self.assertEqual(ours.section("answer"), ref.section("answer"), why)
        self.assertEqual((ours.msg.edns, ref.msg.edns), (0, 0), why)


class DollarTtl(BothServers):
    """A zone file with $TTL directives: every answer carries the TTL the
    reference gives for the same file."""

    ZONES = [("ttl.test", "db.ttl")]

    def test_same_ttls(self):
        self.assertIn('primary zone "ttl.test" loaded', self.zonod.log_text())
        for qname, qtype in (("ttl.test.", "SOA"), ("ttl.test.", "NS"), ("ns1.ttl.test.", "A"),
                             ("www.ttl.test.", "A"), ("mail.ttl.test.", "A"),
                             ("mail.ttl.test.", "MX"), ("txt.ttl.test.", "TXT"),
                             ("old.ttl.test.", "TXT")):
            with self.subTest(qname=qname, qtype=qtype):
                ours = ask(self.zonod.port, qname, qtype)
                ref = ask(self.nsd.port, qname, qtype)
                self.assertTrue(ours.flag("AA"), repr(ours))
                self.assertEqual(answer_ttl_set(ours), answer_ttl_set(ref),
                                 "\n--- zonod95:\n%r\n--- nsd:\n%r" % (ours, ref))
                self.assertTrue(answer_ttl_set(ours))


if __name__ == "__main__":
    unittest.main()
