"""pellorgui's terminal interactive mode: zone listings from nsd and
zonod95, finger against a finger responder of the test's own, settings,
server changes and help."""

import os
import re
import socket
import struct
import threading
import unittest

import dns.rdatatype

import pellortest

PROMPT = "> "


def row(owner, data):
    return " %-30s%s" % (owner, data)


# The zone's records as "ls" prints them: type A lists A, NS and PTR records.
LS_A = {
    row("pellor.test.", " server = %-30s" % "ns1.pellor.test"),
    row("ns1", " 127.0.0.1"), row("mail", " 192.0.2.25"), row("www", " 192.0.2.80"),
    row("host1", " 192.0.2.1"), row("multi", " 192.0.2.11"), row("multi", " 192.0.2.12"),
    row("multi", " 192.0.2.13"), row("fingerhost", " 127.0.0.1"),
    row("sub", " server = %-30s" % "ns.sub.pellor.test"), row("ns.sub", " 127.0.0.5"),
}
LS_MX = {row("pellor.test.", " 10   mail.pellor.test"), row("onlymx", " 20   mail.pellor.test")}
LS_ANY_SOME = {
    row("pellor.test.", " SOA   ns1.pellor.test hostmaster.pellor.test. (2024050101 3600 900 604800 300)"),
    row("www", ' TXT   "hello world" "say \\"hi\\""'),
    row("host1", " HINFO PC          Linux"),
    row("alias", " CNAME www.pellor.test"),
    row("_sip._tcp", " SRV  \t0 5 5060 www.pellor.test"),
    row("pellor.test.", " NS    %-30s" % "ns1.pellor.test"),
}
ZONE_RECORDS = 18   # records in db.pellor


def replies(out):
    """The output of each command: the text between two prompts."""
    # A prompt starts a line or follows another prompt ("    ->  " of the
    # debug dumps is no prompt).
    parts = re.split(r"(?:(?<=\n)|^|(?<=> ))> ", out)
    return parts[1:]


def listing_rows(text):
    lines = text.split("\n")
    return lines[0], [l for l in lines[1:] if l]


class Listing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = pellortest.Tool()
        cls.nsd = pellortest.start_nsd()

    @classmethod
    def tearDownClass(cls):
        cls.nsd.cleanup()
        cls.tool.cleanup()

    def run_lines(self, port, lines):
        code, out, err = self.tool.run("-po=%d" % port, stdin="".join(l + "\n" for l in lines))
        self.assertEqual(code, 0, err)
        self.assertTrue(out.startswith("Default Server:  localhost\nAddress:  127.0.0.1\n\n> "), out)
        got = replies(out)
        self.assertEqual(len(got), len(lines) + 1, out)   # one prompt after each line
        self.assertEqual(got[-1], "")
        return got[:-1], err

    def check_listings(self, port):
        (plain, by_type, by_option, every, other), err = self.run_lines(port, [
            "ls pellor.test", "ls -t MX pellor.test", "ls -m pellor.test", "ls -d pellor.test",
            "ls -x pellor.test"])
        self.assertEqual(err, "")
        head, rows = listing_rows(plain)
        self.assertEqual(head, "[localhost]")
        self.assertEqual(set(rows), LS_A)
        self.assertEqual(len(rows), len(LS_A))
        for text in (by_type, by_option):
            head, rows = listing_rows(text)
            self.assertEqual((head, sorted(rows)), ("[localhost]", sorted(LS_MX)))
        head, rows = listing_rows(every)
        self.assertTrue(LS_ANY_SOME <= set(rows), rows)
        self.assertEqual(len(rows), ZONE_RECORDS + 1)   # the closing SOA is listed too
        # an unknown option lists as plain "ls"
        self.assertEqual(set(listing_rows(other)[1]), LS_A)

    def test_listing_from_nsd(self):
        self.check_listings(self.nsd.port)

    def test_listing_from_zonod95(self):
        srv = pellortest.start_zonod()
        self.addCleanup(srv.cleanup)
        self.check_listings(srv.port)

    def test_listing_failures(self):
        (refused, bad_type, bad_request, unnamed), err = self.run_lines(self.nsd.port, [
            "ls 0.0.127.in-addr.arpa", "ls -t BOGUS pellor.test", "ls", "server 127.0.0.2"])
        self.assertEqual(refused, "[localhost]\n*** Can't list domain 0.0.127.in-addr.arpa: Query refused\n")
        self.assertEqual(bad_type, "")
        self.assertEqual(bad_request, "*** ls: invalid request ls \n")
        self.assertIn("unknown query type: BOGUS\n", err)
        # a server address without a name is named by the address
        self.assertEqual(unnamed, "Default Server:  [127.0.0.2]\nAddress:  127.0.0.2\n\n")


