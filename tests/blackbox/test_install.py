"""The package as an administrator installs it: cmake --install into a
DESTDIR, the tree it makes, and the installed server started from it on a
loopback port with the installed example configuration."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zonodtest  # noqa: E402

import dns.message  # noqa: E402


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"%s:[A-Z]+=(.*)$" % re.escape(name), line.rstrip("\n"))
            if m:
                return m.group(1)
    return None


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = zonodtest.build_dir()
        cmake = os.environ.get("ZONOD_CMAKE") or shutil.which("cmake")
        if cmake is None:
            raise unittest.SkipTest("cmake not found")
        cls.dest = tempfile.mkdtemp(prefix="zonod-install-")
        p = subprocess.run([cmake, "--install", cls.build], env=dict(os.environ, DESTDIR=cls.dest),
                           capture_output=True, text=True, timeout=120)
        if p.returncode != 0:
            shutil.rmtree(cls.dest, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + p.stdout + p.stderr)
        cls.prefix = cache_value(cls.build, "CMAKE_INSTALL_PREFIX")
        cls.root = cls.dest + cls.prefix

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dest, ignore_errors=True)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def test_tree(self):
        programs = ["sbin/zonod95", "sbin/XFER", "sbin/corvik", "sbin/ifconf", "bin/pellorgui"]
        for rel in programs:
            with self.subTest(rel):
                self.assertTrue(os.path.isfile(self.path(rel)) and os.access(self.path(rel), os.X_OK))
                p = subprocess.run([self.path(rel), "--version"], capture_output=True, text=True,
                                   timeout=10, stdin=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 0, p.stderr)
        pages = ["share/man/man8/zonod95.8", "share/man/man8/XFER.8", "share/man/man8/corvik.8",
                 "share/man/man8/ifconf.8", "share/man/man5/ZONOD.BOOT.5",
                 "share/man/man1/pellorgui.1"]
        examples = ["ZONOD.BOOT", "db.example", "db.child", "db.127.0.0", "root.hints"]
        for rel in pages + ["share/zonod/examples/" + e for e in examples]:
            with self.subTest(rel):
                self.assertGreater(os.path.getsize(self.path(rel)), 100, rel)
        for rel in pages:
            with open(self.path(rel)) as f:
                self.assertTrue(f.read().startswith(".TH "), rel)

    def test_service_unit(self):
        with open(self.path("lib/systemd/system/zonod95.service")) as f:
            unit = f.read()
        sbin = os.path.join(self.prefix, "sbin")
        for line in ("Type=notify", "ExecStartPre=%s/zonod95 -c" % sbin, "ExecStart=%s/zonod95" % sbin,
                     "ExecReload=/bin/kill -HUP $MAINPID", "NoNewPrivileges=yes", "ProtectSystem=strict",
                     "CapabilityBoundingSet=CAP_NET_BIND_SERVICE",
                     "StateDirectory=zonod zonod/SYSTEM32", "Environment=windir=/var/lib/zonod"):
            self.assertIn("\n" + line + "\n", unit, line)
        self.assertNotIn("@", re.sub(r"^#.*$", "", unit, flags=re.M).replace("$MAINPID", ""))
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze not installed: unit syntax not verified")
        # Verified with its programs where they are in the DESTDIR.
        tmp = tempfile.mkdtemp(prefix="zonod-unit-")
        self.addCleanup(shutil.rmtree, tmp, True)
        with open(os.path.join(tmp, "zonod95.service"), "w") as f:
            f.write(unit.replace(sbin + "/", self.path("sbin") + "/"))
        p = subprocess.run([analyze, "verify", "--man=no", os.path.join(tmp, "zonod95.service")],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_installed_server_answers(self):
        files = {}
        exdir = self.path("share/zonod/examples")
        for name in os.listdir(exdir):
            with open(os.path.join(exdir, name)) as f:
                files[name] = f.read()
        srv = zonodtest.Server(boot=None, files=files, binary=self.path("sbin/zonod95"))
        self.addCleanup(srv.close)
        # The installed check passes on the installed example.
        srv.argv = ["-c"]
        status, out, err = srv.run(timeout=20)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(len(out.splitlines()), 3, out)
        srv.argv = ["-p", str(srv.port)]
        srv.start()
        wire = zonodtest.udp_exchange(srv.port, dns.message.make_query("www.example.test.", "A").to_wire(),
                                      timeout=3)
        self.assertIsNotNone(wire)
        r = dns.message.from_wire(wire)
        self.assertEqual([rd.to_text() for rrset in r.answer for rd in rrset], ["127.0.0.10"])
        # The installed lookup tool asks it (its resolver configuration names
        # loopback only).
        resconf = srv.write("resolv.conf", "nameserver 127.0.0.1\n")
        p = subprocess.run([self.path("bin/pellorgui"), "-po=%d" % srv.port, "www.example.test", "127.0.0.1"],
                           capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL,
                           env=dict(srv.env, ZONOD_RESCONF=resconf))
        self.assertIn("127.0.0.10", p.stdout, p.stdout + p.stderr)
        self.assertEqual(srv.stop(), 0)


if __name__ == "__main__":
    unittest.main()
