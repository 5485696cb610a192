"""The server as a service: help and version of every program, start-up
failures on stderr, the PID file's life, the readiness notice over
NOTIFY_SOCKET, and the switch to another user with -u."""

import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zonodtest  # noqa: E402
from zonodtest import udp_exchange  # noqa: E402

import dns.message  # noqa: E402

USAGE = "Usage: zonod [-d #] [-q] [-r] [-p port[/localport]] [[-b] bootfile]\n"
ZONE = ("@ SOA ns1.svc.test. hm.svc.test. ( 3 3600 900 1209600 300 )\n"
        "@ NS ns1\nns1 A 127.0.0.1\nwww A 192.0.2.5\n")


def a_query(name="www.svc.test."):
    return dns.message.make_query(name, "A").to_wire()


def answers_www(port):
    wire = udp_exchange(port, a_query(), timeout=3)
    if wire is None:
        return False
    r = dns.message.from_wire(wire)
    return any(rd.to_text() == "192.0.2.5" for rrset in r.answer for rd in rrset)


def zone_server(**kw):
    srv = zonodtest.Server(boot=None, files={"db.svc": ZONE}, **kw)
    srv.write("ZONOD.BOOT", "directory %s\nprimary svc.test db.svc\n" % srv.windir)
    return srv


def program(*parts):
    path = os.path.join(zonodtest.build_dir(), *parts)
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("%s not built" % path)
    return path


class HelpAndVersion(unittest.TestCase):
    def test_every_program(self):
        progs = {"zonod95": program("zonod", "zonod95"), "XFER": program("xfer", "XFER"),
                 "pellorgui": program("tools", "pellor", "pellorgui"),
                 "corvik": program("corvik", "corvik"), "ifconf": program("ifconf", "ifconf")}
        # The lookup tool and the agent read a resolver configuration:
        # loopback only, never the machine's.
        root = tempfile.mkdtemp(prefix="zonod-help-")
        self.addCleanup(shutil.rmtree, root, True)
        env = dict(os.environ, ZONOD_RESCONF=zonodtest.loopback_resconf(root))
        for name, path in progs.items():
            for opt in ("--help", "--version"):
                with self.subTest(program=name, option=opt):
                    p = subprocess.run([path, opt], capture_output=True, text=True, timeout=10,
                                       stdin=subprocess.DEVNULL, env=env)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertEqual(p.stderr, "")
                    if opt == "--version":
                        self.assertIn("0.1", p.stdout)
                        self.assertEqual(len(p.stdout.splitlines()), 1, p.stdout)
                    else:
                        self.assertIn("usage", p.stdout.lower())

    def test_server_short_options_and_usage(self):
        srv = zonodtest.Server()
        self.addCleanup(srv.close)
        for argv, status, out, err in (
                (["-h"], 0, "-u USER ", ""), (["-V"], 0, "zonod95 0.1\n", ""),
                (["-qh"], 0, "-c ", ""), (["-x"], 1, None, USAGE), (["-u"], 1, None, USAGE),
                (["--verbose"], 1, None, USAGE)):
            srv.argv = argv
            got_status, got_out, got_err = srv.run(timeout=10)
            self.assertEqual(got_status, status, argv)
            self.assertEqual(got_err, err, argv)
            if out is not None:
                self.assertIn(out, got_out, argv)
        # Every option of the help has a line of its own.
        srv.argv = ["--help"]
        _s, text, _e = srv.run(timeout=10)
        for opt in ("-b FILE", "-c ", "-d [LEVEL]", "-p PORT", "-q ", "-r ", "-u USER",
                    "-h, --help", "-V, --version"):
            self.assertEqual(sum(1 for l in text.splitlines() if l.startswith("  " + opt)), 1, opt)
        self.assertFalse(os.path.exists(srv.log_path), "help wrote the log")


