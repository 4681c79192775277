"""Runs envoi.exe and envoi-token.exe under wine inside the end-to-end rig's network
namespaces, against the rig's real servers and DNS.

Wine's quirks shape it:
- Winsock sockets are made by the wineserver, not by the program, so each namespace gets
  a wineserver of its own, started inside it; and since there is one wineserver per wine
  prefix, each namespace gets a prefix of its own too: a hard-linked clone of one base
  prefix made once per machine (its registry files copied, never linked).
- The first program a wineserver runs starts wine's background programs, which keep that
  program's standard error open for as long as the server lives: a throwaway first
  program takes that role, so envoi's own output ends when envoi does.
- Arguments reach the program as UTF-16 only under a UTF-8 locale (else every byte above
  0x7F loses its top bit): each run gets LC_ALL=C.UTF-8.
- Rarely (a few times in some tens of thousands of starts, on a busy machine) wine's
  loader cannot map the shared user data at its fixed address and the process ends with
  status 1 before the program ran, its one trace on standard error (wine's debug output
  is off but for that error): run() starts such a program again, and only then.

    class MyTest(wine_rig.WineCase):
        def test_x(self):
            server = self.net.start_server("plain", 25)
            rc, out, err = self.envoi("--subject", "hi")   # "Succeeded: a@x.test\\r\\n"
"""

import contextlib
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402

# How a module says it was skipped; tests/windows/CMakeLists.txt looks for it.
SKIPPED = "Windows end-to-end tests skipped: "


def _first_program(*candidates):
    for candidate in candidates:
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


# The 64-bit loader itself: the `wine` front end wants the 32-bit one as well.
WINE = _first_program("/usr/lib/wine/wine64", shutil.which("wine64"), shutil.which("wine"))
WINESERVER = _first_program("/usr/lib/wine/wineserver", shutil.which("wineserver"))

# Seconds: making the base prefix (about 10 s on an idle machine), a namespace's wineserver
# with its background programs (about 1 s), and one run of a program (seconds). Each is a
# guard against a hang only: behind CPU-bound jobs wine at a low priority is some ten times
# slower, and a busy machine must not fail a run that is making progress.
PREFIX_INIT_TIMEOUT = 600
WARM_UP_TIMEOUT = 600
RUN_TIMEOUT = 300
# What wine's loader writes when it ends a process before the program ran, and how many
# starts a run gets.
START_FAILURE = re.compile(rb"\A(?:[0-9a-f]{4}:)?err:virtual:\w+ wine: failed to map the shared "
                           rb"user data: [0-9a-f]+\n\Z")
START_ATTEMPTS = 3


def failed_to_start(returncode, out, err):
    """Whether a wine run that ended with RETURNCODE, writing OUT and ERR (bytes), was
    ended by wine's loader before the program ran (START_FAILURE)."""
    return returncode == 1 and not out and START_FAILURE.match(err) is not None


def envoi_exe():
    """The program under test: $ENVOI_EXE (None when unset)."""
    path = os.environ.get("ENVOI_EXE")
    return os.path.abspath(path) if path else None


def root_anchor():
    """The root trust anchor that the build put beside envoi.exe (root.key), which envoi.exe
    reads from its own folder."""
    return os.path.join(os.path.dirname(envoi_exe()), "root.key")


def token_exe():
    """envoi-token.exe: $ENVOI_TOKEN_EXE, else the one next to envoi.exe."""
    path = os.environ.get("ENVOI_TOKEN_EXE")
    return os.path.abspath(path) if path else os.path.join(os.path.dirname(envoi_exe()),
                                                           "envoi-token.exe")


def skip_reason():
    """Why this machine cannot run the suite, or None. A missing program is a reason to
    skip; a program that is there but misbehaves fails the tests."""
    if os.geteuid() != 0:
        return "they need root: they create network namespaces"
    if WINE is None or WINESERVER is None:
        return "wine is not installed (apt-get install wine wine64)"
    exe = envoi_exe()
    if exe is None:
        return "ENVOI_EXE is not set (point it at build-windows/envoi.exe)"
    if not os.path.isfile(exe):
        return f"ENVOI_EXE is not built: {exe}"
    return None


def require_wine(*programs):
    """For setUpModule: skip the module, saying why, unless the suite can run here; fail
    it when envoi.exe is there but one of PROGRAMS, built with it, is not."""
    reason = skip_reason()
    if reason:
        raise unittest.SkipTest(SKIPPED + reason)
    missing = [p for p in programs if not os.path.isfile(p)]
    if missing:
        raise FileNotFoundError(f"built with {envoi_exe()}, but missing: {', '.join(missing)}")


