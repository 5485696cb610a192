"""EDNS as the server asks other servers, and as peers ask it: recursion
through a private hierarchy of nsd and knotd that takes answers above 512
bytes over UDP; servers that answer FORMERR to EDNS or drop EDNS queries
(asked again without, and remembered); a server listed in "noedns"; the
client cookies of the server's queries; and unbound (defaults) in front of
the server as its authoritative source.

Runs inside a network namespace of its own (skipped where one cannot be
made)."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dns.edns  # noqa: E402
import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.rcode  # noqa: E402
import dns.rdatatype  # noqa: E402

import hierarchy  # noqa: E402
from hierarchy import reply_to, rrset  # noqa: E402
import rworld  # noqa: E402
from rworld import zone  # noqa: E402

LOOP = "127.0.0.1"
MAIN, AUTH = 540, 541
COOKIE = 10
BIG_TXT = "".join('big\tIN\tTXT\t"%s"\n' % (("%02d" % i) * 40) for i in range(12))   # ~1000 bytes

HINTS = ".\t3600000\tIN\tNS\ta.root.\na.root.\t3600000\tIN\tA\t127.0.0.2\n"
ROOT = zone(".", """
@\tIN\tNS\ta.root.
a.root.\tIN\tA\t127.0.0.2
n.\tIN\tNS\tns.n.
ns.n.\tIN\tA\t127.0.0.3
k.\tIN\tNS\tns.k.
ns.k.\tIN\tA\t127.0.0.4
old.\tIN\tNS\tns.old.
ns.old.\tIN\tA\t127.0.0.7
mute.\tIN\tNS\tns.mute.
ns.mute.\tIN\tA\t127.0.0.8
listed.\tIN\tNS\tns.listed.
ns.listed.\tIN\tA\t127.0.0.9
ck.\tIN\tNS\tns.ck.
ns.ck.\tIN\tA\t127.0.0.10
auth.\tIN\tNS\tns.auth.
ns.auth.\tIN\tA\t127.0.0.1
""", ttl=86400, minimum=3600)
N_ZONE = zone("n", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.3\nwww\tIN\tA\t192.0.2.3\n" + BIG_TXT)
K_ZONE = zone("k", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.4\nwww\tIN\tA\t192.0.2.4\n" + BIG_TXT)
AUTH_ZONE = zone("auth", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.1\nwww\tIN\tA\t192.0.2.77\n" + BIG_TXT)


class PlainOnly:
    """A scripted server that knows no EDNS: FORMERR (mode "formerr") or
    silence (mode "mute") to a query with an OPT record, an answer to one
    without.  Counts the queries of each kind."""

    def __init__(self, addr, origin, mode):
        self.origin, self.mode = origin, mode
        self.with_edns = 0
        self.plain = 0
        self.lock = threading.Lock()
        self.srv = hierarchy.Scripted([addr], self.handle)

    def handle(self, q, peer, sock):
        with self.lock:
            if q.edns >= 0:
                self.with_edns += 1
            else:
                self.plain += 1
        if q.edns >= 0:
            if self.mode == "mute":
                return None
            r = dns.message.make_response(q)
            r.use_edns(False)
            r.set_rcode(dns.rcode.FORMERR)
            return r
        r = reply_to(q, aa=True)
        name = q.question[0].name.to_text()
        r.answer.append(rrset(name, 300, "A", "192.0.2.%d" % (70 + len(name) % 10)))
        return r

    def counts(self):
        with self.lock:
            return self.with_edns, self.plain

    def start(self):
        self.srv.start()

    def stop(self):
        self.srv.stop()


class Knotd:
    """knotd serving one zone on addr port 53 (as it comes: EDNS, cookies)."""

    def __init__(self, addr, origin, text):
        self.binary = hierarchy.require("knotd")
        self.tmp = tempfile.mkdtemp(prefix="knot-edns-")
        self.addr, self.origin, self.text = addr, origin, text
        self.proc = None

    def start(self):
        with open(os.path.join(self.tmp, "zone.db"), "w", encoding="ascii") as f:
            f.write(self.text)
        conf = os.path.join(self.tmp, "knot.conf")
        with open(conf, "w", encoding="ascii") as f:
            f.write("server:\n    listen: %s@%d\n    rundir: %s\n    pidfile: %s/knot.pid\n"
                    "control:\n    listen: %s/knot.sock\n"
                    "log:\n  - target: stderr\n    any: info\n"
                    "database:\n    storage: %s\n"
                    "zone:\n  - domain: %s\n    file: %s/zone.db\n    storage: %s\n" %
                    (self.addr, hierarchy.PORT, self.tmp, self.tmp, self.tmp, self.tmp,
                     self.origin, self.tmp, self.tmp))
        self.log = open(os.path.join(self.tmp, "knot.log"), "w", encoding="utf-8")
        self.proc = subprocess.Popen([self.binary, "-c", conf], cwd=self.tmp, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        probe = hierarchy.query(self.origin, "SOA", rd=False).to_wire()
        if not hierarchy.wait_until(lambda: self.proc.poll() is not None or
                                    hierarchy.udp_ask(self.addr, probe, timeout=0.2) is not None, 20) \
                or self.proc.poll() is not None:
            raise RuntimeError("knotd did not start")
        return self

    def cleanup(self):
        hierarchy.stop_pid(self.proc)
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


SERVER_COOKIE = bytes(range(100, 116))


class CookieServer:
    """A scripted server that keeps the cookie of every query and answers
    with its client cookie and SERVER_COOKIE (for "forged." names another
    client cookie)."""

    def __init__(self, addr):
        self.seen = []
        self.lock = threading.Lock()
        self.srv = hierarchy.Scripted([addr], self.handle)

    def handle(self, q, peer, sock):
        cookie = b""
        for o in q.options:
            if o.otype == COOKIE:
                cookie = o.to_wire()
        with self.lock:
            self.seen.append(cookie)
        r = reply_to(q, aa=True)
        name = q.question[0].name.to_text()
        r.answer.append(rrset(name, 300, "A", "192.0.2.99"))
        client = cookie[:8] if not name.startswith("forged.") else b"\x00" * 8
        r.use_edns(0, payload=1232, options=[dns.edns.GenericOption(COOKIE, client + SERVER_COOKIE)])
        return r

    def cookies(self):
        with self.lock:
            return list(self.seen)

    def start(self):
        self.srv.start()

    def stop(self):
        self.srv.stop()


world = None
servers = {}
old = mute = listed = cookie_srv = None


def setUpModule():
    global world, old, mute, listed, cookie_srv
    hierarchy.enter_netns()
    hierarchy.require("nsd")
    hierarchy.require("unbound")
    world = rworld.World()
    try:
        old = PlainOnly("127.0.0.7", "old", "formerr")
        mute = PlainOnly("127.0.0.8", "mute", "mute")
        listed = PlainOnly("127.0.0.9", "listed", "formerr")
        cookie_srv = CookieServer("127.0.0.10")
        for p in (hierarchy.Nsd("root", ["127.0.0.2"], {".": ROOT}),
                  hierarchy.Nsd("n", ["127.0.0.3"], {"n": N_ZONE}),
                  Knotd("127.0.0.4", "k", K_ZONE), old, mute, listed, cookie_srv):
            world.parts.append(p)
            p.start()
        servers["main"] = world.zonod("main", MAIN, ["cache . root.hints", "noedns 127.0.0.9"],
                                      {"root.hints": HINTS})
        servers["auth"] = world.zonod("auth", AUTH, ["primary auth db.auth"], {"db.auth": AUTH_ZONE})
        ub = hierarchy.Unbound("127.0.0.53", HINTS,
                               extra=["stub-zone:", 'name: "auth."', "stub-addr: 127.0.0.1@%d" % AUTH])
        world.parts.append(ub)
        ub.start()
        servers["unbound"] = ub
    except Exception:
        world.cleanup()
        raise


def tearDownModule():
    if world is not None:
        world.cleanup()


def ask(addr, port, qname, qtype="A", payload=None, timeout=4.0):
    q = dns.message.make_query(qname, qtype, use_edns=False)
    if payload is not None:
        q.use_edns(0, payload=payload)
    wire = hierarchy.udp_ask(addr, q.to_wire(), port=port, timeout=timeout)
    return None if wire is None else (dns.message.from_wire(wire), len(wire))


class Upstream(unittest.TestCase):

    def tearDown(self):
        for name in ("main", "auth"):
            self.assertTrue(servers[name].running(), "%s died; log:\n%s" % (name, servers[name].log()[-3000:]))

    def test_large_answers_come_over_udp(self):
        # nsd and knotd give the 1000-byte answer over UDP only to an EDNS
        # query; the client gets it whole over UDP as well
        for origin in ("n.", "k."):
            with self.subTest(origin=origin):
                got = ask(LOOP, MAIN, "big." + origin, "TXT", payload=1232)
                self.assertIsNotNone(got, "no answer")
                r, size = got
                self.assertEqual(r.rcode(), dns.rcode.NOERROR, r.to_text())
                self.assertFalse(r.flags & dns.flags.TC, r.to_text())
                self.assertEqual(sum(len(x) for x in r.answer), 12, r.to_text())
                self.assertGreater(size, 512)
                self.assertEqual(r.edns, 0)
                # from the cache, to a client without EDNS: 512 bytes, TC
                r, size = ask(LOOP, MAIN, "big." + origin, "TXT")
                self.assertTrue(r.flags & dns.flags.TC, r.to_text())
                self.assertLessEqual(size, 512)
                self.assertEqual(r.edns, -1)

    def test_formerr_to_edns_is_asked_again_without_and_remembered(self):
        before = old.counts()
        got = ask(LOOP, MAIN, "a.old.")
        self.assertIsNotNone(got)
        self.assertEqual(got[0].rcode(), dns.rcode.NOERROR, got[0].to_text())
        got = ask(LOOP, MAIN, "another.old.")
        self.assertIsNotNone(got)
        self.assertEqual(got[0].rcode(), dns.rcode.NOERROR, got[0].to_text())
        with_edns, plain = (a - b for a, b in zip(old.counts(), before))
        self.assertEqual(with_edns, 1, "one EDNS query, then remembered")
        self.assertGreaterEqual(plain, 2)

    def test_silence_to_edns_is_asked_again_without(self):
        got = ask(LOOP, MAIN, "a.mute.", timeout=15)
        self.assertIsNotNone(got, "no answer")
        self.assertEqual(got[0].rcode(), dns.rcode.NOERROR, got[0].to_text())
        with_edns, _ = mute.counts()
        got = ask(LOOP, MAIN, "b.mute.", timeout=15)
        self.assertEqual(got[0].rcode(), dns.rcode.NOERROR, got[0].to_text())
        self.assertEqual(mute.counts()[0], with_edns, "the fallback is remembered")

    def test_noedns_setting(self):
        got = ask(LOOP, MAIN, "a.listed.")
        self.assertIsNotNone(got)
        self.assertEqual(got[0].rcode(), dns.rcode.NOERROR, got[0].to_text())
        self.assertEqual(listed.counts()[0], 0, "never asked with EDNS")

    def test_client_cookies(self):
        # the server's queries carry a client cookie; the server cookie that
        # comes back goes with the next query, and an answer with another
        # client cookie is not taken
        r, _ = ask(LOOP, MAIN, "a.ck.")
        self.assertEqual(r.rcode(), dns.rcode.NOERROR, r.to_text())
        r, _ = ask(LOOP, MAIN, "b.ck.")
        self.assertEqual(r.rcode(), dns.rcode.NOERROR, r.to_text())
        cookies = cookie_srv.cookies()
        self.assertEqual(len(cookies), 2, cookies)
        self.assertEqual(len(cookies[0]), 8)
        self.assertEqual(cookies[1], cookies[0] + SERVER_COOKIE)
        got = ask(LOOP, MAIN, "forged.ck.", timeout=8)
        self.assertTrue(got is None or got[0].rcode() == dns.rcode.SERVFAIL,
                        got and got[0].to_text())

    def test_unbound_in_front(self):
        for qname, qtype, count in (("www.auth.", "A", 1), ("big.auth.", "TXT", 12)):
            with self.subTest(qname=qname):
                got = ask("127.0.0.53", hierarchy.PORT, qname, qtype, payload=1232, timeout=6)
                self.assertIsNotNone(got, "no answer from unbound")
                r, _ = got
                self.assertEqual(r.rcode(), dns.rcode.NOERROR, r.to_text())
                self.assertEqual(sum(len(x) for x in r.answer), count, r.to_text())
        self.assertNotIn("FORMERR", servers["auth"].log())
        self.assertNotIn("FORMERR", servers["unbound"].log_text())


if __name__ == "__main__":
    unittest.main()
