"""pellorgui where operators trip over it: the exit status of a one-shot
lookup that got no answer, retry=0, -h/-V and unknown options, answers too
large for one datagram, "ls DOMAIN > FILE" and "view FILE", and a display
that cannot be reached."""

import os
import re
import tempfile
import unittest

import dns.rcode
import dns.rdatatype

import bbutil
import pellortest

RESP_HEAD = "Server:  fake.responder\nAddress:  127.0.0.1\n\n"
TXT_COUNT = 30


def handler(query):
    q = query.question[0]
    name = q.name.to_text().lower()
    if q.rdtype == dns.rdatatype.PTR and name == "1.0.0.127.in-addr.arpa.":
        return [pellortest.reply_to(query, ["1.0.0.127.in-addr.arpa. 60 IN PTR fake.responder."])]
    if name == "silent.fake.test.":
        return []
    if name == "www.fake.test.":
        return [pellortest.reply_to(query, ["www.fake.test. 60 IN A 192.0.2.7"])]
    if name == "refused.fake.test.":
        return [pellortest.reply_to(query, rcode=dns.rcode.REFUSED)]
    return [pellortest.reply_to(query, rcode=dns.rcode.NXDOMAIN)]


class AgainstResponder(unittest.TestCase):
    def setUp(self):
        self.resp = pellortest.UdpResponder(handler)
        self.addCleanup(self.resp.close)
        self.tool = pellortest.Tool()
        self.addCleanup(self.tool.cleanup)

    def run_tool(self, *args, **kw):
        return self.tool.run("-ti=1", "-ret=1", "-po=%d" % self.resp.port, *args, **kw)

    def test_exit_status_says_whether_an_answer_came(self):
        rows = [
            ("www.fake.test.", 0),        # an answer
            ("nosuch.fake.test.", 0),     # an answer: no such name
            ("refused.fake.test.", 0),    # an answer: refused
            ("silent.fake.test.", 1),     # nothing came back
        ]
        for name, code in rows:
            with self.subTest(name=name):
                status, out, err = self.run_tool(name)
                self.assertEqual(status, code, out + err)
                self.assertTrue(out.startswith(RESP_HEAD), out)
        _, out, _ = self.run_tool("silent.fake.test.")
        self.assertEqual(out, RESP_HEAD + "*** fake.responder can't find silent.fake.test.: No response from server\n")

    def test_retry_zero_asks_once(self):
        status, out, err = self.tool.run("-ti=1", "-retry=0", "-po=%d" % self.resp.port, "www.fake.test.")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, RESP_HEAD + "Name:    www.fake.test\nAddress:  192.0.2.7\n\n")
        self.assertEqual(len(self.resp.queries), 2)   # the server's own name, then the host

    def test_help_version_and_unknown_options_ask_nothing(self):
        status, out, err = self.run_tool("-h")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("Usage:\n"), out)
        status, out, err = self.run_tool("-V")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^pellorgui \d+\.\d+\n$")
        status, out, err = self.run_tool("-bogus", "www.fake.test.")
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("*** Invalid option: bogus\nUsage:\n"), err)
        self.assertEqual(self.resp.queries, [])


class Display(unittest.TestCase):
    """A display named but unreachable: the terminal mode, with a line on
    stderr, instead of an abort."""

    def test_unreachable_display(self):
        cache = os.path.join(pellortest.BUILD_DIR, "CMakeCache.txt")
        with open(cache) as f:
            if "ZONOD_DIALOGS:BOOL=ON" not in f.read():
                self.skipTest("built without the dialogs")
        resp = pellortest.UdpResponder(handler)
        self.addCleanup(resp.close)
        tool = pellortest.Tool()
        self.addCleanup(tool.cleanup)
        runtime = tempfile.mkdtemp(dir=tool.root)
        rows = [
            ({"DISPLAY": ":93"}, "DISPLAY :93: "),
            ({"WAYLAND_DISPLAY": "wayland-93", "XDG_RUNTIME_DIR": runtime}, "WAYLAND_DISPLAY wayland-93: "),
        ]
        if os.path.exists("/tmp/.X11-unix/X93"):
            self.skipTest("a display :93 exists here")
        for env, why in rows:
            with self.subTest(env=env):
                env = dict(env, QT_QPA_PLATFORM="")
                status, out, err = tool.run("-po=%d" % resp.port, "-", "127.0.0.1", stdin="www.fake.test.\nexit\n",
                                            env=env)
                self.assertEqual(status, 0, err)
                self.assertRegex(err, r"^pellorgui: no dialog \(%s[^)]+\); the terminal is used\n$" % re.escape(why))
                self.assertIn("Name:    www.fake.test\nAddress:  192.0.2.7\n", out)


class WithZones(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = pellortest.Tool()
        cls.zonefile = os.path.join(cls.tool.root, "db.big")
        with open(cls.zonefile, "w") as f:
            f.write("$TTL 300\n@ SOA ns1.big.test. hm.big.test. 1 3600 900 604800 300\n@ NS ns1\nns1 A 127.0.0.1\n")
            for i in range(TXT_COUNT):
                f.write('many TXT "record %02d %s"\n' % (i, "x" * 60))
        cls.nsd = pellortest.XfrNsd(pellortest.zone_paths() + [("big.test", cls.zonefile)],
                                    xfr_zones=["pellor.test"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.nsd.cleanup()
        cls.tool.cleanup()

    def test_answer_over_tcp_larger_than_a_kilobyte(self):
        status, out, err = self.tool.run("-po=%d" % self.nsd.port, "-q=TXT", "many.big.test.")
        self.assertEqual((status, err), (0, ""))
        got = re.findall(r'many\.big\.test\ttext = "record (\d\d) x+"\n', out)
        self.assertEqual(sorted(got), ["%02d" % i for i in range(TXT_COUNT)], out)
        self.assertNotIn("error", out.lower())

    def test_listing_to_a_file_and_viewing_it(self):
        out_file = os.path.join(self.tool.root, "out.txt")
        self.addCleanup(lambda: os.path.exists(out_file) and os.unlink(out_file))
        status, out, err = self.tool.run("-po=%d" % self.nsd.port, stdin="ls pellor.test > out.txt\n"
                                         "ls -t MX pellor.test >> out.txt\nview out.txt\nexit\n")
        self.assertEqual((status, err), (0, ""))
        with open(out_file) as f:
            written = f.read()
        rows = [l for l in written.splitlines() if l.startswith(" ")]
        self.assertIn(" %-30s%s" % ("www", " 192.0.2.80"), rows)
        self.assertIn(" %-30s%s" % ("pellor.test.", " 10   mail.pellor.test"), rows)   # appended
        replies = out.split("\n> ")   # the output of each line, after its prompt
        self.assertEqual(replies[1:3], ["Listing of pellor.test written to out.txt"] * 2, out)
        # view: the file's records sorted, after its heading lines
        shown_rows = [l for l in replies[3].splitlines() if l.startswith(" ")]
        self.assertEqual(shown_rows, sorted(rows))
        self.assertEqual(len(shown_rows), len(rows))


if __name__ == "__main__":
    unittest.main()
