"""Helpers for the answer tests: DNS clients over loopback, a starter for
zonod95 with a boot file of the test's own, and a starter for nsd.

Everything here talks to 127.0.0.0/8 only, waits with bounded polls, and
ends only the processes it started, by their pid.
"""

import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import dns.flags
import dns.message
import dns.name
import dns.opcode
import dns.rcode
import dns.rdataclass
import dns.rdata
import dns.rdatatype

import zonodtest

HERE = os.path.dirname(os.path.abspath(__file__))
ZONES = os.path.join(HERE, "zones")
BUILD_DIR = zonodtest.build_dir()
SOURCE_DIR = os.environ.get("ZONOD_SOURCE_DIR", os.path.join(HERE, "..", ".."))

LOOPBACK = "127.0.0.1"
TIMEOUT = 2.0          # seconds to wait for one answer
START_TIMEOUT = 20.0   # seconds to wait for a server to come up (sanitizer builds are slow)


def zonod_binary():
    return os.path.join(BUILD_DIR, "zonod", "zonod95")


def require_zonod():
    path = zonod_binary()
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("zonod95 not built at %s" % path)
    return path


require_tool = zonodtest.require_tool


# ---------------------------------------------------------------- record types
# dnspython reads MB, MG, MR and MINFO only as opaque data, which keeps
# compression pointers and so cannot be compared between two messages.
# Give them their RFC 1035 form (names, compressed on the wire).

def _register_name_types():
    import types
    import dns.rdtypes.nsbase
    import dns.rdtypes.ANY.RP

    mod = types.ModuleType("bb_mailtypes")
    for name in ("MB", "MG", "MR"):
        setattr(mod, name, type(name, (dns.rdtypes.nsbase.NSBase,), {"__slots__": []}))
    mod.MINFO = type("MINFO", (dns.rdtypes.ANY.RP.RP,), {"__slots__": []})
    for name in ("MB", "MG", "MR", "MINFO"):
        rdtype = dns.rdatatype.from_text(name)
        try:
            dns.rdata.register_type(mod, rdtype, name, rdclass=dns.rdataclass.ANY)
        except dns.rdata.RdatatypeExists:
            pass


_register_name_types()


# ---------------------------------------------------------------- ports

# A port free for UDP and TCP on every address (the server binds the
# any-address as well as each interface).
free_port = zonodtest.free_port


# ---------------------------------------------------------------- messages

HEADER = struct.Struct("!HHHHHH")


class Reply:
    """A received answer: the raw bytes, the header counts, and the
    message parsed by dnspython (None when it does not parse)."""

    def __init__(self, wire):
        self.wire = wire
        (self.id, self.flagword, self.qdcount, self.ancount,
         self.nscount, self.arcount) = HEADER.unpack_from(wire, 0)
        self.rcode = self.flagword & 0xF
        self.opcode = (self.flagword >> 11) & 0xF
        try:
            self.msg = dns.message.from_wire(wire)
        except Exception:  # noqa: BLE001 - a bad answer is reported by the test
            self.msg = None

    def flag(self, name):
        return bool(self.flagword & dns.flags.from_text(name))

    @property
    def counts(self):
        return (self.qdcount, self.ancount, self.nscount, self.arcount)

    def section(self, name):
        """The records of a section as a set of (owner, type, text) tuples,
        owner lower-cased; TTLs are left out."""
        rrsets = getattr(self.msg, name)
        out = set()
        for rrset in rrsets:
            for rd in rrset:
                out.add((rrset.name.to_text().lower(),
                         dns.rdatatype.to_text(rrset.rdtype),
                         rd.to_text()))
        return out

    def records(self, name, rdtype=None):
        """The rdatas (in message order) of the given section and type."""
        out = []
        for rrset in getattr(self.msg, name):
            if rdtype is None or rrset.rdtype == dns.rdatatype.from_text(rdtype):
                out.extend(rrset)
        return out

    def __repr__(self):
        return "<Reply %s counts=%s\n%s>" % (dns.rcode.to_text(self.rcode), self.counts,
                                            self.msg.to_text() if self.msg else self.wire.hex())


def make_query(qname, qtype="A", qclass="IN", rd=False, qid=None):
    """A query without EDNS, as wire bytes."""
    msg = dns.message.make_query(qname, qtype, qclass, use_edns=False)
    msg.flags = dns.flags.RD if rd else 0
    msg.id = random.randint(1, 0xFFFF) if qid is None else qid
    return msg.to_wire()


def raw_header(qid=0x1234, flags=0, qd=1, an=0, ns=0, ar=0):
    return HEADER.pack(qid, flags, qd, an, ns, ar)


