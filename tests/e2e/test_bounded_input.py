"""End-to-end: input that streams is read within bounds. A pipe, a FIFO or a device, and a
regular file of size 0 (as /proc shows its files, whatever they give), gives at most 256 MiB
as a body or as an attachment; an attachment for several recipients is copied to disk,
never into memory, and read back without /proc; one recipient gets it streamed without a
copy. A body too large for memory fails with a line of its own, and a signal ends a run
that waits for its input.

Every run here has a SIGKILL timer, and each that reads an endless source also an address
space limit; the sanitizer build cannot run under one, so those are skipped there."""

import os
import resource
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402

TIMEOUT = 120  # the SIGKILL timer of one run
MiB = 1 << 20
SANITIZED = bool(os.environ.get("ENVOI_SANITIZED"))
needs_memory_limit = unittest.skipIf(SANITIZED, "the sanitizer build cannot run under RLIMIT_AS")

READ_ERROR = rig.curl_strerror(26)       # CURLE_READ_ERROR
ABORTED = rig.curl_strerror(42)          # CURLE_ABORTED_BY_CALLBACK
CAP_REASON = "more than 256 MiB from a pipe or device"
# A regular file of size 0 that gives 256 GiB: envoi's own page map.
PAGEMAP = "/proc/self/pagemap"
# Endless sources, each with the reason its cap gives.
ENDLESS = [("/dev/zero", CAP_REASON), (PAGEMAP, "more than 256 MiB from a file of size 0")]
# Runs the command that follows in a mount namespace of its own, /proc hidden under an
# empty file system; nothing is run when /proc still shows anything.
HIDE_PROC = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs none /proc && test ! -e /proc/self && exec "$@"', "sh"]


class FeedingThread:
    """Writes DATA into the FIFO or pipe end at PATH (opened by the thread itself once a
    reader is there) in pieces of PIECE bytes, PAUSE seconds apart, then closes it. Gives up
    when stopped or after 60 seconds, so it never outlives its test."""

    def __init__(self, path, data, piece=64 * 1024, pause=0.0):
        self.opened = threading.Event()
        self.written = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(path, data, piece, pause),
                                        daemon=True)
        self._thread.start()

    def _run(self, path, data, piece, pause):
        deadline = time.monotonic() + 60
        fd = None
        while fd is None:
            try:
                fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # ENXIO: no reader yet
                if self._stop.is_set() or time.monotonic() > deadline:
                    return
                time.sleep(0.02)
        os.set_blocking(fd, True)
        self.opened.set()
        try:
            for start in range(0, len(data), piece):
                if self._stop.is_set() or time.monotonic() > deadline:
                    break
                self.written += os.write(fd, data[start:start + piece])
                time.sleep(pause)
        except BrokenPipeError:
            pass
        finally:
            os.close(fd)

    def stop(self):
        self._stop.set()
        self._thread.join()


class BoundedInputCase(e2e_base.EnvoiCase):
    RECIPIENTS = "a@x.test;b@y.test"

    def setUp(self):
        super().setUp()
        self.server = self.net.start_server("plain", 25)
        # Where envoi makes its temporary copy; it must be empty again after every run.
        self.tmpdir = self.make_folder("tmp")

    def start(self, *args, recipients=None, memory=512 * MiB, pass_fds=(), prefix=()):
        """envoi with ARGS inside the namespace, $TMPDIR set, under an address space limit
        of MEMORY bytes (None: none; none either in the sanitizer build, which reserves
        its shadow memory up front: the runs that need one are skipped there); PREFIX (a
        command that runs the rest) goes before the binary. Killed when the test ends."""
        def guard():
            rig.die_with_parent()
            if memory is not None and not SANITIZED:
                resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        argv = list(prefix) + [rig.envoi_binary()] + self.envoi_args(args, recipients)
        proc = subprocess.Popen(self.net.netns_cmd(argv), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(rig.clean_env(), TMPDIR=self.tmpdir),
                                preexec_fn=guard, pass_fds=pass_fds)
        self.addCleanup(proc.communicate)
        self.addCleanup(proc.kill)
        return proc

    def finish(self, proc):
        """(status, stdout, stderr) of PROC, which must end before the SIGKILL timer."""
        try:
            out, err = proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("envoi did not end before the SIGKILL timer")
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def run_envoi(self, *args, **kw):
        rc, out, err = self.finish(self.start(*args, **kw))
        self.assertEqual(os.listdir(self.tmpdir), [])
        return rc, out, err

    def make_fifo(self, name="fifo"):
        path = os.path.join(self.scratch, name)
        os.mkfifo(path)
        return path

    def attachments(self):
        """The attachment of each stored message, decoded, in arrival order."""
        return [rig.message_parts(m.parsed())[-1]["part"].get_payload(decode=True)
                for m in self.server.messages()]


