"""End-to-end: one run's TLS connections share its trusted certificates and the sessions
of verified handshakes, nothing else: every recipient still gets a connection and a
handshake of its own, resumed after the first where the server was verified (certificate and
name), a CA is trusted wherever the system keeps it and in whatever form OpenSSL reads it, a
bad certificate is refused also after good ones, its name never acting on the terminal, and
a CA bundle that does not load leaves TLS that is only tried encrypted, saying so once."""

import os
import ssl
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402

RECIPIENTS = ["a@x.test", "b@x.test", "c@x.test", "d@x.test"]
BAD_PEER_CERT = rig.curl_strerror(rig.CURLE_PEER_FAILED_VERIFICATION)
BAD_STORE = rig.curl_strerror(77)  # CURLE_SSL_CACERT_BADFILE
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"  # as the namespace sees it
NOT_LOADED = (f"Certificate store not loaded (error setting certificate file: {BUNDLE}): no "
              "certificate can be verified; TLS that is not demanded goes on unverified\n")


def der_children(element):
    """The elements inside the DER element ELEMENT (bytes), each whole."""
    def header(at):
        length, size = element[at + 1], 2
        if length & 0x80:
            size += length & 0x7F
            length = int.from_bytes(element[at + 2:at + size], "big")
        return size, length
    size, length = header(0)
    children, at = [], size
    while at < size + length:
        inner_size, inner_length = header(at)
        children.append(element[at:at + inner_size + inner_length])
        at += inner_size + inner_length
    return children


def indefinite_sequence(children):
    return b"\x30\x80" + b"".join(children) + b"\0\0"


def ber_form(pem):
    """The certificate PEM (bytes) in BER, as PEM: the certificate, its tbsCertificate and
    its subject each of indefinite length, which OpenSSL's DER reading accepts."""
    outer = der_children(ssl.PEM_cert_to_DER_cert(pem.decode()))  # tbs, algorithm, signature
    tbs = der_children(outer[0])  # version, serial, algorithm, issuer, validity, subject, ...
    tbs[5] = indefinite_sequence(der_children(tbs[5]))
    outer[0] = indefinite_sequence(tbs)
    return ssl.DER_cert_to_PEM_cert(indefinite_sequence(outer)).encode()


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


class CaInTheBundleInBerTest(e2e_base.EnvoiCase):
    TRUST = "bundle"
    RECIPIENTS = RECIPIENTS[:2]

    def test_delivered_verified_and_resumed(self):
        with open("/etc/ssl/certs/ca-certificates.crt", "rb") as f:
            system = f.read()
        with open(self.net.ca.cert, "rb") as f:
            ca = f.read()
        with self.namespace_bundle(system + ber_form(ca)):
            server = self.net.start_server("starttls", 587)
            self.assertEqual(self.envoi("--port", "587", "--secure", host="localhost"),
                             (0, "Succeeded: a@x.test; b@x.test\n", ""))
            self.assertEqual([e["resumed"] for e in server.events("starttls")], [False, True])


class BundleThatDoesNotLoadTest(e2e_base.EnvoiCase):
    RECIPIENTS = RECIPIENTS[:2]

    def bundles(self):
        with open(os.path.join(self.net.etc_dir, "ssl", "certs", "ca-certificates.crt"), "rb") as f:
            good = f.read()
        undecodable = b"-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n"
        return [("no bundle", None), ("a block that does not decode", good + undecodable)]

    def test_tls_only_tried_goes_on_encrypted_unverified_and_it_is_said_once(self):
        for name, bundle in self.bundles():
            with self.subTest(name), self.scoped_servers(), self.namespace_bundle(bundle):
                server = self.net.start_server("starttls", 25)

                rc, out, err = self.envoi("--port", "25", host="localhost")

                self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@x.test\n", NOT_LOADED))
                # One connection each, upgraded; nothing verified, so nothing resumed.
                self.assertEqual(len(server.events("connect")), 2)
                self.assertEqual([e["resumed"] for e in server.events("starttls")], [False, False])
                self.assertEqual([m.tls for m in server.messages()], [True, True])
                self.assertTrue(all(e["tls"] for e in server.events("mail")))

    def test_demanded_tls_still_fails_the_recipients(self):
        for name, bundle in self.bundles():
            with self.subTest(name), self.scoped_servers(), self.namespace_bundle(bundle):
                server = self.net.start_server("starttls", 587)

                rc, out, err = self.envoi("--port", "587", "--secure", host="localhost")

                self.assertEqual((rc, out, err), (
                    1, f"Failed: a@x.test -> '{BAD_STORE}'; b@x.test -> '{BAD_STORE}'\n",
                    f"error setting certificate file: {BUNDLE}\n" * 2))
                self.assertEqual(server.events("starttls"), [])
                self.assertEqual(server.events("mail"), [])


class SessionOfAWrongNameTest(e2e_base.EnvoiCase):
    RECIPIENTS = RECIPIENTS[:3]

    def test_never_kept_where_libcurl_checks_the_name(self):
        cases = [
            # (name, port, host dialled, arguments, the certificate's names)
            ("--secure, dialled by name", 587, "localhost", ["--secure"], ["elsewhere.test"]),
            ("--secure, dialled by address", 587, "127.0.0.1", ["--secure"], ["localhost"]),
            ("a login", 2587, "localhost", ["--user", "joe", "--password", "pw"],
             ["elsewhere.test"]),
        ]
        for name, port, host, extra, names in cases:
            with self.subTest(name), self.scoped_servers():
                # TLS 1.2: the session comes with the handshake, before libcurl checks the name.
                server = self.net.start_server("starttls", port, auth=("joe", "pw"), tls12=True,
                                               cert=self.net.issue_cert(names))

                rc, out, err = self.envoi("--port", str(port), *extra, host=host)

                self.assertEqual((rc, out), (1, "Failed: " + "; ".join(
                    f"{r} -> '{BAD_PEER_CERT}'" for r in self.RECIPIENTS) + "\n"))
                # libcurl's own check still names the host, on each connection.
                self.assertEqual(err.splitlines(), [
                    f"SSL: no alternative certificate subject name matches target host name "
                    f"'{host}'"] * 3)
                self.assertEqual([e["resumed"] for e in server.events("starttls")], [False] * 3)
                self.assertEqual(server.events("mail"), [])
                self.assertEqual(server.auth_attempts(), [])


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
