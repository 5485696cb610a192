"""The server's sockets, main loop and command line, against the real
binary: wake-up and malformed datagrams, TCP framing, pipelining, slow
clients, a second server on a taken port, debug and port options, usage
errors and stopping by signal."""

import os
import select
import signal
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zonodtest  # noqa: E402
from zonodtest import frame, recv_exact, recv_framed, tcp_exchange, udp_exchange  # noqa: E402

import dns.message  # noqa: E402

USAGE = "Usage: zonod [-d #] [-q] [-r] [-p port[/localport]] [[-b] bootfile]\n"


def query(qid, name="skeleton.test.", rdtype="A"):
    q = dns.message.make_query(name, rdtype)
    q.id = qid
    return q.to_wire()


def answer_id(wire):
    return struct.unpack(">H", wire[:2])[0]


def is_response(wire):
    return len(wire) >= 12 and (wire[2] & 0x80) != 0


class Base(unittest.TestCase):
    args = ()

    def setUp(self):
        self.srv = zonodtest.Server(args=self.args)
        self.addCleanup(self.srv.close)
        self.srv.start()
        self.port = self.srv.port

    def assertServing(self, qid=0x5151):
        ans = udp_exchange(self.port, query(qid), timeout=3)
        self.assertIsNotNone(ans, "no answer over UDP")
        self.assertTrue(is_response(ans))
        self.assertEqual(answer_id(ans), qid)

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        self.addCleanup(s.close)
        return s


class Datagrams(Base):
    args = ("-d", "1")

    def test_wakeup_datagram_is_ignored_and_short_ones_dropped(self):
        # One zero byte wakes the loop and is not even traced; other
        # datagrams under 12 bytes are traced and dropped; none is answered.
        cases = [b"\x00", b"\x01", b"\x00\x00", b"\x12\x34\x01", bytes(range(11))]
        for data in cases:
            self.assertIsNone(udp_exchange(self.port, data, timeout=0.4), data)
        self.assertServing()
        trace = self.srv.debug_text()
        lens = [int(line.split(", len ")[1].split(";")[0])
                for line in trace.splitlines() if line.startswith("datagram from ")]
        # The zero byte is the only datagram missing from the trace.
        self.assertEqual(lens.count(1), 1)
        self.assertIn(2, lens)
        self.assertIn(3, lens)
        self.assertIn(11, lens)

    def test_response_datagram_gets_no_answer(self):
        resp = bytearray(query(0x2222))
        resp[2] |= 0x80
        self.assertIsNone(udp_exchange(self.port, bytes(resp), timeout=0.5))
        self.assertServing()


class TcpFraming(Base):
    def test_short_messages(self):
        # (bytes sent after the length, error header expected)
        cases = [
            (b"\xab\xcd\x01\x00\x00", True),   # the five-byte case
            (b"\x01\x02\x03", True),
            (bytes(11), True),
            (b"\x01\x02", False),              # too short even for an id
            (b"", False),
        ]
        for body, answered in cases:
            s = self.connect()
            s.sendall(frame(body))
            got = recv_framed(s)
            if not answered:
                self.assertIsNone(got, body)
                continue
            self.assertIsNotNone(got, body)
            self.assertEqual(len(got), 12, body)
            self.assertEqual(got[:2], body[:2])
            self.assertTrue(got[2] & 0x80)          # QR
            self.assertTrue(got[3] & 0x80)          # RA: recursion is on
            self.assertEqual(got[3] & 0x0F, 2)      # SERVFAIL
            self.assertEqual(got[4:], bytes(8))     # no counts
            self.assertEqual(recv_exact(s, 1), b"", "connection not closed")
        self.assertServing()

    def test_prefix_one_byte_at_a_time(self):
        s = self.connect()
        q = frame(query(0x0A0B))
        for piece in (q[:1], q[1:2], q[2:9], q[9:]):
            s.sendall(piece)
            time.sleep(0.3)
        got = recv_framed(s)
        self.assertIsNotNone(got)
        self.assertTrue(is_response(got))
        self.assertEqual(answer_id(got), 0x0A0B)

    def test_pipelined_requests_answered_in_order(self):
        answers = tcp_exchange(self.port, frame(query(1)) + frame(query(2, "other.test.")), count=2)
        self.assertEqual([answer_id(a) for a in answers], [1, 2])
        self.assertTrue(all(is_response(a) for a in answers))

    def test_silent_clients_do_not_stop_the_loop(self):
        idle = self.connect()            # says nothing
        half = self.connect()
        half.sendall(b"\x00")            # half a length prefix, then silence
        part = self.connect()
        part.sendall(b"\x00\x40" + bytes(10))  # 10 of 64 announced bytes
        self.assertServing(0x7001)
        answers = tcp_exchange(self.port, frame(query(0x7002)), timeout=3)
        self.assertEqual([answer_id(a) for a in answers], [0x7002])
        # The peers that close get their connections closed too.
        for s in (idle, half, part):
            s.close()
        self.assertServing(0x7003)


