"""End-to-end: what envoi's DNSSEC validator answers, as the test tool dnssec_ask prints it,
against zones signed at test time and served by nsd, up to a root whose key only the tool's
runs see. Secure, insecure and bogus answers, names that do not exist, CNAMEs, server
failures and refusals, a silent server (the DNS deadline), a stop, and a path that strips
DNSSEC (the root's keys are not secure there)."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402

try:
    import dnssec_rig  # noqa: E402
except ImportError:  # a tree without the signed zones' rig yet
    dnssec_rig = None

ASK = os.environ.get("ENVOI_DNSSEC_ASK") or os.path.join(
    os.path.dirname(rig.envoi_binary()), "dnssec_ask")
KEY = "ab" * 32
TAMPERED = "cd" * 32
# The namespace's resolv.conf (one server, the resolver's defaults) gives an 11 s deadline.
DEADLINE_BOUND = 25
STOP_SECONDS = 2


def parse(line):
    """One answer line: (name, type, security, existence, canonical, [records hex], why)."""
    head, _, why = line.partition(" why=")
    fields = head.split()
    return (fields[0], int(fields[1]), fields[2], fields[3], fields[4], fields[6:], why)


@unittest.skipIf(dnssec_rig is None, "the signed zones' rig (tests/rig/dnssec_rig.py) is not here")
class ValidatorCase(e2e_base.EnvoiCase):
    STRIP = False  # DNSSEC taken off the path
    # What the server in front of nsd answers itself.
    RULES = {"failing.signed.test A": {"rcode": 2}, "refusing.signed.test A": {"rcode": 5}}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        e2e_base.require_binaries(ASK)
        cls.zones = dnssec_rig.Zones(cls.net)
        signed = cls.zones.zone("signed.test")
        signed.address("mx.signed.test", "127.0.0.2", "2001:db8::25")
        signed.tlsa("mx.signed.test", data=f"3 1 1 {KEY}")
        signed.cname("alias.signed.test", "Mx.Signed.Test")
        signed.tlsa("bad.signed.test", data=f"3 1 1 {KEY}")
        signed.tamper("_25._tcp.bad.signed.test", "TLSA", f"3 1 1 {TAMPERED}")
        for name in ("failing", "refusing"):
            signed.address(f"{name}.signed.test", "127.0.0.9")
        cls.zones.zone("plain.test", signed=False).address("mx.plain.test", "127.0.0.3")
        cls.zones.zone("old.test", expired=True).address("mx.old.test", "127.0.0.4")
        cls.dns = cls.zones.start(rules=cls.RULES, strip=cls.STRIP)

    def command(self, *args):
        return self.net.netns_cmd(dnssec_rig.anchored(self.zones.anchor) + [ASK, *args])

    def ask(self, *args, timeout=60):
        """The tool's answer lines for ARGS, after it exited 0."""
        rc, out, err = self.net.run(dnssec_rig.anchored(self.zones.anchor) + [ASK, *args],
                                    timeout=timeout)
        self.assertEqual(rc, 0, err.decode(errors="replace"))
        self.assertEqual(err, b"")
        return out.decode().splitlines()


class Answers(ValidatorCase):
    def test_each_kind_of_answer(self):
        tlsa = f"030101{KEY}"
        cases = [
            # name, type, security, existence, canonical, records
            ("mx.signed.test", "A", "secure", "exists", "-", ["7f000002"]),
            ("mx.signed.test", "AAAA", "secure", "exists", "-",
             ["20010db8000000000000000000000025"]),
            ("_25._tcp.mx.signed.test", "TLSA", "secure", "exists", "-", [tlsa]),
            ("alias.signed.test", "A", "secure", "exists", "mx.signed.test", ["7f000002"]),
            ("mx.signed.test", "TLSA", "secure", "exists", "-", []),
            ("_25._tcp.nothing.signed.test", "TLSA", "secure", "nxdomain", "-", []),
            ("mx.plain.test", "A", "insecure", "exists", "-", ["7f000003"]),
            ("nothing.plain.test", "A", "insecure", "nxdomain", "-", []),
            ("_25._tcp.bad.signed.test", "TLSA", "bogus", "exists", "-", None),
            ("mx.old.test", "A", "bogus", "exists", "-", None),
            ("failing.signed.test", "A", "unanswered", "exists", "-", []),
            ("refusing.signed.test", "A", "unanswered", "exists", "-", []),
        ]
        args = ["--reaches"] + [word for case in cases for word in case[:2]]
        lines = self.ask(*args)
        self.assertEqual(lines[0], "reaches yes")
        self.assertEqual(len(lines), len(cases) + 1, lines)
        for case, line in zip(cases, lines[1:]):
            name, rtype, security, existence, canonical, records = case
            with self.subTest(name=name, type=rtype):
                got = parse(line)
                self.assertEqual(got[0], name)
                self.assertEqual(got[2:5], (security, existence, canonical), line)
                if records is not None:
                    self.assertEqual(got[5], records, line)
                self.assertEqual(bool(got[6]), security == "bogus", line)


class StrippedPath(ValidatorCase):
    STRIP = True

    def test_the_root_keys_are_not_secure(self):
        lines = self.ask("--reaches", "mx.signed.test", "A")
        self.assertEqual(lines[0], "reaches no")
        self.assertNotEqual(parse(lines[1])[2], "secure")


class SilentServer(ValidatorCase):
    """Nothing on the path answers, over UDP or TCP."""

    RULES = {"*": "silent"}

    def test_a_silent_server_ends_at_the_deadline(self):
        start = time.monotonic()
        lines = self.ask("mx.signed.test", "A", "mx.plain.test", "A", timeout=DEADLINE_BOUND + 30)
        elapsed = time.monotonic() - start
        self.assertEqual([parse(line)[2] for line in lines], ["unanswered"] * 2)
        self.assertLess(elapsed, DEADLINE_BOUND)

    def test_a_stop_ends_the_wait_at_once(self):
        proc = subprocess.Popen(self.command("mx.signed.test", "A"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=rig.clean_env(), preexec_fn=rig.die_with_parent)
        try:
            time.sleep(1.5)
            self.assertIsNone(proc.poll(), "the tool ended before the stop")
            proc.send_signal(signal.SIGTERM)
            start = time.monotonic()
            proc.wait(timeout=STOP_SECONDS + 5)
            self.assertLess(time.monotonic() - start, STOP_SECONDS)
            self.assertEqual(proc.returncode, 3)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()


if __name__ == "__main__":
    unittest.main()
