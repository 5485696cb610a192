"""The control channel of the real server: requests written straight to its
control slot (dropped duplicates, prefix matching of command words, the
status reply, unknown commands, machines that may not command it, forged
senders on the local and the remote channel, other machines over IPv4 and
IPv6), and every command end to end through the corvik front end (reload,
dumpdb, stats, trace and notrace, querylog, nolog and log, stop)."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corviktest  # noqa: E402
import zonodtest  # noqa: E402
from zonodtest import udp_exchange  # noqa: E402

import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.query  # noqa: E402
import dns.rdatatype  # noqa: E402

COMPUTER = "CtlHost"
ZONE = """@ IN SOA ns.example.test. admin.example.test. ( 7 3600 900 604800 300 )
  IN NS ns.example.test.
  IN MX 10 mail.example.test.
ns IN A 127.0.0.1
mail 600 IN A 192.0.2.25
www 300 IN A 192.0.2.80
alias IN CNAME www.example.test.
txt IN TXT "say \\"hi\\"" "back\\\\slash" "semi;colon"
hw IN HINFO "PC \\"x86\\"" "Linux"
v6 IN AAAA 2001:db8::80
_dns._udp IN SRV 1 2 53 ns.example.test.
mbox IN MINFO admin.example.test. errors.example.test.
rp IN RP admin.example.test. txt.example.test.
*.wild IN A 192.0.2.99
sub IN NS ns.sub.example.test.
ns.sub IN A 192.0.2.53
"""
OTHER = """@ IN SOA ns.example.test. admin.example.test. ( 3 3600 900 604800 300 )
  IN NS ns.example.test.
host IN A 198.51.100.1
"""
# What the dump must carry back: (name, type) asked of both servers.
ASKED = [("example.test", "SOA"), ("example.test", "NS"), ("example.test", "MX"), ("ns.example.test", "A"),
         ("mail.example.test", "A"), ("www.example.test", "A"), ("alias.example.test", "CNAME"),
         ("txt.example.test", "TXT"), ("hw.example.test", "HINFO"), ("v6.example.test", "AAAA"),
         ("_dns._udp.example.test", "SRV"), ("mbox.example.test", "MINFO"), ("rp.example.test", "RP"),
         ("x.wild.example.test", "A"), ("sub.example.test", "NS"), ("ns.sub.example.test", "A")]


def zone_part(dump, zone):
    """The lines of a dump that belong to zone (owners at or below it, with
    the $ORIGIN lines): the dump lists every zone in one file, and the
    loader takes another zone's SOA as an error."""
    out, owner, origin = [], None, ""
    for line in dump.splitlines():
        if line.startswith("$ORIGIN "):
            origin = line.split()[1].rstrip(".")
            out.append(line)
            continue
        if line.startswith(";") or not line:
            continue
        if not line.startswith("\t"):
            label = line.split("\t", 1)[0]
            owner = origin if label == "@" else (label + "." + origin if origin else label)
        if owner is not None and (owner == zone or owner.endswith("." + zone)):
            out.append(line)
    return "\n".join(out) + "\n"


def query(name, rdtype, qid=None):
    q = dns.message.make_query(name, rdtype)
    if qid is not None:
        q.id = qid
    return q


