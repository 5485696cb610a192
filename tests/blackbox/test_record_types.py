"""Today's record types end to end: a zone with one record of every type
(and one of a type no table knows) loaded by zonod95 and nsd and answered
alike; transferred from zonod95 to nsd and knotd, and from nsd and knotd
into zonod95 through XFER; the names of the newer types never compressed;
the lookup tool printing each type as kdig does.

Everything talks to 127.0.0.1 on free ports; nsd and knotd run from
temporary directories and are ended by their pid.  Transfers to and from
knotd go without EDNS."""

import base64
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
import pellortest  # noqa: E402
import test_xfrout  # noqa: E402
import zonodtest  # noqa: E402

import dns.message  # noqa: E402
import dns.rdatatype  # noqa: E402
import dns.zone  # noqa: E402

ORIGIN = "types.test"
KEY = base64.b64encode(bytes(range(1, 65))).decode()
SIG = base64.b64encode(bytes(range(100, 164))).decode()
PGP = base64.b64encode(b"openpgp key material" * 3).decode()
ECH = base64.b64encode(bytes(range(20))).decode()

ZONE = r"""$TTL 3600
@	IN	SOA	ns1 admin 2026010101 3600 600 86400 300
	IN	NS	ns1
ns1	IN	A	127.0.0.1
www	IN	A	192.0.2.10
	IN	AAAA	2001:db8::10
alias	IN	CNAME	www
_ldap._tcp	IN	SRV	0 5 389 ldap1
	IN	SRV	10 5 389 ldap2
ldap1	IN	A	192.0.2.21
ldap2	IN	A	192.0.2.22
naptr	IN	NAPTR	100 10 "u" "E2U+sip" "!^.*$!sip:info@example.test!" .
caa	IN	CAA	0 issue "ca.example.net"
	IN	CAA	128 tbs "Unknown"
	IN	CAA	0 iodef "mailto:security@types.test"
_443._tcp.www	IN	TLSA	3 1 1 0C72AC70B745AC19998811B131D662C9AC69DBDBE7CB23E5B514B56664C5D3D6
smimea	IN	SMIMEA	3 0 1 2BB183AF5F22588179A53B0A98631FAD1A292118AABBCCDDEEFF001122334455
sshfp	IN	SSHFP	4 2 123456789ABCDEF67890123456789ABCDEF67890123456789ABCDEF123456789
ds	IN	DS	60485 5 1 2BB183AF5F22588179A53B0A98631FAD1A292118
cds	IN	CDS	60485 8 2 2BB183AF5F22588179A53B0A98631FAD1A292118AABBCCDDEEFF001122334455
dnskey	IN	DNSKEY	256 3 8 %(key)s
cdnskey	IN	CDNSKEY	257 3 13 %(key)s
rrsig	IN	RRSIG	A 8 2 3600 20300101000000 20200101000000 12345 types.test. %(sig)s
nsec	IN	NSEC	next.types.test. A MX RRSIG NSEC TYPE1234
nsec3	IN	NSEC3	1 1 12 AABBCCDD 2VPTU5TIMAMQTTGL4LUU9KG21E0AOR3S A RRSIG
n3p	IN	NSEC3PARAM	1 0 12 -
pgp	IN	OPENPGPKEY	%(pgp)s
uri	IN	URI	10 1 "https://www.types.test/"
svc	IN	SVCB	1 svc.example.net. alpn=h2,h3 port=8443 ipv4hint=192.0.2.1,192.0.2.2 ech=%(ech)s ipv6hint=2001:db8::1 mandatory=alpn,port
https	IN	HTTPS	1 . alpn=h2 no-default-alpn
https2	IN	HTTPS	0 svc.example.net.
csync	IN	CSYNC	66 3 A NS AAAA
zmd	IN	ZONEMD	2026010101 1 1 %(digest)s
dname	IN	DNAME	target.example.net.
kx	IN	KX	10 kx.example.net.
unk	IN	TYPE65280	\# 4 0a000001
txt	IN	TXT	"hello" "world"
""" % {"key": KEY, "sig": SIG, "pgp": PGP, "ech": ECH, "digest": "AB" * 48}

