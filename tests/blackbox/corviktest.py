"""A stand-in name server for the control front end's tests, and helpers to
run ``corvik``.

``FakeServer`` owns the server's control slot: a Unix datagram socket
``sd_dovrel`` in the slot directory (mode 0600 in a 0700 directory), and
optionally the remote channel on a UDP port of 127.0.0.1.  It reads
requests of four text fields, keeps each with its sender (socket path or
address, the kernel's pid and uid), and replies to the real sender from its
own socket: "Ok" with its zero byte, the status text for "status", or what
``replies`` gives per command word (None: no reply).

Run as a program (``corviktest.py fake-zonod RECORD_DIR [ARG...]``) it is a fake
``zonod95``: it writes where and how it was started (session, terminal,
standard files, descriptors, working directory) to RECORD_DIR/<pid>.json,
serves the slot until it is told "stop" or 30 seconds pass, and writes the
record again with the requests it saw.
"""

import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import zonodtest

SCM_CREDENTIALS = 2
CRED = struct.Struct("iII")   # pid, uid, gid
STATUS = b"zonod95 0.1\nQuery log off! \nNoLog Flag off! \nDebuging Off!\0"
LIFETIME = 30.0               # seconds a fake program serves at most


def corvik_binary():
    return os.path.join(zonodtest.build_dir(), "corvik", "corvik")


def slot_dir_of(env):
    d = env.get("ZONOD_MAILSLOT_DIR")
    if d:
        return d
    return os.path.join(env["ZONOD_SYSTEM_DIR"], "MAILSLOT")


class Request:
    def __init__(self, raw, sender, remote, pid=None, uid=None):
        self.raw = raw
        self.text = raw.split(b"\0", 1)[0].decode("ascii", "replace")
        self.fields = self.text.split()
        self.word = self.fields[2] if len(self.fields) >= 3 else ""
        self.sender = sender     # socket path (local) or (address, port)
        self.remote = remote
        self.pid = pid
        self.uid = uid
        self.reply_result = None  # "sent", "none" or the errno of the failed reply

    def as_dict(self):
        return {"text": self.text, "raw": self.raw.hex(), "sender": self.sender, "remote": self.remote,
                "pid": self.pid, "uid": self.uid, "reply": self.reply_result}


