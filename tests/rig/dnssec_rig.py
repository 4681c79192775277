"""DNSSEC-signed zones for the end-to-end rig: an authoritative nsd inside a TestNet's
namespace serving a root zone and zones below it, signed at test time with ldns's tools,
and a trust anchor for that root that only envoi's runs see.

    zones = dnssec_rig.Zones(net)
    dane = zones.zone("dane.test")                  # signed; its DS goes into "test."
    dane.mx("dane.test", "mx.dane.test")
    dane.address("mx.dane.test", "127.0.0.2")
    dane.tlsa("mx.dane.test", cert_pem)             # 3 1 1 of the certificate's key
    zones.zone("plain.test", signed=False)          # delegated without DS
    dns = zones.start(rules={"_25._tcp.mx.dane.test 52": {"rcode": 2}})
    rc, out, err = dnssec_rig.run_envoi(net, zones.anchor, [...])

Zones hold the root "." and "test." (both signed) and those declared; each zone's NS is
"ns." at 127.0.0.1. nsd listens on NSD_ADDRESS; in front of it, on 127.0.0.1:53 (which the
namespace's resolv.conf names), script_dns.py passes every question through unless one of
its rules names it (a SERVFAIL, a stall), and with strip=True it takes DNSSEC off the path:
the DO bit off each question, and no answer to DS, DNSKEY, RRSIG, NSEC or NSEC3 questions.
The system resolver and a validator both ask the front: nsd answers authoritatively for
every zone it holds, the DS of a child from its parent, recursion desired or not."""

import hashlib
import itertools
import os
import shutil
import signal
import subprocess
import time

import dns_rig
import rig

NSD_ADDRESS = "127.0.0.53"
ANCHOR_PATH = "/usr/share/dns/root.key"
ALGORITHM = "ECDSAP256SHA256"
DAY = 86400
_seq = itertools.count(1)


def tlsa_data(cert, usage=3, selector=1, matching=1):
    """The rdata text of a TLSA record for the PEM certificate CERT (its first one):
    SELECTOR 0 the whole certificate, 1 its public key; MATCHING 0 the bytes themselves,
    1 their SHA-256, 2 their SHA-512. Any other selector or matching type gets the
    SHA-256 of the key, so that only the unknown number makes the record unusable."""
    der = rig._run(["openssl", "x509", "-in", cert, "-outform", "DER"]).stdout
    if selector == 1:
        pem = rig._run(["openssl", "x509", "-in", cert, "-noout", "-pubkey"]).stdout
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pem,
                             check=True, stdout=subprocess.PIPE).stdout
    digest = {0: lambda b: b, 2: lambda b: hashlib.sha512(b).digest()}.get(
        matching, lambda b: hashlib.sha256(b).digest())
    return f"{usage} {selector} {matching} {digest(der).hex()}"


def fqdn(name):
    return name.rstrip(".") + "."


class Zone:
    """One zone's records, written as nsd reads them. Records are (owner, type, rdata text)."""

    def __init__(self, zones, name, signed, expired):
        self.zones, self.name = zones, name.strip(".")
        self.signed, self.expired = signed, expired
        self.records = []
        self.tampered = []  # (owner, type, rdata): written over the signed data

    def add(self, owner, rtype, data):
        owner = fqdn(owner)
        apex = fqdn(self.name)
        if self.name and owner != apex and not owner.endswith("." + apex):
            raise ValueError(f"{owner} is not in the zone {self.name}")
        self.records.append((owner, rtype.upper(), data))
        return self

    def address(self, name, *addresses):
        for address in addresses:
            self.add(name, "AAAA" if ":" in address else "A", address)
        return self

    def mx(self, domain, exchanger, preference=10):
        return self.add(domain, "MX", f"{preference} {fqdn(exchanger)}")

    def txt(self, name, text):
        return self.add(name, "TXT", '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"')

    def cname(self, name, target):
        return self.add(name, "CNAME", fqdn(target))

    def tlsa(self, host, cert=None, usage=3, selector=1, matching=1, port=25, data=None):
        """A TLSA record at _PORT._tcp.HOST: for CERT (tlsa_data), or DATA as it is."""
        return self.add(f"_{port}._tcp.{host}", "TLSA",
                        data or tlsa_data(cert, usage, selector, matching))

    def mta_sts(self, domain, policy_address, record="v=STSv1; id=1"):
        """DOMAIN's MTA-STS record and the address of its policy host mta-sts.DOMAIN."""
        self.txt(f"_mta-sts.{domain}", record)
        return self.address(f"mta-sts.{domain}", policy_address)

    def tamper(self, owner, rtype, data):
        """After signing, RTYPE at OWNER holds DATA alone, its signature still the old one."""
        self.tampered.append((fqdn(owner), rtype.upper(), data))
        return self

    def file_text(self, children):
        """The zone file: SOA, NS, the records, and a delegation of each child (its DS
        lines with it when it is signed)."""
        apex = fqdn(self.name) if self.name else "."
        lines = ["$TTL 300", f"{apex} IN SOA ns. hostmaster.test. 1 3600 600 86400 300",
                 f"{apex} IN NS ns."]
        if not self.name:
            lines.append("ns. IN A 127.0.0.1")
        lines += [f"{owner} IN {rtype} {data}" for owner, rtype, data in self.records]
        for child, ds_lines in children:
            lines.append(f"{fqdn(child)} IN NS ns.")
            lines += ds_lines
        return "\n".join(lines) + "\n"


