"""End-to-end: how a run ends at its edges. A signal still gives the whole summary, a
summary cannot be forged by the bytes of a recipient, a summary that cannot be written
fails the run, the processes cannot be dumped, and envoi-token refuses input it cannot
turn into a usable token."""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402

TIMEOUT = 30

SUMMARY_ENTRY = re.compile(r"(\S+) -> '([^']*)'")
token_binary = e2e_base.token_binary


def setUpModule():
    e2e_base.require_binaries(token_binary())


def parse_summary(text):
    """(succeeded recipients, [(failed recipient, reason)]) from a summary."""
    succeeded, failed = [], []
    for line in text.splitlines():
        if line.startswith("Succeeded: "):
            succeeded = line[len("Succeeded: "):].split("; ")
        elif line.startswith("Failed: "):
            failed = SUMMARY_ENTRY.findall(line[len("Failed: "):])
        else:
            raise AssertionError(f"not a summary line: {line!r}")
    return succeeded, failed


NOBODY = 65534


def runs_as_nobody(path):
    """True when the unprivileged user can run PATH: every folder above it searchable,
    the file itself readable and executable by others."""
    path = os.path.abspath(path)
    folders = [os.path.dirname(path)]
    while folders[-1] != "/":
        folders.append(os.path.dirname(folders[-1]))
    return (all(os.stat(d).st_mode & 0o001 for d in folders)
            and os.stat(path).st_mode & 0o005 == 0o005)


