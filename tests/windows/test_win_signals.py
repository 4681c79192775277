"""End-to-end under wine: Ctrl+C (wine turns SIGINT into the console's Ctrl+C event) ends
the run with its whole summary: while messages are being sent, and within moments while a
name is being looked up; a second Ctrl+C ends envoi.exe at once, without one."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import rig  # noqa: E402
import faults  # noqa: E402
import dns_rig  # noqa: E402  (in the rig's folder, which wine_rig puts on the path)

TIMEOUT = 30
SUMMARY_ENTRY = re.compile(r"(\S+) -> '([^']*)'")


def setUpModule():
    wine_rig.require_wine()


def parse_summary(out):
    """(succeeded recipients, [(failed recipient, reason)]) from envoi.exe's output bytes,
    whose every line must end in CR LF."""
    text = out.decode()
    assert text.endswith("\r\n") and "\n" not in text.replace("\r\n", ""), text
    succeeded, failed = [], []
    for line in text.split("\r\n")[:-1]:
        if line.startswith("Succeeded: "):
            succeeded = line[len("Succeeded: "):].split("; ")
        elif line.startswith("Failed: "):
            failed = SUMMARY_ENTRY.findall(line[len("Failed: "):])
        else:
            raise AssertionError(f"not a summary line: {line!r}")
    return succeeded, failed


def ctrl_c(test, envoi, guard=TIMEOUT):
    """Ctrl+C for ENVOI, a started envoi.exe; (stdout, stderr) once it ends, which it must
    within GUARD seconds."""
    envoi.send_signal(signal.SIGINT)
    try:
        return envoi.communicate(timeout=guard)
    except subprocess.TimeoutExpired:
        test.fail(f"envoi.exe did not end within {guard} s of Ctrl+C")


class CtrlCTest(wine_rig.WineCase):
    def start_slow_peer(self, port, delay):
        """A peer that answers each message's final dot only after DELAY seconds, having
        stored it."""
        return faults.start_faulty_server(self.net, port, stage="dot", action="late",
                                          delay=delay)

    def test_ctrl_c_ends_the_run_with_the_whole_summary(self):
        peer = self.start_slow_peer(2525, 0.1)
        recipients = [f"r{i:02}@x.test" for i in range(30)]
        envoi = self.start_envoi("--port", "2525", recipients=";".join(recipients))
        stored = lambda: [m["rcpt_tos"][0] for m in peer.accepted()]  # noqa: E731
        self.assertTrue(rig.wait_for(lambda: len(stored()) >= 5, timeout=TIMEOUT))
        stored_before = len(stored())

        out, err = ctrl_c(self, envoi)

        self.assertEqual(envoi.returncode, 1, err)
        succeeded, failed = parse_summary(out)
        # In list order, each once: those accepted, the one in flight, the rest untried.
        self.assertEqual(succeeded + [r for r, _ in failed], recipients)
        self.assertGreaterEqual(len(succeeded), stored_before - 1)
        self.assertEqual(stored()[:len(succeeded)], succeeded)
        self.assertLessEqual(len(stored()), len(succeeded) + 1)
        reasons = [reason for _, reason in failed]
        self.assertIn("Interrupted", reasons)
        self.assertEqual(reasons[1:], ["Interrupted"] * (len(reasons) - 1))

    def test_a_second_ctrl_c_ends_envoi_at_once_without_a_summary(self):
        # The peer takes a minute over the message: after the first Ctrl+C envoi.exe would
        # wait for it; the second one must not.
        peer = self.start_slow_peer(2525, 60)
        envoi = self.start_envoi("--port", "2525", recipients="a@x.test;b@x.test")
        self.assertTrue(rig.wait_for(lambda: peer.final_dots() == 1, timeout=TIMEOUT))
        envoi.send_signal(signal.SIGINT)
        time.sleep(0.5)
        started = time.monotonic()

        out, err = ctrl_c(self, envoi)

        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(out, b"", err)
        # No status is checked: the system's own handler ends the process, with
        # 0xC000013A on Windows, but with 0 under wine.


class LookupCtrlCTest(wine_rig.WineCase):
    """The DNS server here takes every question and answers none: each lookup would take
    the system resolver's whole time limit."""

    def setUp(self):
        super().setUp()
        dns = dns_rig.start_script_dns(self.net, {"*": "silent"})
        self.addCleanup(dns.stop)

    def test_ctrl_c_during_a_lookup_gives_the_summary_at_once(self):
        cases = [  # what is looked up, envoi's arguments
            ("the MX records", dict(host=None)),
            ("the server's addresses", dict(host="relay.test")),
        ]
        for name, kw in cases:
            with self.subTest(name):
                envoi = self.start_envoi(recipients="a@x.test;b@x.test", **kw)
                time.sleep(1)  # let the lookup start
                started = time.monotonic()

                out, err = ctrl_c(self, envoi, 3)

                self.assertEqual((envoi.returncode, out.decode()),
                                 (1, "Failed: a@x.test -> 'Interrupted'; "
                                     "b@x.test -> 'Interrupted'\r\n"), err)
                self.assertLess(time.monotonic() - started, 3)


if __name__ == "__main__":
    unittest.main()
