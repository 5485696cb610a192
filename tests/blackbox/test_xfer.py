"""The transfer agent XFER against masters on loopback: nsd serving zones
by AXFR, and a scripted master of this test for the streams nsd never
sends (cut off, a zero-length message, a serial changing in the middle,
records outside the zone, a refusal).

Each run gets its own Windows, system and temporary directories; the
agent's log is the system directory's zonod95.log."""

import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402

import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.rcode  # noqa: E402
import dns.rdatatype  # noqa: E402
import dns.rrset  # noqa: E402
import dns.zone  # noqa: E402

XFER = os.path.join(bbutil.BUILD_DIR, "xfer", "XFER")
RUN_TIMEOUT = 60   # seconds for one agent run (sanitizer builds are slow)

EXAMPLE_ZONE = """\
$TTL 3600
@	3600	IN	SOA	ns1.example.test. admin.example.test. 5 3600 600 86400 300
	3600	IN	NS	ns1
	3600	IN	NS	ns.other.test.
	300	IN	MX	10 mail
ns1	3600	IN	A	127.0.0.1
mail	300	IN	A	127.0.0.3
www	300	IN	A	127.0.0.2
	60	IN	A	127.0.0.4
sub	3600	IN	NS	ns.sub
	3600	IN	MX	5 mail.sub
	3600	IN	A	127.0.0.8
ns.sub	3600	IN	A	127.0.0.9
"""

OLD_BACKUP = "; the backup file as it was before the run\n"
MINIMUM = 300   # of the SOAs here


def backup_records(text):
    return records_of(text, "example.test.", MINIMUM)


def require_xfer():
    if not os.access(XFER, os.X_OK):
        raise unittest.SkipTest("XFER not built at %s" % XFER)


