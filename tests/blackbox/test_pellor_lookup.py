"""pellorgui one-shot lookups against nsd and zonod95 serving the same
zone, and against small responders of the test's own: the printed forms,
authoritative and non-authoritative answers, names without records, time
outs, the command line, the start-up file and a server named through the
hosts file."""

import os
import socket
import unittest

import dns.rcode
import dns.rdatatype

import bbutil
import pellortest

HEAD = "Server:  localhost\nAddress:  127.0.0.1\n\n"

SOA_BLOCK = ("pellor.test\n\torigin = ns1.pellor.test\n\tmail addr = hostmaster.pellor.test\n"
             "\tserial = 2024050101\n\trefresh = 3600 (1 hour)\n\tretry   = 900 (15 mins)\n"
             "\texpire  = 604800 (7 days)\n\tminimum ttl = 300 (5 mins)\n")

USAGE = ("Usage:\n"
         "   pellor [-opt ...]             # interactive mode using default server\n"
         "   pellor [-opt ...] - server    # interactive mode using 'server'\n"
         "   pellor [-opt ...] host        # just look up 'host' using default server\n"
         "   pellor [-opt ...] host server # just look up 'host' using 'server'\n")

# (arguments, text the output must hold, texts it must not hold); the
# output always starts with the server block.
LOOKUPS = [
    (["www"], "Name:    www.pellor.test\nAddress:  192.0.2.80\n\n", []),
    (["alias"], "Name:    www.pellor.test\nAddress:  192.0.2.80\nAliases:  alias.pellor.test\n\n", []),
    (["127.0.0.1"], "Name:    localhost\nAddress:  127.0.0.1\n\n", []),
    (["-q=MX", "pellor.test"], "pellor.test\tpreference = 10, mail exchanger = mail.pellor.test\n", []),
    (["-q=NS", "pellor.test"], "pellor.test\tnameserver = ns1.pellor.test\n", ["preference"]),
    (["-q=SOA", "pellor.test"], SOA_BLOCK, []),
    (["-q=TXT", "www"], 'www.pellor.test\ttext = "hello world" "say \\"hi\\""\n', []),
    (["-q=PTR", "127.0.0.1"], "1.0.0.127.in-addr.arpa\tname = localhost\n", []),
    (["-q=ANY", "www.pellor.test"], "www.pellor.test\tinternet address = 192.0.2.80\n", []),
    (["-q=SRV", "_sip._tcp"],
     "_sip._tcp.pellor.test\tpriority = 0, weight = 5, port= 5060\n\thost = www.pellor.test\n", []),
    (["-q=HINFO", "host1"], "host1.pellor.test\tCPU = PC\tOS = Linux\n", []),
    # a name without records of the type
    (["onlymx.pellor.test"], "Name:    onlymx.pellor.test\n\n", ["Address"]),
    (["-q=MX", "www.pellor.test"], SOA_BLOCK, ["preference"]),
    # no such name
    (["nosuch.pellor.test."], "*** localhost can't find nosuch.pellor.test.: Non-existent host/domain\n", []),
    # a referral: the servers of the delegated zone
    (["-norec", "x.sub.pellor.test"],
     "Name:    x.sub.pellor.test\nServed by:\n- ns.sub.pellor.test\n\t  127.0.0.5\n\t  sub.pellor.test\n\n\n", []),
    # the search list, and the default domain switched off
    (["-q=MX", "onlymx"], "onlymx.pellor.test\tpreference = 20, mail exchanger = mail.pellor.test\n", []),
    (["-q=MX", "-nodef", "onlymx"], "*** localhost can't find onlymx:", ["preference"]),
]


class AgainstServers(unittest.TestCase):
    """The same lookups against nsd and zonod95."""

    @classmethod
    def setUpClass(cls):
        cls.tool = pellortest.Tool()
        cls.servers = []
        try:
            cls.servers.append(("nsd", pellortest.start_nsd()))
            cls.servers.append(("zonod95", pellortest.start_zonod()))
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for _, s in cls.servers:
            s.cleanup()
        cls.tool.cleanup()

    def test_lookups(self):
        for name, srv in self.servers:
            for args, want, absent in LOOKUPS:
                with self.subTest(server=name, args=args):
                    code, out, err = self.tool.run("-po=%d" % srv.port, *args)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(err, "")
                    self.assertTrue(out.startswith(HEAD), out)
                    self.assertIn(want, out)
                    # every server here is authoritative for the zone
                    self.assertNotIn("Non-authoritative", out)
                    for text in absent:
                        self.assertNotIn(text, out[len(HEAD):])

    def test_start_up_file(self):
        _, srv = self.servers[0]
        self.tool.write_home(".pellorrc", "set querytype=MX\nbogus\nport=%d\n" % srv.port)
        try:
            code, out, err = self.tool.run("pellor.test")
            self.assertEqual(code, 0)
            self.assertEqual(err, "*** Invalid option: bogus\n")
            self.assertIn("pellor.test\tpreference = 10, mail exchanger = mail.pellor.test\n", out)
            # the command line comes after the file and wins
            code, out, err = self.tool.run("-q=NS", "pellor.test")
            self.assertIn("pellor.test\tnameserver = ns1.pellor.test\n", out)
            self.assertNotIn("preference", out)
        finally:
            os.unlink(os.path.join(self.tool.home, ".pellorrc"))

    def test_server_argument(self):
        _, srv = self.servers[1]
        code, out, err = self.tool.run("-po=%d" % srv.port, "www", "127.0.0.1")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, HEAD + "Name:    www.pellor.test\nAddress:  192.0.2.80\n\n")


