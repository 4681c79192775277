"""End-to-end under wine: envoi.exe talks TLS (STARTTLS, and from the first byte on port
465), logs in with a password or with a token made by envoi-token.exe, and refuses a
certificate from an unknown authority, an expired one or one for another name, before
any command follows the handshake; without --secure and a login, it takes STARTTLS where
offered, whatever the certificate, and goes on in the clear where the upgrade breaks; a
verified server's session is resumed by the run's later connections to it.

The verdict is the system's chain engine's (wine's crypt32), which trusts the test
authority because the namespace's CA bundle holds it (wine_rig.WineCase). It matches a
name dialled; an address dialled is matched by envoi during the handshake, for the session's
sake, and by libcurl after it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import crlf, rig  # noqa: E402

import faults  # noqa: E402

USER, PASSWORD = "joe", "Grüße, 8 Wörter!"
SERVER_NAME = "mail.test"
BAD_PEER_CERT = rig.curl_strerror(rig.CURLE_PEER_FAILED_VERIFICATION)
LOGIN_DENIED = rig.curl_strerror(rig.CURLE_LOGIN_DENIED)


def setUpModule():
    wine_rig.require_wine(wine_rig.token_exe())


class TlsCase(wine_rig.WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.net.start_dns(hosts={SERVER_NAME: "127.0.0.1", "elsewhere.test": "127.0.0.1"})

    def envoi(self, *args, **kw):
        return super().envoi(*args, host=kw.pop("host", SERVER_NAME), **kw)

    def make_token(self, stdin):
        rc, out, err = self.run_token_tool(stdin)
        self.assertEqual((rc, err), (0, b""))
        self.assertRegex(out, rb"\A[A-Za-z0-9+/]+={0,2}\r\n\Z")
        return out[:-2].decode("ascii")


class LoginTest(TlsCase):
    def test_starttls_comes_before_the_login_and_the_envelope(self):
        server = self.net.start_server("starttls", 587, auth=(USER, PASSWORD))

        rc, out, err = self.envoi("--port", "587", "--secure", "--user", USER,
                                  "--password", PASSWORD)

        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\r\n", ""))
        [msg] = server.messages()
        self.assertEqual((msg.tls, msg.login), (True, (USER, PASSWORD)))
        self.assertEqual([(a["login"], a["ok"], a["tls"]) for a in server.auth_attempts()],
                         [([USER, PASSWORD], True, True)])
        self.assertTrue(all(e["tls"] for e in server.events("mail") + server.events("rcpt")))

    def test_a_token_from_envoi_token_logs_in_with_the_password_it_holds(self):
        server = self.net.start_server("starttls", 587, auth=(USER, PASSWORD))
        # One final line end, LF or CR LF, does not belong to the password.
        token = self.make_token(PASSWORD.encode() + b"\n")
        self.assertEqual(self.make_token(PASSWORD.encode() + b"\r\n"), token)

        rc, out, err = self.envoi("--port", "587", "--secure", "--user", USER,
                                  "--password", token)

        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\r\n", ""))
        self.assertEqual([tuple(a["login"]) for a in server.auth_attempts()], [(USER, PASSWORD)])

    def test_a_refused_login_names_neither_token_nor_password(self):
        server = self.net.start_server("starttls", 587, auth=(USER, PASSWORD))
        token = self.make_token(b"wrong guess")

        rc, out, err = self.envoi("--port", "587", "--secure", "--user", USER,
                                  "--password", token)

        self.assertEqual((rc, out), (1, f"Failed: a@x.test -> '{LOGIN_DENIED}'\r\n"), err)
        self.assertEqual([tuple(a["login"]) for a in server.auth_attempts()],
                         [(USER, "wrong guess")])
        for secret in (token, "wrong guess"):
            self.assertNotIn(secret, out + err)

    def test_port_465_speaks_tls_from_the_first_byte(self):
        server = self.net.start_server("tls", 465)

        rc, out, err = self.envoi("--port", "465", recipients="a@x.test; b@y.test")

        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@y.test\r\n", ""))
        self.assertEqual([(m.tls, m.rcpt_tos) for m in server.messages()],
                         [(True, ["a@x.test"]), (True, ["b@y.test"])])


class EnvironmentTest(TlsCase):
    def test_proxy_and_key_log_variables_change_nothing(self):
        server = self.net.start_server("tls", 465, auth=(USER, PASSWORD))
        key_log = os.path.join(self.net.tmp, "keys")
        # Nothing listens at the proxy's address: a connection made through it would fail.
        proxy = "http://127.0.0.9:3128"
        env = {"all_proxy": proxy, "smtp_proxy": proxy, "smtps_proxy": proxy,
               "https_proxy": proxy, "SSLKEYLOGFILE": "Z:" + key_log.replace("/", "\\")}

        rc, out, err = self.envoi("--port", "465", "--user", USER, "--password", PASSWORD,
                                  env=env)

        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\r\n", ""))
        self.assertEqual(server.messages()[0].login, (USER, PASSWORD))
        self.assertFalse(os.path.exists(key_log))


class ResumptionTest(TlsCase):
    def test_later_connections_to_a_verified_server_resume_its_session(self):
        for mode, port in (("starttls", 587), ("tls", 465)):
            with self.subTest(mode), self.scoped_servers():
                server = self.net.start_server(mode, port)

                rc, out, err = self.envoi("--port", str(port), "--secure",
                                          recipients="a@x.test; b@y.test; c@z.test")

                self.assertEqual((rc, out, err),
                                 (0, "Succeeded: a@x.test; b@y.test; c@z.test\r\n", ""))
                handshakes = (server.events("starttls") if mode == "starttls"
                              else server.events("connect"))
                self.assertEqual([e["resumed"] for e in handshakes], [False, True, True])

    def test_the_session_of_an_address_that_did_not_match_is_never_offered_again(self):
        # TLS 1.2: the session comes with the handshake, before libcurl checks the address.
        server = self.net.start_server("tls", 465, tls12=True,
                                       cert=self.net.issue_cert([SERVER_NAME, "127.0.0.9"]))

        rc, out, err = self.envoi("--port", "465", host="127.0.0.1",
                                  recipients="a@x.test; b@y.test; c@z.test")

        self.assertEqual((rc, out), (1, crlf("Failed: " + "; ".join(
            f"{r} -> '{BAD_PEER_CERT}'" for r in ("a@x.test", "b@y.test", "c@z.test")) + "\n")))
        # libcurl's own check after the handshake names the address.
        self.assertEqual(err, crlf("SSL: no alternative certificate subject name matches target "
                                   "host name '127.0.0.1'\n" * 3))
        self.assertEqual([e["resumed"] for e in server.events("connect")], [False] * 3)
        self.assertEqual(server.events("mail"), [])


class OpportunisticTest(TlsCase):
    def test_without_secure_starttls_is_used_where_offered_and_a_broken_one_is_left(self):
        net = self.net
        cases = [
            # (name, certificate (None: the trusted one; False: no STARTTLS offered), host
            #  dialled, the second connection resumed: only a verified server's session is
            #  kept)
            ("offered, trusted", None, SERVER_NAME, True),
            ("offered, trusted, dialled by address", None, "127.0.0.1", True),
            ("offered, unknown authority", net.untrusted_cert, SERVER_NAME, False),
            ("offered, certificate for another name",
             lambda: net.issue_cert(["elsewhere.test"]), SERVER_NAME, False),
            ("offered, certificate for another address",
             lambda: net.issue_cert([SERVER_NAME, "127.0.0.9"]), "127.0.0.1", False),
            ("not offered", False, SERVER_NAME, False),
        ]
        for name, cert, host, resumed in cases:
            with self.subTest(name), self.scoped_servers():
                tls = cert is not False
                server = net.start_server("starttls" if tls else "plain", 25,
                                          cert=cert() if cert else None)

                rc, out, err = self.envoi("--port", "25", host=host,
                                          recipients="a@x.test; b@x.test")

                self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@x.test\r\n", ""))
                self.assertEqual([m.tls for m in server.messages()], [tls, tls])
                self.assertEqual(len(server.events("connect")), 2)
                self.assertEqual([e["resumed"] for e in server.events("starttls")],
                                 [False, resumed] if tls else [])
        with self.subTest("bytes that are no TLS after 220"), self.scoped_servers():
            server = faults.start_faulty_server(net, 25, stage="starttls", action="garbage")

            rc, out, err = self.envoi("--port", "25")

            self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\r\n", ""))
            self.assertEqual((server.connections(), server.verbs().count("MAIL")), (2, 1))


class CertificateTest(TlsCase):
    def test_a_certificate_is_taken_only_from_a_trusted_authority_for_the_name_dialled(self):
        net = self.net
        unknown = net.untrusted_cert()
        other_name = net.issue_cert(["elsewhere.test"])
        expired = rig.issue_cert(net.ca, net.tmp, "expired", [SERVER_NAME], days=-1,
                                 key_type=self.KEY_TYPE)
        cases = [
            # (name, mode, port, certificate, dialled, why it is refused: None if accepted)
            ("STARTTLS, trusted, for the name", "starttls", 587, None, SERVER_NAME, None),
            ("TLS, trusted, for the name", "tls", 465, None, SERVER_NAME, None),
            ("TLS, trusted, for the address dialled", "tls", 465, None, "127.0.0.1", None),
            ("STARTTLS, unknown authority", "starttls", 587, unknown, SERVER_NAME,
             "certificate not trusted"),
            ("TLS, unknown authority", "tls", 465, unknown, SERVER_NAME,
             "certificate not trusted"),
            ("STARTTLS, expired", "starttls", 587, expired, SERVER_NAME,
             "certificate has expired"),
            ("TLS, expired", "tls", 465, expired, SERVER_NAME, "certificate has expired"),
            ("STARTTLS, another name", "starttls", 587, other_name, SERVER_NAME,
             "hostname mismatch"),
            ("TLS, another name", "tls", 465, other_name, SERVER_NAME, "hostname mismatch"),
            ("TLS, the other name dialled", "tls", 465, other_name, "elsewhere.test", None),
        ]
        for name, mode, port, cert, dialled, refusal in cases:
            with self.subTest(name), self.scoped_servers():
                server = net.start_server(mode, port, cert=cert, auth=(USER, PASSWORD))

                rc, out, err = self.envoi("--port", str(port), "--secure", "--user", USER,
                                          "--password", PASSWORD, host=dialled,
                                          recipients="a@x.test; b@y.test")

                if refusal is None:
                    self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@y.test\r\n", ""))
                    self.assertEqual(len(server.messages()), 2)
                    continue
                self.assertEqual((rc, out), (1, crlf(f"Failed: a@x.test -> '{BAD_PEER_CERT}'; "
                                                     f"b@y.test -> '{BAD_PEER_CERT}'\n")), err)
                # The system's verdict, during the handshake, says why.
                self.assertEqual(err, crlf(f"SSL certificate problem: {refusal}\n" * 2))
                # Nothing after the handshake: no EHLO under TLS, no login, no envelope.
                self.assertEqual([e["event"] for e in server.events()
                                  if e["event"] in ("auth", "mail", "rcpt")
                                  or (e["event"] == "ehlo" and e["tls"])], [])
                self.assertEqual(server.messages(), [])


if __name__ == "__main__":
    unittest.main()
