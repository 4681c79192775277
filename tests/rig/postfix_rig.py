"""A private Postfix instance inside a TestNet, delivering one test domain into a Maildir.

    with rig.TestNet() as net:
        mta = postfix_rig.start_postfix(net)             # smtpd on 127.0.0.1:25 in the namespace
        net.run_envoi([... "--recipient", "a@x.test", "--host", "127.0.0.1"])
        [msg] = mta.wait_for_messages(1)                  # each stored message, parsed

The instance has a directory of its own (configuration, queue, data, Maildir, log),
runs every service without chroot, looks nothing up in DNS and relays nothing: mail
for its domain goes into the Maildir, everything else bounces inside the instance.
The machine's own Postfix configuration and queue are only read from (the programs
and their file list), never written, and its daemon is never started.

The instance stops with stop(), with the TestNet's close() and, should the rig be
killed outright, with the next rig that starts an instance.

start_dovecot_auth() starts a private Dovecot that only answers the logins of an
instance set up with smtpd_sasl_type = dovecot."""

import grp
import os
import pwd
import shutil
import signal
import subprocess
import tempfile

import rig

POSTFIX = "/usr/sbin/postfix"
DAEMON_DIR = "/usr/lib/postfix/sbin"

# All that this instance needs; every service runs without chroot, so nothing of the
# machine has to be copied into the queue directory.
MASTER_CF = """\
# service  type       private unpriv chroot wakeup maxproc command
{listeners}cleanup    unix       n       -      n      -      0       cleanup
qmgr       unix       n       -      n      300    1       qmgr
rewrite    unix       -       -      n      -      -       trivial-rewrite
bounce     unix       -       -      n      -      0       bounce
defer      unix       -       -      n      -      0       bounce
trace      unix       -       -      n      -      0       bounce
verify     unix       -       -      n      -      1       verify
flush      unix       n       -      n      1000?  0       flush
proxymap   unix       -       -      n      -      -       proxymap
error      unix       -       -      n      -      -       error
retry      unix       -       -      n      -      -       error
discard    unix       -       -      n      -      -       discard
virtual    unix       -       n      n      -      -       virtual
anvil      unix       -       -      n      -      1       anvil
postlog    unix-dgram n       -      n      -      1       postlogd
tlsmgr     unix       -       -      n      1000?  1       tlsmgr
"""


def available():
    """True when the Postfix programs this rig runs are installed."""
    return os.access(POSTFIX, os.X_OK) and os.access(os.path.join(DAEMON_DIR, "master"), os.X_OK)


def _main_cf(d, domain, owner, settings):
    values = {
        "compatibility_level": "3.6",
        "config_directory": d["config"],
        "queue_directory": d["queue"],
        "data_directory": d["data"],
        "mail_owner": owner.pw_name,
        "setgid_group": "postdrop",
        "myhostname": "mail.test",
        "mydomain": "test",
        "myorigin": "$myhostname",
        "mydestination": "",
        "inet_interfaces": "127.0.0.1",
        "inet_protocols": "ipv4",
        "mynetworks": "127.0.0.0/8",
        # Nothing leaves the instance and nothing is asked of DNS.
        "relayhost": "",
        "relay_domains": "",
        "default_transport": "error:this instance relays nothing",
        "local_transport": "error:this instance has no local users",
        "smtp_dns_support_level": "disabled",
        "smtp_host_lookup": "native",
        "lmtp_host_lookup": "native",
        "smtpd_peername_lookup": "no",
        "alias_maps": "",
        "alias_database": "",
        "biff": "no",
        # Store headers as they came: no rewriting, no headers added for the client,
        # so what arrives is what was sent (plus the trace headers of delivery).
        "local_header_rewrite_clients": "",
        # Mail for DOMAIN, whatever the local part, goes into one Maildir.
        "virtual_mailbox_domains": domain,
        "virtual_mailbox_base": d["mail"],
        "virtual_mailbox_maps": "static:inbox/",
        "virtual_uid_maps": f"static:{owner.pw_uid}",
        "virtual_gid_maps": f"static:{owner.pw_gid}",
        "virtual_minimum_uid": str(owner.pw_uid),
        "maillog_file": d["log"],
        "maillog_file_prefixes": d["top"],
        "syslog_name": "envoi-test-postfix",
    }
    values.update(settings)
    return "".join(f"{name} = {value}\n" for name, value in values.items())


