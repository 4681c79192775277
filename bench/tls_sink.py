"""A fast SMTP sink that demands TLS, for the benchmark: it accepts every message and
keeps nothing, like smtp-sink, but speaks TLS. By default a client must upgrade with
STARTTLS; with --implicit, TLS starts with the first byte (as on port 465).

    tls_sink.py --host 127.0.0.1 --port 2526 --cert server.pem --key server.key
    tls_sink.py --host 127.0.0.1 --port 465 --cert server.pem --key server.key --implicit
    tls_sink.py ... --no-resume     (a server that allows no resumed TLS session)

Prints READY once it listens. Each connection gets a thread; the DATA phase is read in
large blocks and only scanned for the end-of-data mark."""

import argparse
import socket
import socketserver
import ssl
import sys

GREETING = b"220 sink.test ESMTP\r\n"
EHLO_PLAIN = b"250-sink.test\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 STARTTLS\r\n"
EHLO_TLS = b"250-sink.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n"
END_OF_DATA = b"\r\n.\r\n"


class Session(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = self.request
        self.tls = False
        self.buffer = b""

    def line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        text, _, self.buffer = self.buffer.partition(b"\r\n")
        return text

    def read_data(self):
        # The mark may follow the DATA reply's CRLF directly (an empty message).
        data = b"\r\n" + self.buffer
        self.buffer = b""
        while True:
            at = data.find(END_OF_DATA)
            if at >= 0:
                self.buffer = data[at + len(END_OF_DATA):]
                return True
            data = data[-(len(END_OF_DATA) - 1):]
            chunk = self.sock.recv(262144)
            if not chunk:
                return False
            data += chunk

    def handle(self):
        if self.server.implicit:
            try:
                self.sock = self.server.context.wrap_socket(self.sock, server_side=True)
            except (ssl.SSLError, OSError):
                return
            self.tls = True
        self.sock.sendall(GREETING)
        while True:
            line = self.line()
            if line is None:
                return
            verb = line[:4].upper()
            if verb in (b"EHLO", b"HELO"):
                self.sock.sendall(EHLO_TLS if self.tls else EHLO_PLAIN)
            elif verb == b"STAR" and not self.tls:
                self.sock.sendall(b"220 go ahead\r\n")
                self.sock = self.server.context.wrap_socket(self.sock, server_side=True)
                self.tls = True
                self.buffer = b""
            elif not self.tls and verb != b"QUIT":
                self.sock.sendall(b"530 STARTTLS first\r\n")
            elif verb in (b"MAIL", b"RCPT", b"RSET", b"NOOP"):
                self.sock.sendall(b"250 ok\r\n")
            elif verb == b"DATA":
                self.sock.sendall(b"354 go on\r\n")
                if not self.read_data():
                    return
                self.sock.sendall(b"250 queued\r\n")
            elif verb == b"QUIT":
                self.sock.sendall(b"221 bye\r\n")
                return
            else:
                self.sock.sendall(b"502 not here\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--implicit", action="store_true",
                        help="TLS from the first byte instead of STARTTLS")
    parser.add_argument("--no-resume", action="store_true",
                        help="issue no session tickets, so that no session can be resumed")
    args = parser.parse_args()
    server = Server((args.host, args.port), Session)
    server.implicit = args.implicit
    server.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    server.context.load_cert_chain(args.cert, args.key)
    if args.no_resume:
        # TLS 1.3 resumes only with tickets; OP_NO_TICKET covers TLS 1.2's.
        server.context.num_tickets = 0
        server.context.options |= ssl.OP_NO_TICKET
    print("READY", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
