#!/usr/bin/python3
"""An HTTPS server of one MTA-STS policy file (RFC 8461 §3.3), honest or hostile: it
serves GET /.well-known/mta-sts.txt as --mode says, records each connection, each
request and what each connection was sent, and prints READY once it listens. SIGTERM
and SIGINT end it at once, whatever it is doing."""

import argparse
import asyncio
import http
import json
import os
import signal
import ssl
import sys
import time

POLICY_PATH = "/.well-known/mta-sts.txt"
MODES = {
    "normal": "the policy, as text/plain",
    "endless": "a text/plain body that never ends, chunked, sent as fast as it is taken",
    "huge": "a Content-Length of 10 MiB and that many bytes, the policy first",
    "trickle": "the policy, its headers at once, then one byte every --interval seconds",
    "redirect": "302 to --location, the policy as its body",
    "content-type": "the policy as --content-type",
    "status": "status --status, the policy as its text/plain body",
    "silent": "takes the connection, then says nothing (not even TLS)",
    "endless-headers": "a 200 status line, then header lines that never end",
    "chunk-extensions": "a chunked 200 text/plain, then a chunk-size line whose extension never "
                        "ends, sent as fast as it is taken",
    "h2": "HTTP/2 only (ALPN h2 alone): a 200 text/plain, then --frames that carry no data, "
          "as fast as they are taken; a client that speaks no HTTP/2 gets a GOAWAY",
}
H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
H2_DATA, H2_HEADERS, H2_PRIORITY, H2_SETTINGS, H2_GOAWAY = 0, 1, 2, 4, 7
H2_ACK, H2_END_HEADERS, H2_PADDED = 0x1, 0x4, 0x8
# ":status: 200" (static table entry 8), then content-type (entry 31) "text/plain", not indexed.
H2_OK_TEXT = b"\x88\x0f\x10\x0atext/plain"
H2_FRAMES = ("empty-data", "padding", "priority")
HUGE_BYTES = 10 * 1024 * 1024
BLOCK = 64 * 1024
REQUEST_SECONDS = 30  # for a request's head to come in whole


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog="modes:\n" + "\n".join(
                                    f"  {name:16}{what}" for name, what in MODES.items()))
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=443)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--policy", required=True, help="the file whose bytes are the policy")
    p.add_argument("--record", required=True, help="file for a JSON line per event")
    p.add_argument("--mode", choices=MODES, default="normal")
    p.add_argument("--status", type=int, default=404, help="for --mode status")
    p.add_argument("--location", default="https://mta-sts.elsewhere.test" + POLICY_PATH,
                   help="for --mode redirect")
    p.add_argument("--content-type", default="text/html", help="for --mode content-type")
    p.add_argument("--interval", type=float, default=2.0,
                   help="seconds between the bytes of --mode trickle")
    p.add_argument("--frames", choices=H2_FRAMES, default="empty-data",
                   help="for --mode h2: DATA frames of length 0, DATA frames of padding only, "
                        "or PRIORITY frames")
    return p.parse_args(argv)


class Recorder:
    """One JSON line per event, each flushed at once: an ended server loses none."""

    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def note(self, event, **fields):
        self.file.write(json.dumps({"event": event, "time": time.time(), **fields}) + "\n")
        self.file.flush()


def head(status, fields):
    """A response's status line and header lines, with Connection: close, as bytes."""
    try:
        phrase = http.HTTPStatus(status).phrase
    except ValueError:
        phrase = "Whatever"
    lines = [f"HTTP/1.1 {status} {phrase}"] + [f"{k}: {v}" for k, v in fields]
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def h2_frame(kind, flags, stream, payload=b""):
    """One HTTP/2 frame: its 9-byte header, then PAYLOAD."""
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + \
        stream.to_bytes(4, "big") + payload


def h2_flood_frame(frames, stream):
    """The frame --frames names, on STREAM: none of it is response data."""
    if frames == "padding":
        return h2_frame(H2_DATA, H2_PADDED, stream, b"\x08" + bytes(8))
    if frames == "priority":
        return h2_frame(H2_PRIORITY, 0, stream, bytes(4) + b"\x10")
    return h2_frame(H2_DATA, 0, stream)


