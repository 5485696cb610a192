"""zonod95 as a secondary and stub server of masters on loopback: nsd for
the zones as an independent server sends them, and a scripted master of
this test where the timing matters (transfers held open to count how many
run at once, a transfer that never ends).

The masters listen on 127.0.0.2 and 127.0.0.3, addresses that are not
the server's own interfaces (a master that is the server itself is left
out).  The server asks them on their port (-p MASTERPORT/OWNPORT) and runs
the XFER of the build, found beside it."""

import os
import signal
import socket
import struct
import sys
import tempfile
import shutil
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
import zonodtest  # noqa: E402

import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.query  # noqa: E402
import dns.rcode  # noqa: E402
import dns.rdatatype  # noqa: E402
import dns.rrset  # noqa: E402
import dns.zone  # noqa: E402

NSD_ADDR = "127.0.0.2"
SCRIPTED_ADDR = "127.0.0.3"
WAIT = 20.0        # seconds for a transfer to show (sanitizer builds are slow)


def zone_text(origin, serial, www="10.0.0.1", refresh=3600, retry=600, extra=""):
    return """$TTL 300
@	IN	SOA	ns1.{o}. admin.{o}. {serial} {refresh} {retry} 86400 300
	IN	NS	ns1.{o}.
	IN	NS	ns.elsewhere.test.
	IN	MX	10 mail.{o}.
ns1	IN	A	{ns}
mail	600	IN	A	10.0.0.25
www	IN	A	{www}
	IN	TXT	"serial {serial}"
alias	IN	CNAME	www.{o}.
{extra}""".format(o=origin, serial=serial, refresh=refresh, retry=retry, www=www, ns=NSD_ADDR,
                  extra=extra)


def records(zone):
    return {(n.to_text().lower(), rds.ttl, dns.rdatatype.to_text(rds.rdtype), rd.to_text().lower())
            for n, node in zone.nodes.items() for rds in node.rdatasets for rd in rds}


def axfr(addr, port, origin):
    return records(dns.zone.from_xfr(dns.query.xfr(addr, origin, port=port, lifetime=10,
                                                   relativize=False), relativize=False))


def file_records(path, origin):
    return records(dns.zone.from_file(path, origin, relativize=False, check_origin=False))


def read_text(path):
    with open(path, encoding="ascii") as f:
        return f.read()


def ask_at(addr, port, qname, qtype="A", rd=False):
    wire = bbutil.make_query(qname, qtype, rd=rd)
    data = bbutil.udp_exchange(port, wire, server=addr)
    return None if data is None else bbutil.Reply(data)


def www_of(reply):
    return {rd.to_text() for rd in reply.records("answer", "A")} if reply else set()


class Secondary:
    """zonod95 with the given boot lines, asking masters on master_port."""

    def __init__(self, testcase, boot_lines, master_port, debug=None, files=None):
        bbutil.require_zonod()
        port = zonodtest.free_port()
        args = ["-p", "%d/%d" % (master_port, port)]
        if debug is not None:
            args += ["-d", str(debug)]
        self.server = zonodtest.Server(boot=None, files=files or {}, port=port, port_arg=False,
                                       args=args)
        self.server.write("ZONOD.BOOT", "directory %s\n%s\n" % (self.server.windir,
                                                                 "\n".join(boot_lines)))
        self.port = port
        self.windir = self.server.windir
        testcase.addCleanup(self.server.close)
        self.server.start(bbutil.START_TIMEOUT)

    def ask(self, qname, qtype="A", rd=False):
        return bbutil.ask(self.port, qname, qtype, rd=rd)

    def log(self):
        return self.server.log()

    def wait_log(self, text, timeout=WAIT):
        return self.server.wait_log(text, timeout)

    def wait_answer(self, qname, predicate, timeout=WAIT, qtype="A", rd=False):
        """The first answer for which predicate holds (None when none came)."""
        found = []

        def check():
            r = self.ask(qname, qtype, rd=rd)
            if predicate(r):
                found.append(r)
                return True
            return False

        bbutil.wait_until(check, timeout, step=0.1)
        return found[0] if found else None


# ------------------------------------------------------------------ nsd as master

