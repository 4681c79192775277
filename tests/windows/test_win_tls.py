"""End-to-end under wine: envoi.exe talks TLS (STARTTLS, and from the first byte on port
465), logs in with a password or with a token made by envoi-token.exe, and refuses a
certificate from an unknown authority or for another name.

Wine's Schannel checks no certificate by itself: the checks shown here are the ones the
test build makes against the authority file named by ENVOI_TEST_CA_FILE. They dial the
server by name: the check of that file matches host names, not addresses."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import crlf, rig  # noqa: E402

USER, PASSWORD = "joe", "Grüße, 8 Wörter!"
SERVER_NAME = "mail.test"
BAD_PEER_CERT = rig.curl_strerror(rig.CURLE_PEER_FAILED_VERIFICATION)
LOGIN_DENIED = rig.curl_strerror(rig.CURLE_LOGIN_DENIED)


def setUpModule():
    wine_rig.require_wine(wine_rig.token_exe())


def has_ca_hook():
    """Whether envoi.exe is a test build, which reads ENVOI_TEST_CA_FILE."""
    with open(wine_rig.envoi_exe(), "rb") as f:
        return b"ENVOI_TEST_CA_FILE" in f.read()


class TlsCase(wine_rig.WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.net.start_dns(hosts={SERVER_NAME: "127.0.0.1", "elsewhere.test": "127.0.0.1"})

    def envoi_env(self):
        return {"ENVOI_TEST_CA_FILE": self.net.ca.cert}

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


@unittest.skipUnless(wine_rig.skip_reason() is None and has_ca_hook(),
                     "envoi.exe reads no ENVOI_TEST_CA_FILE (configure the test build with "
                     "-DENVOI_TEST_CA_FILE_HOOK=ON): under wine only that shows the checks")
class CertificateTest(TlsCase):
    def test_a_certificate_is_taken_only_from_the_authority_for_the_name_dialled(self):
        net = self.net
        cases = [
            # (name, mode, port, certificate, dialled name, accepted)
            ("STARTTLS, the authority's, for the name", "starttls", 587, None, SERVER_NAME,
             True),
            ("TLS, the authority's, for the name", "tls", 465, None, SERVER_NAME, True),
            ("STARTTLS, unknown authority", "starttls", 587, net.untrusted_cert(), SERVER_NAME,
             False),
            ("TLS, unknown authority", "tls", 465, net.untrusted_cert(), SERVER_NAME, False),
            ("STARTTLS, another name", "starttls", 587, net.issue_cert(["elsewhere.test"]),
             SERVER_NAME, False),
            ("TLS, another name", "tls", 465, net.issue_cert(["elsewhere.test"]), SERVER_NAME,
             False),
            ("TLS, the other name dialled", "tls", 465, net.issue_cert(["elsewhere.test"]),
             "elsewhere.test", True),
        ]
        for name, mode, port, cert, dialled, accepted in cases:
            with self.subTest(name), self.scoped_servers():
                server = net.start_server(mode, port, cert=cert)

                rc, out, err = self.envoi("--port", str(port), "--secure", host=dialled,
                                          recipients="a@x.test; b@y.test")

                if accepted:
                    self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@y.test\r\n", ""))
                    self.assertEqual(len(server.messages()), 2)
                    continue
                self.assertEqual((rc, out), (1, crlf(f"Failed: a@x.test -> '{BAD_PEER_CERT}'; "
                                                     f"b@y.test -> '{BAD_PEER_CERT}'\n")), err)
                self.assertEqual(err.count("\r\n"), 2, err)
                self.assertEqual(server.messages(), [])
                self.assertEqual(server.events("mail"), [])


if __name__ == "__main__":
    unittest.main()