class Connection:
    def __init__(self, args, context, policy, record, reader, writer, number):
        self.args, self.context, self.policy, self.record = args, context, policy, record
        self.reader, self.writer, self.number = reader, writer, number
        self.sent = 0  # body bytes (header bytes in endless-headers) written

    async def send(self, data, counted=True):
        self.writer.write(data)
        if counted:
            self.sent += len(data)
        await self.writer.drain()
        # drain() returns at once while the transport takes more, also after the peer
        # is gone: without a turn of the loop, the news of that would never come.
        await asyncio.sleep(0)

    async def run(self):
        peer = self.writer.get_extra_info("peername")
        self.record.note("connect", connection=self.number, peer=str(peer[0]) if peer else None)
        if self.args.mode == "silent":
            await asyncio.sleep(24 * 3600)
            return
        try:
            await self.writer.start_tls(self.context)
        except (ssl.SSLError, OSError) as e:
            self.record.note("tls-failed", connection=self.number, reason=str(e))
            return
        alpn = self.writer.get_extra_info("ssl_object").selected_alpn_protocol()
        self.record.note("tls", connection=self.number, alpn=alpn)
        if self.args.mode == "h2":
            await self.serve_h2()
            return
        request = await self.read_request()
        if request is None:
            return
        method, path = request
        if method != "GET" or path != POLICY_PATH:
            await self.send(head(404, [("Content-Type", "text/plain"),
                                       ("Content-Length", "10")]), False)
            await self.send(b"not found\n")
            return
        await getattr(self, "serve_" + self.args.mode.replace("-", "_"))()

    async def read_request(self):
        """Reads a request's head and records it: (method, path), or None for none."""
        try:
            raw = await asyncio.wait_for(self.reader.readuntil(b"\r\n\r\n"), REQUEST_SECONDS)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError):
            self.record.note("no-request", connection=self.number)
            return None
        lines = raw.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        method, path = (parts[0], parts[1]) if len(parts) == 3 else (lines[0], "")
        fields = {}
        for line in lines[1:]:
            name, colon, value = line.partition(":")
            if colon:
                fields.setdefault(name.strip().lower(), value.strip())
        self.record.note("request", connection=self.number, method=method, path=path,
                         host=fields.get("host"), user_agent=fields.get("user-agent"))
        return method, path

    async def serve_plain(self, status, content_type, extra=()):
        fields = [("Content-Type", content_type), ("Content-Length", len(self.policy))]
        await self.send(head(status, fields + list(extra)), False)
        await self.send(self.policy)

    async def serve_normal(self):
        await self.serve_plain(200, "text/plain")

    async def serve_content_type(self):
        await self.serve_plain(200, self.args.content_type)

    async def serve_status(self):
        await self.serve_plain(self.args.status, "text/plain")

    async def serve_redirect(self):
        await self.serve_plain(302, "text/plain", [("Location", self.args.location)])

    async def serve_trickle(self):
        fields = [("Content-Type", "text/plain"), ("Content-Length", len(self.policy))]
        await self.send(head(200, fields), False)
        for i in range(len(self.policy)):
            await self.send(self.policy[i:i + 1])
            await asyncio.sleep(self.args.interval)

    async def serve_huge(self):
        fields = [("Content-Type", "text/plain"), ("Content-Length", HUGE_BYTES)]
        await self.send(head(200, fields), False)
        body = self.policy[:HUGE_BYTES]
        await self.send(body)
        filler = b"#" * (BLOCK - 1) + b"\n"
        while self.sent < HUGE_BYTES:
            await self.send(filler[:HUGE_BYTES - self.sent])

    async def serve_endless(self):
        fields = [("Content-Type", "text/plain"), ("Transfer-Encoding", "chunked")]
        await self.send(head(200, fields), False)
        filler = b"mx: *.endless.test\n" * (BLOCK // 19)
        chunk = b"%x\r\n%s\r\n" % (len(filler), filler)
        self.writer.write(b"%x\r\n%s\r\n" % (len(self.policy), self.policy))
        self.sent += len(self.policy)
        while not self.writer.is_closing():
            await self.send(chunk, False)
            self.sent += len(filler)

    async def serve_chunk_extensions(self):
        fields = [("Content-Type", "text/plain"), ("Transfer-Encoding", "chunked")]
        await self.send(head(200, fields), False)
        await self.send(b"1;filler=")
        while not self.writer.is_closing():
            await self.send(b"x" * BLOCK)

    async def serve_h2(self):
        """An HTTP/2 server's side: its SETTINGS, the client's preface and frames up to its
        request's HEADERS (recorded as an "h2-request"), then the response's HEADERS and the
        flood of frames without data. Bytes sent: those of the flood."""
        await self.send(h2_frame(H2_SETTINGS, 0, 0), False)
        try:
            preface = await asyncio.wait_for(self.reader.readexactly(len(H2_PREFACE)),
                                             REQUEST_SECONDS)
        except (asyncio.IncompleteReadError, asyncio.TimeoutError):
            preface = b""
        if preface != H2_PREFACE:
            self.record.note("not-h2", connection=self.number,
                             began=preface.decode("latin-1").partition("\r")[0])
            # PROTOCOL_ERROR, no stream taken.
            await self.send(h2_frame(H2_GOAWAY, 0, 0, bytes(4) + b"\x00\x00\x00\x01"), False)
            return
        while True:
            try:
                header = await self.reader.readexactly(9)
                payload = await self.reader.readexactly(int.from_bytes(header[:3], "big"))
            except asyncio.IncompleteReadError:
                return
            kind, flags = header[3], header[4]
            stream = int.from_bytes(header[5:9], "big") & 0x7FFFFFFF
            if kind == H2_SETTINGS and not flags & H2_ACK:
                await self.send(h2_frame(H2_SETTINGS, H2_ACK, 0), False)
            if kind == H2_HEADERS:
                break
        self.record.note("h2-request", connection=self.number, stream=stream,
                         header_bytes=len(payload))
        await self.send(h2_frame(H2_HEADERS, H2_END_HEADERS, stream, H2_OK_TEXT), False)
        block = h2_flood_frame(self.args.frames, stream) * 1000
        while not self.writer.is_closing():
            await self.send(block)

    async def serve_endless_headers(self):
        await self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n")
        line = b"X-Filler: " + b"h" * 100 + b"\r\n"
        while not self.writer.is_closing():
            await self.send(line * 100)


async def main(args):
    record = Recorder(args.record)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2"] if args.mode == "h2" else ["http/1.1"])
    with open(args.policy, "rb") as f:
        policy = f.read()
    count = 0

    async def handle(reader, writer):
        nonlocal count
        count += 1
        connection = Connection(args, context, policy, record, reader, writer, count)
        try:
            await connection.run()
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            record.note("closed", connection=connection.number, sent=connection.sent)
            writer.close()

    for sig in (signal.SIGTERM, signal.SIGINT):
        # No orderly shutdown to wait for: every record is written already. A handler
        # of the interpreter's, not the loop's: it runs even while a mode keeps the loop busy.
        signal.signal(sig, lambda *_: os._exit(0))
    server = await asyncio.start_server(handle, args.host, args.port, limit=BLOCK)
    print("READY", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(parse_args(sys.argv[1:])))
