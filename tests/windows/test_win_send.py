"""End-to-end under wine: envoi.exe submits through the server given with --host, one
message per recipient, and writes the summary the Linux build writes, in UTF-8, with
CR LF line ends. SMTPUTF8 and STARTTLS count only as listed in upper case, the spelling
libcurl acts on; a server's reply shows on standard error escaped."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import crlf, rig  # noqa: E402
import faults  # noqa: E402
from wire_cases import UTF8_SUBJECT, lf  # noqa: E402

SENDER = wine_rig.e2e_base.SENDER
SEND_ERROR = rig.curl_strerror(rig.CURLE_SEND_ERROR)
COULDNT_CONNECT = rig.curl_strerror(rig.CURLE_COULDNT_CONNECT)
PORT = 2525  # the faulty peer's
EMPTY_LABELS = ["u@example..org", "u@.example.org", "u@example.org.."]


def setUpModule():
    wine_rig.require_wine()


class RelayTest(wine_rig.WineCase):
    def setUp(self):
        super().setUp()
        self.server = self.net.start_server("plain", 25)

    def test_each_recipient_gets_its_message_and_a_utf8_summary_line(self):
        body_text = "Hello team,\n.a line that starts with a dot\n\nGrüße\n"
        body = self.write_file("body.txt", body_text)

        rc, out, err = self.envoi("--subject", UTF8_SUBJECT, "--body", body,
                                  recipients="a@x.test; jörg@bücher.test")

        # The summary names each recipient as given, in UTF-8; the domain goes out in its
        # ASCII form.
        self.assertEqual((rc, out.encode("utf-8", "surrogateescape"), err),
                         (0, "Succeeded: a@x.test; jörg@bücher.test\r\n".encode(), ""))
        msgs = self.server.messages()
        self.assertEqual([(m.mail_from, m.rcpt_tos) for m in msgs],
                         [(SENDER, ["a@x.test"]), (SENDER, ["jörg@xn--bcher-kva.test"])])
        msg = msgs[0]
        parsed = msg.parsed()
        self.assertEqual(str(parsed["Subject"]), UTF8_SUBJECT)
        head = msg.data.split(b"\r\n\r\n", 1)[0]
        self.assertTrue(head.isascii(), head)
        self.assertIn(b"Subject: =?UTF-8?", head)
        [part] = rig.message_parts(parsed)
        self.assertEqual(lf(part["content"]), body_text)

    def test_ascii_and_idn_recipients_succeed_on_one_line(self):
        rc, out, err = self.envoi(recipients="a@x.test, joerg@bücher.test;; c@z.test ")

        self.assertEqual((rc, out, err),
                         (0, "Succeeded: a@x.test; joerg@bücher.test; c@z.test\r\n", ""))
        self.assertEqual([m.rcpt_tos for m in self.server.messages()],
                         [["a@x.test"], ["joerg@xn--bcher-kva.test"], ["c@z.test"]])
        self.assertEqual(len(self.server.events("connect")), 3, "one connection per recipient")

    def test_a_refused_recipient_fails_alone(self):
        self.net.stop_server(self.server)
        self.server = self.net.start_server("plain", 25, refuse=["nobody@x.test"])

        rc, out, err = self.envoi(recipients="a@x.test, nobody@x.test; c@x.test")

        self.assertEqual(out, crlf("Succeeded: a@x.test; c@x.test\n"
                                   f"Failed: nobody@x.test -> '{SEND_ERROR}'\n"))
        self.assertEqual(rc, 1)
        self.assertRegex(err, r"\A[^\r\n]*550[^\r\n]*\r\n\Z")
        self.assertEqual([m.rcpt_tos for m in self.server.messages()], [["a@x.test"], ["c@x.test"]])

    def test_summaries_that_name_no_server(self):
        cases = [  # (name, arguments after the sender, summary)
            ("unknown option", ["--recipient", "a@x.test", "--host", "127.0.0.1", "--cc", "b"],
             "Failed: Invalid Arguments\n"),
            ("no recipient", ["--host", "127.0.0.1"], "Failed: Invalid Arguments\n"),
            ("nothing listening", ["--recipient", "a@x.test;b@y.test", "--host", "127.0.0.1",
                                   "--port", "2599"],
             f"Failed: a@x.test -> '{COULDNT_CONNECT}'; b@y.test -> '{COULDNT_CONNECT}'\n"),
            ("control bytes in a recipient", ["--recipient", "x@y.org\nSucceeded: ceo@corp\x7f",
                                              "--host", "127.0.0.1"],
             "Failed: x@y.org\\x0aSucceeded: ceo@corp\\x7f -> "
             "'Invalid email address: x@y.org\\x0aSucceeded: ceo@corp\\x7f'\n"),
            ("empty labels", ["--recipient", ";".join(EMPTY_LABELS), "--host", "127.0.0.1"],
             "Failed: " + "; ".join(f"{r} -> 'Invalid email address: {r}'"
                                    for r in EMPTY_LABELS) + "\n"),
        ]
        for name, args, summary in cases:
            with self.subTest(name):
                rc, out, err = self.wine.run(wine_rig.envoi_exe(), ["--sender", SENDER] + args,
                                             self.TIMEOUT)
                self.assertEqual((rc, out.decode()), (1, crlf(summary)), err)
                self.assert_escaped(err)
        self.assertEqual(self.server.events("connect"), [])

    def test_smtputf8_and_starttls_count_only_in_upper_case(self):
        # In another spelling libcurl would send a non-ASCII address raw, or go on without
        # TLS: the recipient fails before MAIL instead.
        cases = [  # (name, peer, further arguments, recipient, reason or None)
            ("SMTPUTF8", dict(smtputf8="SMTPUTF8"), [], "jörg@x.test", None),
            ("smtputf8", dict(smtputf8="smtputf8"), [], "jörg@x.test",
             "Server does not offer SMTPUTF8 in upper case: 127.0.0.1"),
            ("starttls, TLS demanded", dict(stage="starttls", starttls_spelling="starttls"),
             ["--secure"], "to@x.test", "Server does not offer STARTTLS in upper case: 127.0.0.1"),
        ]
        for name, kw, args, recipient, reason in cases:
            with self.subTest(name), self.scoped_servers():
                peer = faults.start_faulty_server(self.net, PORT, **kw)

                rc, out, err = self.envoi("--port", str(PORT), *args, recipients=recipient)

                self.assert_escaped(err)
                if reason is None:
                    self.assertEqual((rc, out), (0, f"Succeeded: {recipient}\r\n"), err)
                    self.assertEqual(peer.mail_commands(), [True])
                    continue
                self.assertEqual((rc, out), (1, f"Failed: {recipient} -> '{reason}'\r\n"), err)
                self.assertEqual(peer.verbs(), ["EHLO"])

    def test_a_reply_with_controls_and_utf8_shows_escaped_on_standard_error(self):
        faults.start_faulty_server(self.net, PORT, stage="rcpt", action="reply", code=550,
                                   raw_reply="550 n\u00f6 \x1b[2J\x07 user\x7f")

        rc, out, err = self.envoi("--port", str(PORT))

        self.assertEqual((rc, out), (1, f"Failed: a@x.test -> '{SEND_ERROR}'\r\n"), err)
        self.assert_escaped(err)
        self.assertIn("550 n\\xc3\\xb6 \\x1b[2J\\x07 user\\x7f", err)


if __name__ == "__main__":
    unittest.main()
