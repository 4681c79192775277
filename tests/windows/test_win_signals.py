"""End-to-end under wine: Ctrl+C (wine turns SIGINT into the console's Ctrl+C event) ends
the run with its whole summary: while messages are being sent, and while a name is being
looked up, long before the resolver would give up; a second Ctrl+C ends envoi.exe at once,
without one.

No test here times envoi.exe: on a busy machine wine takes its time. Each waits under a
guard that only a run that ignored the Ctrl+C would reach."""

import contextlib
import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import rig  # noqa: E402
import dns_rig  # noqa: E402
import faults  # noqa: E402

TIMEOUT = 60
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


def pending_signals(pid):
    """The signals sent to process PID that none of its threads has taken yet (a mask)."""
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        return next(int(line.split()[1], 16) for line in f if line.startswith("ShdPnd:"))


def fill_pipe(fd):
    """Writes into the pipe FD until it holds no more; returns what was written."""
    os.set_blocking(fd, False)
    written = bytearray()
    for block in (b"x" * 4096, b"x"):
        with contextlib.suppress(BlockingIOError):
            while True:
                written += block[:os.write(fd, block)]
    os.set_blocking(fd, True)
    return bytes(written)


def read_all(fd):
    """Everything the pipe FD holds now, its writers gone or not."""
    os.set_blocking(fd, False)
    data = b""
    with contextlib.suppress(BlockingIOError):
        while chunk := os.read(fd, 65536):
            data += chunk
    return data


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
        self.assertTrue(rig.wait_for(lambda: len(peer.stored_recipients()) >= 5,
                                     timeout=TIMEOUT))
        stored_before = len(peer.stored_recipients())

        out, err = ctrl_c(self, envoi)

        self.assertEqual(envoi.returncode, 1, err)
        faults.check_interrupted_run(self, peer, parse_summary(out), recipients, stored_before)

    def test_a_second_ctrl_c_ends_envoi_at_once_without_a_summary(self):
        # envoi.exe's standard output is a pipe that is already full: after the first
        # Ctrl+C, which comes while a message waits for its final reply, the run cannot
        # write its summary and end by itself. Only the second one can end it.
        peer = self.start_slow_peer(2525, 600)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        filler = fill_pipe(write_end)
        try:
            envoi = subprocess.Popen(
                self.wine.command(wine_rig.envoi_exe(),
                                  self.envoi_args(["--port", "2525"], "a@x.test;b@x.test")),
                stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                env=self.wine.env(self.envoi_env()), preexec_fn=rig.die_with_parent)
        finally:
            os.close(write_end)
        self.addCleanup(envoi.communicate)
        self.addCleanup(envoi.kill)
        self.assertTrue(rig.wait_for(lambda: peer.final_dots() == 1, timeout=TIMEOUT))
        envoi.send_signal(signal.SIGINT)
        # Two signals that wait together are one: the second goes once wine took the first.
        self.assertTrue(rig.wait_for(
            lambda: not pending_signals(envoi.pid) & (1 << (signal.SIGINT - 1)), TIMEOUT))

        _, err = ctrl_c(self, envoi)

        self.assertEqual(read_all(read_end), filler, err)
        # Ended by the system as Ctrl+C ends a program, 0xC000013A (wine passes on its low
        # byte), not by the run's own exit.
        self.assertEqual(envoi.returncode, 0xC000013A & 0xFF, err)


class LookupCtrlCTest(wine_rig.WineCase):
    """The DNS server here takes every question and answers none: each lookup would take
    the system resolver's whole time limit, set here to minutes (wine's resolver reads the
    namespace's resolv.conf)."""

    def setUp(self):
        super().setUp()
        resolv = os.path.join(self.net.etc_dir, "resolv.conf")
        with open(resolv, encoding="ascii") as f:
            before = f.read()
        self.addCleanup(self.write, resolv, before)
        # Five tries of thirty seconds each: 150 seconds, well beyond the guard.
        self.write(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
        self.dns = dns_rig.start_script_dns(self.net, {"*": "silent"})
        self.addCleanup(self.dns.stop)

    @staticmethod
    def write(path, text):
        with open(path, "w", encoding="ascii") as f:
            f.write(text)

    def test_ctrl_c_during_a_lookup_gives_the_summary_at_once(self):
        cases = [  # what is looked up, envoi's arguments, the questions awaited
            ("the MX records", dict(host=None), ("MX",)),
            ("the server's addresses", dict(host="relay.test"), ("A", "AAAA")),
        ]
        for name, kw, asked in cases:
            with self.subTest(name):
                seen = len(self.dns.queries())
                envoi = self.start_envoi(recipients="a@x.test;b@x.test", **kw)
                # Ctrl+C comes once the lookup is under way.
                self.assertTrue(rig.wait_for(
                    lambda: any(t in asked for _, _, t in self.dns.queries()[seen:]), TIMEOUT),
                    self.dns.log())

                out, err = ctrl_c(self, envoi)

                self.assertEqual((envoi.returncode, out.decode()),
                                 (1, "Failed: a@x.test -> 'Interrupted'; "
                                     "b@x.test -> 'Interrupted'\r\n"), err)


if __name__ == "__main__":
    unittest.main()
