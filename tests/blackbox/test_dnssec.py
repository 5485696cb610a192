"""Signed zones: three zones signed here with ldns-keygen and ldns-signzone
(NSEC, NSEC3, NSEC3 with opt-out), served by zonod95 and by nsd, the same
queries with and without the DO bit compared section by section; Unbound
with the zones' trust anchors resolving through zonod95 and validating; a
zonod95 secondary of the signed zones serving them signed, and its copy,
transferred out again, checked by ldns-verify-zone.

Everything runs on loopback; every process is ended by its pid."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
import zonodtest  # noqa: E402

import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.query  # noqa: E402
import dns.rdatatype  # noqa: E402
import dns.zone  # noqa: E402

ZONE_TEXT = """$TTL 3600
@        IN SOA ns1.{o}. hostmaster.{o}. 1 3600 900 604800 300
         IN NS  ns1.{o}.
         IN MX  10 mail.{o}.
ns1      IN A   127.0.0.1
www      IN A   192.0.2.10
         IN AAAA 2001:db8::10
mail     IN A   192.0.2.25
alias    IN CNAME www.{o}.
walias   IN CNAME x.wild.{o}.
*.wild   IN A   192.0.2.99
         IN TXT "wild"
leaf.ent IN A   192.0.2.50
deleg    IN NS  ns.deleg.{o}.
ns.deleg IN A   192.0.2.53
sdeleg   IN NS  ns.elsewhere.test.
sdeleg   IN DS  12345 13 2 0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF
"""

# (origin, extra ldns-signzone options)
SIGNED = [("nsec.test", []),
          ("nsec3.test", ["-n", "-s", "c0ffee", "-t", "2"]),
          ("optout.test", ["-n", "-p", "-s", "beef", "-t", "1"])]


def queries(o):
    """The list of questions for zone o: (name, type)."""
    n = lambda label: (label + "." + o + ".") if label else o + "."  # noqa: E731
    return [(n(""), "SOA"), (n(""), "NS"), (n(""), "DNSKEY"), (n(""), "MX"),
            (n("www"), "A"), (n("www"), "AAAA"), (n("alias"), "A"), (n("walias"), "A"),
            (n("nosuch"), "A"), (n("x.y.nosuch"), "TXT"), (n("zzz"), "A"),
            (n("www"), "TXT"), (n(""), "TXT"), (n("ent"), "A"),
            (n("foo.wild"), "A"), (n("a.b.wild"), "TXT"), (n("foo.wild"), "MX"),
            (n("sdeleg"), "DS"), (n("deleg"), "DS"), (n("www"), "DS"), (n(""), "DS"),
            (n("nosuch"), "DS")]


def referrals(o):
    # (A query of type NS at a cut gets the NS records as a non-authoritative
    # answer here, by design, where the reference refers: not compared.)
    return [("host.deleg." + o + ".", "A"), ("host.sdeleg." + o + ".", "A"),
            ("deleg." + o + ".", "A")]


def sign_zones(tmp):
    """Writes and signs the zones in tmp; returns ({origin: signed file},
    trust anchor text with the DS of every zone)."""
    files, anchors = {}, []
    for origin, opts in SIGNED:
        plain = os.path.join(tmp, "db." + origin)
        with open(plain, "w", encoding="ascii") as f:
            f.write(ZONE_TEXT.format(o=origin))
        key = subprocess.run(["ldns-keygen", "-a", "ECDSAP256SHA256", "-k", origin], cwd=tmp,
                             capture_output=True, text=True, check=True).stdout.strip()
        subprocess.run(["ldns-signzone"] + opts + ["-o", origin, "-f", plain + ".signed",
                                                   plain, key],
                       cwd=tmp, capture_output=True, text=True, check=True)
        files[origin] = plain + ".signed"
        with open(os.path.join(tmp, key + ".ds"), encoding="ascii") as f:
            anchors.append(f.read().strip())
    return files, "\n".join(anchors) + "\n"


def zone_texts(files):
    """The boot directory's files for {origin: zone file}: db.<origin>."""
    out = {}
    for origin, path in files.items():
        with open(path, encoding="ascii") as f:
            out["db." + origin] = f.read()
    return out