class ServerByName(unittest.TestCase):
    """A server named on the command line is found in the hosts file when
    the configured name servers refuse the connection."""

    DEAD = "127.213.7.9"   # nothing listens on its port 53

    def setUp(self):
        with socket.socket() as s:
            s.settimeout(1)
            if s.connect_ex((self.DEAD, 53)) == 0:
                self.skipTest("something listens on %s port 53" % self.DEAD)
        self.nsd = pellortest.start_nsd()
        self.addCleanup(self.nsd.cleanup)
        self.tool = pellortest.Tool(nameservers=(self.DEAD,))
        self.addCleanup(self.tool.cleanup)
        self.tool.write_etc("HOSTS", "# test hosts\n127.0.0.1\tnsbyname.test nsbyname\n")

    def test_hosts_file(self):
        # over TCP the dead name server refuses at once
        code, out, err = self.tool.run("-vc", "-po=%d" % self.nsd.port, "www.pellor.test", "nsbyname")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, HEAD + "Name:    www.pellor.test\nAddress:  192.0.2.80\n\n")

    def test_unknown_server_keeps_the_configured_ones(self):
        code, out, err = self.tool.run("-vc", "-po=%d" % self.nsd.port, "www.pellor.test", "unlisted")
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        # An error of its own: the configured servers are not tried instead.
        self.assertEqual(err, "*** Can't find server address for 'unlisted': 1\n\n")


def fake_handler(query):
    """The responder's answers: its own name for 127.0.0.1, a
    non-authoritative address, replies with a wrong ID, and no such name
    for the rest."""
    q = query.question[0]
    name = q.name.to_text().lower()
    if q.rdtype == dns.rdatatype.PTR and name == "1.0.0.127.in-addr.arpa.":
        return [pellortest.reply_to(query, ["1.0.0.127.in-addr.arpa. 60 IN PTR fake.responder."])]
    if name == "www.fake.test.":
        return [pellortest.reply_to(query, ["www.fake.test. 60 IN A 192.0.2.7"], aa=False)]
    if name == "mismatch.fake.test.":
        return [pellortest.reply_to(query, ["mismatch.fake.test. 60 IN A 192.0.2.8"],
                                    qid=(query.id + 1) & 0xFFFF)]
    return [pellortest.reply_to(query, rcode=dns.rcode.NXDOMAIN)]


class AgainstResponder(unittest.TestCase):
    FAKE_HEAD = "Server:  fake.responder\nAddress:  127.0.0.1\n\n"

    def setUp(self):
        self.resp = pellortest.UdpResponder(fake_handler)
        self.addCleanup(self.resp.close)
        self.tool = pellortest.Tool()
        self.addCleanup(self.tool.cleanup)

    def asked(self):
        """(name, type, RD) of every query after the start-up PTR query."""
        out = []
        for q in self.resp.queries[1:]:
            qq = q.question[0]
            out.append((qq.name.to_text(omit_final_dot=True), dns.rdatatype.to_text(qq.rdtype),
                        bool(q.flags & 0x0100)))
        return out

    def test_non_authoritative_answer(self):
        code, out, err = self.tool.run("-po=%d" % self.resp.port, "www.fake.test.")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, self.FAKE_HEAD + "Non-authoritative answer:\n"
                              "Name:    www.fake.test\nAddress:  192.0.2.7\n\n")

    def test_only_mismatched_replies_time_out(self):
        code, out, err = self.tool.run("-ti=1", "-ret=2", "-po=%d" % self.resp.port, "mismatch.fake.test.")
        self.assertEqual(code, 1)   # no answer came
        self.assertEqual(out, self.FAKE_HEAD)
        self.assertEqual(err, "*** Request to fake.responder timed-out\n")
        # one datagram per try
        self.assertEqual(self.asked(), [("mismatch.fake.test", "A", True)] * 2)

    def test_names_tried(self):
        cases = [
            (["-q=MX", "onlymx"], [("onlymx.pellor.test", "MX", True), ("onlymx", "MX", True)]),
            (["-q=MX", "-nodef", "onlymx"], [("onlymx", "MX", True)]),
            (["a.b"], [("a.b", "A", True), ("a.b.pellor.test", "A", True)]),
            (["a.b."], [("a.b", "A", True)]),
            (["-nosearch", "a.b"], [("a.b", "A", True)]),
            (["-norec", "a.b."], [("a.b", "A", False)]),
            (["-q=PTR", "10.1.2.3"], [("3.2.1.10.in-addr.arpa", "PTR", True)]),
            (["10.1.2.3"], [("3.2.1.10.in-addr.arpa", "PTR", True)]),
            (["\\ls."], [("ls", "A", True)]),
        ]
        for args, names in cases:
            with self.subTest(args=args):
                self.resp.queries.clear()
                code, out, _ = self.tool.run("-po=%d" % self.resp.port, *args)
                self.assertEqual(code, 0)
                self.assertEqual(self.asked(), names)
                self.assertIn("Non-existent host/domain", out)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.tool = pellortest.Tool()
        self.addCleanup(self.tool.cleanup)

    def test_three_arguments_print_the_usage(self):
        code, out, err = self.tool.run("-q=MX", "a", "b", "c")
        self.assertEqual((code, out, err), (1, "", USAGE))

    def test_help_and_version(self):
        code, out, err = self.tool.run("--help")
        self.assertEqual((code, out, err), (0, USAGE, ""))
        code, out, err = self.tool.run("--version")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"^pellorgui \d+\.\d+\n$")

    def test_silent_server(self):
        port = bbutil.free_port()   # nothing listens there
        code, out, err = self.tool.run("-ti=1", "-ret=1", "-po=%d" % port, "www")
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "*** Can't find server name for address 127.0.0.1: No response from server\n"
                              "*** Default servers are not available\n")


if __name__ == "__main__":
    unittest.main()