class PostfixServer(rig.MaildirInbox):
    """A running Postfix instance: its directories, the Maildir and the log."""

    def __init__(self, net, directory, port):
        self.net, self.port = net, port
        self.directory = directory
        self.config_dir = os.path.join(directory, "config")
        self.maildir = os.path.join(directory, "mail", "inbox")
        self.log_path = os.path.join(directory, "maillog")
        self._stopped = False

    def postfix(self, *command, timeout=30):
        """Run `postfix -c CONFIG COMMAND...` inside the namespace: (returncode, output text)."""
        p = subprocess.run(self.net.netns_cmd([POSTFIX, "-c", self.config_dir] + list(command)),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=_postfix_env(), timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def log(self):
        """Everything the instance logged so far."""
        return rig.read_text(self.log_path)

    def settled(self):
        # Nothing received and not yet delivered: the queue directories hold no file.
        for sub in ("incoming", "active", "deferred", "maildrop", "hold"):
            for _, _, files in os.walk(os.path.join(self.directory, "queue", sub)):
                if files:
                    return False
        return True

    def stop(self):
        """Stop the instance (postfix stop), end whatever of it is left, remove its files."""
        if self._stopped:
            return
        self._stopped = True
        try:
            if os.path.exists(os.path.join(self.directory, "queue", "pid", "master.pid")):
                self.postfix("stop", timeout=20)
        except (subprocess.SubprocessError, OSError):
            pass
        _kill_instance(self.config_dir)
        shutil.rmtree(self.directory, ignore_errors=True)


def _postfix_env():
    env = rig.clean_env()
    env.pop("MAIL_CONFIG", None)
    env["LANG"] = "C"
    return env


def _instance_pids(predicate):
    """Pids of processes whose MAIL_CONFIG satisfies PREDICATE (every Postfix process
    inherits it from the postfix command that started its instance)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        for item in env:
            name, _, value = item.partition(b"=")
            if name == b"MAIL_CONFIG" and predicate(value.decode("utf-8", "replace")):
                pids.append(int(entry))
                break
    return pids


def _kill_instance(config_dir):
    for pid in _instance_pids(lambda value: value == config_dir):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _sweep_stale_instances():
    """Kill instances left by rig processes that no longer exist (killed outright, so
    that nothing of theirs could stop them); their directories go with sweep_stale()."""
    prefix = os.path.join(tempfile.gettempdir(), rig.NETNS_PREFIX)

    def stale(value):
        if not value.startswith(prefix):
            return False
        pid = value[len(prefix):].split("-", 1)[0]
        return pid.isdigit() and int(pid) != os.getpid() and not rig.pid_alive(int(pid))

    for pid in _instance_pids(stale):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _listener_lines(listeners):
    """master.cf lines for smtpd on each port of LISTENERS (port -> {parameter: value}
    that this listener alone overrides)."""
    lines = ""
    for port, overrides in listeners.items():
        lines += f"{port:<10} inet       n       -      n      -      -       smtpd\n"
        lines += "".join(f"  -o {name}={value}\n" for name, value in overrides.items())
    return lines


def _lay_out_instance(net, owner, domain, port, listeners, files, settings):
    """Makes an instance's directories and writes its configuration (see
    start_postfix); returns its top directory."""
    # A directory beside the namespace's own temp dir (same name prefix, so that a
    # stale one is swept with it): the Postfix daemons run as the postfix user and
    # need to reach their queue, which the namespace's private temp dir forbids.
    top = tempfile.mkdtemp(prefix=f"{net.name}-postfix-")
    os.chmod(top, 0o755)
    d = {"top": top}
    for name in ("config", "queue", "data", "mail"):
        d[name] = os.path.join(top, name)
    d["log"] = os.path.join(top, "maillog")
    os.makedirs(d["config"], 0o755)
    os.makedirs(d["queue"], 0o755)
    os.makedirs(d["mail"], 0o700)
    os.chown(d["mail"], owner.pw_uid, owner.pw_gid)
    with open(os.path.join(d["config"], "main.cf"), "w") as f:
        f.write(_main_cf(d, domain, owner, settings))
    with open(os.path.join(d["config"], "master.cf"), "w") as f:
        f.write(MASTER_CF.format(listeners=_listener_lines(listeners or {port: {}})))
    for name, text in (files or {}).items():
        path = os.path.join(d["config"], name)
        mode = 0o600 if name.endswith(".key") else 0o644  # Postfix reads keys as root
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode), "w") as f:
            f.write(text)
    return top


def start_postfix(net, domain="x.test", port=25, ready_timeout=20, listeners=None, files=None,
                  **settings):
    """Start a Postfix instance inside NET, with smtpd on 127.0.0.1:PORT, and wait until
    it listens. Mail to any address @DOMAIN lands in the Maildir; SETTINGS are extra
    main.cf parameters (name=value).

    listeners: {port: {parameter: value}} for several smtpd listeners, each with the
    main.cf parameters it overrides (no spaces in values), instead of the one on PORT.
    files: {name: text} written into the configuration directory before the start, for
    maps, certificates and keys (NAME.key: readable by root only) that SETTINGS name as
    $config_directory/NAME."""
    if not available():
        raise FileNotFoundError(f"{POSTFIX} not found: install postfix (scripts/deps.sh)")
    _sweep_stale_instances()
    owner = pwd.getpwnam("postfix")
    grp.getgrnam("postdrop")  # the instance's setgid group must exist

    top = _lay_out_instance(net, owner, domain, port, listeners, files, settings)

    server = PostfixServer(net, top, port)
    net.servers.append(server)
    try:
        rc, output = server.postfix("start", timeout=ready_timeout)
    except subprocess.TimeoutExpired:
        rc, output = None, "timed out"
    if rc != 0:
        detail = output + server.log()
        server.stop()
        raise RuntimeError(f"Postfix did not start (exit {rc}):\n{detail}")
    return server


# ---------------------------------------------------------------- Dovecot, for SASL

DOVECOT = "/usr/sbin/dovecot"

DOVECOT_CONF = """\
# Only the authentication service: no mail protocol, nothing on the network.
base_dir = {top}/run
state_dir = {top}/state
instance_name = envoi-test-dovecot-{name}
protocols =
ssl = no
log_path = {top}/dovecot.log
auth_mechanisms = plain login
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {top}/users
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home=/nonexistent
}}
service auth {{
  unix_listener auth-client {{
    mode = 0666
  }}
}}
"""


def dovecot_available():
    """True when Dovecot, which answers this rig's SASL questions, is installed."""
    return os.access(DOVECOT, os.X_OK)