def ask_edns(port, qname, qtype, do, tcp=True, payload=4096):
    q = dns.message.make_query(qname, qtype, use_edns=0, payload=payload, want_dnssec=do)
    q.flags &= ~dns.flags.RD
    fn = dns.query.tcp if tcp else dns.query.udp
    return fn(q, bbutil.LOOPBACK, port=port, timeout=bbutil.TIMEOUT)


def rrs(msg, section, ttl=False):
    out = set()
    for rrset in getattr(msg, section):
        for rd in rrset:
            rec = (rrset.name.to_text().lower(), dns.rdatatype.to_text(rrset.rdtype),
                   rd.to_text().lower())
            out.add(rec + ((rrset.ttl,) if ttl else ()))
    return out


def start_unbound(tmp, anchors, zones, port):
    """unbound on a free loopback port with the trust anchors given (DS
    lines), validating, its only servers zonod95 on port (stub zones for
    zones and the root, so that nothing leaves the loopback).  Returns
    (process, its port, its log file)."""
    udir = os.path.join(tmp, "unbound")
    os.mkdir(udir)
    with open(os.path.join(udir, "anchors"), "w", encoding="ascii") as f:
        f.write(anchors)
    uport = zonodtest.free_port()
    conf = os.path.join(udir, "unbound.conf")
    lines = ["interface: 127.0.0.1", "port: %d" % uport, "num-threads: 1",
             'directory: "%s"' % udir, 'chroot: ""', 'username: ""',
             'pidfile: "%s/unbound.pid"' % udir, "use-syslog: no",
             'logfile: "%s/unbound.log"' % udir, "verbosity: 1", "val-log-level: 2",
             "do-ip6: no", "do-not-query-localhost: no", 'module-config: "validator iterator"',
             'trust-anchor-file: "%s/anchors"' % udir, "access-control: 127.0.0.0/8 allow",
             "so-reuseport: no", "outgoing-range: 64", "num-queries-per-thread: 64",
             "outgoing-interface: 127.0.0.1",
             'local-zone: "test." nodefault']  # served from its own zone by default
    with open(conf, "w", encoding="ascii") as f:
        f.write("server:\n" + "".join("  %s\n" % line for line in lines))
        for zone in ["."] + list(zones):
            f.write('stub-zone:\n  name: "%s"\n  stub-addr: 127.0.0.1@%d\n' % (zone, port))
        f.write("remote-control:\n  control-enable: no\n")
    proc = subprocess.Popen(["unbound", "-d", "-c", conf], cwd=udir, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    probe = dns.message.make_query("version.server", "TXT", "CH").to_wire()
    if not bbutil.wait_until(lambda: proc.poll() is not None or bbutil.udp_exchange(
            uport, probe, timeout=0.2) is not None, bbutil.START_TIMEOUT) or proc.poll() is not None:
        bbutil.stop_process(proc)
        raise RuntimeError("unbound did not start")
    return proc, uport, os.path.join(udir, "unbound.log")


def ask_validating(port, qname, qtype):
    q = dns.message.make_query(qname, qtype, want_dnssec=True)
    return dns.query.udp(q, bbutil.LOOPBACK, port=port, timeout=5)


def types_in(msg, section):
    return {dns.rdatatype.to_text(r.rdtype) for r in getattr(msg, section)}


class SignedServers(unittest.TestCase):
    """zonod95 and nsd serving the freshly signed zones."""

    @classmethod
    def setUpClass(cls):
        for tool in ("nsd", "ldns-keygen", "ldns-signzone", "ldns-verify-zone"):
            bbutil.require_tool(tool)
        cls.tmp = tempfile.mkdtemp(prefix="dnssec-")
        cls.files, cls.anchors = sign_zones(cls.tmp)
        cls.serve([o for o, _ in SIGNED])

    @classmethod
    def serve(cls, origins):
        """zonod95 and nsd started on cls.files, zonod95 loading the zones
        in the order of origins."""
        cls.zonod = bbutil.Zonod(["primary %s db.%s" % (o, o) for o in origins],
                                 extra_files=zone_texts(cls.files))
        cls.nsd = bbutil.Nsd(sorted(cls.files.items()))
        try:
            cls.zonod.start()
            cls.nsd.start()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.zonod.cleanup()
        cls.nsd.cleanup()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def tearDown(self):
        self.assertTrue(self.zonod.alive(), "zonod95 died; log:\n" + self.zonod.log_text()[-3000:])


class SignedZones(SignedServers):

    def compare(self, qname, qtype, do, tcp=True, payload=4096):
        ours = ask_edns(self.zonod.port, qname, qtype, do, tcp, payload)
        ref = ask_edns(self.nsd.port, qname, qtype, do, tcp, payload)
        why = "\n--- zonod95:\n%s\n--- nsd:\n%s" % (ours.to_text(), ref.to_text())
        self.assertEqual(ours.rcode(), ref.rcode(), why)
        for flag in (dns.flags.AA, dns.flags.TC):
            self.assertEqual(ours.flags & flag, ref.flags & flag, why)
        self.assertEqual(ours.ednsflags & dns.flags.DO, ref.ednsflags & dns.flags.DO, why)
        self.assertEqual(rrs(ours, "answer", ttl=True), rrs(ref, "answer", ttl=True), why)
        # The negative answer's SOA gets its own TTL here, the SOA minimum
        # there: authority TTLs are not compared.
        self.assertEqual(rrs(ours, "authority"), rrs(ref, "authority"), why)
        self.assertEqual(rrs(ours, "additional"), rrs(ref, "additional"), why)
        return ours

    def nsec3_owner(self, origin):
        """An NSEC3 owner name of the zone (none for an NSEC zone): no name
        of the zone for any other type."""
        with open(self.files[origin], encoding="ascii") as f:
            for line in f:
                words = line.split()
                if len(words) > 3 and words[3] == "NSEC3":
                    return [(words[0], "A"), (words[0], "NSEC3")]
        return []

    def test_same_answers_as_nsd_with_and_without_do(self):
        for origin, _ in SIGNED:
            for qname, qtype in queries(origin) + referrals(origin) + self.nsec3_owner(origin):
                for do in (False, True):
                    with self.subTest(qname=qname, qtype=qtype, do=do):
                        ours = self.compare(qname, qtype, do)
                        if not do:
                            # nothing of DNSSEC unless asked for by type
                            for sect in ("authority", "additional"):
                                self.assertFalse({"RRSIG", "NSEC", "NSEC3"} & types_in(ours, sect))
                            if qtype not in ("DS", "DNSKEY"):
                                self.assertNotIn("RRSIG", types_in(ours, "answer"))

    def test_signed_answers_carry_their_proofs(self):
        # what each kind of answer must hold for a validator, beyond
        # agreeing with the reference
        for origin, opts in SIGNED:
            denial = "NSEC3" if "-n" in opts else "NSEC"
            o = origin + "."
            for qname, qtype, want in (
                    ("nosuch." + o, "A", {"SOA", "RRSIG", denial}),
                    ("www." + o, "TXT", {"SOA", "RRSIG", denial}),
                    ("foo.wild." + o, "A", {"NS", "RRSIG", denial}),
                    ("deleg." + o, "DS", {"SOA", "RRSIG", denial})):
                with self.subTest(qname=qname, qtype=qtype):
                    r = ask_edns(self.zonod.port, qname, qtype, True)
                    self.assertLessEqual(want, types_in(r, "authority"), r.to_text())
            r = ask_edns(self.zonod.port, "host.sdeleg." + o, "A", True)
            self.assertIn("DS", types_in(r, "authority"), r.to_text())
            self.assertFalse(r.flags & dns.flags.AA)

    def test_small_payload_over_udp(self):
        # the same over UDP at the usual payload size, and at 512 bytes,
        # where signed answers no longer fit: TC exactly when the reference
        # sets it
        for origin, _ in SIGNED:
            for qname, qtype in (("www." + origin + ".", "A"), ("nosuch." + origin + ".", "A"),
                                 (origin + ".", "DNSKEY"), (origin + ".", "MX")):
                for payload in (1232, 512):
                    with self.subTest(qname=qname, qtype=qtype, payload=payload):
                        ours = ask_edns(self.zonod.port, qname, qtype, True, False, payload)
                        ref = ask_edns(self.nsd.port, qname, qtype, True, False, payload)
                        why = "\n%s\n---\n%s" % (ours.to_text(), ref.to_text())
                        self.assertEqual(ours.flags & dns.flags.TC, ref.flags & dns.flags.TC, why)
                        self.assertLessEqual(len(ours.to_wire()), payload)
                        if not ours.flags & dns.flags.TC:
                            self.assertEqual(rrs(ours, "answer"), rrs(ref, "answer"), why)
                            self.assertEqual(rrs(ours, "authority"), rrs(ref, "authority"), why)


class Validating(SignedServers):
    """Unbound with the zones' DS records as trust anchors, its only
    servers zonod95 (stub zones, the root included, so that nothing leaves
    the loopback)."""

    @classmethod
    def setUpClass(cls):
        bbutil.require_tool("unbound")
        super().setUpClass()
        try:
            cls.unbound, cls.uport, cls.ulog = start_unbound(
                cls.tmp, cls.anchors, [o for o, _ in SIGNED], cls.zonod.port)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "unbound", None) is not None:
            bbutil.stop_process(cls.unbound)
        super().tearDownClass()

    def unbound_log(self):
        return zonodtest.read_log(self.ulog)

    def test_unbound_validates_every_answer(self):
        # The DS of a zone's own top lives in its parent, which nobody here
        # serves: left out.  In the opt-out zone every NSEC3 has the opt-out
        # flag, so what only a covering NSEC3 proves (a missing name, a
        # wildcard's closer name) is insecure by RFC 5155 §9.2, no AD, and
        # must not be bogus.
        insecure = ("nosuch.", "x.y.nosuch.", "zzz.", "foo.wild.", "a.b.wild.", "walias.")
        for origin, opts in SIGNED:
            for qname, qtype in queries(origin):
                if qname == origin + "." and qtype == "DS":
                    continue
                secure = "-p" not in opts or not qname.startswith(insecure)
                with self.subTest(qname=qname, qtype=qtype):
                    r = ask_validating(self.uport, qname, qtype)
                    ref = ask_edns(self.nsd.port, qname, qtype, False)
                    self.assertEqual(r.rcode(), ref.rcode(), r.to_text())
                    self.assertEqual(bool(r.flags & dns.flags.AD), secure,
                                     "validation state:\n" + r.to_text())
        log = self.unbound_log()
        self.assertIn("start of service", log)   # the log read is unbound's
        self.assertNotIn("validation failure", log)
        self.assertNotIn("bogus", log.lower())