def wine_env(prefix, extra=None):
    """The environment for wine programs using PREFIX: the rig's clean one, no display,
    no debug output but the loader's memory errors (START_FAILURE), no installers for
    wine's .NET and HTML engines, a UTF-8 locale."""
    env = {k: v for k, v in rig.clean_env().items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("LC_")}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all,err+virtual",
               WINEDLLOVERRIDES="mscoree,mshtml=",
               LC_ALL="C.UTF-8", LANG="C.UTF-8")
    env.update(extra or {})
    return env


def base_prefix():
    """A wine prefix made by `wineboot --init`, once per machine and wine version, under
    $ENVOI_WINE_CACHE (default /var/cache/envoi-windows); modules that start together
    wait for the one that makes it. Nothing runs in it: namespaces run clones."""
    root = os.environ.get("ENVOI_WINE_CACHE", "/var/cache/envoi-windows")
    version = subprocess.run([WINE, "--version"], capture_output=True, text=True,
                             env=wine_env("/nonexistent"), timeout=60).stdout.strip()
    name = re.sub(r"[^A-Za-z0-9.+-]+", "_", version).strip("_")
    path = os.path.join(root, "e2e-prefix-" + name)
    os.makedirs(root, exist_ok=True)
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(path, ".ready")):
            return path
        shutil.rmtree(path, ignore_errors=True)
        log = path + ".log"
        # The wineserver's socket folder goes into a folder of its own, removed after.
        with open(log, "wb") as out, tempfile.TemporaryDirectory() as tmpdir:
            env = wine_env(path, {"TMPDIR": tmpdir})
            boot = subprocess.run([WINE, "wineboot", "--init"], stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=out, env=env, timeout=PREFIX_INIT_TIMEOUT)
            # Wait for the background programs, so that the registry is written.
            subprocess.run([WINESERVER, "-w"], stdin=subprocess.DEVNULL, stdout=out,
                           stderr=out, env=env, timeout=PREFIX_INIT_TIMEOUT)
        if boot.returncode != 0:
            raise RuntimeError(f"wineboot --init failed ({boot.returncode}):\n"
                               + rig.read_text(log))
        open(os.path.join(path, ".ready"), "w").close()
        return path


def clone_prefix(base, path):
    """A prefix at PATH for one namespace: BASE's files hard-linked (fast, no space), the
    registry files copied, since those are the ones wine writes."""
    try:
        subprocess.run(["cp", "-a", "--link", base, path], check=True, capture_output=True)
    except subprocess.CalledProcessError:
        shutil.rmtree(path, ignore_errors=True)
        subprocess.run(["cp", "-a", base, path], check=True, capture_output=True)
    for name in os.listdir(path):
        if name.endswith(".reg") or name == ".update-timestamp":
            copy = os.path.join(path, name)
            shutil.copy2(copy, copy + ".copy")
            os.replace(copy + ".copy", copy)
    # Where the base's wineserver kept its socket folder: the clone's goes elsewhere.
    with contextlib.suppress(FileNotFoundError):
        os.unlink(os.path.join(path, "wineserver"))


