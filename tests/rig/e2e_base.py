"""What the end-to-end test modules share: the check that envoi is built, a namespace per
test class, servers that stop with the test that started them, a scratch folder per test,
and one way to run envoi and one to run envoi-token."""

import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import rig

SENDER = "sender@origin.test"


def under_valgrind(test):
    """Skips TEST where valgrind is missing, or where the build is sanitized (it checks
    memory itself then)."""
    test = unittest.skipIf(shutil.which("valgrind") is None, "valgrind is not installed")(test)
    return unittest.skipIf(os.environ.get("ENVOI_SANITIZED"),
                           "the sanitizer build checks memory itself")(test)


def summary_text(text):
    """TEXT as the summary shows it. TEXT is a str; its bytes are its UTF-8 form, with
    surrogate escapes standing for bytes that are not UTF-8. Each byte below 0x20, 0x7F,
    each byte of a C1 control (U+0080..U+009F) or of a direction control (U+202A..U+202E,
    U+2066..U+2069), and each byte of no well-formed UTF-8 sequence shows as \\xhh, and so
    does a backslash followed by "x" and two hex digits; the rest shows as it is."""
    data = text.encode("utf-8", "surrogateescape")
    shown = []
    i = 0
    while i < len(data):
        byte = data[i]
        if byte < 0x80:
            reads_as_escape = byte == 0x5C and re.match(rb"x[0-9a-fA-F]{2}", data[i + 1:i + 4])
            shown.append(f"\\x{byte:02x}" if byte < 0x20 or byte == 0x7F or reads_as_escape
                         else chr(byte))
            i += 1
            continue
        length = 2 if 0xC2 <= byte <= 0xDF else 3 if 0xE0 <= byte <= 0xEF else \
            4 if 0xF0 <= byte <= 0xF4 else 1
        try:
            char = data[i:i + length].decode("utf-8") if length > 1 else None
        except UnicodeDecodeError:
            char = None
        if char is None:  # what follows is judged on its own
            shown.append(f"\\x{byte:02x}")
            i += 1
            continue
        hidden = 0x80 <= ord(char) <= 0x9F or 0x202A <= ord(char) <= 0x202E or \
            0x2066 <= ord(char) <= 0x2069
        shown.append("".join(f"\\x{b:02x}" for b in data[i:i + length]) if hidden else char)
        i += length
    return "".join(shown)


def require_binaries(*paths):
    """Fail at once, and say why, when envoi or another of PATHS is not built."""
    for path in (rig.envoi_binary(),) + paths:
        if not os.access(path, os.X_OK):
            raise RuntimeError(f"{path} not found: build it or set ENVOI_BIN")


def token_binary():
    """envoi-token, built next to envoi."""
    return os.path.join(os.path.dirname(rig.envoi_binary()), "envoi-token")


def run_token_tool(stdin, *args, timeout=30):
    """Run envoi-token with ARGS outside any namespace (it needs no network), its standard
    input STDIN: bytes, or an open file. Returns (returncode, stdout bytes, stderr bytes)."""
    kw = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    p = subprocess.run([token_binary()] + list(args), capture_output=True, timeout=timeout, **kw)
    return p.returncode, p.stdout, p.stderr


def run_as_host(net, hostname, args):
    """Run envoi with ARGS inside NET's namespace on a host of its own named HOSTNAME.
    Returns (returncode, stdout bytes, stderr bytes)."""
    return net.run(["unshare", "--uts", "sh", "-c", f'hostname {hostname} && exec "$0" "$@"',
                    rig.envoi_binary()] + list(args))


