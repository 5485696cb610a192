"""Incremental zone transfers (IXFR) that zonod95 hands out from the journal
of its zones' differences: the difference of a one-record change read by
dnspython, the SOA alone for a current client, the whole zone for a serial
the journal does not reach, the journal across a restart (and discarded when
the zone changed meanwhile), and knotd and nsd secondaries that ask IXFR
after a NOTIFY and end with the same zone.

Everything talks to loopback on free ports; the peers are ended by pid."""

import os
import shutil
import signal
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
import dns.name  # noqa: E402
import dns.query  # noqa: E402
import dns.rdatatype  # noqa: E402
import dns.rrset  # noqa: E402

ORIGIN = "ix.test"
WAIT = 20.0


# Records that never change: a difference is worth sending only when it
# is smaller than the whole zone.
FILLER = "".join("host%d\tIN\tA\t198.51.100.%d\n" % (i, i) for i in range(1, 31))


def zone_text(serial, www="10.0.0.1", extra=""):
    return """$TTL 300
@	IN	SOA	ns1.ix.test. admin.ix.test. {serial} 3600 600 86400 300
	IN	NS	ns1.ix.test.
ns1	IN	A	192.0.2.1
www	IN	A	{www}
mail	IN	MX	10 mx.elsewhere.example.
txt	IN	TXT	"some text"
{extra}""".format(serial=serial, www=www, extra=extra) + FILLER


def serial_at(port, addr="127.0.0.1"):
    return bbutil.serial_at(addr, port, ORIGIN)


def ixfr(port, serial, origin=ORIGIN):
    """The records of the answer to an IXFR from serial, in order, as
    (name, type, text) rows, and the number of messages."""
    q = dns.message.make_query(origin, dns.rdatatype.IXFR)
    soa = dns.rrset.from_text(origin + ".", 0, "IN", "SOA",
                              "ns1.%s. admin.%s. %d 0 0 0 0" % (origin, origin, serial))
    q.authority.append(soa)
    wire = q.to_wire()
    rows, count, questions = [], 0, []
    with bbutil.tcp_connect(port) as s:
        s.sendall(len(wire).to_bytes(2, "big") + wire)
        soas = 0
        first_serial = None
        while True:
            m = bbutil.tcp_read_message(s)
            if m is None:
                break
            count += 1
            r = dns.message.from_wire(m, one_rr_per_rrset=True)
            assert r.id == q.id, "every message carries the request's id"
            assert r.rcode() == 0, r
            questions.append(len(r.question))
            for rrset in r.answer:
                for rd in rrset:
                    rows.append((rrset.name.to_text(), dns.rdatatype.to_text(rrset.rdtype),
                                 rd.to_text()))
                    if rrset.rdtype == dns.rdatatype.SOA:
                        if first_serial is None:
                            first_serial = rd.serial
                        elif rd.serial == first_serial:
                            soas += 1
            # The answer ends with the second SOA of the server's serial
            # (or at once when the SOA alone comes).
            if (len(rows) == 1 and first_serial is not None and first_serial <= serial) or \
               soas >= (2 if len(rows) > 1 and rows[1][1] == "SOA" else 1):
                break
    if len(rows) > 1 and rows[1][1] == "SOA":
        assert questions[1:] == [0] * (count - 1), "the question goes in the first message only"
    return rows, count


def soa_serial(row):
    return int(row[2].split()[2])