class WineSession:
    """Wine inside one TestNet: a prefix of its own and a wineserver started inside the
    namespace, warmed up by a first program apart from any output. It goes with the
    namespace (a TestNet stops whatever is in its servers list) or on stop()."""

    def __init__(self, net):
        self.net = net
        self.prefix = os.path.join(net.tmp, "wineprefix")
        clone_prefix(base_prefix(), self.prefix)
        # The wineserver's socket folder, which it leaves behind: it goes with the namespace.
        self.tmpdir = os.path.join(net.tmp, "winetmp")
        os.mkdir(self.tmpdir)
        self.log = os.path.join(net.tmp, "wineserver.log")
        with open(self.log, "wb") as log:
            # In the foreground, a child of the rig: it dies with the rig, and the programs
            # it serves die with it.
            self.server = subprocess.Popen(
                net.netns_cmd([WINESERVER, "--foreground", "--persistent"]),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self.env(),
                preexec_fn=rig.die_with_parent)
        net.servers.append(self)
        # A program started before the server listens would start a wineserver of its own
        # beside it, and one of the two gives up: wait for the server's socket first.
        if not rig.wait_for(lambda: self._listening() or self.server.poll() is not None,
                            WARM_UP_TIMEOUT) or self.server.poll() is not None:
            raise RuntimeError(f"the wineserver does not start in {net.name}:"
                               f"\n{rig.read_text(self.log)}")
        for _ in range(START_ATTEMPTS):
            with open(self.log, "ab") as log:
                start = log.tell()
                # Wine's own errors (not its notes on what it lacks) go to the log, to be shown.
                warm = subprocess.run(net.netns_cmd([WINE, "cmd", "/c", "exit"]),
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                      env=self.env({"WINEDEBUG": "fixme-all"}),
                                      timeout=WARM_UP_TIMEOUT, preexec_fn=rig.die_with_parent)
            with open(self.log, "rb") as log:
                log.seek(start)
                if not failed_to_start(warm.returncode, b"", log.read()):
                    break
        if warm.returncode != 0 or self.server.poll() is not None:
            raise RuntimeError(f"wine does not start in {net.name} (status {warm.returncode}):"
                               f"\n{rig.read_text(self.log)}")

    def _listening(self):
        """Whether the session's wineserver has made its socket (in TMPDIR/.wine-UID)."""
        for root, _, files in os.walk(self.tmpdir):
            if "socket" in files and os.path.basename(root).startswith("server-"):
                return True
        return False

    def env(self, extra=None):
        return wine_env(self.prefix, {"TMPDIR": self.tmpdir, **(extra or {})})

    def command(self, program, args):
        """The command line that runs PROGRAM (a Windows .exe) with ARGS in the namespace."""
        return self.net.netns_cmd([WINE, program] + list(args))

    def run(self, program, args, timeout, input=None, env=None, stdin=None):
        """Run PROGRAM with ARGS in the namespace, standard input INPUT (bytes), the file
        STDIN, or /dev/null; started again when wine's loader failed before the program
        ran (START_FAILURE). Returns (returncode, stdout bytes, stderr bytes)."""
        if input is None and stdin is None:
            stdin = subprocess.DEVNULL
        for attempt in range(1, START_ATTEMPTS + 1):
            rc, out, err = self._run_once(program, args, timeout, input, env, stdin)
            if not failed_to_start(rc, out, err) or attempt == START_ATTEMPTS:
                return rc, out, err
            print(f"wine_rig: wine did not start {os.path.basename(program)}: "
                  f"{err.decode(errors='replace').strip()}; starting it again", file=sys.stderr)
            if hasattr(stdin, "seek"):
                stdin.seek(0)  # the program read none of it

    def _run_once(self, program, args, timeout, input, env, stdin):
        with subprocess.Popen(self.command(program, args),
                              stdin=subprocess.PIPE if input is not None else stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env(env),
                              preexec_fn=rig.die_with_parent) as p:
            try:
                out, err = p.communicate(input, timeout=timeout)
            except subprocess.TimeoutExpired as expired:
                # What was still running when the guard struck: the program itself, or
                # only a wine program that holds on to its output.
                expired.add_note(f"processes in {self.net.name} at the timeout:\n"
                                 + self.processes())
                expired.add_note("where its threads stood:\n"
                                 + self.backtraces(os.path.basename(program)))
                p.kill()
                p.wait()  # not the pipes' end, which a wine program may hold
                raise
        return p.returncode, out, err

    def processes(self):
        """The namespace's processes, a line each: pid, whether the process has ended but
        not been waited for, command line."""
        listed = subprocess.run(["ip", "netns", "pids", self.net.name], capture_output=True,
                                text=True, check=False).stdout.split()
        lines = []
        for pid in listed:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
                with open(f"/proc/{pid}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            lines.append(f"  {pid} {state} {command}")
        return "\n".join(lines) or "  (none)"

    def backtraces(self, name):
        """Each thread's stack in the Windows processes named NAME (envoi.exe, say), as
        winedbg reads them from the running session: what a hang waits on."""
        try:
            dump = subprocess.run(self.net.netns_cmd([WINE, "winedbg", "--command", "bt all"]),
                                  stdin=subprocess.DEVNULL, capture_output=True, env=self.env(),
                                  timeout=120, check=False).stdout.decode(errors="replace")
        except subprocess.TimeoutExpired:
            return "  (winedbg did not answer within 120 s)"
        # One block per thread, each headed "Backtracing for thread T in process P (PATH):".
        blocks = re.split(r"\n(?=Backtracing for thread )", dump)
        wanted = [b.rstrip() for b in blocks
                  if b.startswith("Backtracing") and b.split("\n", 1)[0].lower().endswith(
                      "\\" + name.lower() + "):")]
        return "\n".join(wanted) or "  (no thread of " + name + " found)\n" + dump[-4000:]

    def start(self, program, args, env=None):
        """Start PROGRAM with ARGS in the namespace, stdin /dev/null, output piped. The
        Popen's pid is the Windows process's own: `ip netns exec` and wine's loader both
        become it, so a signal sent to it reaches the program."""
        return subprocess.Popen(self.command(program, args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.env(env), preexec_fn=rig.die_with_parent)

    def stop(self):
        subprocess.run([WINESERVER, "--kill"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env(),
                       timeout=30)
        rig.stop_process(self.server)


def windows_path(path):
    """PATH (a Linux path) as a Windows program names it: wine's drive Z: is /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def crlf(text):
    """TEXT with its line ends as envoi.exe writes them."""
    return text.replace("\n", "\r\n")


class WineCase(e2e_base.EnvoiCase):
    """e2e_base.EnvoiCase with envoi.exe under wine: one namespace and one wine session
    for the class; envoi() and start_envoi() run the class's copy of envoi.exe (program,
    with a root.key of its own beside it), envoi_env() is added to the environment of
    each run."""

    TIMEOUT = RUN_TIMEOUT  # seconds for one envoi.exe run
    # envoi.exe takes its certificate verdicts from wine's crypt32, which reads the
    # machine's CA bundle (/etc/ssl/certs/ca-certificates.crt) as trusted roots when a
    # program starts. `ip netns exec` bind-mounts the namespace's copy of /etc/ssl, whose
    # bundle holds the test CA, over the machine's for every program it starts (the
    # wineserver and envoi.exe alike), in a mount namespace that ends with the program;
    # the machine's file is never written. So the test CA must be in the bundle.
    TRUST = "both"
    # Wine's certificate chain check refuses about one ECDSA signature in sixty (one whose
    # r or s is shorter than the curve), so the namespace's authorities and certificates
    # have RSA keys, whose signatures it always checks right.
    KEY_TYPE = "rsa"

    @classmethod
    def setUpClass(cls):
        # Not EnvoiCase's: that one wants the Linux binary.
        super(e2e_base.EnvoiCase, cls).setUpClass()
        require_wine(root_anchor())
        if cls.TRUST not in ("both", "bundle"):
            raise ValueError(f"wine trusts the test CA only from the CA bundle, not {cls.TRUST!r}")
        cls.net = cls.enterClassContext(rig.TestNet(trust=cls.TRUST, key_type=cls.KEY_TYPE))
        cls.wine = WineSession(cls.net)
        # envoi.exe reads the root's trust anchor from its own folder: the class runs a copy
        # of it in a folder of its namespace's, with the build's root.key beside it, which a
        # test may replace with an anchor of its own (use_root_anchor).
        folder = os.path.join(cls.net.tmp, "program")
        os.mkdir(folder)
        cls.program = os.path.join(folder, "envoi.exe")
        try:
            os.link(envoi_exe(), cls.program)
        except OSError:
            shutil.copy2(envoi_exe(), cls.program)
        shutil.copyfile(root_anchor(), os.path.join(folder, "root.key"))

    def use_root_anchor(self, path):
        """Put the trust anchor file PATH beside envoi.exe for this test, in place of the
        build's root.key."""
        anchor = os.path.join(os.path.dirname(self.program), "root.key")
        shutil.copyfile(path, anchor)
        self.addCleanup(shutil.copyfile, root_anchor(), anchor)

    def envoi_env(self):
        """Variables for envoi.exe beyond wine's own."""
        return {}

    def envoi(self, *args, recipients=None, sender=None, host="127.0.0.1", timeout=None,
              env=None, input=None):
        """Run envoi.exe with the arguments of envoi_args. Returns (returncode, stdout text,
        stderr text), bytes that are no UTF-8 kept as surrogate escapes."""
        rc, out, err = self.wine.run(self.program, self.envoi_args(args, recipients, sender, host),
                                     timeout or self.TIMEOUT, input=input,
                                     env={**self.envoi_env(), **(env or {})})
        return rc, out.decode("utf-8", "surrogateescape"), err.decode("utf-8", "surrogateescape")

    def start_envoi(self, *args, recipients=None, sender=None, host="127.0.0.1", env=None):
        """Start envoi.exe without waiting for it (WineSession.start); it is killed when the
        test ends."""
        proc = self.wine.start(self.program, self.envoi_args(args, recipients, sender, host),
                               env={**self.envoi_env(), **(env or {})})
        self.addCleanup(proc.communicate)
        self.addCleanup(proc.kill)
        return proc

    def assert_escaped(self, err):
        """Every line of ERR (envoi.exe's standard error, text or bytes) is printable ASCII
        ended by CR LF: any other byte shows as \\xHH."""
        if isinstance(err, bytes):
            err = err.decode("latin-1")
        self.assertRegex(err, r"\A(?:[\x20-\x7e]*\r\n)*\Z")

    def run_token_tool(self, stdin, *args, timeout=RUN_TIMEOUT):
        """Run envoi-token.exe with ARGS, its standard input the bytes STDIN.
        Returns (returncode, stdout bytes, stderr bytes)."""
        return self.wine.run(token_exe(), args, timeout, input=stdin)

