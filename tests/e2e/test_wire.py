"""End-to-end: what envoi puts on the wire arrives intact and well-formed, and no value from
the command line can add a header, a recipient or a message."""

import email.utils
import itertools
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402
from wire_cases import (ATTACHMENT, BODY_TEXTS, SMUGGLED_BODY, UTF8_SUBJECT,  # noqa: E402
                        lf)


class WireCase(e2e_base.EnvoiCase):
    def setUp(self):
        super().setUp()
        self.server = self.net.start_server("plain", 25)

    def only_message(self):
        msgs = self.server.messages()
        self.assertEqual(len(msgs), 1)
        return msgs[0], msgs[0].parsed()


class ContentTest(WireCase):
    def test_every_byte_of_an_attachment_arrives(self):
        path = self.write_file("blob.bin", ATTACHMENT)

        rc, out, err = self.envoi("--attach", path)

        self.assertEqual((rc, out), (0, "Succeeded: a@x.test\n"), err)
        _, msg = self.only_message()
        parts = rig.message_parts(msg)
        self.assertEqual(len(parts), 1)
        self.assertEqual(parts[0]["filename"], "blob.bin")
        self.assertEqual(parts[0]["part"]["Content-Transfer-Encoding"], "base64")
        self.assertEqual(bytes(parts[0]["part"].get_payload(decode=True)), ATTACHMENT)

    def test_body_text_arrives_as_written(self):
        # A byte-order mark belongs to the file, not to the text: it does not arrive.
        marked = ("UTF-8 with a byte-order mark", "\ufeff" + BODY_TEXTS[2][1], "utf-8")
        for name, text, charset in BODY_TEXTS + [marked]:
            with self.subTest(name):
                # A server of its own for each text: only_message() wants exactly one.
                self.net.stop_server(self.server)
                self.server = self.net.start_server("plain", 25)
                path = self.write_file("body.txt", text.encode("utf-8"))

                rc, out, err = self.envoi("--body", path)

                self.assertEqual(rc, 0, err)
                _, msg = self.only_message()
                parts = rig.message_parts(msg)
                self.assertEqual(len(parts), 1)
                part = parts[0]["part"]
                self.assertEqual(part.get_content_type(), "text/plain")
                self.assertEqual(part.get_content_charset(), charset)
                self.assertEqual(lf(parts[0]["content"]).rstrip("\n"),
                                 lf(text.removeprefix("\ufeff")).rstrip("\n"))

    def test_latin1_bytes_arrive_intact(self):
        text = b"caf\xe9 cr\xe8me\n"
        rc, _, err = self.envoi("--body", self.write_file("body.txt", text))

        self.assertEqual(rc, 0, err)
        _, msg = self.only_message()
        part = rig.message_parts(msg)[0]["part"]
        self.assertEqual(part.get_content_type(), "text/plain")
        self.assertEqual(part.get_payload(decode=True).replace(b"\r\n", b"\n"), text)

    def test_body_and_attachment_keep_their_order(self):
        body = self.write_file("body.txt", "see attached\n")
        attach = self.write_file("dir/report.pdf", b"%PDF-1.4\n\xff\xfe")

        rc, _, err = self.envoi("--body", body, "--attach", attach)

        self.assertEqual(rc, 0, err)
        _, msg = self.only_message()
        parts = rig.message_parts(msg)
        self.assertEqual([p["type"] for p in parts], ["text/plain", "application/pdf"])
        self.assertEqual(parts[1]["filename"], "report.pdf")

    def test_a_message_without_body_or_attachment_is_well_formed(self):
        rc, _, err = self.envoi("--subject", "ping")

        self.assertEqual(rc, 0, err)
        _, msg = self.only_message()
        parts = rig.message_parts(msg)
        self.assertEqual([(p["type"], p["content"]) for p in parts], [("text/plain", "")])

    def test_smuggled_message_in_the_body_stays_body_text(self):
        rc, _, err = self.envoi("--body", self.write_file("body.txt", SMUGGLED_BODY))

        self.assertEqual(rc, 0, err)
        record, msg = self.only_message()
        self.assertEqual(record.rcpt_tos, ["a@x.test"])
        self.assertEqual(lf(rig.message_parts(msg)[0]["content"]), SMUGGLED_BODY)