class Journal(unittest.TestCase):
    """One zonod95 primary whose zone changes by reloads."""

    def setUp(self):
        self.srv = bbutil.start_zonod(["primary %s db.ix" % ORIGIN],
                                      extra_files={"db.ix": zone_text(1)})
        self.addCleanup(self.srv.cleanup)

    def change(self, serial, **kw):
        path = self.srv.server.write("db.ix", zone_text(serial, **kw))
        later = time.time() + 2 * serial
        os.utime(path, (later, later))
        os.kill(self.srv.server.pid, signal.SIGHUP)
        self.assertTrue(bbutil.wait_until(lambda: serial_at(self.srv.port) == serial, WAIT),
                        self.srv.log_text())

    def test_one_record_change_is_the_difference(self):
        self.change(2, www="10.0.0.2")
        rows, _ = ixfr(self.srv.port, 1)
        self.assertEqual([(r[0], r[1]) for r in rows],
                         [("ix.test.", "SOA"), ("ix.test.", "SOA"), ("www.ix.test.", "A"),
                          ("ix.test.", "SOA"), ("www.ix.test.", "A"), ("ix.test.", "SOA")], rows)
        self.assertEqual([soa_serial(rows[i]) for i in (0, 1, 3, 5)], [2, 1, 2, 2])
        self.assertEqual((rows[2][2], rows[4][2]), ("10.0.0.1", "10.0.0.2"))
        self.assertTrue(self.srv.wait_log('IXFR of "ix.test" to [127.0.0.1].'), self.srv.log_text())

    def test_answers_by_the_clients_serial(self):
        self.change(2, www="10.0.0.2")
        self.change(3, www="10.0.0.2", extra="new\tIN\tA\t10.0.0.3\n")
        full = len(bbutil.axfr_records(self.srv.port, ORIGIN))
        cases = [
            # client's serial, the serials of the SOAs in the answer
            (1, [3, 1, 2, 2, 3, 3]),   # two differences
            (2, [3, 2, 3, 3]),         # the last one
            (3, [3]),                  # current: the SOA alone
            (9, [3]),                  # newer than ours: the SOA alone
        ]
        for serial, soas in cases:
            with self.subTest(serial=serial):
                rows, _ = ixfr(self.srv.port, serial)
                self.assertEqual([soa_serial(r) for r in rows if r[1] == "SOA"], soas, rows)
        # A serial the journal does not reach: the whole zone in the AXFR form.
        rows, _ = ixfr(self.srv.port, 0)
        self.assertEqual([r[1] for r in rows].count("SOA"), 2)
        self.assertEqual(len(rows), full + 1)
        self.assertIn(("new.ix.test.", "A", "10.0.0.3"), rows)


    def test_over_udp_when_the_differences_fit(self):
        self.change(2, www="10.0.0.2")
        many = "".join("t%d\tIN\tTXT\t\"%s\"\n" % (i, "x" * 200) for i in range(20))
        self.change(3, www="10.0.0.2", extra=many)

        def udp_ixfr(serial):
            q = dns.message.make_query(ORIGIN, dns.rdatatype.IXFR, use_edns=0, payload=1232)
            q.authority.append(dns.rrset.from_text(ORIGIN + ".", 0, "IN", "SOA",
                                                   "ns1.ix.test. admin.ix.test. %d 0 0 0 0" % serial))
            r = dns.query.udp(q, "127.0.0.1", port=self.srv.port, timeout=5, one_rr_per_rrset=True)
            self.assertFalse(r.flags & dns.flags.TC)
            return [rd.serial for rrset in r.answer for rd in rrset if rrset.rdtype == dns.rdatatype.SOA], r

        # (client's serial, the SOAs of the answer): the difference from 2
        # to 3 does not fit, so from 1 and 2 the SOA alone; a current
        # client the SOA alone too.
        for serial, soas in ((2, [3]), (1, [3]), (3, [3])):
            with self.subTest(serial=serial):
                self.assertEqual(udp_ixfr(serial)[0], soas)
        # A difference that fits comes over UDP.
        self.change(4, www="10.0.0.4", extra=many)
        soas, r = udp_ixfr(3)
        self.assertEqual(soas, [4, 3, 4, 4])
        self.assertEqual([(x.name.to_text(), x[0].to_text()) for x in r.answer if x.rdtype == dns.rdatatype.A],
                         [("www.ix.test.", "10.0.0.2"), ("www.ix.test.", "10.0.0.4")])

    def restart(self):
        self.srv.server.stop()
        log = self.srv.server.log_path
        os.rename(log, log + ".before")
        self.srv.server.proc = None
        self.srv.server.start(bbutil.START_TIMEOUT)

    def test_journal_survives_a_restart(self):
        self.change(2, www="10.0.0.2")
        self.restart()
        self.assertIn('journal db.ix.ixfr of zone "ix.test": 1 differences from serial 1',
                      self.srv.log_text())
        rows, _ = ixfr(self.srv.port, 1)
        self.assertEqual([soa_serial(r) for r in rows if r[1] == "SOA"], [2, 1, 2, 2], rows)
        self.assertIn(("www.ix.test.", "A", "10.0.0.2"), rows)

    def test_journal_of_other_data_is_discarded_at_start(self):
        # (what changed while the server was down, what the log says)
        cases = [(zone_text(3, www="10.0.0.3"), "leads to serial 2, the zone as loaded has serial 3"),
                 (zone_text(2, www="10.0.0.9"), "leads to serial 2 with other records")]
        for text, reason in cases:
            with self.subTest(reason=reason):
                self.srv.server.write("db.ix", zone_text(1))
                self.restart()
                self.change(2, www="10.0.0.2")
                self.srv.server.stop()
                self.srv.server.write("db.ix", text)
                self.restart()
                self.assertIn('journal db.ix.ixfr of zone "ix.test" discarded: it ' + reason,
                              self.srv.log_text())
                rows, _ = ixfr(self.srv.port, 1)
                self.assertEqual([r[1] for r in rows].count("SOA"), 2, "the whole zone")
                self.assertGreater(len(rows), 30)

    def test_bound_of_the_journal(self):
        self.srv.server.write("ZONOD.BOOT", "directory %s\nlimit ixfr-journal 1\nprimary %s db.ix\n"
                              % (self.srv.server.windir, ORIGIN))
        self.restart()
        self.change(2, www="10.0.0.2")
        rows, _ = ixfr(self.srv.port, 1)
        self.assertEqual([r[1] for r in rows].count("SOA"), 2, "no difference kept: the whole zone")
        self.assertIn('IXFR of "ix.test" to [127.0.0.1].', self.srv.log_text())
        self.assertIn("no differences from serial 1, the whole zone", self.srv.log_text())


    def test_access_rules_of_axfr(self):
        # (boot lines, what an IXFR from 127.0.0.1 gets): a client outside
        # xfrnets and a stub zone are refused as for AXFR.
        cases = [(["xfrnets 192.0.2.0&255.255.255.0", "primary %s db.ix" % ORIGIN], 5),
                 (["stub %s 127.0.0.1 db.stub" % ORIGIN], 5)]
        for boot, rcode in cases:
            with self.subTest(boot=boot):
                srv = bbutil.start_zonod(boot, extra_files={"db.ix": zone_text(1),
                                                            "db.stub": zone_text(1)})
                self.addCleanup(srv.cleanup)
                self.assertEqual(serial_at(srv.port), 1, "the zone is loaded")
                q = dns.message.make_query(ORIGIN, dns.rdatatype.IXFR)
                q.authority.append(dns.rrset.from_text(ORIGIN + ".", 0, "IN", "SOA",
                                                       "ns1.ix.test. admin.ix.test. 0 0 0 0 0"))
                r = dns.query.tcp(q, "127.0.0.1", port=srv.port, timeout=5)
                self.assertEqual((r.rcode(), len(r.answer)), (rcode, 0), r)


