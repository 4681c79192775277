"""End-to-end: every lookup through the system's resolver has a deadline of envoi's own.
The DNS server here cuts its UDP replies short (TC set) for the names it stalls, takes the
TCP connection the resolver then makes and never answers on it: glibc reads that reply
without any time limit, so without the deadline each run below would never end. With
`timeout:1 attempts:1` the deadline is its floor, five seconds; each run must end with the
right summary well before the guard kills it. A name whose lookup passed its deadline
fails at once for the rest of the run, so many recipients of one such domain cost one
deadline."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import dns_rig  # noqa: E402
import e2e_base  # noqa: E402
import rig  # noqa: E402

PORT = 2525
EXCHANGER = "127.0.0.2"
RESOLV = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"
# Seconds: a run that has not ended by then waits for good (it is killed).
GUARD = 40
COULDNT_RESOLVE = rig.curl_strerror(6)  # CURLE_COULDNT_RESOLVE_HOST


def mx(domain, *exchangers):
    """An MX rule: DOMAIN's EXCHANGERS, preference 10, 20, ... in order."""
    return {"answer": [[domain, "MX", [10 * (i + 1), name]] for i, name in enumerate(exchangers)]}


def address(name):
    """Rules that give NAME the exchanger's IPv4 address and no IPv6 one."""
    return {f"{name} A": {"answer": [[name, "A", EXCHANGER]]}, f"{name} AAAA": {"answer": []}}


def stalled(name, *types):
    return {f"{name} {t}": "stall" for t in types}


RULES = {
    # No MX answer to be had.
    "stalled.test MX": "stall",
    # Exchangers that answer, but no MTA-STS record to be had.
    "txt.test MX": mx("txt.test", "mx.txt.test"),
    **stalled("_mta-sts.txt.test", "TXT"),
    **address("mx.txt.test"),
    # The best exchanger's addresses cannot be had; the next one's can.
    "next.test MX": mx("next.test", "mx1.next.test", "mx2.next.test"),
    **stalled("mx1.next.test", "A", "AAAA"),
    **address("mx2.next.test"),
    # A relay named with --host, and a machine name, that cannot be looked up.
    **stalled("relay.test", "A", "AAAA"),
    **stalled("lonely", "A", "AAAA"),
    # Every other name (_mta-sts of the others, say) does not exist.
    "*": {"rcode": 3},
}


class DnsDeadlineTest(e2e_base.EnvoiCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.net.etc_dir, "resolv.conf"), "w", encoding="ascii") as f:
            f.write(RESOLV)
        cls.dns = dns_rig.start_script_dns(cls.net, RULES)

    def run_guarded(self, args, hostname=None):
        """envoi with ARGS (on a host named HOSTNAME, if given), killed after GUARD seconds;
        (returncode, stdout, stderr) as text, and the DNS questions it asked."""
        seen = len(self.dns.queries())
        argv = [rig.envoi_binary()] + args
        if hostname:
            argv = ["unshare", "--uts", "sh", "-c", f'hostname {hostname} && exec "$0" "$@"'] + argv
        try:
            rc, out, err = self.net.run(argv, timeout=GUARD)
        except subprocess.TimeoutExpired:
            self.fail(f"no summary within {GUARD} s: {self.dns.queries()[seen:]}")
        return rc, out.decode(), err.decode(), self.dns.queries()[seen:]

    def test_each_lookup_past_its_deadline_ends_as_a_failed_one(self):
        cases = [
            # (name, recipient, --host or None, summary, stderr, questions that stalled)
            ("the MX records: the lookup fails", "a@stalled.test", None,
             "Failed: a@stalled.test -> 'DNS MX lookup failed for: stalled.test'\n", "",
             {"stalled.test MX"}),
            ("the MTA-STS record: no policy", "a@txt.test", None,
             "Succeeded: a@txt.test\n", "", {"_mta-sts.txt.test TXT"}),
            ("an exchanger's addresses: the next exchanger", "a@next.test", None,
             "Succeeded: a@next.test\n", "", {"mx1.next.test A"}),
            ("the relay's addresses: it cannot be resolved", "a@x.test", "relay.test",
             f"Failed: a@x.test -> '{COULDNT_RESOLVE}'\n",
             "Could not resolve host: relay.test\n", {"relay.test A"}),
        ]
        for name, recipient, host, summary, err_text, stalls in cases:
            with self.subTest(name), self.scoped_servers():
                server = self.net.start_server("plain", PORT, host=EXCHANGER)
                args = self.envoi_args(["--port", str(PORT)], recipients=recipient, host=host)

                rc, out, err, asked = self.run_guarded(args)

                self.assertEqual((out, err), (summary, err_text), asked)
                self.assertEqual(rc, 0 if summary.startswith("Succeeded") else 1)
                self.assertEqual(len(server.messages()), rc == 0)
                # The lookup did reach the TCP connection that never answers.
                self.assertTrue(stalls <= {f"{n} {t}" for p, n, t in asked if p == "tcp"}, asked)

    def test_the_machines_own_name_past_its_deadline_falls_back_to_the_senders_domain(self):
        server = self.net.start_server("plain", PORT, host=EXCHANGER)
        args = self.envoi_args(["--port", str(PORT)], host=EXCHANGER)

        rc, out, err, asked = self.run_guarded(args, hostname="lonely")

        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\n", ""), asked)
        self.assertIn(("tcp", "lonely", "A"), asked)
        self.assertEqual([e["hostname"] for e in server.events("ehlo")], ["origin.test"])

    def test_later_recipients_of_a_domain_past_its_deadline_fail_at_once(self):
        # Twenty deadlines would be 100 s, well beyond the guard.
        recipients = [f"r{i}@stalled.test" for i in range(20)]
        args = self.envoi_args([], recipients=recipients, host=None)

        begun = time.monotonic()
        rc, out, err, asked = self.run_guarded(args)

        reason = "'DNS MX lookup failed for: stalled.test'"
        self.assertEqual((rc, out, err), (1, "Failed: " + "; ".join(
            f"{r} -> {reason}" for r in recipients) + "\n", ""),
            f"{time.monotonic() - begun:.1f} s")
        # One question for the domain, over UDP and then over TCP: the first recipient's.
        self.assertEqual([q for q in asked if q[2] == "MX"],
                         [("udp", "stalled.test", "MX"), ("tcp", "stalled.test", "MX")])


if __name__ == "__main__":
    unittest.main()
