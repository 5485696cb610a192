"""zonod95 as master: zone transfers (AXFR) it sends, read by kdig, by raw
sockets of this test and by independent secondaries (knotd, nsd) that
fetch the zone from it; a large transfer to a receiver that reads slowly
while UDP queries go on being answered and a second transfer runs.

Everything talks to 127.0.0.1 on free ports; the secondaries run from
temporary directories and are ended by their pid."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402

import dns.rdatatype  # noqa: E402

ORIGIN = "xfr.test"
ZONE_FILE = "db.xfr"
T_SOA, T_IXFR, T_AXFR = 6, 251, 252
QR, AA = 0x8000, 0x0400
XFR_OUT_MAX = 128  # transfers the server sends at once


def expected_records():
    """The zone file's records that a transfer carries: everything but the
    data hidden below the delegation sub (its glue goes out)."""
    recs = bbutil.zone_file_records(os.path.join(bbutil.ZONES, ZONE_FILE), ORIGIN)
    return {r for r in recs if r[0] != "hidden.sub.xfr.test."}


def read_transfer(sock, timeout=10.0):
    """Reads length-prefixed messages until the second SOA answer or the
    end of the stream; returns (messages, closed_after)."""
    sock.settimeout(timeout)
    msgs = []
    soas = 0
    while True:
        m = bbutil.tcp_read_message(sock)
        if m is None:
            return msgs, True
        msgs.append(m)
        if len(msgs) > 1 and m == msgs[0]:
            soas += 1
        if soas:
            break
    try:
        rest = sock.recv(1)
    except socket.timeout:
        rest = None
    return msgs, rest == b""


def axfr_query(qid, origin=ORIGIN):
    return bbutil.raw_header(qid=qid) + bbutil.question(origin, T_AXFR)


def send_framed(sock, wire):
    sock.sendall(struct.pack("!H", len(wire)) + wire)


class OneAnswerMaster(bbutil.ServerCase):
    """A receiver named by xfr-one-answer gets one record per message."""
    BOOT = ["primary %s %s" % (ORIGIN, ZONE_FILE), "xfr-one-answer 127.0.0.1"]
    FILES = [ZONE_FILE]

    def test_every_message_is_an_answer_with_one_record(self):
        with bbutil.tcp_connect(self.port) as s:
            send_framed(s, axfr_query(0x5151))
            msgs, closed = read_transfer(s)
        self.assertGreater(len(msgs), 2)
        first, last = msgs[0], msgs[-1]
        self.assertEqual(first, last, "the closing SOA answer repeats the first byte for byte")
        self.assertTrue(closed, "the server closes the connection after the transfer")
        for i, m in enumerate(msgs):
            r = bbutil.Reply(m)
            self.assertEqual(r.id, 0x5151, "message %d" % i)
            self.assertTrue(r.flagword & QR and r.flagword & AA, "message %d: %r" % (i, r))
            self.assertEqual((r.opcode, r.rcode), (0, 0), "message %d" % i)
            self.assertEqual(r.ancount, 1, "message %d: one record" % i)
        self.assertEqual(bbutil.Reply(first).counts, (1, 1, 0, 0))
        soa = bbutil.Reply(first).records("answer", "SOA")
        self.assertEqual(len(soa), 1)
        self.assertEqual(soa[0].serial, 2026052501)
        middle = [bbutil.Reply(m) for m in msgs[1:-1]]
        self.assertTrue(all(r.counts == (0, 1, 0, 0) for r in middle), middle)
        self.assertEqual(len(middle), len(expected_records()) - 1)   # the SOA goes first and last
        self.assertTrue(self.srv.wait_log('zone transfer of "xfr.test" to [127.0.0.1].'),
                        self.srv.log_text())


class Master(bbutil.ServerCase):
    BOOT = ["primary %s %s" % (ORIGIN, ZONE_FILE)]
    FILES = [ZONE_FILE]

    def test_messages_are_packed_answers(self):
        with bbutil.tcp_connect(self.port) as s:
            send_framed(s, axfr_query(0x5151))
            msgs, closed = read_transfer(s)
        self.assertTrue(closed)
        self.assertEqual(msgs[0], msgs[-1])
        self.assertEqual(bbutil.Reply(msgs[0]).counts, (1, 1, 0, 0))
        middle = [bbutil.Reply(m) for m in msgs[1:-1]]
        for i, r in enumerate(middle):
            self.assertEqual(r.id, 0x5151, "message %d" % i)
            self.assertTrue(r.flagword & QR and r.flagword & AA, "message %d: %r" % (i, r))
            self.assertEqual((r.opcode, r.rcode, r.qdcount, r.nscount, r.arcount), (0, 0, 0, 0, 0))
        self.assertEqual(sum(r.ancount for r in middle), len(expected_records()) - 1)
        self.assertEqual(len(middle), 1, "the small zone fits one message")

    def test_ixfr_gets_the_whole_zone(self):
        # The client's SOA in the authority section, serial 1.
        soa_rr = (bbutil.wire_name(ORIGIN) + struct.pack("!HHIH", T_SOA, 1, 0, 22) +
                  b"\0\0" + struct.pack("!IIIII", 1, 0, 0, 0, 0))
        wire = bbutil.raw_header(qid=0x1995, ns=1) + bbutil.question(ORIGIN, T_IXFR) + soa_rr
        with bbutil.tcp_connect(self.port) as s:
            send_framed(s, wire)
            msgs, _ = read_transfer(s)
        first = bbutil.Reply(msgs[0])
        self.assertEqual(msgs[0], msgs[-1])
        self.assertEqual((first.id, first.rcode, first.counts), (0x1995, 0, (1, 1, 0, 0)))
        self.assertEqual(struct.unpack("!H", msgs[0][12 + len(bbutil.wire_name(ORIGIN)):][:2])[0],
                         T_IXFR, "the question is the request's")
        self.assertEqual(sum(bbutil.Reply(m).ancount for m in msgs) - 1, len(expected_records()))
        # Over UDP: the SOA alone.
        r = bbutil.ask_raw(self.port, wire)
        self.assertEqual((r.rcode, r.flag("AA")), (0, True), repr(r))
        self.assertEqual([x.serial for x in r.records("answer", "SOA")], [2026052501])
        self.assertEqual(r.ancount, 1)

    def test_kdig_reads_the_zone_with_the_glue_rules(self):
        p = bbutil.kdig(self.port, ORIGIN, "AXFR")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        rows = [line.split() for line in p.stdout.splitlines() if line and not line.startswith(";")]
        self.assertEqual(rows[0], rows[-1])
        self.assertEqual(rows[0][3], "SOA")
        counts = [line for line in p.stdout.splitlines() if line.startswith(";; Received")]
        self.assertEqual(len(counts), 1, p.stdout)
        messages, records = (int(x) for x in
                             counts[0].split("(")[1].replace(" messages,", "").split()[:2])
        self.assertEqual(messages, 3, "SOA, the records, SOA: " + counts[0])
        self.assertEqual(records, len(rows))
        owners = {(r[0], r[3], r[-1]) for r in rows}
        # the delegation sub has its server inside: its address goes out as glue
        self.assertIn(("sub.xfr.test.", "NS", "ns2.sub.xfr.test."), owners)
        self.assertIn(("ns2.sub.xfr.test.", "A", "192.0.2.53"), owners)
        self.assertIn(("sub.xfr.test.", "NS", "ns.elsewhere.example."), owners)
        # nothing else below the delegation
        self.assertNotIn("hidden.sub.xfr.test.", {r[0] for r in rows})
        # the glue goes out once: the apex NS naming the same server sends none
        self.assertEqual(sum(1 for r in rows if r[0] == "ns2.sub.xfr.test."), 1)
        # the delegation out names a server of the zone itself: no extra copy
        self.assertEqual(sum(1 for r in rows if r[0] == "ns1.xfr.test."), 1)

    def test_transfer_gives_the_zone_files_records(self):
        self.assertEqual(bbutil.axfr_records(self.port, ORIGIN), expected_records())

    def test_refused_request_keeps_the_connection_usable(self):
        # a name that is no zone's top is refused over the same connection
        with bbutil.tcp_connect(self.port) as s:
            send_framed(s, axfr_query(0x0101, "www.xfr.test"))
            r = bbutil.Reply(bbutil.tcp_read_message(s))
            self.assertEqual((r.id, r.rcode, r.ancount), (0x0101, 5, 0))
            send_framed(s, axfr_query(0x0102))
            msgs, _ = read_transfer(s)
        self.assertEqual(sum(bbutil.Reply(m).ancount for m in msgs) - 1, len(expected_records()))


class Secondaries(unittest.TestCase):
    """knotd and nsd, configured as they come (EDNS queries; nsd asks IXFR
    first), fetch the zone from zonod95 and serve all of it."""

    @classmethod
    def setUpClass(cls):
        cls.srv = bbutil.start_zonod(["primary %s %s" % (ORIGIN, ZONE_FILE)], [ZONE_FILE])

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()

    def check_secondary(self, port, log_text):
        probe = bbutil.make_query(ORIGIN, "SOA")

        def has_zone():
            data = bbutil.udp_exchange(port, probe, timeout=0.3)
            return data is not None and bbutil.Reply(data).rcode == 0 and bbutil.Reply(data).ancount
        self.assertTrue(bbutil.wait_until(has_zone, 20), "no zone at the secondary:\n" + log_text())
        self.assertEqual(bbutil.axfr_records(port, ORIGIN), expected_records())

    def test_knotd(self):
        knot = Knotd(self.srv.port)
        self.addCleanup(knot.cleanup)
        knot.start()
        self.check_secondary(knot.port, knot.log_text)
        self.assertIn("AXFR, incoming, remote 127.0.0.1@%d, finished" % self.srv.port, knot.log_text())
        self.assertNotIn("FORMERR", knot.log_text())

    def test_nsd(self):
        tmp = tempfile.mkdtemp(prefix="nsd-sec-")
        self.addCleanup(shutil.rmtree, tmp, True)
        nsd = bbutil.Nsd([(ORIGIN, os.path.join(tmp, "xfr.test.zone"))], zone_options=[
            "request-xfr: 127.0.0.1@%d NOKEY" % self.srv.port,
            "allow-notify: 127.0.0.1 NOKEY",
            "provide-xfr: 127.0.0.1 NOKEY"])
        self.addCleanup(nsd.cleanup)
        nsd.start()
        self.check_secondary(nsd.port, nsd.log_text)


class Knotd:
    """knotd as a secondary of the master on 127.0.0.1@master_port, from a
    temporary directory, with the remote in its default settings (its SOA
    and AXFR queries carry an OPT record)."""

    def __init__(self, master_port):
        self.binary = bbutil.require_tool("knotd")
        self.tmp = tempfile.mkdtemp(prefix="knot-sec-")
        self.master_port = master_port
        self.proc = None
        self.port = None
        self.logf = None

    def start(self):
        for _ in range(3):
            self.port = bbutil.free_port()
            conf = os.path.join(self.tmp, "knot.conf")
            with open(conf, "w", encoding="ascii") as f:
                f.write(self.conf_text())
            self.logf = open(os.path.join(self.tmp, "knot.log"), "w", encoding="utf-8")
            self.proc = subprocess.Popen([self.binary, "-c", conf], cwd=self.tmp,
                                         stdin=subprocess.DEVNULL, stdout=self.logf,
                                         stderr=subprocess.STDOUT)
            if bbutil.wait_until(lambda: self.proc.poll() is not None or
                                 "server started" in self.log_text(), bbutil.START_TIMEOUT):
                if self.proc.poll() is None:
                    return self
            self.stop()
        raise RuntimeError("knotd did not start; log:\n" + self.log_text())

    def conf_text(self):
        return KNOT_CONF % {"dir": self.tmp, "port": self.port, "master": self.master_port,
                            "origin": ORIGIN}

    def log_text(self):
        try:
            with open(os.path.join(self.tmp, "knot.log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        bbutil.stop_process(self.proc)
        if self.logf:
            self.logf.close()
            self.logf = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


KNOT_CONF = """\
server:
    listen: 127.0.0.1@%(port)d
    rundir: %(dir)s
    pidfile: %(dir)s/knot.pid
