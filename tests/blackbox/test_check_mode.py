"""The check mode, zonod95 -c: the boot file and every zone it names are
read as a start would read them; each error goes to stderr as
"file:line: message", stdout gets one line per zone, the exit status is 0
only without errors, and nothing is bound or written."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zonodtest  # noqa: E402

GOOD = ("@ SOA ns1.good.test. hm.good.test. ( 7 3600 900 1209600 300 )\n"
        "@ NS ns1\nns1 A 127.0.0.1\nwww A 192.0.2.1\n")


def tree(root):
    """Every file below root, with its size."""
    out = {}
    for d, _dirs, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            out[os.path.relpath(p, root)] = os.path.getsize(p)
    return out


class CheckMode(unittest.TestCase):

    def check(self, boot, files, args=()):
        """Runs zonod95 -c on a boot file (lines after a directory line);
        (status, stdout lines, stderr lines, boot file path, server)."""
        srv = zonodtest.Server(boot=None, files=files, argv=["-c"] + list(args))
        self.addCleanup(srv.close)
        path = srv.write("ZONOD.BOOT", "directory %s\n%s" % (srv.windir, "".join(l + "\n" for l in boot)))
        before = tree(srv.root)
        status, out, err = srv.run(timeout=20)
        self.assertEqual(tree(srv.root), before, "the check wrote a file")
        return status, out.splitlines(), err.splitlines(), path, srv

    def test_good_configuration(self):
        status, out, err, _p, _s = self.check(
            ["primary good.test db.good", "primary 2.0.192.in-addr.arpa db.rev",
             "xfrnets 127.0.0.1", "options query-log"],
            {"db.good": GOOD,
             "db.rev": "$TTL 600\n@ SOA ns1.good.test. hm.good.test. 2 3600 900 1209600 300\n"
                       "@ NS ns1.good.test.\n1 PTR www.good.test.\n"})
        self.assertEqual((status, err), (0, []))
        self.assertEqual(out, ['primary zone "good.test" (db.good): serial 7, 4 records',
                               'primary zone "2.0.192.in-addr.arpa" (db.rev): serial 2, 3 records'])

    def test_errors_with_their_place(self):
        # (boot lines, files, stderr lines ("BOOT" is the boot file), stdout lines)
        cases = [
            ("typo directive", ["primery good.test db.good", "primary good.test db.good"],
             {"db.good": GOOD},
             ["BOOT:2: unknown directive 'primery'"],
             ['primary zone "good.test" (db.good): serial 7, 4 records']),
            ("missing zone file", ["primary gone.test db.gone"], {},
             ["BOOT:2: db.gone: No such file or directory"],
             ['primary zone "gone.test" (db.gone): rejected']),
            ("bad record at line 5", ["primary bad.test db.bad"],
             {"db.bad": GOOD + "mx MX 65536 www\n"},
             ["db.bad:5: database format error (65536)"],
             ['primary zone "bad.test" (db.bad): rejected']),
            ("$INCLUDE of a missing file", ["primary inc.test db.inc"],
             {"db.inc": GOOD + "; the rest\n$INCLUDE db.nope\n"},
             ["db.inc:6: $INCLUDE db.nope: No such file or directory"],
             ['primary zone "inc.test" (db.inc): rejected']),
            ("zone without NS", ["primary nons.test db.nons"],
             {"db.nons": "@ SOA ns1 hm 3 3600 900 1209600 300\nns1 A 127.0.0.1\n"},
             ['BOOT:2: Zone "nons.test" (file db.nons): no NS RRs found at zone top'],
             ['primary zone "nons.test" (db.nons): rejected']),
            ("boot file lines that do nothing", ["primary", "xfrnets 10.1.x", "forwarders nowhere"], {},
             ["BOOT:2: missing origin", "BOOT:3: xfrnets contains bogus element (10.1.x)",
              "BOOT:4: forwarder 'nowhere' is not a dotted quad"], []),
            ("fatal line ends the read", ["primary good.test db.good", "options bogus",
                                          "primary later.test db.later"],
             {"db.good": GOOD},
             ['BOOT:3: unrecognized option "bogus"'],
             ['primary zone "good.test" (db.good): serial 7, 4 records']),
            ("included boot files", ["include extra.boot", "include nowhere.boot"],
             {"extra.boot": "primary good.test db.good\nprimry x.test db.x\n", "db.good": GOOD},
             ["extra.boot:2: unknown directive 'primry'",
              "BOOT:3: nowhere.boot: No such file or directory"],
             ['primary zone "good.test" (db.good): serial 7, 4 records']),
            ("64-octet owner label", ["primary long.test db.long"],
             {"db.long": GOOD + "a" * 63 + " A 127.0.0.21\n" + "a" * 64 + " A 127.0.0.21\n"},
             ['db.long:6: database format error (label too long: "%s.long.test")' % ("a" * 64)],
             ['primary zone "long.test" (db.long): rejected']),
            ("64-octet label in a target", ["primary long.test db.long"],
             {"db.long": GOOD + "c CNAME %s.long.test.\n" % ("a" * 64)},
             ['db.long:5: database format error (label too long: "%s.long.test")' % ("a" * 64)],
             ['primary zone "long.test" (db.long): rejected']),
            ("name of 255 octets, and one over", ["primary long.test db.long"],
             {"db.long": GOOD + ".".join(["b" * 60] * 4) + " A 127.0.0.22\n" +
              ".".join(["b" * 60] * 3 + ["b" * 61]) + " A 127.0.0.22\n"},
             ['db.long:6: database format error (name too long: "%s.long.test")'
              % ".".join(["b" * 60] * 3 + ["b" * 61])],
             ['primary zone "long.test" (db.long): rejected']),
            ("secondary without a copy yet is no error", ["secondary sec.test 192.0.2.9 bak.sec"], {},
             [], ['secondary zone "sec.test" (bak.sec): no copy yet, transferred at start']),
        ]
        for what, boot, files, want_err, want_out in cases:
            with self.subTest(what):
                status, out, err, path, _s = self.check(boot, files)
                self.assertEqual(err, [l.replace("BOOT", path, 1) for l in want_err])
                self.assertEqual(out, want_out)
                self.assertEqual(status, 1 if want_err else 0)

    def test_warnings_with_their_place(self):
        # What the load warns of is shown with its line; it fails nothing.
        zone = ("@ SOA ns1.warn.test. hm.warn.test. ( 7 3600 900 1209600 300 )\n@ NS ns1\nns1 A 127.0.0.1\n"
                "www A 192.0.2.1\nc CNAME www\nc TXT \"x\"\nout.other. A 192.0.2.9\n"
                "big 99999999999 A 192.0.2.2\n")
        status, out, err, _p, _s = self.check(["primary warn.test db.warn"], {"db.warn": zone})
        self.assertEqual(err, ["db.warn:6: warning: c.warn.test has CNAME and other data (invalid)",
                               'db.warn:7: warning: data "out.other" outside zone "warn.test" (ignored)',
                               "db.warn:8: warning: TTL 99999999999 cut to 2147483647"])
        self.assertEqual((status, out), (0, ['primary zone "warn.test" (db.warn): serial 7, 7 records']))
        # SOA timers: warned of at the SOA's line
        status, out, err, _p, _s = self.check(["primary warn.test db.warn"], {
            "db.warn": "; timers\n@ SOA ns1.warn.test. hm.warn.test. ( 7 3600 900 3600 300 )\n@ NS ns1\n"
                       "ns1 A 127.0.0.1\n"})
        self.assertIn("db.warn:2: warning: SOA expire value is less then 7 days (3600)", err)
        self.assertEqual(status, 0)

    def test_no_boot_file_and_options_that_would_write(self):
        srv = zonodtest.Server(boot=None, argv=["-c", "-d", "3", "-q"])
        self.addCleanup(srv.close)
        status, out, err = srv.run(timeout=20)
        self.assertEqual(status, 1)
        self.assertEqual(out, "")
        self.assertEqual(err, "%s: No such file or directory\n" % os.path.join(srv.windir, "ZONOD.INI"))
        self.assertFalse(os.path.exists(srv.debug_path))
        self.assertFalse(os.path.exists(srv.log_path))

    def test_boot_file_named_on_the_command_line(self):
        srv = zonodtest.Server(boot=None, files={"db.good": GOOD})
        self.addCleanup(srv.close)
        other = srv.write("other.boot", "directory %s\nprimary good.test db.good\n" % srv.windir)
        for argv in (["-c", other], ["-c", "-b", other], ["-cb", other]):
            srv.argv = argv
            status, out, err = srv.run(timeout=20)
            self.assertEqual((status, err), (0, ""), argv)
            self.assertEqual(out, 'primary zone "good.test" (db.good): serial 7, 4 records\n', argv)


if __name__ == "__main__":
    unittest.main()
