"""pellorgui picks its interactive mode: the dialog when a display is named
(DISPLAY or WAYLAND_DISPLAY; Qt draws offscreen here) and the build has it,
the terminal with -t or without a display.  The dialog's capture file
pellor.tmp exists while it runs; a SIGTERM ends the dialog as Done does,
with status 0 and the capture file removed."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dns.rcode  # noqa: E402
import dns.rdatatype  # noqa: E402

import pellortest  # noqa: E402


def handler(query):
    q = query.question[0]
    if q.rdtype == dns.rdatatype.PTR and q.name.to_text().lower() == "1.0.0.127.in-addr.arpa.":
        return [pellortest.reply_to(query, ["1.0.0.127.in-addr.arpa. 60 IN PTR fake.responder."])]
    return [pellortest.reply_to(query, rcode=dns.rcode.NXDOMAIN)]


def has_dialog():
    cache = os.path.join(pellortest.BUILD_DIR, "CMakeCache.txt")
    try:
        with open(cache) as f:
            return "ZONOD_DIALOGS:BOOL=ON" in f.read()
    except OSError:
        return False


class Mode(unittest.TestCase):
    def setUp(self):
        self.resp = pellortest.UdpResponder(handler)
        self.addCleanup(self.resp.close)
        self.tool = pellortest.Tool()
        self.addCleanup(self.tool.cleanup)
        self.capture = os.path.join(self.tool.root, "pellor.tmp")

    def start(self, *args, env=None):
        p = subprocess.Popen([pellortest.PELLOR, "-po=%d" % self.resp.port, *args, "-", "127.0.0.1"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=self.tool.env(env), cwd=self.tool.root)
        self.addCleanup(self.reap, p)
        return p

    def reap(self, p):
        if p.poll() is None:
            p.kill()
        p.communicate(timeout=10)

    def wait_for(self, pred, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if pred():
                return True
            time.sleep(0.05)
        return pred()

    def test_dialog_with_a_display(self):
        if not has_dialog():
            self.skipTest("built without the dialogs")
        for display in ({"DISPLAY": ":77"}, {"WAYLAND_DISPLAY": "wayland-77"}):
            with self.subTest(display=display):
                p = self.start(env=dict(display, QT_QPA_PLATFORM="offscreen"))
                self.assertTrue(self.wait_for(lambda: os.path.exists(self.capture) or p.poll() is not None),
                                "no capture file")
                self.assertIsNone(p.poll(), "the dialog ended by itself")
                p.send_signal(signal.SIGTERM)
                out, err = p.communicate(timeout=20)
                err = err.decode("latin-1")
                self.assertEqual(p.returncode, 0, err)
                self.assertNotIn("Sanitizer", err)
                self.assertEqual(out.decode(), "Default Server:  fake.responder\nAddress:  127.0.0.1\n\n> ")
                self.assertFalse(os.path.exists(self.capture))

    def test_terminal_with_t_or_without_a_display(self):
        for args, env in ((["-t"], {"DISPLAY": ":77", "QT_QPA_PLATFORM": "offscreen"}), ([], {})):
            with self.subTest(args=args):
                p = self.start(*args, env=env)
                out, err = p.communicate(b"set all\nexit\n", timeout=30)
                self.assertEqual(p.returncode, 0, err)
                self.assertIn("Set options:", out.decode())
                self.assertFalse(os.path.exists(self.capture))


if __name__ == "__main__":
    unittest.main(verbosity=2)
