"""The control front end corvik against a stand-in server on the control
slot (corviktest.FakeServer): the request it writes, the lines it prints
and its exit status for every command, replies that are missing, invalid,
too long or from the wrong sender, the remote channel over loopback UDP,
local versus remote targets, the editor, the settings in the registry, and
starting the server as a detached process (a fake program, and the real
zonod95)."""

import errno
import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corviktest  # noqa: E402
import zonodtest  # noqa: E402
from corviktest import Env, wait_for  # noqa: E402

BLANKS = " " * 50
STOPPED = ["Name Server stopped. ", "Warning: if the remote server is running Windows NT",
           " This command will be ignored!"]
STATUS_LINES = ["Status of Domain Name Service:", "zonod95 0.1", "Query log off! ", "NoLog Flag off! ",
                "Debuging Off!"]
NO_SLOT = ["Unable to open Outgoing Mail Slot (ie communicate with server): 2", "Check server Name!"]
REMOTE_OFF = ["Unable to open Outgoing Mail Slot (ie communicate with server): 101", "Check server Name!"]


def require_corvik():
    if not os.access(corviktest.corvik_binary(), os.X_OK):
        raise unittest.SkipTest("corvik not built at %s" % corviktest.corvik_binary())


class Base(unittest.TestCase):
    ENV = {}

    def setUp(self):
        require_corvik()
        self.env = Env(**self.ENV)
        self.addCleanup(self.env.close)

    def serve(self, **kw):
        srv = self.env.fake_server(**kw)
        self.addCleanup(srv.close)
        return srv

    def run_ok(self, *args, lines=None, rc=0):
        status, out, err = self.env.run(*args)
        if lines is not None:
            self.assertEqual(out, lines, "corvik %s; stderr: %s" % (" ".join(args), err))
        self.assertEqual(status, rc, "corvik %s: %s\n%s" % (" ".join(args), out, err))
        return out, err

    def check_request(self, req, word, remote=False):
        self.assertEqual(req.raw.count(b"\0"), 1, req.raw)
        self.assertTrue(req.raw.endswith(b"\0"), req.raw)
        self.assertEqual(req.fields[0:3:2], [self.env.computer, word], req.text)
        # a reply slot of this run's own: sd_corvik and the process id
        self.assertRegex(req.fields[1], r"^sd_corvik[0-9]+$")
        self.assertEqual(len(req.fields), 4, req.text)
        ident = int(req.fields[3])
        self.assertTrue(-2 ** 31 <= ident < 2 ** 31 and ident != 0, ident)
        self.assertEqual(req.remote, remote)
        if not remote:
            # sent from the reply slot, by this user
            self.assertEqual(req.sender, os.path.join(self.env.slot_dir, req.fields[1]))
            self.assertEqual(req.uid, os.geteuid())
        return ident


