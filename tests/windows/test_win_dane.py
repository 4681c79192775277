"""End-to-end under wine: direct delivery to exchangers whose zones are signed, envoi.exe
validating the answers itself, forwarding to the DNS servers that wine's adapters list (the
namespace's), with the test root's key as the root.key beside the program. A DANE-EE record
that matches a certificate no authority vouches for, for an unrelated name: delivered. One
that matches no key the server shows, though its certificate is trusted and names the
exchanger: refused, nothing sent. A TLSA record changed after signing: that exchanger is
not used, the next one (in an unsigned zone) gets the message."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import crlf  # noqa: E402
import dnssec_rig  # noqa: E402

TLSA = 52
# Exchanger name -> address; each has a server on port 25.
EXCHANGERS = {
    "mx-match.dane.test": "127.0.0.2",
    "mx-mismatch.dane.test": "127.0.0.3",
    "mx-bogus.dane.test": "127.0.0.4",
    "mx.plain.test": "127.0.0.5",
}


def setUpModule():
    wine_rig.require_wine()


class DaneTest(wine_rig.WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        net = cls.net
        # Only its DANE-EE record can vouch for this one: an authority nothing trusts, a
        # name that is not the exchanger's.
        unvouched = net.issue_cert(names=["unrelated.example"], trusted=False)
        # Trusted and for the exchanger's name: a certificate check alone would take it.
        trusted = net.issue_cert(names=["mx-mismatch.dane.test"])
        other = net.issue_cert(names=["unrelated.example"], trusted=False)
        zones = dnssec_rig.Zones(net)
        dane = zones.zone("dane.test")
        for name, address in EXCHANGERS.items():
            if name.endswith(".dane.test"):
                dane.address(name, address)
        dane.mx("match.dane.test", "mx-match.dane.test")
        dane.tlsa("mx-match.dane.test", unvouched[0])
        dane.mx("mismatch.dane.test", "mx-mismatch.dane.test")
        dane.tlsa("mx-mismatch.dane.test", other[0])
        # Signed for another key, then changed to the one the server shows: only a check of
        # the signature tells.
        dane.mx("bogus.dane.test", "mx-bogus.dane.test", 10)
        dane.mx("bogus.dane.test", "mx.plain.test", 20)
        dane.tlsa("mx-bogus.dane.test", other[0])
        dane.tamper("_25._tcp.mx-bogus.dane.test", "TLSA", dnssec_rig.tlsa_data(unvouched[0]))
        zones.zone("plain.test", signed=False).address("mx.plain.test", EXCHANGERS["mx.plain.test"])
        cls.anchor = zones.anchor
        cls.dns = zones.start()
        certs = {"mx-match.dane.test": unvouched, "mx-mismatch.dane.test": trusted,
                 "mx-bogus.dane.test": unvouched, "mx.plain.test": unvouched}
        cls.servers = {name: net.start_server("starttls", 25, host=address, cert=certs[name],
                                              hostname=name)
                       for name, address in EXCHANGERS.items()}

    def setUp(self):
        self.use_root_anchor(self.anchor)

    def send(self, recipient):
        before = len(self.dns.queries())
        rc, out, err = self.envoi(recipients=recipient, host=None)
        self.assert_escaped(err)
        asked = {(name.rstrip(".").lower(), int(qtype))
                 for _, name, qtype in self.dns.queries()[before:] if str(qtype).isdigit()}
        return rc, out, err, asked

    def assert_untouched(self, *names):
        for name in names:
            self.assertEqual(self.servers[name].events("starttls"), [], name)
            self.assertEqual(self.servers[name].events("mail"), [], name)
            self.assertEqual(self.servers[name].messages(), [], name)

    def test_a_matching_dane_ee_record_authenticates_a_certificate_no_authority_signed(self):
        rc, out, err, asked = self.send("a@match.dane.test")

        self.assertEqual((rc, out), (0, crlf("Succeeded: a@match.dane.test\n")), err)
        [message] = self.servers["mx-match.dane.test"].messages()
        self.assertEqual((message.rcpt_tos, message.tls), (["a@match.dane.test"], True))
        # The name sent is the records' base name.
        self.assertEqual([e["name"] for e in self.servers["mx-match.dane.test"].events("sni")],
                         ["mx-match.dane.test"])
        # The records came from the validator's own questions to the system's DNS servers.
        self.assertIn(("_25._tcp.mx-match.dane.test", TLSA), asked)

    def test_a_record_that_matches_no_key_refuses_a_trusted_certificate(self):
        rc, out, err, _ = self.send("b@mismatch.dane.test")

        self.assertEqual(rc, 1)
        self.assertRegex(out, r"\AFailed: b@mismatch\.dane\.test -> '[^\r\n]*DANE[^\r\n]*'\r\n\Z")
        # Tried, and left after the handshake: no EHLO over TLS, no envelope, no message.
        self.assertNotEqual(self.servers["mx-mismatch.dane.test"].events("connect"), [])
        self.assert_untouched("mx-mismatch.dane.test")

    def test_a_record_changed_after_signing_leaves_its_exchanger_unused(self):
        rc, out, err, asked = self.send("c@bogus.dane.test")

        self.assertEqual((rc, out), (0, crlf("Succeeded: c@bogus.dane.test\n")), err)
        self.assertIn(("_25._tcp.mx-bogus.dane.test", TLSA), asked)
        self.assert_untouched("mx-bogus.dane.test")
        self.assertEqual(self.servers["mx-bogus.dane.test"].events("connect"), [])
        [message] = self.servers["mx.plain.test"].messages()
        self.assertEqual(message.rcpt_tos, ["c@bogus.dane.test"])


if __name__ == "__main__":
    unittest.main()
