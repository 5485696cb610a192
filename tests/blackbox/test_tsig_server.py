"""TSIG on the server's own side: zones that hand out transfers and take
NOTIFY only with a key, answers signed with the key of the request, and
NOTIFY sent signed.

One zonod95 (127.0.0.1, every peer asked on one port PEER) is the primary
of a.test, b.test and d.test, each of which requires the key k256; nsd
(127.0.0.2) and knotd (127.0.0.3) pull a.test with k256 and are told of
its changes by signed NOTIFY; they pull b.test and d.test without the key
or with another one and get nothing.  knotd is the primary of c.test and
e.test, which we pull with k256 and for which we take NOTIFY only signed
with k256: knotd signs its NOTIFY of c.test and not that of e.test.
dnspython asks directly for the answers a signed, a wrongly signed and an
unsigned request get."""

import base64
import os
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
import zonodtest  # noqa: E402

import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.name  # noqa: E402
import dns.opcode  # noqa: E402
import dns.query  # noqa: E402
import dns.rcode  # noqa: E402
import dns.rdatatype  # noqa: E402
import dns.rrset  # noqa: E402
import dns.tsig  # noqa: E402
import dns.tsigkeyring  # noqa: E402

NSD_ADDR = "127.0.0.2"
KNOT_ADDR = "127.0.0.3"
WAIT = 20.0

serial_at = bbutil.serial_at
write = bbutil.write_text

SECRET = base64.b64encode(b"the key that both sides hold ok!").decode()
OTHER_SECRET = base64.b64encode(b"a key of ours that a.test refuses" * 2).decode()
STRANGER_SECRET = base64.b64encode(b"nobody told the server of me").decode()
WRONG_SECRET = base64.b64encode(b"the key that only one side has!!").decode()
SHA1_SECRET = base64.b64encode(b"twenty bytes or so..").decode()

BADSIG, BADKEY, BADTIME = 16, 17, 18


def zone_text(origin, serial, extra=""):
    return """$TTL 300
@	IN	SOA	ns1.{o}. admin.{o}. {serial} 3600 600 86400 300
	IN	NS	ns1.{o}.
ns1	IN	A	192.0.2.1
www	IN	A	192.0.2.{serial}
{extra}""".format(o=origin, serial=serial, extra=extra)


# Enough records that a transfer takes several messages.
MANY = "".join("h%04d\tIN\tTXT\t\"%s\"\n" % (i, "x" * 200) for i in range(400))


def keyring(name, secret, alg="hmac-sha256"):
    return {dns.name.from_text(name): dns.tsig.Key(name, secret, alg)}


def tsig_fields(wire):
    """The fields of the TSIG record that ends wire (a dict), or None."""
    (qd, an, ns, ar) = struct.unpack("!4H", wire[4:12])
    pos = 12
    for _ in range(qd):
        _, used = dns.name.from_wire(wire, pos)
        pos += used + 4
    last = None
    for _ in range(an + ns + ar):
        last = pos
        _, used = dns.name.from_wire(wire, pos)
        pos += used
        rdlen = struct.unpack("!H", wire[pos + 8:pos + 10])[0]
        pos += 10 + rdlen
    if last is None:
        return None
    owner, used = dns.name.from_wire(wire, last)
    p = last + used
    rtype = struct.unpack("!H", wire[p:p + 2])[0]
    if rtype != dns.rdatatype.TSIG:
        return None
    p += 10
    alg, used = dns.name.from_wire(wire, p)
    p += used
    hi, lo, fudge, mac_len = struct.unpack("!HIHH", wire[p:p + 10])
    p += 10
    mac = wire[p:p + mac_len]
    p += mac_len
    orig_id, error, other_len = struct.unpack("!HHH", wire[p:p + 6])
    other = wire[p + 6:p + 6 + other_len]
    return {"key": owner.to_text(), "alg": alg.to_text(), "time": (hi << 32) | lo,
            "fudge": fudge, "mac": mac, "orig_id": orig_id, "error": error, "other": other,
            "start": last}


def signed_query(origin, rdtype, name, secret, alg="hmac-sha256", at=None, opcode=None):
    """A query signed with the key (name, secret); at: the time it says it
    was signed (now when None).  (wire, message)."""
    q = dns.message.make_query(origin, rdtype)
    q.flags = 0
    if opcode is not None:
        q.set_opcode(opcode)
        q.flags |= 0x0400
    q.use_tsig(keyring(name, secret, alg), keyname=name, algorithm=alg)
    if at is None:
        return q.to_wire(), q
    with mock.patch("time.time", return_value=at):
        return q.to_wire(), q


