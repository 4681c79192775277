"""End-to-end: without --secure and without a login, a server that offers STARTTLS gets
the message over TLS, whatever its certificate, and a verified one's session is offered to
its next connection; one that offers none, or whose upgrade
fails, gets it in the clear, and a broken upgrade costs one new connection before MAIL,
never a second copy."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402



class EncryptedWhenOfferedTest(e2e_base.EnvoiCase):
    def test_a_server_that_offers_starttls_gets_the_message_over_tls(self):
        net = self.net
        cases = [
            # (name, mode, certificate or None for the trusted one, host dialled, TLS
            #  expected, the second connection resumed: only a verified server's session
            #  is kept)
            ("offered, trusted, dialled by address", "starttls", None, "127.0.0.1", True, True),
            ("offered, trusted, dialled by name", "starttls", None, "localhost", True, True),
            ("offered, unknown authority", "starttls", net.untrusted_cert, "127.0.0.1", True,
             False),
            ("offered, certificate for another name", "starttls",
             lambda: net.issue_cert(["elsewhere.test"]), "127.0.0.1", True, False),
            ("offered, certificate for another name, dialled by name", "starttls",
             lambda: net.issue_cert(["elsewhere.test", "127.0.0.1"]), "localhost", True, False),
            ("not offered", "plain", None, "127.0.0.1", False, False),
        ]
        for name, mode, cert, host, tls, resumed in cases:
            with self.subTest(name), self.scoped_servers():
                server = net.start_server(mode, 25, cert=cert() if cert else None)

                rc, out, err = self.envoi("--port", "25", host=host,
                                          recipients="a@x.test; b@x.test")

                self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@x.test\n", ""))
                self.assertEqual([m.tls for m in server.messages()], [tls, tls])
                self.assertEqual(len(server.events("connect")), 2)
                handshakes = server.events("starttls")
                self.assertEqual([e["resumed"] for e in handshakes],
                                 [False, resumed] if tls else [])
                self.assertTrue(all(e["tls"] == tls for e in server.events("mail")))

    def test_a_failed_upgrade_goes_on_in_the_clear_before_mail(self):
        cases = [
            # (name, faulty server's settings, connections expected)
            # libcurl goes on in the clear on the same connection after a refusal.
            ("454 to STARTTLS", dict(action="reply", code=454), 1),
            ("bytes that are no TLS after 220", dict(action="garbage"), 2),
            ("the connection closed after STARTTLS", dict(action="close"), 2),
            # libcurl upgrades only on the upper-case keyword.
            ("STARTTLS offered in lower case", dict(action="reply", code=454,
                                                    starttls_spelling="starttls"), 1),
        ]
        for name, fault, connections in cases:
            with self.subTest(name), self.scoped_servers():
                server = faults.start_faulty_server(self.net, 25, stage="starttls", **fault)

                rc, out, err = self.envoi("--port", "25", recipients="a@x.test; b@x.test")

                self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@x.test\n", ""))
                self.assertEqual(server.stored_recipients(), ["a@x.test", "b@x.test"])
                self.assertEqual(server.connections(), 2 * connections)
                # Each recipient's first connection: STARTTLS at most once, MAIL once.
                self.assertEqual(server.verbs().count("MAIL"), 2)
                self.assertLessEqual(server.verbs().count("STARTTLS"), 2)

    def test_secure_still_refuses_a_certificate_that_does_not_verify(self):
        server = self.net.start_server("starttls", 587, cert=self.net.untrusted_cert())

        rc, out, err = self.envoi("--port", "587", "--secure")

        self.assertEqual(rc, 1)
        self.assertTrue(out.startswith("Failed: a@x.test -> "), out)
        self.assertEqual(server.messages(), [])
        self.assertEqual(server.events("mail"), [])


if __name__ == "__main__":
    unittest.main()
