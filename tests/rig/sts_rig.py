"""Starts the MTA-STS policy server (sts_policy_server.py) inside a TestNet and reads what
it was asked and what it sent.

    with rig.TestNet() as net:
        net.start_dns(hosts={"mta-sts.a.test": "127.0.0.2"})
        srv = sts_rig.start_policy_server(net, sts_rig.policy_text(["mx.a.test"]),
                                          host="127.0.0.2", cert=sts_rig.policy_cert(net, "a.test"))
        ...
        srv.fetches()   # [{"path": "/.well-known/mta-sts.txt", "host": "mta-sts.a.test", ...}]

The namespace's own certificate (net.cert) covers "*.test", one label deep: a policy host
"mta-sts.a.test" needs one of its own, which policy_cert makes."""

import itertools
import json
import os

import rig

SCRIPT = os.path.join(rig.RIG_DIR, "sts_policy_server.py")
MODES = ("normal", "endless", "huge", "trickle", "redirect", "content-type", "status", "silent",
         "endless-headers", "chunk-extensions", "h2")
_seq = itertools.count(1)


def policy_text(mx, mode="enforce", max_age=86400):
    """A policy file's text: version, MODE, one mx line per name in MX, MAX_AGE; LF ends."""
    lines = ["version: STSv1", f"mode: {mode}"] + [f"mx: {name}" for name in mx]
    return "\n".join(lines + [f"max_age: {max_age}"]) + "\n"


def policy_cert(net, *domains, trusted=True):
    """(cert, key) for the policy hosts mta-sts.DOMAIN of DOMAINS, from the namespace's CA
    (trusted=False: from one nothing there trusts)."""
    return net.issue_cert([f"mta-sts.{d}" for d in domains], trusted=trusted)


class PolicyServer:
    """A running sts_policy_server.py; stopped by stop() and by the TestNet's close()."""

    def __init__(self, net, mode, host, port, record, log, proc):
        self.net, self.mode, self.host, self.port = net, mode, host, port
        self.record, self.log, self.proc = record, log, proc

    def events(self, kind=None):
        """The recorded events as dicts with "event" and "time" (time.time()'s), in order:
        connect (connection, peer), tls-failed (connection, reason), tls (connection, alpn:
        the protocol ALPN chose, None for none), request (connection, method, path, host,
        user_agent), no-request (connection), closed (connection, sent: the body bytes
        written to it; in endless-headers, the header bytes; in h2, the flood's). Mode h2
        instead of request: h2-request (connection, stream), or not-h2 (connection, began:
        what the client sent instead of the HTTP/2 preface, up to a line end)."""
        try:
            with open(self.record, encoding="utf-8") as f:
                events = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [e for e in events if kind is None or e["event"] == kind]

    def fetches(self):
        """The requests that came, in order: dicts with method, path, host (the Host
        header, None without one), user_agent, connection and time."""
        return self.events("request")

    def connections(self):
        """How many connections the server took."""
        return len(self.events("connect"))

    def sent(self):
        """For each connection that ended so far: the bytes the mode wrote to it."""
        return [e["sent"] for e in self.events("closed")]

    def stop(self):
        rig.stop_process(self.proc)


def start_policy_server(net, policy_text, host="127.0.0.1", port=443, mode="normal", cert=None,
                        **extra):
    """Start sts_policy_server.py in MODE on HOST:PORT inside NET, serving POLICY_TEXT (str,
    as UTF-8, or bytes) at /.well-known/mta-sts.txt, and wait until it listens.

    cert: (cert, key) instead of the namespace's (see policy_cert).
    extra: the server's other options by name: status=404 (mode "status"), location=URL
        ("redirect"), content_type="text/html" ("content-type"), interval=2.0 (seconds
        between the bytes of "trickle"), frames="empty-data", "padding" or "priority"
        ("h2": what the flood is made of)."""
    if mode not in MODES:
        raise ValueError(f"unknown mode {mode!r}")
    n = next(_seq)
    directory = os.path.join(net.tmp, f"sts-{n}")
    os.makedirs(directory)
    policy = os.path.join(directory, "mta-sts.txt")
    with open(policy, "wb") as f:
        f.write(policy_text.encode() if isinstance(policy_text, str) else policy_text)
    record = os.path.join(directory, "events.jsonl")
    log = os.path.join(directory, "server.log")
    cert_file, key_file = cert or (net.cert, net.key)
    argv = [rig.SYSTEM_PYTHON, SCRIPT, "--host", host, "--port", str(port), "--mode", mode,
            "--cert", cert_file, "--key", key_file, "--policy", policy, "--record", record]
    for name, value in extra.items():
        argv += ["--" + name.replace("_", "-"), str(value)]
    proc = net.spawn_and_wait(argv, log, "READY\n", f"policy server ({mode} on {host}:{port})")
    srv = PolicyServer(net, mode, host, port, record, log, proc)
    net.servers.append(srv)
    return srv
