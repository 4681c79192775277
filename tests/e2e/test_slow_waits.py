"""End-to-end, slow: every wait has an end. A silent server costs one time limit per run,
a reader that hardly reads is given up, a slow but steady one is not, and a server may
take its time over the message's final reply."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402

TIMED_OUT = rig.curl_strerror(28)  # CURLE_OPERATION_TIMEDOUT
CONNECT_LIMIT = 30                # seconds for the connection, greeting, TLS and login
LOW_SPEED_TIME = 60               # seconds of too slow sending before envoi gives up


class WaitsTest(e2e_base.EnvoiCase):
    TIMEOUT = 600

    def timed_envoi(self, *args, **kw):
        start = time.monotonic()
        result = self.envoi(*args, **kw)
        return result, time.monotonic() - start

    def test_a_silent_server_costs_one_time_limit_for_the_whole_run(self):
        faults.start_faulty_server(self.net, 25, stage="greeting", action="silent")
        recipients = [f"r{i}@x.test" for i in range(5)]
        (rc, out, err), took = self.timed_envoi(recipients=recipients)
        self.assertEqual(rc, 1)
        self.assertEqual(out, "Failed: " + "; ".join(f"{r} -> '{TIMED_OUT}'"
                                                     for r in recipients) + "\n")
        self.assertEqual(len(err.splitlines()), 5, err)
        self.assertGreaterEqual(took, CONNECT_LIMIT - 1)
        self.assertLess(took, 2 * CONNECT_LIMIT)

    def test_a_reader_of_a_few_bytes_a_second_is_given_up(self):
        faults.start_faulty_server(self.net, 25, stage="body", action="slow", rate=10)
        big = self.write_file("big.bin", os.urandom(12 << 20))
        (rc, out, err), took = self.timed_envoi("--attach", big)
        self.assertEqual((rc, out), (1, f"Failed: a@x.test -> '{TIMED_OUT}'\n"), err)
        self.assertGreaterEqual(took, LOW_SPEED_TIME)
        self.assertLess(took, LOW_SPEED_TIME + 60)

    def test_a_slow_but_steady_reader_gets_the_whole_message(self):
        server = faults.start_faulty_server(self.net, 25, stage="body", action="slow",
                                            rate=160 << 10)
        big = self.write_file("big.bin", os.urandom(12 << 20))
        (rc, out, err), took = self.timed_envoi("--attach", big)
        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\n", ""))
        self.assertEqual(len(server.accepted()), 1)

    def test_the_final_reply_may_come_late(self):
        server = faults.start_faulty_server(self.net, 25, stage="dot", action="late",
                                            delay=LOW_SPEED_TIME + 15)
        (rc, out, err), took = self.timed_envoi()
        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\n", ""))
        self.assertGreaterEqual(took, LOW_SPEED_TIME + 15)
        self.assertEqual(len(server.accepted()), 1)


if __name__ == "__main__":
    unittest.main()