class DnssecDns:
    """nsd and the front before it; stopped by stop() and by the TestNet's close()."""

    def __init__(self, nsd, front, log_path):
        self.nsd, self.front, self.log_path = nsd, front, log_path

    def log(self):
        return rig.read_text(self.log_path)

    def queries(self):
        """The questions the front was asked, as (protocol, name, type) triples; types
        without a mnemonic there (TLSA, DS, DNSKEY) as their numbers."""
        return self.front.queries()

    def stop(self):
        self.front.stop()
        # nsd is the first process of a PID namespace of its own: killing it takes its
        # server and transfer processes with it.
        if self.nsd.poll() is None:
            self.nsd.send_signal(signal.SIGKILL)
            self.nsd.wait()


class Zones:
    """The zones an nsd will serve: "." and "test." always, signed, and those declared."""

    def __init__(self, net):
        self.net = net
        self.dir = os.path.join(net.tmp, f"dnssec-{next(_seq)}")
        os.makedirs(self.dir)
        self.anchor = os.path.join(self.dir, "root.key")
        self.zones = {}
        self.zone("")
        self.zone("test")

    def zone(self, name, signed=True, expired=False):
        """The zone NAME ("" the root), made on first use. expired: its signatures ended
        a day ago."""
        name = name.strip(".")
        if name not in self.zones:
            self.zones[name] = Zone(self, name, signed, expired)
        return self.zones[name]

    def parent_of(self, name):
        labels = name.split(".")
        for i in range(1, len(labels)):
            if ".".join(labels[i:]) in self.zones:
                return ".".join(labels[i:])
        return ""

    def children_of(self, name):
        return [child for child in self.zones if child and self.parent_of(child) == name]

    def depth(self, name):
        return 0 if not name else name.count(".") + 1

    def sign_all(self):
        """Writes and signs every zone, deepest first, each child's DS in its parent; the
        root's key becomes the anchor. Returns {zone: file nsd reads}."""
        files, ds = {}, {}
        for name in sorted(self.zones, key=self.depth, reverse=True):
            zone = self.zones[name]
            children = [(c, ds.get(c, [])) for c in self.children_of(name)]
            base = os.path.join(self.dir, name or "root")
            rig.write_text(base + ".zone", zone.file_text(children))
            if not zone.signed:
                files[name] = base + ".zone"
                continue
            files[name], ds[name] = self.sign(zone, base)
        return files

    def sign(self, zone, base):
        """Signs ZONE's file BASE.zone into BASE.signed with a fresh key; returns the signed
        file and the zone's DS lines for its parent."""
        origin = fqdn(zone.name) if zone.name else "."
        key = rig._run(["ldns-keygen", "-a", ALGORITHM, "-k", origin],
                       cwd=self.dir).stdout.decode().strip()
        key = os.path.join(self.dir, key)
        now = int(time.time())
        inception, expiration = (now - 10 * DAY, now - DAY) if zone.expired else \
            (now - DAY, now + 10 * DAY)
        rig._run(["ldns-signzone", "-i", str(inception), "-e", str(expiration),
                  "-o", origin, "-f", base + ".signed", base + ".zone", key])
        if zone.tampered:
            self.tamper(base + ".signed", zone.tampered)
        ds = rig._run(["ldns-key2ds", "-n", "-2", key + ".key"]).stdout.decode()
        if not zone.name:
            with open(key + ".key", encoding="ascii") as f:
                fields = f.read().split(";")[0].split()
            # As the system's anchor file is written: ". IN DNSKEY FLAGS 3 ALG KEY".
            rdata = fields[fields.index("DNSKEY") + 1:]
            rig.write_text(self.anchor, ". IN DNSKEY " + " ".join(rdata) + "\n")
        return base + ".signed", [line for line in ds.splitlines() if line.strip()]

    @staticmethod
    def tamper(path, changes):
        with open(path, encoding="ascii") as f:
            lines = f.read().splitlines()
        for owner, rtype, data in changes:
            kept = [line for line in lines if not is_record(line, owner, rtype)]
            if len(kept) == len(lines):
                raise ValueError(f"nothing to tamper at {owner} {rtype}")
            lines = kept + [f"{owner}\t300\tIN\t{rtype}\t{data}"]
        rig.write_text(path, "\n".join(lines) + "\n")

    def nsd_conf(self, files):
        d = self.dir
        server = [f"ip-address: {NSD_ADDRESS}", "port: 53", "do-ip6: no", 'username: ""',
                  'chroot: ""', f'zonesdir: "{d}"', 'database: ""',
                  f'pidfile: "{d}/nsd.pid"', f'xfrdfile: "{d}/xfrd.state"',
                  f'zonelistfile: "{d}/zone.list"', f'xfrdir: "{d}"', "server-count: 1",
                  "verbosity: 1", "reuseport: no", "refuse-any: yes"]
        text = "server:\n" + "".join(f"    {line}\n" for line in server)
        text += "remote-control:\n    control-enable: no\n"
        for name, path in files.items():
            text += f'zone:\n    name: "{name or "."}"\n    zonefile: "{path}"\n'
        conf = os.path.join(d, "nsd.conf")
        rig.write_text(conf, text)
        return conf

    def start(self, rules=None, strip=False):
        """Signs the zones and starts nsd and the front (RULES for script_dns.py: what it
        answers itself; strip: DNSSEC taken off the path). Returns a DnssecDns."""
        nsd_binary = shutil.which("nsd", path=os.environ.get("PATH", "") + ":/usr/sbin")
        if nsd_binary is None:
            raise FileNotFoundError("nsd not found: install nsd and ldnsutils")
        conf = self.nsd_conf(self.sign_all())
        log_path = os.path.join(self.dir, "nsd.log")
        # nsd forks a server and a transfer process; as the first process of a PID
        # namespace of its own it takes them with it when it dies, and --kill-child
        # kills it when the rig's child unshare dies.
        nsd = self.net.spawn_and_wait(
            ["unshare", "--pid", "--fork", "--kill-child", nsd_binary, "-d", "-c", conf],
            log_path, "nsd started", "nsd")
        if " error: " in rig.read_text(log_path):
            nsd.kill()
            nsd.wait()
            raise RuntimeError(f"nsd refused a zone:\n{rig.read_text(log_path)}")
        front = dns_rig.start_script_dns(self.net, rules or {},
                                         forward=f"{NSD_ADDRESS}:53", strip=strip)
        self.net.servers.remove(front)
        dns = DnssecDns(nsd, front, log_path)
        self.net.servers.append(dns)
        return dns


def is_record(line, owner, rtype):
    fields = line.split()
    return len(fields) >= 4 and fields[0].lower() == owner.lower() and \
        rtype in fields[1:4] and "RRSIG" not in fields[1:4]


def anchored(anchor):
    """A prefix for a command run inside the namespace: it sees ANCHOR in place of the
    system's root trust anchor, in its own mount namespace (`ip netns exec` makes one),
    and then becomes the command, so that its pid is the command's."""
    return ["sh", "-c", f'mount --bind "$0" {ANCHOR_PATH} && exec "$@"', anchor]


def run_envoi(net, anchor, args, timeout=60):
    """envoi with ARGS inside NET's namespace seeing ANCHOR as the root's trust anchor.
    Returns (returncode, stdout bytes, stderr bytes)."""
    return net.run(anchored(anchor) + [rig.envoi_binary()] + list(args), timeout=timeout)
