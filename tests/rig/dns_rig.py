"""DNS for the end-to-end rig: a dnsmasq inside a TestNet's namespace that serves test zones.

    with rig.TestNet() as net:
        dns = net.start_dns(hosts={"mx1.a.test": "127.0.0.2"}, mx=[("a.test", "mx1.a.test", 10)])

The namespace's resolv.conf (made by TestNet) already names 127.0.0.1, so every
resolver inside the namespace asks this server. It knows only what it is given:
names under a local zone that it does not hold get NXDOMAIN, a held name without
MX records answers MX queries with no data, and names outside the local zones
are refused (nothing is forwarded)."""

import os
import shutil

import rig


class DnsServer:
    """A dnsmasq in the foreground, a child of the rig; stopped by stop(), by the
    TestNet's close(), and by the kernel when the rig process dies."""

    def __init__(self, proc, log_path):
        self.proc, self.log_path = proc, log_path

    def log(self):
        """Everything dnsmasq wrote so far, one line per query and per answer."""
        return rig.read_text(self.log_path)

    def stop(self):
        rig.stop_process(self.proc)


def start_dns(net, hosts=None, mx=(), local=("test",), ready_timeout=10):
    """Start dnsmasq on 127.0.0.1:53 inside NET and wait until it listens.

    hosts: {name: IPv4 address} as A records (with their reverse records); a list of
        addresses gives the name several A records, served in the list's order.
    mx: (domain, exchanger, preference) triples, served in reverse of the given
        order (dnsmasq's own order), so a test that lists the best exchanger in
        the middle gets it neither first nor last in the answer.
    local: zones answered from this data alone; other names are refused."""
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

    proc = net.spawn_and_wait(argv, log_path, "started, version", "dnsmasq", ready_timeout)
    server = DnsServer(proc, log_path)
    net.servers.append(server)
    return server
