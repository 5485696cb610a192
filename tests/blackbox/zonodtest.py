"""Start and stop the real name server for black-box tests.

Use from a test in tests/blackbox (the directory is on sys.path when the
test runs as a script)::

    import unittest
    import zonodtest

    class T(unittest.TestCase):
        def setUp(self):
            self.srv = zonodtest.Server(
                boot="primary example.test db.example\\n",
                files={"db.example": "...zone text..."},
                args=["-d", "2"])
            self.srv.start()                 # waits for "Ready to answer queries."
            self.addCleanup(self.srv.close)  # stops it (if running) and removes the dirs

        def test_x(self):
            port = self.srv.port             # the server's TCP and UDP port on 127.0.0.1
            ...                              # ask it with dnspython, kdig, drill ...
            self.assertIn("starting.", self.srv.log())
            self.assertEqual(self.srv.stop(), 0)

What a Server does:

- makes a temporary root with the Windows directory ``win/`` (env
  ``windir``), the system directory ``sys/`` (env ``ZONOD_SYSTEM_DIR``) and
  ``tmp/`` (env ``TMPDIR``, ``TEMP``, ``TMP``); ``Server(root=...)`` reuses
  an existing root (two servers sharing one set of files);
- writes the boot file ``win/ZONOD.BOOT`` (``boot`` text; ``None`` writes no
  boot file) and every ``files`` entry (name relative to ``win/``; text or
  bytes);
- picks a free port (``free_port()``: free for TCP and UDP on 0.0.0.0 and
  127.0.0.1) unless ``port`` is given (when another socket takes that
  port before the server binds it, ``start()`` runs the server again on a
  fresh one, a few times, unless the test has read ``port`` already), and
  runs
  ``$ZONOD_BUILD_DIR/zonod/zonod95 -p <port> <args...>`` (``port_arg=False``
  leaves ``-p`` out, ``argv=[...]`` gives the whole argument list,
  ``prefix=[...]`` words run in front of the program, such as ``ip netns
  exec NS`` to run it in a network namespace);
- ``start(timeout)`` polls ``sys/zonod95.log`` until it holds
  "Ready to answer queries." (fails the test with the log and the
  program's stderr when the process ends or the time runs out);
- ``log()`` gives the log text, ``debug_text()`` the debug file
  ``sys/ZONOD.RUN``, ``pid_file()`` the PID file ``win/ZONOD.PID``;
- ``wait_log(text, timeout)`` polls the log for a text;
- ``stop(sig=SIGTERM, timeout)`` signals the process by its pid and returns
  its exit status (negative: killed by that signal); after the timeout it
  is killed and AssertionError raised, and so when the program's stderr
  holds a sanitizer report;
- ``nofile=N`` starts the program with a descriptor limit of N;
- ``run(timeout)`` runs the program to its end without waiting for
  readiness and returns (status, stdout, stderr): for command lines that
  must fail;
- ``close()`` stops a running server and removes the root it made.

``udp_exchange`` and ``tcp_exchange`` send raw messages to a port on
127.0.0.1 and collect the answers (bounded waits).
"""

import os
import random
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

READY = "Ready to answer queries."
START_REDRAWS = 4   # fresh ports start() tries when another socket took the server's


