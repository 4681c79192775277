"""End-to-end: direct delivery falls back to a domain's next exchanger only while the
message cannot have been stored: when the preferred one cannot be reached, never after
it refused the recipient."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402

SEND_ERROR = rig.curl_strerror(rig.CURLE_SEND_ERROR)
PORT = 2525
HOSTS = {
    "mx-dead.down.test": "127.0.0.2",     # nothing listens here
    "mx-live.down.test": "127.0.0.3",
    "mx-strict.picky.test": "127.0.0.4",  # refuses the recipient
    "mx-spare.picky.test": "127.0.0.5",
}
MX = [("down.test", "mx-live.down.test", 20), ("down.test", "mx-dead.down.test", 10),
      ("picky.test", "mx-strict.picky.test", 10), ("picky.test", "mx-spare.picky.test", 20)]


class BackupExchangerTest(e2e_base.EnvoiCase):
    def setUp(self):
        super().setUp()
        self.net.start_dns(hosts=HOSTS, mx=MX)
        self.servers = {
            name: self.net.start_server("plain", PORT, host=address,
                                        refuse=["to@picky.test"] if "strict" in name else ())
            for name, address in HOSTS.items() if "dead" not in name}

    def test_unreachable_preferred_exchanger_hands_over_to_the_next(self):
        rc, out, err = self.envoi("--port", str(PORT), host=None, recipients="to@down.test")
        self.assertEqual((rc, out, err), (0, "Succeeded: to@down.test\n", ""))
        self.assertEqual([m.rcpt_tos for m in self.servers["mx-live.down.test"].messages()],
                         [["to@down.test"]])

    def test_a_refusal_after_mail_is_final(self):
        rc, out, err = self.envoi("--port", str(PORT), host=None, recipients="to@picky.test")
        self.assertEqual((rc, out), (1, f"Failed: to@picky.test -> '{SEND_ERROR}'\n"), err)
        self.assertIn("550", err)
        self.assertEqual(len(self.servers["mx-strict.picky.test"].events("mail")), 1)
        self.assertEqual(self.servers["mx-spare.picky.test"].events("connect"), [])


if __name__ == "__main__":
    unittest.main()
