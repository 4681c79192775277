"""End-to-end: envoi against real SMTP peers on loopback inside a private network namespace."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402

SENDER = e2e_base.SENDER
USER, PASSWORD = "joe", "open sesame"
TIMEOUT = 20  # seconds for one envoi run; every case here is over in well under that

# Failure reasons as the linked libcurl words them.
SEND_ERROR = rig.curl_strerror(rig.CURLE_SEND_ERROR)
COULDNT_CONNECT = rig.curl_strerror(rig.CURLE_COULDNT_CONNECT)
BAD_PEER_CERT = rig.curl_strerror(rig.CURLE_PEER_FAILED_VERIFICATION)
TLS_REFUSED = rig.curl_strerror(rig.CURLE_USE_SSL_FAILED)
LOGIN_DENIED = rig.curl_strerror(rig.CURLE_LOGIN_DENIED)


class SendCase(e2e_base.EnvoiCase):
    TIMEOUT = TIMEOUT

    def assertDelivered(self, result, recipients):
        rc, out, err = result
        self.assertEqual(out, "Succeeded: " + "; ".join(recipients) + "\n", err)
        self.assertEqual(rc, 0)
        self.assertEqual(err, "")

    def assertOnlyMessageTo(self, server, recipient):
        msgs = server.messages()
        self.assertEqual([m.rcpt_tos for m in msgs], [[recipient]])
        self.assertEqual(msgs[0].mail_from, SENDER)
        return msgs[0]


class DeliveryTest(SendCase):
    def test_each_recipient_gets_its_own_message_with_subject_body_and_attachment(self):
        server = self.net.start_server("plain", 25)
        body_text = "Hello team,\n.a line that starts with a dot\n\nregards\n"
        attachment = b"region,total\r\nnorth,12\r\n.south,7\r\n"
        body = self.write_file("body.txt", body_text)
        attach = self.write_file("reports/q3/figures.csv", attachment)

        result = self.envoi("--subject", "Quarterly figures", "--body", body, "--attach", attach,
                            "--port", "25", recipients="a@x.test; b@y.test")

        self.assertDelivered(result, ["a@x.test", "b@y.test"])
        msgs = server.messages()
        self.assertEqual([m.rcpt_tos for m in msgs], [["a@x.test"], ["b@y.test"]])
        self.assertEqual(len(server.events("connect")), 2, "one connection per recipient")
        for m, rcpt in zip(msgs, ["a@x.test", "b@y.test"]):
            with self.subTest(recipient=rcpt):
                self.assertEqual(m.mail_from, SENDER)
                self.assertFalse(m.tls)
                self.assertIsNone(m.login)
                msg = m.parsed()
                self.assertEqual(msg["Subject"], "Quarterly figures")
                self.assertEqual(msg["From"], SENDER)
                self.assertEqual(msg["To"], rcpt)
                parts = rig.message_parts(msg)
                self.assertEqual([p["type"] for p in parts[:1]], ["text/plain"])
                self.assertEqual(parts[0]["content"].replace("\r\n", "\n"), body_text)
                self.assertEqual(len(parts), 2)
                self.assertEqual(parts[1]["filename"], "figures.csv")
                self.assertEqual(parts[1]["disposition"], "attachment")
                self.assertEqual(bytes(parts[1]["part"].get_payload(decode=True)), attachment)

    def test_recipient_list_is_split_on_both_separators_trimmed_and_empties_dropped(self):
        server = self.net.start_server("plain", 2525)

        result = self.envoi("--port", "2525", recipients=" a@x.test ,b@y.test;; c@z.test ;, ")

        self.assertDelivered(result, ["a@x.test", "b@y.test", "c@z.test"])
        self.assertEqual([m.rcpt_tos for m in server.messages()],
                         [["a@x.test"], ["b@y.test"], ["c@z.test"]])

    def test_refused_recipient_fails_alone(self):
        server = self.net.start_server("plain", 25, refuse=["nobody@x.test"])

        rc, out, err = self.envoi(recipients="a@x.test, nobody@x.test; c@x.test")

        self.assertEqual(out, "Succeeded: a@x.test; c@x.test\n"
                              f"Failed: nobody@x.test -> '{SEND_ERROR}'\n")
        self.assertEqual(rc, 1)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertEqual([m.rcpt_tos for m in server.messages()], [["a@x.test"], ["c@x.test"]])


class TlsAndLoginTest(SendCase):
    def test_secure_upgrades_with_starttls_before_the_envelope(self):
        server = self.net.start_server("starttls", 587)

        result = self.envoi("--port", "587", "--secure", recipients="a@x.test")

        self.assertDelivered(result, ["a@x.test"])
        self.assertTrue(self.assertOnlyMessageTo(server, "a@x.test").tls)
        self.assertEqual(len(server.events("starttls")), 1)
        self.assertTrue(all(e["tls"] for e in server.events("mail") + server.events("rcpt")))

    def test_port_465_speaks_tls_from_the_first_byte(self):
        server = self.net.start_server("tls", 465)

        result = self.envoi("--port", "465", recipients="a@x.test")

        self.assertDelivered(result, ["a@x.test"])
        self.assertTrue(self.assertOnlyMessageTo(server, "a@x.test").tls)

    def test_login_is_presented_over_tls(self):
        server = self.net.start_server("starttls", 587, auth=(USER, PASSWORD))

        result = self.envoi("--port", "587", "--secure", "--user", USER, "--password", PASSWORD,
                            recipients="a@x.test")

        self.assertDelivered(result, ["a@x.test"])
        msg = self.assertOnlyMessageTo(server, "a@x.test")
        self.assertEqual(msg.login, (USER, PASSWORD))
        self.assertTrue(msg.tls)
        attempts = server.auth_attempts()
        self.assertEqual([(a["login"], a["ok"], a["tls"]) for a in attempts],
                         [([USER, PASSWORD], True, True)])

    def test_credentials_go_out_only_with_a_user(self):
        server = self.net.start_server("starttls", 587, auth=(USER, ""))
        cases = [
            # (extra arguments, logins the server sees)
            (["--password", PASSWORD], []),
            (["--user", USER], [[USER, ""]]),
            (["--user", USER, "--password", ""], [[USER, ""]]),
        ]
        for extra, logins in cases:
            with self.subTest(extra=extra):
                before = len(server.auth_attempts())
                result = self.envoi("--port", "587", "--secure", *extra, recipients="a@x.test")
                self.assertDelivered(result, ["a@x.test"])
                self.assertEqual([a["login"] for a in server.auth_attempts()[before:]], logins)


class EveryRecipientFailsTest(SendCase):
    """Runs where no recipient can be served: nothing is delivered, and the server never
    even sees an envelope."""

    def plain_server(self):
        return self.net.start_server("plain", 25)

    def login_server(self):
        return self.net.start_server("starttls", 587, auth=(USER, PASSWORD))

    def untrusted_starttls(self):
        return self.net.start_server("starttls", 587, cert=self.net.untrusted_cert())

    def untrusted_implicit(self):
        return self.net.start_server("tls", 465, cert=self.net.untrusted_cert())

    def wrong_name_starttls(self):
        # Signed by the trusted CA, but for names other than the one dialled.
        return self.net.start_server("starttls", 587, cert=self.net.issue_cert(["elsewhere.test"]))

    def wrong_name_implicit(self):
        return self.net.start_server("tls", 465, cert=self.net.issue_cert(["elsewhere.test"]))

    CASES = [
        # (name, server setup, extra args, libcurl's reason)
        ("secure demanded, no STARTTLS offered", plain_server, ["--secure"],
         TLS_REFUSED),
        ("login refused", login_server,
         ["--port", "587", "--secure", "--user", USER, "--password", "not the password"],
         LOGIN_DENIED),
        ("nothing listening", None, [], COULDNT_CONNECT),
        ("STARTTLS certificate from an unknown CA", untrusted_starttls,
         ["--port", "587", "--secure"], BAD_PEER_CERT),
        ("implicit TLS certificate from an unknown CA", untrusted_implicit, ["--port", "465"],
         BAD_PEER_CERT),
        ("STARTTLS certificate for another name", wrong_name_starttls,
         ["--port", "587", "--secure"], BAD_PEER_CERT),
        ("implicit TLS certificate for another name", wrong_name_implicit, ["--port", "465"],
         BAD_PEER_CERT),
    ]

    def test_failure_scenarios(self):
        recipients = ["a@x.test", "b@y.test"]
        for name, make_server, args, reason in self.CASES:
            with self.subTest(name), self.scoped_servers():
                server = make_server(self) if make_server else None

                rc, out, err = self.envoi(*args, recipients="; ".join(recipients))

                self.assertEqual(out, "Failed: " + "; ".join(
                    f"{r} -> '{reason}'" for r in recipients) + "\n", err)
                self.assertEqual(rc, 1)
                self.assertEqual(len(err.splitlines()), len(recipients), err)
                if server:
                    self.assertEqual(server.messages(), [])
                    self.assertEqual(server.events("mail"), [])

    def test_refused_login_is_what_the_server_saw(self):
        server = self.login_server()

        self.envoi("--port", "587", "--secure", "--user", USER, "--password", "guess",
                   recipients="a@x.test")

        self.assertEqual([(a["login"], a["ok"], a["tls"]) for a in server.auth_attempts()],
                         [([USER, "guess"], False, True)])


class InvalidArgumentsTest(SendCase):
    def test_unusable_command_lines_send_nothing(self):
        server = self.net.start_server("plain", 25)
        cases = [
            ("no sender", ["--recipient", "a@x.test", "--host", "127.0.0.1"]),
            ("no recipient", ["--sender", SENDER, "--host", "127.0.0.1"]),
            ("unknown option", ["--sender", SENDER, "--recipient", "a@x.test",
                                "--host", "127.0.0.1", "--cc", "b@x.test"]),
            ("port is no number", ["--sender", SENDER, "--recipient", "a@x.test",
                                   "--host", "127.0.0.1", "--port", "smtp"]),
        ]
        for name, argv in cases:
            with self.subTest(name):
                rc, out, _ = self.net.run_envoi(argv, timeout=TIMEOUT)
                self.assertEqual(out, b"Failed: Invalid Arguments\n")
                self.assertEqual(rc, 1)
        self.assertEqual(server.events("connect"), [])


if __name__ == "__main__":
    unittest.main()
