"""zonod95 as a caching recursive server, in a private hierarchy of nsd and
scripted servers (rworld.py): priming, referrals, CNAME chains across zones,
negative caching, failing, silent, lame and glueless servers, duplicates,
sorting, the loop limits, forged answers, and forward-only mode.

Runs inside a network namespace of its own (skipped where one cannot be
made); one world serves every case."""

import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.query  # noqa: E402
import dns.rcode  # noqa: E402
import dns.rdatatype  # noqa: E402

import hierarchy  # noqa: E402
import rworld  # noqa: E402
from hierarchy import addresses, answer_set  # noqa: E402

MAIN, FWD, FWD_SILENT, BOUNDED, WHOLE = 530, 531, 532, 533, 534
LOOP = "127.0.0.1"
world = None


def setUpModule():
    global world
    world = rworld.open_world([
        ("main", MAIN, ["cache . root.hints", "sortlist 10.0.0.0", "primary own.test own.db"],
         {"root.hints": rworld.ROOT_HINTS, "own.db": rworld.OWN_ZONE}),
        ("fwd", FWD, ["forwarders 127.0.0.53", "options forward-only"], None),
        ("bounded", BOUNDED, ["cache . root.hints", "limit cache-records 300"],
         {"root.hints": rworld.ROOT_HINTS}),
        ("silent", FWD_SILENT, ["forwarders 127.0.0.20", "options forward-only", "cache . root.hints"],
         {"root.hints": rworld.SILENT_HINTS}),
        ("whole", WHOLE, ["cache . root.hints", "options no-qname-minimisation"],
         {"root.hints": rworld.ROOT_HINTS}),
    ])


def tearDownModule():
    if world is not None and os.environ.get("RECURSION_SHOW_LOG"):
        print(world.servers["main"].log())
    rworld.close_world(world)


def ask(name, qtype="A", port=MAIN, **kw):
    kw.setdefault("timeout", 3.0)
    return hierarchy.ask(LOOP, name, qtype, port=port, **kw)


def rcode(r):
    return dns.rcode.to_text(r.rcode())


def soa_ttl(r):
    for rrset in r.authority:
        if rrset.rdtype == dns.rdatatype.SOA:
            return rrset.ttl
    return None


