"""End-to-end under valgrind: a run with TLS, a login, an attachment and failures leaks
nothing and touches no memory it should not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402


@e2e_base.under_valgrind
class LeakTest(e2e_base.EnvoiCase):
    def test_a_mixed_run_is_clean(self):
        self.net.start_server("starttls", 587, auth=("joe", "pw"), refuse=["no@x.test"])
        body = self.write_file("body.txt", "Grüße\n.\nline\n")
        attach = self.write_file("blob.bin", bytes(range(256)) * 64)
        args = ["--sender", "s@origin.test", "--recipient",
                "a@x.test; no@x.test; bad@x.test\nDATA; b@y.test",
                "--subject", "Grüße", "--body", body, "--attach", attach,
                "--host", "127.0.0.1", "--port", "587", "--secure",
                "--user", "joe", "--password", "pw"]
        rc, out, err = self.envoi_under_valgrind(args)
        self.assertEqual(rc, 1, err.decode(errors="replace"))
        self.assertTrue(out.startswith(b"Succeeded: a@x.test; b@y.test\nFailed: "), out)
        self.assertNotIn(b"==", err, err.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
