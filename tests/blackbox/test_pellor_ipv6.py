"""The lookup tool with IPv6: a server given as an IPv6 address on the
command line or in the resolver configuration, reverse lookups of IPv6
addresses in ip6.arpa (the same answer as kdig's), and a server name that
gives no address is an error with a non-zero status, not a quiet lookup
at another server.  The server asked is zonod95 on ::1."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pellortest  # noqa: E402
import zonodtest  # noqa: E402

FORWARD = """\
@\t3600\tIN\tSOA\tns.v6.test. hostmaster.v6.test. ( 1 3600 900 1209600 300 )
@\t3600\tIN\tNS\tns.v6.test.
ns\t3600\tIN\tAAAA\t::1
www\t3600\tIN\tA\t192.0.2.80
"""

# ::1 and 2001:db8::1 in ip6.arpa.
LOOP = ".".join(["1"] + ["0"] * 31)
DB8 = ".".join(["1"] + ["0"] * 23 + list("8bd01002"))
REVERSE = """\
@\t3600\tIN\tSOA\tns.v6.test. hostmaster.v6.test. ( 1 3600 900 1209600 300 )
@\t3600\tIN\tNS\tns.v6.test.
%s\t3600\tIN\tPTR\tlocalhost.v6.test.
%s\t3600\tIN\tPTR\thost.v6.test.
""" % (LOOP, DB8)

HEAD = "Server:  localhost.v6.test\nAddress:  ::1\n\n"


class LookupOverIpv6(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pellortest.require_pellor()
        cls.srv = zonodtest.start_server("primary v6.test db.v6\nprimary ip6.arpa db.rev\n",
                                         {"db.v6": FORWARD, "db.rev": REVERSE})

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def tool(self, nameservers):
        t = pellortest.Tool(nameservers=nameservers, search="v6.test")
        self.addCleanup(t.cleanup)
        return t

    def test_ipv6_server_on_the_command_line(self):
        t = self.tool(("127.0.0.1",))
        for args in (("www", "::1"), ("-vc", "www", "::1")):
            code, out, err = t.run("-po=%d" % self.srv.port, *args)
            self.assertEqual((code, err), (0, ""), args)
            self.assertEqual(out, HEAD + "Name:    www.v6.test\nAddress:  192.0.2.80\n\n", args)

    def test_ipv6_server_in_the_resolver_configuration(self):
        t = self.tool(("::1",))
        code, out, err = t.run("-po=%d" % self.srv.port, "www")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, HEAD + "Name:    www.v6.test\nAddress:  192.0.2.80\n\n")

    def test_ipv6_reverse_lookup_matches_kdig(self):
        kdig = zonodtest.require_tool("kdig")
        p = subprocess.run([kdig, "@::1", "-p", str(self.srv.port), "+short", "-x", "2001:db8::1"],
                           capture_output=True, text=True, timeout=30, check=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.strip(), "host.v6.test.")
        t = self.tool(("::1",))
        code, out, err = t.run("-po=%d" % self.srv.port, "2001:db8::1")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, HEAD + "Name:    host.v6.test\nAddress:  2001:db8::1\n\n")
        # The query type PTR names the address the same way.
        code, out, err = t.run("-po=%d" % self.srv.port, "-q=PTR", "2001:db8::1")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("%s.ip6.arpa\tname = host.v6.test" % DB8, out)

    def test_server_commands_take_ipv6_addresses(self):
        # Interactive: "server" to an IPv4 literal, then "lserver" back to
        # ::1 (asked through the server the tool started with).
        t = self.tool(("127.0.0.1",))
        code, out, err = t.run("-po=%d" % self.srv.port, "-", "::1",
                               stdin="server 127.0.0.1\nlserver ::1\nwww\n")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "Default Server:  localhost.v6.test\nAddress:  ::1\n\n"
                              "> Default Server:  [127.0.0.1]\nAddress:  127.0.0.1\n\n"
                              "> Default Server:  localhost.v6.test\nAddress:  ::1\n\n"
                              "> " + HEAD + "Name:    www.v6.test\nAddress:  192.0.2.80\n\n> ")

    def test_unusable_server_is_an_error(self):
        # The name is looked up at the configured server's port 53, where
        # nothing listens: over TCP it is refused at once.
        t = self.tool(("::1",))
        code, out, err = t.run("-vc", "-po=%d" % self.srv.port, "www", "no-such-server.invalid")
        self.assertNotEqual(code, 0)
        self.assertEqual(out, "")
        self.assertTrue(err.startswith("*** Can't find server address for 'no-such-server.invalid'"), err)


if __name__ == "__main__":
    unittest.main()