class Commands(Base):
    def test_every_command_with_its_request_and_lines(self):
        srv = self.serve()
        rows = [
            (["status"], "status", STATUS_LINES),
            (["reload"], "reload", ["Database reloaded."]),
            (["trace"], "trace", ["Tracing Level Incremented."]),
            (["notrace"], "notrace", ["Tracing turned off."]),
            (["querylog"], "querylog", ["Query Logging toggled."]),
            (["nolog"], "nolog", ["NoLog Flag Enabled."]),
            (["log"], "log", ["NoLog Flag Cleared."]),
            (["-n", "dumpdb"], "dumpdb", ["Database dumped to file 'zondump.db'."]),
            (["stats", "-n"], "stats", ["Current Stats. written to file 'zonod.sts'."]),
        ]
        ids = []
        for args, word, lines in rows:
            with self.subTest(args=args):
                before = len(srv.requests)
                self.run_ok(*args, lines=lines)
                reqs = srv.wait_requests(before + 1)
                self.assertEqual(len(reqs), before + 1, "one request per command")
                ids.append(self.check_request(reqs[-1], word))
                self.assertEqual(reqs[-1].reply_result, "sent")
        self.assertEqual(len(set(ids)), len(ids), ids)
        # the reply slot is gone after every exchange
        self.assertEqual([f for f in os.listdir(self.env.slot_dir) if f.startswith("sd_corvik")], [])

    def test_replies_that_do_not_begin_with_ok(self):
        rows = [
            (["reload"], "reload", "Reload request failed: No  0"),
            (["trace"], "trace", "Trace request failed: No  0"),
            (["notrace"], "notrace", "No-Trace request failed: No 0"),
            (["querylog"], "querylog", "Toggle Query Logging request failed: No 0"),
            (["nolog"], "nolog", "Set NoLog Flag request failed:  0"),
            (["log"], "log", "Set NoLog Flag request failed:  0"),
            (["dumpdb"], "dumpdb", "Dump request failed: No  0"),
            (["stats"], "stats", "Stats request failed: No  0"),
        ]
        srv = self.serve(replies={word: b"No\0" for _, word, _ in rows})
        for args, word, failed in rows:
            with self.subTest(word=word):
                self.run_ok(*args, rc=1,
                            lines=["%s Command Failed: (received invalid respose = No)!" % word, failed])
        # the server's failure reply: its reason is shown
        srv.replies["reload"] = b"Failed: zones rejected: a.test b.test\0"
        self.run_ok("reload", rc=1, lines=["reload Command Failed: zones rejected: a.test b.test",
                                           "Reload request failed: Failed: zones rejected: a.test b.test  0"])
        # any reply beginning with the two letters counts; status takes any reply
        srv.replies.update({"reload": b"Okay then\0", "status": b"No\0"})
        self.run_ok("reload", lines=["Database reloaded."])
        self.run_ok("status", lines=["Status of Domain Name Service:", "No"])
        # a reply without its zero byte, with a tab, a carriage return and a final newline
        srv.replies["status"] = b"v1\tx\r\nsecond\n"
        self.run_ok("status", lines=["Status of Domain Name Service:", "v1     x ", "second"])

    def test_no_reply_late_reply_and_replies_from_elsewhere(self):
        srv = self.serve(replies={"status": None, "reload": None, "trace": b"O" * 161})
        self.run_ok("status", rc=1, lines=["status Command Failed: (trying to get response) 110!",
                                           "Status request failed: %s 110 (Connection timed out)" % BLANKS])
        self.run_ok("reload", rc=1, lines=["reload Command Failed: (trying to get response) 110!",
                                           "Reload request failed: %s  110 (Connection timed out)" % BLANKS])
        # a reply longer than the 160 bytes read is no reply
        self.run_ok("trace", rc=1, lines=["trace Command Failed: (trying to get response) 90!",
                                          "Trace request failed: %s  90 (Message too long)" % BLANKS])
        self.assertEqual([r.reply_result for r in srv.wait_requests(3)], ["none", "none", "sent"])

    def test_reply_from_another_socket_is_not_the_answer(self):
        srv = self.serve(reply_from=os.path.join(self.env.slot_dir, "impostor"))
        self.run_ok("reload", rc=1, lines=["reload Command Failed: (trying to get response) 110!",
                                           "Reload request failed: %s  110 (Connection timed out)" % BLANKS])
        self.assertEqual(srv.wait_requests(1)[0].reply_result, "sent")

    def test_stop_waits_for_the_acknowledgement(self):
        srv = self.serve(replies={"stop": b"Ok\0"})
        self.run_ok("stop", lines=STOPPED)
        req = srv.wait_requests(1)[0]
        self.check_request(req, "stop")
        self.assertEqual(req.reply_result, "sent")
        # a stop the server refuses (no reply) or answers otherwise is a failure
        for reply, code in ((None, 110), (b"No\0", 71)):
            with self.subTest(reply=reply):
                srv.replies["stop"] = reply
                self.run_ok("stop", rc=1, lines=["Stop request failed (no acknowledgement from the server):  %d (%s)" % (code, os.strerror(code))])

    def test_runs_at_the_same_time(self):
        srv = self.serve()
        runs = [subprocess.Popen([corviktest.corvik_binary(), "status"], env=self.env.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE) for _ in range(8)]
        for p in runs:
            out, err = p.communicate(timeout=60)
            self.assertEqual((p.returncode, out.decode().splitlines()), (0, STATUS_LINES), err)
        reqs = srv.wait_requests(8)
        self.assertEqual(len({r.fields[1] for r in reqs}), 8, [r.text for r in reqs])

    def test_no_server(self):
        self.run_ok("status", rc=1, lines=NO_SLOT + ["Status request failed: %s 2 (No such file or directory)" % BLANKS])
        self.run_ok("stop", rc=1, lines=NO_SLOT + ["Stop request failed (no acknowledgement from the server):  2 (No such file or directory)"])
        self.run_ok("reload", rc=1, lines=NO_SLOT + ["Reload request failed: %s  2 (No such file or directory)" % BLANKS])
        self.run_ok("restart", rc=1, lines=NO_SLOT + ["Unable to restart ... Domain Name Service is not running!"])

    def test_usage(self):
        for args in ([], ["bogus"], ["-x", "status"], ["status", "extra"], ["-s"], ["-r", "status"],
                     ["seteditor"]):
            with self.subTest(args=args):
                rc, out, err = self.env.run(*args)
                self.assertEqual(rc, 2, out)
                self.assertIn("usage: corvik", err)
        out, _ = self.run_ok("--help")
        self.assertIn("  restart    stop the server, wait for it to end, start it again", out)
        out, _ = self.run_ok("--version")
        self.assertRegex(out[0], r"^corvik \(zonod95 ")