def wire_name(text):
    out = b""
    for label in text.rstrip(".").split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def question(qname, qtype=1, qclass=1):
    return wire_name(qname) + struct.pack("!HH", qtype, qclass)


def udp_exchange(port, wire, timeout=TIMEOUT, source=LOOPBACK, server=LOOPBACK):
    """Send one datagram, return the first datagram received with the same
    id (bytes), or None when nothing came within the timeout.  An IPv6
    server is asked from ::1 unless source says otherwise."""
    v6 = ":" in server
    if v6 and source == LOOPBACK:
        source = "::1"
    with socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((source, 0))
        s.sendto(wire, (server, port))
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            s.settimeout(left)
            try:
                data, peer = s.recvfrom(65535)
            except socket.timeout:
                return None
            if len(wire) < 2 or data[:2] == wire[:2]:
                # the answer comes from the address and port that were asked
                if peer[:2] != (server, port):
                    raise AssertionError("answer from %s:%d, asked %s:%d" % (peer[:2] + (server, port)))
                return data


def _recv_exact(s, n):
    buf = b""
    while len(buf) < n:
        chunk = s.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return buf


def tcp_read_message(s):
    head = _recv_exact(s, 2)
    if head is None:
        return None
    (length,) = struct.unpack("!H", head)
    return _recv_exact(s, length)


def tcp_connect(port, source=LOOPBACK, server=LOOPBACK, timeout=TIMEOUT):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect((server, port))
    return s


def tcp_exchange(port, wire, timeout=TIMEOUT, source=LOOPBACK, server=LOOPBACK):
    """One request over a fresh TCP connection; the answer bytes, or None
    when the server closed the connection without answering."""
    with tcp_connect(port, source, server, timeout) as s:
        s.sendall(struct.pack("!H", len(wire)) + wire)
        try:
            return tcp_read_message(s)
        except socket.timeout:
            return None


def ask(port, qname, qtype="A", qclass="IN", rd=False, tcp=False, source=LOOPBACK):
    """A plain query (no EDNS); returns a Reply or fails the test."""
    wire = make_query(qname, qtype, qclass, rd=rd)
    data = (tcp_exchange if tcp else udp_exchange)(port, wire, source=source)
    if data is None:
        raise AssertionError("no answer to %s %s %s over %s" %
                             (qname, qclass, qtype, "TCP" if tcp else "UDP"))
    return Reply(data)


def ask_raw(port, wire, tcp=False, timeout=TIMEOUT, source=LOOPBACK):
    data = (tcp_exchange if tcp else udp_exchange)(port, wire, timeout=timeout, source=source)
    return None if data is None else Reply(data)


def _zone_records(zone):
    return {(name.to_text().lower(), rds.ttl, dns.rdatatype.to_text(rds.rdtype), rd.to_text())
            for name, node in zone.nodes.items() for rds in node.rdatasets for rd in rds}


def zone_file_records(path, origin):
    """The records of a zone file as a set of (owner, TTL, type, data)."""
    import dns.zone
    return _zone_records(dns.zone.from_file(path, origin, relativize=False))


def axfr_records(port, origin, source=LOOPBACK, timeout=10):
    """The records of a zone transferred over TCP, in the same form."""
    import dns.query
    import dns.zone
    return _zone_records(dns.zone.from_xfr(
        dns.query.xfr(LOOPBACK, origin, port=port, source=source, lifetime=timeout,
                      relativize=False),
        relativize=False))


# ---------------------------------------------------------------- external clients

def run_tool(argv, timeout=10):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, check=False)


def kdig(port, qname, qtype="A", *opts):
    tool = require_tool("kdig")
    return run_tool([tool, "@" + LOOPBACK, "-p", str(port), "+noedns", "+norecurse",
                     "+time=2", "+retry=0", *opts, qname, qtype])


def drill(port, qname, qtype="A", *opts):
    tool = require_tool("drill")
    # header bits: "-o RD" sets, "-o rd" clears
    return run_tool([tool, "-p", str(port), *opts, qname, "@" + LOOPBACK, qtype])


# ---------------------------------------------------------------- processes

def wait_until(predicate, timeout, step=0.05):
    """Poll predicate until it is true or the timeout passes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def stop_process(proc, timeout=5.0):
    """End a process this module started: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, signal.SIGTERM)
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=timeout)
    except ProcessLookupError:
        pass