class Controlled:
    """A real server with its control slot, corvik runs in its environment,
    and a raw client on the slot (a socket of its own in the slot
    directory)."""

    def __init__(self, test, boot=None, files=None, args=(), registry=None, prefix=()):
        self.srv = zonodtest.Server(boot=boot, files=files or {}, args=args,
                                    env={"ZONOD_COMPUTER_NAME": COMPUTER}, prefix=prefix)
        test.addCleanup(self.srv.close)
        if boot is None:
            self.srv.write("ZONOD.BOOT", "directory %s\nprimary example.test db.example\n" % self.srv.windir)
            self.srv.write("db.example", ZONE)
        if registry:
            lines = ["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\DomainNameService\\Parameters]"]
            for name, v in registry.items():
                lines.append('"%s"=dword:%08x' % (name, v) if isinstance(v, int) else '"%s"="%s"' % (name, v))
            self.srv.write("REGISTRY.REG", "\n".join(lines) + "\n")
        self.slot_dir = os.path.join(self.srv.sysdir, "MAILSLOT")
        self.server_slot = os.path.join(self.slot_dir, "sd_dovrel")
        self.srv.start()
        if not zonodtest.wait_until(lambda: os.path.exists(self.server_slot), 10):
            raise AssertionError("no control slot\n" + self.srv.log())
        self.next_id = 1000
        self.client = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        test.addCleanup(self.client.close)
        self.client.bind(os.path.join(self.slot_dir, "test_client"))
        self.client.settimeout(5)
        self.env = dict(self.srv.env)
        self.env["CORVIK_WAIT_PERCENT"] = "30"

    @property
    def port(self):
        return self.srv.port

    def fresh_id(self):
        self.next_id += 1
        return self.next_id

    def send(self, text):
        data = text.encode() if isinstance(text, str) else text
        self.client.sendto(data, self.server_slot)

    def request(self, command, ident=None, machine=COMPUTER):
        """Sends a request and returns the reply's bytes."""
        self.send("%s sd_corvikcp %s %d\0" % (machine, command, self.fresh_id() if ident is None else ident))
        return self.client.recv(1024)

    def nothing_before_status(self, test):
        """Sends "status" and checks that the next reply is the status
        reply: the slot takes requests in order, so the requests sent just
        before have been handled, and got no reply."""
        reply = self.request("status")
        test.assertTrue(reply.startswith(self.version.encode() + b"\n"), reply)
        return reply.decode()

    @property
    def version(self):
        m = re.search(r"starting\.  (.*)", self.srv.log())
        return m.group(1)

    def corvik(self, *args, timeout=60):
        p = subprocess.run([corviktest.corvik_binary()] + list(args), env=self.env, cwd=self.srv.root,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout.decode(errors="replace").splitlines()

    def log_count(self, text):
        return self.srv.log().count(text)

    def wait_log_count(self, text, n, timeout=10):
        return zonodtest.wait_until(lambda: self.log_count(text) >= n, timeout)


def require_programs():
    for prog in (zonodtest.server_binary(), corviktest.corvik_binary()):
        if not os.access(prog, os.X_OK):
            raise unittest.SkipTest("%s not built" % prog)


class Requests(unittest.TestCase):
    """Requests written straight to the slot."""

    def setUp(self):
        require_programs()

    def test_status_reply_exactly(self):
        c = Controlled(self, args=["-q"])
        reply = c.request("status")
        self.assertEqual(reply, (c.version + "\nQuery log on! \nNoLog Flag off! \nDebuging Off!\0").encode())
        # a reply goes to the socket the request came from, whatever reply
        # slot and machine ("." is this machine) the request names
        c.send(". elsewhere status %d\0" % c.fresh_id())
        self.assertTrue(c.client.recv(1024).startswith(c.version.encode()))

    def test_duplicate_ids_are_dropped(self):
        c = Controlled(self)
        c.send("%s sd_corvikcp querylog 0\0" % COMPUTER)   # 0 is the id seen last at start
        self.assertIn("Query log off!", c.nothing_before_status(self))
        self.assertEqual(c.request("querylog", ident=77), b"Ok\0")
        c.send("%s sd_corvikcp querylog 77\0" % COMPUTER)
        self.assertIn("Query log on!", c.nothing_before_status(self))
        self.assertEqual(c.log_count("querylog on"), 1)
        self.assertEqual(c.log_count("querylog off"), 0)

    def test_command_words_by_prefix_and_unknown_commands(self):
        c = Controlled(self)
        self.assertEqual(c.request("nolog"), b"Ok\0")
        self.assertIn("NoLog Flag on!", c.request("status").decode())
        self.assertEqual(c.request("logging"), b"Ok\0")   # "log" and more letters
        self.assertIn("NoLog Flag off!", c.request("status").decode())
        self.assertEqual(c.request("qrylog"), b"Ok\0")
        self.assertIn("Query log on!", c.request("status").decode())
        # four letters of "stats": unknown, logged, still answered "Ok"
        self.assertEqual(c.request("stat"), b"Ok\0")
        self.assertIn("Invalid control code (possible security violation): stat from machine=%s" % COMPUTER,
                      c.srv.log())
        self.assertNotIn("dumping nameserver stats", c.srv.log())
        # "stop" and more letters stops the server
        c.send("%s sd_corvikcp stopping %d\0" % (COMPUTER, c.fresh_id()))
        self.assertEqual(c.srv.wait(15), 0)
        self.assertIn("zonod95: service stopped", c.srv.log())
        self.assertFalse(os.path.exists(c.server_slot), "control slot left behind")

    def test_malformed_requests_get_nothing(self):
        c = Controlled(self)
        for text in ("%s sd_corvikcp querylog\0" % COMPUTER,                  # three fields
                     "%s sd_corvikcp querylog 12x\0" % COMPUTER,              # id not a number
                     "%s %s querylog 5\0" % (COMPUTER, "s" * 20),             # reply slot of 20
                     "%s sd_corvikcp querylog 99999999999\0" % COMPUTER,      # beyond 32 bits
                     "%s sd_corvikcp querylog %s 5\0" % (COMPUTER, "x" * 90),  # more than 120 bytes
                     b""):
            c.send(text)
        c.send(("%s sd_corvikcp %s 6\0" % (COMPUTER, "q" * 44)))                # command of 44
        self.assertIn("Query log off!", c.nothing_before_status(self))
        self.assertNotIn("possible security violation", c.srv.log())

    def test_machines_that_may_not_command(self):
        c = Controlled(self)
        for machine in ("stranger", "Ctl\\Host", COMPUTER + ":x"):
            c.send("%s sd_corvikcp querylog %d\0" % (machine, c.fresh_id()))
        c.send("%s bad/slot querylog %d\0" % (COMPUTER, c.fresh_id()))
        self.assertIn("Query log off!", c.nothing_before_status(self))
        log = c.srv.log()
        self.assertIn("Invalid control code (possible security violation): querylog from machine=stranger", log)
        self.assertIn("control request refused (not a permitted controller); sent by uid %d" % os.geteuid(), log)
        self.assertIn("control request refused (bad machine or reply slot field)", log)

    def test_permitted_controllers_setting(self):
        # A list without this machine leaves the local channel to nobody.
        c = Controlled(self, registry={"PermittedControllers": "hostb, hostc"})
        c.send("%s sd_corvikcp querylog %d\0" % (COMPUTER, c.fresh_id()))
        c.send("hostb sd_corvikcp status %d\0" % c.fresh_id())
        reply = c.client.recv(1024)
        self.assertTrue(reply.startswith(c.version.encode()), reply)
        self.assertIn("Query log off!", reply.decode())
        self.assertIn("possible security violation): querylog from machine=%s" % COMPUTER, c.srv.log())

    def test_refusals_are_logged_within_a_bound(self):
        c = Controlled(self)
        for _ in range(40):
            c.send("stranger sd_corvikcp status %d\0" % c.fresh_id())
        c.nothing_before_status(self)
        self.assertEqual(c.log_count("possible security violation"), 10)

    def test_sender_of_another_user(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to send as another user")
        c = Controlled(self)
        # The slot directory (and the test's own directories) keep other
        # users out; open them to reach the server.
        for d in (c.srv.root, c.srv.sysdir, c.slot_dir):
            os.chmod(d, 0o711)
        os.chmod(c.server_slot, 0o666)
        pid = os.fork()
        if pid == 0:
            try:
                os.setgid(65534)
                os.setuid(65534)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
                s.sendto(("%s sd_corvikcp querylog 4242\0" % COMPUTER).encode(), c.server_slot)
                os._exit(0)
            except BaseException:  # noqa: BLE001 - the child must never return into the test
                os._exit(1)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(status, 0)
        self.assertIn("Query log off!", c.nothing_before_status(self))
        self.assertIn("control request refused (sender is neither the server's user nor root); sent by uid 65534",
                      c.srv.log())


# Sends one datagram from inside a network namespace and prints the reply
# (hex) and the port it came from, or "none".
NS_SENDER = """
import socket, sys
s = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
s.settimeout(float(sys.argv[5]))
s.sendto(bytes.fromhex(sys.argv[4]), (sys.argv[2], int(sys.argv[3])))
try:
    data, src = s.recvfrom(1024)
    print(data.hex(), src[1], src[0])
except socket.timeout:
    print("none")
"""


class TwoMachines:
    """Two network namespaces joined by a veth pair, made inside them (the
    machine's own namespace gets nothing): the server's machine SERVER and
    the other machine PEER, each with an IPv4 and IPv6 address of the link;
    both have addresses in two more IPv6 networks of the link, so that the
    other machine's source address follows the server's address it asks."""
    SERVER_V4, PEER_V4 = "198.18.24.1", "198.18.24.2"
    SERVER_V6, PEER_V6 = "fd24:c::1", "fd24:c::2"
    PEER_V6_NET = "fd24:d::7"        # in fd24:d::/64, where the server has fd24:d::1
    PEER_V6_UNLISTED = "fd24:e::3"   # the server has fd24:e::1

    def __init__(self, test):
        if os.geteuid() != 0 or not shutil.which("ip"):
            test.skipTest("needs root and ip(8) for network namespaces")
        tag = "%d" % (os.getpid() % 100000)
        self.server_ns = "zonod24srv" + tag
        self.peer_ns = "zonod24ctl" + tag
        s, p = self.server_ns, self.peer_ns
        cmds = [["ip", "netns", "add", s],
                ["ip", "netns", "add", p],
                ["ip", "-n", s, "link", "add", "z24s", "type", "veth", "peer", "name", "z24p", "netns", p],
                ["ip", "-n", s, "addr", "add", self.SERVER_V4 + "/30", "dev", "z24s"],
                ["ip", "-n", s, "addr", "add", self.SERVER_V6 + "/64", "dev", "z24s", "nodad"],
                ["ip", "-n", s, "addr", "add", "fd24:d::1/64", "dev", "z24s", "nodad"],
                ["ip", "-n", s, "addr", "add", "fd24:e::1/64", "dev", "z24s", "nodad"],
                ["ip", "-n", p, "addr", "add", self.PEER_V4 + "/30", "dev", "z24p"]]
        cmds += [["ip", "-n", p, "addr", "add", a + "/64", "dev", "z24p", "nodad"]
                 for a in (self.PEER_V6, self.PEER_V6_UNLISTED, self.PEER_V6_NET)]
        cmds += [["ip", "-n", n, "link", "set", dev, "up"] for n in (s, p) for dev in ("lo", "z24s" if n == s else "z24p")]
        test.addCleanup(self.close)
        for c in cmds:
            r = subprocess.run(c, capture_output=True, timeout=20)
            if r.returncode != 0:
                test.skipTest("cannot make the namespaces: %s: %s" % (" ".join(c), r.stderr.decode()))

    def close(self):
        # Deleting a namespace deletes the veth pair with it.
        for ns in (self.server_ns, self.peer_ns):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=20)

    def in_server(self):
        """The words that run a program on the server's machine."""
        return ["ip", "netns", "exec", self.server_ns]

    def send(self, text, port, source=None, to=None, wait=3.0, ns=None):
        """Sends text from source (the other machine's IPv4 address by
        default) to to (by default the server's address in source's
        network: SERVER_V4, or ::1 in source's /64) at port;
        the reply's bytes or None.  A reply comes from port and the address
        the request went to."""
        source = source or self.PEER_V4
        if to is None:
            to = self.SERVER_V4 if ":" not in source else source.split("::")[0] + "::1"
        p = subprocess.run(["ip", "netns", "exec", ns or self.peer_ns, sys.executable, "-c", NS_SENDER, source,
                            to, str(port), text.encode().hex(), str(wait)],
                           capture_output=True, timeout=wait + 20)
        out = p.stdout.decode().split()
        if p.returncode != 0 or not out:
            raise AssertionError("sender failed: %s" % p.stderr.decode())
        if out[0] == "none":
            return None
        assert (int(out[1]), out[2]) == (port, to), out
        return bytes.fromhex(out[0])


class RemoteChannel(unittest.TestCase):
    """Requests over UDP on the mailslot port from this machine: refused,
    whoever sends them."""

    def setUp(self):
        require_programs()
        self.mport = zonodtest.free_port()
        self.c = Controlled(self, registry={"MailslotPort": self.mport,
                                            "PermittedControllers": ". 127.0.0.5 ::1"})
        self.assertTrue(self.c.srv.wait_log("remote control requests accepted on UDP port %d" % self.mport),
                        self.c.srv.log())

    def udp_from(self, addr):
        s = socket.socket(socket.AF_INET6 if ":" in addr else socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(s.close)
        s.bind((addr, 0))
        s.settimeout(1)
        return s

    def test_datagrams_from_this_machine_are_refused(self):
        # Whoever holds the socket (this test runs as the server's user),
        # and whatever machine the request names: the local slot is the way.
        rows = [("127.0.0.1", COMPUTER, 11), ("127.0.0.1", ".", 12), ("127.0.0.5", "127.0.0.5", 13),
                ("127.0.0.1", "127.0.0.5", 14)]
        if socket.has_ipv6 and os.path.exists("/proc/net/if_inet6"):
            rows.append(("::1", "hostv6", 16))   # ::1 listed: still this machine
        for addr, machine, ident in rows:
            with self.subTest(addr=addr, machine=machine):
                s = self.udp_from(addr)
                s.sendto(("%s sd_corvikcp querylog %d\0" % (machine, ident)).encode(),
                         (addr if ":" in addr else "127.0.0.1", self.mport))
                with self.assertRaises(socket.timeout):
                    s.recv(1024)
        s = self.udp_from("127.0.0.1")
        s.sendto(("%s sd_corvikcp stop 15\0" % COMPUTER).encode(), ("127.0.0.1", self.mport))
        self.assertIn("Query log off!", self.c.nothing_before_status(self))
        self.assertTrue(self.c.srv.running())
        log = self.c.srv.log()
        self.assertIn("control request refused (datagram from this machine; use the local slot); sent by 127.0.0.1 port",
                      log)
        if rows[-1][0] == "::1":
            self.assertIn("control request refused (datagram from this machine; use the local slot); sent by ::1 port",
                          log)


class OtherMachines(unittest.TestCase):
    """Requests over UDP on the mailslot port from another machine (one
    namespace; the server runs in the other), over IPv4 and IPv6."""

    def setUp(self):
        require_programs()
        self.net = TwoMachines(self)
        self.mport = zonodtest.free_port()
        controllers = ". 127.0.0.5 %s %s fd24:d::/64" % (TwoMachines.PEER_V4, TwoMachines.PEER_V6)
        self.c = Controlled(self, registry={"MailslotPort": self.mport, "PermittedControllers": controllers},
                            prefix=self.net.in_server())
        self.assertTrue(self.c.srv.wait_log("remote control requests accepted on UDP port %d" % self.mport),
                        self.c.srv.log())

    def first_reply(self, text_of, source):
        """A new link may lose the first datagrams: asked a few times, each
        with its own id."""
        reply = None
        for ident in range(101, 106):
            reply = self.net.send(text_of(ident), self.mport, source=source, wait=2)
            if reply is not None:
                break
        return reply

    def test_another_machine_by_its_address(self):
        net = self.net
        # the controller itself; the reply comes back to its socket from the
        # mailslot port, whatever its reply slot field says
        reply = self.first_reply(lambda i: "%s nowhere status %d\0" % (net.PEER_V4, i), net.PEER_V4)
        self.assertTrue(reply is not None and reply.startswith(self.c.version.encode()), reply)
        self.assertEqual(net.send("%s nowhere querylog 22\0" % net.PEER_V4, self.mport), b"Ok\0")
        self.assertIn("Query log on!", self.c.request("status").decode())
        # naming another controller, or this machine, from its address: refused
        for machine, ident in (("127.0.0.5", 23), (COMPUTER, 24), ("stranger", 25)):
            with self.subTest(machine=machine):
                self.assertIsNone(net.send("%s nowhere querylog %d\0" % (machine, ident), self.mport, wait=1))
        self.assertIn("Query log on!", self.c.request("status").decode())
        self.assertIn("control request refused (source address is not the machine's)", self.c.srv.log())

    def test_ipv6_controllers_by_address_and_prefix(self):
        net = self.net
        reply = self.first_reply(lambda i: "ctl-a nowhere status %d\0" % i, net.PEER_V6)
        self.assertTrue(reply is not None and reply.startswith(self.c.version.encode()), reply)
        # (source, machine field, acted on): an IPv6 entry admits its
        # addresses whatever computer name they give, except this machine's
        rows = [(net.PEER_V6, "ctl-a", True),
                (net.PEER_V6_NET, "ctl-b", True),               # in fd24:d::/64
                (net.PEER_V6_UNLISTED, "ctl-a", False),         # fd24:e::3: not listed
                (net.PEER_V6_UNLISTED, net.PEER_V4, False),     # a listed name, not its address
                (net.PEER_V6, COMPUTER, False),
                (net.PEER_V6, ".", False)]
        ident = 200
        for source, machine, acted in rows:
            ident += 1
            with self.subTest(source=source, machine=machine):
                got = net.send("%s nowhere querylog %d\0" % (machine, ident), self.mport, source=source,
                               wait=2 if acted else 1)
                self.assertEqual(got, b"Ok\0" if acted else None)
        # two toggles acted on: off again
        self.assertIn("Query log off!", self.c.nothing_before_status(self))
        self.assertEqual(self.c.log_count("querylog on"), 1)
        log = self.c.srv.log()
        self.assertIn("control request refused (not a permitted controller); sent by fd24:e::3 port", log)
        self.assertIn("control request refused (source address is not the machine's); sent by fd24:e::3 port", log)
        self.assertIn("control request refused (source address is not this machine's); sent by fd24:c::2 port", log)
        # from the server's own machine over IPv6, by a listed name or from
        # a listed network: refused as over IPv4
        for source, machine in (("::1", "127.0.0.5"), ("fd24:d::1", "ctl-a")):
            ident += 1
            with self.subTest(source=source):
                self.assertIsNone(net.send("%s nowhere querylog %d\0" % (machine, ident), self.mport, source=source,
                                           to=source, wait=1, ns=net.server_ns))
                self.assertIn("control request refused (datagram from this machine; use the local slot); "
                              "sent by %s port" % source, self.c.srv.log())
        self.assertIn("Query log off!", self.c.nothing_before_status(self))

    def test_corvik_commands_over_ipv6(self):
        # corvik on the other machine, with its own files, commands the
        # server by its IPv6 address; the server knows it by its address.
        root = tempfile.mkdtemp(prefix="corvik-remote-")
        self.addCleanup(shutil.rmtree, root, True)
        win, sysdir = os.path.join(root, "win"), os.path.join(root, "sys")
        os.makedirs(win)
        os.makedirs(sysdir)
        with open(os.path.join(win, "REGISTRY.REG"), "w") as f:
            f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\DomainNameService\\Parameters]\n"
                    '"MailslotPort"=dword:%08x\n' % self.mport)
        env = dict(os.environ, windir=win, ZONOD_SYSTEM_DIR=sysdir, ZONOD_COMPUTER_NAME="ctl-a",
                   CORVIK_WAIT_PERCENT="30", ZONOD_RESCONF=zonodtest.loopback_resconf(root))
        env.pop("ZONOD_MAILSLOT_DIR", None)

        def corvik(*args):
            p = subprocess.run(["ip", "netns", "exec", self.net.peer_ns, corviktest.corvik_binary()] + list(args),
                               env=env, cwd=root, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            return p.returncode, p.stdout.decode(errors="replace").splitlines()

        server = self.net.SERVER_V6
        rc, out = corvik("-s", server, "status")
        if rc != 0:   # the link's first datagram may be lost
            rc, out = corvik("-s", server, "status")
        self.assertEqual((rc, out), (0, ["Status of Domain Name Service:", self.c.version, "Query log off! ",
                                         "NoLog Flag off! ", "Debuging Off!"]))
        self.assertEqual(corvik("-s", server, "querylog"), (0, ["Query Logging toggled."]))
        self.assertIn("Query log on!", self.c.request("status").decode())
        # another address of the server, asked from the other network of
        # the link: corvik takes only a reply from the address it asked
        self.assertEqual(corvik("-s", "fd24:d::1", "querylog"), (0, ["Query Logging toggled."]))
        self.assertIn("Query log off!", self.c.request("status").decode())


class Commands(unittest.TestCase):
    """Every command through corvik, against the real server."""

    def setUp(self):
        require_programs()

    def run_ok(self, c, *args, lines):
        rc, out = c.corvik(*args)
        self.assertEqual((rc, out), (0, lines), "corvik %s\n%s" % (" ".join(args), c.srv.log()))

    def test_status_and_stop(self):
        c = Controlled(self)
        self.run_ok(c, "status", lines=["Status of Domain Name Service:", c.version, "Query log off! ",
                                        "NoLog Flag off! ", "Debuging Off!"])
        self.run_ok(c, "stop", lines=["Name Server stopped. ", "Warning: if the remote server is running Windows NT",
                                      " This command will be ignored!"])
        self.assertEqual(c.srv.wait(15), 0)
        self.assertNotIn("Cannot open outgoing mailslot", c.srv.log())

    def test_reload_picks_up_changed_zones(self):
        c = Controlled(self)
        a = dns.query.udp(query("www.example.test", "A"), "127.0.0.1", port=c.port, timeout=3)
        self.assertEqual(a.answer[0][0].address, "192.0.2.80")
        c.srv.write("db.example", ZONE.replace("192.0.2.80", "192.0.2.81"))
        later = time.time() + 5
        os.utime(os.path.join(c.srv.windir, "db.example"), (later, later))   # a newer file, whatever the clock
        c.srv.write("db.other", OTHER)
        c.srv.write("ZONOD.BOOT", "directory %s\nprimary example.test db.example\nprimary other.test db.other\n"
                    % c.srv.windir)
        self.run_ok(c, "reload", lines=["Database reloaded."])
        self.assertTrue(c.wait_log_count(zonodtest.READY, 2), c.srv.log())
        self.assertIn("reloading nameserver", c.srv.log())
        a = dns.query.udp(query("www.example.test", "A"), "127.0.0.1", port=c.port, timeout=3)
        self.assertEqual(a.answer[0][0].address, "192.0.2.81")
        a = dns.query.udp(query("host.other.test", "A"), "127.0.0.1", port=c.port, timeout=3)
        self.assertEqual(a.answer[0][0].address, "198.51.100.1")

    def test_reload_that_would_not_start_keeps_the_server(self):
        # Errors that stop a start: the reload changes nothing, says why
        # (file, line, reason), and the server answers as before.
        c = Controlled(self)
        boot = os.path.join(c.srv.windir, "ZONOD.BOOT")
        good = "directory %s\nprimary example.test db.example\n" % c.srv.windir
        c.srv.write("db.example", ZONE.replace("192.0.2.80", "192.0.2.81"))
        later = time.time() + 5
        os.utime(os.path.join(c.srv.windir, "db.example"), (later, later))
        rows = [
            ("options no-recursoin\n", ':3: unrecognized option "no-recursoin"'),
            ("limit transfers-inn 3\n", ':3: unrecognized limit "transfers-inn"'),
            ("directory /nonexistent/zonod-boot\n", ":3: directory /nonexistent/zonod-boot: No such file or directory"),
            ("include ZONOD.INC\n", ':1: unrecognized option "bogus"'),   # the error is in the include
            (None, "ZONOD.BOOT: No such file or directory"),
        ]
        c.srv.write("ZONOD.INC", "options bogus\n")
        for n, (extra, where) in enumerate(rows, 1):
            with self.subTest(extra=extra):
                if extra is None:
                    os.unlink(boot)
                else:
                    c.srv.write("ZONOD.BOOT", good + extra)
                rc, out = c.corvik("reload")
                self.assertEqual(rc, 1, out)
                self.assertTrue(out[0].startswith("reload Command Failed: ") and where in out[0], out)
                self.assertTrue(out[0].endswith("; nothing reloaded"), out)
                self.assertTrue(c.wait_log_count("configuration kept, nothing reloaded", n), c.srv.log())
                line = [l for l in c.srv.log().splitlines() if "configuration kept" in l][-1]
                self.assertIn(where, line)
                a = dns.query.udp(query("www.example.test", "A"), "127.0.0.1", port=c.port, timeout=3)
                self.assertEqual(a.answer[0][0].address, "192.0.2.80")
                self.assertTrue(c.srv.running())
        # SIGHUP (systemctl reload) takes the same path
        c.srv.write("ZONOD.BOOT", good + "options no-recursoin\n")
        c.srv.proc.send_signal(signal.SIGHUP)
        self.assertTrue(c.wait_log_count("configuration kept, nothing reloaded", len(rows) + 1), c.srv.log())
        self.assertTrue(c.srv.running())
        # mended: the reload goes through, the zone's new data with it
        c.srv.write("ZONOD.BOOT", good + "options no-recursion\n")
        self.run_ok(c, "reload", lines=["Database reloaded."])
        a = dns.query.udp(query("www.example.test", "A"), "127.0.0.1", port=c.port, timeout=3)
        self.assertEqual(a.answer[0][0].address, "192.0.2.81")
        self.assertEqual(a.flags & dns.flags.RA, 0)

    def test_reload_names_the_zones_it_rejected(self):
        c = Controlled(self)
        c.srv.write("db.bad", OTHER + "broken IN A 300.1.2.3\n")
        c.srv.write("ZONOD.BOOT", "directory %s\nprimary example.test db.example\nprimary bad.test db.bad\n"
                    "primary gone.test db.gone\nprimary sub.example.test db.childd\n" % c.srv.windir)
        rc, out = c.corvik("reload")
        self.assertEqual(rc, 1, out)
        self.assertEqual(out[0], "reload Command Failed: zones rejected: bad.test gone.test sub.example.test")
        log = c.srv.log()
        self.assertIn('primary zone "bad.test" rejected due to errors', log)
        self.assertIn("reload: 3 zones rejected: bad.test gone.test sub.example.test", log)
        # a zone whose file is missing: its own line says so; the zone above
        # it is read again for the names it took, and says it is again
        self.assertIn('primary zone "sub.example.test" not loaded: db.childd: error code = 2 (No such file or directory)',
                      log)
        self.assertEqual(log.count('primary zone "example.test" loaded (serial 7)'), 1, log)
        self.assertIn('primary zone "example.test" loaded again (serial 7)', log)
        a = dns.query.udp(query("www.example.test", "A"), "127.0.0.1", port=c.port, timeout=3)
        self.assertEqual(a.answer[0][0].address, "192.0.2.80")

    def test_failures_are_reported_as_failures(self):
        c = Controlled(self)
        sysdir = c.srv.sysdir
        # Each file made a directory: it cannot be opened or put in place.
        for name in ("ZONOD.RUN", "ZONOD.STS", "ZONDUMP.DB"):
            os.mkdir(os.path.join(sysdir, name))
        rows = [
            ("trace", "trace Command Failed: cannot open the debug file %s/ZONOD.RUN: Is a directory"),
            ("stats", "stats Command Failed: cannot open %s/ZONOD.STS: Is a directory"),
            ("dumpdb", "dumpdb Command Failed: cannot write %s/ZONDUMP.DB: Is a directory"),
        ]
        for word, line in rows:
            with self.subTest(word=word):
                rc, out = c.corvik("-n", word)
                self.assertEqual((rc, out[0]), (1, line % sysdir.rstrip("/")), out)
        self.assertIn("Debuging Off!", c.request("status").decode())
        self.assertEqual([f for f in os.listdir(sysdir) if f.endswith(".tmp")], [])
        # A stop the server refuses (this machine is not a permitted
        # controller any more) is a failure, and the server runs on.
        c.srv.write("REGISTRY.REG", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\DomainNameService\\Parameters]\n"
                    '"PermittedControllers"="hostb"\n')
        rc, out = c.corvik("stop")
        self.assertEqual((rc, out), (1, ["Stop request failed (no acknowledgement from the server):  110 (Connection timed out)"]))
        self.assertTrue(c.srv.running())

    def test_dump_and_stats_are_complete_when_corvik_returns(self):
        c = Controlled(self)
        for _ in range(3):
            self.run_ok(c, "-n", "dumpdb", lines=["Database dumped to file 'zondump.db'."])
            # read at once: no waiting for the log line
            with open(os.path.join(c.srv.sysdir, "ZONDUMP.DB")) as f:
                self.assertTrue(f.read().rstrip("\n").endswith("; --- Hints ---"))
            self.run_ok(c, "-n", "stats", lines=["Current Stats. written to file 'zonod.sts'."])
            with open(os.path.join(c.srv.sysdir, "ZONOD.STS")) as f:
                self.assertRegex(f.read(), r"--- Statistics Dump --- \(\d+\) [^\n]*\n$")


    def test_dump_loads_back_as_master_file(self):
        c = Controlled(self)
        c.srv.write("db.other", OTHER)
        c.srv.write("ZONOD.BOOT", "directory %s\nprimary example.test db.example\nprimary other.test db.other\n"
                    % c.srv.windir)
        self.run_ok(c, "reload", lines=["Database reloaded."])
        self.run_ok(c, "-n", "dumpdb", lines=["Database dumped to file 'zondump.db'."])
        self.assertTrue(c.srv.wait_log("finished dumping nameserver data"), c.srv.log())
        with open(os.path.join(c.srv.sysdir, "ZONDUMP.DB")) as f:
            dump = f.read()
        self.assertIn("; example.test (type 1, class 1, source db.example)\n", dump)
        self.assertIn("; other.test (type 1, class 1, source db.other)\n", dump)
        self.assertIn("\n; --- Cache & Data ---\n", dump)
        self.assertIn("\n; --- Hints ---\n", dump)
        self.assertIn("\nmail\t600\tIN\tA\t192.0.2.25\t;Cl=2\n", dump)
        self.assertIn("\nwww\t\tIN\tA\t192.0.2.80\t;Cl=2\n", dump)   # the zone's minimum: no TTL

        # A second server loads each zone's part of the dump as its master file.
        second = zonodtest.Server(boot="directory %s\nprimary example.test example.db\nprimary other.test other.db\n"
                                  % os.path.join(c.srv.root, "second", "win"),
                                  root=os.path.join(c.srv.root, "second"))
        self.addCleanup(second.close)
        second.write("example.db", zone_part(dump, "example.test"))
        second.write("other.db", zone_part(dump, "other.test"))
        second.start()
        self.assertIn('primary zone "example.test" loaded (serial 7)', second.log())
        self.assertIn('primary zone "other.test" loaded (serial 3)', second.log())
        for name, rdtype in ASKED + [("host.other.test", "A")]:
            with self.subTest(name=name, rdtype=rdtype):
                a = dns.query.udp(query(name, rdtype), "127.0.0.1", port=c.port, timeout=3)
                b = dns.query.udp(query(name, rdtype), "127.0.0.1", port=second.port, timeout=3)
                self.assertTrue(a.answer or a.authority, a)
                self.assertEqual(a.rcode(), b.rcode())
                for section in ("answer", "authority", "additional"):
                    got = sorted((r.name, r.rdtype, r.ttl, sorted(x.to_text() for x in r))
                                 for r in getattr(b, section))
                    want = sorted((r.name, r.rdtype, r.ttl, sorted(x.to_text() for x in r))
                                  for r in getattr(a, section))
                    self.assertEqual(got, want, section)

    def test_stats_count_the_queries_sent(self):
        c = Controlled(self)
        for i in range(3):
            dns.query.udp(query("www.example.test", "A"), "127.0.0.1", port=c.port, timeout=3)
        for i in range(2):
            dns.query.udp(query("example.test", "MX"), "127.0.0.1", port=c.port, timeout=3)
        dns.query.udp(query("example.test", 99), "127.0.0.1", port=c.port, timeout=3)
        self.run_ok(c, "-n", "stats", lines=["Current Stats. written to file 'zonod.sts'."])
        self.assertTrue(c.srv.wait_log("done dumping nameserver stats"), c.srv.log())
        path = os.path.join(c.srv.sysdir, "ZONOD.STS")
        with open(path) as f:
            report = f.read()
        self.assertRegex(report, r"^\+\+\+ Statistics Dump \+\+\+ \(\d+\) \w{3} \w{3} ")
        lines = report.splitlines()
        self.assertIn("0\tUnknown query types", lines)
        self.assertIn("3\tA queries", lines)
        self.assertIn("2\tMX queries", lines)
        self.assertIn("1\ttype 99 queries", lines)
        self.assertRegex(report, r"\n\d+\ttime since boot \(secs\)\n\d+\ttime since reset \(secs\)\n")
        legend = lines.index("(Legend)")
        self.assertEqual(lines[legend + 1:legend + 4], ["\tRR\tRNXD\tRFwdR\tRDupR\tRFail",
                                                        "\tRFErr\tRErr\tRAXFR\tRLame\tROpts",
                                                        "\tSSysQ\tSAns\tSFwdQ\tSDupQ\tSErr"])
        sent = "\t0 0 0 0 0  0 0 0 0 0  0 6 0 0 0"   # six answers sent, to 127.0.0.1
        self.assertEqual(lines[lines.index("(Global)") + 1], sent)
        self.assertEqual(lines[lines.index("[127.0.0.1]") + 1], sent)
        self.assertEqual(lines[-2], "-- Name Server Statistics --")
        self.assertRegex(lines[-1], r"^--- Statistics Dump --- \(\d+\) ")
        # each request appends one more report
        self.run_ok(c, "-n", "stats", lines=["Current Stats. written to file 'zonod.sts'."])
        self.assertTrue(c.wait_log_count("done dumping nameserver stats", 2))
        with open(path) as f:
            self.assertEqual(f.read().count("+++ Statistics Dump +++"), 2)

    def test_trace_and_notrace(self):
        c = Controlled(self)
        run = c.srv.debug_path
        self.assertFalse(os.path.exists(run))
        self.run_ok(c, "trace", lines=["Tracing Level Incremented."])
        self.run_ok(c, "trace", lines=["Tracing Level Incremented."])
        self.assertIn("Debug Level 2 enabled.", c.request("status").decode())
        udp_exchange(c.port, query("www.example.test", "A").to_wire())
        self.assertTrue(zonodtest.wait_until(lambda: "datagram from [127.0.0.1]" in c.srv.debug_text(), 5))
        text = c.srv.debug_text()
        self.assertTrue(text.startswith("Debug turned ON, Level 1\n"), text[:200])
        self.assertIn("Debug turned ON, Level 2\n", text)
        self.assertIn('CORVIK remote command "status" from machine %s' % COMPUTER, text)
        self.run_ok(c, "notrace", lines=["Tracing turned off."])
        self.assertTrue(zonodtest.wait_until(lambda: c.srv.debug_text().endswith("Debug turned OFF\n"), 5))
        size = os.path.getsize(run)
        udp_exchange(c.port, query("www.example.test", "A").to_wire())
        self.assertIn("Debuging Off!", c.request("status").decode())
        self.assertEqual(os.path.getsize(run), size, "traces after notrace")
        # on again: the file starts afresh
        self.run_ok(c, "trace", lines=["Tracing Level Incremented."])
        self.assertTrue(zonodtest.wait_until(lambda: c.srv.debug_text().startswith("Debug turned ON, Level 1\n"), 5))

    def test_querylog_toggles_query_lines(self):
        c = Controlled(self)
        ask = lambda: udp_exchange(c.port, query("www.example.test", "A").to_wire())  # noqa: E731
        ask()
        self.run_ok(c, "querylog", lines=["Query Logging toggled."])
        self.assertTrue(c.srv.wait_log("querylog on"))
        ask()
        self.assertTrue(c.srv.wait_log("XX /127.0.0.1/www.example.test/A"))
        self.run_ok(c, "querylog", lines=["Query Logging toggled."])
        self.assertTrue(c.srv.wait_log("querylog off"))
        ask()
        c.request("status")   # the answer above came before; the loop has logged what it logs
        self.assertEqual(c.log_count("XX /127.0.0.1/www.example.test/A"), 1)

    def test_nolog_and_log(self):
        c = Controlled(self)
        axfr = query("example.test", "AXFR").to_wire()   # over UDP: refused with an informational line
        line = 'rejected UDP AXFR from [127.0.0.1]'
        udp_exchange(c.port, axfr)
        self.assertTrue(c.srv.wait_log(line))
        self.run_ok(c, "nolog", lines=["NoLog Flag Enabled."])
        self.assertTrue(c.srv.wait_log("NoLog Flag is Enabled/On (No Informational messages will be logged!)"))
        udp_exchange(c.port, axfr)
        self.assertIn("NoLog Flag on!", c.request("status").decode())
        self.assertEqual(c.log_count(line), 1)
        self.run_ok(c, "log", lines=["NoLog Flag Cleared."])
        self.assertTrue(c.srv.wait_log("NoLog Flag off!"))
        udp_exchange(c.port, axfr)
        self.assertTrue(c.wait_log_count(line, 2))


