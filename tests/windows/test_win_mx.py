"""End-to-end under wine: without --host, envoi.exe asks the Windows DNS API for each
recipient's mail exchangers (answered by a real DNS server in the namespace), hands over
to the next exchanger when the best one cannot be reached, routes an internationalised
domain by its IDNA 2008 form, and names the domains whose lookup failed. It follows
aliases in the answer, one that loops excepted, and a long answer asked again over TCP;
a reply over TCP that never comes ends at envoi.exe's own deadline."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import crlf  # noqa: E402
import dns_rig  # noqa: E402

PORT = 2525
IDN_DOMAIN, IDN_ASCII = "faß.de", "xn--fa-hia.de"  # IDNA 2003 would have made it fass.de
HOSTS = {
    "mx-dead.down.test": "127.0.0.2",  # nothing listens here
    "mx-live.down.test": "127.0.0.3",
    "mx." + IDN_ASCII: "127.0.0.4",
}
MX = [("down.test", "mx-live.down.test", 20), ("down.test", "mx-dead.down.test", 10),
      (IDN_ASCII, "mx." + IDN_ASCII, 10)]


def setUpModule():
    wine_rig.require_wine()


class DirectDeliveryTest(wine_rig.WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dns = cls.net.start_dns(hosts=HOSTS, mx=MX, local=("test", "de"))
        cls.servers = {name: cls.net.start_server("plain", PORT, host=address)
                       for name, address in HOSTS.items() if "dead" not in name}

    def queried(self):
        return re.findall(r"query\[MX\] (\S*) from", self.dns.log())

    def test_each_recipient_goes_to_the_exchanger_that_takes_it_or_fails_with_the_reason(self):
        before = len(self.queried())

        rc, out, err = self.envoi("--port", str(PORT), host=None, sender="news@" + IDN_DOMAIN,
                                  recipients=f"to@down.test; unknown@nowhere.test; "
                                             f"u@{IDN_DOMAIN}; z@outside.example; dave")

        self.assertEqual(out, crlf(
            f"Succeeded: to@down.test; u@{IDN_DOMAIN}\n"
            "Failed: unknown@nowhere.test -> 'DNS MX lookup failed for: nowhere.test'; "
            "z@outside.example -> 'DNS MX lookup failed for: outside.example'; "
            "dave -> 'Invalid email address: dave'\n"), err)
        self.assertEqual(rc, 1)
        self.assertEqual(err, "")
        [live] = self.servers["mx-live.down.test"].messages()
        self.assertEqual((live.mail_from, live.rcpt_tos),
                         ("news@" + IDN_ASCII, ["to@down.test"]))
        [idn] = self.servers["mx." + IDN_ASCII].messages()
        self.assertEqual(idn.rcpt_tos, ["u@" + IDN_ASCII])
        self.assertEqual((idn.parsed()["To"], idn.parsed()["From"]),
                         ("u@" + IDN_ASCII, "news@" + IDN_ASCII))
        # Each domain is asked once, in its ASCII form; an address without a domain asks
        # nothing. (The resolver may ask again after a refusal.)
        self.assertEqual(sorted(set(self.queried()[before:])),
                         sorted(["down.test", "nowhere.test", IDN_ASCII, "outside.example"]))


# Answers that no zone file gives, from the scriptable server. The long chain does not fit
# in a UDP answer (3.5 KB); wine's DNS API takes at most 4096 bytes of answer, so it is
# shorter than the Linux suite's.
ALIASES = {
    "loop.test MX": {"answer": [["loop.test", "CNAME", "a.loop.test"],
                                ["a.loop.test", "CNAME", "b.loop.test"],
                                ["b.loop.test", "CNAME", "a.loop.test"],
                                ["a.loop.test", "MX", [10, "mx.long.test"]]]},
    "long.test MX": {"answer": dns_rig.alias_chain("long.test", 200, "end.long.test")
                     + [["end.long.test", "MX", [10, "mx.long.test"]]]},
    "mx.long.test A": {"answer": [["mx.long.test", "A", "127.0.0.2"]]},
    "mx.long.test AAAA": {"answer": []},
}


class AliasTest(wine_rig.WineCase):
    def test_an_alias_chain_is_followed_and_a_loop_fails_its_lookup(self):
        dns = dns_rig.start_script_dns(self.net, ALIASES)
        server = self.net.start_server("plain", PORT, host="127.0.0.2")

        rc, out, err = self.envoi("--port", str(PORT), host=None,
                                  recipients="a@loop.test; c@long.test")

        self.assertEqual(out, crlf(
            "Succeeded: c@long.test\n"
            "Failed: a@loop.test -> 'DNS MX lookup failed for: loop.test'\n"), err)
        self.assertEqual((rc, err), (1, ""))
        self.assertEqual([m.rcpt_tos for m in server.messages()], [["c@long.test"]])
        self.assertIn(("tcp", "long.test", "MX"), dns.queries())


class DeadlineTest(wine_rig.WineCase):
    """The DNS server cuts its MX reply short over UDP (TC set) and takes the TCP connection
    the resolver then makes without ever answering on it, which the resolver under wine's
    DNS API waits for without end: envoi.exe's own deadline ends the lookup."""

    GUARD = 150  # seconds: the deadline is 30, wine may be slow

    def test_an_mx_lookup_past_its_deadline_fails_and_is_not_made_again(self):
        dns = dns_rig.start_script_dns(self.net, {"stalled.test MX": "stall", "*": {"rcode": 3}})

        try:
            rc, out, err = self.envoi(host=None, recipients="a@stalled.test; b@stalled.test",
                                      timeout=self.GUARD)
        except subprocess.TimeoutExpired:
            self.fail(f"no summary within {self.GUARD} s: {dns.queries()}")

        reason = "'DNS MX lookup failed for: stalled.test'"
        self.assertEqual((rc, out, err), (1, crlf(
            f"Failed: a@stalled.test -> {reason}; b@stalled.test -> {reason}\n"), ""))
        # The first recipient's question, over UDP and then over TCP; the second fails at
        # once.
        self.assertEqual([q for q in dns.queries() if q[2] == "MX"],
                         [("udp", "stalled.test", "MX"), ("tcp", "stalled.test", "MX")])


if __name__ == "__main__":
    unittest.main()
