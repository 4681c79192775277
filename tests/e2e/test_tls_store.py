"""End-to-end: one run's TLS connections share its trusted certificates and the sessions
of verified handshakes, nothing else: every recipient still gets a connection and a
handshake of its own, resumed after the first where the server was verified, a CA is trusted
wherever the system keeps it, and a bad certificate is refused also after good ones, its
name never acting on the terminal."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402

RECIPIENTS = ["a@x.test", "b@x.test", "c@x.test", "d@x.test"]
BAD_PEER_CERT = rig.curl_strerror(rig.CURLE_PEER_FAILED_VERIFICATION)


class OneConnectionPerRecipientTest(e2e_base.EnvoiCase):
    RECIPIENTS = RECIPIENTS

    def test_each_recipient_gets_its_own_connection_and_handshake_resumed_after_the_first(self):
        for mode, port, extra in (("starttls", 587, ["--secure"]), ("tls", 465, []),
                                  ("starttls", 2587, ["--user", "joe", "--password", "pw"]),
                                  ("starttls", 25, [])):
            with self.subTest(mode=mode, port=port), self.scoped_servers():
                server = self.net.start_server(mode, port, auth=("joe", "pw"))
                rc, out, err = self.envoi("--port", str(port), *extra)
                self.assertEqual((rc, out, err), (0, f"Succeeded: {'; '.join(RECIPIENTS)}\n", ""))
                self.assertEqual(len(server.events("connect")), len(RECIPIENTS))
                handshakes = (server.events("starttls") if mode == "starttls"
                              else [e for e in server.events("connect") if e["tls"]])
                self.assertEqual(len(handshakes), len(RECIPIENTS))
                # The first handshake is a full one; each later connection resumes the
                # session the last one left, also where STARTTLS is only tried (without
                # --secure or a login), the certificate having verified.
                self.assertEqual([e["resumed"] for e in handshakes],
                                 [False] + [True] * (len(RECIPIENTS) - 1))
                self.assertEqual([m.rcpt_tos for m in server.messages()],
                                 [[r] for r in RECIPIENTS])
                self.assertTrue(all(m.tls for m in server.messages()))


class CaInTheBundleOnlyTest(e2e_base.EnvoiCase):
    TRUST = "bundle"
    RECIPIENTS = RECIPIENTS[:2]

    def test_delivered(self):
        server = self.net.start_server("starttls", 587)
        self.assertEqual(self.envoi("--port", "587", "--secure", host="localhost"),
                         (0, "Succeeded: a@x.test; b@x.test\n", ""))
        self.assertEqual(len(server.messages()), 2)


class CaInTheHashedDirectoryOnlyTest(CaInTheBundleOnlyTest):
    TRUST = "directory"


class BadCertificateAfterGoodOnesTest(e2e_base.EnvoiCase):
    """Direct delivery to four domains in one run, each exchanger with its own certificate:
    the ones after the first handshake are judged by the same rules as the first."""

    DOMAINS = {  # domain: (exchanger address, certificate kind)
        "good1.test": ("127.0.0.2", "trusted"),
        "rogue.test": ("127.0.0.3", "untrusted"),
        "misnamed.test": ("127.0.0.4", "wrong name"),
        "hostile.test": ("127.0.0.6", "controls in its name"),
        "good2.test": ("127.0.0.5", "trusted"),
    }
    # A trusted certificate whose only name, the subject's CN, would recolour the
    # terminal, ring its bell and turn the rest of the line around, were the mail
    # library's detail line (which quotes it) written as it is.
    HOSTILE_NAME = "evil.test\x1b[31m\x07\u202egpj.exe"

    def test_untrusted_and_misnamed_servers_are_refused_and_the_rest_delivered(self):
        net = self.net
        net.start_dns(hosts={f"mx-{d}": address for d, (address, _) in self.DOMAINS.items()},
                      mx=[(d, f"mx-{d}", 10) for d in self.DOMAINS])
        servers = {}
        for domain, (address, kind) in self.DOMAINS.items():
            name = f"mx-{domain}"
            cert = {"trusted": lambda: net.issue_cert(names=[name]),
                    "untrusted": lambda: net.issue_cert(names=[name], trusted=False),
                    "wrong name": lambda: net.issue_cert(names=["elsewhere.example"]),
                    "controls in its name": lambda: net.issue_cert(
                        names=[], common_name=self.HOSTILE_NAME)}[kind]()
            servers[domain] = net.start_server("starttls", 587, host=address, cert=cert)

        rc, out, err = self.envoi("--port", "587", "--secure", host=None,
                                  recipients=[f"to@{d}" for d in self.DOMAINS])

        self.assertEqual(out, "Succeeded: to@good1.test; to@good2.test\n"
                              f"Failed: to@rogue.test -> '{BAD_PEER_CERT}'; "
                              f"to@misnamed.test -> '{BAD_PEER_CERT}'; "
                              f"to@hostile.test -> '{BAD_PEER_CERT}'\n")
        self.assertEqual(rc, 1)
        lines = err.splitlines()
        self.assertEqual(len(lines), 3, err)
        self.assertIn("certificate", lines[0])
        self.assertIn("mx-misnamed.test", lines[1])
        # Every byte outside printable ASCII shows as an escape, the name's included.
        self.assertIn("evil.test\\x1b[31m\\x07\\xe2\\x80\\xaegpj.exe", lines[2])
        self.assertIn("mx-hostile.test", lines[2])
        self.assertTrue(all(" " <= c <= "~" for c in err.replace("\n", "")), ascii(err))
        for domain in ("rogue.test", "misnamed.test", "hostile.test"):
            self.assertEqual(servers[domain].messages(), [])
            self.assertEqual(servers[domain].events("mail"), [])
        for domain in ("good1.test", "good2.test"):
            self.assertEqual([m.rcpt_tos for m in servers[domain].messages()], [[f"to@{domain}"]])


if __name__ == "__main__":
    unittest.main()