def tcp_messages(port, wire, count=1000, timeout=10):
    """Sends wire over TCP to 127.0.0.1 and reads count messages or until
    the server closes: a list of wire messages."""
    s = bbutil.tcp_connect(port, timeout=timeout)
    out = []
    try:
        s.sendall(struct.pack("!H", len(wire)) + wire)
        while True:
            try:
                out.append(zonodtest.recv_framed(s))
            except (EOFError, ConnectionError, socket.timeout, OSError, AssertionError):
                break
            if len(out) >= count:
                break
    finally:
        s.close()
    return out


def udp_message(port, wire, source="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((source, 0))
        s.settimeout(3)
        s.sendto(wire, ("127.0.0.1", port))
        return s.recv(65535)
    finally:
        s.close()


NSD_CONF = """server:
  ip-address: {addr}@{port}
  port: {port}
{server_options}
remote-control:
  control-enable: no
key:
  name: k256
  algorithm: hmac-sha256
  secret: "{secret}"
key:
  name: other
  algorithm: hmac-sha512
  secret: "{other}"
zone:
  name: a.test
  zonefile: "{tmp}/a.test.zone"
  outgoing-interface: {addr}
  request-xfr: AXFR 127.0.0.1@{ours} k256
  allow-notify: 127.0.0.1 k256
zone:
  name: b.test
  zonefile: "{tmp}/b.test.zone"
  outgoing-interface: {addr}
  request-xfr: AXFR 127.0.0.1@{ours} other
zone:
  name: d.test
  zonefile: "{tmp}/d.test.zone"
  outgoing-interface: {addr}
  request-xfr: AXFR 127.0.0.1@{ours} NOKEY
"""

KNOT_CONF = bbutil.KNOTD_BASE_CONF + """key:
  - id: k256
    algorithm: hmac-sha256
    secret: {secret}
  - id: stranger
    algorithm: hmac-sha256
    secret: {stranger}
remote:
  - id: zonod
    address: 127.0.0.1@{ours}
    via: {addr}
    key: k256
  - id: zonod-plain
    address: 127.0.0.1@{ours}
    via: {addr}
  - id: zonod-stranger
    address: 127.0.0.1@{ours}
    via: {addr}
    key: stranger
acl:
  - id: zonod
    address: 127.0.0.1
    key: k256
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
  - domain: b.test
    master: zonod-plain
    zonefile-load: none
  - domain: d.test
    master: zonod-stranger
    zonefile-load: none
  - domain: c.test
    file: {tmp}/c.test.zone
    notify: zonod
    acl: zonod
    zonefile-load: whole
  - domain: e.test
    file: {tmp}/e.test.zone
    notify: zonod-plain
    acl: zonod
    zonefile-load: whole
"""


class TsigWithPeers(bbutil.PeersCase):

    tmp_prefix = "tsig-server-"

    @classmethod
    def start_all(cls):
        for origin in ("c.test", "e.test"):
            write(os.path.join(cls.knot_dir, origin + ".zone"), zone_text(origin, 1))

        cls.srv = zonodtest.Server(boot=None, port=cls.ours, port_arg=False,
                                   args=["-p", "%d/%d" % (cls.peer, cls.ours), "-d", "1"])
        cls.srv.write("a.zone", zone_text("a.test", 1, MANY))
        cls.srv.write("b.zone", zone_text("b.test", 1))
        cls.srv.write("d.zone", zone_text("d.test", 1))
        cls.srv.write("keys", "\n".join([
            "key k256 hmac-sha256 %s" % SECRET,
            "key other hmac-sha512 %s" % OTHER_SECRET,
            "key k1 hmac-sha1 %s" % SHA1_SECRET, ""]))
        os.chmod(os.path.join(cls.srv.windir, "keys"), 0o600)
        cls.srv.write("ZONOD.BOOT", "\n".join([
            "directory %s" % cls.srv.windir,
            "include keys",
            "also-notify a.test %s %s" % (NSD_ADDR, KNOT_ADDR),
            "notify-key a.test k256",
            "require-key a.test k256 k1",
            "require-key b.test k256",
            "require-key d.test k256",
            "primary a.test a.zone",
            "primary b.test b.zone",
            "primary d.test d.zone",
            "secondary c.test %s db.c" % KNOT_ADDR,
            "secondary e.test %s db.e" % KNOT_ADDR,
            "transfer-key c.test k256",
            "transfer-key e.test k256",
            "require-key c.test k256",
            "require-key e.test k256", ""]))
        cls.srv.start(bbutil.START_TIMEOUT)

        conf = os.path.join(cls.nsd_dir, "nsd.conf")
        write(conf, NSD_CONF.format(
            addr=NSD_ADDR, port=cls.peer, ours=cls.ours, tmp=cls.nsd_dir, secret=SECRET,
            other=OTHER_SECRET,
            server_options="\n".join("  " + x for x in zonodtest.nsd_server_options(cls.nsd_dir))))
        cls.nsd, cls.nsd_log = zonodtest.spawn_nsd(cls.nsd_bin, conf, cls.nsd_dir)
        cls.procs.append(cls.nsd)

        cls.spawn_knotd(cls.knot_bin, KNOT_CONF.format(addr=KNOT_ADDR, port=cls.peer,
                                                       ours=cls.ours, tmp=cls.knot_dir,
                                                       secret=SECRET, stranger=STRANGER_SECRET))
        for addr, port, origin in ((NSD_ADDR, cls.peer, "a.test"), (KNOT_ADDR, cls.peer, "a.test"),
                                   ("127.0.0.1", cls.ours, "c.test"),
                                   ("127.0.0.1", cls.ours, "e.test")):
            if not bbutil.wait_until(lambda: serial_at(addr, port, origin) == 1, WAIT):
                raise RuntimeError("%s has no %s:\n%s\n%s\n%s" % (
                    addr, origin, cls.srv.log(), cls.text("nsd"), cls.text("knot")))

    def all_logs(self):
        return self.srv.log() + self.srv.debug_text() + self.text("nsd") + self.text("knot")

    def test_secondaries_without_the_key_get_nothing(self):
        # (who, zone, why our log says it refused them): nsd with a key of
        # ours that the zone does not take, knotd unsigned, nsd unsigned,
        # knotd with a key we do not know.
        cases = ((NSD_ADDR, "b.test", "signed with key other, not a key of the zone"),
                 (KNOT_ADDR, "b.test", "not signed"),
                 (NSD_ADDR, "d.test", "not signed"),
                 (KNOT_ADDR, "d.test", "TSIG key stranger unknown (BADKEY)"))
        for addr, origin, why in cases:
            with self.subTest(secondary=addr, zone=origin):
                who = 'for "%s" from [%s].' % (origin, addr)
                self.assertTrue(bbutil.wait_until(
                    lambda: any(who in line and why in line
                                for line in self.srv.log().splitlines()), WAIT), self.srv.log())
                self.assertIsNone(serial_at(addr, self.peer, origin),
                                  self.text("nsd") + self.text("knot"))
        for line in self.srv.log().splitlines():
            self.assertFalse("approved" in line and ('"b.test"' in line or '"d.test"' in line),
                             line)

    def test_signed_notify_reaches_both_secondaries(self):
        path = self.srv.write("a.zone", zone_text("a.test", 2, MANY))
        later = time.time() + 2
        os.utime(path, (later, later))
        os.kill(self.srv.pid, signal.SIGHUP)
        for addr in (NSD_ADDR, KNOT_ADDR):
            with self.subTest(secondary=addr):
                self.assertTrue(bbutil.wait_until(lambda: serial_at(addr, self.peer, "a.test") == 2,
                                                  WAIT), self.all_logs()[-6000:])
        # The answers to our signed NOTIFY were signed and checked.
        debug = self.srv.debug_text()
        for addr in (NSD_ADDR, KNOT_ADDR):
            self.assertIn('NOTIFY of "a.test" serial 2 to [%s].%d answered' % (addr, self.peer),
                          debug)

    def test_notify_from_knotd_counts_only_signed(self):
        for origin in ("c.test", "e.test"):
            write(os.path.join(self.knot_dir, origin + ".zone"), zone_text(origin, 2))
            p = subprocess.run([self.knotc_bin, "-c", self.knot_conf, "zone-reload", origin],
                               capture_output=True, text=True, timeout=10)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        # c.test: signed with k256, taken and fetched at once.
        self.assertTrue(bbutil.wait_until(lambda: serial_at("127.0.0.1", self.ours, "c.test") == 2,
                                          WAIT), self.srv.log() + self.text("knot"))
        self.assertIn('NOTIFY for "c.test" from [%s].' % KNOT_ADDR, self.srv.log())
        # e.test: unsigned, refused; the copy stays at serial 1 (refresh is
        # an hour away).
        self.assertTrue(self.srv.wait_log('NOTIFY for "e.test" from [%s].' % KNOT_ADDR),
                        self.srv.log())
        self.assertIn("refused: not signed", self.srv.log())
        time.sleep(1)
        self.assertEqual(serial_at("127.0.0.1", self.ours, "e.test"), 1)

    def test_secrets_never_logged(self):
        for secret in (SECRET, OTHER_SECRET, SHA1_SECRET):
            self.assertNotIn(secret, self.srv.log() + self.srv.debug_text())


class TsigAnswers(unittest.TestCase):
    """What signed, wrongly signed and unsigned requests get, asked with
    dnspython."""

    @classmethod
    def setUpClass(cls):
        bbutil.require_zonod()
        # The target of open.test's signed NOTIFY, listening before the
        # server starts and sends it.
        cls.target = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.target.bind(("127.0.0.1", 0))
        # Every trace level on: not even the debug file holds a secret.
        cls.srv = zonodtest.Server(boot=None, args=["-d", "12"])
        cls.srv.write("a.zone", zone_text("a.test", 7, MANY))
        cls.srv.write("o.zone", zone_text("open.test", 3))
        cls.srv.write("ix.zone", zone_text("ix.test", 1, MANY))
        cls.srv.write("ZONOD.BOOT", "\n".join([
            "directory %s" % cls.srv.windir,
            "key k256 hmac-sha256 %s" % SECRET,
            "key k1 hmac-sha1 %s" % SHA1_SECRET,
            "key k512 hmac-sha512 %s" % OTHER_SECRET,
            "key other hmac-sha256 %s" % STRANGER_SECRET,
            "require-key a.test k256 k1 k512",
            "primary a.test a.zone",
            "notify-key open.test k256",
            "also-notify open.test 127.0.0.1@%d" % cls.target.getsockname()[1],
            "primary open.test o.zone",
            "primary ix.test ix.zone",
            "require-key ix.test k256",
            "secondary c.test 127.0.0.5 db.c",
            "require-key c.test k256", ""]))
        os.chmod(os.path.join(cls.srv.windir, "ZONOD.BOOT"), 0o600)
        cls.srv.start(bbutil.START_TIMEOUT)
        cls.port = cls.srv.port

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.target.close()

    def test_notify_sent_signed_and_its_answer_checked(self):
        # The NOTIFY checks with k256; an unsigned answer does not count (it
        # is logged and the NOTIFY comes again), a signed one ends it.
        self.target.settimeout(5)
        port = self.target.getsockname()[1]
        ring = keyring("k256", SECRET)
        ids = []
        for signed in (False, True):
            wire, peer = self.target.recvfrom(4096)
            n = dns.message.from_wire(wire, keyring=ring)
            self.assertEqual((n.opcode(), n.question[0].name.to_text(), n.had_tsig),
                             (dns.opcode.NOTIFY, "open.test.", True))
            ids.append(n.id)
            if signed:
                r = dns.message.make_response(n)
            else:
                r = dns.message.Message(id=n.id)
                r.flags = dns.flags.QR | dns.flags.AA
                r.set_opcode(dns.opcode.NOTIFY)
                r.question = list(n.question)
            self.target.sendto(r.to_wire(), peer)
        self.assertEqual(ids[0], ids[1])
        self.assertTrue(self.srv.wait_log('NOTIFY of "open.test" to [127.0.0.1].%d: answer '
                                          "refused: TSIG" % port), self.srv.log())
        self.assertTrue(bbutil.wait_until(
            lambda: 'NOTIFY of "open.test" serial 3 to [127.0.0.1].%d answered' % port
            in self.srv.debug_text(), 5), self.srv.debug_text()[-2000:])

    def test_signed_transfer_every_message_checks(self):
        # dnspython checks every message of the transfer against the chain
        # of MACs, and the whole zone arrives.
        for name, secret, alg in (("k256", SECRET, "hmac-sha256"), ("k1", SHA1_SECRET, "hmac-sha1"),
                                  ("k512", OTHER_SECRET, "hmac-sha512")):
            for rdtype in ("AXFR", "IXFR"):
                with self.subTest(alg=alg, rdtype=rdtype):
                    msgs = list(dns.query.xfr("127.0.0.1", "a.test", rdtype=rdtype, serial=1,
                                              port=self.port, keyring=keyring(name, secret, alg),
                                              keyname=name, keyalgorithm=alg, lifetime=10))
                    self.assertGreater(len(msgs), 2)
                    names = {rr.name.to_text() for m in msgs for rr in m.answer}
                    self.assertTrue({"h0000", "h0399"} <= names, sorted(names)[:5])
                    for m in msgs:
                        self.assertTrue(m.had_tsig)

    def test_signed_ixfr_of_a_difference(self):
        # After a change of one record, an IXFR from the old serial is the
        # difference, each message signed (dnspython checks them all).
        path = self.srv.write("ix.zone", zone_text("ix.test", 2, MANY))
        later = time.time() + 2
        os.utime(path, (later, later))
        os.kill(self.srv.pid, signal.SIGHUP)
        self.assertTrue(bbutil.wait_until(lambda: serial_at("127.0.0.1", self.port, "ix.test") == 2,
                                          WAIT), self.srv.log())
        msgs = list(dns.query.xfr("127.0.0.1", "ix.test", rdtype="IXFR", serial=1, port=self.port,
                                  keyring=keyring("k256", SECRET), keyname="k256", lifetime=10))
        rrs = [(rr.name.to_text(), rr.rdtype, rd.to_text()) for m in msgs for rr in m.answer
               for rd in rr]
        self.assertTrue(all(m.had_tsig for m in msgs))
        self.assertIn(("www", dns.rdatatype.A, "192.0.2.1"), rrs)
        self.assertIn(("www", dns.rdatatype.A, "192.0.2.2"), rrs)
        self.assertLess(len(rrs), 20, rrs)   # not the 400 records of the zone

    def test_signed_query_gets_a_signed_answer(self):
        # Over UDP and TCP, a plain query and one with EDNS: the answer
        # checks against the request's MAC (dnspython raises otherwise).
        for tcp in (False, True):
            for edns in (False, True):
                with self.subTest(tcp=tcp, edns=edns):
                    q = dns.message.make_query("www.open.test", "A", use_edns=0 if edns else None)
                    q.use_tsig(keyring("k256", SECRET), keyname="k256")
                    query = dns.query.tcp if tcp else dns.query.udp
                    r = query(q, "127.0.0.1", port=self.port, timeout=3)
                    self.assertEqual(r.rcode(), dns.rcode.NOERROR)
                    self.assertTrue(r.had_tsig)
                    self.assertEqual(r.answer[0][0].address, "192.0.2.3")

    def check_error(self, wire, q, error, tcp=True):
        r = tcp_messages(self.port, wire, count=1)[0] if tcp else udp_message(self.port, wire)
        self.assertEqual(r[3] & 0x0F, dns.rcode.NOTAUTH)
        f = tsig_fields(r)
        self.assertIsNotNone(f, r)
        self.assertEqual((f["key"], f["error"], f["orig_id"]), (q.keyname.to_text(), error, q.id))
        return r, f

    def test_failed_checks_are_notauth_with_the_tsig_error(self):
        now = int(time.time())
        # (what, key name, secret, time): an unknown key, a MAC made with
        # another secret, a request signed 1000 s ago.
        for what, name, secret, at, error in (
                ("unknown key", "nosuch", SECRET, None, BADKEY),
                ("wrong secret", "k256", WRONG_SECRET, None, BADSIG),
                ("old time", "k256", SECRET, now - 1000, BADTIME),
                ("future time", "k256", SECRET, now + 1000, BADTIME)):
            for rdtype, tcp in (("SOA", False), ("AXFR", True)):
                with self.subTest(what=what, rdtype=rdtype):
                    wire, q = signed_query("a.test", rdtype, name, secret, at=at)
                    r, f = self.check_error(wire, q, error, tcp)
                    if error != BADTIME:
                        self.assertEqual(f["mac"], b"")   # unsigned error
                        continue
                    # BADTIME is signed, with the request's time and ours in
                    # the other data.
                    self.assertEqual(f["time"], at)
                    ours = int.from_bytes(f["other"], "big")
                    self.assertEqual(len(f["other"]), 6)
                    self.assertLess(abs(ours - time.time()), 10)
                    key = dns.tsig.Key("k256", SECRET, "hmac-sha256")
                    body = r[0:10] + struct.pack("!H", struct.unpack("!H", r[10:12])[0] - 1) + \
                        r[12:f["start"]]
                    ctx = dns.tsig.get_context(key)
                    ctx.update(struct.pack("!H", len(q.mac)) + q.mac + body)
                    ctx.update(dns.name.from_text("k256").canonicalize().to_wire())
                    ctx.update(struct.pack("!HI", 255, 0))
                    ctx.update(dns.name.from_text("hmac-sha256").to_wire())
                    ctx.update(struct.pack("!HIHHH", f["time"] >> 32, f["time"] & 0xFFFFFFFF,
                                           f["fudge"], BADTIME, 6) + f["other"])
                    ctx.verify(f["mac"])
        log = self.srv.log()
        for why in ("BADKEY", "BADSIG", "BADTIME"):
            self.assertIn(why, log)
        self.assertIn("[127.0.0.1].", log)

    def test_zone_requires_one_of_its_keys(self):
        # An unsigned transfer request, one signed with a key of ours that
        # the zone does not name: NOTAUTH (the second with BADKEY); an
        # unsigned query for the zone's data is answered as before, and a
        # transfer of a zone without require-key needs no key.
        q = dns.message.make_query("a.test", "AXFR")
        r = tcp_messages(self.port, q.to_wire())
        self.assertEqual(len(r), 1)
        self.assertEqual(r[0][3] & 0x0F, dns.rcode.NOTAUTH)
        self.assertIsNone(tsig_fields(r[0]))
        wire, q = signed_query("a.test", "AXFR", "other", STRANGER_SECRET)
        self.check_error(wire, q, BADKEY)
        # An unsigned IXFR over UDP, which would get the SOA: NOTAUTH too.
        q = dns.message.make_query("a.test", "IXFR")
        q.authority = [dns.rrset.from_text("a.test.", 0, "IN", "SOA", ". . 1 0 0 0 0")]
        r = dns.message.from_wire(udp_message(self.port, q.to_wire()))
        self.assertEqual((r.rcode(), len(r.answer)), (dns.rcode.NOTAUTH, 0))
        r = dns.query.udp(dns.message.make_query("www.a.test", "A"), "127.0.0.1", port=self.port,
                          timeout=3)
        self.assertEqual(r.answer[0][0].address, "192.0.2.7")
        msgs = list(dns.query.xfr("127.0.0.1", "open.test", port=self.port, lifetime=10))
        self.assertEqual(msgs[0].answer[0].rdtype, dns.rdatatype.SOA)
        log = self.srv.log()
        self.assertIn('AXFR for "a.test" from [127.0.0.1].', log)
        self.assertIn("not signed", log)
        self.assertIn("signed with key other, not a key of the zone", log)
        for secret in (SECRET, SHA1_SECRET, OTHER_SECRET, STRANGER_SECRET):
            self.assertNotIn(secret, log + self.srv.debug_text())

    def test_notify_needs_the_zone_key(self):
        # From the zone's master (127.0.0.5): unsigned NOTAUTH, signed with
        # k256 taken and answered signed.
        q = dns.message.make_query("c.test", "SOA")
        q.flags = 0x0400
        q.set_opcode(dns.opcode.NOTIFY)
        r = udp_message(self.port, q.to_wire(), source="127.0.0.5")
        self.assertEqual(r[3] & 0x0F, dns.rcode.NOTAUTH)
        wire, q = signed_query("c.test", "SOA", "k256", SECRET, opcode=dns.opcode.NOTIFY)
        r = dns.message.from_wire(udp_message(self.port, wire, source="127.0.0.5"),
                                  keyring=keyring("k256", SECRET), request_mac=q.mac)
        self.assertEqual((r.rcode(), r.opcode()), (dns.rcode.NOERROR, dns.opcode.NOTIFY))
        self.assertTrue(r.had_tsig)
        self.assertIn('NOTIFY for "c.test" from [127.0.0.5].', self.srv.log())


if __name__ == "__main__":
    unittest.main()
