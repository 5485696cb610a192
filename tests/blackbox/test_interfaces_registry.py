"""zonod95 takes its interfaces from the network registry file when
ZONOD_INTERFACES=registry: with 127.0.0.2 and 127.0.0.3 listed there it
listens and answers on both."""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zonodtest  # noqa: E402

import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.rcode  # noqa: E402
import dns.rdatatype  # noqa: E402

SOURCE = os.environ.get("ZONOD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURE = os.path.join(SOURCE, "tests", "unit", "ifconf", "fixtures", "loopback2.reg")

ZONE = """@   3600 IN SOA ns.example.test. admin.example.test. 1 3600 900 604800 300
    3600 IN NS  ns.example.test.
ns  3600 IN A   127.0.0.2
www 3600 IN A   192.0.2.80
"""


def udp_sockets(pid):
    """The (address, port) pairs of the UDP sockets the process holds,
    from its descriptors and /proc/net/udp."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = set()
    with open("/proc/%d/net/udp" % pid) as f:
        next(f)
        for line in f:
            fields = line.split()
            local, inode = fields[1], fields[9]
            if inode not in inodes:
                continue
            addr_hex, port_hex = local.split(":")
            addr = socket.inet_ntoa(int(addr_hex, 16).to_bytes(4, sys.byteorder))
            found.add((addr, int(port_hex, 16)))
    return found


def ask_at(address, port, name):
    """One UDP query to address:port; the answer and the address it came from."""
    q = dns.message.make_query(name, dns.rdatatype.A)
    q.flags &= ~dns.flags.RD
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.settimeout(3.0)
        s.bind(("127.0.0.1", 0))
        s.sendto(q.to_wire(), (address, port))
        data, peer = s.recvfrom(65535)
        return dns.message.from_wire(data), peer[0]
    finally:
        s.close()


class InterfacesFromRegistry(unittest.TestCase):
    def start(self, env):
        if not os.access(zonodtest.server_binary(), os.X_OK):
            raise unittest.SkipTest("zonod95 not built")
        with open(FIXTURE, encoding="ascii") as f:
            registry = f.read()
        srv = zonodtest.Server(boot=None,
                               files={"db.example": ZONE, "REGISTRY.REG": registry}, env=env)
        srv.write("ZONOD.BOOT", "directory %s\nprimary example.test db.example\n" % srv.windir)
        self.addCleanup(srv.close)
        srv.start()
        self.assertIn('primary zone "example.test" loaded', srv.log())
        return srv

    def test_listens_and_answers_on_both_registry_addresses(self):
        srv = self.start({"ZONOD_INTERFACES": "registry"})
        bound = udp_sockets(srv.pid)
        self.assertIn(("127.0.0.2", srv.port), bound)
        self.assertIn(("127.0.0.3", srv.port), bound)
        self.assertNotIn(("127.0.0.1", srv.port), bound)
        for address in ("127.0.0.2", "127.0.0.3"):
            with self.subTest(address=address):
                answer, peer = ask_at(address, srv.port, "www.example.test.")
                self.assertEqual(peer, address)
                self.assertEqual(answer.rcode(), dns.rcode.NOERROR)
                self.assertEqual([r.to_text() for rrset in answer.answer for r in rrset], ["192.0.2.80"])
        self.assertTrue(srv.running())

    def test_platform_list_by_default(self):
        srv = self.start({"ZONOD_INTERFACES": ""})
        bound = udp_sockets(srv.pid)
        self.assertIn(("127.0.0.1", srv.port), bound)
        self.assertNotIn(("127.0.0.2", srv.port), bound)
        self.assertNotIn(("127.0.0.3", srv.port), bound)

    def test_broken_registry_stops_the_server(self):
        if not os.access(zonodtest.server_binary(), os.X_OK):
            raise unittest.SkipTest("zonod95 not built")
        srv = zonodtest.Server(boot="", files={"REGISTRY.REG": "REGEDIT4\nnot a registry line\n"},
                               env={"ZONOD_INTERFACES": "registry"})
        self.addCleanup(srv.close)
        status, _, _ = srv.run(timeout=30)
        self.assertEqual(status, 1)
        log = srv.log()
        self.assertIn("REGISTRY.REG line 2: line is neither a section", log)
        self.assertIn("failed to Open MSTCP network Registry key: error code = 74 (Bad message)", log)
        self.assertIn("get interface configuration: error code = 74 (Bad message) - exiting", log)


if __name__ == "__main__":
    unittest.main()
