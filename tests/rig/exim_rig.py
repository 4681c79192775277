"""A private Exim inside a TestNet, unpacked from Debian's packages, never installed.

    with rig.TestNet() as net:
        mta = exim_rig.start_exim(net, ports=(25, 587), login=("joe", "secret"),
                                  mailboxes=("known",))
        net.run_envoi([... "--recipient", "known@x.test", "--host", "127.0.0.1"])
        mta.wait_for_messages(1)          # [each stored message, parsed]
        mta.commands()                    # [(pid, "EHLO origin.test"), ...] as received

Debian's Exim packages conflict with the Postfix that the other tests use, so
scripts/deps.sh only downloads them (into CACHE) and this rig unpacks them into a
folder of its own. The daemon runs as root with a configuration given by -C, its
own spool, log and Maildir, and the user it drops to is `nobody`. The binary looks
up the user it was built for (Debian-exim) before it reads any configuration: the
namespace gets a passwd file that names that user (as nobody), the machine's stays
as it is. Exim re-executes itself to deliver, and a configuration from -C costs it
root then, so every delivery runs as nobody (deliver_drop_privilege), into a Maildir
that nobody owns.

The daemon stops with stop() or the TestNet's close(), and dies with the rig."""

import atexit
import glob
import grp
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile

import rig

CACHE = os.environ.get("ENVOI_EXIM_CACHE", "/var/cache/envoi-test-exim")
PACKAGES = ("exim4-daemon-light", "exim4-base", "exim4-config")
BUILT_FOR = "Debian-exim"  # the user the Debian binary was built to run as
_TREE = None                # where the packages were unpacked, once per process

CONFIG = """\
primary_hostname = mail.test
qualify_domain = {domain}
local_interfaces = <; 127.0.0.1
daemon_smtp_ports = {ports}
tls_on_connect_ports = 465
exim_user = nobody
exim_group = nogroup
deliver_drop_privilege = true
spool_directory = {top}/spool
log_file_path = {top}/log/%slog
pid_file_path = {top}/exim.pid
keep_environment =
host_lookup =
rfc1413_hosts =
log_selector = +smtp_connection +smtp_protocol_error +smtp_syntax_error +tls_cipher \\
  +incoming_port +received_recipients
tls_advertise_hosts = *
tls_certificate = {top}/server.pem
tls_privatekey = {top}/server.key
tls_require_ciphers = ${{if eq{{$received_port}}{{{broken_tls_port}}}{{NONE}}{{NORMAL}}}}
acl_smtp_rcpt = check_rcpt

begin acl

check_rcpt:
  deny    message = Unknown user
          domains = {domain}
          !local_parts = {mailboxes}
  accept  domains = {domain}
  deny    message = relay not permitted

begin routers

mailbox:
  driver = accept
  domains = {domain}
  local_parts = {mailboxes}
  transport = maildir

begin transports

maildir:
  driver = appendfile
  directory = {top}/mail/inbox
  maildir_format
  create_directory
  user = nobody
  group = nogroup
  mode = 0600
  envelope_to_add
  return_path_add

begin authenticators

plain:
  driver = plaintext
  public_name = PLAIN
  server_prompts = :
  server_condition = ${{if eq{{$auth2:$auth3}}{{{login}}}}}
  server_set_id = $auth2
  server_advertise_condition = {advertise}

login:
  driver = plaintext
  public_name = LOGIN
  server_prompts = Username:: : Password::
  server_condition = ${{if eq{{$auth1:$auth2}}{{{login}}}}}
  server_set_id = $auth1
  server_advertise_condition = {advertise}
"""