KID_TEXT = """$TTL 3600
@    IN SOA ns1.kid.par.test. hostmaster.kid.par.test. 5 3600 900 604800 300
     IN NS  ns1.kid.par.test.
ns1  IN A   127.0.0.1
www  IN A   192.0.2.80
"""

PARENT_TEXT = """$TTL 3600
@    IN SOA ns1.par.test. hostmaster.par.test. 9 3600 900 604800 300
     IN NS  ns1.par.test.
ns1  IN A   127.0.0.1
www  IN A   192.0.2.8
kid  IN NS  ns1.kid.par.test.
ns1.kid IN A 127.0.0.1
"""


class BothSidesOfACut(SignedServers):
    """A signed parent (NSEC3) and its signed child (NSEC) on the same
    servers: DS from the parent side, the rest from the child, both zones
    transferred whole and alone, and unbound with only the parent's trust
    anchor validating the child through the DS."""

    @classmethod
    def setUpClass(cls):
        for tool in ("nsd", "unbound", "ldns-keygen", "ldns-signzone"):
            bbutil.require_tool(tool)
        cls.tmp = tempfile.mkdtemp(prefix="dnssec-cut-")
        run = lambda argv: subprocess.run(argv, cwd=cls.tmp, capture_output=True, text=True,  # noqa: E731
                                          check=True).stdout.strip()
        kid = os.path.join(cls.tmp, "db.kid")
        with open(kid, "w", encoding="ascii") as f:
            f.write(KID_TEXT)
        kkey = run(["ldns-keygen", "-a", "ECDSAP256SHA256", "-k", "kid.par.test"])
        run(["ldns-signzone", "-o", "kid.par.test", kid, kkey])
        with open(os.path.join(cls.tmp, kkey + ".ds"), encoding="ascii") as f:
            ds = f.read()
        par = os.path.join(cls.tmp, "db.par")
        with open(par, "w", encoding="ascii") as f:
            f.write(PARENT_TEXT + ds)
        pkey = run(["ldns-keygen", "-a", "ECDSAP256SHA256", "-k", "par.test"])
        run(["ldns-signzone", "-n", "-s", "ab", "-t", "1", "-o", "par.test", par, pkey])
        with open(os.path.join(cls.tmp, pkey + ".ds"), encoding="ascii") as f:
            cls.anchor = f.read()
        cls.files = {"par.test": par + ".signed", "kid.par.test": kid + ".signed"}
        # the child first: the parent's data at the cut must get in all the same
        cls.serve(["kid.par.test", "par.test"])

    def test_child_validated_through_the_parent(self):
        # only the parent's key is trusted: the child's answers validate
        # through the DS that the parent side serves
        proc, uport, ulog = start_unbound(self.tmp, self.anchor, ["par.test"], self.zonod.port)
        self.addCleanup(bbutil.stop_process, proc)
        for qname, qtype, rcode in (("www.kid.par.test.", "A", 0), ("kid.par.test.", "TXT", 0),
                                    ("nosuch.kid.par.test.", "A", 3), ("kid.par.test.", "DS", 0),
                                    ("www.par.test.", "A", 0)):
            with self.subTest(qname=qname, qtype=qtype):
                r = ask_validating(uport, qname, qtype)
                self.assertEqual(r.rcode(), rcode, r.to_text())
                self.assertTrue(r.flags & dns.flags.AD, "not validated:\n" + r.to_text())
        log = zonodtest.read_log(ulog)
        self.assertIn("start of service", log)
        self.assertNotIn("validation failure", log)

    def test_answers_as_nsd(self):
        for qname, qtype in (("kid.par.test.", "DS"), ("kid.par.test.", "SOA"),
                             ("kid.par.test.", "NS"), ("kid.par.test.", "DNSKEY"),
                             ("kid.par.test.", "TXT"), ("www.kid.par.test.", "A"),
                             ("nosuch.kid.par.test.", "A"), ("www.par.test.", "A")):
            with self.subTest(qname=qname, qtype=qtype):
                ours = ask_edns(self.zonod.port, qname, qtype, True)
                ref = ask_edns(self.nsd.port, qname, qtype, True)
                why = "\n--- zonod95:\n%s\n--- nsd:\n%s" % (ours.to_text(), ref.to_text())
                self.assertEqual((ours.rcode(), ours.flags & dns.flags.AA),
                                 (ref.rcode(), ref.flags & dns.flags.AA), why)
                for sect in ("answer", "authority", "additional"):
                    self.assertEqual(rrs(ours, sect), rrs(ref, sect), why)

    def test_each_zone_transferred_whole_and_alone(self):
        for origin, path in self.files.items():
            with self.subTest(origin=origin):
                self.assertEqual(bbutil.axfr_records(self.zonod.port, origin),
                                 bbutil.zone_file_records(path, origin))


