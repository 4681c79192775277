"""End-to-end: the attachment is streamed from its file in blocks, arrives whole for every
recipient, keeps the type its name gives it, and a file that cannot be read fails the
recipient without any message being stored."""

import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402

CURLE_READ_ERROR = 26
READ_ERROR = rig.curl_strerror(CURLE_READ_ERROR)


class AttachmentCase(e2e_base.EnvoiCase):
    RECIPIENTS = "a@x.test; b@y.test"

    def setUp(self):
        super().setUp()
        self.server = self.net.start_server("plain", 25)


class StreamTest(AttachmentCase):
    def test_a_file_of_many_blocks_arrives_whole_for_every_recipient(self):
        data = os.urandom(3 * 256 * 1024 + 1)
        path = self.write_file("data.bin", data)

        rc, out, err = self.envoi("--body", self.write_file("body.txt", "see attached\n"),
                                  "--attach", path)

        self.assertEqual((rc, out), (0, "Succeeded: a@x.test; b@y.test\n"), err)
        msgs = self.server.messages()
        self.assertEqual([m.rcpt_tos for m in msgs], [["a@x.test"], ["b@y.test"]])
        for m in msgs:
            part = rig.message_parts(m.parsed())[1]["part"]
            self.assertEqual(part.get_content_type(), "application/octet-stream")
            self.assertEqual(part.get_filename(), "data.bin")
            self.assertEqual(part["Content-Transfer-Encoding"], "base64")
            lines = part.get_payload().splitlines()
            self.assertEqual({len(line) for line in lines[:-1]}, {76})
            self.assertEqual(part.get_payload(decode=True), data)

    def test_the_type_follows_the_name(self):
        cases = [("notes.txt", "text/plain"), ("photo.PNG", "image/png"),
                 ("archive.tar.gz", "application/octet-stream"),
                 ("README", "application/octet-stream")]
        for name, content_type in cases:
            with self.subTest(name):
                path = self.write_file(name, b"\x00\x01payload")

                rc, _, err = self.envoi("--attach", path, recipients="a@x.test")

                self.assertEqual(rc, 0, err)
                parts = rig.message_parts(self.server.messages()[-1].parsed())
                self.assertEqual([(p["filename"], p["type"], p["disposition"]) for p in parts],
                                 [(name, content_type, "attachment")])


class UnreadableTest(AttachmentCase):
    def test_an_attachment_that_cannot_be_read_fails_every_recipient(self):
        cases = [("missing file", os.path.join(self.scratch, "no-such.pdf")),
                 ("a folder", self.make_folder("folder"))]
        for name, path in cases:
            with self.subTest(name):
                rc, out, err = self.envoi("--body", self.write_file("b.txt", "hi\n"),
                                          "--attach", path)

                self.assertEqual(out, f"Failed: a@x.test -> '{READ_ERROR}'; "
                                      f"b@y.test -> '{READ_ERROR}'\n", err)
                self.assertEqual(rc, 1)
                self.assertEqual(len(err.splitlines()), 2, err)
                self.assertIn(path, err)
                self.assertEqual(self.server.messages(), [])



class NameTest(AttachmentCase):
    RECIPIENTS = "a@x.test"

    def test_the_name_never_breaks_out_of_its_header(self):
        long_name = "\u0436" * 120 + ".pdf"
        cases = [  # (file name, what a reader gets back)
            ('evil\r\nX-Injected: 1\r\n"q".txt', 'evil__X-Injected: 1__"q".txt'),
            ("report\n\nURGENT: reply\n\n--x.txt", "report__URGENT: reply__--x.txt"),
            ("bücher ü.pdf", "bücher ü.pdf"),
            (long_name, long_name),
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                folder = self.make_folder(f"f{len(self.server.messages())}")
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(b"\x00payload")
                rc, out, err = self.envoi("--attach", path)
                self.assertEqual((rc, out), (0, "Succeeded: a@x.test\n"), err)
                m = self.server.messages()[-1]
                self.assertTrue(all(len(line) <= 998 for line in m.data.split(b"\r\n")))
                msg = m.parsed()
                self.assertIsNone(msg["X-Injected"])
                [part] = [p for p in msg.walk() if p.get_content_disposition() == "attachment"]
                self.assertIsNone(part["X-Injected"])
                self.assertEqual(len(part.get_all("Content-Disposition")), 1)
                self.assertEqual(part.get_filename(), shown)
                self.assertEqual(part.get_payload(decode=True), b"\x00payload")


class OneReadOnlySourceTest(AttachmentCase):
    RECIPIENTS = "a@x.test; b@y.test; c@z.test"

    def test_an_attachment_from_a_pipe_reaches_every_recipient_whole(self):
        data = os.urandom(300 * 1024 + 7)
        rc, out, err = self.net.run(
            [rig.envoi_binary(), "--sender", self.SENDER, "--recipient", self.RECIPIENTS,
             "--host", "127.0.0.1", "--attach", "/dev/stdin"], input=data)
        self.assertEqual((rc, out, err),
                         (0, b"Succeeded: a@x.test; b@y.test; c@z.test\n", b""))
        msgs = self.server.messages()
        self.assertEqual(len(msgs), 3)
        for m in msgs:
            part = rig.message_parts(m.parsed())[0]["part"]
            self.assertEqual(part.get_filename(), "stdin")
            self.assertEqual(part.get_payload(decode=True), data)


class ChangingFileTest(e2e_base.EnvoiCase):
    def test_a_file_cut_short_while_it_is_sent_fails_the_recipient(self):
        # The server reads slowly, so the file is cut while envoi is still sending it.
        server = faults.start_faulty_server(self.net, 25, stage="body", action="slow",
                                            rate=2 << 20)
        path = self.write_file("big.bin", os.urandom(24 << 20))
        cut = threading.Timer(1.5, os.truncate, (path, 1 << 20))
        cut.start()
        self.addCleanup(cut.cancel)
        rc, out, err = self.envoi("--attach", path)
        self.assertEqual((rc, out), (1, f"Failed: a@x.test -> '{READ_ERROR}'\n"), err)
        self.assertIn("the file changed while it was sent", err)
        self.assertEqual(server.accepted(), [])


if __name__ == "__main__":
    unittest.main()