class NonReadingClient(Base):
    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.srv.pid))

    def test_client_that_never_reads_cannot_stall_the_loop(self):
        # A client pipelines requests but reads no answer: once its receive
        # buffer and the server's send buffer are full, the server gives up
        # on it after a bounded wait and closes it, and keeps serving others.
        base = self.fds()
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        s.connect(("127.0.0.1", self.port))
        s.setblocking(False)
        burst = b"".join(frame(query(i & 0xFFFF)) for i in range(4000))
        sent, end = 0, time.monotonic() + 3
        while sent < len(burst) and time.monotonic() < end:
            try:
                sent += s.send(burst[sent:sent + 65536])
            except BlockingIOError:
                time.sleep(0.05)
        started = time.monotonic()
        self.assertIsNotNone(udp_exchange(self.port, query(0x5EED), timeout=12),
                             "loop stalled by a client that does not read")
        self.assertLess(time.monotonic() - started, 12)
        # Without reading anything, the connection goes away on the server.
        self.assertTrue(zonodtest.wait_until(lambda: self.fds() <= base, 30),
                        "connection of the stalled client left open")
        self.assertServing(0x5EEE)


class RecursionOff(Base):
    args = ("-r",)

    def test_error_header_without_ra(self):
        got = tcp_exchange(self.port, frame(b"\x44\x55\x01\x80\x00"))
        self.assertEqual(len(got), 1)
        self.assertEqual(got[0][:2], b"\x44\x55")
        self.assertFalse(got[0][3] & 0x80)
        self.assertEqual(got[0][3] & 0x0F, 2)


class Signals(unittest.TestCase):
    def test_stop_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            srv = zonodtest.Server()
            self.addCleanup(srv.close)
            srv.start()
            self.assertEqual(srv.stop(sig), 0, sig)
            self.assertIn("zonod95: service stopped", srv.log())

    def test_hangup_keeps_serving(self):
        srv = zonodtest.Server()
        self.addCleanup(srv.close)
        srv.start()
        srv.proc.send_signal(signal.SIGHUP)
        time.sleep(0.3)
        self.assertTrue(srv.running())
        ans = udp_exchange(srv.port, query(0x3131), timeout=3)
        self.assertIsNotNone(ans)
        self.assertEqual(srv.stop(), 0)