NSD_ADDR = "127.0.0.2"
KNOT_ADDR = "127.0.0.3"

NSD_CONF = """server:
  ip-address: {addr}@{port}
  port: {port}
{server_options}
remote-control:
  control-enable: no
zone:
  name: ix.test
  zonefile: "{tmp}/ix.test.zone"
  request-xfr: 127.0.0.1@{ours} NOKEY
  allow-notify: 127.0.0.1 NOKEY
  provide-xfr: 127.0.0.1 NOKEY
  outgoing-interface: {addr}
"""

# The part of knotd's configuration every knotd of this file has: its
# address, its files, and zonod95 as the remote.
KNOT_HEAD = bbutil.KNOTD_BASE_CONF + """remote:
  - id: zonod
    address: 127.0.0.1@{ours}
    via: {addr}
"""

KNOT_CONF = KNOT_HEAD + """acl:
  - id: zonod
    address: 127.0.0.1
    action: [transfer, notify]
template:
  - id: default
    storage: {tmp}
    zonefile-sync: -1
zone:
  - domain: ix.test
    master: zonod
    acl: zonod
    zonefile-load: none
"""


def zone_at(addr, port, origin=ORIGIN):
    import dns.zone
    return bbutil._zone_records(dns.zone.from_xfr(
        dns.query.xfr(addr, origin, port=port, lifetime=10, relativize=False), relativize=False))