class Targets(Base):
    def test_remote_channel_over_loopback(self):
        port = zonodtest.free_port()
        # off: a remote machine cannot be reached at all
        self.run_ok("-s", "127.0.0.1", "status", rc=1, lines=REMOTE_OFF + ["Status request failed: %s 101 (Network is unreachable)" % BLANKS])

        self.env.registry({"MailslotPort": port})
        srv = self.serve(udp_port=port)
        self.run_ok("-s", "127.0.0.1", "status", lines=STATUS_LINES)
        self.run_ok("-s", "\\\\127.0.0.1", "reload", lines=["Database reloaded."])
        reqs = srv.wait_requests(2)
        for req, word in zip(reqs, ("status", "reload")):
            self.check_request(req, word, remote=True)
            self.assertEqual(req.sender[0], "127.0.0.1")
            self.assertEqual(req.reply_result, "sent")

        # starting and editing are for this machine only
        rc, out, err = self.env.run("-s", "127.0.0.1", "start")
        self.assertEqual((rc, out), (2, []))
        self.assertIn("only for the server of this machine (\\\\CorvikHost)", err)
        self.run_ok("-s", "127.0.0.1", "editlog", rc=1,
                    lines=["Cannot edit zonod95.log on a remote machine", "(or on an NT machine)!",
                           "Edit of zonod log file failed."])
        self.run_ok("-s", "127.0.0.1", "dumpdb",
                    lines=["Database dumped to file 'zondump.db'.", "Cannot edit ZONDUMP.DB on a remote machine",
                           "(or on an NT machine)!", "Edit of database dump failed."])
        rc, _, err = self.env.run("-s", "127.0.0.1", "-r", "nolog")
        self.assertEqual(rc, 2, err)

    def test_local_versus_remote_by_exact_comparison(self):
        srv = self.serve()
        self.env.registry({"Editor": "/bin/true"})
        # The computer name in another case reaches this machine's slot, but
        # counts as another machine for starting and editing.
        self.run_ok("-s", "\\\\corvikhost", "status", lines=STATUS_LINES)
        self.run_ok("-s", "corvikhost", "editlog", rc=1,
                    lines=["Cannot edit zonod95.log on a remote machine", "(or on an NT machine)!",
                           "Edit of zonod log file failed."])
        rc, _, _ = self.env.run("-s", "corvikhost", "start")
        self.assertEqual(rc, 2)
        self.run_ok("-s", "CorvikHost", "editlog", lines=[])
        self.run_ok("-s", "\\\\CorvikHost", "editlog", lines=[])
        # blank-like texts mean this machine
        for text in ("", "  \\\\elsewhere"):
            self.run_ok("-s", text, "editlog", lines=[])
        self.assertEqual(len(srv.wait_requests(1)), 1)

    def test_nt_platform(self):
        self.env.env["ZONOD_IS_NT"] = "1"
        self.serve()
        rc, _, err = self.env.run("start")
        self.assertEqual(rc, 2, err)
        self.run_ok("editlog", rc=1, lines=["Cannot edit zonod95.log on a remote machine", "(or on an NT machine)!",
                                            "Edit of zonod log file failed."])
        self.env.registry({"Editor": "/bin/true"})
        self.run_ok("dumpdb", lines=["Database dumped to file 'zondump.db'."])
        self.run_ok("-r", "nolog", lines=["NoLog Flag Enabled."])
        self.assertIn('[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\DomainNameService\\Parameters]\n'
                      '"NoLogFlagSet"=dword:00000001', self.env.registry_text())