def start_zonod(boot_lines, zone_files=(), extra_args=(), extra_files=None):
    """A Zonod made and started; cleaned up again when it does not come up."""
    srv = Zonod(boot_lines, zone_files, extra_args=extra_args, extra_files=extra_files)
    try:
        srv.start()
    except Exception:
        srv.cleanup()
        raise
    return srv


class Zonod:
    """zonod95 on a free loopback port with a boot file of the test's own,
    started through zonodtest.Server (temporary Windows and system
    directories; the log is the system directory's zonod95.log).

    boot_lines: the boot file's lines (a "directory" line naming the
    Windows directory comes first, so zone files are found there);
    zone_files: fixture names under tests/blackbox/zones, copied in."""

    def __init__(self, boot_lines, zone_files=(), extra_args=(), extra_files=None):
        require_zonod()
        files = {}
        for name in zone_files:
            with open(os.path.join(ZONES, name), encoding="ascii") as f:
                files[name] = f.read()
        files.update(extra_files or {})
        self.server = zonodtest.Server(boot=None, files=files, args=list(extra_args))
        self.server.write("ZONOD.BOOT", "directory %s\n%s\n" %
                          (self.server.windir, "\n".join(boot_lines)))
        self.port = self.server.port
        self.tmp = self.server.root

    def start(self):
        self.server.start(START_TIMEOUT)
        return self

    @property
    def proc(self):
        return self.server.proc

    def log_text(self):
        return self.server.log()

    def wait_log(self, text, timeout=3.0):
        """True once text appears in the log (bounded poll)."""
        return self.server.wait_log(text, timeout)

    def alive(self):
        return self.server.running()

    def stop(self):
        return self.server.stop()

    def cleanup(self):
        self.server.close()


class Nsd:
    """nsd on a free loopback port serving the given zones, from a config in
    a temporary directory."""

    def __init__(self, zones, zone_options=(), address=LOOPBACK):
        """zones: list of (origin, path of the zone file); zone_options:
        lines added to every zone's section (e.g. provide-xfr); address:
        the loopback address it listens on."""
        self.binary = require_tool("nsd")
        self.tmp = tempfile.mkdtemp(prefix="nsd-bb-")
        self.zones = zones
        self.address = address
        self.zone_options = list(zone_options)
        self.proc = None
        self.port = None

    def _config(self):
        conf = os.path.join(self.tmp, "nsd.conf")
        with open(conf, "w", encoding="ascii") as f:
            f.write("server:\n")
            f.write("  ip-address: %s@%d\n" % (self.address, self.port))
            f.write("  port: %d\n" % self.port)
            for line in zonodtest.nsd_server_options(self.tmp):
                f.write("  %s\n" % line)
            f.write("  rrl-whitelist-ratelimit: 0\n")
            f.write("remote-control:\n  control-enable: no\n")
            for origin, path in self.zones:
                f.write("zone:\n  name: %s\n  zonefile: \"%s\"\n" % (origin, path))
                for line in self.zone_options:
                    f.write("  %s\n" % line)
        return conf

    def start(self):
        for _ in range(3):
            self.port = free_port()
            conf = self._config()
            self.proc, self.logf = zonodtest.spawn_nsd(self.binary, conf, self.tmp)
            probe = make_query(self.zones[0][0], "SOA")
            if wait_until(lambda: self.proc.poll() is not None or
                          udp_exchange(self.port, probe, timeout=0.2, server=self.address)
                          is not None, START_TIMEOUT):
                if self.proc.poll() is None:
                    return self
            self.stop()
        raise RuntimeError("nsd did not start; log:\n" + self.log_text())

    def log_text(self):
        return zonodtest.read_log(os.path.join(self.tmp, "nsd.log"))

    def stop(self):
        stop_process(self.proc)
        if getattr(self, "logf", None):
            self.logf.close()
            self.logf = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


