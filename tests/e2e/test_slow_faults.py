"""End-to-end against a misbehaving peer, the slow cases: each waits out one of the time
limits of a transfer. CTest labels this module `slow`; the quick test run leaves it out."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import faults  # noqa: E402
import rig  # noqa: E402
import test_faults  # noqa: E402


class SilentServerTest(test_faults.FaultCase):
    def test_a_greeting_that_never_comes_ends_in_a_time_limit(self):
        faults.start_faulty_server(self.net, port=2525, stage="greeting", action="silent")

        reasons = self.assertAllFailed(self.envoi("--port", "2525", recipients=["a@x.test"],
                                                  timeout=200), ["a@x.test"])

        self.assertEqual(reasons, [rig.curl_strerror(28)])  # CURLE_OPERATION_TIMEDOUT


if __name__ == "__main__":
    unittest.main()