class Agent:
    """Runs XFER with a temporary Windows, system and temporary directory."""

    def __init__(self):
        require_xfer()
        self.root = tempfile.mkdtemp(prefix="xfertest-")
        self.windir = os.path.join(self.root, "win")
        self.sysdir = os.path.join(self.root, "sys")
        self.tmpdir = os.path.join(self.root, "tmp")
        for d in (self.windir, self.sysdir, self.tmpdir):
            os.makedirs(d)
        self.env = dict(os.environ)
        self.env.update({"windir": self.windir, "ZONOD_SYSTEM_DIR": self.sysdir,
                         "TMPDIR": self.tmpdir, "TEMP": self.tmpdir, "TMP": self.tmpdir,
                         "ZONOD_RESCONF": bbutil.zonodtest.loopback_resconf(self.root)})
        self.backup = os.path.join(self.windir, "db.backup")

    def run(self, *args, name="duvo95"):
        """Runs the agent to its end with name as its first word (the
        server passes "duvo95")."""
        p = subprocess.run([name] + list(args), executable=XFER, env=self.env, cwd=self.root,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=RUN_TIMEOUT)
        if "Sanitizer" in p.stderr or "runtime error:" in p.stderr:
            raise AssertionError("sanitizer report from XFER:\n" + p.stderr)
        return p

    def transfer(self, port, *masters, serial=0, extra=()):
        return self.run("-z", "example.test", "-f", self.backup, "-s", str(serial),
                        "-p", str(port), *extra, *masters)

    def log(self):
        try:
            with open(os.path.join(self.sysdir, "zonod95.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def backup_text(self):
        with open(self.backup, errors="replace") as f:
            return f.read()

    def leftovers(self):
        """Files beside the backup file and in the temporary directory that
        the agent left (its output and debug files; not its copy of the zone
        in wire form, db.backup.wire, which it keeps by design)."""
        return sorted(n for n in os.listdir(self.windir)
                      if n.startswith("db.backup.") and n != "db.backup.wire") + \
            sorted(os.listdir(self.tmpdir))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def start_nsd(testcase, zones):
    """nsd serving the given (origin, zone text) by AXFR to loopback."""
    bbutil.require_tool("nsd")
    files = tempfile.mkdtemp(prefix="xfer-zones-")
    testcase.addCleanup(shutil.rmtree, files, True)
    entries = []
    for origin, text in zones:
        path = os.path.join(files, "db." + origin)
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
        entries.append((origin, path))
    nsd = bbutil.Nsd(entries, zone_options=["provide-xfr: 127.0.0.0/8 NOKEY"])
    nsd.start()
    testcase.addCleanup(nsd.cleanup)
    return nsd


def records_of(text, origin, minimum=None):
    """The records of master-file text as (owner, TTL, type, data).  With
    minimum, a record without a TTL gets it, as the server's loader gives
    such records the zone's minimum."""
    if minimum is not None:
        text = "$TTL %d\n%s" % (minimum, text)
    z = dns.zone.from_text(text, origin, relativize=False, check_origin=False)
    return {(n.to_text().lower(), rds.ttl, dns.rdatatype.to_text(rds.rdtype), rd.to_text().lower())
            for n, node in z.nodes.items() for rds in node.rdatasets for rd in rds}


def example_records_kept(zone=EXAMPLE_ZONE):
    """EXAMPLE_ZONE's records (or those of a changed copy of it) but the MX
    at the delegation point."""
    return {r for r in records_of(zone, "example.test.")
            if not (r[0] == "sub.example.test." and r[2] == "MX")}


# ------------------------------------------------------------------ nsd as master

class AgentCase(unittest.TestCase):
    """Skipped without the agent; every test gets an Agent of its own."""

    @classmethod
    def setUpClass(cls):
        require_xfer()

    def setUp(self):
        self.agent = Agent()
        self.addCleanup(self.agent.cleanup)


class FromNsd(AgentCase):
    """Serial checks, exit codes and the file against nsd."""

    def setUp(self):
        self.nsd = start_nsd(self, [("example.test", EXAMPLE_ZONE)])
        super().setUp()

    def write_old_backup(self):
        with open(self.agent.backup, "w") as f:
            f.write(OLD_BACKUP)

    def test_serials_decide(self):
        # (serial held, exit code, backup replaced): sequence arithmetic on
        # 32-bit serials; 0 always transfers.
        cases = [(0, 1, True), (4, 1, True), (5, 0, False), (6, 3, False),
                 (4294967290, 1, True), (2147483654, 1, True), (2147483653, 3, False)]
        for held, code, replaced in cases:
            with self.subTest(held=held):
                self.write_old_backup()
                p = self.agent.transfer(self.nsd.port, "127.0.0.1", serial=held)
                self.assertEqual(p.returncode, code, p.stderr + self.agent.log())
                text = self.agent.backup_text()
                if replaced:
                    self.assertIn("; zone 'example.test'   last serial %d\n" % held, text)
                    self.assertEqual(backup_records(text), example_records_kept())
                else:
                    self.assertEqual(text, OLD_BACKUP)
                self.assertEqual(self.agent.leftovers(), [])
        self.assertIn("serial from [127.0.0.1], zone example.test: 5 lower than current: 6",
                      self.agent.log())

    def test_size_limit_stops_the_transfer(self):
        self.write_old_backup()
        p = self.agent.transfer(self.nsd.port, "127.0.0.1", extra=["-m", "300"])
        self.assertEqual(p.returncode, 3, p.stderr + self.agent.log())
        self.assertIn("transfer of zone example.test from [127.0.0.1] stopped: more than 300 bytes",
                      self.agent.log())
        self.assertEqual(self.agent.backup_text(), OLD_BACKUP)
        self.assertEqual(self.agent.leftovers(), [])
        # Within the limit it goes through.
        p = self.agent.transfer(self.nsd.port, "127.0.0.1", extra=["-m", "100000"])
        self.assertEqual(p.returncode, 1, p.stderr + self.agent.log())

    def test_quiet_leaves_out_the_failures_already_reported(self):
        p = self.agent.transfer(self.nsd.port, "127.0.0.2", "127.0.0.1", serial=9, extra=["-q"])
        self.assertEqual(p.returncode, 3)
        self.assertNotIn("lower than current", self.agent.log())
        self.assertNotIn("connect(127.0.0.2)", self.agent.log())

    def test_second_master_when_the_first_is_unreachable(self):
        # nsd listens on 127.0.0.1 only: nothing answers on 127.0.0.2.
        p = self.agent.transfer(self.nsd.port, "127.0.0.2", "127.0.0.1")
        self.assertEqual(p.returncode, 1, self.agent.log())
        self.assertIn("connect(127.0.0.2) for zone example.test failed", self.agent.log())
        self.assertIn("; from 127.0.0.1   at ", self.agent.backup_text())
        # a host name is looked up
        p = self.agent.transfer(self.nsd.port, "localhost")
        self.assertEqual(p.returncode, 1, self.agent.log())

    def test_no_master_reachable(self):
        self.write_old_backup()
        for masters, log in ((["127.0.0.2", "127.0.0.3"], "connect(127.0.0.3) for zone example.test"),
                             (["0.0.0.0"], "SOA query to 0.0.0.0 (0.0.0.0) for example.test")):
            with self.subTest(masters=masters):
                p = self.agent.transfer(self.nsd.port, *masters)
                self.assertEqual(p.returncode, 2, self.agent.log())
                self.assertIn(log, self.agent.log())
                self.assertEqual(self.agent.backup_text(), OLD_BACKUP)
                self.assertEqual(self.agent.leftovers(), [])

    def test_port_in_network_order_form(self):
        # The server passes -P with the port's network-order bytes read as
        # a host number.
        value = struct.unpack("=H", struct.pack("!H", self.nsd.port))[0]
        p = self.agent.run("-z", "example.test.", "-f", self.agent.backup, "-P", str(value), "127.0.0.1")
        self.assertEqual(p.returncode, 1, self.agent.log())

    def test_backup_text_rules(self):
        p = self.agent.transfer(self.nsd.port, "127.0.0.1")
        self.assertEqual(p.returncode, 1, self.agent.log())
        lines = self.agent.backup_text().splitlines()
        self.assertTrue(lines[0].startswith("; DOVREL version "), lines)
        self.assertIn("$ORIGIN test.", lines)
        # TTLs equal to the SOA minimum (300) are left out, the others kept
        self.assertIn("mail\t\tIN\tA\t127.0.0.3", lines)
        self.assertIn("ns1\t3600\tIN\tA\t127.0.0.1", lines)
        # the delegation: NS and address kept, the rest commented out
        i = lines.index("; Ignoring extra info about sub.example.test, invalid after NS delegation.")
        self.assertEqual(lines[i + 1], "; \t3600\tIN\tMX\t5 mail.sub.example.test.")
        self.assertIn("sub\t3600\tIN\tNS\tns.sub.example.test.", lines)
        self.assertIn("ns\t3600\tIN\tA\t127.0.0.9", lines)
        self.assertNotIn("; Ignoring info about", "\n".join(lines))
        # the closing SOA is not written
        self.assertEqual(sum("SOA" in x for x in lines), 1)
        # the file as the loader reads it: every record but the commented
        self.assertEqual(backup_records("\n".join(lines)), example_records_kept())

    def test_stub_zone(self):
        p = self.agent.transfer(self.nsd.port, "127.0.0.1", extra=["-S"])
        self.assertEqual(p.returncode, 1, self.agent.log())
        got = backup_records(self.agent.backup_text())
        self.assertEqual({(r[0], r[2]) for r in got},
                         {("example.test.", "SOA"), ("example.test.", "NS"), ("ns1.example.test.", "A")})

    def test_trace_and_debug_files(self):
        trace = os.path.join(self.agent.root, "XFER.TRC")
        stem = os.path.join(self.agent.root, "XFER.DDT")
        # success: the debug log is removed, the trace file has the messages
        p = self.agent.transfer(self.nsd.port, "127.0.0.1", extra=["-d", "3", "-l", stem, "-t", trace])
        self.assertEqual(p.returncode, 1, self.agent.log())
        with open(trace) as f:
            self.assertIn(";; ->>HEADER<<- opcode: QUERY, status: NOERROR", f.read())
        self.assertEqual([n for n in os.listdir(self.agent.root) if n.startswith("XFER.DDT")], [])
        # failure: debug log and output file are left for inspection
        p = self.agent.transfer(self.nsd.port, "127.0.0.1", serial=9, extra=["-d", "2", "-l", stem])
        self.assertEqual(p.returncode, 3)
        ddt = [n for n in os.listdir(self.agent.root) if n.startswith("XFER.DDT.")]
        self.assertEqual(len(ddt), 1)
        with open(os.path.join(self.agent.root, ddt[0])) as f:
            text = f.read()
        self.assertIn("connecting to server #1 [127.0.0.1].%d" % self.nsd.port, text)
        self.assertEqual(len([n for n in os.listdir(self.agent.windir)
                              if n.startswith("db.backup.") and n != "db.backup.wire"]), 1)


class FromZonod(AgentCase):
    """The agent reads the packed transfers of a zonod95 master."""

    def test_packed_transfer_and_new_copy_beside_the_backup(self):
        bbutil.require_zonod()
        srv = bbutil.start_zonod(["primary xfr.test db.xfr"], ["db.xfr"])
        self.addCleanup(srv.cleanup)
        want = {r for r in bbutil.zone_file_records(os.path.join(bbutil.ZONES, "db.xfr"), "xfr.test")
                if r[0] != "hidden.sub.xfr.test."}
        self.assertEqual(bbutil.axfr_records(srv.port, "xfr.test"), want)
        new_copy = self.agent.backup + ".new"
        p = self.agent.run("-z", "xfr.test", "-f", self.agent.backup, "-s", "0",
                           "-p", str(srv.port), "-n", new_copy, "127.0.0.1")
        self.assertEqual(p.returncode, 1, p.stderr + self.agent.log())
        # -n: the new copy is where it was asked for; no backup is made.
        self.assertFalse(os.path.exists(self.agent.backup))
        self.assertEqual(bbutil.zone_file_records(new_copy, "xfr.test"), want)
        self.assertEqual(self.agent.leftovers(), ["db.backup.new"])


TSIG_NAME = "xfer-test.key"
TSIG_SECRETS = {"hmac-sha256": "c2VjcmV0IG9mIHRoZSB0cmFuc2ZlciB0ZXN0cyBrZXk=",
                "hmac-sha1": "YW5vdGhlciBzZWNyZXQgZm9yIHNoYTE=",
                "hmac-sha512": "YSBzZWNyZXQgb2YgdGhlIHNoYTUxMiBrZXkgb2YgdGhlIHRlc3Rz"}
WRONG_SECRET = "bm90IHRoZSBzZWNyZXQgdGhlIG1hc3RlciBob2xkcw=="

KNOT_TSIG_CONF = """server:
    listen: 127.0.0.1@{port}
    rundir: {dir}
    pidfile: {dir}/knot.pid
control:
    listen: {dir}/knot.sock
log:
  - target: stderr
    any: info
database:
    storage: {dir}
key:
  - id: {key}
    algorithm: {alg}
    secret: {secret}
acl:
  - id: signed
    address: 127.0.0.1
    key: {key}
    action: transfer
template:
  - id: default
    storage: {dir}
zone:
  - domain: example.test
    file: {dir}/example.test.zone
    {zone_load}
    acl: signed
"""
# How the zone is loaded: whole, or with a journal of its file's differences.
KNOT_WHOLE = "zonefile-load: whole\n    journal-content: none"
KNOT_JOURNAL = "zonefile-load: difference\n    journal-content: changes"


class TsigMasters(AgentCase):
    """-k: the agent signs its queries and checks the signed answers of nsd
    and knotd, which hand the zone out only with the key."""

    def key_file(self, alg, secret):
        path = os.path.join(self.agent.root, "key-%s" % alg)
        with open(path, "w") as f:
            f.write("%s %s %s\n" % (TSIG_NAME, alg, secret))
        os.chmod(path, 0o600)
        return path

    def start_knotd(self, alg, zone_load=KNOT_WHOLE):
        tmp = tempfile.mkdtemp(prefix="knot-tsig-")
        self.knot_dir = tmp
        self.addCleanup(shutil.rmtree, tmp, True)
        with open(os.path.join(tmp, "example.test.zone"), "w") as f:
            f.write(EXAMPLE_ZONE)
        for _ in range(3):
            port = bbutil.free_port()
            conf = os.path.join(tmp, "knot.conf")
            with open(conf, "w") as f:
                f.write(KNOT_TSIG_CONF.format(port=port, dir=tmp, key=TSIG_NAME, alg=alg,
                                              secret=TSIG_SECRETS[alg], zone_load=zone_load))
            logf = open(os.path.join(tmp, "knot.log"), "w")
            self.addCleanup(logf.close)
            proc = subprocess.Popen([bbutil.require_tool("knotd"), "-c", conf], cwd=tmp,
                                    stdin=subprocess.DEVNULL, stdout=logf, stderr=subprocess.STDOUT)
            self.addCleanup(bbutil.stop_process, proc)
            probe = bbutil.make_query("example.test", "SOA")
            if bbutil.wait_until(lambda: proc.poll() is not None or
                                 bbutil.udp_exchange(port, probe, timeout=0.2) is not None,
                                 bbutil.START_TIMEOUT) and proc.poll() is None:
                return port
            bbutil.stop_process(proc)
        self.fail("knotd did not start")

    def check(self, port, alg, master):
        # (key file secret, exit code): the right key transfers, a wrong
        # secret and no key at all do not.
        for secret, code in ((TSIG_SECRETS[alg], 1), (WRONG_SECRET, 3), (None, 3)):
            with self.subTest(master=master, alg=alg, right=secret == TSIG_SECRETS[alg],
                              key=secret is not None):
                if os.path.exists(self.agent.backup):
                    os.unlink(self.agent.backup)
                extra = ["-k", self.key_file(alg, secret)] if secret else []
                p = self.agent.transfer(port, "127.0.0.1", extra=extra)
                self.assertEqual(p.returncode, code, p.stderr + self.agent.log())
                if code == 1:
                    self.assertEqual(backup_records(self.agent.backup_text()),
                                     example_records_kept())
                else:
                    self.assertFalse(os.path.exists(self.agent.backup))
                self.assertNotIn(TSIG_SECRETS[alg], self.agent.log())
        self.assertIn("refused", self.agent.log())

    def keyed_nsd(self):
        """An nsd that hands the zone out only with the hmac-sha256 key."""
        nsd = bbutil.Nsd([("example.test", self.write_zone())], zone_options=[
            "provide-xfr: 127.0.0.1 %s" % TSIG_NAME,
            "key:", "name: %s" % TSIG_NAME, "algorithm: hmac-sha256",
            "secret: \"%s\"" % TSIG_SECRETS["hmac-sha256"]])
        nsd.start()
        self.addCleanup(nsd.cleanup)
        return nsd

    def test_nsd(self):
        self.check(self.keyed_nsd().port, "hmac-sha256", "nsd")

    def test_knotd(self):
        for alg in ("hmac-sha1", "hmac-sha512"):
            self.check(self.start_knotd(alg), alg, "knotd")

    def test_signed_ixfr_from_knotd(self):
        port = self.start_knotd("hmac-sha256", KNOT_JOURNAL)
        key = ["-k", self.key_file("hmac-sha256", TSIG_SECRETS["hmac-sha256"])]
        p = self.agent.transfer(port, "127.0.0.1", extra=key)
        self.assertEqual(p.returncode, 1, p.stderr + self.agent.log())
        changed = EXAMPLE_ZONE.replace(" 5 3600 600", " 6 3600 600").replace("127.0.0.2", "127.0.0.9")
        with open(os.path.join(self.knot_dir, "example.test.zone"), "w") as f:
            f.write(changed)
        conf = os.path.join(self.knot_dir, "knot.conf")
        r = subprocess.run([bbutil.require_tool("knotc"), "-c", conf, "zone-reload", "example.test"],
                           capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        probe = bbutil.make_query("example.test", "SOA")
        self.assertTrue(bbutil.wait_until(lambda: bbutil.Reply(bbutil.udp_exchange(port, probe)).records(
            "answer", "SOA")[0].serial == 6, 10))
        p = self.agent.transfer(port, "127.0.0.1", serial=5, extra=key)
        self.assertEqual(p.returncode, 1, p.stderr + self.agent.log())
        self.assertIn("zone example.test from [127.0.0.1]: IXFR, 1 differences from serial 5 to 6",
                      self.agent.log())
        self.assertEqual(backup_records(self.agent.backup_text()), example_records_kept(changed))

    def test_key_file_lines_and_mode(self):
        nsd = self.keyed_nsd()
        right = "%s hmac-sha256 %s" % (TSIG_NAME, TSIG_SECRETS["hmac-sha256"])
        wrong = "%s hmac-sha256 %s" % (TSIG_NAME, WRONG_SECRET)
        path = os.path.join(self.agent.root, "keys")
        # (lines, mode, exit code): the master's own line wins over a line
        # for every master; a line for another master does not count; a file
        # others may read is not used at all.
        for lines, mode, code in (([wrong, right + " 127.0.0.1"], 0o600, 1),
                                  ([right + " 127.0.0.2", wrong], 0o600, 3),
                                  ([right], 0o644, 3),
                                  ([right], 0o640, 3)):
            with self.subTest(lines=lines, mode=oct(mode)):
                if os.path.exists(self.agent.backup):
                    os.unlink(self.agent.backup)
                with open(path, "w") as f:
                    f.write("\n".join(lines) + "\n")
                os.chmod(path, mode)
                p = self.agent.transfer(nsd.port, "127.0.0.1", extra=["-k", path])
                self.assertEqual(p.returncode, code, p.stderr + self.agent.log())
                self.assertEqual(os.path.exists(self.agent.backup), code == 1)
                if mode != 0o600:
                    self.assertIn("TSIG key file %s refused: others may read it" % path,
                                  self.agent.log())
        self.assertNotIn(TSIG_SECRETS["hmac-sha256"], self.agent.log())

    def write_zone(self):
        path = os.path.join(self.agent.root, "db.example.test")
        with open(path, "w") as f:
            f.write(EXAMPLE_ZONE)
        return path


class CommandLine(AgentCase):

    def test_usage_errors(self):
        usage = ("Usage: duvo95\n\t-z zone_to_transfer\n\t-f db_file\n\t-s serial_no\n"
                 "\t[-d debug_level]\n\t[-l debug_log_file]\n\t[-t trace_file]\n\t[-p port]\n"
                 "\t[-S]\n\t[-C class]\n\tservers...\n")
        os.mkdir(os.path.join(self.agent.windir, "adir"))
        cases = [(["-x"], "unrecognized argument"),
                 (["-f", "f", "127.0.0.1"], "no domain"),
                 (["-z", "x", "127.0.0.1"], "no dbfile"),
                 (["-z", "x", "-f", "f"], "not enough arguments"),
                 (["-z", "x", "-f", os.path.join(self.agent.windir, "adir"), "127.0.0.1"],
                  "dbfile must be a regular file or FIFO")]
        for args, error in cases:
            with self.subTest(error=error):
                p = self.agent.run(*args)
                self.assertEqual(p.returncode, 3)
                self.assertTrue(p.stderr.endswith("Usage error: %s\n%s" % (error, usage)), p.stderr)
        self.assertEqual(self.agent.leftovers(), [])

    def test_help_and_version(self):
        p = self.agent.run("--version", name="/usr/sbin/XFER")
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertRegex(p.stdout, r"^zonod-xfer \d")
        p = self.agent.run("--help", name="/usr/sbin/XFER")
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertTrue(p.stdout.startswith("Usage: XFER -z zone -f backup_file"), p.stdout)
        self.assertIn("Exit status: 0 up to date, 1 new data written, 2 no master reachable", p.stdout)


# ------------------------------------------------------------------ EDNS through the server

class SecondaryOfMasterWithoutEdns(unittest.TestCase):
    """The server's secondary zone from a master that answers FORMERR to
    EDNS: the transfer falls back without EDNS; with the master in the
    boot file's noedns line it is never asked with EDNS at all."""

    def test_fallback_and_noedns_line(self):
        from test_secondary import Secondary
        stream = [[SOA5, NS, "a.example.test. 300 IN A 192.0.2.1"], [SOA5]]
        for extra, first_edns in (([], True), (["noedns 127.0.0.1"], False)):
            with self.subTest(extra=extra):
                m = ScriptedMaster(SOA5, [stream], no_edns=True)
                self.addCleanup(m.close)
                srv = Secondary(self, ["secondary example.test 127.0.0.1 db.sec"] + extra, m.port)
                self.assertTrue(srv.wait_log('secondary zone "example.test" loaded (serial 5)'), srv.log())
                self.assertEqual(m.edns[0], first_edns, m.edns)
                self.assertNotIn(True, m.edns[1:], m.edns)
                r = srv.ask("a.example.test")
                self.assertEqual([rd.to_text() for rd in r.records("answer", "A")], ["192.0.2.1"])


# ------------------------------------------------------------------ the backup file in the server

class BackupServedByZonod(unittest.TestCase):
    """The file the agent wrote, loaded by zonod95, gives the records the
    master serves."""

    def test_same_records_as_the_master(self):
        require_xfer()
        bbutil.require_zonod()
        with open(os.path.join(bbutil.ZONES, "db.diff"), encoding="ascii") as f:
            zone_text = f.read()
        nsd = start_nsd(self, [("diff.test", zone_text)])
        agent = Agent()
        self.addCleanup(agent.cleanup)
        p = agent.run("-z", "diff.test", "-f", agent.backup, "-p", str(nsd.port), "127.0.0.1")
        self.assertEqual(p.returncode, 1, agent.log())
        srv = bbutil.Zonod(["primary diff.test db.backup"],
                           extra_files={"db.backup": agent.backup_text()})
        self.addCleanup(srv.cleanup)
        srv.start()
        self.assertIn('primary zone "diff.test" loaded', srv.log_text())

        master = dns.zone.from_text(zone_text, "diff.test.", relativize=False)
        asked = 0
        for name, node in master.nodes.items():
            owner = name.to_text()
            if owner.endswith("deleg.diff.test.") or owner.startswith("*"):
                continue
            for rds in node.rdatasets:
                qtype = dns.rdatatype.to_text(rds.rdtype)
                with self.subTest(owner=owner, qtype=qtype):
                    ours = bbutil.ask(srv.port, owner, qtype, tcp=True)
                    ref = bbutil.ask(nsd.port, owner, qtype, tcp=True)
                    self.assertEqual((ours.rcode, ours.flag("AA")), (ref.rcode, ref.flag("AA")))
                    self.assertTrue(ours.ancount > 0, repr(ours))
                    self.assertEqual(answer_set(ours), answer_set(ref), "%r\n%r" % (ours, ref))
                    asked += 1
        self.assertGreater(asked, 30)
        # the delegation and its glue
        ours = bbutil.ask(srv.port, "host.deleg.diff.test.", "A", tcp=True)
        ref = bbutil.ask(nsd.port, "host.deleg.diff.test.", "A", tcp=True)
        self.assertEqual(ours.section("authority"), ref.section("authority"))
        self.assertEqual(ours.section("additional"), ref.section("additional"))
        # and a name inside the wildcard
        ours = bbutil.ask(srv.port, "foo.wild.diff.test.", "MX", tcp=True)
        ref = bbutil.ask(nsd.port, "foo.wild.diff.test.", "MX", tcp=True)
        self.assertEqual(answer_set(ours), answer_set(ref))


def answer_set(r):
    return {(rrset.name.to_text().lower(), dns.rdatatype.to_text(rrset.rdtype), rrset.ttl,
             rd.to_text().lower()) for rrset in r.msg.answer for rd in rrset}


# ------------------------------------------------------------------ a scripted master

SOA5 = "example.test. 300 IN SOA ns1.example.test. admin.example.test. 5 3600 600 86400 300"
SOA6 = "example.test. 300 IN SOA ns1.example.test. admin.example.test. 6 3600 600 86400 300"
NS = "example.test. 300 IN NS ns1.example.test."
CUT = "cut"      # close the connection
ZERO = "zero"    # a message of length zero
WAIT = "wait"    # send nothing more until the agent goes


class ScriptedMaster:
    """A master on 127.0.0.1 for one connection at a time.  It answers the
    serial query with SOA, and the n-th AXFR query on a connection with
    streams[n]: a list of messages, each a list of record texts, or CUT or
    ZERO; after the stream it keeps the connection open until the agent
    closes it.  refuse_axfr answers every AXFR with REFUSED instead.  Its
    answers carry an OPT record when the query did (dnspython's responses
    do); with no_edns a query with one gets FORMERR without one.  Whether
    each query had an OPT record is kept in `edns`."""

    def __init__(self, soa, streams, refuse_axfr=False, no_edns=False):
        self.soa = soa
        self.streams = streams
        self.refuse_axfr = refuse_axfr
        self.no_edns = no_edns
        self.edns = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stop = threading.Event()
        self.queries = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.stop.set()
        self.thread.join(10)
        self.sock.close()

    def serve(self):
        deadline = time.monotonic() + 2 * RUN_TIMEOUT
        while not self.stop.is_set() and time.monotonic() < deadline:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            with conn:
                conn.settimeout(RUN_TIMEOUT)
                try:
                    self.talk(conn)
                except OSError:
                    pass

    def reply(self, query, texts, rcode=0):
        r = dns.message.make_response(query)
        r.flags |= dns.flags.AA
        r.set_rcode(rcode)
        for t in texts:
            r.answer.append(dns.rrset.from_text(*split_record(t)))
        return r.to_wire()

    def talk(self, conn):
        axfrs = 0
        while not self.stop.is_set():
            wire = bbutil.tcp_read_message(conn)
            if wire is None:
                return
            q = dns.message.from_wire(wire)
            qtype = dns.rdatatype.to_text(q.question[0].rdtype)
            self.queries.append(qtype)
            self.edns.append(q.edns >= 0)
            if self.no_edns and q.edns >= 0:
                r = dns.message.make_response(q)
                r.use_edns(False)
                r.set_rcode(dns.rcode.FORMERR)
                conn.sendall(bbutil.zonodtest.frame(r.to_wire()))
                continue
            if qtype == "SOA":
                conn.sendall(bbutil.zonodtest.frame(self.reply(q, [self.soa])))
                continue
            if self.refuse_axfr:
                conn.sendall(bbutil.zonodtest.frame(self.reply(q, [], dns.rcode.REFUSED)))
                continue
            stream = self.streams[min(axfrs, len(self.streams) - 1)]
            axfrs += 1
            for item in stream:
                if item == CUT:
                    return
                if item == ZERO:
                    conn.sendall(b"\0\0")
                    continue
                if item == WAIT:
                    bbutil.zonodtest.hold_open(conn, self.stop)
                    return
                conn.sendall(bbutil.zonodtest.frame(self.reply(q, item)))


def split_record(text):
    name, ttl, cls, rtype, data = text.split(None, 4)
    return name, int(ttl), cls, rtype, data


class FromScriptedMaster(AgentCase):

    def setUp(self):
        super().setUp()
        with open(self.agent.backup, "w") as f:
            f.write(OLD_BACKUP)

    def master(self, streams, **kw):
        m = ScriptedMaster(SOA5, streams, **kw)
        self.addCleanup(m.close)
        return m

    def test_broken_transfers_keep_the_old_backup(self):
        www = "www.example.test. 300 IN A 192.0.2.1"
        cases = [
            ("cut off", [[[SOA5, NS], [www], CUT]], "connection closed by remote"),
            ("zero length", [[[SOA5, NS], ZERO, [www], [SOA5]]],
             "zero-length message from [127.0.0.1] before the end of the transfer, zone example.test"),
            ("records after the closing SOA", [[[SOA5, SOA5, www]]], "got RR after second SOA"),
        ]
        for what, streams, log in cases:
            with self.subTest(what):
                m = self.master(streams)
                p = self.agent.transfer(m.port, "127.0.0.1")
                self.assertEqual(p.returncode, 3, self.agent.log())
                self.assertIn(log, self.agent.log())
                self.assertEqual(self.agent.backup_text(), OLD_BACKUP)
                self.assertEqual(self.agent.leftovers(), [])

    def test_one_record_per_message(self):
        stream = [[SOA5], [NS], ["a.example.test. 300 IN A 192.0.2.1"],
                  ["b.example.test. 60 IN A 192.0.2.2"], [SOA5]]
        m = self.master([stream])
        p = self.agent.transfer(m.port, "127.0.0.1")
        self.assertEqual(p.returncode, 1, self.agent.log())
        self.assertEqual(backup_records(self.agent.backup_text()),
                         records_of("\n".join(sum(stream[:-1], [])), "example.test."))
        self.assertEqual(m.queries, ["SOA", "AXFR"])

    def test_edns(self):
        # every query carries an OPT record (and the OPT records of the
        # answers are no zone data); a master that answers FORMERR to one is
        # asked again without, and so is its transfer; -E names a master
        # asked without from the start
        stream = [[SOA5, NS, "a.example.test. 300 IN A 192.0.2.1"], [SOA5]]
        cases = [("EDNS master", {}, (), ["SOA", "AXFR"], [True, True]),
                 ("FORMERR to EDNS", {"no_edns": True}, (), ["SOA", "SOA", "AXFR"],
                  [True, False, False]),
                 ("listed without EDNS", {}, ("-E", "127.0.0.1"), ["SOA", "AXFR"], [False, False])]
        for what, kw, extra, queries, edns in cases:
            with self.subTest(what):
                m = self.master([stream], **kw)
                p = self.agent.transfer(m.port, "127.0.0.1", extra=extra)
                self.assertEqual(p.returncode, 1, self.agent.log())
                self.assertEqual(backup_records(self.agent.backup_text()),
                                 records_of("\n".join(stream[0]), "example.test."))
                self.assertEqual(m.queries, queries)
                self.assertEqual(m.edns, edns)

    def test_closing_soa_with_another_serial_starts_over(self):
        first = [[SOA5, NS], ["old.example.test. 300 IN A 192.0.2.1"], [SOA6]]
        second = [[SOA6, NS, "new.example.test. 300 IN A 192.0.2.2"], [SOA6]]
        m = self.master([first, second])
        p = self.agent.transfer(m.port, "127.0.0.1")
        self.assertEqual(p.returncode, 1, self.agent.log())
        text = self.agent.backup_text()
        self.assertNotIn("old", text)
        self.assertEqual(backup_records(text), records_of("\n".join(second[0]), "example.test."))
        self.assertEqual(m.queries, ["SOA", "AXFR", "AXFR"])

    def test_records_outside_the_zone_are_commented(self):
        stream = [[SOA5, NS, "stray.other.test. 300 IN A 192.0.2.7",
                   "back.example.test. 300 IN A 192.0.2.8", SOA5]]
        m = self.master([stream])
        p = self.agent.transfer(m.port, "127.0.0.1")
        self.assertEqual(p.returncode, 1, self.agent.log())
        lines = self.agent.backup_text().splitlines()
        i = lines.index("; Ignoring info about stray.other.test, not in zone example.test.")
        self.assertEqual(lines[i + 1:i + 5], ["; $ORIGIN other.test.", "; stray\t\tIN\tA\t192.0.2.7",
                                              "$ORIGIN example.test.", "back\t\tIN\tA\t192.0.2.8"])

    def test_terminated_agent_leaves_no_partial_file(self):
        m = self.master([[[SOA5, NS], WAIT]])
        p = subprocess.Popen(["duvo95", "-z", "example.test", "-f", self.agent.backup, "-p", str(m.port),
                              "127.0.0.1"], executable=XFER, env=self.agent.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(bbutil.wait_until(lambda: "AXFR" in m.queries, RUN_TIMEOUT / 2))
            self.assertTrue(bbutil.wait_until(lambda: self.agent.leftovers(), 5))
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(RUN_TIMEOUT), -signal.SIGTERM)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stderr.close()
        self.assertEqual(self.agent.leftovers(), [])
        self.assertEqual(self.agent.backup_text(), OLD_BACKUP)

    def test_backup_behind_a_link_or_a_fifo(self):
        stream = [[SOA5, NS, SOA5]]
        m = self.master([stream])
        # a link: the file it points to is replaced, the link stays
        real = os.path.join(self.agent.root, "zones")
        os.mkdir(real)
        os.rename(self.agent.backup, os.path.join(real, "db.zone"))
        os.symlink(os.path.join(real, "db.zone"), self.agent.backup)
        p = self.agent.transfer(m.port, "127.0.0.1")
        self.assertEqual(p.returncode, 1, self.agent.log())
        self.assertTrue(os.path.islink(self.agent.backup))
        self.assertEqual(backup_records(self.agent.backup_text()), records_of(SOA5 + "\n" + NS, "example.test."))
        # The copy in wire form goes beside the file the link points to.
        self.assertEqual(sorted(os.listdir(real)), ["db.zone", "db.zone.wire"])
        # a FIFO: the file is written into it for its reader
        os.unlink(self.agent.backup)
        os.mkfifo(self.agent.backup)
        got = []

        def read_fifo():
            with open(self.agent.backup) as f:
                got.append(f.read())
        reader = threading.Thread(target=read_fifo, daemon=True)
        reader.start()
        p = self.agent.transfer(m.port, "127.0.0.1")
        reader.join(RUN_TIMEOUT)
        self.assertEqual(p.returncode, 1, self.agent.log())
        self.assertEqual(len(got), 1)
        self.assertEqual(backup_records(got[0]), records_of(SOA5 + "\n" + NS, "example.test."))
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.agent.backup).st_mode))
        self.assertEqual(self.agent.leftovers(), [])

    def test_refusal_ends_the_transfer_at_once(self):
        m = self.master([], refuse_axfr=True)
        start = time.monotonic()
        p = self.agent.transfer(m.port, "127.0.0.1")
        self.assertEqual(p.returncode, 3, self.agent.log())
        self.assertLess(time.monotonic() - start, RUN_TIMEOUT / 2)
        self.assertIn("[127.0.0.1] AXFR query for example.test got rcode 5", self.agent.log())
        self.assertEqual(self.agent.backup_text(), OLD_BACKUP)


if __name__ == "__main__":
    unittest.main()