class FromNsd(unittest.TestCase):
    """Secondary and stub zones of nsd, each test on a server of its own and
    a zone of its own on the one nsd."""

    ZONES = {
        "start.test": zone_text("start.test", 2024010101),
        "tmp.test": zone_text("tmp.test", 7),
        "hup.test": zone_text("hup.test", 1),
        "refresh.test": zone_text("refresh.test", 1, refresh=2, retry=1),
        "stub.test": zone_text("stub.test", 3),
    }

    @classmethod
    def setUpClass(cls):
        bbutil.require_tool("nsd")
        cls.dir = tempfile.mkdtemp(prefix="secondary-zones-")
        cls.paths = {}
        for origin, text in cls.ZONES.items():
            cls.paths[origin] = os.path.join(cls.dir, "db." + origin)
            with open(cls.paths[origin], "w", encoding="ascii") as f:
                f.write(text)
        cls.nsd = bbutil.Nsd(sorted(cls.paths.items()),
                             zone_options=["provide-xfr: 127.0.0.0/8 NOKEY"], address=NSD_ADDR)
        try:
            cls.nsd.start()
        except Exception:
            cls.nsd.cleanup()
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.nsd.cleanup()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def change_master(self, origin, text):
        """Gives nsd new text for the zone and waits until it serves it."""
        path = self.paths[origin]
        old = os.stat(path).st_mtime
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
        os.utime(path, (old + 10, old + 10))    # a later mtime nsd cannot miss
        os.kill(self.nsd.proc.pid, signal.SIGHUP)
        want = dns.zone.from_text(text, origin, relativize=False)
        serial = want.get_soa().serial
        self.assertTrue(bbutil.wait_until(
            lambda: (lambda r: r is not None and r.records("answer", "SOA") and
                     r.records("answer", "SOA")[0].serial == serial)(
                ask_at(self.nsd.address, self.nsd.port, origin, "SOA")), WAIT),
            "nsd did not take the new %s" % origin)

    def secondary(self, boot_lines, **kw):
        return Secondary(self, boot_lines, self.nsd.port, **kw)

    def test_fetched_at_start_and_served_with_authority(self):
        srv = self.secondary(["secondary start.test %s db.start" % NSD_ADDR,
                              "secondary tmp.test %s" % NSD_ADDR])
        self.assertTrue(srv.wait_log('secondary zone "start.test" loaded (serial 2024010101)'),
                        srv.log())
        self.assertTrue(srv.wait_log('secondary zone "tmp.test" loaded (serial 7)'), srv.log())

        # Every record of the master, answered with authority.
        for origin in ("start.test", "tmp.test"):
            master = axfr(NSD_ADDR, self.nsd.port, origin)
            self.assertEqual(axfr("127.0.0.1", srv.port, origin), master)
            for name, qtype in ((origin, "SOA"), (origin, "NS"), (origin, "MX"),
                                ("www." + origin, "A"), ("www." + origin, "TXT"),
                                ("alias." + origin, "CNAME")):
                with self.subTest(name=name, qtype=qtype):
                    ours = srv.ask(name, qtype)
                    ref = ask_at(NSD_ADDR, self.nsd.port, name, qtype)
                    self.assertEqual(ours.rcode, 0, repr(ours))
                    self.assertTrue(ours.flag("AA"), repr(ours))
                    self.assertEqual(ours.section("answer"), ref.section("answer"))
            missing = srv.ask("nothere." + origin)
            self.assertEqual((missing.rcode, missing.flag("AA")), (3, True), repr(missing))

        # The named backup file holds the zone; the made-up one is gone
        # once loaded.
        self.assertEqual(file_records(os.path.join(srv.windir, "db.start"), "start.test."),
                         axfr(NSD_ADDR, self.nsd.port, "start.test"))
        self.assertEqual([n for n in os.listdir(srv.server.tmpdir) if n.startswith("NsTmp")], [])
        self.assertNotIn("failed", srv.log())

    def test_changes_taken_after_sighup(self):
        srv = self.secondary(["secondary hup.test %s db.hup" % NSD_ADDR])
        self.assertIsNotNone(srv.wait_answer("www.hup.test", lambda r: www_of(r) == {"10.0.0.1"}),
                             srv.log())
        self.change_master("hup.test", zone_text("hup.test", 2, www="10.0.0.2",
                                                 extra="new\tIN\tA\t10.0.0.3\n"))
        # Its refresh is an hour away: nothing changes by itself.
        time.sleep(1.0)
        self.assertEqual(www_of(srv.ask("www.hup.test")), {"10.0.0.1"})

        os.kill(srv.server.pid, signal.SIGHUP)
        r = srv.wait_answer("www.hup.test", lambda r: www_of(r) == {"10.0.0.2"})
        self.assertIsNotNone(r, srv.log())
        self.assertTrue(r.flag("AA"))
        self.assertEqual(www_of(srv.ask("new.hup.test")), {"10.0.0.3"})
        log = srv.log()
        self.assertIn("reloading nameserver", log)
        self.assertIn('secondary zone "hup.test" loaded (serial 2)', log)
        self.assertEqual(file_records(os.path.join(srv.windir, "db.hup"), "hup.test."),
                         axfr(NSD_ADDR, self.nsd.port, "hup.test"))

        # A second SIGHUP finds the master unchanged: the zone stays as it is
        # (no transfer) and answers with authority throughout.
        loads = log.count('zone "hup.test" loaded')
        mtime = os.stat(os.path.join(srv.windir, "db.hup")).st_mtime
        os.kill(srv.server.pid, signal.SIGHUP)
        self.assertTrue(bbutil.wait_until(
            lambda: srv.log().count("Ready to answer queries.") >= 3, WAIT))
        self.assertTrue(bbutil.wait_until(
            lambda: os.stat(os.path.join(srv.windir, "db.hup")).st_mtime > mtime, WAIT),
            "the confirmed backup file was not touched")
        self.assertEqual(srv.log().count('zone "hup.test" loaded'), loads)
        self.assertTrue(srv.ask("www.hup.test").flag("AA"))

    def test_changes_taken_after_the_refresh_time(self):
        # No maintenance setting: the zone's own timers decide.
        srv = self.secondary(["secondary refresh.test %s db.refresh" % NSD_ADDR], debug=1)
        self.assertIsNotNone(srv.wait_answer("www.refresh.test",
                                             lambda r: www_of(r) == {"10.0.0.1"}), srv.log())
        # The master is asked again every refresh interval (2 seconds) and
        # the serial that did not change confirms the zone.
        self.assertTrue(bbutil.wait_until(
            lambda: "qserial_answer: zone serial is still OK" in srv.server.debug_text(), WAIT),
            srv.server.debug_text()[-3000:])
        self.change_master("refresh.test", zone_text("refresh.test", 2, www="10.0.0.9",
                                                     refresh=2, retry=1))
        r = srv.wait_answer("www.refresh.test", lambda r: www_of(r) == {"10.0.0.9"})
        self.assertIsNotNone(r, srv.log())
        self.assertTrue(r.flag("AA"))
        self.assertIn('secondary zone "refresh.test" loaded (serial 2)', srv.log())
        self.assertNotIn("reloading", srv.log())

    def test_stub_zone(self):
        srv = self.secondary(["stub stub.test %s db.stub" % NSD_ADDR])
        self.assertTrue(srv.wait_log('stub zone "stub.test" loaded (serial 3)'), srv.log())
        # Its backup file holds the SOA, the NS records and their address.
        kept = file_records(os.path.join(srv.windir, "db.stub"), "stub.test.")
        self.assertEqual({(r[0], r[2]) for r in kept},
                         {("stub.test.", "SOA"), ("stub.test.", "NS"), ("ns1.stub.test.", "A")})
        # The server holds no data of the zone: a question without recursion
        # is referred to the zone's servers, one with recursion is asked of
        # them.
        ref = srv.ask("www.stub.test")
        self.assertFalse(ref.flag("AA"), repr(ref))
        self.assertEqual(ref.ancount, 0, repr(ref))
        self.assertIn(("stub.test.", "NS", "ns1.stub.test."), ref.section("authority"))
        r = srv.ask("www.stub.test", rd=True)
        self.assertEqual(r.rcode, 0, repr(r))
        self.assertEqual(www_of(r), {"10.0.0.1"})
        # It is not the server's to hand out.
        with self.assertRaises(dns.query.TransferError) as cm:
            axfr("127.0.0.1", srv.port, "stub.test")
        self.assertEqual(cm.exception.rcode, dns.rcode.REFUSED)