class CommandLine(unittest.TestCase):
    def test_bad_command_lines(self):
        for argv in (["-x"], ["-qz"], ["-p"], ["-b"], ["-p", "abc"], ["-p", "53/"],
                     ["-p", "70000"], ["-d", "2", "-y"]):
            srv = zonodtest.Server(argv=argv)
            self.addCleanup(srv.close)
            status, _out, err = srv.run(timeout=10)
            self.assertEqual(status, 1, argv)
            self.assertIn(USAGE, err, argv)

    def test_debug_levels(self):
        # (arguments after -p, debug file expected, level line)
        cases = [
            (["-d"], "Debug turned ON, Level 1\n"),
            (["-d", "3"], "Debug turned ON, Level 3\n"),
            (["-d", "0"], "Debug turned ON, Level 1\n"),
            (["-qd", "2"], "Debug turned ON, Level 2\n"),
            (["-d", "-q"], None),
        ]
        for args, line in cases:
            srv = zonodtest.Server(args=args)
            self.addCleanup(srv.close)
            srv.start()
            text = srv.debug_text()
            if line is None:
                self.assertFalse(os.path.exists(srv.debug_path), args)
            else:
                self.assertTrue(text.startswith(line), (args, text[:80]))
                self.assertIn("bootfile = %s" % os.path.join(srv.windir, "ZONOD.BOOT"), text)
            self.assertEqual(srv.stop(), 0)

    def test_port_and_local_port(self):
        other = zonodtest.free_port()
        srv = zonodtest.Server(port_arg=False)
        srv.argv = ["-p", "%d/%d" % (other, srv.port)]
        self.addCleanup(srv.close)
        srv.start()
        ans = udp_exchange(srv.port, query(0x1054), timeout=3)
        self.assertIsNotNone(ans)
        self.assertEqual(answer_id(ans), 0x1054)
        self.assertEqual(len(tcp_exchange(srv.port, frame(query(0x1055)))), 1)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", other), timeout=2).close()

    def test_boot_file_argument(self):
        srv = zonodtest.Server(args=["-d", "1", "-b", "/nonexistent/boot.file"], boot=None)
        self.addCleanup(srv.close)
        srv.spawn()
        self.assertTrue(zonodtest.wait_until(
            lambda: "bootfile = /nonexistent/boot.file" in srv.debug_text(), 10))

    def test_unwritable_log_does_not_stop_the_server(self):
        srv = zonodtest.Server(args=["-d", "1"])
        self.addCleanup(srv.close)
        os.rmdir(srv.sysdir)          # no system directory: no log, no debug file
        srv.spawn()
        ans = zonodtest.wait_until(lambda: udp_exchange(srv.port, query(0x6060), timeout=0.3), 10)
        self.assertTrue(ans)
        self.assertEqual(srv.stop(), 0)


class DescriptorShortage(unittest.TestCase):
    def test_idle_connections_make_room(self):
        # One listening address, so that the server's own descriptors do
        # not depend on the addresses of the machine.
        srv = zonodtest.Server(nofile=20, boot="listen-on 127.0.0.1\n")
        self.addCleanup(srv.close)
        srv.start()
        oldest = socket.create_connection(("127.0.0.1", srv.port), timeout=5)
        self.addCleanup(oldest.close)
        time.sleep(1.5)
        conns = []
        # Room for a few connections only (about 12 descriptors are the
        # server's own); the rest wait in the listen backlog of 5.
        for _ in range(12):
            c = socket.create_connection(("127.0.0.1", srv.port), timeout=20)
            self.addCleanup(c.close)
            conns.append(c)
        # The newest waits in the backlog until the sweep frees descriptors.
        conns[-1].sendall(frame(query(0x4d46)))
        got = recv_framed(conns[-1])
        self.assertIsNotNone(got, "newest connection never served")
        self.assertEqual(answer_id(got), 0x4d46)
        self.assertEqual(recv_exact(oldest, 1), b"", "oldest idle connection not closed")
        self.assertIsNotNone(udp_exchange(srv.port, query(0x4d47), timeout=3))
        # Peers that close free their descriptors (the leak checker of a
        # sanitizer build needs a few at exit).
        base = len(os.listdir("/proc/%d/fd" % srv.pid))
        for c in conns + [oldest]:
            c.close()
        self.assertTrue(zonodtest.wait_until(
            lambda: len(os.listdir("/proc/%d/fd" % srv.pid)) <= base - 8, 10))
        self.assertEqual(srv.stop(), 0)


    def test_full_read_set_never_strands_a_connection(self):
        # More connections than the 512 sockets the loop watches (the
        # listening socket and at least two UDP sockets among them): a
        # connection that does not fit displaces the oldest idle one, or is
        # closed at once; none is left open unwatched.
        srv = zonodtest.Server(nofile=4096)
        self.addCleanup(srv.close)
        srv.start()
        conns = []
        for _ in range(530):
            c = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
            self.addCleanup(c.close)
            conns.append(c)
        time.sleep(1.5)
        newcomer = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
        self.addCleanup(newcomer.close)
        newcomer.sendall(frame(query(0x5121)))
        got = recv_framed(newcomer)
        self.assertIsNotNone(got, "no room made for a new connection")
        self.assertEqual(answer_id(got), 0x5121)
        closed = 0
        for c in conns:
            r, _, _ = select.select([c], [], [], 0)
            if r and c.recv(1, socket.MSG_DONTWAIT) == b"":
                closed += 1
        self.assertLessEqual(len(conns) - closed, 512 - 3 - 1)
        self.assertEqual(recv_exact(conns[0], 1), b"", "oldest idle connection not displaced")
        self.assertIsNotNone(udp_exchange(srv.port, query(0x5122), timeout=3))
        self.assertEqual(srv.stop(), 0)


