#!/usr/bin/env python3
"""Answering threads: how many run, and that a server answering on four
threads gives every client the answers one thread gives (sets, order of the
rotated sets, negative answers, referrals, other opcodes), with clients
spread over the threads' sockets."""

import os
import signal
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.opcode  # noqa: E402
import dns.query  # noqa: E402
import dns.rdatatype  # noqa: E402
import zonodtest  # noqa: E402

ZONE = """$ORIGIN example.test.
@       3600 IN SOA ns hostmaster 7 3600 600 86400 300
@       IN NS ns
ns      IN A 127.0.0.1
www     IN A 192.0.2.1
www     IN A 192.0.2.2
www     IN A 192.0.2.3
www     IN MX 10 mail
mail    IN A 192.0.2.25
alias   IN CNAME www
rr      IN A 192.0.2.11
rr      IN A 192.0.2.12
rr      IN A 192.0.2.13
sub     IN NS ns.sub
ns.sub  IN A 192.0.2.53
"""

# (name, type) asked by every client.
QUESTIONS = [
    ("www.example.test", "A"),
    ("www.example.test", "MX"),
    ("alias.example.test", "A"),
    ("nothere.example.test", "A"),      # NXDOMAIN with the SOA
    ("www.example.test", "TXT"),        # no data
    ("host.sub.example.test", "A"),     # referral
    ("example.test", "ANY"),
]


def start(threads, boot_extra=""):
    return zonodtest.start_server(boot_extra + "primary example.test db.example\noptions no-recursion\n",
                                  {"db.example": ZONE}, env={"ZONOD_ANSWER_THREADS": str(threads)})


def ask(sock, port, wire, timeout=3):
    sock.sendto(wire, ("127.0.0.1", port))
    sock.settimeout(timeout)
    return sock.recv(4096)


def summary(wire):
    """What must not change: header flags and rcode, and each section as a
    sorted list of record sets (name, type, ttl, sorted data)."""
    m = dns.message.from_wire(wire)
    sections = []
    for sec in (m.answer, m.authority, m.additional):
        sections.append(sorted((str(r.name), r.rdtype, r.ttl, tuple(sorted(x.to_text() for x in r)))
                               for r in sec))
    return (m.flags, m.rcode(), sections)


def query_wire(name, rdtype, qid=0x1000):
    q = dns.message.make_query(name, rdtype, use_edns=False)
    q.flags &= ~dns.flags.RD
    q.id = qid
    return q.to_wire()


class ThreadCount(unittest.TestCase):
    def tasks(self, srv):
        return len(os.listdir("/proc/%d/task" % srv.pid))

    def test_setting_and_default(self):
        # (environment default, boot file line, threads that answer)
        # (the boot file's number wins, above the default too)
        cases = [(4, "", 4), (4, "limit answer-threads 2\n", 2), (4, "limit answer-threads 1\n", 1),
                 (1, "", 1), (2, "limit answer-threads 3\n", 3)]
        tasks = {}
        for env, line, want in cases:
            with self.subTest(env=env, line=line):
                srv = start(env, line)
                self.addCleanup(srv.close)
                log = srv.log()
                if want == 1:
                    self.assertNotIn("answering on", log)
                else:
                    self.assertIn("answering on %d threads" % want, log)
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as c:
                    got = ask(c, srv.port, query_wire("www.example.test", "A"))
                self.assertEqual(dns.message.from_wire(got).rcode(), 0)
                # TCP is answered by the main loop: once it has answered, its
                # first pass (which starts the maintenance timer's thread)
                # is over, and the count holds every thread but the answering
                # ones that the setting adds.
                q = dns.message.make_query("www.example.test", "A", use_edns=False)
                self.assertEqual(dns.query.tcp(q, "127.0.0.1", port=srv.port, timeout=5).rcode(), 0)
                tasks[want] = self.tasks(srv)
                # The threads end with the server, which exits cleanly.
                self.assertEqual(srv.stop(), 0)
        # One thread more per answering thread, nothing else.
        self.assertEqual(tasks[4] - tasks[1], 3)
        self.assertEqual(tasks[2] - tasks[1], 1)
        self.assertEqual(tasks[3] - tasks[1], 2)


class SameAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.one = start(1)
        cls.four = start(4)

    @classmethod
    def tearDownClass(cls):
        cls.one.close()
        cls.four.close()

    def test_many_clients_get_the_single_thread_answers(self):
        want = {}
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(s.close)
        for name, rdtype in QUESTIONS:
            want[(name, rdtype)] = summary(ask(s, self.one.port, query_wire(name, rdtype)))
        # Other opcodes go through the main thread: the same answer too.
        status = dns.message.make_query("www.example.test", "A", use_edns=False)
        status.set_opcode(dns.opcode.STATUS)
        status.id = 0x1000
        want["status"] = summary(ask(s, self.one.port, status.to_wire()))
        questions = [(q, query_wire(*q)) for q in QUESTIONS] + [("status", status.to_wire())]

        failures = []
        lock = threading.Lock()

        def client():
            # A socket of its own: its own source port, so the kernel picks
            # a thread's socket for it.
            c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                for _ in range(10):
                    for key, wire in questions:
                        try:
                            got = summary(ask(c, self.four.port, wire))
                        except socket.timeout:
                            got = "timeout"
                        if got != want[key]:
                            with lock:
                                failures.append((key, got))
            finally:
                c.close()

        clients = [threading.Thread(target=client) for _ in range(24)]
        for t in clients:
            t.start()
        for t in clients:
            t.join(120)
        self.assertEqual([t for t in clients if t.is_alive()], [], "clients still asking after 120 s")
        self.assertEqual(failures[:5], [])

    def test_rotation_moves_on_across_clients_as_with_one_thread(self):
        # Each question from a new socket (so from all threads in turn): the
        # first address of the set moves on by one per answer, in the order
        # a single thread gives.
        def firsts(port, n):
            out = []
            for i in range(n):
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as c:
                    m = dns.message.from_wire(ask(c, port, query_wire("rr.example.test", "A", 0x2000 + i)))
                    out.append(m.answer[0][0].to_text() if m.answer else None)
            return out

        single = firsts(self.one.port, 6)
        threaded = firsts(self.four.port, 6)
        self.assertEqual(len(set(single[:3])), 3, single)
        self.assertEqual(single[:3], single[3:], single)
        # The two servers start from the same set order, and neither was
        # asked for this set before.
        self.assertEqual(threaded, single)


class Bursts(unittest.TestCase):
    def test_a_burst_to_one_socket_waits_for_its_thread(self):
        # One client's queries all come to one socket of the group (the
        # kernel picks it by a hash of the client's address and port).  While
        # the server is held up, a burst of a thousand waits in that socket
        # and is answered whole afterwards; a socket's default buffer holds
        # a few hundred.
        with open("/proc/sys/net/core/rmem_max", encoding="ascii") as f:
            if int(f.read()) < 1 << 20:
                self.skipTest("net.core.rmem_max is below 1 MiB")
        srv = start(4)
        self.addCleanup(srv.close)
        count = 1000
        c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(c.close)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 21)
        c.connect(("127.0.0.1", srv.port))
        os.kill(srv.pid, signal.SIGSTOP)
        try:
            for i in range(count):
                c.send(query_wire("www.example.test", "A", qid=i))
        finally:
            os.kill(srv.pid, signal.SIGCONT)
        ids = set()
        c.settimeout(3)
        try:
            while len(ids) < count:
                ids.add(dns.message.from_wire(c.recv(4096)).id)
        except socket.timeout:
            pass
        self.assertEqual(len(ids), count)


if __name__ == "__main__":
    unittest.main()
