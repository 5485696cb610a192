"""Helpers for the pellorgui tests: the program run in a directory of its
own (resolver configuration, Windows directory, HOME), nsd with zone
transfers allowed, and tiny responders (DNS over UDP, finger over TCP)
written for the tests.

Everything talks to 127.0.0.0/8 only and ends only what it started.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import threading

import dns.flags
import dns.message
import dns.rcode

import bbutil

BUILD_DIR = bbutil.BUILD_DIR
PELLOR = os.path.join(BUILD_DIR, "tools", "pellor", "pellorgui")
PELLOR_ZONES = [("pellor.test", "db.pellor"), ("0.0.127.in-addr.arpa", "db.pellor.rev")]


def require_pellor():
    import unittest
    if not os.access(PELLOR, os.X_OK):
        raise unittest.SkipTest("pellorgui not built at %s" % PELLOR)
    return PELLOR


class Tool:
    """pellorgui with a resolver configuration, Windows directory and HOME
    of its own under a temporary root."""

    def __init__(self, nameservers=("127.0.0.1",), search="pellor.test"):
        require_pellor()
        self.root = tempfile.mkdtemp(prefix="pellor-")
        self.windir = os.path.join(self.root, "win")
        self.home = os.path.join(self.root, "home")
        self.etc = os.path.join(self.windir, "SYSTEM32", "DRIVERS", "ETC")
        for d in (self.windir, self.home, self.etc):
            os.makedirs(d, exist_ok=True)
        self.resconf = os.path.join(self.root, "resolv.conf")
        with open(self.resconf, "w", encoding="ascii") as f:
            for ns in nameservers:
                f.write("nameserver %s\n" % ns)
            if search:
                f.write("search %s\n" % search)

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("LOCALDOMAIN", "RES_OPTIONS", "HOSTALIASES", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"ZONOD_RESCONF": self.resconf, "windir": self.windir, "HOME": self.home,
                    "ZONOD_SYSTEM_DIR": os.path.join(self.windir, "SYSTEM32"),
                    "TMPDIR": self.root})
        env.update(extra or {})
        return env

    def write_etc(self, name, text):
        with open(os.path.join(self.etc, name), "w", encoding="ascii") as f:
            f.write(text)

    def write_home(self, name, text):
        with open(os.path.join(self.home, name), "w", encoding="ascii") as f:
            f.write(text)

    def run(self, *args, stdin=None, env=None, timeout=60):
        """Runs pellorgui; (status, stdout, stderr).  Fails the test on a
        sanitizer report."""
        p = subprocess.run([PELLOR, *args], input=(stdin or "").encode("latin-1"),
                           capture_output=True, env=self.env(env), cwd=self.root,
                           timeout=timeout, check=False)
        # latin-1 keeps every byte, carriage returns included
        out, err = p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
        if "Sanitizer" in err or "runtime error:" in err:
            raise AssertionError("sanitizer report from pellorgui:\n" + err)
        return p.returncode, out, err

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class XfrNsd(bbutil.Nsd):
    """nsd that hands out zone transfers of the zones named in xfr_zones to
    127.0.0.1; the other zones refuse them."""

    def __init__(self, zones, xfr_zones=()):
        super().__init__(zones)
        self.xfr_zones = set(xfr_zones)

    def _config(self):
        conf = super()._config()
        with open(conf, encoding="ascii") as f:
            text = f.read()
        for origin in self.xfr_zones:
            text = text.replace("zone:\n  name: %s\n" % origin,
                                "zone:\n  name: %s\n  provide-xfr: 127.0.0.1 NOKEY\n" % origin)
        with open(conf, "w", encoding="ascii") as f:
            f.write(text)
        return conf


def zone_paths():
    return [(origin, os.path.join(bbutil.ZONES, name)) for origin, name in PELLOR_ZONES]


def start_nsd():
    return XfrNsd(zone_paths(), xfr_zones=["pellor.test"]).start()


def start_zonod():
    lines = ["primary %s %s" % (origin, name) for origin, name in PELLOR_ZONES]
    lines.append("xfrnets 127.0.0.0&255.0.0.0")
    return bbutil.Zonod(lines, [name for _, name in PELLOR_ZONES]).start()


class _LoopbackServer:
    """A socket bound to a free loopback port (self.port), served by a
    thread of its own: _run waits in _wait (0.1 s at a time) until close."""

    def _serve(self, sock):
        self.sock = sock
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                got = self._wait()
            except socket.timeout:
                continue
            except OSError:
                return
            self._handle(got)

    def close(self):
        self._stop.set()
        self._thread.join(5)
        self.sock.close()


class UdpResponder(_LoopbackServer):
    """A DNS responder on a free loopback UDP port.  handler(query) gives
    the list of wire replies (bytes) to send back; every query is kept in
    self.queries as a dnspython message."""

    def __init__(self, handler):
        self.handler = handler
        self.queries = []
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((bbutil.LOOPBACK, 0))
        self._serve(sock)

    def _wait(self):
        return self.sock.recvfrom(65535)

    def _handle(self, got):
        data, peer = got
        try:
            q = dns.message.from_wire(data)
        except Exception:  # noqa: BLE001 - not a query: ignored
            return
        self.queries.append(q)
        for reply in self.handler(q):
            self.sock.sendto(reply, peer)


def reply_to(query, answers=(), aa=True, rcode=dns.rcode.NOERROR, qid=None):
    """A reply to query with answer records given as text lines."""
    import dns.rrset
    r = dns.message.make_response(query)
    r.flags = dns.flags.QR | (dns.flags.AA if aa else 0) | (query.flags & dns.flags.RD)
    r.set_rcode(rcode)
    for line in answers:
        r.answer.append(dns.rrset.from_text(*line.split(None, 4)))
    if qid is not None:
        r.id = qid
    return r.to_wire()


class FingerResponder(_LoopbackServer):
    """A finger server on a free loopback TCP port: reads the request line,
    keeps it in self.requests and sends reply (bytes), then closes."""

    def __init__(self, reply):
        self.reply = reply
        self.requests = []
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((bbutil.LOOPBACK, 0))
        sock.listen(4)
        self._serve(sock)

    def _wait(self):
        return self.sock.accept()[0]

    def _handle(self, conn):
        with conn:
            conn.settimeout(5)
            data = b""
            try:
                while not data.endswith(b"\r\n") and len(data) < 4096:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.requests.append(data)
                conn.sendall(self.reply)
            except OSError:
                pass
