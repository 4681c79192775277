"""End-to-end: command-line values that would bend the SMTP dialogue or the message, and
names that need converting, arrive as they should or are refused before any traffic."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402

PORT = 2525

# bücher.test and its exchanger, as DNS holds them: in their ASCII (IDNA) form only.
IDN_DOMAIN = "bücher.test"
ASCII_DOMAIN = "xn--bcher-kva.test"
EXCHANGER = "mx." + ASCII_DOMAIN
EXCHANGER_ADDRESS = "127.0.0.2"


def header_lines(data):
    """The physical lines of a message's header block, without their CRLF."""
    return data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")


def field_lines(data, name):
    """The physical lines of one header field: its first line and the folded ones after it."""
    lines = header_lines(data)
    start = next(i for i, line in enumerate(lines) if line.lower().startswith(name.lower() + b":"))
    end = start + 1
    while end < len(lines) and lines[end][:1] in (b" ", b"\t"):
        end += 1
    return lines[start:end]


class DirectDeliveryTest(e2e_base.EnvoiCase):
    """Without --host: the lookup asks DNS, so a refused address must cost no query."""

    def setUp(self):
        super().setUp()
        # Both stop when the test ends: each test reads a query log of its own.
        self.dns = self.net.start_dns(hosts={EXCHANGER: EXCHANGER_ADDRESS},
                                      mx=[(ASCII_DOMAIN, EXCHANGER, 10)])
        self.server = self.net.start_server("plain", PORT, host=EXCHANGER_ADDRESS)

    def queried(self):
        return re.findall(r"query\[MX\] (\S*) from", self.dns.log())

    def test_an_internationalised_domain_is_routed_and_addressed_in_its_ascii_form(self):
        recipient = "info@" + IDN_DOMAIN
        latin1 = "info@b\udcfccher.test"  # the byte 0xFC: Latin-1, not UTF-8
        undecodable = "info@xn--zz-.test"  # claims an ASCII form that decodes to nothing

        rc, out, err = self.envoi("--port", str(PORT), sender="news@" + IDN_DOMAIN,
                                  recipients=f"{recipient}; {latin1}; {undecodable}", host=None)

        self.assertEqual(out, "Succeeded: info@bücher.test\n"
                              "Failed: info@b\\xfccher.test -> "
                              "'Invalid email address: info@b\\xfccher.test'; "
                              "info@xn--zz-.test -> 'Invalid email address: info@xn--zz-.test'\n",
                         err)
        self.assertEqual(rc, 1)
        self.assertEqual(self.queried(), [ASCII_DOMAIN])
        [message] = self.server.messages()
        self.assertEqual(message.rcpt_tos, ["info@" + ASCII_DOMAIN])
        self.assertEqual(message.mail_from, "news@" + ASCII_DOMAIN)
        self.assertIn(b"\r\nTo: info@" + ASCII_DOMAIN.encode() + b"\r\n", message.data)
        msg = message.parsed()
        self.assertEqual(msg["To"], "info@" + ASCII_DOMAIN)
        self.assertEqual(msg["From"], "news@" + ASCII_DOMAIN)
        self.assertTrue(b"\r\n".join(header_lines(message.data)).isascii())

    def test_addresses_that_carry_esmtp_parameters_cost_no_query(self):
        recipients = [f"a@{IDN_DOMAIN}> NOTIFY=SUCCESS", f"<b@{ASCII_DOMAIN}>",
                      f"c@{ASCII_DOMAIN}\tSIZE=1"]

        rc, out, err = self.envoi("--port", str(PORT), recipients="; ".join(recipients), host=None)

        self.assertEqual(out, "Failed: " + "; ".join(
            f"{e2e_base.summary_text(r)} -> 'Invalid email address: {e2e_base.summary_text(r)}'"
            for r in recipients) + "\n", err)
        self.assertEqual(rc, 1)
        self.assertEqual(self.queried(), [])
        self.assertEqual(self.server.events("connect"), [])


class RelayCase(e2e_base.EnvoiCase):
    def setUp(self):
        super().setUp()
        self.server = self.net.start_server("plain", 25)


class EsmtpParameterTest(RelayCase):
    def test_a_sender_with_parameters_fails_every_recipient_without_a_connection(self):
        sender = "a@x.org> SIZE=1 BODY=8BITMIME"

        rc, out, err = self.envoi(recipients="b@y.test; c@z.test", sender=sender)

        reason = f"Invalid email address: {sender}"
        self.assertEqual(out, f"Failed: b@y.test -> '{reason}'; c@z.test -> '{reason}'\n", err)
        self.assertEqual(rc, 1)
        self.assertEqual(self.server.events("connect"), [])

    def test_a_domain_without_a_valid_international_form_fails_alone(self):
        bad = ["b@xn--zz-.test", "c@\u2665.test", "d@b\udcfccher.test", "e@f@g.test",
               "f@x..test", "g@.x.test", "h@x.test.."]  # empty labels name no host

        rc, out, err = self.envoi(recipients="; ".join(["joerg@bücher.test"] + bad))

        self.assertEqual(out, "Succeeded: joerg@bücher.test\nFailed: " + "; ".join(
            f"{e2e_base.summary_text(r)} -> 'Invalid email address: {e2e_base.summary_text(r)}'"
            for r in bad) + "\n", err)
        self.assertEqual(rc, 1)
        self.assertEqual([m.rcpt_tos for m in self.server.messages()],
                         [["joerg@" + ASCII_DOMAIN]])
        self.assertEqual(len(self.server.events("connect")), 1)

    def test_a_recipient_with_parameters_fails_alone(self):
        evil = "b@y.test> NOTIFY=NEVER RET=HDRS"

        rc, out, err = self.envoi(recipients=f"a@x.test; {evil}; <c@z.test>")

        self.assertEqual(out, "Succeeded: a@x.test\n"
                              f"Failed: {evil} -> 'Invalid email address: {evil}'; "
                              "<c@z.test> -> 'Invalid email address: <c@z.test>'\n", err)
        self.assertEqual(rc, 1)
        self.assertEqual([m.rcpt_tos for m in self.server.messages()], [["a@x.test"]])
        self.assertEqual([e["address"] for e in self.server.events("rcpt")], ["a@x.test"])
        self.assertEqual(len(self.server.events("connect")), 1)


class LongSubjectTest(RelayCase):
    def assertSubjectArrives(self, subject, longest):
        rc, _, err = self.envoi("--subject", subject)

        self.assertEqual(rc, 0, err)
        [record] = self.server.messages()
        for line in header_lines(record.data):
            self.assertLessEqual(len(line), 998, line[:60])
        folded = field_lines(record.data, b"Subject")
        self.assertLessEqual(max(len(line) for line in folded), longest)
        self.assertEqual(str(record.parsed()["Subject"]), subject)
        return folded

    def test_words_fold_at_white_space_within_78_columns(self):
        subject = " ".join(f"word{i}" for i in range(250))
        self.assertGreater(len(subject), 1500)

        folded = self.assertSubjectArrives(subject, 78)

        self.assertGreater(len(folded), 20)
        # Plain words stay plain: folding only adds line breaks.
        self.assertEqual(b"".join(folded), b"Subject: " + subject.encode())

    def test_no_white_space_within_998_goes_as_encoded_words(self):
        subject = "x" * 1500

        folded = self.assertSubjectArrives(subject, 78)

        self.assertTrue(all(b"=?UTF-8?B?" in line for line in folded))


if __name__ == "__main__":
    unittest.main()
