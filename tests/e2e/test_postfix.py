"""End-to-end through a real Postfix: what envoi sends is stored intact, as one message, by a
strict mail server. The instance runs inside the test's own network namespace and delivers
into a Maildir; each test compares what was stored there with what it gave envoi."""

import datetime
import email.utils
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import postfix_rig  # noqa: E402
import rig  # noqa: E402

SENDER = "sender@origin.test"
RECIPIENT = "a@x.test"
TIMEOUT = 30

# Stricter than Postfix's defaults: a bare LF anywhere, 8-bit bytes in a header or in a
# body that does not declare them, a sloppy envelope or unannounced pipelining fail the
# message instead of being repaired quietly.
STRICT = {
    "smtpd_forbid_bare_newline": "reject",
    "smtpd_forbid_bare_newline_exclusions": "",
    "smtpd_forbid_unauth_pipelining": "yes",
    "strict_rfc821_envelopes": "yes",
    "strict_8bitmime": "yes",
    "strict_mime_encoding_domain": "yes",
    "smtpd_helo_required": "yes",
}


def lf(text):
    return text.replace("\r\n", "\n")


NO_POSTFIX = (f"Postfix is not installed ({postfix_rig.POSTFIX}); scripts/deps.sh installs it "
              "where no other mail server is")


@unittest.skipUnless(postfix_rig.available(), NO_POSTFIX)
class PostfixTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = cls.enterClassContext(rig.TestNet())
        cls.mta = postfix_rig.start_postfix(cls.net, domain="x.test", **STRICT)

    def setUp(self):
        self.mta.clear()

    def send(self, *args):
        """Run envoi to RECIPIENT through the Postfix instance; returns the one stored message."""
        argv = ["--sender", SENDER, "--recipient", RECIPIENT, "--host", "127.0.0.1"]
        rc, out, err = self.net.run_envoi(argv + list(args), timeout=TIMEOUT)
        self.assertEqual((rc, out.decode()), (0, f"Succeeded: {RECIPIENT}\n"),
                         err.decode(errors="replace") + self.mta.log())
        stored = self.mta.wait_for_messages(1)
        self.assertEqual(len(stored), 1, self.mta.log())
        msg = rig.parse_message(stored[0])
        self.assertEqual(msg["Delivered-To"], RECIPIENT)
        self.assertEqual(msg["Return-Path"], f"<{SENDER}>")
        for part in msg.walk():
            self.assertEqual(part.defects, [], part.get_content_type())
        return msg

    def test_every_byte_of_an_attachment_arrives(self):
        every_byte = bytes(range(256))
        attachment = (every_byte + b"\0\r\rbare CR\nbare LF\n.\n.\r\n.\r.x\n.." + every_byte * 20
                      + b"\n" + b"y" * 3000 + b"\n.")
        path = self.net.write_file("blob.bin", attachment)

        msg = self.send("--attach", path)

        parts = rig.message_parts(msg)
        self.assertEqual([(p["filename"], p["type"]) for p in parts],
                         [("blob.bin", "application/octet-stream")])
        self.assertEqual(parts[0]["content"], attachment)

    def test_body_text_arrives_as_written(self):
        cases = [
            ("7-bit, dots and mixed line ends",
             "first\n.\n.x\r\n..\n.\r\nlast line\r\n", None),
            ("quoted-printable: UTF-8, dots and a 2000-byte line",
             "Grüße, Jürgen — ça va? 日本語 😀\r\n.\n.x\r\n" + "z" * 2000 + "\n.\nend", "utf-8"),
        ]
        for name, text, charset in cases:
            with self.subTest(name):
                self.mta.clear()
                msg = self.send("--body", self.net.write_file("body.txt", text.encode("utf-8")))

                parts = rig.message_parts(msg)
                self.assertEqual(len(parts), 1)
                self.assertEqual(parts[0]["type"], "text/plain")
                self.assertEqual(parts[0]["part"].get_content_charset(), charset)
                self.assertEqual(lf(parts[0]["content"]).rstrip("\n"), lf(text).rstrip("\n"))

    def test_smuggled_message_in_the_body_stays_body_text(self):
        # Postfix ends DATA at a bare "\n.\n" too; the victim is in the Maildir's domain,
        # so a smuggled message would be stored right beside the real one.
        text = ("hello\n.\nMAIL FROM:<x@evil.test>\nRCPT TO:<victim@x.test>\nDATA\n"
                "Subject: smuggled\n\nowned\n.\n")

        msg = self.send("--body", self.net.write_file("body.txt", text))

        self.assertEqual(lf(rig.message_parts(msg)[0]["content"]), text)
        self.assertNotIn("victim@x.test", self.mta.log())

    def test_utf8_subject_decodes_back_with_date_and_message_id(self):
        subject = "Отчёт за декабрь — всё доставлено, Grüße 😀 " * 2
        before = datetime.datetime.now(datetime.timezone.utc)

        msg = self.send("--subject", subject)

        self.assertEqual(str(msg["Subject"]), subject)
        names = [k for k in msg.keys() if k in ("Subject", "From", "To", "Date", "Message-ID")]
        self.assertEqual(names, ["Subject", "From", "To", "Date", "Message-ID"])
        self.assertEqual((msg["From"], msg["To"]), (SENDER, RECIPIENT))
        sent = email.utils.parsedate_to_datetime(msg["Date"])
        self.assertIsNotNone(sent.tzinfo)
        self.assertLess(abs(sent - before), datetime.timedelta(minutes=1))
        self.assertRegex(msg["Message-ID"], r"^<[^<>@\s]+@origin\.test>$")


if __name__ == "__main__":
    unittest.main()