control:
    listen: %(dir)s/knot.sock
log:
  - target: stderr
    any: info
database:
    storage: %(dir)s
remote:
  - id: master
    address: 127.0.0.1@%(master)d
acl:
  - id: local
    address: 127.0.0.1
    action: [transfer, notify]
template:
  - id: default
    storage: %(dir)s
    zonefile-sync: -1
    zonefile-load: none
    journal-content: none
zone:
  - domain: %(origin)s
    master: master
    acl: local
"""


# ---------------------------------------------------------------- a large zone

BIG_ORIGIN = "big.test"
BIG_RECORDS = 12000


def big_zone():
    lines = ["@ 3600 IN SOA ns.big.test. h.big.test. 7 3600 900 1209600 300",
             "@ 3600 IN NS ns", "ns 3600 IN A 192.0.2.1",
             "multi 3600 IN A 192.0.2.11", "multi 3600 IN A 192.0.2.12",
             "multi 3600 IN A 192.0.2.13"]
    lines += ["h%d 3600 IN A 10.%d.%d.%d" % (i, i >> 16, (i >> 8) & 255, i & 255)
              for i in range(BIG_RECORDS)]
    return "\n".join(lines) + "\n"


class LargeTransfer(bbutil.ServerCase):
    BOOT = ["primary %s db.big" % BIG_ORIGIN]
    FILES = []
    EXTRA_FILES = {"db.big": big_zone()}

    def test_slow_receiver_stalls_neither_answers_nor_another_transfer(self):
        records = BIG_RECORDS + 6          # the SOA included
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        s.settimeout(5)
        s.connect((bbutil.LOOPBACK, self.port))
        send_framed(s, axfr_query(0x7777, BIG_ORIGIN))
        buf = b""
        # Read slowly (4 KiB every 50 ms) for two seconds; every 100 ms ask
        # over UDP (the three addresses of multi are rotated: a change of the
        # tree) and expect the answer within a second.
        slowest = 0.0
        end = time.monotonic() + 2.0
        n = 0
        while time.monotonic() < end:
            buf += s.recv(4096)
            n += 1
            if n % 2 == 0:
                for name, count in (("multi.big.test", 3), ("h42.big.test", 1)):
                    t = time.monotonic()
                    r = bbutil.ask_raw(self.port, bbutil.make_query(name, "A"), timeout=1.0)
                    slowest = max(slowest, time.monotonic() - t)
                    self.assertIsNotNone(r, "no answer within a second to %s during the transfer" % name)
                    self.assertEqual(r.ancount, count, repr(r))
            time.sleep(0.05)
        # ... and a second transfer goes through at full speed meanwhile.
        got = bbutil.axfr_records(self.port, BIG_ORIGIN, timeout=30)
        self.assertEqual(len(got), records)
        self.assertIn(("h%d.big.test." % (BIG_RECORDS - 1), 3600, "A", "10.0.46.223"), got)

        # Now read the rest of the slow transfer.
        slow_part = len(buf)
        first_len = struct.unpack("!H", buf[:2])[0]
        first = buf[2:2 + first_len]
        s.settimeout(20)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            buf += chunk
        msgs = []
        at = 0
        while at + 2 <= len(buf):
            length = struct.unpack("!H", buf[at:at + 2])[0]
            msgs.append(buf[at + 2:at + 2 + length])
            at += 2 + length
        self.assertEqual(at, len(buf), "the stream ends after a whole message")
        self.assertLess(slow_part, len(buf) // 2, "most of it was still to come meanwhile")
        self.assertEqual(msgs[0], first)
        self.assertEqual(msgs[-1], first)
        # The SOA answer first and last, the records packed between.
        self.assertEqual(sum(struct.unpack("!H", m[6:8])[0] for m in msgs[1:-1]), records - 1)
        self.assertLess(len(msgs), records // 50)
        self.assertTrue(all(m[:2] == b"\x77\x77" for m in msgs))
        self.assertLess(slowest, 1.0)

    def test_transfers_beyond_the_limit_are_refused(self):
        # 32 receivers that read nothing after the first message hold their
        # transfers; the 33rd is refused, and once they are gone transfers
        # go through again.
        held = []
        self.addCleanup(lambda: [h.close() for h in held])
        for i in range(XFR_OUT_MAX):
            h = bbutil.tcp_connect(self.port)
            h.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            held.append(h)
            send_framed(h, axfr_query(0x1000 + i, BIG_ORIGIN))
            first = bbutil.tcp_read_message(h)
            self.assertIsNotNone(first)
            self.assertEqual(bbutil.Reply(first).id, 0x1000 + i)
        r = bbutil.ask_raw(self.port, axfr_query(0x2000, BIG_ORIGIN), tcp=True)
        self.assertIsNotNone(r)
        self.assertEqual((r.rcode, r.ancount), (5, 0), repr(r))
        self.assertTrue(self.srv.wait_log('startxfr(big.test -> [127.0.0.1].'), self.srv.log_text()[-2000:])
        for h in held:
            h.close()
        held.clear()

        def transfer_goes_through():
            with bbutil.tcp_connect(self.port) as s:
                send_framed(s, axfr_query(0x3000, BIG_ORIGIN))
                first = bbutil.Reply(bbutil.tcp_read_message(s))
                return first.rcode == 0 and first.ancount == 1
        self.assertTrue(bbutil.wait_until(transfer_goes_through, 20), self.srv.log_text()[-2000:])


if __name__ == "__main__":
    unittest.main()
