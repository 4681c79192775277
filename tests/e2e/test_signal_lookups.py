"""End-to-end: a signal that comes while a name is looked up ends the run with its
summary: at once during an address lookup, and after the resolver's current try during
an MX lookup. The DNS server here takes every question and answers none."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402

SILENT_DNS = r"""
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind(("127.0.0.1", 53))
t.listen(16)
print("READY", flush=True)
while True:
    s.recvfrom(4096)
"""
# Four tries of four seconds each: the whole lookup would take 16 seconds.
RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:4 attempts:4\n"


class LookupSignalTest(e2e_base.EnvoiCase):
    def setUp(self):
        super().setUp()
        resolv = os.path.join(self.net.etc_dir, "resolv.conf")
        with open(resolv, encoding="ascii") as f:
            before = f.read()
        self.write(resolv, RESOLV_CONF)
        self.addCleanup(self.write, resolv, before)
        proc = self.net.spawn_and_wait([rig.SYSTEM_PYTHON, "-c", SILENT_DNS],
                                       os.path.join(self.scratch, "dns.log"), "READY\n",
                                       "silent DNS server")
        self.addCleanup(rig.stop_process, proc)

    @staticmethod
    def write(path, text):
        with open(path, "w", encoding="ascii") as f:
            f.write(text)

    def test_a_signal_during_a_lookup_gives_the_summary(self):
        cases = [  # what is looked up, envoi's arguments, seconds the summary may take
            ("the MX records", dict(host=None), 10),
            ("the server's addresses", dict(host="relay.test"), 5),
        ]
        for name, kw, guard in cases:
            with self.subTest(name):
                envoi = self.start_envoi(recipients="a@x.test;b@x.test", **kw)
                rig.wait_for(lambda: False, timeout=1)  # let the lookup start
                envoi.send_signal(signal.SIGTERM)
                try:
                    out, err = envoi.communicate(timeout=guard)
                except subprocess.TimeoutExpired:
                    self.fail(f"no summary within {guard} s of the signal")
                self.assertEqual((envoi.returncode, out.decode()),
                                 (1, "Failed: a@x.test -> 'Interrupted'; "
                                     "b@x.test -> 'Interrupted'\n"), err)


if __name__ == "__main__":
    unittest.main()
