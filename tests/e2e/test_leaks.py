"""End-to-end under valgrind: a run with TLS, a login, an attachment and failures leaks
nothing and touches no memory it should not."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import rig  # noqa: E402


@unittest.skipIf(shutil.which("valgrind") is None, "valgrind is not installed")
@unittest.skipIf(os.environ.get("ENVOI_SANITIZED"), "the sanitizer build checks memory itself")
class LeakTest(unittest.TestCase):
    def test_a_mixed_run_is_clean(self):
        with rig.TestNet() as net:
            net.start_server("starttls", 587, auth=("joe", "pw"), refuse=["no@x.test"])
            body = net.write_file("body.txt", "Grüße\n.\nline\n")
            attach = net.write_file("blob.bin", bytes(range(256)) * 64)
            args = ["--sender", "s@origin.test", "--recipient",
                    "a@x.test; no@x.test; bad@x.test\nDATA; b@y.test",
                    "--subject", "Grüße", "--body", body, "--attach", attach,
                    "--host", "127.0.0.1", "--port", "587", "--secure",
                    "--user", "joe", "--password", "pw"]
            rc, out, err = net.run(["valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                                    "--error-exitcode=99", "-q", rig.envoi_binary()] + args,
                                   timeout=300)
            self.assertEqual(rc, 1, err.decode(errors="replace"))
            self.assertTrue(out.startswith(b"Succeeded: a@x.test; b@y.test\nFailed: "), out)
            self.assertNotIn(b"==", err, err.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