class FakeServer:
    def __init__(self, slot_dir, replies=None, udp_port=None, reply_from=None, defer=()):
        self.slot_dir = slot_dir
        # Command words whose reply waits until send_deferred() (a test
        # sends it once the client has gone, whatever the machine's load).
        self.defer = set(defer)
        self.deferred = []
        os.makedirs(slot_dir, mode=0o700, exist_ok=True)
        os.chmod(slot_dir, 0o700)
        self.path = os.path.join(slot_dir, "sd_dovrel")
        self.replies = dict(replies or {})
        self.requests = []
        self.lock = threading.Lock()
        self.stopped_by_request = threading.Event()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        os.fchmod(self.sock.fileno(), 0o600)
        try:
            self.sock.bind(self.path)
        except OSError:
            # left by a process that ended?
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            try:
                probe.connect(self.path)
                raise RuntimeError("slot %s in use" % self.path)
            except ConnectionRefusedError:
                os.unlink(self.path)
                self.sock.bind(self.path)
            finally:
                probe.close()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.udp = None
        if udp_port is not None:
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp.bind(("127.0.0.1", udp_port))
        # Replies sent from a socket of another path: not the server's slot.
        self.impostor = None
        if reply_from is not None:
            self.impostor = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            self.impostor.bind(reply_from)
        self._quit = threading.Event()
        self._thread = None

    # ---- serving ----------------------------------------------------------
    def start(self):
        self._thread = threading.Thread(target=self.serve, daemon=True)
        self._thread.start()
        return self

    def serve(self, deadline=None):
        socks = [self.sock] + ([self.udp] if self.udp else [])
        while not self._quit.is_set():
            if deadline is not None and time.monotonic() > deadline:
                return
            ready, _, _ = select.select(socks, [], [], 0.05)
            for s in ready:
                self._take(s)

    def _take(self, s):
        if s is self.sock:
            data, anc, _flags, addr = s.recvmsg(4096, socket.CMSG_SPACE(CRED.size))
            pid = uid = None
            for level, kind, payload in anc:
                if level == socket.SOL_SOCKET and kind == SCM_CREDENTIALS:
                    pid, uid, _gid = CRED.unpack(payload[:CRED.size])
            req = Request(data, addr, False, pid, uid)
        else:
            data, addr = s.recvfrom(4096)
            req = Request(data, list(addr), True)
        reply = self.replies.get(req.word, STATUS if req.word == "status" else b"Ok\0")
        if reply is None:
            req.reply_result = "none"
        elif req.sender is None:
            req.reply_result = "no address"
        elif req.word in self.defer:
            req.reply_result = "deferred"
            with self.lock:
                self.deferred.append((req, s, reply))
        else:
            self._reply(req, s, reply)
        with self.lock:
            self.requests.append(req)
        if req.word == "stop":
            self.stopped_by_request.set()

    def _reply(self, req, s, reply):
        out = self.impostor if (self.impostor is not None and not req.remote) else s
        try:
            if req.remote:
                out.sendto(reply, tuple(req.sender))
            else:
                out.sendto(reply, req.sender)
            req.reply_result = "sent"
        except OSError as e:
            req.reply_result = e.errno

    def send_deferred(self):
        with self.lock:
            waiting, self.deferred = self.deferred, []
        for req, s, reply in waiting:
            self._reply(req, s, reply)

    def wait_requests(self, n, timeout=5.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if len(self.requests) >= n:
                    return list(self.requests)
            time.sleep(0.02)
        with self.lock:
            return list(self.requests)

    def close(self):
        self._quit.set()
        if self._thread is not None:
            self._thread.join(5)
        for s in (self.sock, self.udp, self.impostor):
            if s is not None:
                s.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


# ---- the corvik program ------------------------------------------------------
class Env:
    """A temporary Windows directory, system directory and temporary
    directory, and the environment that makes corvik (and a server) use
    them.  ``bin_dir`` holds a copy of corvik, so that a fake or wrapped
    ``zonod95`` can be put beside it."""

    def __init__(self, computer="CorvikHost", wait_percent=10, sysdir_name="sys"):
        self.root = tempfile.mkdtemp(prefix="corviktest-")
        self.windir = os.path.join(self.root, "win")
        self.sysdir = os.path.join(self.root, sysdir_name)
        self.tmpdir = os.path.join(self.root, "tmp")
        self.bin_dir = os.path.join(self.root, "bin")
        for d in (self.windir, self.sysdir, self.tmpdir, self.bin_dir):
            os.makedirs(d, exist_ok=True)
        self.computer = computer
        self.env = dict(os.environ)
        self.env.update({"windir": self.windir, "ZONOD_SYSTEM_DIR": self.sysdir, "TMPDIR": self.tmpdir,
                         "TEMP": self.tmpdir, "TMP": self.tmpdir, "ZONOD_COMPUTER_NAME": computer,
                         "CORVIK_WAIT_PERCENT": str(wait_percent)})
        self.env.pop("ZONOD_MAILSLOT_DIR", None)
        self.env.pop("ZONOD_IS_NT", None)
        self.corvik = corvik_binary()

    @property
    def slot_dir(self):
        return slot_dir_of(self.env)

    def copy_corvik(self):
        """corvik copied into bin_dir; later runs use the copy."""
        dst = os.path.join(self.bin_dir, "corvik")
        shutil.copy2(corvik_binary(), dst)
        self.corvik = dst
        return dst

    def put_program(self, name, text):
        path = os.path.join(self.bin_dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    def registry(self, values, key="SOFTWARE\\DomainNameService\\Parameters"):
        """Writes the registry file with these values under one key: a dict
        of name to str (string value) or int (number)."""
        lines = ["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\%s]" % key]
        for name, v in values.items():
            if isinstance(v, int):
                lines.append('"%s"=dword:%08x' % (name, v))
            else:
                lines.append('"%s"="%s"' % (name, v.replace("\\", "\\\\").replace('"', '\\"')))
        with open(os.path.join(self.windir, "REGISTRY.REG"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def registry_text(self):
        try:
            with open(os.path.join(self.windir, "REGISTRY.REG")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def run(self, *args, timeout=60, **kw):
        """Runs corvik; (exit status, stdout lines, stderr text)."""
        p = subprocess.run([self.corvik] + list(args), env=self.env, cwd=self.root, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout, **kw)
        err = p.stderr.decode(errors="replace")
        if "Sanitizer" in err or "runtime error:" in err:
            raise AssertionError("sanitizer report from corvik:\n" + err)
        return p.returncode, p.stdout.decode(errors="replace").splitlines(), err

    def fake_server(self, **kw):
        return FakeServer(self.slot_dir, **kw).start()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


wait_for = zonodtest.wait_until


def process_ended(pid):
    """True when pid no longer runs (gone, or a zombie nobody reaped)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def proc_stat(pid):
    """ppid, process group, session and terminal of a process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return {"ppid": int(fields[1]), "pgrp": int(fields[2]), "session": int(fields[3]), "tty": int(fields[4])}


# ---- the fake zonod95 ---------------------------------------------------------
def _fake_zonod(record_dir):
    me = os.getpid()
    record = {"pid": me, "ppid": os.getppid(), "sid": os.getsid(0), "pgid": os.getpgid(0), "cwd": os.getcwd(),
              "argv": sys.argv, "stdio": [], "fds": [], "tty": None}
    for fd in (0, 1, 2):
        try:
            record["stdio"].append(os.readlink("/proc/self/fd/%d" % fd))
        except OSError as e:
            record["stdio"].append("error %d" % e.errno)
    for name in os.listdir("/proc/self/fd"):
        try:
            record["fds"].append(os.readlink("/proc/self/fd/" + name))
        except OSError:
            pass
    try:
        fd = os.open("/dev/tty", os.O_RDWR)
        os.close(fd)
        record["tty"] = "opened"
    except OSError as e:
        record["tty"] = e.errno
    path = os.path.join(record_dir, "%d.json" % me)

    def save():
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.replace(tmp, path)

    try:
        srv = FakeServer(slot_dir_of(os.environ))
    except Exception as e:   # noqa: BLE001 - reported to the test through the record
        record["error"] = str(e)
        save()
        return 3
    record["serving"] = True
    save()
    srv._quit = srv.stopped_by_request   # "stop" ends the loop
    srv.serve(deadline=time.monotonic() + LIFETIME)
    record["requests"] = [r.as_dict() for r in srv.requests]
    srv.close()
    record["ended"] = True
    save()
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "fake-zonod":   # later words: the server's arguments
        sys.exit(_fake_zonod(sys.argv[2]))
    sys.stderr.write("usage: corviktest.py fake-zonod RECORD_DIR\n")
    sys.exit(2)
