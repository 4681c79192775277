"""End-to-end: without --host, envoi finds each recipient's mail exchanger through a real
DNS server inside a private network namespace and submits straight to it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import rig  # noqa: E402

SENDER = "sender@origin.test"
PORT = 2525
TIMEOUT = 30


def setUpModule():
    binary = rig.envoi_binary()
    if not os.access(binary, os.X_OK):
        raise RuntimeError(f"envoi binary not found at {binary}: build it or set ENVOI_BIN")


class DirectDeliveryTest(unittest.TestCase):
    def setUp(self):
        self.net = self.enterContext(rig.TestNet())

    def test_each_recipient_goes_to_its_best_exchanger_or_fails_with_the_reason(self):
        exchangers = {  # name: (address, preference) in multi.test
            "mx-backup.multi.test": ("127.0.0.3", 20),
            "mx-best.multi.test": ("127.0.0.2", 10),
            "mx-last.multi.test": ("127.0.0.4", 30),
        }
        hosts = {name: address for name, (address, _) in exchangers.items()}
        hosts["mx.solo.test"] = "127.0.0.5"
        hosts["nomx.test"] = "127.0.0.6"  # an address record, but no MX
        mx = [("multi.test", name, preference) for name, (_, preference) in exchangers.items()]
        mx.append(("solo.test", "mx.solo.test", 10))
        dns = self.net.start_dns(hosts=hosts, mx=mx)
        servers = {address: self.net.start_server("plain", PORT, host=address)
                   for address in hosts.values() if address != "127.0.0.6"}

        rc, out, err = self.net.run_envoi(
            ["--sender", SENDER, "--port", str(PORT), "--recipient",
             "alice@multi.test; bob@nomx.test; carol@unknown.test; dave; "
             "erin@solo.test; frank@outside.example; grace@multi.test"],
            timeout=TIMEOUT)

        self.assertEqual(out.decode(),
                         "Succeeded: alice@multi.test; erin@solo.test; grace@multi.test\n"
                         "Failed: bob@nomx.test -> 'No MX record found for: nomx.test'; "
                         "carol@unknown.test -> 'DNS MX lookup failed for: unknown.test'; "
                         "dave -> 'Invalid email address: dave'; "
                         "frank@outside.example -> 'DNS MX lookup failed for: outside.example'\n",
                         err)
        self.assertEqual(rc, 1)
        self.assertEqual(err, b"")
        received = {address: [m.rcpt_tos for m in server.messages()]
                    for address, server in servers.items()}
        self.assertEqual(received, {
            "127.0.0.2": [["alice@multi.test"], ["grace@multi.test"]],
            "127.0.0.3": [],
            "127.0.0.4": [],
            "127.0.0.5": [["erin@solo.test"]],
        })
        for server in servers.values():
            for message in server.messages():
                self.assertEqual(message.mail_from, SENDER)
        # Nothing is remembered between recipients: one query each, also for one domain.
        self.assertEqual(rig.wait_for(lambda: dns.log().count("query[MX] multi.test ") == 2), True,
                         dns.log())


if __name__ == "__main__":
    unittest.main()