class Settings(Base):
    def test_server_setting(self):
        srv = self.serve()
        self.env.registry({"Server": "\\\\Elsewhere"})
        self.run_ok("status", rc=1, lines=REMOTE_OFF + ["Status request failed: %s 101 (Network is unreachable)" % BLANKS])
        self.run_ok("-s", "", "status", lines=STATUS_LINES)
        # a blank-like stored text is cleared in the registry
        self.env.registry({"Server": "  x"})
        self.run_ok("status", lines=STATUS_LINES)
        self.assertIn('"Server"=""', self.env.registry_text())
        self.run_ok("setserver", "ns1", lines=["Ready for Request"])
        self.assertIn('"Server"="\\\\\\\\ns1"', self.env.registry_text())
        self.run_ok("setserver", "", lines=["Ready for Request"])
        self.run_ok("status", lines=STATUS_LINES)
        self.run_ok("seteditor", "gedit --wait", lines=[])
        self.assertIn('"Editor"="gedit --wait"', self.env.registry_text())
        self.assertEqual(len(srv.wait_requests(3)), 3)

    def test_nolog_check_box_is_stored(self):
        srv = self.serve()
        self.run_ok("-r", "nolog", lines=["NoLog Flag Enabled."])
        self.assertIn('"NoLogFlagSet"=dword:00000001', self.env.registry_text())
        self.run_ok("log", "-r", lines=["NoLog Flag Cleared."])
        self.assertIn('"NoLogFlagSet"=dword:00000000', self.env.registry_text())
        self.assertEqual([r.word for r in srv.wait_requests(2)], ["nolog", "log"])
        # the buttons alone leave the registry as it is
        self.run_ok("nolog", lines=["NoLog Flag Enabled."])
        self.assertIn('"NoLogFlagSet"=dword:00000000', self.env.registry_text())
        # stored even when the server does not take the command
        srv.replies["nolog"] = None
        self.run_ok("-r", "nolog", rc=1, lines=["nolog Command Failed: (trying to get response) 110!",
                                                "Set NoLog Flag request failed:  110 (Connection timed out)"])
        self.assertIn('"NoLogFlagSet"=dword:00000001', self.env.registry_text())


