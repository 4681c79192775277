#!/usr/bin/python3
"""A deliberately misbehaving SMTP peer: at one stage of the dialogue it closes the
connection, answers with a chosen code, or falls silent. Fast enough for thousands of
sessions; records the connections, the command verbs, each message's final dot and what
it accepted."""

import argparse
import asyncio
import json
import os
import signal
import socket
import sys

STAGES = ("greeting", "ehlo", "starttls", "mail", "rcpt", "data", "body", "dot")


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--stage", choices=STAGES, help="where to misbehave")
    p.add_argument("--action", choices=("close", "reply", "silent", "garbage", "slow", "late"),
                   default="close",
                   help="close the connection, reply with --code, say nothing, "
                        "(at starttls) agree and then send bytes that are no TLS, "
                        "(at body) read the message at --rate bytes a second, or "
                        "(at dot) accept the message only after --delay seconds")
    p.add_argument("--rate", type=int, default=10, help="bytes a second for --action slow")
    p.add_argument("--delay", type=float, default=0, help="seconds for --action late")
    p.add_argument("--offer-auth", action="store_true",
                   help="offer AUTH PLAIN LOGIN (and refuse every login) and record each AUTH")
    p.add_argument("--code", type=int, default=451)
    p.add_argument("--raw-reply", default=None,
                   help="for --action reply: send this line instead of '<code> fault injected'")
    p.add_argument("--starttls-spelling", default="STARTTLS",
                   help="(at starttls) the capability as listed, e.g. 'STARTTLS\t' or 'starttls=1'")
    p.add_argument("--starttls-from", type=int, default=1,
                   help="(at starttls) list STARTTLS only from this connection on (1: always)")
    p.add_argument("--busy-from", type=int, default=None,
                   help="from this connection on, greet with 421 and close, whatever --stage")
    p.add_argument("--smtputf8", nargs="?", const="SMTPUTF8", default=None,
                   help="offer SMTPUTF8, listed as given (e.g. 'smtputf8'; bare: 'SMTPUTF8')")
    p.add_argument("--refuse-prefix", default=None,
                   help="RCPT TO addresses starting with this get 550")
    p.add_argument("--record", required=True, help="file for a JSON line per accepted message")
    return p.parse_args(argv)


