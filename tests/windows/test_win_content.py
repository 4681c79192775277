"""End-to-end under wine: what envoi.exe reads arrives as the Linux build sends it. The body
is read in binary (a 0x1A byte does not end it) and its line ends become CR LF as on
Linux; a body in UTF-16 or with a UTF-8 byte-order mark arrives as UTF-8 text, one in the
ANSI code page declares its charset; an attachment arrives byte for byte, also from a file
whose path is not ASCII, and one from a FIFO, which can be read only once, reaches every
recipient whole. A body or a one-recipient attachment from a FIFO that never ends stops at
the limit for pipes.

On wine's console (a pseudo-terminal: wine gives a program whose standard handles are
one a console backed by it), a password typed at envoi-token.exe, like one piped in the
console's code page, makes a token that logs in, and the summary shows its non-ASCII
text as it is, leaving the console's code page as it was."""

import os
import re
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import rig  # noqa: E402
import terminal  # noqa: E402
from wire_cases import ATTACHMENT, lf  # noqa: E402

CAP = "more than 256 MiB from a pipe or device"
READ_ERROR = rig.curl_strerror(26)  # CURLE_READ_ERROR

# 0x1A (the old end-of-file mark of text mode), lone CRs, LFs, CR LFs, a line holding only
# a dot, and no final line end.
BODY = b"first\x1a line\rlone CR\r\rtwo\r\nCRLF\nLF\x1a\x1a\n.\r.x\rend\r\x1a"
# The part's content as the Linux build sends it: every line end made CR LF, every other
# byte kept.
BODY_SENT = b"first\x1a line\r\nlone CR\r\n\r\ntwo\r\nCRLF\r\nLF\x1a\x1a\r\n.\r\n.x\r\nend\r\n\x1a"


# Under the rig's locale (C.UTF-8) wine's ANSI code page is 1252 and its OEM code page,
# the console's, 437.
ANSI_CHARSET, OEM_CODEC = "windows-1252", "cp437"
TEXT = "Grüße, Jürgen — 5 € 😀\r\nzweite Zeile\r\n"


def setUpModule():
    wine_rig.require_wine(wine_rig.token_exe())


def screen_text(shown):
    """What a terminal shows of SHOWN (bytes that wine's console wrote to it), as text: a
    cursor moved right as spaces, other control sequences dropped, line ends LF."""
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), shown)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
    return re.sub(r"\r+\n", "\n", text.decode("utf-8", "replace"))


def text_part(message):
    """(Content-Type, Content-Transfer-Encoding, decoded bytes) of a message's only part."""
    [part] = rig.message_parts(message.parsed())
    part = part["part"]
    return (part["Content-Type"], part["Content-Transfer-Encoding"],
            part.get_payload(decode=True))


