#!/usr/bin/python3
"""An SMTP peer that takes the message at a set pace: it speaks just enough SMTP (greeting,
EHLO, MAIL, RCPT, DATA, QUIT), then reads the message at --rate bytes a second for
--slow-for seconds and at full speed after that. Its sockets get a small receive buffer
before it listens, so the kernel's window stays small and the pace reaches the client.
Records each message whole, a file per message."""

import argparse
import os
import socket
import sys
import time


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--rate", type=int, required=True, help="bytes a second while slow")
    p.add_argument("--slow-for", type=float, default=3600, help="seconds of slow reading")
    p.add_argument("--rcvbuf", type=int, default=1, help="SO_RCVBUF (the kernel's minimum)")
    p.add_argument("--record", required=True, help="folder for the messages")
    return p.parse_args(argv)


class Session:
    def __init__(self, args, conn, number):
        self.args, self.conn, self.number = args, conn, number
        self.pending = b""

    def send(self, line):
        self.conn.sendall(line.encode() + b"\r\n")

    def command(self):
        while b"\r\n" not in self.pending:
            chunk = self.conn.recv(4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line.decode("latin-1").upper()

    def read_message(self):
        """The message up to its final dot, paced; None when the connection broke."""
        data, start = bytearray(self.pending), time.monotonic()
        self.pending = b""
        while not data.endswith(b"\r\n.\r\n"):
            took = time.monotonic() - start
            want = 1 << 16 if took >= self.args.slow_for else int(self.args.rate * took) - len(data)
            if want <= 0:
                time.sleep(0.05)
                continue
            try:
                chunk = self.conn.recv(min(want, 1 << 16))
            except ConnectionError:
                chunk = b""
            if not chunk:
                return None
            data += chunk
        return data

    def run(self):
        self.send("220 slow.test ESMTP")
        while True:
            line = self.command()
            if line is None:
                return
            if line.startswith(("EHLO", "HELO")):
                self.send("250-slow.test")
                self.send("250 8BITMIME")
            elif line.startswith("DATA"):
                self.send("354 go ahead")
                message = self.read_message()
                if message is None:
                    return
                path = os.path.join(self.args.record, f"message-{self.number}.eml")
                with open(path, "wb") as f:
                    f.write(message[:-len(b".\r\n")].replace(b"\r\n..", b"\r\n."))
                self.send("250 queued")
            elif line.startswith("QUIT"):
                self.send("221 bye")
                return
            else:
                self.send("250 ok")


def main(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Set before listen: the accepted sockets take it, and their window with it.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
    listener.bind((args.host, args.port))
    listener.listen(4)
    print("READY", flush=True)
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        with conn:
            Session(args, conn, number).run()


if __name__ == "__main__":
    main(parse_args(sys.argv[1:]))