class Session:
    def __init__(self, args, reader, writer, record, number):
        self.args, self.reader, self.writer, self.record = args, reader, writer, record
        self.number = number  # 1 for the server's first connection
        self.rcpts = []

    def note(self, **event):
        self.record.write(json.dumps(event) + "\n")
        self.record.flush()

    def faulty(self, stage):
        return self.args.stage == stage

    async def misbehave(self):
        """Acts out the fault; returns True when the session is over."""
        a = self.args
        if a.action == "close":
            self.writer.close()
            return True
        if a.action == "silent":
            await asyncio.sleep(3600)
            return True
        reply = a.raw_reply if a.raw_reply is not None else f"{a.code} fault injected"
        self.writer.write(reply.encode() + b"\r\n")
        await self.writer.drain()
        if a.code == 421:
            self.writer.close()
            return True
        return False

    async def send(self, line):
        self.writer.write(line.encode() + b"\r\n")
        await self.writer.drain()

    async def run(self):
        self.note(connect=self.number)
        if self.args.busy_from is not None and self.number >= self.args.busy_from:
            await self.send("421 busy")
            return
        if self.faulty("greeting"):
            if not await self.misbehave():
                await self.drain_until_quit()
            return
        await self.send("220 fault.test ESMTP")
        while True:
            line = await self.reader.readline()
            if not line:
                return
            verb = line.decode("latin-1").strip().split(" ")[0].upper()
            # The verb only, and whether MAIL asked for SMTPUTF8: never a login's words.
            self.note(verb=verb, smtputf8=verb == "MAIL" and b" SMTPUTF8" in line.upper())
            if await self.answer(verb, line):
                return

    async def answer(self, verb, line):
        """Answers one command; True once the session is over."""
        handler = {
            "EHLO": self.on_ehlo, "HELO": self.on_ehlo, "STARTTLS": self.on_starttls,
            "MAIL": self.on_mail, "RCPT": self.on_rcpt, "DATA": self.on_data,
            "QUIT": self.on_quit,
        }.get(verb)
        if verb == "AUTH" and self.args.offer_auth:
            handler = self.on_auth
        if handler is not None:
            return await handler(line)
        await self.send("250 ok" if verb in ("RSET", "NOOP") else "502 not implemented")
        return False

    async def on_fault(self, stage):
        """Whether `stage` is the faulty one (its misbehaviour then sent),
        and whether that ended the session."""
        if not self.faulty(stage):
            return False, False
        return True, await self.misbehave()

    async def on_ehlo(self, line):
        faulty, over = await self.on_fault("ehlo")
        if faulty:
            return over
        a = self.args
        offer = a.stage == "starttls" and self.number >= a.starttls_from
        extra = ["250-" + a.starttls_spelling] if offer else []
        if a.smtputf8:
            extra.append("250-" + a.smtputf8)
        if a.offer_auth:
            extra.append("250-AUTH PLAIN LOGIN")
        for l in ["250-fault.test"] + extra + ["250 8BITMIME"]:
            await self.send(l)
        return False

    async def on_starttls(self, line):
        if self.args.action == "garbage":
            await self.send("220 go ahead")
            self.writer.write(b"this is not a TLS handshake\r\n" * 4)
            await self.writer.drain()
            self.writer.close()
            return True
        return await self.misbehave()

    async def on_auth(self, line):
        self.record.write(json.dumps({"auth": "AUTH"}) + "\n")
        self.record.flush()
        await self.send("535 5.7.8 no logins here")
        return False

    async def on_mail(self, line):
        self.rcpts = []
        faulty, over = await self.on_fault("mail")
        if not faulty:
            await self.send("250 ok")
        return over

    async def on_rcpt(self, line):
        addr = line.decode("latin-1").split(":", 1)[-1].strip().strip("<>")
        faulty, over = await self.on_fault("rcpt")
        if faulty:
            return over
        prefix = self.args.refuse_prefix
        if prefix and addr.startswith(prefix):
            await self.send("550 no such user")
            return False
        self.rcpts.append(addr)
        await self.send("250 ok")
        return False

    async def on_data(self, line):
        faulty, over = await self.on_fault("data")
        if faulty:
            return over
        await self.send("354 go ahead")
        return not await self.read_body()

    async def on_quit(self, line):
        await self.send("221 bye")
        self.writer.close()
        return True

    async def read_body(self):
        size = 0
        slow = self.faulty("body") and self.args.action == "slow"
        tail = b""
        while True:
            if slow:
                # --rate bytes, then a second's rest: the client's sending is throttled.
                got = 0
                while got < self.args.rate and tail != b"\r\n.\r\n":
                    chunk = await self.reader.read(self.args.rate - got)
                    if not chunk:
                        return False
                    got += len(chunk)
                    tail = (tail + chunk)[-5:]
                size += got
                if tail == b"\r\n.\r\n":
                    break
                await asyncio.sleep(1)
                continue
            line = await self.reader.readline()
            if not line:
                return False
            if self.faulty("body") and size > 0 and self.args.action == "close":
                self.writer.close()
                return False
            if line == b".\r\n":
                break
            size += len(line)
        # The whole message is in: from here on the client waits for the final reply.
        self.note(dot=self.number)
        if self.faulty("dot") and self.args.action == "late":
            await asyncio.sleep(self.args.delay)
        elif self.faulty("dot"):
            return not await self.misbehave()
        self.record.write(json.dumps({"rcpt_tos": self.rcpts, "size": size}) + "\n")
        self.record.flush()
        await self.send("250 queued")
        return True

    async def drain_until_quit(self):
        while True:
            line = await self.reader.readline()
            if not line:
                return
            if line.upper().startswith(b"QUIT"):
                await self.send("221 bye")
                self.writer.close()
                return
            await self.send("503 bad sequence")


async def main(args):
    record = open(args.record, "a", encoding="utf-8")

    connections = 0

    async def handle(reader, writer):
        nonlocal connections
        connections += 1
        try:
            await Session(args, reader, writer, record, connections).run()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    if args.action == "slow":
        # Small buffers on every side of the server, so that a slow reader slows the
        # client down instead of soaking its message up.
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.bind((args.host, args.port))
        server = await asyncio.start_server(handle, sock=sock, limit=4096)
    else:
        server = await asyncio.start_server(handle, args.host, args.port, limit=1 << 20)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    print("READY", flush=True)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main(parse_args(sys.argv[1:])))
