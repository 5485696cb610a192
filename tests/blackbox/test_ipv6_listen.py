"""Listening addresses and IPv6, against the real server in a private
network namespace whose loopback carries IPv6 addresses of its own:

- answers over IPv6 UDP and TCP equal the IPv4 ones;
- "listen-on" binds only the addresses it lists (each with its own port
  when given) and the rest of the machine stays unbound; a link-local
  address, or a word that is no address, stops the start;
- the server starts beside another server holding 127.0.0.53 on the same
  port (a stand-in for a local stub resolver) and leaves it alone;
- transfer networks and a zone's secure_zone list with IPv6 prefixes
  admit and refuse the senders of a table, IPv4 forms unchanged;
- a secondary zone whose master (nsd) is reachable over IPv6 only;
- answers to a client on an IPv6 network of the machine list the AAAA
  record on its network first, then one on a sortlist network.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hierarchy  # noqa: E402
import zonodtest  # noqa: E402

import dns.message  # noqa: E402
import dns.query  # noqa: E402
import dns.rcode  # noqa: E402
import dns.rdatatype  # noqa: E402

# Addresses given to the namespace's loopback: two IPv6 networks, and
# 127.0.0.0/8 is there already.
V6_ADDRS = ["fd24:1::1", "fd24:1::2", "fd24:2::1"]

ZONE = """\
@\t3600\tIN\tSOA\tns.v6.test. hostmaster.v6.test. ( 7 3600 900 1209600 300 )
@\t3600\tIN\tNS\tns.v6.test.
ns\t3600\tIN\tA\t192.0.2.53
ns\t3600\tIN\tAAAA\t2001:db8::53
www\t3600\tIN\tA\t192.0.2.80
www\t3600\tIN\tAAAA\t2001:db8::80
mail\t3600\tIN\tMX\t10 www
"""

LOCKED = """\
@\t3600\tIN\tSOA\tns.locked.test. hostmaster.locked.test. ( 5 3600 900 1209600 300 )
@\t3600\tIN\tNS\tns.locked.test.
ns\t3600\tIN\tA\t127.0.0.9
secure_zone\t3600\tIN\tTXT\t"fd24:1::/64"
secure_zone\t3600\tIN\tTXT\t"127.0.0.2:h"
www\t3600\tIN\tA\t192.0.2.7
"""


def setUpModule():
    hierarchy.enter_netns()
    for a in V6_ADDRS:
        subprocess.run(["ip", "-6", "addr", "add", a + "/64", "dev", "lo", "nodad"],
                       check=True, timeout=10)


def ask(addr, port, qname, qtype="A", tcp=False, source=None, timeout=3.0):
    """The answer message from addr:port (IPv4 or IPv6), or None."""
    q = dns.message.make_query(qname, qtype)
    q.flags &= ~0x0100  # no RD: answers from the zones only
    try:
        if tcp:
            return dns.query.tcp(q, addr, port=port, timeout=timeout, source=source)
        return dns.query.udp(q, addr, port=port, timeout=timeout, source=source)
    except (dns.exception.Timeout, ConnectionRefusedError, OSError):
        return None


def digest(m):
    """What an answer says, in a form that ignores record order and id."""
    if m is None:
        return None

    def lines(section):
        return tuple(sorted(line for rrset in section for line in rrset.to_text().splitlines()))

    return (dns.rcode.to_text(m.rcode()), m.flags & 0x0400, lines(m.answer), lines(m.authority),
            lines(m.additional))


class Ipv6Answers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = zonodtest.start_server("primary v6.test db.v6\n", {"db.v6": ZONE})

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def test_same_answers_over_both_families_and_transports(self):
        questions = [("www.v6.test.", "A"), ("www.v6.test.", "AAAA"), ("mail.v6.test.", "MX"),
                     ("v6.test.", "NS"), ("nothere.v6.test.", "A"), ("www.v6.test.", "TXT")]
        for qname, qtype in questions:
            base = digest(ask("127.0.0.1", self.srv.port, qname, qtype))
            self.assertIsNotNone(base, (qname, qtype))
            for addr in ("127.0.0.1", "::1", "fd24:2::1"):
                for tcp in (False, True):
                    self.assertEqual(digest(ask(addr, self.srv.port, qname, qtype, tcp=tcp)), base,
                                     (qname, qtype, addr, tcp))

    def test_answer_leaves_from_the_address_asked(self):
        # Each address has its own socket: the reply's source is the address
        # the query went to (dnspython drops replies from elsewhere, so a
        # raw socket checks it).
        for addr in ("::1", "fd24:1::2", "127.0.0.1"):
            fam = socket.AF_INET6 if ":" in addr else socket.AF_INET
            s = socket.socket(fam, socket.SOCK_DGRAM)
            self.addCleanup(s.close)
            s.settimeout(3)
            s.sendto(dns.message.make_query("www.v6.test.", "A").to_wire(), (addr, self.srv.port))
            _data, peer = s.recvfrom(4096)
            self.assertEqual(peer[0], addr)


class ListenOn(unittest.TestCase):
    def test_only_the_listed_addresses_are_bound(self):
        port2 = zonodtest.free_port()
        srv = zonodtest.start_server("listen-on 127.0.0.2 [fd24:1::1]:%d\nprimary v6.test db.v6\n" % port2,
                                     {"db.v6": ZONE})
        self.addCleanup(srv.close)
        want = ("www.v6.test.", "A")
        for addr, port in (("127.0.0.2", srv.port), ("fd24:1::1", port2)):
            for tcp in (False, True):
                r = ask(addr, port, *want, tcp=tcp)
                self.assertIsNotNone(r, (addr, port, tcp))
                self.assertEqual(dns.rcode.to_text(r.rcode()), "NOERROR")
        for addr, port in (("127.0.0.1", srv.port), ("::1", srv.port), ("fd24:1::1", srv.port),
                           ("fd24:1::2", port2), ("127.0.0.2", port2)):
            for tcp in (False, True):
                self.assertIsNone(ask(addr, port, *want, tcp=tcp, timeout=0.5), (addr, port, tcp))

    def test_words_it_cannot_listen_on_stop_the_start(self):
        # A link-local address means something only with its interface, and
        # a word skipped could leave the server on every address: the line
        # is an error that stops the start before anything is bound.
        link_local = ("link-local addresses and interface names (%zone) cannot be listened on; "
                      "name a global or unique-local address")
        for word, why in (("fe80::1%lo", link_local), ("[fe80::1%lo]:5301", link_local), ("fe80::1", link_local),
                          ("192.0.2.l", "bad address")):
            with self.subTest(word=word):
                srv = zonodtest.Server(boot=None)
                self.addCleanup(srv.close)
                boot = srv.write("ZONOD.BOOT", "directory %s\nlisten-on 127.0.0.1 %s\n" % (srv.windir, word))
                status, _out, err = srv.run(timeout=30)
                self.assertEqual(status, 1, err)
                self.assertEqual(err, "zonod95: %s:2: listen-on: %s: %s\n" % (boot, word, why))
                self.assertNotIn("listening on", srv.log())

    def test_starts_beside_a_stub_listener_on_127_0_0_53(self):
        # The stand-in holds 127.0.0.53 on the server's port for UDP and TCP,
        # without SO_REUSEADDR, as a local stub resolver does.
        port = zonodtest.free_port()
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(u.close)
        self.addCleanup(t.close)
        u.bind(("127.0.0.53", port))
        t.bind(("127.0.0.53", port))
        t.listen(5)
        srv = zonodtest.Server(boot=None, files={"db.v6": ZONE}, port=port)
        self.addCleanup(srv.close)
        srv.write("ZONOD.BOOT", "directory %s\nprimary v6.test db.v6\n" % srv.windir)
        srv.start()
        for addr in ("127.0.0.1", "::1"):
            for tcp in (False, True):
                self.assertIsNotNone(ask(addr, port, "www.v6.test.", tcp=tcp), (addr, tcp))
        # The stand-in still gets what is sent to its address.
        c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(c.close)
        c.sendto(b"stand-in", ("127.0.0.53", port))
        u.settimeout(3)
        self.assertEqual(u.recvfrom(100)[0], b"stand-in")
        conn = socket.create_connection(("127.0.0.53", port), timeout=3)
        self.addCleanup(conn.close)
        t.settimeout(3)
        accepted, _ = t.accept()
        accepted.close()
        self.assertEqual(srv.stop(), 0)


class Ipv6AccessLists(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = zonodtest.start_server(
            "xfrnets fd24:2::/64 127.0.0.3&255.255.255.255\nprimary v6.test db.v6\nprimary locked.test db.locked\n",
            {"db.v6": ZONE, "db.locked": LOCKED})

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def test_secure_zone_pairs(self):
        # (sender, answer): an IPv6 sender asks its own address, an IPv4
        # one 127.0.0.1 (the only IPv4 address of the interface).
        cases = [("fd24:1::1", "NOERROR"), ("fd24:1::2", "NOERROR"), ("fd24:2::1", "REFUSED"),
                 ("::1", "REFUSED"), ("127.0.0.2", "NOERROR"), ("127.0.0.1", "REFUSED")]
        for source, rcode in cases:
            dest = source if ":" in source else "127.0.0.1"
            r = ask(dest, self.srv.port, "www.locked.test.", source=source)
            self.assertIsNotNone(r, source)
            self.assertEqual(dns.rcode.to_text(r.rcode()), rcode, source)
            self.assertEqual(len(r.answer), 1 if rcode == "NOERROR" else 0, source)
        self.assertTrue(self.srv.wait_log("Unauthorized request www.locked.test from [fd24:2::1]"),
                        self.srv.log())

    def test_zone_transfer_pairs(self):
        cases = [("fd24:2::1", True), ("fd24:1::1", False), ("::1", False),
                 ("127.0.0.3", True), ("127.0.0.1", False)]
        for source, admitted in cases:
            q = dns.message.make_query("v6.test.", "AXFR")
            dest = source if ":" in source else "127.0.0.1"
            r = dns.query.tcp(q, dest, port=self.srv.port, timeout=5, source=source)
            if admitted:
                self.assertEqual(dns.rcode.to_text(r.rcode()), "NOERROR", source)
                self.assertEqual(r.answer[0].rdtype, dns.rdatatype.SOA, source)
            else:
                self.assertEqual(dns.rcode.to_text(r.rcode()), "REFUSED", source)
                self.assertEqual(r.answer, [], source)


SORTED = """\
@\t3600\tIN\tSOA\tns.sort.test. hostmaster.sort.test. ( 1 3600 900 1209600 300 )
@\t3600\tIN\tNS\tns.sort.test.
ns\t3600\tIN\tA\t192.0.2.53
many\t3600\tIN\tAAAA\t2001:db8::1
many\t3600\tIN\tAAAA\tfd24:9::9
many\t3600\tIN\tAAAA\t2001:db8::2
many\t3600\tIN\tAAAA\tfd24:1::99
many\t3600\tIN\tAAAA\t2001:db8::3
few\t3600\tIN\tAAAA\t2001:db8::1
few\t3600\tIN\tAAAA\tfd24:9::9
few\t3600\tIN\tAAAA\t2001:db8::2
"""


class SortedForIpv6Clients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = zonodtest.start_server("sortlist fd24:9::/64\nprimary sort.test db.sort\n",
                                         {"db.sort": SORTED})

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def first_address(self, source, name="many.sort.test."):
        r = ask(source, self.srv.port, name, "AAAA", source=source)
        self.assertIsNotNone(r, source)
        return [rr.to_text() for rrset in r.answer for rr in rrset][0]

    def test_own_network_then_sortlist(self):
        # Several times: the records rotate from one answer to the next.
        # The client's own network first; else the first network of the
        # list (the machine's networks, then the sort list) that has one.
        for _ in range(6):
            self.assertEqual(self.first_address("fd24:1::2"), "fd24:1::99")
            self.assertEqual(self.first_address("fd24:2::1"), "fd24:1::99")
            self.assertEqual(self.first_address("fd24:2::1", "few.sort.test."), "fd24:9::9")


SECONDARY = """\
@\t3600\tIN\tSOA\tns.sec.test. hostmaster.sec.test. ( 42 3600 900 1209600 300 )
@\t3600\tIN\tNS\tns.sec.test.
ns\t3600\tIN\tAAAA\tfd24:2::1
www\t3600\tIN\tA\t192.0.2.42
"""


class SecondaryOverIpv6(unittest.TestCase):
    """nsd on fd24:2::1 only is the master; the secondary's boot line names
    that address alone, and the zone arrives by the transfer agent."""

    def setUp(self):
        nsd = hierarchy.require("nsd")
        self.tmp = tempfile.mkdtemp(prefix="nsd-v6-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.nsd_port = zonodtest.free_port()
        with open(os.path.join(self.tmp, "sec.db"), "w", encoding="ascii") as z:
            z.write(SECONDARY)
        conf = os.path.join(self.tmp, "nsd.conf")
        with open(conf, "w", encoding="ascii") as f:
            f.write("server:\n  ip-address: fd24:2::1\n  port: %d\n" % self.nsd_port)
            for line in zonodtest.nsd_server_options(self.tmp):
                f.write("  %s\n" % line)
            f.write("remote-control:\n  control-enable: no\n")
            f.write('zone:\n  name: "sec.test"\n  zonefile: "sec.db"\n  provide-xfr: ::0/0 NOKEY\n')
        self.nsd, logf = zonodtest.spawn_nsd(nsd, conf, self.tmp)
        self.addCleanup(logf.close)
        self.addCleanup(hierarchy.stop_pid, self.nsd)
        self.assertTrue(zonodtest.wait_until(
            lambda: ask("fd24:2::1", self.nsd_port, "sec.test.", "SOA", timeout=0.3) is not None, 20),
            "nsd did not start")
        # The master listens on IPv6 only.
        self.assertIsNone(ask("127.0.0.1", self.nsd_port, "sec.test.", "SOA", timeout=0.3))

    def test_zone_transferred_from_an_ipv6_master(self):
        port = zonodtest.free_port()
        srv = zonodtest.Server(boot=None, port=port, port_arg=False,
                               args=("-p", "%d/%d" % (self.nsd_port, port)))
        self.addCleanup(srv.close)
        # The master's address is not one of the secondary's (an address the
        # server listens on counts as itself, whatever the port).
        srv.write("ZONOD.BOOT", "directory %s\nlisten-on ::1 127.0.0.1\nsecondary sec.test fd24:2::1 sec.bak\n"
                  % srv.windir)
        srv.start()

        def answered():
            r = ask("::1", port, "www.sec.test.", "A", timeout=0.5)
            return r is not None and r.rcode() == 0 and r.flags & 0x0400 and r.answer

        self.assertTrue(zonodtest.wait_until(answered, 30), srv.log())
        r = ask("127.0.0.1", port, "www.sec.test.", "A")
        self.assertEqual([rr.to_text() for rrset in r.answer for rr in rrset], ["192.0.2.42"])
        with open(os.path.join(srv.windir, "sec.bak"), encoding="latin-1") as f:
            self.assertIn("fd24:2::1", f.read(400))


if __name__ == "__main__":
    unittest.main()
