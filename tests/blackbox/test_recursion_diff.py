"""Differential check of recursion: the same private hierarchy (rworld.py)
asked through unbound (one thread, iterating from the same root hints) and
through zonod95; the response codes and the answer sections, as sets of
(owner, type, data), must be the same.

Runs inside a network namespace of its own (skipped where one cannot be
made)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dns.rcode  # noqa: E402

import hierarchy  # noqa: E402
import rworld  # noqa: E402
from hierarchy import answer_set  # noqa: E402

PORT = 533
LOOP = "127.0.0.1"
UNBOUND = "127.0.0.53"
world = None

# (name, type, tries): a name whose only server has no glue needs a repeat
# of the question before this server answers it.
QUERIES = [
    ("www.a.tld1.", "A", 1), ("multi.a.tld1.", "A", 1), ("mx.a.tld1.", "MX", 1),
    ("txt.a.tld1.", "TXT", 1), ("alias.a.tld1.", "A", 1), ("out.a.tld1.", "A", 1),
    ("s0.cn.tld1.", "A", 1), ("s2.cn.tld1.", "A", 1), ("www.b.tld2.", "A", 1),
    ("host.neg.tld1.", "A", 1), ("nosuch.neg.tld1.", "A", 1), ("host.neg.tld1.", "MX", 1),
    ("nosuch.b.tld2.", "TXT", 1), ("www.lame.tld1.", "A", 1), ("www.sf.tld1.", "A", 1),
    ("www.si.tld1.", "A", 1), ("www.stop.tld2.", "A", 1), ("ns.b.tld2.", "A", 1),
    ("www.nog.tld1.", "A", 8), ("a.tld1.", "NS", 1), ("b.tld2.", "SOA", 1),
    ("nosuch.tld2.", "A", 1), ("tld1.", "NS", 1),
    # Minimised on the way down (both servers minimise by default): empty
    # non-terminals, a broken one answered NXDOMAIN or REFUSED, a
    # delegated child, a name below nothing.
    ("www.d1.d2.qm.tld1.", "A", 1), ("d1.d2.qm.tld1.", "A", 1), ("www.nx.qm.tld1.", "A", 1),
    ("www.rf.qm.tld1.", "A", 1), ("mx.sub.qm.tld1.", "MX", 1), ("a.b.c.d.qm.tld1.", "A", 1),
]


def setUpModule():
    global world
    world = rworld.open_world([("main", PORT, ["cache . root.hints"], {"root.hints": rworld.ROOT_HINTS})])


def tearDownModule():
    rworld.close_world(world)


class Differential(unittest.TestCase):

    def test_same_answers_as_unbound(self):
        for name, qtype, tries in QUERIES:
            with self.subTest(name=name, qtype=qtype):
                ref = hierarchy.ask(UNBOUND, name, qtype, timeout=5.0, tries=3)
                ours = hierarchy.ask(LOOP, name, qtype, port=PORT, timeout=5.0 if tries == 1 else 1.0,
                                     tries=tries)
                self.assertIsNotNone(ref, "unbound did not answer")
                self.assertIsNotNone(ours, "zonod95 did not answer")
                why = "\n--- zonod95:\n%s\n--- unbound:\n%s" % (ours.to_text(), ref.to_text())
                self.assertEqual(dns.rcode.to_text(ours.rcode()), dns.rcode.to_text(ref.rcode()), why)
                self.assertEqual(answer_set(ours), answer_set(ref), why)
        self.assertTrue(world.servers["main"].running())


if __name__ == "__main__":
    unittest.main()