class Editor(Base):
    ENV = {"sysdir_name": "sys dir"}   # a blank in every path the editor gets

    RECORDER = """import json, os, sys
rec = {"argv": sys.argv[1:], "sid": os.getsid(0), "pid": os.getpid(),
       "stdin": os.readlink("/proc/self/fd/0")}
try:
    os.close(os.open("/dev/tty", os.O_RDWR))
    rec["tty"] = "opened"
except OSError as e:
    rec["tty"] = e.errno
with open(%r + ".tmp", "w") as f:
    json.dump(rec, f)
os.replace(%r + ".tmp", %r)
"""

    def recorder(self):
        out = os.path.join(self.env.root, "editor.json")
        script = os.path.join(self.env.root, "rec.py")
        with open(script, "w") as f:
            f.write(self.RECORDER % (out, out, out))
        return script, out

    def edited(self, out):
        self.assertTrue(wait_for(lambda: os.path.exists(out), 10), "the editor did not run")
        with open(out) as f:
            rec = json.load(f)
        os.unlink(out)
        return rec

    def test_editor_runs_detached_without_a_shell(self):
        self.serve()
        script, out = self.recorder()
        pwned = os.path.join(self.env.root, "pwned")
        self.env.registry({"Editor": "python3 %s  --mark ;touch\t%s" % (script, pwned)})
        sysdir = self.env.sysdir + "/"
        for args, lines, path in (
                (["dumpdb"], ["Database dumped to file 'zondump.db'."], sysdir + "ZONDUMP.DB"),
                (["stats"], ["Current Stats. written to file 'zonod.sts'."], sysdir + "ZONOD.STS"),
                (["editlog"], [], sysdir + "zonod95.log")):
            with self.subTest(args=args):
                self.run_ok(*args, lines=lines)
                rec = self.edited(out)
                self.assertEqual(rec["argv"], ["--mark", ";touch", pwned, path])
                self.assertNotEqual(rec["sid"], os.getsid(0))
                self.assertEqual(rec["tty"], errno.ENXIO)
                self.assertEqual(rec["stdin"], "/dev/null")
        self.assertFalse(os.path.exists(pwned))

    def test_editor_that_cannot_run(self):
        self.serve()
        sysdir = self.env.sysdir + "/"
        self.run_ok("dumpdb", lines=["Database dumped to file 'zondump.db'.",
                                     "Execution of Command Failed: notepad.exe %sZONDUMP.DB" % sysdir,
                                     "Edit of database dump failed."])
        self.run_ok("stats", lines=["Current Stats. written to file 'zonod.sts'.",
                                    "Execution of Command Failed: notepad.exe %sZONOD.STS" % sysdir,
                                    "Edit of Stats. file failed."])
        self.run_ok("editlog", rc=1, lines=["Execution of Command Failed: notepad.exe %szonod95.log" % sysdir,
                                            "Edit of zonod log file failed."])
        self.run_ok("-n", "dumpdb", lines=["Database dumped to file 'zondump.db'."])
        self.env.registry({"Editor": " "})   # no words at all (two blanks would mean the default)
        self.run_ok("editlog", rc=1, lines=["Execution of Command Failed:   %szonod95.log" % sysdir,
                                            "Edit of zonod log file failed."])


class StartFake(Base):
    """corvik start and restart with a stand-in zonod95 beside corvik."""
    ENV = {"wait_percent": 20}

    def setUp(self):
        super().setUp()
        self.env.copy_corvik()
        self.records = os.path.join(self.env.root, "records")
        os.makedirs(self.records)
        self.env.put_program("zonod95", "#!/bin/sh\nexec %s %s fake-zonod %s\n"
                             % (sys.executable, os.path.abspath(corviktest.__file__), self.records))
        self.addCleanup(self.end_fakes)

    def fakes(self):
        out = {}
        for name in os.listdir(self.records):
            if name.endswith(".json"):
                with open(os.path.join(self.records, name)) as f:
                    rec = json.load(f)
                out[rec["pid"]] = rec
        return out

    def end_fakes(self):
        for pid, rec in self.fakes().items():
            if not rec.get("ended") and not corviktest.process_ended(pid):
                os.kill(pid, signal.SIGTERM)

    def test_start_restart_stop(self):
        marker = open(os.path.join(self.env.root, "marker"), "w")
        self.addCleanup(marker.close)
        p = subprocess.Popen([self.env.corvik, "start"], env=self.env.env, cwd=self.env.root,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             pass_fds=(marker.fileno(),))
        out, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, out.decode().splitlines()), (0, ["Name Server Started."]), err)
        (first,) = self.fakes().values()
        self.assertTrue(first.get("serving"), first)
        # detached: its own session without a terminal, nobody's child here,
        # standard files on /dev/null, none of corvik's descriptors
        self.assertNotEqual(first["sid"], os.getsid(0))
        self.assertNotEqual(first["sid"], first["pid"], "a session leader could take a terminal")
        self.assertNotIn(first["ppid"], (p.pid, os.getpid()))
        self.assertEqual(first["tty"], errno.ENXIO)
        self.assertEqual(first["stdio"], ["/dev/null"] * 3)
        self.assertNotIn(marker.name, first["fds"])
        self.assertEqual(os.path.realpath(first["cwd"]), os.path.realpath(self.env.windir))

        self.run_ok("start", lines=["Domain Name Service already running!"])
        self.run_ok("restart", lines=["Server stop signal sent...waiting for shutdown...",
                                      "Starting up server... Waiting for acknowledgement...",
                                      "Name Server Restarted."])
        fakes = self.fakes()
        self.assertEqual(len(fakes), 2, fakes)
        self.assertTrue(wait_for(lambda: self.fakes()[first["pid"]].get("ended"), 10))
        words = [r["text"].split()[2] for r in self.fakes()[first["pid"]]["requests"]]
        self.assertEqual(words, ["status", "status", "status", "stop"])

        self.run_ok("stop", lines=STOPPED)
        (second,) = [pid for pid in fakes if pid != first["pid"]]
        self.assertTrue(wait_for(lambda: self.fakes()[second].get("ended"), 10))
        self.assertTrue(wait_for(lambda: corviktest.process_ended(second), 10))

    def test_no_server_program(self):
        os.unlink(os.path.join(self.env.bin_dir, "zonod95"))
        for installed in ("/usr/local/sbin/zonod95", "/usr/sbin/zonod95"):
            if os.path.exists(installed):
                self.skipTest("%s is installed; corvik start would run it" % installed)
        self.run_ok("start", rc=1, lines=["Startup of zonod95.exe failed errorcode = 2 (FILE_NOT_FOUND)"] + NO_SLOT
                    + ["Unable to start the Domain Name Service: 2 (No such file or directory)"])