class OwnFiles(unittest.TestCase):
    """The files the server writes: never through a link planted in its
    directories, never readable by every user."""

    def setUp(self):
        require_programs()

    def test_links_are_refused(self):
        c = Controlled(self)
        victim = os.path.join(c.srv.root, "victim")
        with open(victim, "w") as f:
            f.write("precious\n")
        os.symlink(victim, os.path.join(c.srv.sysdir, "ZONOD.STS"))
        os.symlink(victim, os.path.join(c.srv.sysdir, "ZONOD.RUN"))
        # a hard link where the dump's temporary file goes: replaced, not written through
        os.link(victim, os.path.join(c.srv.sysdir, "ZONDUMP.DB.%d.tmp" % c.srv.proc.pid))
        for args, why in ((["-n", "stats"], "is a symbolic link, refused"),
                          (["trace"], "is a symbolic link, refused")):
            with self.subTest(args=args):
                rc, out = c.corvik(*args)
                self.assertEqual(rc, 1, out)
                self.assertTrue(out[0].endswith(why), out)
        os.unlink(os.path.join(c.srv.sysdir, "ZONOD.STS"))
        os.link(victim, os.path.join(c.srv.sysdir, "ZONOD.STS"))
        rc, out = c.corvik("-n", "stats")
        self.assertEqual(rc, 1, out)
        self.assertTrue(out[0].endswith("has other links, refused"), out)
        rc, out = c.corvik("-n", "dumpdb")
        self.assertEqual(rc, 0, out)
        with open(victim) as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertIn('cannot open stat file, "%s": is a symbolic link, refused' % os.path.join(c.srv.sysdir, "ZONOD.STS"),
                      c.srv.log())

    def test_log_and_pid_file_links(self):
        srv = zonodtest.Server(boot="")
        self.addCleanup(srv.close)
        victim = os.path.join(srv.root, "victim")
        with open(victim, "w") as f:
            f.write("precious\n")
        os.makedirs(srv.sysdir, exist_ok=True)
        os.symlink(victim, os.path.join(srv.sysdir, "zonod95.log"))
        status, _, err = srv.run(timeout=30)
        self.assertEqual(status, 1)
        self.assertIn("zonod95: cannot open the log file %s: is a symbolic link, refused" % srv.log_path,
                      err)
        os.unlink(os.path.join(srv.sysdir, "zonod95.log"))
        os.symlink(victim, os.path.join(srv.windir, "ZONOD.PID"))
        srv.start()
        self.assertIn("can't write %s: is a symbolic link, refused" % os.path.join(srv.windir, "ZONOD.PID"),
                      srv.log())
        with open(victim) as f:
            self.assertEqual(f.read(), "precious\n")

    def test_registry_lock_link(self):
        # The lock file of the registry file, made when the server writes
        # the registry at start: never through a link.
        srv = zonodtest.Server(boot="")
        self.addCleanup(srv.close)
        made = os.path.join(srv.root, "made-through-the-link")
        os.symlink(made, os.path.join(srv.windir, "REGISTRY.REG.lock"))
        srv.start()
        self.assertFalse(os.path.exists(made))

    def test_modes(self):
        c = Controlled(self, args=["-d", "1"])
        self.run_ok = Commands.run_ok.__get__(self)
        self.run_ok(c, "-n", "dumpdb", lines=["Database dumped to file 'zondump.db'."])
        self.run_ok(c, "-n", "stats", lines=["Current Stats. written to file 'zonod.sts'."])
        old = os.umask(0)
        os.umask(old)
        for path in (os.path.join(c.srv.sysdir, n) for n in ("ZONDUMP.DB", "ZONOD.STS", "ZONOD.RUN", "zonod95.log")):
            with self.subTest(path=path):
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o640 & ~old)
        self.assertEqual(os.stat(c.srv.pid_path).st_mode & 0o777, 0o640 & ~old)

if __name__ == "__main__":
    unittest.main(verbosity=2)
