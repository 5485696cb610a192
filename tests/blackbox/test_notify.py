"""NOTIFY both ways between zonod95 and independent servers on loopback.

One zonod95 (127.0.0.1, every peer asked on one port PEER) is the primary
of a.test, which nsd (127.0.0.2) and knotd (127.0.0.3) keep as
secondaries, and the secondary of b.test from nsd and c.test from knotd.
Every SOA refresh is an hour: a change shows within the test only because
NOTIFY announced it.  nsd hears of a.test through the host of the zone's
NS record ("notify yes"), knotd through an also-notify line."""

import os
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
import zonodtest  # noqa: E402

import dns.message  # noqa: E402
import dns.opcode  # noqa: E402
import dns.rcode  # noqa: E402

NSD_ADDR = "127.0.0.2"
KNOT_ADDR = "127.0.0.3"
STRANGER = "127.0.0.9"
WAIT = 20.0

serial_at = bbutil.serial_at
write = bbutil.write_text


def zone_text(origin, serial, ns_addr, www):
    return """$TTL 300
@	IN	SOA	ns1.{o}. admin.{o}. {serial} 3600 600 86400 300
	IN	NS	ns1.{o}.
ns1	IN	A	{ns}
www	IN	A	{www}
""".format(o=origin, serial=serial, ns=ns_addr, www=www)


def notify_from(source, port, origin):
    """A NOTIFY for origin sent from source; the reply (or None)."""
    q = dns.message.make_query(origin, "SOA")
    q.flags = 0x0400
    q.set_opcode(dns.opcode.NOTIFY)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((source, 0))
        s.settimeout(3)
        s.sendto(q.to_wire(), ("127.0.0.1", port))
        return dns.message.from_wire(s.recv(4096))
    except socket.timeout:
        return None
    finally:
        s.close()


NSD_CONF = """server:
  ip-address: {addr}@{port}
  port: {port}
{server_options}
remote-control:
  control-enable: no
zone:
  name: a.test
  zonefile: "{tmp}/a.test.zone"
  request-xfr: AXFR 127.0.0.1@{ours} NOKEY
  allow-notify: 127.0.0.1 NOKEY
zone:
  name: b.test
  zonefile: "{tmp}/b.test.zone"
  provide-xfr: 127.0.0.1 NOKEY
  notify: 127.0.0.1@{ours} NOKEY
  outgoing-interface: {addr}
"""

KNOT_CONF = bbutil.KNOTD_BASE_CONF + """remote:
  - id: zonod
    address: 127.0.0.1@{ours}
    via: {addr}
    no-edns: on
acl:
  - id: zonod
    address: 127.0.0.1
    action: [transfer, notify]
template:
  - id: default
    storage: {tmp}
    zonefile-sync: -1
    journal-content: none
zone:
  - domain: a.test
    master: zonod
    acl: zonod
    zonefile-load: none
  - domain: c.test
    file: {tmp}/c.test.zone
    notify: zonod
    acl: zonod
    zonefile-load: whole
"""