class HeaderTest(WireCase):
    def test_headers_in_order_with_date_and_unique_message_ids(self):
        rc, _, err = self.envoi("--subject", "Report", recipients="a@x.test; b@y.test")

        self.assertEqual(rc, 0, err)
        msgs = [m.parsed() for m in self.server.messages()]
        self.assertEqual(len(msgs), 2)
        ids = set()
        for msg, rcpt in zip(msgs, ["a@x.test", "b@y.test"]):
            names = [k for k in msg.keys() if k in ("Subject", "From", "To", "Date", "Message-ID")]
            self.assertEqual(names, ["Subject", "From", "To", "Date", "Message-ID"])
            self.assertEqual(msg["Subject"], "Report")
            self.assertEqual(msg["To"], rcpt)
            self.assertIsNotNone(email.utils.parsedate_to_datetime(msg["Date"]).tzinfo)
            self.assertRegex(msg["Message-ID"], r"^<[^<>@\s]+@origin\.test>$")
            ids.add(msg["Message-ID"])
        self.assertEqual(len(ids), 2)

    def test_utf8_subject_decodes_back(self):
        rc, _, err = self.envoi("--subject", UTF8_SUBJECT)

        self.assertEqual(rc, 0, err)
        record, msg = self.only_message()
        self.assertEqual(str(msg["Subject"]), UTF8_SUBJECT)
        head = record.data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
        start = next(i for i, line in enumerate(head) if line.startswith(b"Subject:"))
        folded = [head[start]] + list(
            itertools.takewhile(lambda l: l.startswith(b" "), head[start + 1:]))
        self.assertGreater(len(folded), 1)
        for line in folded:
            self.assertLessEqual(len(line), 78)
            self.assertTrue(line.isascii())


class InjectionTest(WireCase):
    def test_subject_line_breaks_add_no_header(self):
        rc, _, err = self.envoi("--subject", "hi\r\nBcc: victim@y.test\nX-Evil: 1")

        self.assertEqual(rc, 0, err)
        record, msg = self.only_message()
        self.assertEqual(record.rcpt_tos, ["a@x.test"])
        self.assertIsNone(msg["Bcc"])
        self.assertIsNone(msg["X-Evil"])
        self.assertEqual(msg["Subject"], "hi Bcc: victim@y.test X-Evil: 1")

    def test_recipient_with_smtp_commands_is_never_sent(self):
        evil = "b@y.test\r\nDATA\r\nSubject: smuggled\r\n\r\nowned\r\n.\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<victim@y.test>"

        rc, out, err = self.envoi(recipients=f"a@x.test; {evil}; c@z.test")

        shown = e2e_base.summary_text(evil)
        self.assertEqual(out, "Succeeded: a@x.test; c@z.test\n"
                              f"Failed: {shown} -> 'Invalid email address: {shown}'\n")
        self.assertEqual(rc, 1)
        self.assertEqual([m.rcpt_tos for m in self.server.messages()],
                         [["a@x.test"], ["c@z.test"]])
        self.assertEqual(len(self.server.events("connect")), 2)

    def test_sender_with_control_bytes_fails_every_recipient(self):
        sender = "s@x.test\r\nRCPT TO:<victim@y.test>"

        rc, out, err = self.envoi(recipients="a@x.test, b@y.test", sender=sender)

        reason = f"Invalid email address: {e2e_base.summary_text(sender)}"
        self.assertEqual(out, f"Failed: a@x.test -> '{reason}'; b@y.test -> '{reason}'\n")
        self.assertEqual(rc, 1)
        self.assertEqual(self.server.events("connect"), [])


class LoginTest(e2e_base.EnvoiCase):
    def test_login_without_secure_still_uses_starttls_when_offered(self):
        server = self.net.start_server("starttls", 587, auth=("joe", "pw"))
        rc, out, err = self.envoi("--port", "587", "--user", "joe", "--password", "pw")
        self.assertEqual(rc, 0, err)
        self.assertEqual([(a["login"], a["ok"], a["tls"]) for a in server.auth_attempts()],
                         [(["joe", "pw"], True, True)])

    def test_login_to_a_server_without_starttls_goes_through_unless_secure_is_given(self):
        server = self.net.start_server("plain", 25, auth=("joe", "pw"))
        args = ["--user", "joe", "--password", "pw"]
        rc, _, err = self.envoi(*args)
        self.assertEqual(rc, 0, err)
        rc, _, _ = self.envoi(*args, "--secure")
        self.assertEqual(rc, 1)
        self.assertEqual([a["tls"] for a in server.auth_attempts()], [False])


if __name__ == "__main__":
    unittest.main()
