"""A scriptable DNS server for the end-to-end rig: it answers each question exactly as the
test says, hostile answers included, over UDP and TCP. Standard library only.

    /usr/bin/python3 script_dns.py --rules RULES.json [--listen 127.0.0.1 ...] [--port 53]

(dns_rig.start_script_dns starts it inside a TestNet's namespace.) RULES.json maps
"NAME TYPE" to what a question for it gets: NAME in lower case without the final dot ("" for
the root), TYPE a mnemonic (A, AAAA, CNAME, MX, NS, PTR, TXT) or a number; the key "*"
catches every question that no other key names. A rule is one of:

    {"answer": [[OWNER, TYPE, DATA], ...]}  NOERROR with these records in the answer section,
                                           in this order (an empty list: the name exists
                                           but has no such records). DATA: an address for
                                           A and AAAA; a name for CNAME, NS and PTR;
                                           [PREFERENCE, EXCHANGE] for MX; a string or a list
                                           of strings for TXT.
    {"rcode": N}                           no records and response code N (2 server
                                           failure, 3 no such name, 5 refused)
    {"raw": HEX}                           these bytes as the whole reply, the question's
                                           ID written over their first two
    "silent"                               no reply at all; over TCP the connection is
                                           held open unanswered until the client leaves
    "stall"                                over UDP a reply cut short (TC set, the
                                           question alone), so that the resolver asks
                                           again over TCP; there the connection is held
                                           open unanswered until the client leaves

A question that no rule matches is refused (rcode 5). Names in answers are compressed as
servers do (every suffix already written is pointed at), so long answers stay within a
message. Over UDP a reply longer than 512 bytes (or than the size the question's EDNS
record offers) goes out cut: the header with TC set and the question alone, so that the
resolver asks again over TCP; over TCP, one longer than a message may be (65,535 bytes) goes
out cut the same way. Every question is logged on standard output as
"QUERY udp|tcp NAME TYPE"; "READY" follows once every socket listens.

With --forward ADDRESS:PORT, a question that no rule matches is passed to that server as it
came, over the protocol it came by, and its reply passed back as it is (no reply within two
seconds: none). With --strip-dnssec as well, the path strips DNSSEC: the DO bit is taken
off each question passed on, and DS, DNSKEY, RRSIG, NSEC and NSEC3 questions that no rule
matches get an answer without records."""

import argparse
import ipaddress
import json
import socket
import struct
import sys
import threading

TYPES = {"A": 1, "NS": 2, "CNAME": 5, "PTR": 12, "MX": 15, "TXT": 16, "AAAA": 28}
TYPE_NAMES = {number: name for name, number in TYPES.items()}
OPT = 41
DNSSEC_TYPES = (43, 46, 47, 48, 50)  # DS, RRSIG, NSEC, DNSKEY, NSEC3
REFUSED = {"rcode": 5}
_print_lock = threading.Lock()


def log(text):
    with _print_lock:
        print(text, flush=True)


def type_number(value):
    return value if isinstance(value, int) else TYPES.get(value.upper()) or int(value)


def labels_of(text):
    """The labels of a name in dotted form, as bytes; the root ("" or ".") has none."""
    return [label.encode("ascii") for label in text.rstrip(".").split(".")] if text.strip(".") \
        else []


class Writer:
    """A DNS message being written, with each name suffix remembered for compression."""

    def __init__(self):
        self.out = bytearray()
        self.suffixes = {}  # lower-case labels -> offset of their first writing

    def name(self, labels):
        for i in range(len(labels)):
            key = tuple(label.lower() for label in labels[i:])
            if key in self.suffixes:
                self.out += struct.pack("!H", 0xC000 | self.suffixes[key])
                return
            if len(self.out) < 0x4000:  # beyond, a pointer cannot reach it
                self.suffixes[key] = len(self.out)
            self.out += bytes([len(labels[i])]) + labels[i]
        self.out += b"\0"

    def record(self, owner, rtype, data):
        rtype = type_number(rtype)
        self.name(labels_of(owner))
        self.out += struct.pack("!HHIH", rtype, 1, 300, 0)
        start = len(self.out)
        if rtype == TYPES["A"]:
            self.out += ipaddress.IPv4Address(data).packed
        elif rtype == TYPES["AAAA"]:
            self.out += ipaddress.IPv6Address(data).packed
        elif rtype == TYPES["MX"]:
            self.out += struct.pack("!H", data[0])
            self.name(labels_of(data[1]))
        elif rtype == TYPES["TXT"]:
            for text in [data] if isinstance(data, str) else data:
                text = text.encode("utf-8")
                self.out += bytes([len(text)]) + text
        else:  # CNAME, NS, PTR: one name
            self.name(labels_of(data))
        struct.pack_into("!H", self.out, start - 2, len(self.out) - start)


def parse_question(query):
    """(id, flags, question labels, type, the question's bytes, EDNS size or None) of a query;
    raises on anything else."""
    ident, flags, qdcount, _, _, arcount = struct.unpack_from("!6H", query)
    if qdcount != 1:
        raise ValueError("not one question")
    at, labels = 12, []
    while query[at]:
        if query[at] >= 64:
            raise ValueError("compressed question")
        labels.append(query[at + 1:at + 1 + query[at]])
        at += 1 + query[at]
    qtype, _ = struct.unpack_from("!HH", query, at + 1)
    end = at + 5
    edns = None
    if arcount and query[end:end + 3] == b"\0\0" + bytes([OPT]):  # a root OPT record first
        edns = struct.unpack_from("!H", query, end + 3)[0]
    return ident, flags, labels, qtype, query[12:end], edns