class FromIpv6Nsd(unittest.TestCase):
    """A master (nsd) on ::1 alone, the secondary on 127.0.0.1 alone: the
    server's own serial checks and the transfers go over IPv6."""

    ZONE = "refresh6.test"

    def setUp(self):
        bbutil.require_tool("nsd")
        if not socket.has_ipv6 or not os.path.exists("/proc/net/if_inet6"):
            self.skipTest("no IPv6 on this machine")
        self.dir = tempfile.mkdtemp(prefix="secondary-v6-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.paths = {self.ZONE: os.path.join(self.dir, "db." + self.ZONE)}
        with open(self.paths[self.ZONE], "w", encoding="ascii") as f:
            f.write(zone_text(self.ZONE, 1, refresh=2, retry=1))
        self.nsd = bbutil.Nsd(sorted(self.paths.items()), zone_options=["provide-xfr: ::1 NOKEY"], address="::1")
        self.addCleanup(self.nsd.cleanup)
        self.nsd.start()
        self.assertIsNone(ask_at(NSD_ADDR, self.nsd.port, self.ZONE, "SOA"))   # IPv6 only

    change_master = FromNsd.change_master

    def test_serial_checked_and_changes_taken_over_ipv6(self):
        srv = Secondary(self, ["listen-on 127.0.0.1", "secondary %s ::1 db.refresh6" % self.ZONE], self.nsd.port,
                        debug=1)
        self.assertIsNotNone(srv.wait_answer("www." + self.ZONE, lambda r: www_of(r) == {"10.0.0.1"}), srv.log())
        # The server asks the IPv6 master for the serial itself; the
        # unchanged serial confirms the zone.
        self.assertTrue(bbutil.wait_until(
            lambda: "qserial_answer: zone serial is still OK" in srv.server.debug_text(), WAIT),
            srv.server.debug_text()[-3000:])
        self.assertIn("sysquery: send -> [::1].%d" % self.nsd.port, srv.server.debug_text())
        self.change_master(self.ZONE, zone_text(self.ZONE, 2, www="10.0.0.9", refresh=2, retry=1))
        r = srv.wait_answer("www." + self.ZONE, lambda r: www_of(r) == {"10.0.0.9"})
        self.assertIsNotNone(r, srv.log())
        self.assertTrue(r.flag("AA"))
        self.assertIn('secondary zone "%s" loaded (serial 2)' % self.ZONE, srv.log())
        self.assertIn("qserial_answer: zone is out of date", srv.server.debug_text())


class FromNsdWithTsig(unittest.TestCase):
    """nsd hands its zone out only with a TSIG key: the zone whose transfers
    are signed with it loads, the same zone without the key does not."""

    SECRET = "dHJhbnNmZXIga2V5IG9mIHRoZSBzZWNvbmRhcnkgdGVzdA=="

    def test_signed_transfer(self):
        bbutil.require_tool("nsd")
        tmp = tempfile.mkdtemp(prefix="secondary-tsig-")
        self.addCleanup(shutil.rmtree, tmp, True)
        path = os.path.join(tmp, "db.signed.test")
        with open(path, "w", encoding="ascii") as f:
            f.write(zone_text("signed.test", 42))
        nsd = bbutil.Nsd([("signed.test", path)], address=NSD_ADDR, zone_options=[
            "provide-xfr: 127.0.0.0/8 secondary.key",
            "key:", "name: secondary.key", "algorithm: hmac-sha256", 'secret: "%s"' % self.SECRET])
        nsd.start()
        self.addCleanup(nsd.cleanup)
        keys = ["key secondary.key hmac-sha256 %s" % self.SECRET,
                "key other.key hmac-sha256 b3RoZXIga2V5IG9mIHRoZSBzZWNvbmRhcnkgdGVzdA=="]
        # (what, transfer-key lines, loads): the zone's key; the master's own
        # line before a line for every master; a line for another master,
        # the wrong key for the rest; no key.
        for what, lines, keyed in (
                ("key", ["transfer-key signed.test secondary.key"], True),
                ("master's line", ["transfer-key signed.test other.key",
                                   "transfer-key signed.test secondary.key %s" % NSD_ADDR], True),
                ("other master's line", ["transfer-key signed.test secondary.key 127.0.0.9",
                                         "transfer-key signed.test other.key"], False),
                ("no key", [], False)):
            with self.subTest(what):
                lines = keys + lines + ["secondary signed.test %s db.signed" % NSD_ADDR]
                srv = Secondary(self, lines, nsd.port)
                if keyed:
                    self.assertTrue(srv.wait_log('secondary zone "signed.test" loaded (serial 42)'),
                                    srv.log())
                    self.assertEqual(www_of(srv.ask("www.signed.test")), {"10.0.0.1"})
                    # The agent's key file went with it; the secret is in no log.
                    self.assertTrue(bbutil.wait_until(
                        lambda: not os.path.exists(os.path.join(srv.windir, "db.signed.key")), WAIT))
                    self.assertNotIn(self.SECRET, srv.log())
                else:
                    self.assertTrue(srv.wait_log("(xfer for signed.test failed)"), srv.log())
                    self.assertFalse(os.path.exists(os.path.join(srv.windir, "db.signed")))
                srv.server.close()


# ------------------------------------------------------------------ a scripted master

class ScriptedMaster:
    """A master on SCRIPTED_ADDR for zones {origin: serial}: it answers SOA
    queries over UDP and TCP at once, and an AXFR after axfr_delay seconds
    with the SOA, an NS and an A record and the SOA.  With hang it sends the first
    SOA of an AXFR and nothing more.  It counts the transfers running at
    once."""

    def __init__(self, zones, axfr_delay=0.0, hang=False, timers="3600 600 86400 300"):
        self.zones = dict(zones)
        self.axfr_delay = axfr_delay
        self.hang = hang
        self.timers = timers         # refresh retry expire minimum of every SOA
        self.without_ns = False      # transfers leave out the apex NS
        self.silent = False          # nothing is answered
        self.lock = threading.Lock()
        self.active = 0
        self.max_active = 0
        self.transfers = []          # origins, in the order their AXFR began
        self.stop = threading.Event()
        for _ in range(20):
            port = zonodtest.free_port()
            try:
                self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.udp.bind((SCRIPTED_ADDR, port))
                self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                self.tcp.bind((SCRIPTED_ADDR, port))
                break
            except OSError:
                self.udp.close()
                self.tcp.close()
        else:
            raise RuntimeError("no port for the scripted master")
        self.port = port
        self.tcp.listen(8)
        self.udp.settimeout(0.2)
        self.tcp.settimeout(0.2)
        self.threads = [threading.Thread(target=self.serve_udp, daemon=True),
                        threading.Thread(target=self.serve_tcp, daemon=True)]
        for t in self.threads:
            t.start()

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join(10)
        self.udp.close()
        self.tcp.close()

    def soa(self, origin):
        return dns.rrset.from_text(origin + ".", 300, "IN", "SOA",
                                   "ns1.%s. admin.%s. %d %s"
                                   % (origin, origin, self.zones[origin], self.timers))

    def answer(self, query):
        r = dns.message.make_response(query)
        r.flags |= dns.flags.AA
        origin = query.question[0].name.to_text().rstrip(".").lower()
        if origin not in self.zones:
            r.set_rcode(5)
        elif query.question[0].rdtype == dns.rdatatype.SOA:
            r.answer.append(self.soa(origin))
        return r

    def serve_udp(self):
        while not self.stop.is_set():
            try:
                wire, peer = self.udp.recvfrom(512)
                if self.silent:
                    continue
                self.udp.sendto(self.answer(dns.message.from_wire(wire)).to_wire(), peer)
            except (socket.timeout, dns.exception.DNSException):
                continue
            except OSError:
                return

    def serve_tcp(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.tcp.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self.talk, args=(conn,), daemon=True).start()

    def talk(self, conn):
        with conn:
            conn.settimeout(30)
            try:
                while not self.stop.is_set():
                    wire = bbutil.tcp_read_message(conn)
                    if wire is None or self.silent:
                        return
                    q = dns.message.from_wire(wire)
                    if q.question[0].rdtype != dns.rdatatype.AXFR:
                        conn.sendall(zonodtest.frame(self.answer(q).to_wire()))
                        continue
                    self.transfer(conn, q)
            except (OSError, dns.exception.DNSException):
                return

    def transfer(self, conn, q):
        origin = q.question[0].name.to_text().rstrip(".").lower()
        with self.lock:
            self.active += 1
            self.max_active = max(self.max_active, self.active)
            self.transfers.append(origin)
        try:
            r = self.answer(q)
            r.answer.append(self.soa(origin))
            if self.hang:
                conn.sendall(zonodtest.frame(r.to_wire()))
                zonodtest.hold_open(conn, self.stop)     # until the agent goes
                return
            self.stop.wait(self.axfr_delay)
            if not self.without_ns:
                r.answer.append(dns.rrset.from_text(origin + ".", 300, "IN", "NS",
                                                    "ns1." + origin + "."))
            www = "10.1.1.%d" % (self.zones[origin] % 250)
            r.answer.append(dns.rrset.from_text("www.%s." % origin, 300, "IN", "A", www))
            r.answer.append(self.soa(origin))
            conn.sendall(zonodtest.frame(r.to_wire()))
        finally:
            with self.lock:
                self.active -= 1


class FromScriptedMaster(unittest.TestCase):

    def master(self, zones, **kw):
        bbutil.require_zonod()
        m = ScriptedMaster(zones, **kw)
        self.addCleanup(m.close)
        return m

    def test_transfer_limits(self):
        # (boot lines, zones, most transfers at once)
        cases = [
            (["limit transfers-in 1"], 2, 1),
            (["limit transfers-per-ns 1"], 2, 1),
            ([], 3, 2),                 # two per master by default
        ]
        for limits, nzones, most in cases:
            with self.subTest(limits=limits, zones=nzones):
                origins = ["z%d.limit.test" % i for i in range(nzones)]
                m = self.master({o: 10 for o in origins}, axfr_delay=0.8)
                srv = Secondary(self, limits + ["secondary %s %s db.%s" % (o, SCRIPTED_ADDR, o)
                                                for o in origins], m.port, debug=1)
                for o in origins:
                    self.assertTrue(srv.wait_log('secondary zone "%s" loaded (serial 10)' % o),
                                    srv.log())
                    self.assertEqual(www_of(srv.ask("www." + o)), {"10.1.1.10"})
                self.assertEqual(m.max_active, most)
                self.assertEqual(sorted(m.transfers), origins)
                if most == 1:
                    # Each transfer starts when the one before it ended.
                    trace = [line for line in srv.server.debug_text().splitlines()
                             if line.startswith(("started xfer child", "endxfer: child"))]
                    self.assertEqual([t.split()[0] for t in trace],
                                     ["started", "endxfer:"] * nzones, trace)
                srv.server.close()

    def test_expired_copy_answers_servfail_until_a_transfer(self):
        m = self.master({"exp.test": 10}, timers="2 1 4 300")
        srv = Secondary(self, ["secondary exp.test %s db.exp" % SCRIPTED_ADDR], m.port)
        r = srv.wait_answer("www.exp.test", lambda r: www_of(r) == {"10.1.1.10"})
        self.assertIsNotNone(r, srv.log())
        self.assertTrue(r.flag("AA"))
        # The master goes quiet; four seconds after the last check the copy
        # is too old to answer from.
        m.silent = True
        self.assertIsNotNone(srv.wait_answer("www.exp.test", lambda r: r is not None and
                                             r.rcode == 2, timeout=15), srv.log())
        self.assertIn('secondary zone "exp.test" expired', srv.log())
        for name, qtype in (("www.exp.test", "A"), ("exp.test", "SOA"), ("exp.test", "NS"),
                            ("nothere.exp.test", "A"), ("www.exp.test", "TXT")):
            with self.subTest(name=name, qtype=qtype):
                r = srv.ask(name, qtype)
                self.assertEqual((r.rcode, r.ancount, r.flag("AA")), (2, 0, False), repr(r))
        with self.assertRaises(dns.query.TransferError):
            axfr("127.0.0.1", srv.port, "exp.test")
        # The master is back with a new serial: the next retry brings the
        # zone back.
        m.zones["exp.test"] = 11
        m.silent = False
        r = srv.wait_answer("www.exp.test", lambda r: www_of(r) == {"10.1.1.11"})
        self.assertIsNotNone(r, srv.log())
        self.assertTrue(r.flag("AA"))

    def test_rejected_copy_keeps_the_old_one(self):
        m = self.master({"keep.test": 10})
        srv = Secondary(self, ["secondary keep.test %s db.keep" % SCRIPTED_ADDR], m.port)
        self.assertTrue(srv.wait_log('secondary zone "keep.test" loaded (serial 10)'), srv.log())
        backup = os.path.join(srv.windir, "db.keep")
        before = read_text(backup)

        # The master's next serial comes without NS records at the apex.
        m.zones["keep.test"] = 11
        m.without_ns = True
        os.kill(srv.server.pid, signal.SIGHUP)
        self.assertTrue(srv.wait_log('transferred copy of zone "keep.test" from %s rejected: '
                                     % SCRIPTED_ADDR), srv.log())
        self.assertIn("no NS RRs found at zone top", srv.log())
        self.assertTrue(srv.wait_log('zone "keep.test" keeps its copy of serial 10'), srv.log())
        r = srv.ask("www.keep.test")
        self.assertEqual((r.rcode, www_of(r), r.flag("AA")), (0, {"10.1.1.10"}, True), repr(r))
        soa = srv.ask("keep.test", "SOA").records("answer", "SOA")
        self.assertEqual([x.serial for x in soa], [10])
        self.assertEqual(read_text(backup), before)
        # (the agent's copy in wire form is of the rejected serial: it is not
        # used while the server holds the old one)
        self.assertEqual(sorted(n for n in os.listdir(srv.windir) if n.startswith("db.keep")),
                         ["db.keep", "db.keep.wire"])

        # A good copy later replaces it, file and all.
        m.zones["keep.test"] = 12
        m.without_ns = False
        os.kill(srv.server.pid, signal.SIGHUP)
        r = srv.wait_answer("www.keep.test", lambda r: www_of(r) == {"10.1.1.12"})
        self.assertIsNotNone(r, srv.log())
        self.assertEqual(dns.zone.from_file(backup, "keep.test.", relativize=False,
                                            check_origin=False).get_soa().serial, 12)
        # Beside it now the journal of the difference from 10 to 12.
        self.assertEqual(sorted(n for n in os.listdir(srv.windir) if n.startswith("db.keep")),
                         ["db.keep", "db.keep.ixfr", "db.keep.wire"])

    def test_agent_ended_at_its_time_limit(self):
        m = self.master({"hang.test": 5}, hang=True)
        srv = Secondary(self, ["limit transfer-time 2", "limit maint-interval 1",
                               "secondary hang.test %s db.hang" % SCRIPTED_ADDR], m.port, debug=1)
        self.assertTrue(srv.wait_log('zone transfer timeout for "hang.test"; pid '), srv.log())
        line = [x for x in srv.log().splitlines() if "zone transfer timeout" in x][0]
        pid = int(line.split("pid ")[1].split()[0])
        self.assertTrue(bbutil.wait_until(
            lambda: "endxfer: child %d zone hang.test returned status=4" % pid
            in srv.server.debug_text(), WAIT), srv.server.debug_text()[-3000:])
        self.assertEqual(m.transfers, ["hang.test"])
        # The agent is gone, and took its unfinished file with it.
        self.assertFalse(os.path.exists("/proc/%d/cmdline" % pid) and
                         b"duvo95" in open("/proc/%d/cmdline" % pid, "rb").read())
        self.assertEqual([n for n in os.listdir(srv.windir) if n.startswith("db.hang")], [])
        # The zone waits for its retry interval (no backup file: 600
        # seconds) and is not served meanwhile.
        time.sleep(1.5)
        self.assertEqual(m.transfers, ["hang.test"])
        r = srv.ask("www.hang.test")
        self.assertFalse(r.flag("AA"), repr(r))

    def test_agents_end_with_the_server(self):
        m = self.master({"hang.test": 5}, hang=True)
        srv = Secondary(self, ["secondary hang.test %s db.hang" % SCRIPTED_ADDR], m.port, debug=1)
        self.assertTrue(bbutil.wait_until(lambda: m.transfers == ["hang.test"], WAIT))
        started = [x for x in srv.server.debug_text().splitlines()
                   if x.startswith("started xfer child ")]
        self.assertEqual(len(started), 1, started)
        pid = int(started[0].split()[-1])
        self.assertEqual(srv.server.stop(), 0)

        def agent_gone():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    return b"duvo95" not in f.read()
            except OSError:
                return True

        self.assertTrue(bbutil.wait_until(agent_gone, WAIT), "agent %d still runs" % pid)
        self.assertEqual([n for n in os.listdir(srv.windir) if n.startswith("db.hang")], [])


if __name__ == "__main__":
    unittest.main()