class StartAsBefore(Base):
    """corvik start and restart bring the server back as it was started:
    its arguments and working directory from the file it writes, or the
    service manager when it runs under one."""
    ENV = StartFake.ENV
    fakes = StartFake.fakes
    end_fakes = StartFake.end_fakes

    def setUp(self):
        super().setUp()
        self.env.copy_corvik()
        self.records = os.path.join(self.env.root, "records")
        os.makedirs(self.records)
        self.addCleanup(self.end_fakes)
        self.env.put_program("zonod95", "#!/bin/sh\nexec %s %s fake-zonod %s \"$@\"\n"
                             % (sys.executable, os.path.abspath(corviktest.__file__), self.records))
        self.args_path = os.path.join(self.env.windir, "ZONOD.ARGS")
        self.where = os.path.join(self.env.root, "where it ran")
        os.makedirs(self.where)

    def write_args(self, fields, mode=0o640):
        with open(self.args_path, "wb") as f:
            f.write(b"".join(x.encode() + b"\0" for x in fields))
        os.chmod(self.args_path, mode)

    def test_restart_with_the_arguments_of_the_last_start(self):
        self.write_args(["ZONOD.ARGS 1", "", self.where, "-u", "nobody", "-p", "10053/10094", "-d", "2"])
        self.run_ok("start", lines=["Name Server Started."])
        self.run_ok("restart", lines=["Server stop signal sent...waiting for shutdown...",
                                      "Starting up server... Waiting for acknowledgement...",
                                      "Name Server Restarted."])
        runs = sorted(self.fakes().values(), key=lambda r: r["pid"])
        self.assertEqual(len(runs), 2)
        for rec in runs:
            self.assertEqual(rec["argv"][3:], ["-u", "nobody", "-p", "10053/10094", "-d", "2"])
            self.assertEqual(os.path.realpath(rec["cwd"]), os.path.realpath(self.where))
        self.run_ok("stop", lines=STOPPED)

    def test_a_file_others_may_write_is_not_taken(self):
        self.write_args(["ZONOD.ARGS 1", "", self.where, "-b", "/elsewhere/ZONOD.BOOT"], mode=0o666)
        self.run_ok("start", lines=["Name Server Started."])
        (rec,) = self.fakes().values()
        self.assertEqual(rec["argv"][3:], [])
        self.assertEqual(os.path.realpath(rec["cwd"]), os.path.realpath(self.env.windir))
        self.run_ok("stop", lines=STOPPED)

    def test_under_the_service_manager(self):
        calls = os.path.join(self.env.root, "systemctl.calls")
        self.env.env["CORVIK_SYSTEMCTL"] = self.env.put_program(
            "systemctl", "#!/bin/sh\necho \"$@\" >> '%s'\n" % calls)
        self.write_args(["ZONOD.ARGS 1", "systemd", "/", "-p", "53"])
        for verb in ("start", "restart", "stop"):
            with self.subTest(verb=verb):
                self.run_ok(verb, lines=["The Domain Name Service runs under systemd: systemctl %s zonod95.service"
                                         % verb])
        with open(calls) as f:
            self.assertEqual(f.read().splitlines(), ["start zonod95.service", "restart zonod95.service",
                                                     "stop zonod95.service"])
        self.assertEqual(self.fakes(), {}, "a second copy started outside the unit")
        # a failing systemctl is a failure
        self.env.put_program("systemctl", "#!/bin/sh\nexit 5\n")
        self.run_ok("start", rc=1, lines=["The Domain Name Service runs under systemd: systemctl start zonod95.service",
                                          "systemctl start zonod95.service failed: exit status 5"])


