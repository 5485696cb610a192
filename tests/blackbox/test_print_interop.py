"""Record printing against an independent server.

Serves a zone holding every record type the printer knows with nsd on a
loopback port, asks for each record with a plain UDP socket (queries built
by dnspython), prints the raw answers with the library's message printer and
checks that the printed records carry the zone's values.  LOC text written
by the library is read back by nsd's zone parser and must give the same 16
bytes that the library's own LOC parser gives.
"""
import base64
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import dns.message
import dns.rdata
import dns.rdataclass
import dns.rdatatype

import zonodtest

BUILD = os.environ.get("ZONOD_BUILD_DIR", "")
DRIVER = os.path.join(BUILD, "tests", "unit", "print", "print_driver")
NSD = shutil.which("nsd") or "/usr/sbin/nsd"

ORIGIN = "example.test."
KEY2 = bytes(range(100))
KEY2_B64 = base64.b64encode(KEY2).decode()

# owner label, type, RDATA text in the zone, expected printed RDATA (the
# text after "<owner>.\t3600\tIN\t<TYPE>").
RECORDS = [
    ("a", "A", "192.0.2.10", "\t192.0.2.10"),
    ("w", "WKS", "192.0.2.1 tcp ftp telnet smtp domain finger 80",
     "\t192.0.2.1 tcp ( \n\t\t\tftp telnet smtp domain finger \n\t\t\t80 )"),
    ("h", "HINFO", '"PC-x86" "Linux"', '\t"PC-x86"\t"Linux"'),
    ("mi", "MINFO", "admin.example.test. errors.example.test.",
     "\tadmin.example.test. errors.example.test."),
    ("mx", "MX", "10 mail.example.test.", "\t10 mail.example.test."),
    ("t", "TXT", '"hello world" "q\\"uote" "back\\\\slash"',
     '\t"hello world" "q\\"uote" "back\\\\slash"'),
    ("rp", "RP", "louie.example.test. info.example.test.",
     "\tlouie.example.test. info.example.test."),
    ("af", "AFSDB", "1 afs.example.test.", "\t1 afs.example.test."),
    ("x", "X25", '"311061700956"', '\t"311061700956"'),
    ("i", "ISDN", '"150862028003217" "004"', '\t"150862028003217"\t"004"'),
    ("rt", "RT", "20 relay.example.test.", "\t20 relay.example.test."),
    ("n", "NSAP", "0x47.0005.80.005a00.0000.0001.e133.ffffff000161.00",
     "\t47.0005.8000.5A00.0000.0001.E133.FFFF.FF00.0161.00"),
    ("k", "KEY", "256 3 5 AQID", "\t0x0100 3 5 (\n\tAQID )"),
    ("k2", "KEY", "257 3 8 " + KEY2_B64,
     "\t0x0101 3 8 (" + "".join("\n\t" + KEY2_B64[i:i + 64]
                                for i in range(0, len(KEY2_B64), 64)) + " )"),
    ("px", "PX", "10 map822.example.test. mapx400.example.test.",
     "\t10 map822.example.test. mapx400.example.test."),
    ("v6", "AAAA", "2001:db8::1", "\t2001:db8::1"),
    ("v6m", "AAAA", "::ffff:192.0.2.7", "\t::ffff:192.0.2.7"),
    ("loc", "LOC", "42 21 54 N 71 06 18 W -24m 30m",
     "\t42 21 54.000 N 71 06 18.000 W -24.00m 30.00m 10000.00m 10.00m"),
    ("s", "SRV", "0 5 5060 sip.example.test.", "\t0 5 5060 sip.example.test."),
    ("np", "NAPTR", '100 10 "u" "E2U+sip" "!^.*$!sip:info@example.test!" .',
     '\t100 10 "u" "E2U+sip" "!^.*$!sip:info@example.test!" .'),
    ("c", "CNAME", "a.example.test.", "\ta.example.test."),
    ("p", "PTR", "a.example.test.", "\ta.example.test."),
    ("mb", "MB", "a.example.test.", "\ta.example.test."),
    ("mg", "MG", "a.example.test.", "\ta.example.test."),
    ("mr", "MR", "a.example.test.", "\ta.example.test."),
    ("sig", "SIG", "A 5 3 3600 20200913122640 20170714024000 12345 example.test. AQID",
     "\t5 (\n\t20200913122640 20170714024000 12345 example.test.\n\tAQID )"),
    ("sig2", "SIG", "MX 8 2 7200 20210101000000 20201201000000 7 example.test. AQIDBA==",
     "\t8\t; LABELS WRONG (2 should be 3)\n\t 7200 (\n\t20210101000000 20201201000000 7 "
     "example.test.\n\tAQIDBA== )"),
    ("ui", "TYPE100", "\\# 9 736f6d652074657874", "\tsome text"),
    ("uid", "TYPE101", "\\# 4 000003e8", "\t1000"),
    ("gid", "TYPE102", "\\# 4 ffffffff", "\t4294967295"),
]
# How the printer names the types written generically in the zone, and the
# covered type SIG shows after its mnemonic.
PRINTED_TYPE = {"TYPE100": "UINFO", "TYPE101": "UID", "TYPE102": "GID"}
SIG_COVERED = {"sig": " A", "sig2": " MX"}