class StartupFailures(unittest.TestCase):
    def test_no_boot_file(self):
        srv = zonodtest.Server(boot=None)
        self.addCleanup(srv.close)
        status, _out, err = srv.run(timeout=20)
        self.assertEqual(status, 1)
        self.assertEqual(err, "zonod95: %s: No such file or directory\n"
                         % os.path.join(srv.windir, "ZONOD.INI"))
        self.assertIn("ZONOD.INI: error code = 2", srv.log())
        self.assertFalse(os.path.exists(srv.pid_path), "PID file left behind")

    def test_udp_port_taken(self):
        srv = zonodtest.Server()
        self.addCleanup(srv.close)
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", srv.port))
        status, _out, err = srv.run(timeout=20)
        self.assertEqual(status, 1)
        self.assertEqual(err, "zonod95: cannot bind UDP port %d on 127.0.0.1: Address already in use\n"
                         % srv.port)
        self.assertFalse(os.path.exists(srv.pid_path))

    def test_bad_boot_line_stops_with_its_place(self):
        srv = zonodtest.Server(boot="limit sockets 10\n")
        self.addCleanup(srv.close)
        status, _out, err = srv.run(timeout=20)
        self.assertEqual(status, 1)
        self.assertEqual(err, 'zonod95: %s:1: unrecognized limit "sockets"\n'
                         % os.path.join(srv.windir, "ZONOD.BOOT"))


class PidFile(unittest.TestCase):
    def test_written_when_bound_removed_at_stop(self):
        srv = zone_server()
        self.addCleanup(srv.close)
        srv.start()
        self.assertEqual(srv.pid_file(), "%d\n" % srv.pid)
        self.assertEqual(srv.stop(), 0)
        self.assertFalse(os.path.exists(srv.pid_path), "PID file left after a clean stop")

    def test_a_file_naming_another_process_is_left_alone_at_stop(self):
        srv = zone_server()
        self.addCleanup(srv.close)
        srv.start()
        with open(srv.pid_path, "w") as f:
            f.write("1\n")
        self.assertEqual(srv.stop(), 0)
        self.assertEqual(srv.pid_file(), "1\n")


class StartupLog(unittest.TestCase):
    def test_process_id_and_addresses_bound(self):
        srv = zone_server()
        self.addCleanup(srv.close)
        srv.start()
        log = srv.log()
        self.assertIn("process id %d\n" % srv.pid, log)
        self.assertIn("listening on [127.0.0.1] port %d (UDP and TCP)\n" % srv.port, log)

    def test_missing_system_directory_is_made(self):
        srv = zone_server()
        self.addCleanup(srv.close)
        shutil.rmtree(srv.sysdir)
        srv.start()
        self.assertEqual(os.stat(srv.sysdir).st_mode & 0o777, 0o750 & ~current_umask())
        self.assertIn(zonodtest.READY, srv.log())

    def test_log_that_cannot_be_opened_stops_the_start(self):
        srv = zone_server()
        self.addCleanup(srv.close)
        os.mkdir(srv.log_path)
        status, _, err = srv.run(timeout=30)
        self.assertEqual(status, 1)
        self.assertEqual(err, "zonod95: cannot open the log file %s: Is a directory\n" % srv.log_path)


def current_umask():
    old = os.umask(0)
    os.umask(old)
    return old


class NoLogAtStart(unittest.TestCase):
    def test_flag_read_once_bound(self):
        srv = zone_server()
        self.addCleanup(srv.close)
        srv.write("REGISTRY.REG", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\DomainNameService\\Parameters]\n"
                                  "\"NoLogFlagSet\"=dword:00000001\n")
        srv.start()
        log = srv.log()
        self.assertIn("NoLog Flag is Enabled/On during startup", log)
        self.assertLess(log.index("starting."), log.index("NoLog Flag is Enabled"))
        self.assertEqual(srv.stop(), 0)


