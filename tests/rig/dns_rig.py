"""DNS for the end-to-end rig: a dnsmasq inside a TestNet's namespace that serves test zones,
and a scriptable server (script_dns.py) for answers that no real server gives.

    with rig.TestNet() as net:
        dns = net.start_dns(hosts={"mx1.a.test": "127.0.0.2"}, mx=[("a.test", "mx1.a.test", 10)])
        # or, on the same port:
        dns = dns_rig.start_script_dns(net, {"a.test MX": {"answer": [
            ["a.test", "CNAME", "b.test"], ["b.test", "CNAME", "a.test"]]}})

The namespace's resolv.conf (made by TestNet) already names 127.0.0.1, so every
resolver inside the namespace asks this server. It knows only what it is given:
names under a local zone that it does not hold get NXDOMAIN, a held name without
MX records answers MX queries with no data, and names outside the local zones
are refused (nothing is forwarded)."""

import itertools
import json
import os
import re
import shutil

import rig

SCRIPT_DNS = os.path.join(rig.RIG_DIR, "script_dns.py")
_script_seq = itertools.count(1)


class DnsServer:
    """A dnsmasq in the foreground, a child of the rig; stopped by stop(), by the
    TestNet's close(), and by the kernel when the rig process dies."""

    def __init__(self, proc, log_path):
        self.proc, self.log_path = proc, log_path

    def log(self):
        """Everything the server wrote so far: dnsmasq a line per query and per answer,
        script_dns.py a line per question ("QUERY udp|tcp NAME TYPE")."""
        return rig.read_text(self.log_path)

    def queries(self):
        """The questions script_dns.py was asked so far, as (protocol, name, type) triples."""
        return re.findall(r"^QUERY (\S+) (\S+) (\S+)$", self.log(), re.MULTILINE)

    def stop(self):
        rig.stop_process(self.proc)


def start_dns(net, hosts=None, mx=(), local=("test",), ready_timeout=rig.START_TIMEOUT,
              txt=()):
    """Start dnsmasq on 127.0.0.1:53 inside NET and wait until it listens.

    hosts: {name: IPv4 address} as A records (with their reverse records); a list of
        addresses gives the name several A records, served in the list's order.
    mx: (domain, exchanger, preference) triples, served in reverse of the given
        order (dnsmasq's own order), so a test that lists the best exchanger in
        the middle gets it neither first nor last in the answer.
    local: zones answered from this data alone; other names are refused.
    txt: (name, text) pairs, each a TXT record of one string (no comma in TEXT); a name
        given several times gets several records."""
    dnsmasq = shutil.which("dnsmasq", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if dnsmasq is None:
        raise FileNotFoundError("dnsmasq not found: install dnsmasq-base (scripts/deps.sh)")
    directory = os.path.join(net.tmp, "dns")
    os.makedirs(directory, exist_ok=True)
    log_path = os.path.join(directory, "dnsmasq.log")
    # --no-daemon rather than --keep-in-foreground: it also keeps dnsmasq from changing
    # its user and capabilities, which would clear the death signal that takes it down
    # with a rig killed outright. No configuration, upstream, hosts file, pid file or
    # leases of the machine's are read or written. dnsmasq binds its sockets before it
    # logs that it has started.
    argv = [dnsmasq, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
            "--pid-file=", "--leasefile-ro", "--listen-address=127.0.0.1", "--bind-interfaces",
            "--port=53", "--log-facility=-", "--log-queries"]
    argv += [f"--local=/{zone}/" for zone in local]
    hosts = hosts or {}
    argv += [f"--host-record={name},{address}" for name, address in hosts.items()
             if isinstance(address, str)]
    several = {name: addresses for name, addresses in hosts.items()
               if not isinstance(addresses, str)}
    if several:
        hosts_file = os.path.join(directory, "hosts")
        with open(hosts_file, "w", encoding="ascii") as f:
            f.writelines(f"{address} {name}\n" for name, addresses in several.items()
                         for address in addresses)
        argv.append(f"--addn-hosts={hosts_file}")
    argv += [f"--mx-host={domain},{exchanger},{preference}" for domain, exchanger, preference in mx]
    for name, text in txt:
        if "," in text:
            raise ValueError(f"a TXT text with a comma would be split: {text!r}")
        argv.append(f"--txt-record={name},{text}")

    proc = net.spawn_and_wait(argv, log_path, "started, version", "dnsmasq", ready_timeout)
    server = DnsServer(proc, log_path)
    net.servers.append(server)
    return server


def alias_chain(domain, length, end):
    """Records for script_dns.py: an alias (CNAME) chain of LENGTH links from DOMAIN to END,
    listed from the chain's end back, so that a reader who looks each link up from the top
    of the answer goes through nearly all of it every time. The links' names are short
    (N.DOMAIN), so that 2,800 of them fit in one message."""
    links = [domain] + [f"{i}.{domain}" for i in range(1, length)] + [end]
    return [[links[i], "CNAME", links[i + 1]] for i in reversed(range(length))]


def start_script_dns(net, rules, listen=("127.0.0.1",), ready_timeout=rig.START_TIMEOUT,
                     forward=None, strip=False):
    """Start script_dns.py on port 53 of each address in LISTEN inside NET and wait until it
    listens. RULES: {"NAME TYPE": rule} as script_dns.py describes them; a "raw" rule may
    also be given as bytes. forward: "ADDRESS:PORT" of the server that answers what no
    rule names, DNSSEC taken off that path when STRIP. Returns a DnsServer, stopped as
    dnsmasq's is."""
    directory = os.path.join(net.tmp, "dns")
    os.makedirs(directory, exist_ok=True)
    n = next(_script_seq)
    rules_path = os.path.join(directory, f"rules-{n}.json")
    with open(rules_path, "w", encoding="utf-8") as f:
        json.dump({key: {"raw": rule["raw"].hex()}
                   if isinstance(rule, dict) and isinstance(rule.get("raw"), bytes) else rule
                   for key, rule in rules.items()}, f)
    argv = [rig.SYSTEM_PYTHON, SCRIPT_DNS, "--rules", rules_path]
    for address in listen:
        argv += ["--listen", address]
    if forward:
        argv += ["--forward", forward] + (["--strip-dnssec"] if strip else [])
    log_path = os.path.join(directory, f"script-dns-{n}.log")
    proc = net.spawn_and_wait(argv, log_path, "READY\n", "scriptable DNS server", ready_timeout)
    server = DnsServer(proc, log_path)
    net.servers.append(server)
    return server
