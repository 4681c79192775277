"""End-to-end: password tokens made with envoi-token log in, plain passwords log in as
typed, and a running envoi no longer shows its password in the process list."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402
import terminal  # noqa: E402

USER = "joe"
TIMEOUT = 20
LOGIN_DENIED = rig.curl_strerror(rig.CURLE_LOGIN_DENIED)


token_binary, run_token_tool = e2e_base.token_binary, e2e_base.run_token_tool


def make_token(password):
    rc, out, err = run_token_tool(password.encode())
    assert rc == 0 and out.endswith(b"\n"), (rc, out, err)
    return out[:-1].decode("ascii")


def setUpModule():
    e2e_base.require_binaries(token_binary())


class TokenToolTest(unittest.TestCase):
    def test_one_final_line_end_is_not_part_of_the_password(self):
        token = make_token("open sesame")
        self.assertRegex(token, r"^[A-Za-z0-9+/]+={0,2}$")
        for stdin in (b"open sesame\n", b"open sesame\r\n"):
            with self.subTest(stdin=stdin):
                self.assertEqual(run_token_tool(stdin), (0, token.encode() + b"\n", b""))
        # Only one line end goes: the other one is part of the password.
        rc, out, err = run_token_tool(b"open sesame\n\n")
        self.assertNotEqual(out, token.encode() + b"\n")

    def test_a_typed_password_gives_the_token_of_the_same_text_piped(self):
        # Not ASCII, and a final space, which belongs to the password.
        password = "Grüße, 8 Wörter! ".encode()
        rc, shown, out = terminal.run([token_binary()], [(b"Password:", password),
                                                         (b"Password again:", password)],
                                      stdout=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual((rc, out), (0, run_token_tool(password)[1]), shown)
        self.assertNotIn("Grüße".encode(), shown, "echoed")

    def test_long_passwords_give_one_line(self):
        # Any bytes but NUL, which no password may hold.
        rc, out, err = run_token_tool(os.urandom(300).replace(b"\0", b"\1") + b"x")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out.count(b"\n"), 1)
        self.assertEqual(len(out), 408 + 1)  # 304 bytes of ciphertext, 408 Base64 characters

    def test_arguments_and_empty_input_make_no_token(self):
        for args, stdin, status in ((["open sesame"], b"open sesame", 2),
                                    (["--password", "x"], b"x", 2),
                                    ([], b"", 1),
                                    ([], b"\r\n", 1)):
            with self.subTest(args=args, stdin=stdin):
                rc, out, err = run_token_tool(stdin, *args)
                self.assertEqual((rc, out), (status, b""))
                self.assertNotEqual(err, b"")
                self.assertNotIn(b"sesame", err)


class LoginTest(e2e_base.EnvoiCase):
    TIMEOUT = TIMEOUT

    def login(self, server_password, typed, port=587):
        server = self.net.start_server("starttls", port, auth=(USER, server_password))
        rc, out, err = self.envoi("--port", str(port), "--secure", "--user", USER,
                                  "--password", typed)
        logins = [tuple(a["login"]) for a in server.auth_attempts()]
        return rc, out, err, logins

    def test_a_token_logs_in_with_the_password_it_holds(self):
        password = "Grüße, 8 Wörter!"
        token = make_token(password)
        rc, out, err, logins = self.login(password, token)
        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\n", ""))
        self.assertEqual(logins, [(USER, password)])

    def test_text_that_is_no_token_logs_in_as_typed(self):
        # 10 letters, 24 letters and punctuation: none of them decrypts.
        for port, password in enumerate(("Password12", "abcdefghijklmnopqrstuvwx", "open sesame!"),
                                        start=587):
            with self.subTest(password=password):
                rc, out, err, logins = self.login(password, password, port)
                self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\n", ""))
                self.assertEqual(logins, [(USER, password)])

    def test_a_refused_login_names_neither_token_nor_password(self):
        token = make_token("wrong guess")
        rc, out, err, logins = self.login("right", token)
        self.assertEqual(rc, 1)
        self.assertEqual(out, f"Failed: a@x.test -> '{LOGIN_DENIED}'\n")
        self.assertEqual(logins, [(USER, "wrong guess")])
        for secret in (token, "wrong guess"):
            self.assertNotIn(secret, out + err)


class ProcessListTest(e2e_base.EnvoiCase):
    def test_a_running_envoi_shows_no_password(self):
        # The peer never greets, so envoi waits with its arguments rewritten.
        peer = faults.start_faulty_server(self.net, 2525, stage="greeting", action="silent")
        secret = "hunter2-in-the-clear"
        # "--password" after "--subject" is the subject, and the value after that the password.
        args = ["--port", "2525", "--user", USER, "--subject", "--password",
                "--password", secret, "--password", "second " + secret]
        # `ip netns exec` runs envoi in its own process, so this is envoi's pid.
        envoi = self.start_envoi(*args)
        self.assertTrue(rig.wait_for(lambda: peer.connections() == 1, timeout=TIMEOUT))
        with open(f"/proc/{envoi.pid}/cmdline", "rb") as f:
            shown = f.read().split(b"\0")[:-1]
        self.assertEqual(shown[0], rig.envoi_binary().encode())
        expected = [a.encode() for a in self.envoi_args(args)]
        expected[-3] = b"x" * len(secret)
        expected[-1] = b"x" * len("second " + secret)
        self.assertEqual(shown[1:], expected)


if __name__ == "__main__":
    unittest.main()