def build_dir():
    return os.environ.get("ZONOD_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "debug"))


def server_binary():
    return os.path.join(build_dir(), "zonod", "zonod95")


def _ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            lo, hi = (int(x) for x in f.read().split())
            return lo, hi
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A port free for TCP and UDP on 0.0.0.0 (and so on 127.0.0.1) and,
    where the machine has IPv6, on :: (the server listens on its IPv6
    addresses too).

    Drawn at random below the kernel's ephemeral range: a port of that
    range can be taken between this call and the server's bind by any
    client socket of a test running alongside (every query a test sends
    leaves from one), while a port below it is only taken by a bind.
    """
    lo, _hi = _ephemeral_range()
    top = lo - 1 if lo > 12000 else 60999
    for _ in range(200):
        port = random.randint(10000, top)
        socks = []
        try:
            for family, kind, addr in ((socket.AF_INET, socket.SOCK_STREAM, "0.0.0.0"),
                                       (socket.AF_INET, socket.SOCK_DGRAM, "0.0.0.0"),
                                       (socket.AF_INET6, socket.SOCK_STREAM, "::"),
                                       (socket.AF_INET6, socket.SOCK_DGRAM, "::")):
                try:
                    s = socket.socket(family, kind)
                except OSError:
                    continue   # no IPv6 here
                socks.append(s)
                if family == socket.AF_INET6:
                    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s.bind((addr, port))
            return port
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free port")


def wait_until(pred, timeout, step=0.05):
    """Polls pred every step seconds until it gives a true value or the
    timeout passes; its last value."""
    end = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() >= end:
            return v
        time.sleep(step)


def loopback_resconf(directory):
    """A resolver configuration naming loopback only, in directory, for
    ZONOD_RESCONF: the transfer agent (started by the server or a test)
    reads one, and never the machine's."""
    path = os.path.join(directory, "resolv-loopback.conf")
    with open(path, "w", encoding="ascii") as f:
        f.write("nameserver 127.0.0.1\n")
    return path


class Server:
    def __init__(self, boot="", files=None, args=(), port=None, port_arg=True, argv=None,
                 root=None, env=None, binary=None, nofile=None, prefix=()):
        self.own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="zonodtest-")
        self.windir = os.path.join(self.root, "win")
        self.sysdir = os.path.join(self.root, "sys")
        self.tmpdir = os.path.join(self.root, "tmp")
        for d in (self.windir, self.sysdir, self.tmpdir):
            os.makedirs(d, exist_ok=True)
        if boot is not None:
            self.write("ZONOD.BOOT", boot)
        for name, text in (files or {}).items():
            self.write(name, text)
        self._port = port if port is not None else free_port()
        # A port drawn here may be taken by another test before the server
        # binds it: start() then draws another, unless the test has read
        # the port already (it may have written it somewhere).
        self._redraw = port is None and port_arg and argv is None
        self._port_read = False
        self.args = list(args)
        self.binary = binary or server_binary()
        self.prefix = list(prefix)   # words run before the program (ip netns exec NS)
        if argv is not None:
            self.argv = list(argv)
        else:
            self.argv = (["-p", str(self._port)] if port_arg else []) + self.args
        self.env = dict(os.environ)
        self.env.update({"windir": self.windir, "ZONOD_SYSTEM_DIR": self.sysdir,
                         "TMPDIR": self.tmpdir, "TEMP": self.tmpdir, "TMP": self.tmpdir,
                         "ZONOD_RESCONF": loopback_resconf(self.root)})
        if env:
            self.env.update(env)
        self.nofile = nofile
        self.proc = None
        self.status = None
        self._stderr = None

    @property
    def port(self):
        """The server's port (TCP and UDP)."""
        self._port_read = True
        return self._port

    # ---- files -----------------------------------------------------------
    def write(self, name, text):
        path = os.path.join(self.windir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(text, bytes) else "w"
        with open(path, mode) as f:
            f.write(text)
        return path

    def _read(self, path):
        try:
            with open(path, "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    @property
    def log_path(self):
        return os.path.join(self.sysdir, "zonod95.log")

    @property
    def debug_path(self):
        return os.path.join(self.sysdir, "ZONOD.RUN")

    @property
    def pid_path(self):
        return os.path.join(self.windir, "ZONOD.PID")

    def log(self):
        return self._read(self.log_path)

    def debug_text(self):
        return self._read(self.debug_path)

    def pid_file(self):
        return self._read(self.pid_path)

    def stderr_text(self):
        if self._stderr is None:
            return ""
        self._stderr.flush()
        return self._read(self._stderr.name)

    # ---- process ---------------------------------------------------------
    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def spawn(self):
        if self._stderr is not None:
            self._stderr.close()
        self._stderr = tempfile.NamedTemporaryFile(prefix="stderr-", dir=self.root, delete=False)
        self.proc = subprocess.Popen(self.prefix + [self.binary] + self.argv, env=self.env, cwd=self.root,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self._stderr, preexec_fn=self._limits)
        return self.proc

    def _limits(self):
        if self.nofile is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.nofile, self.nofile))

    def _port_taken(self):
        """True when the server's stderr says another socket holds its
        port (the TCP bind retries, or a UDP bind that failed)."""
        err = self.stderr_text()
        return ("TCP port %d on " % self._port in err and " is in use; " in err) or \
            re.search(r"cannot bind (TCP|UDP) port %d on \S+: Address already in use" % self._port, err) is not None

    def start(self, timeout=20):
        redraws = 0
        if self.proc is None:
            self.spawn()
        else:
            redraws = START_REDRAWS   # spawned by the test: its port stays
        while True:
            may_redraw = redraws < START_REDRAWS and self._redraw and not self._port_read
            ok = wait_until(lambda: READY in self.log() or self.proc.poll() is not None or
                            (may_redraw and self._port_taken()), timeout)
            if READY in self.log() or not may_redraw or not self._port_taken():
                break
            # Another socket took the port first: again on a fresh one.
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait(5)
            redraws += 1
            self._port = free_port()
            self.argv = ["-p", str(self._port)] + self.args
            if os.path.isfile(self.log_path) and not os.path.islink(self.log_path):
                os.unlink(self.log_path)
            self.spawn()
        if not ok or READY not in self.log():
            status = self.proc.poll()
            if status is None:
                self.proc.kill()
                self.proc.wait(5)
            raise AssertionError("server not ready (status %s)\n--- log:\n%s\n--- stderr:\n%s"
                                 % (status, self.log(), self.stderr_text()))
        return self

    def wait_log(self, text, timeout=10):
        return bool(wait_until(lambda: text in self.log(), timeout))

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM, timeout=15):
        if self.proc is None:
            return self.status
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
                raise AssertionError("server did not end within %ss of signal %d" % (timeout, sig))
        self.status = self.proc.returncode
        self.check_sanitizers()
        return self.status

    def check_sanitizers(self):
        """Fails when the program's stderr holds a sanitizer report."""
        err = self.stderr_text()
        if "Sanitizer" in err or "runtime error:" in err:
            raise AssertionError("sanitizer report from %s:\n%s" % (self.binary, err))

    def wait(self, timeout=30):
        """Waits for the process to end by itself; its status."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)
            raise AssertionError("server still running after %ss" % timeout)
        self.status = self.proc.returncode
        return self.status

    def run(self, timeout=30):
        p = subprocess.run(self.prefix + [self.binary] + self.argv, env=self.env, cwd=self.root,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        self.status = p.returncode
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")

    def close(self):
        try:
            if self.running():
                self.stop(signal.SIGKILL, 5)
        finally:
            if self._stderr is not None:
                self._stderr.close()
            if self.own_root:
                shutil.rmtree(self.root, ignore_errors=True)


def start_server(boot, files, **kw):
    """zonod95 with the boot file's lines after a "directory" line naming
    its Windows directory, where the zone files are; started, or closed
    again when it does not come up."""
    srv = Server(boot=None, files=files, **kw)
    srv.write("ZONOD.BOOT", "directory %s\n%s" % (srv.windir, boot))
    try:
        srv.start()
    except Exception:
        srv.close()
        raise
    return srv


# ---- other programs ------------------------------------------------------
def require_tool(name):
    """The path of an installed program (also looked for in /usr/sbin);
    unittest.SkipTest when there is none."""
    path = shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin")
    if path is None:
        raise unittest.SkipTest("%s not installed" % name)
    return path


def nsd_server_options(tmp):
    """The lines of an nsd "server:" section that every nsd of the tests
    shares: files kept in tmp, no database, no rate limit, one process."""
    return ['database: ""',
            'zonesdir: "%s"' % tmp,
            'pidfile: "%s/nsd.pid"' % tmp,
            'username: ""',
            "rrl-ratelimit: 0",
            'xfrdfile: "%s/xfrd.state"' % tmp,
            'zonelistfile: "%s/zone.list"' % tmp,
            "server-count: 1",
            "verbosity: 1"]


def spawn_nsd(binary, conf, tmp):
    """Runs nsd in the foreground from tmp with the config conf, its output
    into tmp/nsd.log; returns (process, log file)."""
    logf = open(os.path.join(tmp, "nsd.log"), "w", encoding="utf-8")
    proc = subprocess.Popen([binary, "-d", "-c", conf], cwd=tmp,
                            stdin=subprocess.DEVNULL, stdout=logf,
                            stderr=subprocess.STDOUT)
    return proc, logf


def read_log(path):
    """A log file's text (latin-1), or "" when it cannot be read."""
    try:
        with open(path, encoding="latin-1") as f:
            return f.read()
    except OSError:
        return ""