# Types whose data holds a name that no message may compress.
UNCOMPRESSED = {"SRV", "NAPTR", "RRSIG", "NSEC", "SVCB", "HTTPS", "KX", "DNAME"}


def zone_records():
    return bbutil._zone_records(dns.zone.from_text(ZONE, ORIGIN, relativize=False))


def questions():
    """Every (owner, type) of the zone."""
    return sorted({(r[0], r[2]) for r in zone_records()})


def answer_of(port, qname, qtype):
    r = bbutil.ask(port, qname, qtype)
    return {(o, t, d) for o, t, d in r.section("answer")} if r and r.msg else None


def rdata_names_compressed(wire):
    """(type, owner) of every answer record whose data holds a compression
    pointer where one of its names is, for the types above."""
    msg = dns.message.from_wire(wire)
    found = []
    # Walk the raw answer section: header, question, then each record.
    pos = 12
    pos = skip_name(wire, pos) + 4
    for _ in range(sum(len(r) for r in msg.answer)):
        owner_end = skip_name(wire, pos)
        rtype, _, _, rdlen = struct.unpack_from("!HHIH", wire, owner_end)
        rd = owner_end + 10
        name = dns.rdatatype.to_text(rtype)
        offsets = {"SRV": 6, "KX": 2, "SVCB": 2, "HTTPS": 2, "DNAME": 0, "NSEC": 0, "RRSIG": 18}
        if name in offsets:
            if has_pointer(wire, rd + offsets[name], rd + rdlen):
                found.append(name)
        elif name == "NAPTR":
            p = rd + 4
            for _ in range(3):
                p += 1 + wire[p]
            if has_pointer(wire, p, rd + rdlen):
                found.append(name)
        pos = rd + rdlen
    return found


def skip_name(wire, pos):
    while True:
        n = wire[pos]
        if n == 0:
            return pos + 1
        if n & 0xC0 == 0xC0:
            return pos + 2
        pos += 1 + n


def has_pointer(wire, pos, end):
    while pos < end:
        n = wire[pos]
        if n & 0xC0:
            return True
        if n == 0:
            return False
        pos += 1 + n
    return False


class Knotd(test_xfrout.Knotd):
    """knotd serving ORIGIN: as primary from a zone file, or as secondary of
    a master on 127.0.0.1 (asked without EDNS)."""

    def __init__(self, zone_file=None, master_port=None):
        super().__init__(master_port)
        self.zone_file = zone_file

    def conf_text(self):
        text = ["server:", "    listen: 127.0.0.1@%d" % self.port, "    rundir: %s" % self.tmp,
                "    pidfile: %s/knot.pid" % self.tmp, "control:", "    listen: %s/knot.sock" % self.tmp,
                "log:", "  - target: stderr", "    any: info", "database:", "    storage: %s" % self.tmp,
                "acl:", "  - id: local", "    address: 127.0.0.1", "    action: [transfer, notify]"]
        if self.master_port:
            text += ["remote:", "  - id: master", "    address: 127.0.0.1@%d" % self.master_port,
                     "    no-edns: on"]
        text += ["template:", "  - id: default", "    storage: %s" % self.tmp, "    journal-content: none",
                 "    zonefile-sync: -1"]
        if self.master_port:
            text += ["    zonefile-load: none"]
        text += ["zone:", "  - domain: %s" % ORIGIN, "    acl: local"]
        text += ["    master: master"] if self.master_port else ["    file: %s" % self.zone_file]
        return "\n".join(text) + "\n"


def serves_zone(port):
    return lambda: (lambda r: r is not None and r.msg is not None and r.rcode == 0 and
                    bool(r.records("answer", "SOA")))(bbutil.ask(port, ORIGIN, "SOA"))