def unpack():
    """Unpack the cached packages into a folder of this process (once); returns the path
    of the exim binary, or None when the packages are not in CACHE."""
    global _TREE
    if _TREE is None:
        debs = [sorted(glob.glob(os.path.join(CACHE, f"{name}_*.deb"))) for name in PACKAGES]
        if not all(debs):
            return None
        tree = tempfile.mkdtemp(prefix=f"{rig.NETNS_PREFIX}{os.getpid()}-0-exim-tree-")
        for found in debs:
            subprocess.run(["dpkg-deb", "-x", found[-1], tree], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _TREE = tree
        atexit.register(shutil.rmtree, tree, ignore_errors=True)
    return os.path.join(_TREE, "usr", "sbin", "exim4")


def unavailable():
    """Why Exim cannot run here, or None when it can."""
    if not all(glob.glob(os.path.join(CACHE, f"{name}_*.deb")) for name in PACKAGES):
        return (f"Debian's {', '.join(PACKAGES)} are not in {CACHE}: scripts/deps.sh "
                "downloads them")
    if shutil.which("dpkg-deb") is None:
        return "dpkg-deb is not installed"
    return None


def _namespace_passwd(net):
    """passwd and group files for the namespace: the machine's, plus the user the binary
    was built for, as nobody."""
    nobody = pwd.getpwnam("nobody")
    nogroup = grp.getgrnam("nogroup")
    for name, line in (("passwd", f"{BUILT_FOR}:x:{nobody.pw_uid}:{nogroup.gr_gid}:"
                                  "Exim test:/nonexistent:/usr/sbin/nologin\n"),
                       ("group", f"{BUILT_FOR}:x:{nogroup.gr_gid}:\n")):
        with open(f"/etc/{name}") as f:
            text = f.read()
        if not re.search(rf"^{BUILT_FOR}:", text, re.M):
            text = text.rstrip("\n") + "\n" + line
        path = os.path.join(net.etc_dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)


class EximServer(rig.MaildirInbox):
    """A running Exim daemon: its folder, log and Maildir."""

    DELIVERY_TIMEOUT = 10.0

    def __init__(self, net, directory, proc):
        self.net, self.directory, self.proc = net, directory, proc
        self.maildir = os.path.join(directory, "mail", "inbox")
        self.debug_path = os.path.join(directory, "debug.log")

    def log(self):
        """The main log so far (refusals are there too)."""
        return rig.read_text(os.path.join(self.directory, "log", "mainlog"))

    def commands(self):
        """Every SMTP command the daemon's children received, in order: [(pid, line)]."""
        out = []
        for m in re.finditer(r"^\s*(\d+) SMTP<< (.*)$", rig.read_text(self.debug_path), re.M):
            out.append((int(m.group(1)), m.group(2)))
        return out


    def stop(self):
        rig.stop_process(self.proc)
        # Deliveries are processes of their own (re-executed), not children the daemon
        # waits for: end whatever of this instance is left.
        for pid in _instance_pids(self.directory):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.directory, ignore_errors=True)


def _instance_pids(directory):
    """Pids of processes whose command line names DIRECTORY (its configuration file)."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if directory.encode() in f.read():
                        pids.append(int(entry))
            except OSError:
                pass
    return pids


def start_exim(net, ports, login, mailboxes, domain="x.test", broken_tls_port=None,
               clear_auth_port=None, ready_timeout=20):
    """Start an Exim daemon inside NET on 127.0.0.1 at each of PORTS (465: TLS from the
    first byte) and wait until it listens.

    Mail to MAILBOXES (local parts @DOMAIN) lands in the Maildir; any other local part
    @DOMAIN is refused at RCPT with "Unknown user". LOGIN, (user, password), is the one
    login taken, with PLAIN or LOGIN, offered only under TLS, except on CLEAR_AUTH_PORT. On
    BROKEN_TLS_PORT, STARTTLS is offered but refused (454: no usable cipher suites)."""
    binary = unpack()
    if binary is None:
        raise FileNotFoundError(unavailable())
    _namespace_passwd(net)
    nobody = pwd.getpwnam("nobody")
    nogroup = grp.getgrnam("nogroup")
    top = tempfile.mkdtemp(prefix=f"{net.name}-exim-")
    os.chmod(top, 0o755)
    for sub in ("spool", "log", "mail"):
        os.makedirs(os.path.join(top, sub), 0o750)
        os.chown(os.path.join(top, sub), nobody.pw_uid, nogroup.gr_gid)
    shutil.copyfile(net.cert, os.path.join(top, "server.pem"))
    shutil.copyfile(net.key, os.path.join(top, "server.key"))
    os.chmod(os.path.join(top, "server.pem"), 0o644)
    os.chown(os.path.join(top, "server.key"), 0, nogroup.gr_gid)
    os.chmod(os.path.join(top, "server.key"), 0o640)
    advertise = "${if def:tls_in_cipher}"
    if clear_auth_port is not None:
        advertise = "${if or{{def:tls_in_cipher}{eq{$received_port}{%d}}}}" % clear_auth_port
    config = os.path.join(top, "exim.conf")
    with open(config, "w") as f:
        f.write(CONFIG.format(top=top, domain=domain, ports=" : ".join(str(p) for p in ports),
                              mailboxes=" : ".join(mailboxes), login=":".join(login),
                              advertise=advertise, broken_tls_port=broken_tls_port or 0))
    os.chmod(config, 0o644)

    with open(os.path.join(top, "debug.log"), "wb") as debug:
        # -bdf: a daemon in the foreground; -d-all+receive: every SMTP command, with
        # the pid of the child that read it, on standard error.
        proc = subprocess.Popen(net.netns_cmd([binary, "-C", config, "-bdf", "-d-all+receive"]),
                                stdin=subprocess.DEVNULL, stdout=debug, stderr=debug,
                                env=rig.clean_env(), preexec_fn=rig.die_with_parent)
    server = EximServer(net, top, proc)
    net.servers.append(server)
    started = rig.wait_for(lambda: "daemon started" in server.log() or proc.poll() is not None,
                           ready_timeout)
    if not started or proc.poll() is not None:
        detail = rig.read_text(server.debug_path)[-4000:] + server.log()
        server.stop()
        raise RuntimeError(f"Exim did not start:\n{detail}")
    return server