# ---- raw exchanges -------------------------------------------------------
def udp_ask(addr, port, data, timeout, source=None):
    """Sends one datagram to addr:port (from source, when given); the first
    answer's bytes, or None when none came within timeout."""
    s = socket.socket(socket.AF_INET6 if ":" in addr else socket.AF_INET, socket.SOCK_DGRAM)
    try:
        if source:
            s.bind((source, 0))
        s.settimeout(timeout)
        s.sendto(data, (addr, port))
        try:
            return s.recvfrom(65535)[0]
        except socket.timeout:
            return None
    finally:
        s.close()


def udp_exchange(port, data, timeout=2.0, expect=True):
    """Sends one datagram to 127.0.0.1:port; the answer bytes, or None when
    none came within timeout."""
    return udp_ask("127.0.0.1", port, data, timeout)


def recv_exact(sock, n):
    """n bytes from sock, or fewer when the peer closed."""
    buf = b""
    while len(buf) < n:
        try:
            chunk = sock.recv(n - len(buf))
        except ConnectionResetError:
            break
        if not chunk:
            break
        buf += chunk
    return buf


def recv_framed(sock):
    """One length-prefixed message from sock; None at end of stream."""
    head = recv_exact(sock, 2)
    if len(head) < 2:
        return None
    (n,) = struct.unpack(">H", head)
    return recv_exact(sock, n)


def tcp_exchange(port, data, count=1, timeout=5.0, addr="127.0.0.1"):
    """Connects to addr:port (IPv4 or IPv6), sends data as it is (frame it
    yourself), reads count length-prefixed answers; returns the list
    (shorter when the server closed)."""
    s = socket.create_connection((addr, port), timeout=timeout)
    try:
        s.sendall(data)
        out = []
        for _ in range(count):
            m = recv_framed(s)
            if m is None:
                break
            out.append(m)
        return out
    finally:
        s.close()


def hold_open(conn, stop):
    """Keeps the connection open, dropping what the peer sends, until the
    peer closes it or the event stop is set."""
    conn.settimeout(0.2)
    while not stop.is_set():
        try:
            if not conn.recv(512):
                return
        except socket.timeout:
            continue


def frame(msg):
    return struct.pack(">H", len(msg)) + msg
