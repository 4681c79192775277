"""A DNS front that writes down every question it passes on, for the benchmark's list of
the queries a run makes: it listens on UDP and TCP, forwards each message unchanged to
the server given by --upstream and returns that server's answer unchanged. Each question
becomes a line of --log:

    udp DO dane.test MX

the transport, "DO" when the question asks for DNSSEC records (an EDNS OPT record with
the DO bit, as a validator sends it) or "-" without, the name and the type.

    dns_tally.py --listen 127.0.0.1 --upstream 127.0.0.53 --log queries.txt

Prints READY once it listens. Each UDP message and each TCP connection gets a thread,
so that a validator's parallel questions stay parallel."""

import argparse
import socket
import struct
import sys
import threading

TYPES = {1: "A", 2: "NS", 5: "CNAME", 6: "SOA", 12: "PTR", 15: "MX", 16: "TXT", 28: "AAAA",
         43: "DS", 46: "RRSIG", 47: "NSEC", 48: "DNSKEY", 50: "NSEC3", 52: "TLSA"}
TYPE_OPT = 41
DO_BIT = 0x8000
TIMEOUT = 5.0


def skip_name(data, at):
    """The offset after the (possibly compressed) name at AT."""
    while True:
        length = data[at]
        if length >= 0xC0:
            return at + 2
        at += 1 + length
        if length == 0:
            return at


def read_name(data, at):
    """The uncompressed name at AT (a question's) as text, and the offset after it."""
    labels = []
    while data[at]:
        labels.append(data[at + 1:at + 1 + data[at]].decode("ascii", "replace"))
        at += 1 + data[at]
    return ".".join(labels) or ".", at + 1


def describe(data):
    """(name, type, DO) of the message DATA's first question; None if it does not read."""
    try:
        qdcount, ancount, nscount, arcount = struct.unpack("!4H", data[4:12])
        if qdcount < 1:
            return None
        name, at = read_name(data, 12)
        qtype = struct.unpack("!H", data[at:at + 2])[0]
        at += 4
        for _ in range(qdcount - 1):
            at = skip_name(data, at) + 4
        dnssec_ok = False
        for i in range(ancount + nscount + arcount):
            at = skip_name(data, at)
            rtype, _, ttl, rdlength = struct.unpack("!HHIH", data[at:at + 10])
            if i >= ancount + nscount and rtype == TYPE_OPT:
                dnssec_ok = bool(ttl & DO_BIT)
            at += 10 + rdlength
        return name, TYPES.get(qtype, str(qtype)), dnssec_ok
    except (IndexError, struct.error):
        return None


class Tally:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.out = open(path, "a", encoding="ascii", buffering=1)

    def note(self, transport, data):
        seen = describe(data)
        if seen is None:
            return
        name, qtype, dnssec_ok = seen
        with self.lock:
            self.out.write(f"{transport} {'DO' if dnssec_ok else '-'} {name} {qtype}\n")


def answer_udp(sock, tally, upstream, data, peer):
    tally.note("udp", data)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as out:
        out.settimeout(TIMEOUT)
        try:
            out.sendto(data, upstream)
            reply, _ = out.recvfrom(65535)
        except OSError:
            return
    sock.sendto(reply, peer)


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_message(sock):
    head = read_exact(sock, 2)
    return read_exact(sock, struct.unpack("!H", head)[0]) if head else None


def serve_tcp_client(client, tally, upstream):
    with client, socket.create_connection(upstream, timeout=TIMEOUT) as out:
        client.settimeout(TIMEOUT)
        try:
            while (data := read_message(client)) is not None:
                tally.note("tcp", data)
                out.sendall(struct.pack("!H", len(data)) + data)
                reply = read_message(out)
                if reply is None:
                    return
                client.sendall(struct.pack("!H", len(reply)) + reply)
        except OSError:
            return


def serve_udp(sock, tally, upstream):
    while True:
        data, peer = sock.recvfrom(65535)
        threading.Thread(target=answer_udp, args=(sock, tally, upstream, data, peer),
                         daemon=True).start()


def serve_tcp(listener, tally, upstream):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve_tcp_client, args=(client, tally, upstream),
                         daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    upstream = (args.upstream, args.port)
    tally = Tally(args.log)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((args.listen, args.port))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((args.listen, args.port))
    tcp.listen(64)
    threading.Thread(target=serve_tcp, args=(tcp, tally, upstream), daemon=True).start()
    print("READY", flush=True)
    try:
        serve_udp(udp, tally, upstream)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
