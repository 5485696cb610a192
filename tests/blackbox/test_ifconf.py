"""ifconf over registry fixtures: every printed line and the exit status."""
import difflib
import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("ZONOD_BUILD_DIR", "")
SOURCE = os.environ.get("ZONOD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
IFCONF = os.path.join(BUILD, "ifconf", "ifconf")
FIXTURES = os.path.join(SOURCE, "tests", "unit", "ifconf", "fixtures")

# Fixture name -> exit status; the expected output is <name>.out.
CASES = {
    "card_and_dialup": 0,
    "dialup_only": 0,
    "two_masks": 0,
    "one_mask": 0,
    "pnp_card": 0,
    "empty_mstcp": 0,
    "loopback2": 0,
    "no_ipmask": 255,
    "no_driver_key": 255,
    "wrong_type": 255,
    "malformed": 255,
    "truncated": 255,
}


class IfconfTest(unittest.TestCase):
    def setUp(self):
        self.windir = tempfile.mkdtemp(prefix="ifconf-")

    def tearDown(self):
        shutil.rmtree(self.windir, ignore_errors=True)

    def run_ifconf(self, *args):
        env = dict(os.environ)
        env["windir"] = self.windir
        env["ZONOD_SYSTEM_DIR"] = self.windir
        proc = subprocess.run([IFCONF, *args], env=env, capture_output=True, timeout=30)
        return proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")

    def assert_lines(self, got, want, name):
        if got != want:
            diff = "\n".join(difflib.unified_diff(want.splitlines(), got.splitlines(),
                                                  "expected", "ifconf", lineterm=""))
            self.fail(f"{name}: output differs\n{diff}")

    def test_fixtures(self):
        for name, status in CASES.items():
            with self.subTest(fixture=name):
                reg = os.path.join(self.windir, "REGISTRY.REG")
                shutil.copyfile(os.path.join(FIXTURES, name + ".reg"), reg)
                with open(os.path.join(FIXTURES, name + ".out"), encoding="latin-1") as f:
                    want = f.read().replace("{windir}", self.windir)
                before = open(reg, "rb").read()
                code, out, err = self.run_ifconf()
                self.assertEqual(code, status)
                self.assert_lines(out, want, name)
                self.assertEqual(err, "")
                # It changes nothing: same file, nothing added beside it.
                self.assertEqual(open(reg, "rb").read(), before)
                self.assertEqual(os.listdir(self.windir), ["REGISTRY.REG"])

    def test_raw_blocks_carry_the_terminating_zero(self):
        shutil.copyfile(os.path.join(FIXTURES, "two_masks.reg"), os.path.join(self.windir, "REGISTRY.REG"))
        _, out, _ = self.run_ifconf()
        self.assertIn("ipaddress block: size = 18\n" + "-" * 59 + "\n10.0.0.1,10.0.0.2\0\n" + "-" * 59 + "\n", out)

    def test_no_registry_file(self):
        code, out, _ = self.run_ifconf()
        self.assertEqual(code, 255)
        self.assertEqual(out, "opening ENUM\\Network\\MSTCP \nCan not get MSTCP Linkage from registry.\n")
        self.assertEqual(os.listdir(self.windir), [])

    def test_arguments_are_ignored(self):
        shutil.copyfile(os.path.join(FIXTURES, "card_and_dialup.reg"), os.path.join(self.windir, "REGISTRY.REG"))
        plain = self.run_ifconf()
        with_args = self.run_ifconf("-x", "--help", "extra")
        self.assertEqual(plain, with_args)


if __name__ == "__main__":
    unittest.main()