class Secondaries(bbutil.PeersCase):
    """nsd (127.0.0.2) and knotd (127.0.0.3) keep ix.test from zonod95
    (127.0.0.1, which notifies them on their port PEER): after a change
    they ask IXFR, get the difference, and hold the same zone as we do."""

    tmp_prefix = "ixfr-"

    @classmethod
    def start_all(cls):
        cls.srv = zonodtest.Server(boot=None, port=cls.ours, port_arg=False,
                                   args=["-p", "%d/%d" % (cls.peer, cls.ours)])
        cls.srv.write("db.ix", zone_text(1))
        cls.srv.write("ZONOD.BOOT", "\n".join([
            "directory %s" % cls.srv.windir,
            "also-notify %s %s %s" % (ORIGIN, NSD_ADDR, KNOT_ADDR),
            "primary %s db.ix" % ORIGIN, ""]))
        cls.srv.start(bbutil.START_TIMEOUT)
        nsd_conf = os.path.join(cls.nsd_dir, "nsd.conf")
        bbutil.write_text(nsd_conf, NSD_CONF.format(
            addr=NSD_ADDR, port=cls.peer, ours=cls.ours, tmp=cls.nsd_dir,
            server_options="\n".join("  " + x for x in zonodtest.nsd_server_options(cls.nsd_dir))))
        cls.nsd, cls.nsd_log = zonodtest.spawn_nsd(cls.nsd_bin, nsd_conf, cls.nsd_dir)
        cls.procs.append(cls.nsd)
        cls.spawn_knotd(cls.knot_bin, KNOT_CONF.format(addr=KNOT_ADDR, port=cls.peer, ours=cls.ours,
                                                       tmp=cls.knot_dir))
        for addr in (NSD_ADDR, KNOT_ADDR):
            if not bbutil.wait_until(lambda: serial_at(cls.peer, addr=addr) == 1, WAIT):
                raise RuntimeError("%s has no zone:\n%s\n%s\n%s" % (
                    addr, cls.srv.log(), cls.text("nsd"), cls.text("knot")))

    def test_change_reaches_them_as_a_difference(self):
        path = self.srv.write("db.ix", zone_text(2, www="10.0.0.2", extra="new\tIN\tTXT\t\"x\"\n"))
        later = time.time() + 2
        os.utime(path, (later, later))
        os.kill(self.srv.pid, signal.SIGHUP)
        self.assertTrue(bbutil.wait_until(lambda: serial_at(self.ours) == 2, WAIT), self.srv.log())
        ours = zone_at("127.0.0.1", self.ours)
        for addr in (NSD_ADDR, KNOT_ADDR):
            with self.subTest(secondary=addr):
                self.assertTrue(bbutil.wait_until(lambda: serial_at(self.peer, addr=addr) == 2, WAIT),
                                self.srv.log()[-3000:] + self.text("nsd") + self.text("knot"))
                self.assertTrue(self.srv.wait_log(
                    'IXFR of "ix.test" to [%s].' % addr, 5), self.srv.log()[-3000:])
                line = [x for x in self.srv.log().splitlines()
                        if 'IXFR of "ix.test" to [%s].' % addr in x][-1]
                self.assertIn("1 differences from serial 1 to 2", line)
                self.assertEqual(zone_at(addr, self.peer), ours)



KNOT_PRIMARY_CONF = KNOT_HEAD + """acl:
  - id: zonod
    address: 127.0.0.1
    action: transfer
template:
  - id: default
    storage: {tmp}
    zonefile-sync: -1
    zonefile-load: difference
    journal-content: changes
zone:
  - domain: ix.test
    file: {tmp}/ix.test.zone
    notify: zonod
    acl: zonod
"""