def name_handler(query):
    """Answers the start-up question for the responder's own name."""
    q = query.question[0]
    if q.rdtype == dns.rdatatype.PTR:
        return [pellortest.reply_to(query, ["1.0.0.127.in-addr.arpa. 60 IN PTR fake.responder."])]
    return []


class PartialTransfer(unittest.TestCase):
    """A server that closes the connection inside a transfer message."""

    def setUp(self):
        for _ in range(10):
            self.udp = pellortest.UdpResponder(name_handler)
            self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                self.tcp.bind(("127.0.0.1", self.udp.port))
                break
            except OSError:
                self.tcp.close()
                self.udp.close()
        else:
            self.fail("no port free for UDP and TCP")
        self.addCleanup(self.udp.close)
        self.addCleanup(self.tcp.close)
        self.tcp.listen(1)
        self.tcp.settimeout(20)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        self.tool = pellortest.Tool()
        self.addCleanup(self.tool.cleanup)

    def serve(self):
        try:
            conn, _ = self.tcp.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(10)
            head = conn.recv(2, socket.MSG_WAITALL)
            query = conn.recv(struct.unpack("!H", head)[0], socket.MSG_WAITALL)
            # 100 bytes announced, a header and 8 bytes sent
            header = struct.pack("!HHHHHH", struct.unpack("!H", query[:2])[0], 0x8400, 1, 7, 0, 0)
            conn.sendall(struct.pack("!H", 100) + header + b"\x07example")

    def test_cut_transfer(self):
        code, out, err = self.tool.run("-po=%d" % self.udp.port, stdin="ls pellor.test\n")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(replies(out)[0], "[fake.responder]\n*** ls: error receiving zone transfer:\n"
                                          "  result: NOERROR, answers = 7, authority = 0, additional = 0\n"
                                          "*** Can't list domain pellor.test: Unspecified error\n")


class Finger(unittest.TestCase):
    REPLY = b"Login: alice\x8dName: Alice\r\nPlan:\x89none"

    def setUp(self):
        self.nsd = pellortest.start_nsd()
        self.addCleanup(self.nsd.cleanup)
        self.finger = pellortest.FingerResponder(self.REPLY)
        self.addCleanup(self.finger.close)
        self.tool = pellortest.Tool()
        self.addCleanup(self.tool.cleanup)
        self.tool.write_etc("SERVICES", "echo\t7/tcp\nfinger\t%d/tcp\n" % self.finger.port)

    def test_finger(self):
        lines = ["finger alice", "fingerhost", "finger alice", "finger", "nosuch.pellor.test.", "finger bob"]
        code, out, err = self.tool.run("-po=%d" % self.nsd.port, stdin="\n".join(lines) + "\n")
        self.assertEqual((code, err), (0, ""))
        got = replies(out)
        self.assertEqual(got[0], "Finger: no current host defined.\n")
        self.assertTrue(got[1].endswith("Name:    fingerhost.pellor.test\nAddress:  127.0.0.1\n\n"), got[1])
        self.assertEqual(got[2], "[fingerhost.pellor.test]\nLogin: alice\nName: Alice\r\nPlan:\tnone\n\n")
        self.assertEqual(got[3], "[fingerhost.pellor.test]\nLogin: alice\nName: Alice\r\nPlan:\tnone\n\n")
        # a failed lookup forgets the host
        self.assertEqual(got[5], "Finger: no current host defined.\n")
        self.assertEqual(self.finger.requests, [b"alice\r\n", b"\r\n"])

    def test_unknown_service(self):
        self.tool.write_etc("SERVICES", "echo\t7/tcp\n")
        code, out, _ = self.tool.run("-po=%d" % self.nsd.port, stdin="fingerhost\nfinger\n")
        self.assertEqual(code, 0)
        self.assertEqual(replies(out)[1], "Finger: unknown service\n")


