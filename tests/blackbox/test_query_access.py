"""Per-zone access lists against the real server: a zone whose
secure_zone record admits only 127.0.0.2 answers that address (positive
and negative answers alike) and refuses every other one, whatever the
question's class and whether the name exists; other zones stay open.
Also the version query in class CHAOS and one answer over TCP."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
from bbutil import ask, ServerCase  # noqa: E402

LOCKED = """\
@\t3600\tIN\tSOA\tns.locked.test. hostmaster.locked.test. ( 5 3600 900 1209600 300 )
@\t3600\tIN\tNS\tns.locked.test.
ns\t3600\tIN\tA\t127.0.0.9
secure_zone\t3600\tIN\tTXT\t"127.0.0.2:h"
www\t3600\tIN\tA\t192.0.2.7
"""

OPEN = """\
@\t3600\tIN\tSOA\tns.open.test. hostmaster.open.test. ( 1 3600 900 1209600 300 )
@\t3600\tIN\tNS\tns.open.test.
ns\t3600\tIN\tA\t127.0.0.8
www\t3600\tIN\tA\t192.0.2.8
"""

LOCKED_SOA = ("locked.test.", "SOA",
              "ns.locked.test. hostmaster.locked.test. 5 3600 900 1209600 300")


class AccessList(ServerCase):

    BOOT = ["primary locked.test db.locked", "primary open.test db.open"]
    FILES = []
    EXTRA_FILES = {"db.locked": LOCKED, "db.open": OPEN}

    def test_the_listed_address_gets_answers(self):
        r = ask(self.port, "www.locked.test.", "A", source="127.0.0.2")
        self.assertAnswer(r, "NOERROR", True, answer={("www.locked.test.", "A", "192.0.2.7")})
        r = ask(self.port, "nothere.locked.test.", "A", source="127.0.0.2")
        self.assertAnswer(r, "NXDOMAIN", True, answer=set(), authority={LOCKED_SOA})

    def test_other_addresses_are_refused(self):
        cases = [  # (qname, qtype, qclass)
            ("www.locked.test.", "A", "IN"),
            ("locked.test.", "SOA", "IN"),
            ("www.locked.test.", "MX", "IN"),        # existing name, absent type
            ("nothere.locked.test.", "A", "IN"),     # a name that does not exist
            ("www.locked.test.", "ANY", "ANY"),      # class ANY
        ]
        for qname, qtype, qclass in cases:
            for tcp in (False, True):
                with self.subTest(qname=qname, qtype=qtype, qclass=qclass, tcp=tcp):
                    r = ask(self.port, qname, qtype, qclass=qclass, tcp=tcp, source="127.0.0.1")
                    self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "REFUSED", repr(r))
                    self.assertEqual(r.ancount + r.nscount + r.arcount, 0, repr(r))
        # Ten refusals within a second: the first few are logged, the rest
        # counted in one line once the second is over.
        self.assertTrue(self.srv.wait_log(
            "Unauthorized request www.locked.test from [127.0.0.1]."), self.srv.log_text())
        self.assertTrue(self.srv.wait_log(
            "Unauthorized request %s from %s ("), self.srv.log_text())
        self.assertIn("like it were left out)", self.srv.log_text())

    def test_other_zones_stay_open(self):
        r = ask(self.port, "www.open.test.", "A", source="127.0.0.1")
        self.assertAnswer(r, "NOERROR", True, answer={("www.open.test.", "A", "192.0.2.8")})

    def test_version_query(self):
        r = ask(self.port, "version.dovrel.", "TXT", qclass="CH")
        self.assertEqual(bbutil.dns.rcode.to_text(r.rcode), "NOERROR", repr(r))
        self.assertTrue(r.flag("AA"))
        txt = r.records("answer", "TXT")
        self.assertEqual(len(txt), 1, repr(r))
        self.assertGreater(len(txt[0].strings[0]), 0, repr(r))


if __name__ == "__main__":
    unittest.main()