class FromKnotd(unittest.TestCase):
    """zonod95 keeps ix.test from a knotd primary (127.0.0.3) that keeps a
    journal of its zone file's differences: after the first transfer its
    agent asks IXFR and applies the differences to its copy, and the
    server hands the difference on by IXFR; a copy that does not match the
    differences makes the agent fall back to AXFR."""

    def setUp(self):
        bbutil.require_zonod()
        knot_bin = bbutil.require_tool("knotd")
        self.knotc = bbutil.require_tool("knotc")
        self.tmp = tempfile.mkdtemp(prefix="ixfr-knot-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.peer = zonodtest.free_port()
        self.ours = zonodtest.free_port()
        self.zone_file = os.path.join(self.tmp, "ix.test.zone")
        with open(self.zone_file, "w", encoding="ascii") as f:
            f.write(zone_text(1))
        self.conf = os.path.join(self.tmp, "knot.conf")
        with open(self.conf, "w", encoding="ascii") as f:
            f.write(KNOT_PRIMARY_CONF.format(addr=KNOT_ADDR, port=self.peer, ours=self.ours,
                                             tmp=self.tmp))
        log = open(os.path.join(self.tmp, "knot.log"), "w", encoding="utf-8")
        self.addCleanup(log.close)
        knot = subprocess.Popen([knot_bin, "-c", self.conf], cwd=self.tmp, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(bbutil.stop_process, knot)
        self.assertTrue(bbutil.wait_until(lambda: serial_at(self.peer, addr=KNOT_ADDR) == 1, WAIT),
                        self.knot_log())
        self.srv = zonodtest.Server(boot=None, port=self.ours, port_arg=False,
                                    args=["-p", "%d/%d" % (self.peer, self.ours)])
        self.addCleanup(self.srv.close)
        self.srv.write("ZONOD.BOOT", "directory %s\nsecondary %s %s db.ix\n"
                       % (self.srv.windir, ORIGIN, KNOT_ADDR))
        self.srv.start(bbutil.START_TIMEOUT)
        self.assertTrue(bbutil.wait_until(lambda: serial_at(self.ours) == 1, WAIT), self.srv.log())

    def knot_log(self):
        return zonodtest.read_log(os.path.join(self.tmp, "knot.log"))

    def change(self, serial, www):
        with open(self.zone_file, "w", encoding="ascii") as f:
            f.write(zone_text(serial, www=www))
        p = subprocess.run([self.knotc, "-c", self.conf, "zone-reload", ORIGIN],
                           capture_output=True, text=True, timeout=10)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertTrue(bbutil.wait_until(lambda: serial_at(self.ours) == serial, WAIT),
                        self.srv.log()[-3000:] + self.knot_log()[-2000:])
        self.assertEqual(zone_at("127.0.0.1", self.ours), zone_at(KNOT_ADDR, self.peer))

    def test_differences_applied_and_a_broken_copy_falls_back(self):
        copy = os.path.join(self.srv.windir, "db.ix.wire")
        self.assertTrue(os.path.exists(copy), os.listdir(self.srv.windir))
        self.change(2, "10.0.0.2")
        self.assertIn("zone ix.test from [%s]: IXFR, 1 differences from serial 1 to 2" % KNOT_ADDR,
                      self.srv.log())
        # As a secondary the server keeps the journal too: it hands the
        # difference on.
        rows, _ = ixfr(self.ours, 1)
        self.assertEqual([soa_serial(r) for r in rows if r[1] == "SOA"], [2, 1, 2, 2], rows)
        self.assertIn(("www.ix.test.", "A", "10.0.0.2"), rows)

        # The copy no longer holds the record the next difference deletes.
        with open(copy, "rb") as f:
            data = f.read()
        self.assertEqual(data.count(bytes([10, 0, 0, 2])), 1)
        with open(copy, "wb") as f:
            f.write(data.replace(bytes([10, 0, 0, 2]), bytes([10, 0, 0, 77])))
        self.change(3, "10.0.0.3")
        self.assertIn("IXFR of zone ix.test from [%s] failed: a deleted record is not in the copy; "
                      "asking AXFR" % KNOT_ADDR, self.srv.log())


if __name__ == "__main__":
    unittest.main()