# LOC texts whose printed form must read back through nsd to the same bytes.
LOC_TEXTS = [
    "42 21 54 N 71 06 18 W -24m 30m",
    "52 22 23.5 N 4 53 32.125 E -2.25m 1m 10000m 10m",
    "33 51 35.9 S 151 12 40.1 E 41.50m 2m 20m 3m",
    "0 0 0.001 S 0 0 0.001 W -0.50m 0m 0m 0m",
    "89 59 59.999 N 179 59 59.999 W 42849672.95m 90000000m 90000000m 90000000m",
    "1 S 2 E 0m",
]


def driver(*args, stdin=None):
    r = subprocess.run([DRIVER, *args], input=stdin, capture_output=True, text=True, timeout=20)
    return r.returncode, r.stdout


class PrintInterop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(DRIVER):
            raise unittest.SkipTest("print_driver not built")
        cls.tmp = tempfile.mkdtemp(prefix="print_interop_")
        cls.port = zonodtest.free_port()
        cls.loc_bytes = {}
        lines = ["$ORIGIN " + ORIGIN, "$TTL 3600",
                 "@ IN SOA ns1 hostmaster 2024010101 3600 900 604800 86401",
                 "@ IN NS ns1", "ns1 IN A 192.0.2.1"]
        for owner, rtype, text, _ in RECORDS:
            lines.append("%s IN %s %s" % (owner, rtype, text))
        # Each LOC text goes into the zone in the form the library prints.
        for i, text in enumerate(LOC_TEXTS):
            rc, out = driver("loc2bin", text)
            assert rc == 0, text
            binary = out.strip()
            rc, printed = driver("loc2text", binary)
            assert rc == 0, binary
            cls.loc_bytes["loc%d" % i] = (text, binary, printed.strip())
            lines.append("loc%d IN LOC %s" % (i, printed.strip()))
        with open(os.path.join(cls.tmp, "zone.db"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(cls.tmp, "nsd.conf"), "w") as f:
            f.write("""server:
  ip-address: 127.0.0.1
  port: %d
  username: ""
  chroot: ""
  zonesdir: "%s"
  database: ""
  pidfile: "%s/nsd.pid"
  xfrdfile: "%s/xfrd.state"
  zonelistfile: "%s/zone.list"
  logfile: "%s/nsd.log"
  server-count: 1
  verbosity: 1
remote-control:
  control-enable: no
zone:
  name: example.test
  zonefile: zone.db
""" % (cls.port, cls.tmp, cls.tmp, cls.tmp, cls.tmp, cls.tmp))
        cls.proc = subprocess.Popen([NSD, "-d", "-c", os.path.join(cls.tmp, "nsd.conf")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while True:
            try:
                if cls.ask(ORIGIN, "SOA", timeout=0.3) is not None:
                    break
            except OSError:
                pass
            if cls.proc.poll() is not None or time.monotonic() > deadline:
                log = ""
                try:
                    with open(os.path.join(cls.tmp, "nsd.log")) as f:
                        log = f.read()
                except OSError:
                    pass
                cls.tearDownClass()
                raise RuntimeError("nsd did not start: " + log)
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        proc = getattr(cls, "proc", None)
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(getattr(cls, "tmp", ""), ignore_errors=True)

    @classmethod
    def ask(cls, name, rtype, timeout=2.0):
        """Raw answer bytes for a query sent over a plain UDP socket."""
        q = dns.message.make_query(name, dns.rdatatype.from_text(rtype))
        wire = q.to_wire()
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.settimeout(timeout)
            s.sendto(wire, ("127.0.0.1", cls.port))
            try:
                data, _ = s.recvfrom(65535)
            except socket.timeout:
                return None
        finally:
            s.close()
        if data[:2] != wire[:2]:
            return None
        return data

    def printed(self, name, rtype):
        data = self.ask(name, rtype)
        self.assertIsNotNone(data, name)
        rc, out = driver("query", stdin=data.hex())
        self.assertEqual(rc, 0)
        return data, out

    def test_every_record_type(self):
        for owner, rtype, _, rdata_text in RECORDS:
            with self.subTest(owner=owner, type=rtype):
                name = owner + "." + ORIGIN
                _, out = self.printed(name, rtype)
                mnemonic = PRINTED_TYPE.get(rtype, rtype)
                line = "%s\t3600\tIN\t%s%s%s\n" % (name, mnemonic, SIG_COVERED.get(owner, ""),
                                                   rdata_text)
                self.assertIn(";; ANSWERS:\n" + line + "\n", out)
                self.assertNotIn(";; ...", out)
                self.assertIn(";;\t%s, type = %s, class = IN\n" % (name.rstrip("."), mnemonic), out)

    def test_soa_and_header(self):
        data, out = self.printed(ORIGIN, "SOA")
        msg_id = int.from_bytes(data[:2], "big")
        self.assertTrue(out.startswith(
            ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: %d\n"
            ";; flags: qr aa rd; Ques: 1, Ans: 1, Auth: " % msg_id), out)
        self.assertIn(
            ";; ANSWERS:\nexample.test.\t3600\tIN\tSOA\tns1.example.test. hostmaster.example.test. (\n"
            "\t\t\t2024010101\t; serial\n"
            "\t\t\t3600\t; refresh (1 hour)\n"
            "\t\t\t900\t; retry (15 mins)\n"
            "\t\t\t604800\t; expire (7 days)\n"
            "\t\t\t86401 )\t; minimum (1 day 1 sec)\n", out)

    def test_apex_ns_with_glue(self):
        _, out = self.printed(ORIGIN, "NS")
        self.assertIn(";; ANSWERS:\nexample.test.\t3600\tIN\tNS\tns1.example.test.\n\n", out)
        self.assertIn(";; ADDITIONAL RECORDS:\nns1.example.test.\t3600\tIN\tA\t192.0.2.1\n\n", out)

    def test_negative_answer(self):
        data, out = self.printed("nothere." + ORIGIN, "A")
        self.assertIn("status: NXDOMAIN", out.splitlines()[0])
        self.assertIn(";; AUTHORITY RECORDS:\nexample.test.\t3600\tIN\tSOA\t", out)
        # Every cut of a real answer stops with a truncation or format
        # remark instead of printing past the end.
        for cut in range(12, len(data)):
            rc, out = driver("query", stdin=data[:cut].hex())
            self.assertEqual(rc, 0)
            self.assertTrue(out.endswith(";; ...truncated\n") or out.endswith(";; ...malformed\n"),
                            "cut %d: %r" % (cut, out[-60:]))

    def test_loc_text_reads_back_through_nsd(self):
        for owner, (text, binary, printed) in sorted(self.loc_bytes.items()):
            with self.subTest(text=text):
                data = self.ask(owner + "." + ORIGIN, "LOC")
                self.assertIsNotNone(data)
                msg = dns.message.from_wire(data)
                self.assertEqual(len(msg.answer), 1)
                served = msg.answer[0][0].to_wire().hex()
                # nsd parsed the library's text into the bytes the library's
                # own parser made from the original text.
                self.assertEqual(served, binary, printed)
                # An independent parser of the original text agrees too.
                ref = dns.rdata.from_text(dns.rdataclass.IN, dns.rdatatype.LOC, text)
                self.assertEqual(ref.to_wire().hex(), binary, text)
                # And the printer shows the served record as the text written.
                rc, out = driver("query", stdin=data.hex())
                self.assertIn("\tIN\tLOC\t%s\n" % printed, out)


if __name__ == "__main__":
    unittest.main()
