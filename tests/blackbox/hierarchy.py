"""A private DNS hierarchy for the recursion tests: independent
authoritative servers (nsd) and small scripted servers on distinct loopback
addresses, all on port 53, inside a network namespace of the test process's
own (so the addresses and the port are free, and nothing leaves it).

Use from a test module::

    import hierarchy
    def setUpModule():
        hierarchy.enter_netns()          # SkipTest when it cannot be made
    ...
    h = hierarchy.Nsd("leaf", ["127.0.0.5"], {"a.tld1": "...zone text..."})
    h.start()
    r = hierarchy.Scripted(["127.0.0.7"], handler)   # handler(query, peer) -> reply or None
    r.start()

Everything is bounded: every wait has a timeout, the scripted servers stop
when asked, and processes are ended by their pid only.
"""

import ctypes
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import dns.flags
import dns.message
import dns.name
import dns.rcode
import dns.rdatatype
import dns.rrset

PORT = 53
CLONE_NEWNET = 0x40000000


def enter_netns():
    """Moves this process (and everything it starts from now on) into a new
    network namespace with only the loopback interface, and brings it up.
    Raises unittest.SkipTest with the reason when that is not possible."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("a private network namespace needs root (unshare -n)")
    if threading.active_count() != 1:
        raise unittest.SkipTest("threads already running: the namespace would not be shared")
    ip = shutil.which("ip") or shutil.which("ip", path="/usr/sbin:/sbin")
    if ip is None:
        raise unittest.SkipTest("ip (iproute2) not installed")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise unittest.SkipTest("cannot make a network namespace: unshare: %s" % os.strerror(err))
    subprocess.run([ip, "link", "set", "lo", "up"], check=True, timeout=10)


def require(name):
    path = shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin")
    if path is None:
        raise unittest.SkipTest("%s not installed" % name)
    return path


def wait_until(pred, timeout, step=0.05):
    end = time.monotonic() + timeout
    while True:
        v = pred()
        if v or time.monotonic() >= end:
            return v
        time.sleep(step)


def stop_pid(proc, timeout=10):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def udp_ask(addr, wire, port=PORT, timeout=1.0, source=None):
    """Sends wire to addr:port and returns the first answer bytes, or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        if source:
            s.bind((source, 0))
        s.settimeout(timeout)
        s.sendto(wire, (addr, port))
        try:
            return s.recvfrom(65535)[0]
        except socket.timeout:
            return None
    finally:
        s.close()


def query(qname, qtype="A", rd=True, qid=None):
    q = dns.message.make_query(qname, qtype, use_edns=False)
    if not rd:
        q.flags &= ~dns.flags.RD
    if qid is not None:
        q.id = qid
    return q


def ask(addr, qname, qtype="A", port=PORT, rd=True, timeout=3.0, source=None, tries=1,
        pause=0.0):
    """Asks addr:port (UDP, no EDNS); the parsed answer, or None.  With tries
    above 1 the question is asked again (a new id) after each silence, as a
    stub resolver would."""
    for i in range(tries):
        q = query(qname, qtype, rd)
        wire = udp_ask(addr, q.to_wire(), port=port, timeout=timeout, source=source)
        if wire is not None:
            r = dns.message.from_wire(wire)
            if r.id == q.id:
                return r
        if pause:
            time.sleep(pause)
    return None


def answer_set(msg):
    """The answer section as a set of (owner, type, data), names lower case."""
    out = set()
    for rrset in msg.answer:
        for rd in rrset:
            out.add((rrset.name.to_text().lower(), dns.rdatatype.to_text(rrset.rdtype),
                     rd.to_text().lower()))
    return out


def addresses(msg):
    """The A record data of the answer section, in order."""
    return [rd.address for rrset in msg.answer if rrset.rdtype == dns.rdatatype.A for rd in rrset]


# ---------------------------------------------------------------- nsd

