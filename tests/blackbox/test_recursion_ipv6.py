"""Recursion through a private hierarchy whose servers are reachable over
IPv6 only: root hints with an AAAA record, referrals with AAAA glue, and a
forwarder given as an IPv6 address.  Runs in a network namespace of its own
whose loopback carries the servers' addresses; the nsd servers listen on
those IPv6 addresses alone."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hierarchy  # noqa: E402
import zonodtest  # noqa: E402

import dns.message  # noqa: E402
import dns.query  # noqa: E402
import dns.rcode  # noqa: E402

ROOT_ADDR, TLD_ADDR, LEAF_ADDR = "fd24:5::1", "fd24:5::2", "fd24:5::3"

ROOT = """\
.\t86400\tIN\tSOA\ta.root.v6. hostmaster.root.v6. 1 3600 900 604800 300
.\t86400\tIN\tNS\ta.root.v6.
a.root.v6.\t86400\tIN\tAAAA\t%s
tld6.\t86400\tIN\tNS\tns.tld6.
ns.tld6.\t86400\tIN\tAAAA\t%s
""" % (ROOT_ADDR, TLD_ADDR)

TLD = """\
tld6.\t86400\tIN\tSOA\tns.tld6. hostmaster.tld6. 1 3600 900 604800 300
tld6.\t86400\tIN\tNS\tns.tld6.
ns.tld6.\t86400\tIN\tAAAA\t%s
leaf.tld6.\t86400\tIN\tNS\tns.leaf.tld6.
ns.leaf.tld6.\t86400\tIN\tAAAA\t%s
""" % (TLD_ADDR, LEAF_ADDR)

LEAF = """\
leaf.tld6.\t3600\tIN\tSOA\tns.leaf.tld6. hostmaster.leaf.tld6. 1 3600 900 604800 300
leaf.tld6.\t3600\tIN\tNS\tns.leaf.tld6.
ns.leaf.tld6.\t3600\tIN\tAAAA\t%s
www.leaf.tld6.\t3600\tIN\tA\t192.0.2.66
www.leaf.tld6.\t3600\tIN\tAAAA\t2001:db8::66
""" % LEAF_ADDR

HINTS = ".\t3600000\tNS\ta.root.v6.\na.root.v6.\t3600000\tAAAA\t%s\n" % ROOT_ADDR

parts = []


def setUpModule():
    hierarchy.enter_netns()
    for a in (ROOT_ADDR, TLD_ADDR, LEAF_ADDR):
        subprocess.run(["ip", "-6", "addr", "add", a + "/64", "dev", "lo", "nodad"], check=True, timeout=10)
    try:
        for label, addr, origin, text in (("root", ROOT_ADDR, ".", ROOT), ("tld6", TLD_ADDR, "tld6", TLD),
                                          ("leaf", LEAF_ADDR, "leaf.tld6", LEAF)):
            n = hierarchy.Nsd(label, [addr], {origin: text})
            parts.append(n)
            n.start()
    except Exception:
        tearDownModule()
        raise


def tearDownModule():
    for p in reversed(parts):
        p.stop()
    parts.clear()


def ask(port, qname, qtype, tcp=False):
    q = dns.message.make_query(qname, qtype)
    if tcp:
        return dns.query.tcp(q, "::1", port=port, timeout=10)
    return dns.query.udp(q, "::1", port=port, timeout=10)


class Ipv6Hierarchy(unittest.TestCase):
    def server(self, boot):
        port = zonodtest.free_port()
        # Listening on loopback only: the hierarchy's addresses are not ours.
        srv = zonodtest.Server(boot=None, files={"root.hints": HINTS}, port=port,
                               argv=["-p", "%d/%d" % (hierarchy.PORT, port)])
        self.addCleanup(srv.close)
        srv.write("ZONOD.BOOT", "directory %s\nlisten-on 127.0.0.1 ::1\n%s" % (srv.windir, boot))
        srv.start()
        return srv

    def test_recursion_follows_aaaa_glue(self):
        srv = self.server("cache . root.hints\n")
        for qtype, want in (("A", "192.0.2.66"), ("AAAA", "2001:db8::66")):
            r = ask(srv.port, "www.leaf.tld6.", qtype)
            self.assertEqual(dns.rcode.to_text(r.rcode()), "NOERROR", srv.log())
            self.assertEqual([rr.to_text() for rrset in r.answer for rr in rrset], [want], srv.log())
        # From the cache now, over TCP as well.
        r = ask(srv.port, "www.leaf.tld6.", "A", tcp=True)
        self.assertEqual([rr.to_text() for rrset in r.answer for rr in rrset], ["192.0.2.66"])

    def test_ipv6_forwarder(self):
        # The leaf server as the only forwarder: it answers its own zone.
        srv = self.server("forwarders %s\noptions forward-only\ncache . root.hints\n" % LEAF_ADDR)
        r = ask(srv.port, "www.leaf.tld6.", "A")
        self.assertEqual(dns.rcode.to_text(r.rcode()), "NOERROR", srv.log())
        self.assertEqual([rr.to_text() for rrset in r.answer for rr in rrset], ["192.0.2.66"], srv.log())


if __name__ == "__main__":
    unittest.main()