class ContentTest(wine_rig.WineCase):
    def setUp(self):
        super().setUp()
        self.server = self.net.start_server("plain", 25)

    def test_the_body_is_read_in_binary_and_sent_as_on_linux(self):
        path = self.write_file("Körper/body.txt", BODY)

        rc, out, err = self.envoi("--body", path)

        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\r\n", ""))
        [sent] = self.server.messages()
        self.assertEqual(text_part(sent)[2], BODY_SENT)
        linux = rig.envoi_binary()
        if not os.access(linux, os.X_OK):
            self.skipTest(f"no Linux build at {linux} (ENVOI_BIN) to compare with")
        rc, out, err = self.net.run([linux] + self.envoi_args(["--body", path]))
        self.assertEqual((rc, out), (0, b"Succeeded: a@x.test\n"), err)
        self.assertEqual(text_part(sent), text_part(self.server.messages()[1]))

    def test_a_body_arrives_as_text_whatever_its_encoding(self):
        # (name, the file's bytes, the charset its part declares); each arrives as TEXT.
        cases = [
            ("UTF-16LE with its byte-order mark", ("\ufeff" + TEXT).encode("utf-16-le"), "utf-8"),
            ("UTF-16BE with its byte-order mark", ("\ufeff" + TEXT).encode("utf-16-be"), "utf-8"),
            ("UTF-8 with its byte-order mark", TEXT.encode("utf-8-sig"), "utf-8"),
            ("UTF-8", TEXT.encode("utf-8"), "utf-8"),
        ]
        ansi = TEXT.replace("😀", "")
        cases.append(("the ANSI code page", ansi.encode("cp1252"), ANSI_CHARSET))
        for name, data, charset in cases:
            with self.subTest(name):
                rc, out, err = self.envoi("--body", self.write_file("body.txt", data))

                self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\r\n", ""))
                part = rig.message_parts(self.server.messages()[-1].parsed())[0]["part"]
                self.assertEqual(part.get_content_charset(), charset)
                sent = part.get_payload(decode=True).decode(charset)
                self.assertEqual(sent, ansi if charset == ANSI_CHARSET else TEXT)

    def test_malformed_utf16_ends_the_run_unsent(self):
        path = self.write_file("odd.txt", ("\ufeff" + TEXT).encode("utf-16-le") + b"x")

        rc, out, err = self.envoi("--body", path)

        self.assertEqual((rc, out, err), (
            1, f"Failed: Cannot read file: {path}: UTF-16 text of an odd number of bytes\r\n", ""))
        self.assertEqual(self.server.messages(), [])

    def test_an_attachment_arrives_byte_for_byte_under_its_own_name(self):
        path = self.write_file("Grüße ü/daten ü€.bin", ATTACHMENT)

        rc, out, err = self.envoi("--attach", path, recipients="a@x.test; b@y.test")

        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test; b@y.test\r\n", ""))
        msgs = self.server.messages()
        self.assertEqual([m.rcpt_tos for m in msgs], [["a@x.test"], ["b@y.test"]])
        for m in msgs:
            [part] = rig.message_parts(m.parsed())
            self.assertEqual((part["filename"], part["disposition"]),
                             ("daten ü€.bin", "attachment"))
            self.assertEqual(part["part"].get_payload(decode=True), ATTACHMENT)

    def temp_files(self):
        """The files in the temporary folders of the namespace's wine prefix."""
        found = set()
        for folder in ("drive_c/users", "drive_c/windows/temp"):
            for top, _, files in os.walk(os.path.join(self.wine.prefix, folder)):
                if folder == "drive_c/windows/temp" or os.path.basename(top) == "Temp":
                    found.update(os.path.join(top, name) for name in files)
        return found

    def test_an_attachment_from_a_fifo_reaches_every_recipient_whole(self):
        data = os.urandom(300 * 1024 + 7)
        fifo = os.path.join(self.scratch, "feed")
        os.mkfifo(fifo)
        temp_before = self.temp_files()
        # Under wine a FIFO that no one has opened for writing yet reads as empty, so the
        # writing end is open before envoi starts (O_RDWR does not wait for a reader).
        writer = os.open(fifo, os.O_RDWR)
        half = threading.Event()

        def feed():
            try:
                os.write(writer, data[:len(data) // 2])
                half.wait(self.TIMEOUT)
                os.write(writer, data[len(data) // 2:])
            finally:
                os.close(writer)
        feeder = threading.Thread(target=feed, daemon=True)
        self.addCleanup(self.drain, fifo, feeder)
        self.addCleanup(half.set)
        envoi = self.start_envoi("--attach", fifo, recipients="a@x.test; b@y.test")
        feeder.start()
        # What has been read so far is kept in a file in the user's temporary folder.
        spooled = rig.wait_for(lambda: self.temp_files() - temp_before, timeout=self.TIMEOUT)
        half.set()
        try:
            out, err = envoi.communicate(timeout=self.TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("envoi.exe did not end")
        feeder.join(5)

        self.assertEqual((envoi.returncode, out), (0, b"Succeeded: a@x.test; b@y.test\r\n"), err)
        msgs = self.server.messages()
        self.assertEqual([m.rcpt_tos for m in msgs], [["a@x.test"], ["b@y.test"]])
        for m in msgs:
            [part] = rig.message_parts(m.parsed())
            self.assertEqual(part["filename"], "feed")
            self.assertEqual(part["part"].get_payload(decode=True), data)
        self.assertEqual(len(spooled), 1, "no copy of the pipe in the temporary folder")
        self.assertEqual(self.temp_files(), temp_before, "the copy outlived envoi")

    def endless_fifo(self, name):
        """A FIFO that a thread fills with lines for as long as the test lasts; its writing
        end is open before envoi starts, as above."""
        fifo = os.path.join(self.scratch, name)
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)
        stop = threading.Event()

        def feed():
            line = b"x" * 65535 + b"\n"
            try:
                while not stop.is_set():
                    os.write(writer, line)
            finally:
                os.close(writer)
        feeder = threading.Thread(target=feed, daemon=True)
        self.addCleanup(self.drain, fifo, feeder)
        self.addCleanup(stop.set)
        feeder.start()
        return fifo

    def test_an_endless_fifo_stops_at_the_limit_for_pipes(self):
        # (name, option, the summary and standard error for the FIFO); a body ends the run
        # before any connection, an attachment streamed to one recipient fails it.
        cases = [
            ("body", "--body", lambda fifo: (f"Failed: Cannot read file: {fifo}: {CAP}\r\n", "")),
            ("attachment, one recipient", "--attach",
             lambda fifo: (f"Failed: a@x.test -> '{READ_ERROR}'\r\n",
                           f"Cannot read {fifo}: {CAP}\r\n")),
        ]
        for name, option, expected in cases:
            with self.subTest(name):
                fifo = self.endless_fifo(option.strip("-"))

                # The guard: envoi.exe is killed if it reads on past the limit (256 MiB
                # through wine: some 15 s on an idle machine, ten times that behind
                # CPU-bound jobs).
                rc, out, err = self.envoi(option, fifo, timeout=600)

                self.assertEqual((rc, (out, err)), (1, expected(fifo)))
                self.assertEqual(self.server.messages(), [])
        # One connection, the attachment's: the body's run made none.
        self.assertEqual(len(self.server.events("connect")), 1)

    @staticmethod
    def drain(fifo, feeder):
        """Read what a feeder whose reader went away still has to write, so it can end."""
        if not feeder.is_alive():
            return
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            while feeder.is_alive():
                try:
                    os.read(reader, 1 << 16)
                except BlockingIOError:
                    feeder.join(0.05)
        finally:
            os.close(reader)


class ConsoleTest(wine_rig.WineCase):
    USER, PASSWORD = "joe", "Grüße, 8 Wörter!"

    def on_console(self, program, args, answers=(), stdout=None):
        """Run PROGRAM with ARGS in the namespace with a console on a terminal of its own
        (terminal.run). Returns (returncode, the screen's text, what went to STDOUT)."""
        rc, shown, out = terminal.run(self.wine.command(program, args), list(answers),
                                      env=self.wine.env(), timeout=self.TIMEOUT, stdout=stdout,
                                      preexec_fn=rig.die_with_parent)
        return rc, screen_text(shown), out

    def token_of(self, stdin):
        rc, out, err = self.run_token_tool(stdin)
        self.assertEqual((rc, err), (0, b""))
        return out

    def test_a_typed_or_piped_password_makes_a_token_that_logs_in(self):
        # Typed: the console's characters, whatever its code page. Piped without a
        # console: UTF-8, or else the OEM code page, in which cmd's echo writes.
        typed = self.PASSWORD.encode()
        rc, screen, token = self.on_console(wine_rig.token_exe(), [],
                                            [(b"Password:", typed), (b"Password again:", typed)],
                                            stdout=subprocess.PIPE)
        self.assertEqual(rc, 0, screen)
        self.assertRegex(token, rb"\A[A-Za-z0-9+/]+={0,2}\r\n\Z")
        self.assertNotIn("Grüße", screen, "echoed")
        self.assertEqual(self.token_of(self.PASSWORD.encode() + b"\r\n"), token)
        self.assertEqual(self.token_of(self.PASSWORD.encode(OEM_CODEC) + b"\r\n"), token)

        server = self.net.start_server("plain", 2525, auth=(self.USER, self.PASSWORD))
        rc, out, err = self.envoi("--port", "2525", "--user", self.USER,
                                  "--password", token.decode().strip())

        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\r\n", ""))
        self.assertEqual([tuple(a["login"]) for a in server.auth_attempts()],
                         [(self.USER, self.PASSWORD)])

    def test_the_summary_shows_its_text_and_leaves_the_code_page(self):
        self.net.start_server("plain", 25)
        args = self.envoi_args([], "jörg@bücher.test", None, "127.0.0.1")
        # cmd runs envoi.exe, then shows the console's code page in the same console.
        line = subprocess.list2cmdline([wine_rig.windows_path(wine_rig.envoi_exe())] + args)

        rc, screen, _ = self.on_console("cmd", ["/c", line + " & chcp"])

        self.assertEqual(rc, 0, screen)
        self.assertEqual(screen.splitlines(),
                         ["Succeeded: jörg@bücher.test", "Active code page: 437"])


if __name__ == "__main__":
    unittest.main()