class StartReal(Base):
    """corvik start runs the real server, detached, on a free loopback port
    (a wrapper beside corvik adds -p)."""
    ENV = {"wait_percent": 50}   # a busy machine (or a sanitizer build) starts it slowly

    ZONE = ("$TTL 3600\n@ IN SOA ns.corvik.test. admin.corvik.test. 1 3600 600 86400 300\n"
            "  IN NS ns.corvik.test.\nns IN A 127.0.0.1\n")

    def test_start_the_real_server(self):
        server = zonodtest.server_binary()
        if not os.access(server, os.X_OK):
            self.skipTest("zonod95 not built")
        import dns.message
        import dns.query
        import dns.rcode

        self.env.copy_corvik()
        port = zonodtest.free_port()
        self.env.put_program("zonod95", "#!/bin/sh\nexec %s -p %d\n" % (server, port))
        with open(os.path.join(self.env.windir, "ZONOD.BOOT"), "w") as f:
            f.write("directory %s\nprimary corvik.test db.corvik\n" % self.env.windir)
        with open(os.path.join(self.env.windir, "db.corvik"), "w") as f:
            f.write(self.ZONE)
        asan_log = os.path.join(self.env.root, "asan")
        self.env.env["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "") + ":log_path=" + asan_log).lstrip(":")
        log_path = os.path.join(self.env.sysdir, "zonod95.log")
        pid_path = os.path.join(self.env.windir, "ZONOD.PID")

        rc, out, err = self.env.run("start")
        self.assertTrue(wait_for(lambda: os.path.exists(log_path) and zonodtest.READY in open(log_path).read(), 30),
                        "server not ready; corvik said %s %s" % (out, err))
        with open(pid_path) as f:
            pid = int(f.read().split()[0])
        self.addCleanup(self.end_server, pid)

        st = corviktest.proc_stat(pid)
        self.assertNotEqual(st["session"], os.getsid(0))
        self.assertEqual(st["tty"], 0)
        self.assertNotEqual(st["ppid"], os.getpid())
        self.assertEqual(os.readlink("/proc/%d/fd/0" % pid), "/dev/null")
        self.assertEqual(os.path.realpath(os.readlink("/proc/%d/cwd" % pid)), os.path.realpath(self.env.windir))
        answer = dns.query.udp(dns.message.make_query("corvik.test", "SOA"), "127.0.0.1", port=port, timeout=5)
        self.assertEqual(answer.rcode(), dns.rcode.NOERROR)
        self.assertEqual(len(answer.answer), 1)

        # The server's control slot answers the probe.
        self.assertEqual((rc, out), (0, ["Name Server Started."]), err)
        # It wrote how it was started, for a restart.
        with open(os.path.join(self.env.windir, "ZONOD.ARGS"), "rb") as f:
            fields = f.read().split(b"\0")
        self.assertEqual(fields, [b"ZONOD.ARGS 1", b"", os.path.realpath(self.env.windir).encode(), b"-p",
                                  str(port).encode(), b""])
        self.run_ok("start", lines=["Domain Name Service already running!"])

    def end_server(self, pid):
        if not corviktest.process_ended(pid):
            os.kill(pid, signal.SIGTERM)
        self.assertTrue(wait_for(lambda: corviktest.process_ended(pid), 15), "zonod95 did not end")
        reports = [n for n in os.listdir(self.env.root) if n.startswith("asan")]
        self.assertEqual(reports, [], "sanitizer reports of the started server")


if __name__ == "__main__":
    unittest.main(verbosity=2)