def open_paths(pid):
    """What the descriptors of process PID point to."""
    links = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            links.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except FileNotFoundError:
            pass
    return links


class CapTest(BoundedInputCase):
    @needs_memory_limit
    def test_an_endless_attachment_fails_every_recipient_at_the_cap(self):
        for path, reason in ENDLESS:
            with self.subTest(path):
                rc, out, err = self.run_envoi("--attach", path)
                self.assertEqual((rc, out), (1, f"Failed: a@x.test -> '{READ_ERROR}'; "
                                                f"b@y.test -> '{READ_ERROR}'\n"))
                self.assertEqual(err, f"Cannot read {path}: {reason}\n" * 2)
                self.assertEqual(self.server.messages(), [])

    @needs_memory_limit
    def test_an_endless_attachment_streamed_to_one_recipient_stops_at_the_cap(self):
        for path, reason in ENDLESS:
            with self.subTest(path):
                rc, out, err = self.run_envoi("--attach", path, recipients="a@x.test")
                self.assertEqual((rc, out), (1, f"Failed: a@x.test -> '{READ_ERROR}'\n"), err)
                self.assertEqual(err, f"Cannot read {path}: {reason}\n")
                self.assertEqual(self.server.messages(), [])

    @needs_memory_limit
    def test_an_endless_body_ends_the_run_before_any_recipient(self):
        for path, reason in ENDLESS:
            with self.subTest(path):
                rc, out, err = self.run_envoi("--body", path, memory=1024 * MiB)
                self.assertEqual((rc, out), (1, f"Failed: Cannot read file: {path}: {reason}\n"),
                                 err)
                self.assertEqual(self.server.events("connect"), [])

    @needs_memory_limit
    def test_a_body_too_large_for_memory_ends_the_run_before_any_recipient(self):
        path = os.path.join(self.scratch, "huge.txt")
        with open(path, "wb") as f:
            f.truncate(512 * MiB)  # sparse: no disk space taken
        rc, out, err = self.run_envoi("--body", path, memory=256 * MiB)
        self.assertEqual((rc, out), (1, f"Failed: Cannot read file: {path}: too large for memory\n"),
                         err)
        self.assertEqual(self.server.events("connect"), [])


