"""End-to-end, slow: the low-speed check judges what the server took, not what the client's
kernel swallowed. A server with a small window that reads a little above the floor for
minutes gets the whole message, also behind a window that opens a few KiB at a time; one
that reads below it is given up after a minute, also when the whole message fits in the
client's send buffer at once."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig", "slow_reader.py")
TIMED_OUT = rig.curl_strerror(28)  # CURLE_OPERATION_TIMEDOUT
LOW_SPEED_TIME = 60                # seconds over which 256 bytes a second must go
SLOW_SEND = "The message went out at less than 256 bytes a second for 60 seconds"


class SpeedTest(e2e_base.EnvoiCase):
    def start_reader(self, rate, slow_for=3600, rcvbuf=1):
        """The pacing peer on port 25, its receive buffer RCVBUF bytes as asked of the
        kernel (1: the smallest it gives); returns its record folder."""
        record = self.make_folder("reader")
        argv = [rig.SYSTEM_PYTHON, READER, "--port", "25", "--rate", str(rate),
                "--slow-for", str(slow_for), "--rcvbuf", str(rcvbuf), "--record", record]
        proc = self.net.spawn_and_wait(argv, os.path.join(self.scratch, "reader.log"), "READY\n",
                                       "slow reader")
        self.net.servers.append(rig.SmtpServer(self.net, "slow", 25, "127.0.0.1", record, proc))
        return record

    def send_attachment(self, size, timeout):
        """envoi with SIZE random bytes attached, killed after TIMEOUT seconds; returns
        ((rc, out, err), seconds, data)."""
        data = os.urandom(size)
        path = self.write_file("data.bin", data)
        start = time.monotonic()
        result = self.envoi("--attach", path, timeout=timeout)
        return result, time.monotonic() - start, data

    def test_a_reader_a_little_above_the_floor_gets_the_whole_message(self):
        record = self.start_reader(rate=300, slow_for=180)
        # More than the client's send buffer holds (4 MiB at most): envoi hands bytes over
        # only as the slow reader makes room, for minutes.
        (rc, out, err), took, data = self.send_attachment(8 << 20, timeout=420)
        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\n", ""))
        self.assertGreaterEqual(took, 180)
        with open(os.path.join(record, "message-1.eml"), "rb") as f:
            parts = rig.message_parts(f.read())
        self.assertEqual([p["content"] for p in parts if p["filename"] == "data.bin"], [data])

    def test_a_reader_a_little_above_the_floor_behind_coarse_steps_gets_the_whole_message(self):
        # Asked for 4 KiB, the kernel gives 8: the window then opens some 6 KiB at a time,
        # every 20 seconds at this pace, so that some minutes hold fewer acknowledged bytes
        # than the floor's 15360, while the pace between the steps is the reader's own.
        record = self.start_reader(rate=300, slow_for=100, rcvbuf=4096)
        # Small enough to sit whole in the client's send buffer: only the acknowledged
        # count moves, step by step.
        (rc, out, err), took, data = self.send_attachment(64 << 10, timeout=300)
        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\n", ""))
        self.assertGreaterEqual(took, 100)
        with open(os.path.join(record, "message-1.eml"), "rb") as f:
            parts = rig.message_parts(f.read())
        self.assertEqual([p["content"] for p in parts if p["filename"] == "data.bin"], [data])

    def test_a_reader_below_the_floor_is_given_up_after_a_minute(self):
        record = self.start_reader(rate=100)
        # A few hundred KB: all of it is handed over at once, none of it read yet.
        (rc, out, err), took, _ = self.send_attachment(300 << 10, timeout=240)
        self.assertEqual((rc, out), (1, f"Failed: a@x.test -> '{TIMED_OUT}'\n"), err)
        self.assertIn(SLOW_SEND, err)
        self.assertGreaterEqual(took, LOW_SPEED_TIME)
        self.assertLess(took, LOW_SPEED_TIME + 30)
        self.assertEqual(os.listdir(record), [])


if __name__ == "__main__":
    unittest.main()
