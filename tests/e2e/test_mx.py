"""End-to-end: without --host, envoi finds each recipient's mail exchanger through a real
DNS server inside a private network namespace and submits straight to it."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import dns_rig  # noqa: E402
import e2e_base  # noqa: E402
import rig  # noqa: E402

SENDER = e2e_base.SENDER
PORT = 2525

# multi.test has three exchangers, each on its own address with its own server; the
# best one is listed in the middle, so it is neither first nor last in the answer.
MULTI = {  # name: (address, preference)
    "mx-backup.multi.test": ("127.0.0.3", 20),
    "mx-best.multi.test": ("127.0.0.2", 10),
    "mx-last.multi.test": ("127.0.0.4", 30),
}
HOSTS = {name: address for name, (address, _) in MULTI.items()}
HOSTS["mx.solo.test"] = "127.0.0.5"
HOSTS["nomx.test"] = "127.0.0.6"  # an address record, but no MX
MX = [("multi.test", name, preference) for name, (_, preference) in MULTI.items()]
MX.append(("solo.test", "mx.solo.test", 10))
# An exchanger goes into the server URL, so only a plain host name (letters, digits, "-",
# "_", ".") is taken: with "/", ":", "@" or a space in it the URL could point elsewhere.
NOT_PLAIN = {  # domain: exchanger
    "slash.test": "mx.solo.test/x",
    "colon.test": "mx.solo.test:2525",
    "at.test": "joe@mx.solo.test",
    "space.test": "mx solo.test",
}
MX += [(domain, exchanger, 10) for domain, exchanger in NOT_PLAIN.items()]
HOSTS["mx_1-a.solo.test"] = "127.0.0.5"
MX.append(("plain.test", "mx_1-a.solo.test", 10))
EXCHANGER_ADDRESSES = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]

# One recipient for each way a lookup can end.
RECIPIENTS = ("alice@multi.test; bob@nomx.test; carol@unknown.test; dave; erin@solo.test; "
              "frank@outside.example; grace@multi.test; henry@")
SUMMARY = ("Succeeded: alice@multi.test; erin@solo.test; grace@multi.test\n"
           "Failed: bob@nomx.test -> 'No MX record found for: nomx.test'; "
           "carol@unknown.test -> 'DNS MX lookup failed for: unknown.test'; "
           "dave -> 'Invalid email address: dave'; "
           "frank@outside.example -> 'DNS MX lookup failed for: outside.example'; "
           "henry@ -> 'DNS MX lookup failed for: '\n")


class DirectDeliveryTest(e2e_base.EnvoiCase):
    RECIPIENTS = RECIPIENTS

    def setUp(self):
        super().setUp()
        self.dns = self.net.start_dns(hosts=HOSTS, mx=MX)
        self.servers = {address: self.net.start_server("plain", PORT, host=address)
                        for address in EXCHANGER_ADDRESSES}

    def test_each_recipient_goes_to_its_best_exchanger_or_fails_with_the_reason(self):
        rc, out, err = self.envoi("--port", str(PORT), host=None)

        self.assertEqual(out, SUMMARY, err)
        self.assertEqual(rc, 1)
        self.assertEqual(err, "")
        received = {address: [m.rcpt_tos for m in server.messages()]
                    for address, server in self.servers.items()}
        self.assertEqual(received, {
            "127.0.0.2": [["alice@multi.test"], ["grace@multi.test"]],
            "127.0.0.3": [],
            "127.0.0.4": [],
            "127.0.0.5": [["erin@solo.test"]],
        })
        for server in self.servers.values():
            for message in server.messages():
                self.assertEqual(message.mail_from, SENDER)
        # Nothing is remembered between recipients: each one's domain is asked for anew;
        # an address without "@" or with nothing after it asks nothing. (The resolver
        # itself may ask again after a refusal.)
        def queried():
            return re.findall(r"query\[MX\] (\S*) from", self.dns.log())
        self.assertTrue(rig.wait_for(lambda: queried().count("multi.test") == 2), self.dns.log())
        self.assertEqual(set(queried()), {"multi.test", "nomx.test", "unknown.test", "solo.test",
                                          "outside.example"})

    def test_an_exchanger_that_is_no_plain_host_name_fails_the_lookup(self):
        recipients = ["joe@plain.test"] + [f"joe@{domain}" for domain in NOT_PLAIN]

        rc, out, err = self.envoi("--port", str(PORT), recipients="; ".join(recipients),
                                  host=None)

        self.assertEqual(out, "Succeeded: joe@plain.test\nFailed: " + "; ".join(
            f"joe@{domain} -> 'DNS MX lookup failed for: {domain}'" for domain in NOT_PLAIN)
            + "\n", err)
        self.assertEqual(rc, 1)
        self.assertEqual([m.rcpt_tos for m in self.servers["127.0.0.5"].messages()],
                         [["joe@plain.test"]])
        # The server did answer each of them with its MX record: the name failed, not DNS.
        self.assertTrue(rig.wait_for(lambda: all(f"config {domain} is <MX>" in self.dns.log()
                                                 for domain in NOT_PLAIN)), self.dns.log())

    @e2e_base.under_valgrind
    def test_every_lookup_outcome_releases_the_resolver(self):
        rc, out, err = self.envoi_under_valgrind(
            ["--sender", SENDER, "--port", str(PORT), "--recipient", RECIPIENTS])

        self.assertEqual(out.decode(), SUMMARY, err.decode(errors="replace"))
        self.assertEqual(rc, 1, err.decode(errors="replace"))
        self.assertNotIn(b"==", err, err.decode(errors="replace"))


# Answers that no zone file gives, from the scriptable server. The long chain is larger
# than a UDP answer may be, so the resolver asks again over TCP.
LONG_CHAIN = 2800
HOSTILE = {
    "loop.test MX": {"answer": [["loop.test", "CNAME", "a.loop.test"],
                                ["a.loop.test", "CNAME", "b.loop.test"],
                                ["b.loop.test", "CNAME", "a.loop.test"],
                                ["a.loop.test", "MX", [10, "mx.long.test"]]]},
    "dead-end.test MX": {"answer": dns_rig.alias_chain("dead-end.test", 3, "end.test")
                         + [["other.test", "MX", [10, "mx.long.test"]]]},
    "long.test MX": {"answer": dns_rig.alias_chain("long.test", LONG_CHAIN, "end.long.test")
                     + [["end.long.test", "MX", [10, "mx.long.test"]]]},
    "mx.long.test A": {"answer": [["mx.long.test", "A", "127.0.0.2"]]},
    "mx.long.test AAAA": {"answer": []},
}


class HostileAnswerTest(e2e_base.EnvoiCase):
    def test_alias_chains_loops_and_long_answers(self):
        dns = dns_rig.start_script_dns(self.net, HOSTILE)
        server = self.net.start_server("plain", PORT, host="127.0.0.2")

        rc, out, err = self.envoi("--port", str(PORT), host=None,
                                  recipients="a@loop.test; b@dead-end.test; c@long.test")

        self.assertEqual(out, "Succeeded: c@long.test\n"
                              "Failed: a@loop.test -> 'DNS MX lookup failed for: loop.test'; "
                              "b@dead-end.test -> 'No MX record found for: dead-end.test'\n",
                         err)
        self.assertEqual(rc, 1)
        self.assertEqual([m.rcpt_tos for m in server.messages()], [["c@long.test"]])
        # The long answer came over TCP, after a cut one over UDP.
        self.assertIn(("tcp", "long.test", "MX"), dns.queries())


if __name__ == "__main__":
    unittest.main()
