"""End-to-end under wine: a file that another program holds open, sharing it with no one,
fails the body or the attachment with a reason that says so; its path shows as Windows
writes it, each backslash single unless it would read as an escape. (Wine does not keep
other programs from reading bytes that one has locked, so a lock is not tried here.)"""

import contextlib
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import crlf, rig  # noqa: E402

HOLD_FILE = os.environ.get("ENVOI_HOLD_FILE_EXE") or "hold_file.exe (ENVOI_HOLD_FILE_EXE)"
HELD = "used by another program"
READ_ERROR = rig.curl_strerror(26)  # CURLE_READ_ERROR


def setUpModule():
    wine_rig.require_wine(HOLD_FILE)


class HeldFileTest(wine_rig.WineCase):
    def setUp(self):
        super().setUp()
        self.server = self.net.start_server("plain", 25)
        # The backslash before "x41" shows as \x5c, so that no byte of the name reads as
        # an escape; the other backslashes of the path stay single.
        self.path = wine_rig.windows_path(self.write_file("x41 held.txt", b"not to be read\n"))
        self.shown = wine_rig.e2e_base.summary_text(self.path)
        self.assertIn("\\x5cx41 held.txt", self.shown)
        self.assertNotIn("\\\\", self.shown)

    @contextlib.contextmanager
    def held(self):
        """hold_file.exe holds the file open, shared with no one, while the block runs."""
        proc = subprocess.Popen(self.wine.command(HOLD_FILE, [self.path]),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.wine.env(),
                                preexec_fn=rig.die_with_parent)
        try:
            if proc.stdout.readline().strip() != b"held":
                self.fail("hold_file.exe holds nothing: "
                          f"{proc.communicate(timeout=self.TIMEOUT)[1]!r}")
            yield
        finally:
            try:
                proc.communicate(timeout=self.TIMEOUT)  # its input ends: it lets go
            finally:
                proc.kill()

    def test_a_held_body_ends_the_run_and_says_why_on_standard_error(self):
        with self.held():
            rc, out, err = self.envoi("--body", self.path, recipients="a@x.test; b@y.test")

        self.assertEqual((rc, out, err), (1, crlf(f"Failed: Cannot open file: {self.shown}\n"),
                                          crlf(f"Cannot open file: {self.shown}: {HELD}\n")))
        self.assertEqual(self.server.events("connect"), [])

    def test_a_held_attachment_fails_each_recipient_once_and_says_why(self):
        with self.held():
            rc, out, err = self.envoi("--attach", self.path, recipients="a@x.test; b@y.test")

        self.assertEqual((rc, out), (1, crlf(f"Failed: a@x.test -> '{READ_ERROR}'; "
                                             f"b@y.test -> '{READ_ERROR}'\n")))
        self.assertEqual(err, crlf(f"Cannot open {self.shown}: {HELD}\n" * 2))
        self.assertEqual(self.server.messages(), [])


if __name__ == "__main__":
    unittest.main()