class NotifyBothWays(bbutil.PeersCase):

    tmp_prefix = "notify-"

    @classmethod
    def start_all(cls):
        write(os.path.join(cls.nsd_dir, "b.test.zone"), zone_text("b.test", 1, NSD_ADDR, "10.2.0.1"))
        write(os.path.join(cls.knot_dir, "c.test.zone"), zone_text("c.test", 1, KNOT_ADDR, "10.3.0.1"))

        cls.srv = zonodtest.Server(boot=None, port=cls.ours, port_arg=False,
                                   args=["-p", "%d/%d" % (cls.peer, cls.ours), "-d", "1"])
        cls.srv.write("a.zone", zone_text("a.test", 1, NSD_ADDR, "10.1.0.1"))
        cls.srv.write("ZONOD.BOOT", "\n".join([
            "directory %s" % cls.srv.windir,
            "notify yes",
            "also-notify a.test %s" % KNOT_ADDR,
            "primary a.test a.zone",
            "secondary b.test %s db.b" % NSD_ADDR,
            "secondary c.test %s db.c" % KNOT_ADDR, ""]))
        cls.srv.start(bbutil.START_TIMEOUT)

        conf = os.path.join(cls.nsd_dir, "nsd.conf")
        write(conf, NSD_CONF.format(
            addr=NSD_ADDR, port=cls.peer, ours=cls.ours, tmp=cls.nsd_dir,
            server_options="\n".join("  " + x for x in zonodtest.nsd_server_options(cls.nsd_dir))))
        cls.nsd, cls.nsd_log = zonodtest.spawn_nsd(cls.nsd_bin, conf, cls.nsd_dir)
        cls.procs.append(cls.nsd)

        cls.spawn_knotd(cls.knot_bin, KNOT_CONF.format(addr=KNOT_ADDR, port=cls.peer,
                                                       ours=cls.ours, tmp=cls.knot_dir))
        # Everyone has the first serial of every zone.
        for addr, port, origin in ((NSD_ADDR, cls.peer, "b.test"), (KNOT_ADDR, cls.peer, "c.test"),
                                   (NSD_ADDR, cls.peer, "a.test"), (KNOT_ADDR, cls.peer, "a.test"),
                                   ("127.0.0.1", cls.ours, "b.test"),
                                   ("127.0.0.1", cls.ours, "c.test")):
            if not bbutil.wait_until(lambda: serial_at(addr, port, origin) == 1, WAIT):
                raise RuntimeError("%s has no %s:\n%s\n%s\n%s" % (
                    addr, origin, cls.srv.log(), cls.text("nsd"), cls.text("knot")))

    def test_secondaries_of_ours_fetch_at_once(self):
        path = self.srv.write("a.zone", zone_text("a.test", 2, NSD_ADDR, "10.1.0.2"))
        # A change within the second of the first load must still count as
        # one: the reload compares modification times in whole seconds.
        later = time.time() + 2
        os.utime(path, (later, later))
        os.kill(self.srv.pid, signal.SIGHUP)
        for addr in (NSD_ADDR, KNOT_ADDR):
            with self.subTest(secondary=addr):
                self.assertTrue(bbutil.wait_until(lambda: serial_at(addr, self.peer, "a.test") == 2,
                                                  WAIT),
                                self.srv.debug_text()[-3000:] + self.text("nsd") + self.text("knot"))
        debug = self.srv.debug_text()
        for addr in (NSD_ADDR, KNOT_ADDR):
            self.assertIn('NOTIFY of "a.test" serial 2 to [%s].%d answered' % (addr, self.peer),
                          debug)

    def test_we_fetch_when_nsd_notifies(self):
        write(os.path.join(self.nsd_dir, "b.test.zone"), zone_text("b.test", 2, NSD_ADDR, "10.2.0.2"))
        os.kill(self.nsd.pid, signal.SIGHUP)
        self.assertTrue(bbutil.wait_until(lambda: serial_at("127.0.0.1", self.ours, "b.test") == 2,
                                          WAIT), self.srv.log() + self.text("nsd"))
        self.assertIn('NOTIFY for "b.test" from [%s].' % NSD_ADDR, self.srv.log())

    def test_we_fetch_when_knotd_notifies(self):
        write(os.path.join(self.knot_dir, "c.test.zone"),
              zone_text("c.test", 2, KNOT_ADDR, "10.3.0.2"))
        p = subprocess.run([self.knotc_bin, "-c", self.knot_conf, "zone-reload", "c.test"],
                           capture_output=True, text=True, timeout=10)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertTrue(bbutil.wait_until(lambda: serial_at("127.0.0.1", self.ours, "c.test") == 2,
                                          WAIT), self.srv.log() + self.text("knot"))
        self.assertIn('NOTIFY for "c.test" from [%s].' % KNOT_ADDR, self.srv.log())

    def test_notify_from_others_is_refused(self):
        # (sender, zone, rcode): a stranger, a zone we are primary of, one
        # we do not have.
        for source, origin, rcode in ((STRANGER, "b.test", dns.rcode.REFUSED),
                                      (NSD_ADDR, "a.test", dns.rcode.NOTAUTH),
                                      (NSD_ADDR, "none.test", dns.rcode.NOTAUTH)):
            with self.subTest(source=source, origin=origin):
                r = notify_from(source, self.ours, origin)
                self.assertIsNotNone(r)
                self.assertEqual((r.rcode(), r.opcode()), (rcode, dns.opcode.NOTIFY), r)
        self.assertIn('NOTIFY for "b.test" from [%s].' % STRANGER, self.srv.log())
        self.assertIn("refused: not a master of the zone", self.srv.log())
        # The master itself is answered with authority.
        r = notify_from(NSD_ADDR, self.ours, "b.test")
        self.assertEqual(r.rcode(), dns.rcode.NOERROR)
        self.assertTrue(r.flags & 0x0400)


if __name__ == "__main__":
    unittest.main()