class PipeTest(BoundedInputCase):
    def test_a_piped_attachment_reaches_several_recipients_identically(self):
        data = os.urandom(3 * MiB + 5)
        read_end, write_end = os.pipe()
        # What a process substitution gives: /dev/fd/N, a pipe from a producer.
        feeder = FeedingThread(f"/proc/self/fd/{write_end}", data)
        proc = self.start("--attach", f"/dev/fd/{read_end}", pass_fds=(read_end,))
        os.close(read_end)
        feeder.opened.wait(30)
        os.close(write_end)
        rc, out, err = self.finish(proc)
        feeder.stop()
        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@y.test\n", ""))
        self.assertEqual(self.attachments(), [data, data])
        self.assertEqual(os.listdir(self.tmpdir), [])

    @unittest.skipIf(SANITIZED, "the sanitizer runtime needs /proc")
    def test_the_copy_is_read_back_without_proc(self):
        fifo = self.make_fifo()
        data = os.urandom(3 * MiB + 5)
        proc = self.start("--attach", fifo, prefix=HIDE_PROC)
        feeder = FeedingThread(fifo, data)
        self.addCleanup(feeder.stop)
        rc, out, err = self.finish(proc)
        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@y.test\n", ""))
        self.assertEqual(self.attachments(), [data, data])
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_a_fifo_for_one_recipient_is_streamed_without_a_copy(self):
        fifo = self.make_fifo()
        data = os.urandom(4 * MiB)
        proc = self.start("--attach", fifo, recipients="a@x.test")
        # Slow enough that envoi is still at it when its descriptors are looked at.
        feeder = FeedingThread(fifo, data, piece=256 * 1024, pause=0.05)
        self.addCleanup(feeder.stop)
        self.assertTrue(rig.wait_for(lambda: feeder.written >= MiB, timeout=30))
        links = open_paths(proc.pid)
        self.assertIn(fifo, links)
        self.assertEqual([link for link in links if "(deleted)" in link or "memfd:" in link], [])
        rc, out, err = self.finish(proc)
        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\n", ""))
        self.assertEqual(self.attachments(), [data])
        self.assertEqual(os.listdir(self.tmpdir), [])


class SignalWhileReadingTest(BoundedInputCase):
    def stop_and_finish(self, proc):
        proc.send_signal(signal.SIGTERM)
        return self.finish(proc)

    def test_a_fifo_without_a_writer_is_left_at_a_signal(self):
        cases = [  # option, recipients, the reasons in the summary
            ("--body", "a@x.test;b@y.test", ["Interrupted", "Interrupted"]),
            ("--attach", "a@x.test;b@y.test", [ABORTED, "Interrupted"]),
            ("--attach", "a@x.test", [ABORTED]),
        ]
        for option, recipients, reasons in cases:
            with self.subTest(option=option, recipients=recipients):
                fifo = self.make_fifo(f"fifo{option}{len(reasons)}")
                proc = self.start(option, fifo, recipients=recipients)
                self.assertTrue(rig.wait_for(lambda: fifo in open_paths(proc.pid), timeout=30))
                rc, out, err = self.stop_and_finish(proc)
                expected = "; ".join(f"{r} -> '{reason}'"
                                     for r, reason in zip(recipients.split(";"), reasons))
                self.assertEqual((rc, out), (1, f"Failed: {expected}\n"), err)
                self.assertEqual(self.server.messages(), [])
                self.assertEqual(os.listdir(self.tmpdir), [])

    def test_a_slow_producer_is_left_at_a_signal(self):
        cases = [  # recipients, the reasons in the summary: copied, then streamed
            ("a@x.test;b@y.test", [ABORTED, "Interrupted"]),
            ("a@x.test", [ABORTED]),
        ]
        for recipients, reasons in cases:
            with self.subTest(recipients=recipients):
                fifo = self.make_fifo(f"slow{len(reasons)}")
                proc = self.start("--attach", fifo, recipients=recipients)
                # 1 KiB every 50 ms: a producer that would take minutes.
                feeder = FeedingThread(fifo, bytes(8 * MiB), piece=1024, pause=0.05)
                self.addCleanup(feeder.stop)
                self.assertTrue(rig.wait_for(lambda: feeder.written > 0, timeout=30))
                if len(reasons) == 1:
                    # Streamed: the message is under way when the signal comes.
                    self.assertTrue(rig.wait_for(lambda: self.server.events("rcpt"),
                                                 timeout=30))
                rc, out, err = self.stop_and_finish(proc)
                feeder.stop()
                expected = "; ".join(f"{r} -> '{reason}'"
                                     for r, reason in zip(recipients.split(";"), reasons))
                self.assertEqual((rc, out), (1, f"Failed: {expected}\n"), err)
                self.assertEqual(self.server.messages(), [])
                self.assertEqual(os.listdir(self.tmpdir), [])


if __name__ == "__main__":
    unittest.main()