class SecondServer(unittest.TestCase):
    def test_port_in_use(self):
        first = zonodtest.Server()
        self.addCleanup(first.close)
        first.start()
        pid_text = first.pid_file()
        self.assertEqual(pid_text, "%d\n" % first.pid)
        second = zonodtest.Server(root=first.root, port=first.port, boot=None)
        started = time.monotonic()
        status, _out, err = second.run(timeout=60)
        elapsed = time.monotonic() - started
        self.assertEqual(status, 1)
        self.assertGreaterEqual(elapsed, 14.0)   # 6 attempts, 3 seconds apart
        self.assertLess(elapsed, 30.0)
        self.assertIn("There may be a name server already running", first.log())
        # On the terminal at once, and with the reason at the end.
        self.assertEqual(err.splitlines(), [
            "zonod95: TCP port %d on 127.0.0.1 is in use; trying again for 15 seconds" % first.port,
            "zonod95: cannot bind TCP port %d on 127.0.0.1: Address already in use "
            "(is another name server running?)" % first.port])
        # The second server never wrote the PID file.
        self.assertEqual(first.pid_file(), pid_text)
        self.assertIsNotNone(udp_exchange(first.port, query(0x0606), timeout=3))
        self.assertEqual(first.stop(), 0)
        self.assertFalse(os.path.exists(first.pid_path), "PID file left after a clean stop")

    def test_taken_port_is_drawn_again(self):
        # Another socket takes the port the harness drew before the server
        # binds it: start() runs the server again on a fresh port, so a
        # parallel run does not fail the test.  Once the test has read the
        # port (it may have written it into a file) it stays.
        for kind, also in ((socket.SOCK_STREAM, True), (socket.SOCK_DGRAM, False)):
            with self.subTest(kind=kind):
                srv = zonodtest.Server()
                self.addCleanup(srv.close)
                drawn = srv._port
                taken = socket.socket(socket.AF_INET, kind)
                self.addCleanup(taken.close)
                taken.bind(("127.0.0.1", drawn))
                if kind == socket.SOCK_STREAM:
                    taken.listen(1)
                srv.start()
                self.assertNotEqual(srv.port, drawn)
                self.assertEqual(srv.log().count("starting."), 1)   # the failed run's log is gone
                self.assert_answers(srv.port)
                self.assertEqual(srv.stop(), 0)
        srv = zonodtest.Server()
        self.addCleanup(srv.close)
        held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(held.close)
        held.bind(("127.0.0.1", srv.port))
        with self.assertRaises(AssertionError):
            srv.start()
        self.assertIn("cannot bind UDP port %d on 127.0.0.1: Address already in use" % srv.port, srv.stderr_text())

    def assert_answers(self, port):
        ans = udp_exchange(port, query(0x0707), timeout=3)
        self.assertTrue(ans is not None and answer_id(ans) == 0x0707, ans)


if __name__ == "__main__":
    unittest.main()