# Runs the command after it as the unprivileged user.
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def running(pid, binary):
    """True once PID runs BINARY as the unprivileged user."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            uid = re.search(r"(?m)^Uid:\s*(\d+)", f.read()).group(1)
        return int(uid) == NOBODY and os.readlink(f"/proc/{pid}/exe") == os.path.realpath(binary)
    except FileNotFoundError:
        return False


def proc_owner(pid):
    """Owner of /proc/PID/status: the process's user while it is dumpable, root once it
    is not."""
    return os.stat(f"/proc/{pid}/status").st_uid


class SignalTest(e2e_base.EnvoiCase):
    def start_slow_peer(self, port, delay):
        """A peer on PORT that answers each message's final dot only after DELAY seconds,
        having stored it; it stops when the test ends."""
        return faults.start_faulty_server(self.net, port, stage="dot", action="late",
                                          delay=delay)

    def test_a_signal_ends_the_run_with_the_whole_summary(self):
        for port, signum in enumerate((signal.SIGINT, signal.SIGTERM, signal.SIGHUP), start=2525):
            with self.subTest(signal=signum.name):
                peer = self.start_slow_peer(port, 0.1)
                recipients = [f"r{i:02}@x.test" for i in range(30)]
                envoi = self.start_envoi("--port", str(port), recipients=";".join(recipients))
                self.assertTrue(rig.wait_for(lambda: len(peer.stored_recipients()) >= 5,
                                             timeout=TIMEOUT))
                stored_before = len(peer.stored_recipients())
                envoi.send_signal(signum)
                out, err = envoi.communicate(timeout=TIMEOUT)
                self.assertEqual(envoi.returncode, 1, err)

                faults.check_interrupted_run(self, peer, parse_summary(out.decode()),
                                             recipients, stored_before)

    def test_a_second_signal_ends_the_process_at_once(self):
        # The peer takes a minute over the message: after the first signal envoi would
        # wait for it; the second one must not.
        peer = self.start_slow_peer(2525, 60)
        envoi = self.start_envoi("--port", "2525", recipients="a@x.test;b@x.test")
        self.assertTrue(rig.wait_for(lambda: peer.final_dots() == 1, timeout=TIMEOUT))
        envoi.send_signal(signal.SIGINT)
        envoi.send_signal(signal.SIGTERM)
        out, _ = envoi.communicate(timeout=TIMEOUT)
        self.assertEqual((envoi.returncode, out), (-signal.SIGTERM, b""))


class SummaryTest(e2e_base.EnvoiCase):
    def test_control_bytes_are_escaped(self):
        # The mail library refuses the address; its bytes would otherwise make a line of
        # their own, forged to look like an accepted recipient.
        recipient = "x@y.org\nSucceeded: ceo@corp.example\x7f\\x7f\\"
        shown = "x@y.org\\x0aSucceeded: ceo@corp.example\\x7f\\x5cx7f\\"
        rc, out, _ = self.envoi(recipients=recipient)
        self.assertEqual(rc, 1)
        self.assertEqual(out, f"Failed: {shown} -> 'Invalid email address: {shown}'\n")

    def test_a_summary_that_cannot_be_written_fails_the_run(self):
        self.net.start_server("plain", 2525)
        delivering = self.envoi_args(["--port", "2525"])
        # A pipe whose reading end is closed: writing to it fails with EPIPE.
        pipe_read, pipe_write = os.pipe()
        os.close(pipe_read)
        self.addCleanup(os.close, pipe_write)
        full = self.enterContext(open("/dev/full", "wb"))
        cases = (  # arguments, standard output, closed, expected cause
            (delivering, full, False, "No space left on device"),
            (delivering, None, True, "Bad file descriptor"),
            (delivering, pipe_write, False, "Broken pipe"),
            (["--sender", self.SENDER], full, False, "No space left on device"),
        )
        for args, stdout, closed, cause in cases:
            with self.subTest(args=args, cause=cause):
                # The shell closes standard output, if asked, right before it becomes envoi.
                script = 'exec "$0" "$@"' + (" >&-" if closed else "")
                p = subprocess.run(
                    self.net.netns_cmd(["/bin/sh", "-c", script, rig.envoi_binary()] + args),
                    stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                    env=rig.clean_env(), timeout=TIMEOUT)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertTrue(p.stderr.decode().endswith(
                    f"Cannot write the summary: {cause}\n"), p.stderr)


class DumpableTest(e2e_base.EnvoiCase):
    def test_neither_program_can_be_dumped(self):
        # Run as an ordinary user, whose processes /proc shows as their own only while
        # they are dumpable (root's would look the same either way).
        for binary in (rig.envoi_binary(), token_binary()):
            if not runs_as_nobody(binary):
                self.skipTest(f"{binary} cannot be run by an unprivileged user")
        faults.start_faulty_server(self.net, port=2525, stage="greeting", action="silent")
        envoi = self.start_envoi("--port", "2525", "--user", "joe", "--password", "secret",
                                 prefix=AS_NOBODY)
        # Waits for the password on its standard input, which stays open.
        token = subprocess.Popen(AS_NOBODY + [token_binary()], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(token.communicate)
        self.addCleanup(token.kill)
        for binary, proc in ((rig.envoi_binary(), envoi), (token_binary(), token)):
            with self.subTest(program=os.path.basename(binary)):
                self.assertTrue(rig.wait_for(lambda: running(proc.pid, binary), timeout=TIMEOUT))
                self.assertTrue(rig.wait_for(lambda: proc_owner(proc.pid) == 0, timeout=5))
                self.assertIsNone(proc.poll())


class TokenInputTest(unittest.TestCase):
    def test_input_it_cannot_use_is_refused(self):
        with open("/dev/zero", "rb") as endless:
            cases = (  # standard input, what the message names
                (endless, "longer than 4096 bytes"),
                (b"x" * 4097, "longer than 4096 bytes"),
                (b"x" * 4097 + b"\n", "longer than 4096 bytes"),
                (b"open\0sesame\n", "NUL byte"),
            )
            for stdin, refusal in cases:
                with self.subTest(stdin=stdin[:12] if isinstance(stdin, bytes) else "/dev/zero"):
                    rc, out, err = e2e_base.run_token_tool(stdin)
                    self.assertEqual((rc, out), (2, b""))
                    self.assertIn(refusal.encode(), err)
                    self.assertEqual(err.count(b"\n"), 1)

    def test_the_longest_password_makes_a_token(self):
        # 4096 bytes, with or without a line end: 4104 bytes of ciphertext, 5472 Base64 characters.
        for stdin in (b"x" * 4096, b"x" * 4095 + b"\xff\r\n"):
            with self.subTest(length=len(stdin)):
                rc, out, err = e2e_base.run_token_tool(stdin)
                self.assertEqual((rc, err), (0, b""))
                self.assertRegex(out, rb"^[A-Za-z0-9+/]{5472}\n$")


if __name__ == "__main__":
    unittest.main()