def forwarded(query, proto, upstream, strip):
    """The reply of UPSTREAM ((address, port)) to QUERY over PROTO; None when it gives none
    within two seconds. strip: the DO bit is taken off QUERY first."""
    query = bytearray(query)
    end = 12 + len(parse_question(bytes(query))[4])
    if strip and query[end:end + 3] == b"\0\0" + bytes([OPT]):
        query[end + 7] &= 0x7F  # the DO bit, in the OPT record's TTL field
    kind = socket.SOCK_DGRAM if proto == "udp" else socket.SOCK_STREAM
    with socket.socket(socket.AF_INET, kind) as sock:
        sock.settimeout(2)
        try:
            if proto == "udp":
                sock.sendto(query, upstream)
                return sock.recv(65535)
            sock.connect(upstream)
            sock.sendall(struct.pack("!H", len(query)) + query)
            size = read_exactly(sock, 2)
            return size and read_exactly(sock, struct.unpack("!H", size)[0])
        except OSError:
            return None


def reply(rules, query, proto, upstream=None, strip=False):
    """The reply to QUERY, or None for none; replies too long cut as the module says."""
    ident, flags, labels, qtype, question, edns = parse_question(query)
    name = b".".join(labels).decode("ascii", "backslashreplace").lower()
    shown = TYPE_NAMES.get(qtype, str(qtype))
    log(f"QUERY {proto} {name or '.'} {shown}")
    fallback = REFUSED if upstream is None else {"answer": []} if strip and \
        qtype in DNSSEC_TYPES else "forward"
    rule = rules.get(f"{name} {shown}", rules.get(f"{name} {qtype}", rules.get("*", fallback)))
    if rule == "forward":
        return forwarded(query, proto, upstream, strip)
    if rule == "silent" or (rule == "stall" and proto == "tcp"):
        return None
    head = 0x8000 | (flags & 0x7900) | 0x0400 | 0x0080  # QR, opcode and RD as asked, AA, RA
    if rule == "stall":
        return struct.pack("!6H", ident, head | 0x0200, 1, 0, 0, 0) + question
    if "raw" in rule:
        message = struct.pack("!H", ident) + bytes.fromhex(rule["raw"])[2:]
    else:
        records = rule.get("answer", [])
        writer = Writer()
        writer.out += struct.pack("!6H", ident, head | rule.get("rcode", 0), 1, len(records), 0, 0)
        writer.name(labels)
        writer.out += question[-4:]
        for owner, rtype, data in records:
            writer.record(owner, rtype, data)
        message = bytes(writer.out)
    if len(message) > (max(512, edns or 0) if proto == "udp" else 0xFFFF):
        return struct.pack("!6H", ident, head | 0x0200, 1, 0, 0, 0) + question
    return message


def serve_udp(sock, rules, options):
    while True:
        query, peer = sock.recvfrom(65535)
        try:
            answer = reply(rules, query, "udp", **options)
        except (ValueError, IndexError, struct.error) as e:
            log(f"BAD udp query: {e}")
            continue
        if answer is not None:
            sock.sendto(answer, peer)


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        piece = conn.recv(count - len(data))
        if not piece:
            return None
        data += piece
    return data


def serve_tcp_client(conn, rules, options):
    with conn:
        while True:
            size = read_exactly(conn, 2)
            query = size and read_exactly(conn, struct.unpack("!H", size)[0])
            if not query:
                return
            try:
                answer = reply(rules, query, "tcp", **options)
            except (ValueError, IndexError, struct.error) as e:
                log(f"BAD tcp query: {e}")
                return
            if answer is not None:
                conn.sendall(struct.pack("!H", len(answer)) + answer)


def serve_tcp(listener, rules, options):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_tcp_client, args=(conn, rules, options),
                         daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="A DNS server that answers as it is told.")
    parser.add_argument("--rules", required=True, help="the JSON file of rules")
    parser.add_argument("--listen", action="append", help="an IPv4 address (127.0.0.1)")
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--forward", metavar="ADDRESS:PORT",
                        help="where questions that no rule names go")
    parser.add_argument("--strip-dnssec", action="store_true",
                        help="take DNSSEC off what is forwarded")
    args = parser.parse_args()
    with open(args.rules, encoding="utf-8") as f:
        rules = json.load(f)
    options = {}
    if args.forward:
        address, _, port = args.forward.rpartition(":")
        options = {"upstream": (address, int(port)), "strip": args.strip_dnssec}
    threads = []
    for address in args.listen or ["127.0.0.1"]:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((address, args.port))
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        tcp.bind((address, args.port))
        tcp.listen(16)
        threads += [threading.Thread(target=serve_udp, args=(udp, rules, options), daemon=True),
                    threading.Thread(target=serve_tcp, args=(tcp, rules, options),
                                     daemon=True)]
    for thread in threads:
        thread.start()
    log("READY")
    threads[0].join()


if __name__ == "__main__":
    sys.exit(main())