class CheckSigned(unittest.TestCase):
    """zonod95 -c on signed zones: warnings, not errors."""

    def test_unsigned_sets_and_signatures_ending_soon(self):
        for tool in ("ldns-keygen", "ldns-signzone"):
            bbutil.require_tool(tool)
        tmp = tempfile.mkdtemp(prefix="dnssec-check-")
        self.addCleanup(shutil.rmtree, tmp, True)
        origin = "soon.test"
        plain = os.path.join(tmp, "db." + origin)
        with open(plain, "w", encoding="ascii") as f:
            f.write(ZONE_TEXT.format(o=origin))
        key = subprocess.run(["ldns-keygen", "-a", "ECDSAP256SHA256", "-k", origin], cwd=tmp,
                             capture_output=True, text=True, check=True).stdout.strip()
        ends = time.strftime("%Y%m%d%H%M%S", time.gmtime(time.time() + 3 * 86400))
        subprocess.run(["ldns-signzone", "-e", ends, "-o", origin, plain, key], cwd=tmp,
                       capture_output=True, text=True, check=True)
        with open(plain + ".signed", encoding="ascii") as f:
            soon = f.read()
        # a fresh signature everywhere but one set added by hand, unsigned
        subprocess.run(["ldns-signzone", "-o", origin, "-f", plain + ".fresh", plain, key],
                       cwd=tmp, capture_output=True, text=True, check=True)
        with open(plain + ".fresh", encoding="ascii") as f:
            fresh = f.read() + "extra.%s. 3600 IN TXT \"unsigned\"\n" % origin
        for text, want in ((soon, "signature expires within a week"),
                           (fresh, "extra.soon.test TXT has no signature")):
            with self.subTest(want=want):
                srv = zonodtest.Server(boot=None, files={"db.soon": text}, argv=["-c"])
                self.addCleanup(srv.close)
                srv.write("ZONOD.BOOT", "directory %s\nprimary %s db.soon\n" % (srv.windir, origin))
                status, out, err = srv.run(timeout=20)
                self.assertEqual(status, 0, err)
                self.assertTrue(out.startswith('primary zone "soon.test" (db.soon): serial 1'), out)
                lines = err.splitlines()
                self.assertTrue(lines and all(l.startswith("db.soon: warning: ") for l in lines), err)
                self.assertIn(want, err)
                if text is fresh:
                    self.assertEqual(len(lines), 1, err)   # glue and the cuts' NS are not asked for


