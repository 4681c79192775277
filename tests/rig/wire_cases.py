"""Inputs that must arrive exactly as given, whichever server takes them: one table for the
tests against the recording peer and against Postfix."""

EVERY_BYTE = bytes(range(256))

# Every byte value, NULs, bare CRs and LFs, and dots at line starts in each form a client
# could forget to stuff or a server could take for the end of the data.
ATTACHMENT = (EVERY_BYTE + b"\0\r\rbare CR\nbare LF\n.\n.\r\n.x\r\n.\r.x\n.." + EVERY_BYTE * 40
              + b"\n" + b"y" * 3000 + b"\n.")

# (name, body text, the charset its part declares)
BODY_TEXTS = [
    ("7-bit, dots and mixed line ends", "first\n.\n.x\r\n..\n.\r\nlast line\r\n", None),
    ("a 2000-byte line", "short\n" + "z" * 2000 + "\nend\n", None),
    ("UTF-8", "Grüße, Jürgen — ça va? 日本語 😀\n", "utf-8"),
    ("UTF-8, dots and a 2000-byte line",
     "Grüße, Jürgen — ça va? 日本語 😀\r\n.\n.x\r\n" + "z" * 2000 + "\n.\nend", "utf-8"),
    ("no final line end", "one\ntwo", None),
]

# A whole second transaction inside the body. The victim is in the domain the servers
# take mail for, so a smuggled message would be stored right beside the real one.
SMUGGLED_VICTIM = "victim@x.test"
SMUGGLED_BODY = (f"hello\n.\nMAIL FROM:<x@evil.test>\nRCPT TO:<{SMUGGLED_VICTIM}>\nDATA\n"
                 "Subject: smuggled\n\nowned\n.\nQUIT\n")

# Long enough to be folded over several encoded words.
UTF8_SUBJECT = "Отчёт за декабрь — всё доставлено, ничего не потеряно, Grüße 😀 " * 2


def lf(text):
    """TEXT with CRLF line ends as LF, to compare what arrived with what was written."""
    return text.replace("\r\n", "\n")
