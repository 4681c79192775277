"""End-to-end test rig: a private network namespace with its own CA, recording SMTP peers and envoi runs."""

import atexit
import base64
import contextlib
import email
import email.errors
import email.policy
import itertools
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field

RIG_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(os.path.dirname(RIG_DIR))
SERVER_SCRIPT = os.path.join(RIG_DIR, "smtp_server.py")
# The server needs Debian's aiosmtpd, which only the system interpreter has.
SYSTEM_PYTHON = "/usr/bin/python3"

NETNS_PREFIX = "envoi-"
# Each namespace's /etc/hosts, whatever the machine's says: localhost, and the
# machine's own name on a loopback address as a fresh Debian install lists it, so
# that envoi's lookup of its own name never leaves the namespace for its DNS server.
HOSTS = ("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
         f"127.0.1.1\t{socket.gethostname()}\n")
# The reason end-to-end tests give when they are skipped; the CTest entries look for it.
NEED_ROOT = "end-to-end tests need root: they create network namespaces"
SERVER_NAMES = ["localhost", "mail.test", "*.test"] + [f"127.0.0.{i}" for i in range(1, 10)]

# Seconds for a peer started by the rig to say that it listens: a second or two on an idle
# machine, far longer behind CPU-bound jobs; one that fails to start says so at once.
START_TIMEOUT = 60

_counter = itertools.count(1)
_live = {}              # netns name -> TestNet, for cleanup on abnormal exit
_live_lock = threading.Lock()


def envoi_binary():
    """Path of the binary under test: $ENVOI_BIN, else build/envoi in the repository."""
    path = os.environ.get("ENVOI_BIN") or os.path.join(REPO_ROOT, "build", "envoi")
    return os.path.abspath(path)


def _run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def die_with_parent():
    """For preexec_fn: the child gets SIGKILL when the rig process dies, so a rig that is
    killed outright takes its servers with it."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def clean_env():
    """The caller's environment without anything that could steer libcurl or OpenSSL elsewhere."""
    env = {k: v for k, v in os.environ.items()
           if not k.lower().endswith("_proxy")
           and k not in ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "CURL_HOME")}
    env.setdefault("PATH", "/usr/sbin:/usr/bin:/sbin:/bin")
    return env


