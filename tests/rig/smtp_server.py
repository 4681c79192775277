#!/usr/bin/python3
"""Recording SMTP peer for end-to-end tests: accepts mail and writes what it saw as JSON files."""

import argparse
import asyncio
import base64
import json
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# Large enough that no test message hits it; the per-line limit stays aiosmtpd's own.
DATA_SIZE_LIMIT = 64 * 1024 * 1024


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--mode", choices=("plain", "starttls", "tls"), default="plain",
                   help="plain: no TLS offered; starttls: STARTTLS offered; "
                        "tls: TLS from the first byte")
    p.add_argument("--cert", help="server certificate chain (PEM)")
    p.add_argument("--key", help="server private key (PEM)")
    p.add_argument("--auth", metavar="USER:PASS",
                   help="offer AUTH PLAIN/LOGIN and accept only this login")
    p.add_argument("--refuse", action="append", default=[], metavar="ADDR",
                   help="answer RCPT TO for this address with 550 (repeatable)")
    p.add_argument("--hostname", default="mail.test", help="name used in the greeting")
    p.add_argument("--tls12", action="store_true",
                   help="TLS 1.2 at most: its session comes with the handshake, before any check "
                        "of the client's")
    p.add_argument("--swap-cert", nargs=2, metavar=("CERT", "KEY"),
                   help="after the first TLS handshake, present this chain instead: the same "
                        "TLS context, so the same session ticket keys")
    p.add_argument("--record", required=True, metavar="DIR",
                   help="directory for message-*.json and events.jsonl")
    args = p.parse_args(argv)
    if args.mode != "plain" and not (args.cert and args.key):
        p.error(f"--mode {args.mode} needs --cert and --key")
    return args


class Recorder:
    """Writes accepted messages and session events into the record directory."""

    def __init__(self, directory):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self._lock = threading.Lock()
        self._count = 0
        self._events = open(os.path.join(directory, "events.jsonl"), "a", encoding="utf-8")

    def event(self, kind, **fields):
        line = json.dumps(dict(event=kind, **fields))
        with self._lock:
            self._events.write(line + "\n")
            self._events.flush()

    def message(self, record):
        with self._lock:
            self._count += 1
            n = self._count
        final = os.path.join(self.directory, f"message-{n:04d}.json")
        tmp = final + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f)
        # Readers only ever see complete files.
        os.replace(tmp, final)


def on_tls(server):
    transport = server.transport
    return transport is not None and transport.get_extra_info("ssl_object") is not None


def peer_ip(session):
    return session.peer[0] if session and session.peer else None


def as_login(auth_data):
    if isinstance(auth_data, LoginPassword):
        return [auth_data.login.decode("utf-8", "replace"),
                auth_data.password.decode("utf-8", "replace")]
    return None


def login_of(session):
    return as_login(session.auth_data) if session.authenticated else None


class Handler:
    def __init__(self, recorder, refuse, offer_auth):
        self.recorder = recorder
        self.refuse = {a.lower() for a in refuse}
        self.offer_auth = offer_auth

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.recorder.event("ehlo", peer=peer_ip(session), tls=on_tls(server),
                            hostname=hostname)
        if not self.offer_auth:
            # aiosmtpd would otherwise announce an empty "AUTH" keyword.
            responses = [r for r in responses if not r[4:].startswith("AUTH")]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.recorder.event("mail", peer=peer_ip(session), tls=on_tls(server),
                            address=address, options=mail_options)
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        refused = address.lower() in self.refuse
        self.recorder.event("rcpt", peer=peer_ip(session), tls=on_tls(server),
                            address=address, refused=refused)
        if refused:
            return f"550 5.1.1 <{address}>: Recipient address rejected"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.recorder.message({
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "data_b64": base64.b64encode(envelope.original_content).decode("ascii"),
            "tls": on_tls(server),
            "login": login_of(session),
            "peer": peer_ip(session),
        })
        return "250 OK: queued"


def make_authenticator(recorder, expected):
    user, _, password = expected.partition(":")
    want = (user.encode(), password.encode())

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and (auth_data.login, auth_data.password) == want
        recorder.event(
            "auth", peer=peer_ip(session), tls=on_tls(server), mechanism=mechanism,
            login=as_login(auth_data), ok=ok)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    return authenticate


class RecordingSMTP(SMTP):
    """aiosmtpd's SMTP that also logs connects and STARTTLS completions, and whether the
    TLS session was a resumed one."""

    def __init__(self, *a, recorder, after_handshake=None, **kw):
        self._recorder = recorder
        self._after_handshake = after_handshake
        super().__init__(*a, **kw)

    def connection_made(self, transport):
        upgraded = self._original_transport is not None
        super().connection_made(transport)
        # Called once the handshake is done, for TLS from the first byte and after STARTTLS.
        ssl_object = transport.get_extra_info("ssl_object")
        self._recorder.event("starttls" if upgraded else "connect",
                             peer=peer_ip(self.session), tls=on_tls(self),
                             resumed=bool(ssl_object is not None and ssl_object.session_reused))
        if ssl_object is not None and self._after_handshake:
            self._after_handshake()


def server_tls_context(cert, key, recorder, tls12=False):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)

    def record_name(ssl_object, server_name, context):
        recorder.event("sni", name=server_name)
    ctx.sni_callback = record_name
    if tls12:
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    return ctx


async def serve(args):
    recorder = Recorder(args.record)
    handler = Handler(recorder, args.refuse, offer_auth=bool(args.auth))
    tls_ctx = server_tls_context(args.cert, args.key, recorder, args.tls12) \
        if args.mode != "plain" else None
    swap = None
    if args.swap_cert and tls_ctx:
        def swap():
            tls_ctx.load_cert_chain(*args.swap_cert)

    smtp_kwargs = dict(
        hostname=args.hostname,
        data_size_limit=DATA_SIZE_LIMIT,
        # aiosmtpd drops a client after 300 s without a command, a long DATA included; a
        # stream of hundreds of MiB from a client on a busy machine takes longer.
        timeout=3600,
        enable_SMTPUTF8=True,
        recorder=recorder,
        after_handshake=swap,
        # The client's handling of credentials is what the tests look at, so AUTH is
        # also offered on a connection that never went to TLS.
        auth_require_tls=False,
    )
    if args.auth:
        smtp_kwargs["authenticator"] = make_authenticator(recorder, args.auth)
    else:
        smtp_kwargs["auth_exclude_mechanism"] = ["PLAIN", "LOGIN"]
    if args.mode == "starttls":
        smtp_kwargs["tls_context"] = tls_ctx

    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: RecordingSMTP(handler, **smtp_kwargs),
        host=args.host, port=args.port,
        ssl=tls_ctx if args.mode == "tls" else None,
        reuse_address=True,
    )

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    print("READY", flush=True)
    await stop.wait()
    server.close()
    await server.wait_closed()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