class ServerCase(unittest.TestCase):
    """Starts one zonod95 for the class; checks after every test that it is
    still running (a crash shows at the test that caused it)."""

    BOOT = ["primary example.test db.example"]
    FILES = ["db.example"]
    ARGS = ()
    EXTRA_FILES = None   # name -> text, written beside the FILES

    @classmethod
    def setUpClass(cls):
        cls.srv = start_zonod(cls.BOOT, cls.FILES, extra_args=cls.ARGS, extra_files=cls.EXTRA_FILES)
        cls.port = cls.srv.port

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()

    def tearDown(self):
        self.assertTrue(self.srv.alive(), "zonod95 died; log:\n" + self.srv.log_text()[-3000:])

    def ask(self, qname, qtype="A", **kw):
        return ask(self.port, qname, qtype, **kw)

    def assertAnswer(self, r, rcode, aa, answer=None, authority=None, msg="", counts=True):
        """rcode (text), AA flag, and the answer/authority sections as sets
        (None: not checked).  The header counts must agree with what the
        message holds."""
        self.assertIsNotNone(r.msg, "answer does not parse: %r" % r)
        self.assertEqual(dns.rcode.to_text(r.rcode), rcode, "%s%r" % (msg, r))
        self.assertEqual(r.flag("AA"), aa, "AA flag %s%r" % (msg, r))
        self.assertTrue(r.flag("QR"), "QR must be set %r" % r)
        if answer is not None:
            self.assertEqual(r.section("answer"), set(answer), "answer %s%r" % (msg, r))
        if authority is not None:
            self.assertEqual(r.section("authority"), set(authority), "authority %s%r" % (msg, r))
        if not counts:      # the answer repeats records (dnspython merges them)
            return
        # every record counted in the header is present in the message
        self.assertEqual(r.ancount, sum(len(x) for x in r.msg.answer), repr(r))
        self.assertEqual(r.nscount, sum(len(x) for x in r.msg.authority), repr(r))
        self.assertEqual(r.arcount, sum(len(x) for x in r.msg.additional), repr(r))


# ---- a zonod95 beside nsd and knotd, started once per class ----------------
# The part of a knotd configuration every peer of the tests has: its
# address and port, its files under tmp, its log on stderr.  The tests
# add their remotes, keys, ACLs and zones after it.
KNOTD_BASE_CONF = """server:
    listen: {addr}@{port}
    rundir: {tmp}
    pidfile: {tmp}/knot.pid
control:
    listen: {tmp}/knot.sock
log:
  - target: stderr
    any: info
database:
    storage: {tmp}
"""


def write_text(path, text):
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


def serial_at(addr, port, origin):
    """The serial of origin's SOA as the server at addr:port answers it, or
    None."""
    data = udp_exchange(port, make_query(origin, "SOA"), timeout=0.3, server=addr)
    if data is None:
        return None
    soa = Reply(data).records("answer", "SOA")
    return soa[0].serial if soa else None


class PeersCase(unittest.TestCase):
    """A zonod95 (cls.srv) beside nsd and knotd, which the class's start_all
    starts once and which are stopped at its end: every process in
    cls.procs, the logs cls.nsd_log and cls.knot_log, the server.  Ready
    for start_all: the programs (cls.nsd_bin, knot_bin, knotc_bin), the
    port the peers listen on (cls.peer) and ours (cls.ours), and the
    directories cls.nsd_dir and cls.knot_dir below cls.tmp, where nsd writes
    nsd.log and knotd knot.log."""

    tmp_prefix = "peers-"

    @classmethod
    def setUpClass(cls):
        require_zonod()
        cls.nsd_bin = require_tool("nsd")
        cls.knot_bin = require_tool("knotd")
        cls.knotc_bin = require_tool("knotc")
        cls.tmp = tempfile.mkdtemp(prefix=cls.tmp_prefix)
        cls.procs = []
        cls.peer = zonodtest.free_port()
        cls.ours = zonodtest.free_port()
        cls.nsd_dir = os.path.join(cls.tmp, "nsd")
        cls.knot_dir = os.path.join(cls.tmp, "knot")
        os.makedirs(cls.nsd_dir)
        os.makedirs(cls.knot_dir)
        try:
            cls.start_all()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for p in getattr(cls, "procs", []):
            stop_process(p)
        for f in ("nsd_log", "knot_log"):
            if getattr(cls, f, None):
                getattr(cls, f).close()
        if getattr(cls, "srv", None):
            cls.srv.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def text(cls, who):
        d = cls.nsd_dir if who == "nsd" else cls.knot_dir
        return zonodtest.read_log(os.path.join(d, who + ".log"))

    @classmethod
    def spawn_knotd(cls, knot_bin, conf_text):
        """knotd with the configuration conf_text, written to
        cls.knot_dir/knot.conf (cls.knot_conf)."""
        cls.knot_conf = os.path.join(cls.knot_dir, "knot.conf")
        write_text(cls.knot_conf, conf_text)
        cls.knot_log = open(os.path.join(cls.knot_dir, "knot.log"), "w", encoding="utf-8")
        cls.knot = subprocess.Popen([knot_bin, "-c", cls.knot_conf], cwd=cls.knot_dir,
                                    stdin=subprocess.DEVNULL, stdout=cls.knot_log,
                                    stderr=subprocess.STDOUT)
        cls.procs.append(cls.knot)