class EnvoiCase(unittest.TestCase):
    """One TestNet for all the tests of a class, opened before the first and closed after
    the last, even when set-up fails half way. Servers a test starts stop when it ends, so
    the next test finds the ports free; servers a subclass starts in setUpClass stay."""

    SENDER = SENDER
    RECIPIENTS = "a@x.test"  # a string as given on the command line, or a list
    TIMEOUT = 30             # seconds for one envoi run
    TRUST = "both"           # where the namespace keeps the test CA (rig.TestNet)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        require_binaries()
        cls.net = cls.enterClassContext(rig.TestNet(trust=cls.TRUST))

    def setUp(self):
        super().setUp()
        self.enterContext(self.scoped_servers())
        self.scratch = tempfile.mkdtemp(prefix="scratch-", dir=self.net.tmp)
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    @contextlib.contextmanager
    def scoped_servers(self):
        """Stops the servers started inside the with-block when it ends (e.g. per subtest)."""
        before = list(self.net.servers)
        try:
            yield
        finally:
            for srv in [s for s in self.net.servers if s not in before]:
                self.net.stop_server(srv)

    @contextlib.contextmanager
    def namespace_bundle(self, content):
        """Inside the with-block the namespace's CA bundle holds CONTENT (bytes; None: there
        is no bundle); after it, what it held before."""
        path = os.path.join(self.net.etc_dir, "ssl", "certs", "ca-certificates.crt")
        with open(path, "rb") as f:
            before = f.read()
        try:
            if content is None:
                os.unlink(path)
            else:
                with open(path, "wb") as f:
                    f.write(content)
            yield
        finally:
            with open(path, "wb") as f:
                f.write(before)

    def write_file(self, name, content):
        """A file NAME (folders included) in this test's scratch folder holding CONTENT
        (str is written as UTF-8); returns its path."""
        path = os.path.join(self.scratch, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)
        return path

    def make_folder(self, name):
        """A folder NAME in this test's scratch folder; returns its path."""
        path = os.path.join(self.scratch, name)
        os.makedirs(path)
        return path

    def envoi_args(self, args, recipients=None, sender=None, host="127.0.0.1"):
        """envoi's arguments: the sender, the recipients, the host (None for none, which
        looks up each recipient's exchanger) and then ARGS."""
        recipients = self.RECIPIENTS if recipients is None else recipients
        if not isinstance(recipients, str):
            # "," keeps 10,000 addresses within the kernel's limit for one argument.
            recipients = ",".join(recipients)
        argv = ["--sender", self.SENDER if sender is None else sender, "--recipient", recipients]
        if host is not None:
            argv += ["--host", host]
        return argv + list(args)

    def envoi(self, *args, recipients=None, sender=None, host="127.0.0.1", timeout=None):
        """Run envoi inside the namespace with the arguments of envoi_args.
        Returns (returncode, stdout text, stderr text), bytes that are no UTF-8 kept as
        surrogate escapes so that a test can compare them exactly."""
        rc, out, err = self.net.run_envoi(self.envoi_args(args, recipients, sender, host),
                                          timeout=timeout or self.TIMEOUT)
        return rc, out.decode("utf-8", "surrogateescape"), err.decode("utf-8", "surrogateescape")

    def start_envoi(self, *args, recipients=None, sender=None, host="127.0.0.1", prefix=()):
        """Start envoi inside the namespace with the arguments of envoi_args, without
        waiting for it; PREFIX (a command that runs the rest, e.g. as another user) goes
        before the binary. Returns the Popen, its output piped, whose pid is envoi's own:
        `ip netns exec` and PREFIX become it. It is killed when the test ends."""
        argv = list(prefix) + [rig.envoi_binary()] + self.envoi_args(args, recipients, sender,
                                                                     host)
        proc = subprocess.Popen(self.net.netns_cmd(argv), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=rig.clean_env(), preexec_fn=rig.die_with_parent)
        self.addCleanup(proc.communicate)
        self.addCleanup(proc.kill)
        return proc

    def envoi_under_valgrind(self, args, timeout=300):
        """Run envoi with exactly ARGS under valgrind, which fails the run with status 99 on
        a memory error or a definite or indirect leak, and says nothing otherwise.
        Returns (returncode, stdout bytes, stderr bytes)."""
        return self.net.run(["valgrind", "--leak-check=full",
                             "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99",
                             "-q", rig.envoi_binary()] + list(args), timeout=timeout)