class RecordTypes(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        bbutil.require_tool("nsd")
        cls.dir = tempfile.mkdtemp(prefix="types-")
        cls.zone_path = os.path.join(cls.dir, "db.types")
        with open(cls.zone_path, "w", encoding="ascii") as f:
            f.write(ZONE)
        with open(os.path.join(bbutil.ZONES, "db.pellor.rev"), encoding="ascii") as f:
            rev = f.read()
        cls.srv = bbutil.start_zonod(["primary %s db.types" % ORIGIN, "primary 0.0.127.in-addr.arpa db.rev"],
                                     extra_files={"db.types": ZONE, "db.rev": rev})
        cls.nsd = bbutil.Nsd([(ORIGIN, cls.zone_path)], zone_options=["provide-xfr: 127.0.0.0/8 NOKEY"])
        try:
            cls.nsd.start()
        except Exception:
            cls.srv.cleanup()
            cls.nsd.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()
        cls.nsd.cleanup()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def tearDown(self):
        self.assertTrue(self.srv.alive(), "zonod95 died; log:\n" + self.srv.log_text()[-3000:])

    def assertServesTheZone(self, port, who, nsec3_hidden=False):
        """Every record of the zone, asked by owner and type, as the zone
        file has it (nsd and knotd answer no question for an NSEC3 owner:
        they hold those records apart for signed answers)."""
        want = {}
        for owner, _, rtype, data in zone_records():
            if not (nsec3_hidden and rtype == "NSEC3"):
                want.setdefault((owner, rtype), set()).add((owner, rtype, data))
        for (owner, rtype), rows in sorted(want.items()):
            with self.subTest(server=who, name=owner, type=rtype):
                self.assertEqual(answer_of(port, owner, rtype), rows)

    def test_served_like_nsd_and_as_the_file_says(self):
        self.assertNotIn("format error", self.srv.log_text())
        self.assertServesTheZone(self.srv.port, "zonod95")
        for owner, rtype in questions():
            if rtype == "NSEC3":
                continue
            with self.subTest(name=owner, type=rtype):
                self.assertEqual(answer_of(self.srv.port, owner, rtype), answer_of(self.nsd.port, owner, rtype))

    def test_names_of_newer_types_are_not_compressed(self):
        for owner, rtype in questions():
            if rtype not in UNCOMPRESSED:
                continue
            with self.subTest(name=owner, type=rtype):
                r = bbutil.ask(self.srv.port, owner, rtype)
                self.assertEqual(rdata_names_compressed(r.wire), [], repr(r))
        # Two SRV records in one answer: the second target stays whole too.
        r = bbutil.ask(self.srv.port, "_ldap._tcp." + ORIGIN, "SRV")
        self.assertEqual(r.ancount, 2)
        self.assertEqual(rdata_names_compressed(r.wire), [])

    def test_transfer_to_nsd_and_knotd(self):
        nsd = bbutil.Nsd([(ORIGIN, os.path.join(self.dir, "nsd-secondary.zone"))], zone_options=[
            "request-xfr: AXFR 127.0.0.1@%d NOKEY" % self.srv.port, "allow-notify: 127.0.0.1 NOKEY",
            "provide-xfr: 127.0.0.1 NOKEY"])
        self.addCleanup(nsd.cleanup)
        knot = Knotd(master_port=self.srv.port)
        self.addCleanup(knot.cleanup)
        for port, who, log in ((nsd.start().port, "nsd", nsd.log_text), (knot.start().port, "knotd", knot.log_text)):
            self.assertTrue(bbutil.wait_until(serves_zone(port), 20), log())
            self.assertEqual(bbutil.axfr_records(port, ORIGIN), zone_records(), who)
            self.assertServesTheZone(port, who, nsec3_hidden=True)

    def test_transfer_from_nsd_and_knotd(self):
        knot = Knotd(zone_file=self.zone_path)
        self.addCleanup(knot.cleanup)
        knot.start()
        self.assertTrue(bbutil.wait_until(serves_zone(knot.port), 20), knot.log_text())
        for master, who in ((self.nsd.port, "nsd"), (knot.port, "knotd")):
            with self.subTest(master=who):
                sec = Secondary(master)
                self.addCleanup(sec.cleanup)
                self.assertTrue(sec.wait_log('secondary zone "%s" loaded' % ORIGIN), sec.log_text())
                self.assertServesTheZone(sec.port, "zonod95 from " + who)
                self.assertEqual(bbutil.axfr_records(sec.port, ORIGIN), zone_records())
                # The backup XFER wrote reads back as the same zone, and
                # the server's own check mode loads it without an error.
                path = os.path.join(sec.server.windir, "db.bak")
                self.assertEqual(bbutil.zone_file_records(path, ORIGIN + "."), zone_records())
                with open(path, encoding="latin-1") as f:
                    backup = f.read()
                check = zonodtest.Server(boot=None, files={"db.bak": backup}, argv=["-c"])
                self.addCleanup(check.close)
                check.write("ZONOD.BOOT", "directory %s\nprimary %s db.bak\n" % (check.windir, ORIGIN))
                status, out, err = check.run(timeout=20)
                # the zone's SOA timers draw a warning (expire under a week), no error
                errors = [l for l in err.splitlines() if ": warning: " not in l]
                self.assertEqual((status, errors), (0, []), out)
                self.assertIn('primary zone "%s" (db.bak): serial 2026010101, %d records'
                              % (ORIGIN, len(zone_records())), out)

    def test_lookup_tool_prints_as_kdig(self):
        tool = pellortest.Tool(search=None)
        self.addCleanup(tool.cleanup)
        for owner, rtype in questions():
            if rtype in ("A", "NS", "SOA", "CNAME", "AAAA", "MX", "TXT", "SRV", "NAPTR"):
                continue   # these keep the tool's own labelled form
            with self.subTest(name=owner, type=rtype):
                code, out, err = tool.run("-po=%d" % self.srv.port, "-q=" + rtype, owner, "127.0.0.1")
                self.assertEqual(code, 0, out + err)
                ours = sorted(line.split(" = ", 1)[1] for line in out.splitlines()
                              if line.startswith("%s\t%s = " % (owner.rstrip("."), rtype)))
                k = bbutil.kdig(self.srv.port, owner, rtype, "+short")
                self.assertEqual(k.returncode, 0, k.stderr)
                theirs = sorted(line.rstrip() for line in k.stdout.splitlines() if line)
                self.assertEqual(ours, theirs, out)
        # The zone listing of one type prints the same data.
        code, out, err = tool.run("-po=%d" % self.srv.port, stdin="ls -t CAA %s\n" % ORIGIN)
        self.assertEqual(code, 0, out + err)
        listed = sorted(line.split(None, 1)[1] for line in out.splitlines() if line.startswith(" caa "))
        k = bbutil.kdig(self.srv.port, "caa." + ORIGIN, "CAA", "+short")
        self.assertEqual(listed, sorted(line.rstrip() for line in k.stdout.splitlines() if line), out)


class CheckMode(unittest.TestCase):

    def test_malformed_caa_and_svcb_named_with_file_line_and_reason(self):
        bbutil.require_zonod()
        bad = ZONE + "bad1\tIN\tCAA\t0 is-sue \"x\"\nbad2\tIN\tSVCB\t1 . alpn=h2 alpn=h3\n"
        lines = len(ZONE.splitlines())
        srv = zonodtest.Server(boot=None, files={"db.types": bad}, argv=["-c"])
        self.addCleanup(srv.close)
        srv.write("ZONOD.BOOT", "directory %s\nprimary %s db.types\n" % (srv.windir, ORIGIN))
        status, out, err = srv.run(timeout=20)
        self.assertEqual(status, 1, out + err)
        self.assertEqual([l for l in err.splitlines() if ": warning: " not in l], [
            "db.types:%d: database format error (CAA: bad tag)" % (lines + 1),
            "db.types:%d: database format error (SVCB: duplicate SVCB key)" % (lines + 2)])
        self.assertIn('primary zone "%s" (db.types): rejected' % ORIGIN, out)


class Secondary:
    """zonod95 as secondary of ORIGIN from a master on 127.0.0.1@master_port."""

    def __init__(self, master_port):
        bbutil.require_zonod()
        self.port = zonodtest.free_port()
        self.server = zonodtest.Server(boot=None, files={}, port=self.port, port_arg=False,
                                       args=["-p", "%d/%d" % (master_port, self.port)])
        self.server.write("ZONOD.BOOT", "directory %s\nsecondary %s 127.0.0.1 db.bak\n" %
                          (self.server.windir, ORIGIN))
        self.server.start(bbutil.START_TIMEOUT)

    def wait_log(self, text, timeout=20):
        return self.server.wait_log(text, timeout)

    def log_text(self):
        return self.server.log()

    def cleanup(self):
        self.server.close()


if __name__ == "__main__":
    unittest.main()
