"""End-to-end, slow: a silent address (it takes the connection and never greets) costs
one time limit per run, whatever names lead to it, and the other addresses of a name
still get their turn."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402

PORT = 2525
TIMED_OUT = rig.curl_strerror(28)


class SilentAddressTest(e2e_base.EnvoiCase):
    TIMEOUT = 100  # the guard: one time limit (30 s) per run, not one per name or recipient

    def test_three_names_of_one_silent_address_cost_one_time_limit(self):
        names = ["mx1.quiet.test", "mx2.quiet.test", "mx3.quiet.test"]
        self.net.start_dns(hosts={name: "127.0.0.2" for name in names},
                           mx=[("quiet.test", name, 10 * i) for i, name in enumerate(names)])
        silent = faults.start_faulty_server(self.net, PORT, host="127.0.0.2", stage="greeting",
                                            action="silent")
        rc, out, err = self.envoi("--port", str(PORT), host=None,
                                  recipients="a@quiet.test;b@quiet.test")
        self.assertEqual(rc, 1)
        self.assertEqual(out, f"Failed: a@quiet.test -> '{TIMED_OUT}'; "
                              f"b@quiet.test -> '{TIMED_OUT}'\n", err)
        self.assertEqual(silent.connections(), 1)
        self.assertIn("did not answer earlier in this run", err)

    def test_a_relay_whose_first_address_is_silent_is_reached_at_its_second(self):
        self.net.start_dns(hosts={"relay.test": ["127.0.0.2", "127.0.0.3"]})
        silent = faults.start_faulty_server(self.net, PORT, host="127.0.0.2", stage="greeting",
                                            action="silent")
        live = self.net.start_server("plain", PORT, host="127.0.0.3")
        rc, out, err = self.envoi("--port", str(PORT), host="relay.test",
                                  recipients="a@x.test;b@x.test")
        self.assertEqual((rc, out), (0, "Succeeded: a@x.test; b@x.test\n"), err)
        self.assertEqual(len(live.messages()), 2)
        self.assertEqual(silent.connections(), 1)


if __name__ == "__main__":
    unittest.main()
