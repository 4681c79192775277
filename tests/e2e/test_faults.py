"""End-to-end against peers that misbehave on purpose: whatever goes wrong, envoi does not
crash or hang, every recipient ends in exactly one summary line with a reason, and the exit
status says so."""

import errno
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402

RECIPIENTS = ["a@x.test", "b@y.test"]


def failed_line(out):
    """[(recipient, reason)] from a summary that must be exactly one Failed line."""
    match = re.fullmatch(r"Failed: (.*)\n", out, re.S)
    if not match:
        return None
    return re.findall(r"([^;]+?) -> '([^']*)'(?:; |$)", match.group(1))


class FaultCase(e2e_base.EnvoiCase):
    RECIPIENTS = RECIPIENTS
    TIMEOUT = 60

    def assertAllFailed(self, result, recipients=RECIPIENTS):
        rc, out, err = result
        entries = failed_line(out)
        self.assertIsNotNone(entries, out)
        self.assertEqual([r for r, _ in entries], recipients, out)
        for _, reason in entries:
            self.assertNotEqual(reason, "")
        self.assertEqual(rc, 1)
        return [reason for _, reason in entries]


class MisbehavingServerTest(FaultCase):
    CASES = [
        # stage, action, code, extra arguments
        ("greeting", "close", 0, []),
        ("greeting", "reply", 421, []),
        ("greeting", "reply", 451, []),
        ("greeting", "reply", 550, []),
        ("ehlo", "close", 0, []),
        ("ehlo", "reply", 421, []),
        ("ehlo", "reply", 550, []),
        ("mail", "close", 0, []),
        ("mail", "reply", 421, []),
        ("mail", "reply", 451, []),
        ("mail", "reply", 550, []),
        ("rcpt", "close", 0, []),
        ("rcpt", "reply", 421, []),
        ("rcpt", "reply", 451, []),
        ("rcpt", "reply", 550, []),
        ("data", "close", 0, []),
        ("data", "reply", 421, []),
        ("data", "reply", 451, []),
        ("data", "reply", 550, []),
        ("body", "close", 0, []),
        ("dot", "close", 0, []),
        ("dot", "reply", 421, []),
        ("dot", "reply", 451, []),
        ("dot", "reply", 550, []),
        ("starttls", "garbage", 0, ["--secure"]),
        ("starttls", "reply", 454, ["--secure"]),
    ]

    def test_every_fault_fails_every_recipient_and_stores_nothing(self):
        body = self.write_file("body.txt", "line\n" * 2000)
        for stage, action, code, extra in self.CASES:
            with self.subTest(stage=stage, action=action, code=code), self.scoped_servers():
                server = faults.start_faulty_server(self.net, port=2525, stage=stage,
                                                    action=action, code=code)
                rc, out, err = self.envoi("--port", "2525", "--body", body, *extra)
                self.assertAllFailed((rc, out, err))
                self.assertEqual(len(err.splitlines()), len(RECIPIENTS), err)
                self.assertEqual(server.accepted(), [])


class LocalFileTest(FaultCase):
    def test_an_attachment_that_cannot_be_read_fails_each_recipient(self):
        server = faults.start_faulty_server(self.net, port=25)
        for path in (os.path.join(self.scratch, "missing.pdf"), self.make_folder("dir")):
            with self.subTest(path=path):
                self.assertAllFailed(self.envoi("--attach", path))
                self.assertEqual(server.accepted(), [])

    def test_a_body_path_that_is_a_folder_ends_the_run(self):
        faults.start_faulty_server(self.net, port=25)
        folder = self.make_folder("dir")

        rc, out, _ = self.envoi("--body", folder)

        self.assertEqual((rc, out),
                         (1, f"Failed: Cannot read file: {folder}: {os.strerror(errno.EISDIR)}\n"))


class ManyRecipientsTest(FaultCase):
    def test_ten_thousand_recipients_each_end_in_one_line(self):
        server = faults.start_faulty_server(self.net, port=25, refuse_prefix="no")
        recipients = [f"{'no' if i % 3 == 0 else 'r'}{i}@x.t" for i in range(10000)]

        rc, out, err = self.envoi(recipients=recipients, timeout=600)

        accepted = [r for r in recipients if not r.startswith("no")]
        refused = [r for r in recipients if r.startswith("no")]
        reason = rig.curl_strerror(rig.CURLE_SEND_ERROR)
        self.assertEqual(out, "Succeeded: " + "; ".join(accepted) + "\n"
                         + "Failed: " + "; ".join(f"{r} -> '{reason}'" for r in refused) + "\n")
        self.assertEqual(rc, 1)
        self.assertEqual(len(err.splitlines()), len(refused))
        self.assertEqual([m["rcpt_tos"] for m in server.accepted()], [[r] for r in accepted])


if __name__ == "__main__":
    unittest.main()