class DovecotAuth:
    """A private Dovecot that only authenticates: `socket` is what Postfix's
    smtpd_sasl_path names (with smtpd_sasl_type = dovecot)."""

    def __init__(self, directory, proc):
        self.directory, self.proc = directory, proc
        self.socket = os.path.join(directory, "run", "auth-client")

    def log(self):
        return rig.read_text(os.path.join(self.directory, "dovecot.log"))

    def stop(self):
        rig.stop_process(self.proc)
        shutil.rmtree(self.directory, ignore_errors=True)


def start_dovecot_auth(net, users, ready_timeout=20):
    """Start Dovecot's authentication service inside NET, with a configuration, a base
    directory and a password file of its own (USERS: {name: password}), and wait until
    its socket is there. It stops with the TestNet, or with stop()."""
    if not dovecot_available():
        raise FileNotFoundError(f"{DOVECOT} not found: install dovecot-core (scripts/deps.sh)")
    # Beside the namespace's temp dir, like Postfix's: smtpd, as the postfix user, must
    # reach the socket, and Dovecot's own users their files.
    top = tempfile.mkdtemp(prefix=f"{net.name}-dovecot-")
    os.chmod(top, 0o755)
    config = os.path.join(top, "dovecot.conf")
    with open(config, "w") as f:
        f.write(DOVECOT_CONF.format(top=top, name=os.path.basename(top)))
    with open(os.path.join(top, "users"), "w") as f:
        f.write("".join(f"{name}:{{PLAIN}}{password}\n" for name, password in users.items()))
    os.chmod(os.path.join(top, "users"), 0o644)
    with open(os.path.join(top, "stderr"), "wb") as err:
        proc = subprocess.Popen(net.netns_cmd([DOVECOT, "-F", "-c", config]),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                env=rig.clean_env(), preexec_fn=rig.die_with_parent)
    auth = DovecotAuth(top, proc)
    net.servers.append(auth)
    if not rig.wait_for(lambda: os.path.exists(auth.socket) or proc.poll() is not None,
                        ready_timeout) or proc.poll() is not None:
        detail = rig.read_text(os.path.join(top, "stderr")) + auth.log()
        auth.stop()
        raise RuntimeError(f"Dovecot did not start:\n{detail}")
    return auth