class SignedSecondary(unittest.TestCase):
    """zonod95 secondary of a zonod95 primary of the signed zones."""

    def test_secondary_serves_signed_and_transfers_the_signed_zone(self):
        for tool in ("ldns-keygen", "ldns-signzone", "ldns-verify-zone"):
            bbutil.require_tool(tool)
        tmp = tempfile.mkdtemp(prefix="dnssec-sec-")
        self.addCleanup(shutil.rmtree, tmp, True)
        files, _ = sign_zones(tmp)
        primary = bbutil.start_zonod(["primary %s db.%s" % (o, o) for o, _ in SIGNED],
                                     extra_files=zone_texts(files))
        self.addCleanup(primary.cleanup)
        port = zonodtest.free_port()
        sec = zonodtest.Server(boot=None, files={}, port=port, port_arg=False,
                               args=["-p", "%d/%d" % (primary.port, port)])
        sec.write("ZONOD.BOOT", "directory %s\n%s\n" % (sec.windir, "\n".join(
            "secondary %s 127.0.0.1 bak.%s" % (o, o) for o, _ in SIGNED)))
        self.addCleanup(sec.close)
        sec.start(bbutil.START_TIMEOUT)
        for origin, _ in SIGNED:
            self.assertTrue(sec.wait_log('secondary zone "%s" loaded' % origin, 20), sec.log())
        for origin, _ in SIGNED:
            with self.subTest(origin=origin):
                # served signed, as the primary serves it
                for qname, qtype in queries(origin):
                    ours = ask_edns(port, qname, qtype, True)
                    ref = ask_edns(primary.port, qname, qtype, True)
                    self.assertEqual(ours.rcode(), ref.rcode())
                    for sect in ("answer", "authority"):
                        self.assertEqual(rrs(ours, sect), rrs(ref, sect), ours.to_text())
                # and its copy, transferred out again, verifies
                zone = dns.zone.from_xfr(dns.query.xfr(bbutil.LOOPBACK, origin, port=port,
                                                       lifetime=10, relativize=False),
                                         relativize=False)
                path = os.path.join(tmp, "back." + origin)
                zone.to_file(path, relativize=False)
                v = subprocess.run(["ldns-verify-zone", path], capture_output=True, text=True,
                                   timeout=30, check=False)
                self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
                self.assertEqual(bbutil.zone_file_records(path, origin),
                                 bbutil.zone_file_records(files[origin], origin))


if __name__ == "__main__":
    unittest.main()