class Notify(unittest.TestCase):
    def notices(self, addr, bind_to):
        """Starts a server with NOTIFY_SOCKET=addr; the notices it sent at
        start, at a reload and at its stop."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(bind_to)
        sock.settimeout(10)
        srv = zone_server(env={"NOTIFY_SOCKET": addr})
        self.addCleanup(srv.close)
        srv.spawn()
        got = [sock.recv(4096).decode()]
        # Ready means ready: the log says so and queries are answered.
        self.assertIn(zonodtest.READY, srv.log())
        self.assertTrue(answers_www(srv.port))
        # the record of its start says who started it, for corvik
        with open(os.path.join(srv.windir, "ZONOD.ARGS"), "rb") as f:
            self.assertEqual(f.read().split(b"\0")[:2], [b"ZONOD.ARGS 1", b"systemd"])
        srv.proc.send_signal(signal.SIGHUP)
        got += [sock.recv(4096).decode(), sock.recv(4096).decode()]
        self.assertEqual(srv.stop(), 0)
        got.append(sock.recv(4096).decode())
        return got

    def test_path_and_abstract_sockets(self):
        want = ["READY=1", "RELOADING=1", "READY=1", "STOPPING=1"]
        root = self.enterContext(_tempdir())
        path = os.path.join(root, "notify.sock")
        self.assertEqual(self.notices(path, path), want)
        name = "zonod-notify-test-%d" % os.getpid()
        self.assertEqual(self.notices("@" + name, "\0" + name), want)

    def test_without_the_variable_nothing_changes(self):
        srv = zone_server(env={"NOTIFY_SOCKET": ""})
        self.addCleanup(srv.close)
        srv.start()
        self.assertTrue(answers_www(srv.port))
        self.assertEqual(srv.stop(), 0)


class _tempdir:
    def __enter__(self):
        import tempfile
        self.path = tempfile.mkdtemp(prefix="zonod-notify-")
        return self.path

    def __exit__(self, *exc):
        import shutil
        shutil.rmtree(self.path, ignore_errors=True)
        return False


class RunAsUser(unittest.TestCase):
    def test_unknown_user(self):
        srv = zone_server(args=["-u", "no-such-user-zonod"])
        self.addCleanup(srv.close)
        status, _out, err = srv.run(timeout=20)
        self.assertEqual((status, err), (1, "zonod95: no user no-such-user-zonod\n"))

    def test_nobody(self):
        nobody = pwd.getpwnam("nobody")
        srv = zone_server(args=["-u", "nobody"])
        self.addCleanup(srv.close)
        if os.geteuid() != 0:
            # Not root: the switch cannot be made, and the server will not
            # go on without it.
            status, _out, err = srv.run(timeout=20)
            self.assertEqual(status, 1)
            self.assertEqual(err, "zonod95: cannot switch to user nobody: Operation not permitted\n")
            self.skipTest("the switch itself needs root (CI runs as root)")
        # The user must reach its files: the Windows and system directories
        # become its own, as for a real set-up.
        os.chmod(srv.root, 0o755)
        for d in (srv.windir, srv.sysdir, srv.tmpdir):
            os.chown(d, nobody.pw_uid, nobody.pw_gid)
        srv.start()
        self.assertTrue(answers_www(srv.port))
        status = {}
        with open("/proc/%d/status" % srv.pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                status[key] = value.split()
        uid, gid = str(nobody.pw_uid), str(nobody.pw_gid)
        self.assertEqual(status["Uid"], [uid] * 4)
        self.assertEqual(status["Gid"], [gid] * 4)
        groups = sorted(str(g) for g in os.getgrouplist("nobody", nobody.pw_gid))
        self.assertEqual(sorted(status["Groups"]), groups)
        # Of root's capabilities only the right to bind a low port is left.
        self.assertEqual(int(status["CapPrm"][0], 16), 1 << 10)
        # ... and nothing it runs can get any other back
        self.assertEqual(int(status["CapBnd"][0], 16), 1 << 10)
        self.assertEqual(status["NoNewPrivs"], ["1"])
        # The log was made for the user before the switch; the PID file
        # was written by it.
        self.assertEqual(os.stat(srv.log_path).st_uid, nobody.pw_uid)
        self.assertEqual(os.stat(srv.pid_path).st_uid, nobody.pw_uid)
        self.assertEqual(os.stat(os.path.join(srv.windir, "REGISTRY.REG")).st_uid, nobody.pw_uid)
        self.assertIn("running as user nobody", srv.log())
        self.assertEqual(srv.stop(), 0)
        self.assertFalse(os.path.exists(srv.pid_path))


if __name__ == "__main__":
    unittest.main()