class Terminal(unittest.TestCase):
    def setUp(self):
        self.nsd = pellortest.start_nsd()
        self.addCleanup(self.nsd.cleanup)
        self.tool = pellortest.Tool()
        self.addCleanup(self.tool.cleanup)

    def run_lines(self, lines, *args):
        code, out, err = self.tool.run("-po=%d" % self.nsd.port, *args, stdin="\n".join(lines) + "\n")
        self.assertEqual(code, 0, err)
        return replies(out), err

    def test_settings(self):
        got, err = self.run_lines(["set ti=-1", "set ret=x", "set all", "set domain=a.b.c", "set all",
                                   "set srchlist=x.com/y.com//z.org", "set all", "set"])
        self.assertEqual(got[0], "")
        self.assertEqual(got[2], "Default Server:  localhost\nAddress:  127.0.0.1\n\n"
                                 "Set options:\n"
                                 "  nodebug  \t  defname\t  search\t  recurse\n"
                                 "  nod2\t\t  novc\t\t  noignoretc\t  port=%d\n"
                                 "  edns\t\t  bufsize=1232\n"
                                 "  querytype=A\t  class=IN\t  timeout=5\t  retry=4\n"
                                 "  root=a.root-servers.net\n"
                                 "  domain=pellor.test\n"
                                 "  srchlist=pellor.test\n\n" % self.nsd.port)
        self.assertIn("  domain=a.b.c\n  srchlist=a.b.c/b.c\n", got[4])
        self.assertIn("  domain=x.com\n  srchlist=x.com/y.com/z.org\n", got[6])
        self.assertEqual(err, "*** Invalid option: set\n")

    def test_commands(self):
        got, err = self.run_lines(["server 127.0.0.1", "lserver 127.0.0.1", "server nosuch.pellor.test.",
                                   "set debug", "www.pellor.test", "set nodebug", "\\help", "exit", "www"])
        self.assertEqual(got[0], "Default Server:  localhost\nAddress:  127.0.0.1\n\n")
        self.assertEqual(got[1], got[0])
        self.assertEqual(got[2], "*** Can't find address for server nosuch.pellor.test.: "
                                 "Non-existent host/domain\n")
        self.assertIn("------------\nGot answer:\n    HEADER:\n", got[4])
        self.assertIn("    ANSWERS:\n    ->  www.pellor.test\n\tinternet address = 192.0.2.80\n"
                      "\tttl = 3600 (1 hour)\n", got[4])
        self.assertIn("*** localhost can't find help:", got[6])
        self.assertEqual(len(got), 8)   # nothing runs after exit

    def test_help(self):
        got, _ = self.run_lines(["help"])
        with open(os.path.join(pellortest.bbutil.SOURCE_DIR, "tools", "pellor", "pellor.help"),
                  encoding="ascii") as f:
            self.assertEqual(got[0], f.read())
        with open(os.path.join(self.tool.windir, "pellor.help"), "w", encoding="ascii") as f:
            f.write("the help file of this installation\n")
        got, _ = self.run_lines(["?"])
        self.assertEqual(got[0], "the help file of this installation\n")
        got, _ = self.run_lines(["help"], "-t")
        self.assertEqual(got[0], "the help file of this installation\n")

    def test_server_from_the_command_line(self):
        code, out, err = self.tool.run("-po=%d" % self.nsd.port, "-", "127.0.0.1", stdin="www\n")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "Default Server:  localhost\nAddress:  127.0.0.1\n\n> "
                              "Server:  localhost\nAddress:  127.0.0.1\n\n"
                              "Name:    www.pellor.test\nAddress:  192.0.2.80\n\n> ")


if __name__ == "__main__":
    unittest.main()
