"""A change on a zonod95 primary reaching a zonod95 secondary by NOTIFY
alone (the SOA refresh is an hour) and IXFR, and the step trace both write
on the way (ZONOD_STEP_TRACE): every step once, in order, with the
serials."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbutil  # noqa: E402
import zonodtest  # noqa: E402

ZONE = "prop.test"


def zone_text(serial):
    return """$TTL 300
@	IN	SOA	ns1.{o}. admin.{o}. {serial} 3600 600 86400 300
	IN	NS	ns1.{o}.
ns1	IN	A	127.0.0.1
www	IN	A	192.0.2.{serial}
""".format(o=ZONE, serial=serial)


def serial_at(port):
    data = bbutil.udp_exchange(port, bbutil.make_query(ZONE, "SOA"), timeout=0.3)
    if data is None:
        return None
    soa = bbutil.Reply(data).records("answer", "SOA")
    return soa[0].serial if soa else None


def read_steps(path):
    """[(time, pid, step, zone, number)] of a trace file."""
    out = []
    with open(path, encoding="ascii") as f:
        for line in f:
            t, pid, step, zone, number = line.split()
            out.append((float(t), int(pid), step, zone, int(number)))
    return out


class NotifiedChange(unittest.TestCase):
    def setUp(self):
        bbutil.require_zonod()
        self.primary_port = zonodtest.free_port()
        self.secondary_port = zonodtest.free_port()
        self.primary = zonodtest.Server(boot=None, files={"db.prop": zone_text(1)},
                                        port=self.primary_port)
        self.primary.write("ZONOD.BOOT", "directory {d}\nprimary {z} db.prop\n"
                           "also-notify {z} 127.0.0.1@{p}\n".format(
                               d=self.primary.windir, z=ZONE, p=self.secondary_port))
        self.primary_trace = os.path.join(self.primary.root, "steps")
        self.primary.env["ZONOD_STEP_TRACE"] = self.primary_trace
        self.addCleanup(self.primary.close)
        self.primary.start()
        # The secondary asks other servers on the primary's port.
        self.secondary = zonodtest.Server(
            boot=None, argv=["-p", "%d/%d" % (self.primary_port, self.secondary_port)],
            port=self.secondary_port)
        self.secondary.write("ZONOD.BOOT", "directory {d}\nsecondary {z} 127.0.0.1 db.backup\n"
                             .format(d=self.secondary.windir, z=ZONE))
        self.secondary_trace = os.path.join(self.secondary.root, "steps")
        self.secondary.env["ZONOD_STEP_TRACE"] = self.secondary_trace
        self.addCleanup(self.secondary.close)
        self.secondary.start()
        self.assertTrue(zonodtest.wait_until(lambda: serial_at(self.secondary_port) == 1, 20),
                        self.secondary.log())
        # The primary announced serial 1 when it started, before the
        # secondary listened, and says it again until it is answered: that
        # NOTIFY and the check it brings are over before the test's change.
        def announced():
            steps = [s[2] for s in read_steps(self.secondary_trace)]
            return "notify-in" in steps and "agent-ended" in steps[steps.index("notify-in"):]
        self.assertTrue(zonodtest.wait_until(announced, 30), read_steps(self.secondary_trace))

    def test_change_arrives_and_every_step_is_traced_in_order(self):
        start_lines = len(read_steps(self.secondary_trace))
        self.primary.write("db.prop", zone_text(2))
        # A later modification time than the loaded file's, within the same
        # second as it or not.
        path = os.path.join(self.primary.windir, "db.prop")
        st = os.stat(path)
        os.utime(path, (st.st_atime, st.st_mtime + 10))
        os.kill(self.primary.pid, signal.SIGHUP)
        self.assertTrue(zonodtest.wait_until(lambda: serial_at(self.secondary_port) == 2, 20),
                        self.secondary.log())
        # The secondary writes its last steps after it answers the serial.
        # The secondary applies the differences to the zone it has loaded
        # ("applied") instead of reading the whole new copy.
        want = ["notify-in", "agent-start", "xfer-start", "xfer-serial", "xfer-received",
                "xfer-written", "agent-ended", "load", "applied", "loaded"]
        zonodtest.wait_until(
            lambda: "loaded" in [s[2] for s in read_steps(self.secondary_trace)[start_lines:]], 5)
        steps = read_steps(self.secondary_trace)[start_lines:]
        self.assertEqual([s[2] for s in steps], want, steps)
        # By IXFR: the differences alone, without a second try by AXFR.
        log = self.secondary.log()
        self.assertIn("zone %s from [127.0.0.1]: IXFR, 1 differences from serial 1 to 2" % ZONE, log)
        self.assertNotIn("asking AXFR", log)
        self.assertNotIn("not applied", log)
        times = [s[0] for s in steps]
        self.assertEqual(times, sorted(times))
        by_step = {s[2]: s for s in steps}
        self.assertEqual(by_step["notify-in"][3:], (ZONE, 1))     # the serial it had
        self.assertEqual(by_step["xfer-serial"][3:], (ZONE, 2))   # the master's
        self.assertEqual(by_step["agent-ended"][4], 1)            # new data
        self.assertEqual(by_step["applied"][3:], (ZONE, 2))
        self.assertEqual(by_step["loaded"][3:], (ZONE, 2))
        # The agent's lines come from a process of their own.
        self.assertNotEqual(by_step["xfer-start"][1], self.secondary.pid)
        self.assertEqual(by_step["load"][1], self.secondary.pid)

        # The primary: reloaded, told the one target, served the transfer,
        # all before the secondary loaded the copy.
        pri = [s for s in read_steps(self.primary_trace) if s[0] >= times[0] - 30]
        pri_steps = [s[2] for s in pri if s[0] >= by_step["notify-in"][0] - 10]
        for step in ("reload", "reload-done", "notify-queued", "notify-sent", "xfr-out",
                     "xfr-out-done"):
            self.assertIn(step, pri_steps)
        queued = [s for s in pri if s[2] == "notify-queued"][-1]
        self.assertEqual(queued[3:], (ZONE, 1))   # one target
        sent = [s for s in pri if s[2] == "notify-sent"][-1]
        self.assertEqual(sent[3:], (ZONE, 2))
        self.assertLess(sent[0], by_step["notify-in"][0])
        self.assertLess([s for s in pri if s[2] == "xfr-out"][-1][0], by_step["xfer-received"][0])


if __name__ == "__main__":
    unittest.main()
