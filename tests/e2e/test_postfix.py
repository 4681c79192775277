"""End-to-end through a real Postfix: what envoi sends is stored intact, as one message, by a
strict mail server. The instance runs inside the test's own network namespace and delivers
into a Maildir; each test compares what was stored there with what it gave envoi."""

import datetime
import email.utils
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import postfix_rig  # noqa: E402
import rig  # noqa: E402
from wire_cases import (ATTACHMENT, BODY_TEXTS, SMUGGLED_BODY, SMUGGLED_VICTIM,  # noqa: E402
                        UTF8_SUBJECT, lf)

SENDER = e2e_base.SENDER
RECIPIENT = "a@x.test"

# Stricter than Postfix's defaults: a bare LF anywhere, 8-bit bytes in a header or in a
# body that does not declare them, a sloppy envelope or unannounced pipelining fail the
# message instead of being repaired quietly; so does a greeting name that is not fully
# qualified.
STRICT = {
    "smtpd_forbid_bare_newline": "reject",
    "smtpd_forbid_bare_newline_exclusions": "",
    "smtpd_forbid_unauth_pipelining": "yes",
    "strict_rfc821_envelopes": "yes",
    "strict_8bitmime": "yes",
    "strict_mime_encoding_domain": "yes",
    "smtpd_helo_required": "yes",
    "smtpd_helo_restrictions": "reject_non_fqdn_helo_hostname, reject_invalid_helo_hostname",
}

NO_POSTFIX = (f"Postfix is not installed ({postfix_rig.POSTFIX}); scripts/deps.sh installs it "
              "where no other mail server is")


@unittest.skipUnless(postfix_rig.available(), NO_POSTFIX)
class PostfixTest(e2e_base.EnvoiCase):
    RECIPIENTS = RECIPIENT

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.mta = postfix_rig.start_postfix(cls.net, domain="x.test", **STRICT)

    def setUp(self):
        super().setUp()
        self.mta.clear()

    def send(self, *args):
        """Run envoi to RECIPIENT through the Postfix instance; returns the one stored message."""
        rc, out, err = self.envoi(*args)
        self.assertEqual((rc, out), (0, f"Succeeded: {RECIPIENT}\n"), err + self.mta.log())
        stored = self.mta.wait_for_messages(1)
        self.assertEqual(len(stored), 1, self.mta.log())
        msg = stored[0]
        self.assertEqual(msg["Delivered-To"], RECIPIENT)
        self.assertEqual(msg["Return-Path"], f"<{SENDER}>")
        return msg

    def test_every_byte_of_an_attachment_arrives(self):
        msg = self.send("--attach", self.write_file("blob.bin", ATTACHMENT))

        parts = rig.message_parts(msg)
        self.assertEqual([(p["filename"], p["type"]) for p in parts],
                         [("blob.bin", "application/octet-stream")])
        self.assertEqual(parts[0]["content"], ATTACHMENT)

    def test_body_text_arrives_as_written(self):
        for name, text, charset in BODY_TEXTS:
            with self.subTest(name):
                self.mta.clear()
                msg = self.send("--body", self.write_file("body.txt", text.encode("utf-8")))

                parts = rig.message_parts(msg)
                self.assertEqual(len(parts), 1)
                self.assertEqual(parts[0]["type"], "text/plain")
                self.assertEqual(parts[0]["part"].get_content_charset(), charset)
                self.assertEqual(lf(parts[0]["content"]).rstrip("\n"), lf(text).rstrip("\n"))

    def test_smuggled_message_in_the_body_stays_body_text(self):
        # Postfix ends DATA at a bare "\n.\n" too.
        msg = self.send("--body", self.write_file("body.txt", SMUGGLED_BODY))

        self.assertEqual(lf(rig.message_parts(msg)[0]["content"]), SMUGGLED_BODY)
        self.assertNotIn(SMUGGLED_VICTIM, self.mta.log())

    def test_utf8_subject_decodes_back_with_date_and_message_id(self):
        before = datetime.datetime.now(datetime.timezone.utc)

        msg = self.send("--subject", UTF8_SUBJECT)

        self.assertEqual(str(msg["Subject"]), UTF8_SUBJECT)
        names = [k for k in msg.keys() if k in ("Subject", "From", "To", "Date", "Message-ID")]
        self.assertEqual(names, ["Subject", "From", "To", "Date", "Message-ID"])
        self.assertEqual((msg["From"], msg["To"]), (SENDER, RECIPIENT))
        sent = email.utils.parsedate_to_datetime(msg["Date"])
        self.assertIsNotNone(sent.tzinfo)
        self.assertLess(abs(sent - before), datetime.timedelta(minutes=1))
        self.assertRegex(msg["Message-ID"], r"^<[^<>@\s]+@origin\.test>$")


if __name__ == "__main__":
    unittest.main()
