"""End-to-end: a signal that comes while a name is looked up ends the run with its
summary at once, whatever the resolver's time limits: during an address lookup and during
an MX lookup, with one name server or several. The name servers here take every question
and answer none."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import dns_rig  # noqa: E402
import e2e_base  # noqa: E402
import rig  # noqa: E402

SILENT_SERVERS = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
# Four tries of four seconds each: the whole lookup would take 16 seconds.
ONE_SERVER = "nameserver 127.0.0.1\noptions timeout:4 attempts:4\n"
# One try asks each server in turn and waits five seconds for each: 15 seconds, twice.
THREE_SERVERS = "".join(f"nameserver {a}\n" for a in SILENT_SERVERS) + "options timeout:5\n"
# A summary that has not come by then will not come soon; the process is then killed.
GUARD = 10


class LookupSignalTest(e2e_base.EnvoiCase):
    def setUp(self):
        super().setUp()
        self.resolv = os.path.join(self.net.etc_dir, "resolv.conf")
        with open(self.resolv, encoding="ascii") as f:
            before = f.read()
        self.addCleanup(self.write, self.resolv, before)
        self.dns = dns_rig.start_script_dns(self.net, {"*": "silent"}, listen=SILENT_SERVERS)

    @staticmethod
    def write(path, text):
        with open(path, "w", encoding="ascii") as f:
            f.write(text)

    def test_a_signal_during_a_lookup_gives_the_summary(self):
        cases = [  # what is looked up, resolv.conf, envoi's arguments, the question awaited
            ("the MX records, one server", ONE_SERVER, dict(host=None), "MX"),
            ("the MX records, three servers", THREE_SERVERS, dict(host=None), "MX"),
            ("the server's addresses", ONE_SERVER, dict(host="relay.test"), "A"),
        ]
        for name, resolv, kw, asked in cases:
            with self.subTest(name):
                self.write(self.resolv, resolv)
                seen = len(self.dns.queries())
                envoi = self.start_envoi(recipients="a@x.test;b@x.test", **kw)
                # The signal comes once the lookup is under way.
                self.assertTrue(rig.wait_for(
                    lambda: any(t == asked for _, _, t in self.dns.queries()[seen:]), 5),
                    self.dns.log())
                envoi.send_signal(signal.SIGTERM)
                try:
                    out, err = envoi.communicate(timeout=GUARD)
                except subprocess.TimeoutExpired:
                    self.fail(f"no summary within {GUARD} s of the signal")
                self.assertEqual((envoi.returncode, out.decode()),
                                 (1, "Failed: a@x.test -> 'Interrupted'; "
                                     "b@x.test -> 'Interrupted'\n"), err)


if __name__ == "__main__":
    unittest.main()