def stop_process(proc, grace=5):
    """End a rig child: SIGTERM, then SIGKILL if it is still there after GRACE seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def sweep_stale():
    """Remove namespaces (and the processes still in them), /etc/netns dirs and temp dirs
    left behind by rig processes that no longer exist (e.g. killed with SIGKILL, which no
    cleanup survives)."""
    names = set()
    tmp = tempfile.gettempdir()
    for d in ("/run/netns", "/etc/netns", tmp):
        try:
            names.update(n for n in os.listdir(d) if n.startswith(NETNS_PREFIX))
        except FileNotFoundError:
            pass
    for name in names:
        fields = name[len(NETNS_PREFIX):].split("-")
        if len(fields) < 2 or not fields[0].isdigit() or not fields[1].isdigit():
            continue
        name = f"{NETNS_PREFIX}{fields[0]}-{fields[1]}"
        pid = int(fields[0])
        if pid == os.getpid() or pid_alive(pid):
            continue
        # What the death signal did not take: programs that another child started and
        # that outlived it (wine's background programs, for one).
        left = subprocess.run(["ip", "netns", "pids", name], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout.split()
        for orphan in left:
            with contextlib.suppress(ProcessLookupError):
                os.kill(int(orphan), signal.SIGKILL)
        subprocess.run(["ip", "netns", "del", name], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        path = os.path.join("/etc/netns", name)
        if os.path.isdir(path):
            shutil.rmtree(path, ignore_errors=True)
        for entry in os.listdir(tmp):
            if entry.startswith(name + "-"):
                shutil.rmtree(os.path.join(tmp, entry), ignore_errors=True)


def _cleanup_all():
    with _live_lock:
        nets = list(_live.values())
    for net in nets:
        net.close()


def _on_sigterm(signum, frame):
    # Turn SIGTERM into an exception so that every `with TestNet()` unwinds.
    raise SystemExit(128 + signum)


atexit.register(_cleanup_all)
if threading.current_thread() is threading.main_thread():
    for _sig in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(_sig) == signal.SIG_DFL:
            signal.signal(_sig, _on_sigterm)


# ---------------------------------------------------------------- certificates

@dataclass
class CA:
    cert: str   # PEM path
    key: str


# openssl's arguments for a new key of each kind make_ca and issue_cert know.
NEW_KEY = {
    "ec": ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"],
    "rsa": ["-newkey", "rsa:2048"],
}


def make_ca(directory, name, key_type="ec"):
    """A self-signed CA in DIRECTORY with a KEY_TYPE ("ec" or "rsa") key; returns
    CA(cert, key)."""
    cert, key = os.path.join(directory, f"{name}-ca.pem"), os.path.join(directory, f"{name}-ca.key")
    _run(["openssl", "req", "-x509", "-new", "-nodes"] + NEW_KEY[key_type] + [
          "-sha256", "-days", "3", "-subj", f"/CN=envoi test CA {name}",
          "-keyout", key, "-out", cert,
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    return CA(cert, key)


def issue_cert(ca, directory, name, names=SERVER_NAMES, days=2, key_type="ec",
               common_name=None):
    """A server certificate signed by CA for NAMES (DNS names or IPv4/IPv6 addresses),
    with a KEY_TYPE ("ec" or "rsa") key. Its subject's CN is COMMON_NAME (any text, taken
    as UTF-8), else the first of NAMES; with no NAMES it has no subjectAltName, so that
    clients match the CN.

    Returns (cert_path, key_path); the cert file holds the leaf only."""
    key = os.path.join(directory, f"{name}.key")
    csr = os.path.join(directory, f"{name}.csr")
    cert = os.path.join(directory, f"{name}.pem")
    ext = os.path.join(directory, f"{name}.ext")
    sans = ",".join(("IP:" if _is_ip(n) else "DNS:") + n for n in names)
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                + (f"subjectAltName={sans}\n" if names else ""))
    subject = common_name if common_name is not None else names[0]
    _run(["openssl", "req", "-new", "-nodes", "-utf8"] + NEW_KEY[key_type] + [
          "-subj", f"/CN={subject}", "-keyout", key, "-out", csr])
    _run(["openssl", "x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key,
          "-CAcreateserial", "-sha256", "-days", str(days), "-extfile", ext, "-out", cert])
    return cert, key


def _is_ip(text):
    import ipaddress
    try:
        ipaddress.ip_address(text)
        return True
    except ValueError:
        return False


# ---------------------------------------------------------------- recorded mail

@dataclass
class Message:
    mail_from: str
    rcpt_tos: list
    data: bytes         # DATA exactly as received, after dot-unstuffing
    tls: bool
    login: tuple        # (user, password) the session logged in with, or None
    peer: str
    _parsed: object = field(default=None, repr=False, compare=False)

    def parsed(self):
        """The message as parse_message reads it, checked for defects (once)."""
        if self._parsed is None:
            self._parsed = parse_message(self.data)
        return self._parsed


# How every message read back is parsed: the standard library's current API, raising at
# the first defect it would otherwise repair quietly.
STRICT = email.policy.default.clone(raise_on_defect=True)


def parse_message(data):
    """Parse raw message bytes with the STRICT policy into an EmailMessage, decode the
    payload of each leaf part, and fail with the bytes shown unless the message and each
    of its parts came through without a defect."""
    try:
        msg = email.message_from_bytes(data, policy=STRICT)
        for part in msg.walk():
            if not part.is_multipart():
                part.get_payload(decode=True)
    except email.errors.MessageDefect as defect:
        raise AssertionError(f"{defect!r} in the message:\n{_shown(data)}") from defect
    # Some defects are only recorded, never raised.
    defects = [(part.get_content_type(), part.defects) for part in msg.walk()]
    if any(found for _, found in defects):
        raise AssertionError(f"defects (part, found) {defects!r} in the message:\n"
                             f"{_shown(data)}")
    return msg


def _shown(data, limit=8192):
    """DATA for a failure message: its first LIMIT bytes, and its length if it is longer."""
    return repr(data[:limit]) + (f" ... ({len(data)} bytes)" if len(data) > limit else "")


def message_parts(msg):
    """Walk a parsed message and return its leaf parts as dicts:
    {"type", "filename", "disposition", "content" (str for text/*, else bytes), "part"}."""
    if isinstance(msg, (bytes, bytearray)):
        msg = parse_message(bytes(msg))
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        parts.append({
            "type": part.get_content_type(),
            "filename": part.get_filename(),
            "disposition": part.get_content_disposition(),
            "content": part.get_content(),
            "part": part,
        })
    return parts


class SmtpServer:
    """A running smtp_server.py inside a TestNet."""

    def __init__(self, net, mode, port, host, record_dir, proc):
        self.net, self.mode, self.port, self.host = net, mode, port, host
        self.record_dir = record_dir
        self.proc = proc

    def messages(self):
        """Accepted messages in arrival order, as Message objects, each one parsed and
        checked (parse_message) as it is read."""
        out = []
        for name in sorted(os.listdir(self.record_dir)):
            if not (name.startswith("message-") and name.endswith(".json")):
                continue
            with open(os.path.join(self.record_dir, name), encoding="utf-8") as f:
                r = json.load(f)
            out.append(Message(r["mail_from"], r["rcpt_tos"], base64.b64decode(r["data_b64"]),
                               r["tls"], tuple(r["login"]) if r["login"] else None, r["peer"]))
            out[-1].parsed()
        return out

    def events(self, kind=None):
        """Session events as dicts: connect, starttls, ehlo, auth, mail, rcpt (each with peer and tls)."""
        path = os.path.join(self.record_dir, "events.jsonl")
        try:
            with open(path, encoding="utf-8") as f:
                evs = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [e for e in evs if kind is None or e["event"] == kind]

    def auth_attempts(self):
        """Every AUTH the server judged: dicts with mechanism, login [user, password], ok, tls, peer."""
        return self.events("auth")

    def stop(self):
        stop_process(self.proc)


# ---------------------------------------------------------------- the namespace

class TestNet:
    """A throwaway network namespace with loopback up and a test CA trusted inside it only.

        with TestNet() as net:
            srv = net.start_server("starttls", 587, auth=("joe", "secret"))
            rc, out, err = net.run_envoi(["--sender", "s@x.test", ...])
            srv.messages()

    Everything it made (servers, namespace, /etc/netns entry, temp files) goes away
    on close(), which runs on leaving the with-block, at interpreter exit and on SIGTERM."""

    __test__ = False  # not a test case, despite the name

    def __init__(self, trust="both", key_type="ec"):
        """trust: where the test CA goes inside the namespace: "both" (the CA bundle
        and the hashed directory), "bundle" (appended to the bundle only) or
        "directory" (linked into the hashed directory only).
        key_type: the keys of the CAs and certificates made here, "ec" or "rsa"."""
        if trust not in ("both", "bundle", "directory"):
            raise ValueError(f"unknown trust {trust!r}")
        if key_type not in NEW_KEY:
            raise ValueError(f"unknown key type {key_type!r}")
        self.trust = trust
        self.key_type = key_type
        self.name = f"{NETNS_PREFIX}{os.getpid()}-{next(_counter)}"
        self.etc_dir = os.path.join("/etc/netns", self.name)
        self.tmp = None
        self.servers = []
        self._ns_made = False
        self._closed = False
        self._server_seq = itertools.count(1)
        self._cert_seq = itertools.count(1)
        self._rogue_ca = None

    # -- lifecycle

    def __enter__(self):
        try:
            self.open()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def open(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest(NEED_ROOT)
        sweep_stale()
        with _live_lock:
            _live[self.name] = self
        self.tmp = tempfile.mkdtemp(prefix=f"{self.name}-")
        _run(["ip", "netns", "add", self.name])
        self._ns_made = True
        _run(["ip", "-n", self.name, "link", "set", "lo", "up"])
        self.ca = make_ca(self.tmp, "trusted", self.key_type)
        self.cert, self.key = issue_cert(self.ca, self.tmp, "server", key_type=self.key_type)
        self._make_etc()
        return self

    def close(self):
        if self._closed:
            return
        self._closed = True
        for srv in self.servers:
            try:
                srv.stop()
            except Exception:
                pass
        if self._ns_made:
            subprocess.run(["ip", "netns", "del", self.name],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.etc_dir, ignore_errors=True)
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)
        with _live_lock:
            _live.pop(self.name, None)

    # -- /etc inside the namespace

    def _make_etc(self):
        # `ip netns exec` bind-mounts each entry of /etc/netns/NAME over /etc/ENTRY,
        # so processes in this namespace see a trust store that also holds the test CA.
        os.makedirs(self.etc_dir)
        ssl_dir = os.path.join(self.etc_dir, "ssl")
        shutil.copytree("/etc/ssl", ssl_dir, symlinks=True)
        certs = os.path.join(ssl_dir, "certs")
        with open(self.ca.cert, "rb") as f:
            ca_pem = f.read()
        bundle = os.path.join(certs, "ca-certificates.crt")
        try:
            with open("/etc/ssl/certs/ca-certificates.crt", "rb") as f:
                system = f.read()
        except FileNotFoundError:
            system = b""
        if os.path.lexists(bundle):
            os.unlink(bundle)
        if self.trust == "directory":
            ca_pem = b""
        with open(bundle, "wb") as f:
            f.write(system.rstrip(b"\n") + b"\n" + ca_pem if system else ca_pem)
        if self.trust != "bundle":
            self._link_into_hashed_directory(certs)
        with open(os.path.join(self.etc_dir, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\n")
        write_text(os.path.join(self.etc_dir, "hosts"), HOSTS)

    def _link_into_hashed_directory(self, certs):
        """Where clients that look certificates up by subject find the test CA."""
        ca_file = os.path.join(certs, "envoi-test-ca.pem")
        shutil.copyfile(self.ca.cert, ca_file)
        h = _run(["openssl", "x509", "-noout", "-subject_hash", "-in", ca_file]).stdout.decode().strip()
        for i in itertools.count():
            link = os.path.join(certs, f"{h}.{i}")
            if not os.path.lexists(link):
                os.symlink("envoi-test-ca.pem", link)
                break

    # -- addresses, names

    def add_address(self, addr):
        """Put another address on lo (e.g. "127.0.0.2" or "::2"). 127.0.0.0/8 is already
        reachable as a whole; this makes the address an explicit one, e.g. to bind IPv6."""
        prefix = "/128" if ":" in addr else "/32"
        _run(["ip", "-n", self.name, "addr", "add", addr + prefix, "dev", "lo"])

    def start_dns(self, hosts=None, mx=(), **kw):
        """Serve HOSTS (name -> address) and MX records from a dnsmasq on 127.0.0.1:53
        inside the namespace, which resolv.conf already points at (dns_rig.start_dns)."""
        import dns_rig
        return dns_rig.start_dns(self, hosts, mx, **kw)

    def issue_cert(self, names=SERVER_NAMES, trusted=True, common_name=None):
        """A fresh server certificate for NAMES: (cert, key) paths for start_server(cert=...).
        trusted=False signs it with a second CA that nothing in the namespace trusts;
        COMMON_NAME and an empty NAMES as for the module's issue_cert."""
        if trusted:
            ca = self.ca
        else:
            if self._rogue_ca is None:
                self._rogue_ca = make_ca(self.tmp, "rogue", self.key_type)
            ca = self._rogue_ca
        return issue_cert(ca, self.tmp, f"cert-{next(self._cert_seq)}", names,
                          key_type=self.key_type, common_name=common_name)

    def untrusted_cert(self):
        """(cert, key) for the usual server names, from a CA that nothing trusts."""
        return self.issue_cert(trusted=False)

    # -- processes inside the namespace

    def netns_cmd(self, argv):
        return ["ip", "netns", "exec", self.name] + list(argv)

    def start_server(self, mode, port, host="127.0.0.1", auth=None, refuse=(),
                     cert=None, hostname="mail.test", tls12=False, ready_timeout=START_TIMEOUT,
                     swap_cert=None):
        """Start smtp_server.py in MODE ("plain", "starttls", "tls") on HOST:PORT and wait until it listens.

        auth: (user, password) or "user:password" to offer AUTH and accept only that login.
        refuse: addresses whose RCPT TO gets 550.
        cert: (cert, key) to present instead of the namespace CA's server certificate.
        tls12: TLS 1.2 at most (a session then comes with the handshake itself).
        swap_cert: (cert, key) presented from the first TLS handshake's end on, by the
        same TLS context (its session ticket keys kept). A cert file may hold a chain.
        Events "sni" record the name each client's handshake asked for (None: none)."""
        n = next(self._server_seq)
        record = os.path.join(self.tmp, f"server-{n}")
        os.makedirs(record)
        cert_file, key_file = cert or (self.cert, self.key)
        argv = [SYSTEM_PYTHON, SERVER_SCRIPT, "--host", host, "--port", str(port),
                "--mode", mode, "--cert", cert_file, "--key", key_file,
                "--hostname", hostname, "--record", record]
        if auth:
            argv += ["--auth", auth if isinstance(auth, str) else f"{auth[0]}:{auth[1]}"]
        for addr in refuse:
            argv += ["--refuse", addr]
        if tls12:
            argv.append("--tls12")
        if swap_cert:
            argv += ["--swap-cert", *swap_cert]
        proc = self.spawn_and_wait(argv, os.path.join(self.tmp, f"server-{n}.log"), "READY\n",
                                   f"SMTP server ({mode} on {host}:{port})", ready_timeout)
        srv = SmtpServer(self, mode, port, host, record, proc)
        self.servers.append(srv)
        return srv

    def spawn_and_wait(self, argv, log_path, ready, what, timeout=START_TIMEOUT):
        """Start ARGV inside the namespace, its stdout and stderr into LOG_PATH, and wait
        until that output holds the text READY. The child dies with the rig process.

        Returns the Popen. When the child exits or TIMEOUT seconds pass first, it is
        stopped and RuntimeError names WHAT and carries its output."""
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(self.netns_cmd(argv), stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log, env=clean_env(), preexec_fn=die_with_parent)
        deadline = time.monotonic() + timeout
        try:
            while ready not in read_text(log_path):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"{what} did not start:\n{read_text(log_path)}")
                time.sleep(0.02)
        except BaseException:
            stop_process(proc)
            raise
        return proc

    def stop_server(self, srv):
        """Stop a server before the namespace closes, e.g. to start another on its port."""
        srv.stop()
        self.servers.remove(srv)

    def run(self, argv, timeout=60, input=None):
        """Run ARGV inside the namespace; returns (returncode, stdout bytes, stderr bytes)."""
        p = subprocess.run(self.netns_cmd(argv), input=input,
                           stdin=subprocess.DEVNULL if input is None else None,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=clean_env(), timeout=timeout, preexec_fn=die_with_parent)
        return p.returncode, p.stdout, p.stderr

    def run_envoi(self, args, timeout=60):
        """Run envoi with ARGS inside the namespace, stdin from /dev/null.
        Returns (returncode, stdout bytes, stderr bytes)."""
        binary = envoi_binary()
        if not os.access(binary, os.X_OK):
            raise FileNotFoundError(
                f"envoi binary not found at {binary}: build it or point ENVOI_BIN at it")
        return self.run([binary] + list(args), timeout=timeout)


# libcurl result codes whose texts show up in envoi's summary.
CURLE_COULDNT_CONNECT = 7
CURLE_WEIRD_SERVER_REPLY = 8
CURLE_SEND_ERROR = 55
CURLE_PEER_FAILED_VERIFICATION = 60
CURLE_USE_SSL_FAILED = 64
CURLE_LOGIN_DENIED = 67


def curl_strerror(code):
    """libcurl's own text for a result code, from the installed library, so expectations
    follow whatever wording this libcurl version uses."""
    import ctypes
    lib = ctypes.CDLL("libcurl.so.4")
    lib.curl_easy_strerror.restype = ctypes.c_char_p
    lib.curl_easy_strerror.argtypes = [ctypes.c_int]
    return lib.curl_easy_strerror(code).decode()


def read_text(path):
    """The text of a log file written so far; empty when it does not exist yet."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class MaildirInbox:
    """What a mail server under test delivered into the Maildir at self.maildir."""

    DELIVERY_TIMEOUT = 5.0  # seconds wait_for_messages waits by default

    def message_files(self):
        """Paths of the delivered messages, oldest first."""
        paths = []
        for sub in ("new", "cur"):
            folder = os.path.join(self.maildir, sub)
            try:
                paths += [os.path.join(folder, n) for n in os.listdir(folder)]
            except FileNotFoundError:
                pass
        return sorted(paths, key=lambda p: (os.stat(p).st_mtime_ns, p))

    def messages(self):
        """The delivered messages, oldest first, each parsed and checked as stored (LF
        line ends) by parse_message."""
        out = []
        for path in self.message_files():
            with open(path, "rb") as f:
                out.append(parse_message(f.read()))
        return out

    def wait_for_messages(self, count, timeout=None):
        """Poll the Maildir until COUNT messages are there (or TIMEOUT passes), then until
        the server has settled (settled()); returns messages(), parsed."""
        wait_for(lambda: len(self.message_files()) >= count, timeout or self.DELIVERY_TIMEOUT)
        wait_for(self.settled, 2.0)
        return self.messages()

    def settled(self):
        """True when no further message is on its way; a server may know better."""
        return True

    def clear(self):
        """Forget the messages delivered so far."""
        for path in self.message_files():
            os.unlink(path)


def wait_for(predicate, timeout=5.0, interval=0.05):
    """Poll PREDICATE until it returns something truthy or TIMEOUT passes; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)