class Nsd:
    """One nsd serving zones (origin -> zone text) on the addresses, port 53."""

    def __init__(self, label, addrs, zones):
        self.binary = require("nsd")
        self.label = label
        self.addrs = list(addrs)
        self.zones = dict(zones)
        self.tmp = tempfile.mkdtemp(prefix="nsd-%s-" % label)
        self.proc = None

    def start(self):
        conf = os.path.join(self.tmp, "nsd.conf")
        with open(conf, "w", encoding="ascii") as f:
            f.write("server:\n")
            for a in self.addrs:
                f.write("  ip-address: %s\n" % a)
            f.write("  port: %d\n" % PORT)
            f.write('  database: ""\n')
            f.write('  zonesdir: "%s"\n' % self.tmp)
            f.write('  pidfile: "%s/nsd.pid"\n' % self.tmp)
            f.write('  username: ""\n')
            f.write("  rrl-ratelimit: 0\n")
            f.write('  xfrdfile: "%s/xfrd.state"\n' % self.tmp)
            f.write('  zonelistfile: "%s/zone.list"\n' % self.tmp)
            f.write("  server-count: 1\n")
            f.write("  verbosity: 1\n")
            f.write("remote-control:\n  control-enable: no\n")
            for i, origin in enumerate(self.zones):
                name = "zone%d.db" % i
                with open(os.path.join(self.tmp, name), "w", encoding="ascii") as z:
                    z.write(self.zones[origin])
                f.write('zone:\n  name: "%s"\n  zonefile: "%s"\n' % (origin, name))
        self.logf = open(os.path.join(self.tmp, "nsd.log"), "w", encoding="utf-8")
        self.proc = subprocess.Popen([self.binary, "-d", "-c", conf], cwd=self.tmp,
                                     stdin=subprocess.DEVNULL, stdout=self.logf,
                                     stderr=subprocess.STDOUT)
        origin = next(iter(self.zones))
        probe = query(origin if origin != "." else ".", "SOA", rd=False).to_wire()
        ok = wait_until(lambda: self.proc.poll() is not None or
                        all(udp_ask(a, probe, timeout=0.2) is not None for a in self.addrs), 20)
        if not ok or self.proc.poll() is not None:
            raise RuntimeError("nsd %s did not start; log:\n%s" % (self.label, self.log_text()))
        return self

    def log_text(self):
        try:
            with open(os.path.join(self.tmp, "nsd.log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        stop_pid(self.proc)

    def cleanup(self):
        self.stop()
        if getattr(self, "logf", None):
            self.logf.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


# ---------------------------------------------------------------- unbound

class Unbound:
    """unbound (one thread) on addr port 53, iterating from the root hints
    given as text, validation off."""

    def __init__(self, addr, hints, extra=()):
        self.binary = require("unbound")
        self.addr = addr
        self.tmp = tempfile.mkdtemp(prefix="unbound-")
        self.hints = hints
        self.extra = list(extra)
        self.proc = None

    def start(self):
        with open(os.path.join(self.tmp, "root.hints"), "w", encoding="ascii") as f:
            f.write(self.hints)
        conf = os.path.join(self.tmp, "unbound.conf")
        with open(conf, "w", encoding="ascii") as f:
            f.write("server:\n")
            for line in ["interface: %s" % self.addr, "port: %d" % PORT, "num-threads: 1",
                         'directory: "%s"' % self.tmp, 'chroot: ""', 'username: ""',
                         'pidfile: "%s/unbound.pid"' % self.tmp, "use-syslog: no",
                         'logfile: "%s/unbound.log"' % self.tmp, "verbosity: 1",
                         'root-hints: "%s/root.hints"' % self.tmp, "do-ip6: no",
                         "do-not-query-localhost: no", 'module-config: "iterator"',
                         "access-control: 127.0.0.0/8 allow", "so-reuseport: no",
                         "outgoing-range: 64", "num-queries-per-thread: 64"] + self.extra:
                f.write("  %s\n" % line)
            f.write("remote-control:\n  control-enable: no\n")
        self.proc = subprocess.Popen([self.binary, "-d", "-c", conf], cwd=self.tmp,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.STDOUT)
        wire_q = dns.message.make_query("version.server", "TXT", "CH", use_edns=False).to_wire()
        ok = wait_until(lambda: self.proc.poll() is not None or
                        udp_ask(self.addr, wire_q, timeout=0.2) is not None, 20)
        if not ok or self.proc.poll() is not None:
            raise RuntimeError("unbound did not start; log:\n" + self.log_text())
        return self

    def log_text(self):
        try:
            with open(os.path.join(self.tmp, "unbound.log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""

    def cleanup(self):
        stop_pid(self.proc)
        shutil.rmtree(self.tmp, ignore_errors=True)


# ---------------------------------------------------------------- scripted servers

class Scripted(threading.Thread):
    """A small server of the test's own on addrs (port 53): handler(query,
    peer, sock) is called for every parsed query and returns the reply
    message (or None to stay silent); the handler may also send on sock
    itself.  Every query seen is kept in `seen` as (qname text, type text,
    flags, peer)."""

    def __init__(self, addrs, handler):
        super().__init__(daemon=True)
        self.socks = []
        for a in addrs:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((a, PORT))
            self.socks.append(s)
        self.handler = handler
        self.stopping = threading.Event()
        self.seen = []
        self.lock = threading.Lock()
        self.later = []   # (when, sock, wire, peer): replies sent after a delay

    def send_later(self, delay, sock, wire, peer):
        with self.lock:
            self.later.append((time.monotonic() + delay, sock, wire, peer))

    def count(self, qname=None):
        with self.lock:
            return sum(1 for q in self.seen if qname is None or q[0] == qname.lower())

    def run(self):
        while not self.stopping.is_set():
            r, _, _ = select.select(self.socks, [], [], 0.05)
            for s in r:
                try:
                    data, peer = s.recvfrom(65535)
                except OSError:
                    continue
                try:
                    q = dns.message.from_wire(data)
                except Exception:
                    continue
                if q.flags & dns.flags.QR or not q.question:
                    continue
                qq = q.question[0]
                with self.lock:
                    self.seen.append((qq.name.to_text().lower(), dns.rdatatype.to_text(qq.rdtype),
                                      q.flags, peer))
                reply = self.handler(q, peer, s)
                if reply is not None:
                    s.sendto(reply.to_wire(), peer)
            now = time.monotonic()
            with self.lock:
                due = [x for x in self.later if x[0] <= now]
                self.later = [x for x in self.later if x[0] > now]
            for _, s, wire, peer in due:
                s.sendto(wire, peer)

    def stop(self):
        self.stopping.set()
        self.join(5)
        for s in self.socks:
            s.close()


def reply_to(q, rcode=dns.rcode.NOERROR, aa=False):
    r = dns.message.make_response(q)
    r.set_rcode(rcode)
    if aa:
        r.flags |= dns.flags.AA
    else:
        r.flags &= ~dns.flags.AA
    r.flags &= ~dns.flags.RA
    return r


def rrset(name, ttl, rdtype, *datas):
    return dns.rrset.from_text(name, ttl, "IN", rdtype, *datas)