class Recursion(unittest.TestCase):

    def setUp(self):
        self.main = world.servers["main"]

    def tearDown(self):
        for name, srv in world.servers.items():
            self.assertTrue(srv.running(), "%s died; log:\n%s" % (name, srv.log()[-3000:]))

    def assertAnswer(self, r, addrs, name):
        self.assertIsNotNone(r, "no answer for %s" % name)
        self.assertEqual(rcode(r), "NOERROR", r.to_text())
        self.assertTrue(r.flags & dns.flags.RA, r.to_text())
        self.assertEqual(set(addresses(r)), set(addrs), r.to_text())

    # ------------------------------------------------------------ priming

    def test_priming_at_start_replaces_the_hints(self):
        # The hints name two root servers; the root zone has three.  After
        # priming the cache answers the root's servers without recursion.
        def primed():
            r = ask(".", "NS", rd=False, timeout=1.0)
            return r is not None and len(r.answer) == 1 and len(r.answer[0]) == 3 and r
        r = hierarchy.wait_until(primed, 10, 0.2)
        self.assertTrue(r, "the root's three servers were not cached")
        self.assertEqual({rd.target.to_text() for rd in r.answer[0]},
                         {"a.root.", "b.root.", "c.root."})

    # ------------------------------------------------------------ resolution

    def test_resolution_through_referrals(self):
        r = ask("www.a.tld1.")
        self.assertAnswer(r, ["192.0.2.10"], "www.a.tld1")
        # Now cached: answered without recursion, with a TTL counted down.
        c = ask("www.a.tld1.", rd=False)
        self.assertAnswer(c, ["192.0.2.10"], "www.a.tld1 (cached)")
        self.assertLessEqual(c.answer[0].ttl, 3600)
        # Other types and in-zone CNAMEs.
        mx = ask("mx.a.tld1.", "MX")
        self.assertEqual(answer_set(mx), {("mx.a.tld1.", "MX", "10 mail.a.tld1.")})
        al = ask("alias.a.tld1.")
        self.assertEqual(answer_set(al), {("alias.a.tld1.", "CNAME", "www.a.tld1."),
                                          ("www.a.tld1.", "A", "192.0.2.10")})

    def test_newer_and_unknown_types_cached(self):
        for name, qtype, want in (("caa.a.tld1.", "CAA", '0 issue "ca.tld1"'),
                                  ("unk.a.tld1.", "TYPE65280", "\\# 4 0a000001"),
                                  ("_ldap._tcp.a.tld1.", "SRV", "0 5 389 www.a.tld1.")):
            with self.subTest(qtype=qtype):
                first = ask(name, qtype)
                self.assertIsNotNone(first, world.servers["main"].log()[-2000:])
                self.assertEqual(answer_set(first), {(name, qtype, want)})
                # From the cache, without recursion.
                self.assertEqual(answer_set(ask(name, qtype, rd=False)), {(name, qtype, want)})

    def test_answers_over_tcp(self):
        q = hierarchy.query("host.b.tld2.", "A")
        r = dns.query.tcp(q, LOOP, timeout=5.0, port=MAIN)
        self.assertEqual(addresses(r), ["192.0.2.61"])

    def test_cname_chain_across_zones(self):
        r = ask("s0.cn.tld1.")
        self.assertIsNotNone(r)
        self.assertEqual(rcode(r), "NOERROR", r.to_text())
        self.assertEqual(answer_set(r), {("s0.cn.tld1.", "CNAME", "s1.cx.tld2."),
                                         ("s1.cx.tld2.", "CNAME", "s2.cn.tld1."),
                                         ("s2.cn.tld1.", "CNAME", "s3.cx.tld2."),
                                         ("s3.cx.tld2.", "A", "192.0.2.33")})

    def assertOwnQuestion(self, r, name):
        self.assertIsNotNone(r, "no answer for %s" % name)
        self.assertEqual([(q.name.to_text().lower(), dns.rdatatype.to_text(q.rdtype))
                          for q in r.question], [(name, "A")], r.to_text())

    def test_cname_chains_answer_the_clients_question(self):
        # The end of the chain is cached before the chain is asked: the
        # answer still carries the client's question and every link.
        self.assertAnswer(ask("h2.cn.tld1."), ["192.0.2.35"], "h2.cn.tld1")
        chain = {("h0.cn.tld1.", "CNAME", "h1.cx.tld2."), ("h1.cx.tld2.", "CNAME", "h2.cn.tld1."),
                 ("h2.cn.tld1.", "A", "192.0.2.35")}
        for rd in (True, False):   # resolved, then from the cache
            r = ask("h0.cn.tld1.", rd=rd)
            self.assertOwnQuestion(r, "h0.cn.tld1.")
            self.assertEqual(answer_set(r), chain, r.to_text())
        # Into a zone of the server's own.
        r = ask("toown.cn.tld1.")
        self.assertOwnQuestion(r, "toown.cn.tld1.")
        self.assertEqual(answer_set(r), {("toown.cn.tld1.", "CNAME", "www.own.test."),
                                         ("www.own.test.", "A", "192.0.2.36")}, r.to_text())
        # A loop across the two zones: the client's question, and the code
        # of the reference server.
        ref = hierarchy.ask("127.0.0.53", "loop0.cn.tld1.", timeout=5.0)
        r = ask("loop0.cn.tld1.", timeout=5.0)
        self.assertOwnQuestion(r, "loop0.cn.tld1.")
        self.assertIsNotNone(ref)
        self.assertEqual(rcode(r) == "SERVFAIL", rcode(ref) == "SERVFAIL",
                         "%s\n---\n%s" % (r.to_text(), ref.to_text()))

    def test_too_many_cnames_is_servfail(self):
        r = ask("l0.cn.tld1.", timeout=5.0)
        self.assertIsNotNone(r)
        self.assertEqual(rcode(r), "SERVFAIL", r.to_text())

    def test_too_many_referrals_is_servfail(self):
        name = ".".join("x%d" % i for i in range(30)) + ".deep.tld1."
        r = ask(name, timeout=5.0)
        self.assertIsNotNone(r)
        self.assertEqual(rcode(r), "SERVFAIL", r.to_text())
        self.assertTrue(self.main.wait_log("MAXQUERIES exceeded, possible data loop in resolving"),
                        self.main.log()[-2000:])

    # ------------------------------------------------------------ negative answers

    def test_name_error_then_from_the_negative_cache(self):
        r = ask("nosuch.neg.tld1.")
        self.assertEqual(rcode(r), "NXDOMAIN", r.to_text())
        # Answered from the negative cache at once: the SOA's lifetime there.
        self.assertTrue(r.flags & dns.flags.RA, r.to_text())
        self.assertLessEqual(soa_ttl(r), 600)
        self.assertGreater(soa_ttl(r), 500)
        c = ask("nosuch.neg.tld1.", rd=False)
        self.assertEqual(rcode(c), "NXDOMAIN", c.to_text())
        self.assertTrue(c.flags & dns.flags.AA)
        self.assertIsNotNone(soa_ttl(c), c.to_text())
        self.assertLessEqual(soa_ttl(c), 600)  # capped
        # An SOA of 300 seconds gives at most that.
        ask("nosuch.b.tld2.")
        c = ask("nosuch.b.tld2.", rd=False)
        self.assertEqual(rcode(c), "NXDOMAIN", c.to_text())
        self.assertLessEqual(soa_ttl(c), 300)
        self.assertGreater(soa_ttl(c), 200)

    def test_no_data_then_from_the_negative_cache(self):
        r = ask("host.neg.tld1.", "MX")
        self.assertEqual(rcode(r), "NOERROR", r.to_text())
        self.assertEqual(r.answer, [])
        c = ask("host.neg.tld1.", "MX", rd=False)
        self.assertEqual(rcode(c), "NOERROR", c.to_text())
        self.assertEqual(c.answer, [])
        self.assertLessEqual(soa_ttl(c), 600, c.to_text())
        # The name's other data is still there.
        self.assertAnswer(ask("host.neg.tld1."), ["192.0.2.50"], "host.neg.tld1")

    # ------------------------------------------------------------ servers that fail

    def test_cached_answers_with_the_servers_stopped(self):
        self.assertAnswer(ask("www.stop.tld2."), ["192.0.2.90"], "www.stop.tld2")
        world.nsd_stop.stop()
        r = ask("www.stop.tld2.")
        self.assertAnswer(r, ["192.0.2.90"], "www.stop.tld2 with its server stopped")

    def test_servfail_server_beside_a_good_one(self):
        before = world.sf.count("www.sf.tld1.")
        self.assertAnswer(ask("www.sf.tld1."), ["192.0.2.80"], "www.sf.tld1")
        # Asked at most once for the query: a SERVFAIL is not asked again.
        self.assertLessEqual(world.sf.count("www.sf.tld1.") - before, 1)
        # With only the failing server, the client gets SERVFAIL.
        r = ask("www.sf2.tld1.", timeout=5.0)
        self.assertIsNotNone(r)
        self.assertEqual(rcode(r), "SERVFAIL", r.to_text())
        self.assertEqual(world.sf.count("www.sf2.tld1."), 1)

    def test_silent_server_beside_a_good_one(self):
        # If the silent address comes first, its retry time passes first.
        r = ask("www.si.tld1.", timeout=15.0)
        self.assertAnswer(r, ["192.0.2.81"], "www.si.tld1")

    def test_silent_servers_are_passed_over_quickly(self):
        # Three of the four servers of si3.tld1 never answer: whichever
        # comes first, each waits well under a second before the next is
        # tried, so one try of a stub resolver (3.5 s, less than one wait of
        # 4 s) gets the answer.
        self.assertAnswer(ask("www.si3.tld1.", timeout=3.5), ["192.0.2.84"], "www.si3.tld1")
        # The silent ones are remembered: another name goes to the one
        # that answers, at once.
        r = ask("w2.si3.tld1.", timeout=3.0)
        self.assertIsNotNone(r)
        self.assertEqual(rcode(r), "NXDOMAIN", r.to_text())

    def test_a_zone_of_four_silent_servers(self):
        # SERVFAIL after a bounded wait (not the query's whole lifetime of
        # 90 s); once its servers are known down, at once.
        r = ask("www.dead.tld1.", timeout=20.0)
        self.assertIsNotNone(r, "no answer within 20 s")
        self.assertEqual(rcode(r), "SERVFAIL", r.to_text())
        r = ask("other.dead.tld1.", timeout=2.0)
        self.assertIsNotNone(r, "no quick answer for a zone whose servers are down")
        self.assertEqual(rcode(r), "SERVFAIL", r.to_text())

    def test_live_zones_resolve_while_a_dead_zone_is_flooded(self):
        # 1,000 queries a second for distinct names of dead2.tld1 (four
        # silent servers) for 6 s, from one socket: more than the query
        # table holds (4,096).  Meanwhile names of a live zone are asked one
        # after the other and must all be answered.
        flood = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stop = threading.Event()

        def storm():
            i = 0
            end = time.monotonic() + 6
            while not stop.is_set() and time.monotonic() < end:
                for _ in range(100):
                    q = hierarchy.query("f%d.dead2.tld1." % i)
                    flood.sendto(q.to_wire(), (LOOP, MAIN))
                    i += 1
                time.sleep(0.1)

        t = threading.Thread(target=storm, daemon=True)
        t.start()
        try:
            time.sleep(1.0)
            missed = []
            for i in range(40):
                name = "live%d.cap.tld1." % i
                r = ask(name, timeout=3.0)
                if r is None or addresses(r) != ["192.0.2.19"]:
                    missed.append(name)
                time.sleep(0.1)
            self.assertEqual(missed, [])
        finally:
            stop.set()
            t.join(10)
            flood.close()

    def test_truncated_answers_are_asked_again_over_tcp(self):
        # The set of big.tc.tld1 does not fit in 512 bytes: its server
        # truncates over UDP and gives it whole over TCP.  A TCP client gets
        # the whole set, as from the reference server; a UDP client then
        # gets a truncated answer from the cache, and the whole set over TCP.
        q = hierarchy.query("big.tc.tld1.", "A")
        r = dns.query.tcp(q, LOOP, timeout=5.0, port=MAIN)
        ref = dns.query.tcp(hierarchy.query("big.tc.tld1.", "A"), "127.0.0.53", timeout=5.0,
                            port=hierarchy.PORT)
        self.assertEqual(sorted(addresses(r)), sorted(rworld.BIG_SET), r.to_text())
        self.assertEqual(sorted(addresses(ref)), sorted(rworld.BIG_SET), ref.to_text())
        self.assertGreaterEqual(world.truncating.tcp_queries, 2)
        u = ask("big2.tc.tld1.", timeout=5.0)
        self.assertIsNotNone(u)
        self.assertTrue(u.flags & dns.flags.TC, u.to_text())
        t = dns.query.tcp(hierarchy.query("big2.tc.tld1.", "A", rd=False), LOOP, timeout=5.0,
                          port=MAIN)
        self.assertEqual(sorted(addresses(t)), sorted(rworld.BIG_SET), t.to_text())

    def test_the_cache_keeps_within_its_bound(self):
        # A server whose cache holds 300 records at most is asked 1,000
        # distinct names (one address each): afterwards it answers at most
        # 300 of them from the cache, the latest among them, the first not.
        names = ["b%d.cap.tld1." % i for i in range(1000)]
        # (Asked again after a silence, as a stub resolver does: on a loaded
        # machine one datagram in a thousand may go unanswered in time.)
        for n in names:
            r = ask(n, port=BOUNDED, timeout=2.0, tries=3)
            self.assertIsNotNone(r, n)
        cached = [n for n in names
                  if addresses(ask(n, port=BOUNDED, rd=False, timeout=1.0) or
                               dns.message.make_query(n, "A")) == ["192.0.2.19"]]
        self.assertLessEqual(len(cached), 300)
        self.assertIn(names[-1], cached)
        self.assertNotIn(names[0], cached)
        # Resolution goes on as before.
        self.assertAnswer(ask("www.a.tld1.", port=BOUNDED), ["192.0.2.10"], "www.a.tld1")

    def test_lame_servers(self):
        self.assertAnswer(ask("www.lame.tld1."), ["192.0.2.82"], "www.lame.tld1")
        r = ask("www.lame2.tld1.", timeout=5.0)
        self.assertIsNotNone(r)
        self.assertEqual(rcode(r), "SERVFAIL", r.to_text())
        self.assertEqual(world.lame.count("www.lame2.tld1."), 1)
        self.assertTrue(self.main.wait_log(
            "Lame server on 'www.lame2.tld1' (in 'lame2.tld1'?): [127.0.0.9].53"),
            self.main.log()[-2000:])

    def test_missing_glue_is_fetched(self):
        # The only server of nog.tld1 is ns.b.tld2, without glue: the
        # client's first query waits while its address is asked for, and is
        # answered when it comes.
        r = ask("www.nog.tld1.", timeout=3.0)
        self.assertAnswer(r, ["192.0.2.70"], "www.nog.tld1")
        # The same where nothing else ever asked for the server's address.
        r = ask("www.nog2.tld1.", timeout=3.0)
        self.assertAnswer(r, ["192.0.2.71"], "www.nog2.tld1")

    # ------------------------------------------------------------ queries of clients

    def test_duplicate_client_query_is_sent_upstream_once(self):
        q = hierarchy.query("d1.dup.tld1.", "A")
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.settimeout(3.0)
            wire = q.to_wire()
            s.sendto(wire, (LOOP, MAIN))
            time.sleep(0.05)
            s.sendto(wire, (LOOP, MAIN))
            r = dns.message.from_wire(s.recvfrom(4096)[0])
        finally:
            s.close()
        self.assertEqual(addresses(r), ["192.0.2.14"])
        self.assertEqual(world.slow.server.count("d1.dup.tld1."), 1)

    def test_upstream_queries_leave_from_random_ports(self):
        for i in range(12):
            ask("p%d.dup.tld1." % i)
        with world.slow.server.lock:
            ports = {peer[1] for _, _, _, peer in world.slow.server.seen}
            ids_flags = [flags for _, _, flags, _ in world.slow.server.seen]
        self.assertGreater(len(ports), 1, ports)
        self.assertTrue(all(p >= 1024 and p not in (MAIN, 53) for p in ports), ports)
        # Iterative queries: RD clear.
        self.assertFalse(any(f & dns.flags.RD for f in ids_flags))

    def test_sorting_for_a_local_client(self):
        # The boot file's sort list names 10.0.0.0: for a client of this
        # machine (127.0.0.1) the address on it comes first, from upstream
        # and from the cache alike.
        for _ in range(3):
            r = ask("multi.a.tld1.")
            self.assertEqual(addresses(r)[0], "10.1.1.1", r.to_text())
            self.assertEqual(len(addresses(r)), 3)
        # Another client is not on a network of this server: no sorting,
        # only the cache's round robin over the order the set came in.
        came = ["192.0.2.1", "10.1.1.1", "192.0.2.2"]
        rotations = [came[i:] + came[:i] for i in range(3)]
        firsts = set()
        for _ in range(3):
            r = ask("multi2.a.tld1.", source="127.0.0.50")
            self.assertIn(addresses(r), rotations, r.to_text())
            firsts.add(addresses(r)[0])
        self.assertEqual(firsts, set(came))

    # ------------------------------------------------------------ hostile answers

    def test_forged_and_malformed_answers_are_ignored(self):
        r = ask("www.forge.tld1.", timeout=5.0)
        self.assertAnswer(r, ["192.0.2.77"], "www.forge.tld1")
        self.assertTrue(self.main.wait_log("Response from unexpected source ([127.0.0.11].53)"),
                        self.main.log()[-2000:])
        self.assertTrue(self.main.wait_log("Malformed response from [127.0.0.10].53"),
                        self.main.log()[-2000:])
        # The records of other zones in its answer were not cached.
        c = ask("www.b.tld2.", rd=False)
        self.assertNotIn(rworld.EVIL_ADDR, addresses(c) if c else [])
        n = ask("tld1.", "NS", rd=False)
        self.assertNotIn("ns.evil.forge.tld1.", {rd.to_text() for rs in n.answer for rd in rs})
        self.assertAnswer(ask("www.b.tld2."), ["192.0.2.60"], "www.b.tld2")

    def test_records_of_other_zones_never_reach_the_client(self):
        # junk.tld1 answers with another name in the answer section, the
        # root's servers in the authority and addresses of other zones in
        # the additional section; the answer holds what the reference
        # server keeps of it.
        r = ask("www.junk.tld1.")
        ref = hierarchy.ask("127.0.0.53", "www.junk.tld1.", timeout=5.0)
        for m in (r, ref):
            self.assertAnswer(m, ["192.0.2.17"], "www.junk.tld1")
            self.assertEqual(answer_set(m), {("www.junk.tld1.", "A", "192.0.2.17")}, m.to_text())
        text = r.to_text()
        self.assertNotIn(rworld.JUNK_ADDR, text)
        self.assertNotIn("ns.evil", text)
        self.assertEqual({rs.name.to_text() for rs in r.authority} - {"junk.tld1."}, set(), text)
        # The forger's real answer carried other zones' records too.
        f = ask("www.forge.tld1.", timeout=5.0)
        self.assertAnswer(f, ["192.0.2.77"], "www.forge.tld1")
        self.assertNotIn(rworld.EVIL_ADDR, f.to_text())
        self.assertNotIn("ns.evil", f.to_text())

    def test_answers_only_from_the_port_asked(self):
        # A forged answer with the right id from port 5353 of the server's
        # own address comes first; only the one from port 53 counts.
        r = ask("www.port.tld1.", timeout=5.0)
        self.assertAnswer(r, ["192.0.2.18"], "www.port.tld1")
        c = ask("www.port.tld1.", rd=False)
        self.assertAnswer(c, ["192.0.2.18"], "www.port.tld1 (cached)")

    def test_a_fresh_port_and_id_for_every_query_sent(self):
        cap = world.capture
        before = len(cap.queries())
        names = ["n%d.cap.tld1." % i for i in range(1000)]
        # Asked in bounded bursts: 50 at a time from one socket, answers
        # collected for at most 5 s per burst.
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.settimeout(0.2)
        try:
            answered = 0
            for at in range(0, len(names), 50):
                want = set()
                for n in names[at:at + 50]:
                    q = hierarchy.query(n)
                    want.add(q.id)
                    sock.sendto(q.to_wire(), (LOOP, MAIN))
                deadline = time.monotonic() + 5
                while want and time.monotonic() < deadline:
                    try:
                        data = sock.recv(4096)
                    except socket.timeout:
                        continue
                    m = dns.message.from_wire(data)
                    if m.id in want:
                        want.discard(m.id)
                        answered += 1
        finally:
            sock.close()
        self.assertGreaterEqual(answered, 990)
        sent = [x for x in cap.queries()[before:] if x[0].startswith("n")]
        self.assertGreaterEqual(len(sent), 1000)
        ports = {x[1] for x in sent[:1000]}
        ids = {x[2] for x in sent[:1000]}
        self.assertGreaterEqual(len(ports), 900, "distinct ports in 1000 queries")
        self.assertGreaterEqual(len(ids), 970, "distinct ids in 1000 queries")
        self.assertFalse(any(p < 1024 or p == MAIN for p in ports))
        # The sockets were closed again: only a few stay open.
        fds = os.listdir("/proc/%d/fd" % self.main.proc.pid)
        self.assertLess(len(fds), 200)

    def test_retransmissions_leave_from_new_ports_with_new_ids(self):
        r = ask("drop2-a.cap.tld1.", timeout=15.0)
        self.assertAnswer(r, ["192.0.2.19"], "drop2-a.cap.tld1")
        sent = world.capture.queries("drop2-a.cap.tld1.")
        self.assertEqual(len(sent), 3, sent)
        self.assertEqual(len({x[1] for x in sent}), 3, sent)
        self.assertEqual(len({x[2] for x in sent}), 3, sent)

    # ------------------------------------------------------------ QNAME minimisation

    def test_minimised_names_asked_at_each_level(self):
        # The server of qm.tld1 is asked one label below its zone at a time
        # (type A), the whole name last with its own type; names the cache
        # knows are stepped over; the delegated child zone gets the whole
        # question at once.  (Only the names on the way count: the address
        # of an MX target is fetched besides.)  The answers are the
        # reference server's.
        qm = world.minimising
        cases = [
            ("www.e1.e2.qm.tld1.", "A", [(qm.PARENT, "e2.qm.tld1.", "A"),
                                        (qm.PARENT, "e1.e2.qm.tld1.", "A"),
                                        (qm.PARENT, "www.e1.e2.qm.tld1.", "A")]),
            ("www.e1.e2.qm.tld1.", "TXT", [(qm.PARENT, "www.e1.e2.qm.tld1.", "TXT")]),
            ("www.e3.e2.qm.tld1.", "TXT", [(qm.PARENT, "e3.e2.qm.tld1.", "A"),
                                          (qm.PARENT, "www.e3.e2.qm.tld1.", "TXT")]),
            ("mx.sub.qm.tld1.", "MX", [(qm.PARENT, "sub.qm.tld1.", "A"),
                                      (qm.CHILD, "mx.sub.qm.tld1.", "MX")]),
        ]
        for name, qtype, want in cases:
            with self.subTest(name=name, qtype=qtype):
                before = qm.count()
                r = ask(name, qtype)
                on_the_way = [x for x in qm.asked(before) if name.endswith(x[1])]
                self.assertEqual(on_the_way, want)
                ref = hierarchy.ask("127.0.0.53", name, qtype, timeout=5.0)
                self.assertIsNotNone(r)
                self.assertIsNotNone(ref)
                self.assertEqual((rcode(r), answer_set(r)), (rcode(ref), answer_set(ref)),
                                 "%s\n---\n%s" % (r.to_text(), ref.to_text()))

    def test_a_minimised_name_failed_then_the_whole_name(self):
        # The empty non-terminal nx.qm.tld1 is answered NXDOMAIN, rf.qm.tld1
        # REFUSED: the whole name still finds the address, as the reference
        # server does, and the name error is not cached.
        qm = world.minimising
        for ent in ("nx", "rf"):
            with self.subTest(ent=ent):
                name = "www.%s.qm.tld1." % ent
                before = qm.count()
                r = ask(name, timeout=5.0)
                self.assertAnswer(r, ["192.0.2.38"], name)
                self.assertEqual(qm.asked(before), [(qm.PARENT, ent + ".qm.tld1.", "A"),
                                                    (qm.PARENT, name, "A")])
                ref = hierarchy.ask("127.0.0.53", name, timeout=5.0)
                self.assertAnswer(ref, ["192.0.2.38"], name + " (reference)")
        c = ask("nx.qm.tld1.", rd=False)
        self.assertNotEqual(rcode(c), "NXDOMAIN", c.to_text())

    def test_the_whole_name_with_minimisation_off(self):
        qm = world.minimising
        before = qm.count()
        r = ask("www.o1.o2.qm.tld1.", port=WHOLE)
        self.assertAnswer(r, ["192.0.2.37"], "www.o1.o2.qm.tld1")
        self.assertEqual(qm.asked(before), [(qm.PARENT, "www.o1.o2.qm.tld1.", "A")])

    # ------------------------------------------------------------ forwarding

    def test_forward_only_with_a_forwarder(self):
        r = ask("www.a.tld1.", port=FWD, timeout=5.0)
        self.assertAnswer(r, ["192.0.2.10"], "www.a.tld1 through the forwarder")
        r = ask("nosuch.a.tld1.", port=FWD, timeout=5.0)
        self.assertEqual(rcode(r), "NXDOMAIN", r.to_text())

    def test_forward_only_without_a_reachable_forwarder(self):
        r = ask("www.b.tld2.", port=FWD_SILENT, timeout=2.0)
        self.assertIsNone(r)
        seen = [q for q in world.silent_fwd.seen if q[0] == "www.b.tld2."]
        self.assertEqual(len(seen), 1)
        self.assertTrue(seen[0][2] & dns.flags.RD)  # a forwarder is asked to recurse
        # Forward-only: no priming, no server of the hints is ever asked.
        self.assertEqual(world.silent_root.count(), 0)


if __name__ == "__main__":
    unittest.main()
