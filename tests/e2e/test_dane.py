"""End-to-end: direct delivery to exchangers whose TLSA records are published in zones
signed at test time and validated by envoi itself up to a root whose key only envoi's runs
see. Usable records demand STARTTLS and authenticate the server by themselves alone
(DANE-EE whatever names its certificate carries, DANE-TA by the issuer the server sends);
records of certificate-authority usages only, or none usable, demand STARTTLS and check
nothing; a bogus or unanswerable TLSA or address answer takes the exchanger out of use. An
unsigned zone, a TLSA name that provably does not exist, a path that strips DNSSEC and a
system without the validator's library leave delivery as it is without DANE. DANE outranks an MTA-STS policy where the MX answer
is secure; where it is not, the policy's mx list decides. Hostile answers end within the
run's deadlines and in little memory."""

import os
import re
import resource
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import dnssec_rig  # noqa: E402
import e2e_base  # noqa: E402
import rig  # noqa: E402
import sts_rig  # noqa: E402

PORT = 25
STOP_SECONDS = 2  # a stop is heard within a second; the process is killed after this
SANITIZED = bool(os.environ.get("ENVOI_SANITIZED"))
MiB = 1 << 20


class DaneCase(e2e_base.EnvoiCase):
    """A class's zones, signed once, and servers started per case."""

    STRIP = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        net = cls.net
        # A certificate authority nothing in the namespace trusts, for DANE-TA, and
        # certificates that a check by authority and name would refuse.
        cls.ta_ca = rig.make_ca(net.tmp, "dane-ta", net.key_type)
        cls.unrelated = net.issue_cert(["unrelated.example"], trusted=False)
        cls.zones = dnssec_rig.Zones(net)
        cls.dane = cls.zones.zone("dane.test")
        cls.plain = cls.zones.zone("plain.test", signed=False)
        cls.rules = {}
        cls.declare()
        cls.dns = cls.zones.start(rules=cls.rules, strip=cls.STRIP)

    @classmethod
    def declare(cls):
        """Puts the class's records into cls.zones and rules into cls.rules."""

    @classmethod
    def exchanger(cls, zone, domain, host, address, preference=10, tlsa=()):
        """HOST, at ADDRESS, an exchanger of DOMAIN in ZONE, with TLSA records TLSA (rdata
        texts) on port 25."""
        zone.mx(domain, host, preference).address(host, address)
        for data in tlsa:
            zone.tlsa(host, data=data)

    def run_envoi(self, recipients, timeout=None):
        """envoi delivering directly to RECIPIENTS (a string) with the zones' anchor;
        (returncode, stdout, stderr) as text."""
        args = self.envoi_args([], recipients=recipients, host=None)
        rc, out, err = dnssec_rig.run_envoi(self.net, self.zones.anchor, args,
                                            timeout=timeout or self.TIMEOUT)
        return rc, out.decode("utf-8", "surrogateescape"), err.decode("utf-8", "surrogateescape")

    def server(self, address, cert, mode="starttls", **kw):
        """An SMTP server on ADDRESS:25 presenting CERT ((cert, key); None: the namespace's)."""
        return self.net.start_server(mode, PORT, host=address, cert=cert, **kw)

    def chain(self, cert, *issuers):
        """A (cert, key) whose cert file holds CERT's leaf and then ISSUERS' certificates."""
        path = cert[0] + ".chain.pem"
        with open(path, "w", encoding="ascii") as out:
            for part in (cert[0],) + issuers:
                with open(part, encoding="ascii") as f:
                    out.write(f.read())
        return path, cert[1]

    def assertRefusedByDane(self, out, recipient, *names):
        """The summary fails RECIPIENT alone, with a reason that names DANE and NAMES."""
        self.assertTrue(out.startswith(f"Failed: {recipient} -> '"), out)
        for name in ("DANE",) + names:
            self.assertIn(name, out)

    def assertNothingSent(self, server):
        self.assertEqual(server.messages(), [])
        self.assertEqual(server.events("mail"), [])


def tlsa(cert, usage=3, selector=1, matching=1):
    return dnssec_rig.tlsa_data(cert[0] if isinstance(cert, tuple) else cert, usage, selector,
                                matching)


class ExchangerTest(DaneCase):
    @classmethod
    def declare(cls):
        net, d, p = cls.net, cls.dane, cls.plain
        unrelated = tlsa(cls.unrelated)
        x = cls.exchanger
        x(d, "ee.dane.test", "mx.ee.dane.test", "127.0.0.11", tlsa=[unrelated])
        x(d, "mismatch.dane.test", "mx1.mismatch.dane.test", "127.0.0.12", tlsa=[unrelated])
        x(d, "mismatch.dane.test", "mx2.mismatch.dane.test", "127.0.0.13", 20)
        ta = tlsa(cls.ta_ca.cert, usage=2, selector=0)
        x(d, "ta.dane.test", "mx.ta.dane.test", "127.0.0.14", tlsa=[ta])
        x(d, "ta-alone.dane.test", "mx.ta-alone.dane.test", "127.0.0.15", tlsa=[ta])
        # Certificate-authority usages only, of the namespace's own CA and certificate:
        # the server's certificate comes from neither.
        pkix = [tlsa(net.ca.cert, usage=0, selector=0), tlsa(net.cert, usage=1)]
        x(d, "pkix.dane.test", "mx.pkix.dane.test", "127.0.0.16", tlsa=pkix)
        # An unknown usage, selector and matching type: no record usable, and none that
        # would match the server's certificate if it were taken as DANE-EE.
        other = tlsa(net.cert).split()[3]
        unusable = [f"4 1 1 {other}", f"3 2 1 {other}", f"3 1 9 {other}"]
        x(d, "unusable.dane.test", "mx.unusable.dane.test", "127.0.0.17", tlsa=unusable)
        x(d, "notls.dane.test", "mx.notls.dane.test", "127.0.0.18", tlsa=[unrelated])
        cls.declare_bogus(unrelated)
        # No DANE: an unsigned zone (its records would refuse any server), a TLSA name
        # that does not exist, one that holds no TLSA.
        x(p, "plain.test", "mx.plain.test", "127.0.0.30", tlsa=[tlsa(net.cert, usage=2)])
        x(d, "nx.dane.test", "mx.nx.dane.test", "127.0.0.31")
        x(d, "nodata.dane.test", "mx.nodata.dane.test", "127.0.0.32")
        d.txt("_25._tcp.mx.nodata.dane.test", "no TLSA here")
        x(d, "swap.dane.test", "mx.swap.dane.test", "127.0.0.33", tlsa=[unrelated])
        x(d, "stall.dane.test", "mx.stall.dane.test", "127.0.0.34", tlsa=[unrelated])
        cls.rules["_25._tcp.mx.stall.dane.test 52"] = "stall"

    @classmethod
    def declare_bogus(cls, unrelated):
        """Bogus answers: the best exchanger unusable, the next one without DANE. What
        the bogus answers say would let the server's certificate (UNRELATED) through."""
        d, x = cls.dane, cls.exchanger
        signed = [tlsa(cls.net.cert)]
        x(d, "tampered.dane.test", "mx1.tampered.dane.test", "127.0.0.21", tlsa=signed)
        x(d, "tampered.dane.test", "mx2.tampered.dane.test", "127.0.0.22", 20)
        d.tamper("_25._tcp.mx1.tampered.dane.test", "TLSA", unrelated)
        # The TLSA name in a zone of its own whose signatures ended a day ago.
        x(d, "expired.dane.test", "mx1.expired.dane.test", "127.0.0.23")
        cls.zones.zone("_tcp.mx1.expired.dane.test", expired=True).tlsa(
            "mx1.expired.dane.test", data=unrelated)
        x(d, "expired.dane.test", "mx2.expired.dane.test", "127.0.0.24", 20)
        x(d, "servfail.dane.test", "mx1.servfail.dane.test", "127.0.0.25", tlsa=[unrelated])
        x(d, "servfail.dane.test", "mx2.servfail.dane.test", "127.0.0.26", 20)
        cls.rules["_25._tcp.mx1.servfail.dane.test 52"] = {"rcode": 2}
        # The address signed is not the one served.
        x(d, "bad-address.dane.test", "mx1.bad-address.dane.test", "127.0.0.99",
          tlsa=[unrelated])
        d.tamper("mx1.bad-address.dane.test", "A", "127.0.0.27")
        x(d, "bad-address.dane.test", "mx2.bad-address.dane.test", "127.0.0.28", 20)
        x(d, "lonely.dane.test", "mx.lonely.dane.test", "127.0.0.29", tlsa=signed)
        d.tamper("_25._tcp.mx.lonely.dane.test", "TLSA", unrelated)

    def test_usable_records_authenticate_the_server_by_themselves(self):
        net = self.net
        ta_leaf = rig.issue_cert(self.ta_ca, net.tmp, "ta-leaf", ["mx.ta.dane.test"])
        ta_alone = rig.issue_cert(self.ta_ca, net.tmp, "ta-alone", ["mx.ta-alone.dane.test"])
        cases = [
            # (name, domain, [(address, certificate, mode)], the index of the server
            #  that gets the message or None, names the reason must show)
            ("DANE-EE, a certificate for an unrelated name", "ee.dane.test",
             [("127.0.0.11", self.unrelated, "starttls")], 0, ()),
            ("DANE-EE mismatch, a trusted certificate: the next exchanger",
             "mismatch.dane.test", [("127.0.0.12", net.issue_cert(["mx1.mismatch.dane.test"]),
                                     "starttls"), ("127.0.0.13", None, "starttls")], 1, ()),
            ("DANE-TA, the issuer in the chain sent", "ta.dane.test",
             [("127.0.0.14", self.chain(ta_leaf, self.ta_ca.cert), "starttls")], 0, ()),
            ("DANE-TA, the issuer not sent", "ta-alone.dane.test",
             [("127.0.0.15", ta_alone, "starttls")], None, ()),
            ("usable records, no STARTTLS: no plain fallback", "notls.dane.test",
             [("127.0.0.18", None, "plain")], None, ("mx.notls.dane.test",)),
        ]
        for name, domain, servers, receiver, names in cases:
            with self.subTest(name), self.scoped_servers():
                started = [self.server(a, c, m) for a, c, m in servers]
                recipient = f"a@{domain}"

                rc, out, err = self.run_envoi(recipient)

                got = [len(s.messages()) for s in started]
                if receiver is None:
                    self.assertEqual(rc, 1)
                    self.assertRefusedByDane(out, recipient, *names)
                    self.assertNothingSent(started[0])
                    self.assertLessEqual(len(started[0].events("connect")), 1)
                    continue
                self.assertEqual((rc, out), (0, f"Succeeded: {recipient}\n"), err)
                self.assertEqual(got, [int(i == receiver) for i in range(len(started))])
                self.assertTrue(started[receiver].messages()[0].tls)
                for refused in started[:receiver]:
                    self.assertNothingSent(refused)
                if receiver == 0:
                    # The name asked for is the TLSA base name, the exchanger's.
                    self.assertEqual([e["name"] for e in started[0].events("sni")],
                                     [f"mx.{domain}"])

    def test_records_of_no_use_for_authentication_still_demand_starttls(self):
        cases = [
            # (name, domain, address, mode, delivered)
            ("only authority usages, STARTTLS: delivered unchecked", "pkix.dane.test",
             "127.0.0.16", "starttls", True),
            ("only authority usages, no STARTTLS: refused", "pkix.dane.test", "127.0.0.16",
             "plain", False),
            ("only unusable records, STARTTLS: delivered unchecked", "unusable.dane.test",
             "127.0.0.17", "starttls", True),
            ("only unusable records, no STARTTLS: refused", "unusable.dane.test",
             "127.0.0.17", "plain", False),
        ]
        for name, domain, address, mode, delivered in cases:
            with self.subTest(name), self.scoped_servers():
                # A certificate no authority here vouches for, for another name.
                server = self.server(address, self.unrelated, mode)
                recipient = f"a@{domain}"

                rc, out, err = self.run_envoi(recipient)

                if delivered:
                    self.assertEqual((rc, out), (0, f"Succeeded: {recipient}\n"), err)
                    self.assertEqual([m.tls for m in server.messages()], [True])
                    continue
                self.assertEqual(rc, 1)
                self.assertRefusedByDane(out, recipient)
                self.assertNothingSent(server)

    def test_a_bogus_or_unanswered_answer_takes_the_exchanger_out_of_use(self):
        cases = [
            # (name, domain, the DANE exchanger's address, the next one's)
            ("TLSA changed after signing", "tampered.dane.test", "127.0.0.21", "127.0.0.22"),
            ("TLSA signatures expired", "expired.dane.test", "127.0.0.23", "127.0.0.24"),
            ("TLSA answered with SERVFAIL", "servfail.dane.test", "127.0.0.25", "127.0.0.26"),
            ("the address changed after signing", "bad-address.dane.test", "127.0.0.27",
             "127.0.0.28"),
        ]
        for name, domain, first_address, next_address in cases:
            with self.subTest(name), self.scoped_servers():
                first = self.server(first_address, self.unrelated)
                second = self.server(next_address, None)

                rc, out, err = self.run_envoi(f"a@{domain}")

                self.assertEqual((rc, out), (0, f"Succeeded: a@{domain}\n"), err)
                self.assertEqual(first.events("connect"), [])
                self.assertEqual(len(second.messages()), 1)

    def test_a_recipient_left_without_an_exchanger_fails_for_dane(self):
        server = self.server("127.0.0.29", self.unrelated)

        rc, out, err = self.run_envoi("a@lonely.dane.test")

        self.assertEqual(rc, 1)
        self.assertRefusedByDane(out, "a@lonely.dane.test", "lonely.dane.test",
                                 "mx.lonely.dane.test")
        self.assertEqual(server.events("connect"), [])

    def test_without_dane_delivery_is_opportunistic_as_before(self):
        cases = [
            # (name, domain, address)
            ("an unsigned delegation", "plain.test", "127.0.0.30"),
            ("no such TLSA name, proved", "nx.dane.test", "127.0.0.31"),
            ("a TLSA name without TLSA records, proved", "nodata.dane.test", "127.0.0.32"),
        ]
        for name, domain, address in cases:
            for mode in ("plain", "starttls"):
                with self.subTest(name, mode=mode), self.scoped_servers():
                    server = self.server(address, self.unrelated, mode)

                    rc, out, err = self.run_envoi(f"a@{domain}")

                    self.assertEqual((rc, out, err), (0, f"Succeeded: a@{domain}\n", ""))
                    self.assertEqual([m.tls for m in server.messages()], [mode == "starttls"])

    def test_without_its_library_a_run_delivers_as_without_dane(self):
        # The validator's library unreadable (an empty file in its place) for this run
        # alone: records that would demand STARTTLS of a server that offers none go
        # unseen, and nothing is said of it.
        library = os.path.realpath(subprocess.run(
            ["sh", "-c", "ldconfig -p | sed -n 's/^\\s*libunbound.so.8 .* => //p'"],
            capture_output=True, text=True, check=True).stdout.split("\n")[0])
        self.assertTrue(os.path.isfile(library), library)
        hide = ["sh", "-c", 'mount --bind /dev/null "$0" && exec "$@"', library]
        server = self.server("127.0.0.11", None, "plain")
        seen = len(self.dns.queries())

        args = self.envoi_args([], recipients="a@ee.dane.test", host=None)
        rc, out, err = self.net.run(hide + dnssec_rig.anchored(self.zones.anchor) +
                                    [rig.envoi_binary()] + args, timeout=self.TIMEOUT)

        self.assertEqual((rc, out, err), (0, b"Succeeded: a@ee.dane.test\n", b""))
        self.assertEqual([m.tls for m in server.messages()], [False])
        self.assertNotIn("48", [t for _, _, t in self.dns.queries()[seen:]])
        self.assertTrue(os.path.getsize(library) > 0)

    def test_no_session_lets_a_changed_certificate_through(self):
        # The first handshake shows the certificate of the records; from then on the
        # server shows another that a check by authority and name would take, with the
        # same ticket keys.
        trusted = self.net.issue_cert(["mx.swap.dane.test"])
        server = self.server("127.0.0.33", self.unrelated, swap_cert=trusted)

        rc, out, err = self.run_envoi("a@swap.dane.test; b@swap.dane.test")

        self.assertEqual(rc, 1, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "Succeeded: a@swap.dane.test", out)
        self.assertRefusedByDane(lines[1], "b@swap.dane.test")
        self.assertEqual([m.rcpt_tos for m in server.messages()], [["a@swap.dane.test"]])
        self.assertEqual(len(server.events("mail")), 1)
        self.assertFalse(any(e["resumed"] for e in server.events("starttls")))

    def test_a_stop_during_validation_gives_the_summary(self):
        server = self.server("127.0.0.34", self.unrelated)
        seen = len(self.dns.queries())
        envoi = self.start_envoi(recipients="a@stall.dane.test", host=None,
                                 prefix=dnssec_rig.anchored(self.zones.anchor))
        # The signal comes once the TLSA question hangs on its TCP connection.
        self.assertTrue(rig.wait_for(lambda: ("tcp", "_25._tcp.mx.stall.dane.test", "52")
                                     in self.dns.queries()[seen:], 10), self.dns.queries())
        envoi.send_signal(signal.SIGTERM)
        try:
            out, err = envoi.communicate(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail(f"no summary within {STOP_SECONDS} s of the signal")
        self.assertEqual((envoi.returncode, out.decode(), err.decode()),
                         (1, "Failed: a@stall.dane.test -> 'Interrupted'\n", ""))
        self.assertEqual(server.events("connect"), [])


class MtaStsTest(DaneCase):
    """mx1 has usable TLSA records and is not in the policy; mx2 is, without DANE."""

    @classmethod
    def declare(cls):
        d, p = cls.dane, cls.plain
        unrelated = [tlsa(cls.unrelated)]
        for zone, domain, policy_address in ((d, "sts.dane.test", "127.0.0.45"),
                                             (p, "sts.plain.test", "127.0.0.46")):
            zone.mx(domain, "mx1.sts.dane.test", 10).mx(domain, "mx2.sts.dane.test", 20)
            zone.mta_sts(domain, policy_address)
        d.address("mx1.sts.dane.test", "127.0.0.41").tlsa("mx1.sts.dane.test", data=unrelated[0])
        d.address("mx2.sts.dane.test", "127.0.0.42")

    def test_dane_outranks_the_policy_only_where_the_mx_answer_is_secure(self):
        policy = sts_rig.policy_text(["mx2.sts.dane.test"])
        cases = [
            # (name, domain, its policy host's address, the server that gets the message)
            ("a secure MX: DANE decides", "sts.dane.test", "127.0.0.45", 0),
            ("an MX not signed: the policy's mx decides", "sts.plain.test", "127.0.0.46", 1),
        ]
        for name, domain, policy_address, receiver in cases:
            with self.subTest(name), self.scoped_servers():
                servers = [self.server("127.0.0.41", self.unrelated),
                           self.server("127.0.0.42", self.net.issue_cert(["mx2.sts.dane.test"]))]
                host = sts_rig.start_policy_server(
                    self.net, policy, host=policy_address,
                    cert=sts_rig.policy_cert(self.net, domain))

                rc, out, err = self.run_envoi(f"a@{domain}")

                self.assertEqual((rc, out), (0, f"Succeeded: a@{domain}\n"), err)
                self.assertEqual(len(host.fetches()), 1)
                self.assertEqual([len(s.messages()) for s in servers],
                                 [int(receiver == 0), int(receiver == 1)])
                self.assertTrue(servers[receiver].messages()[0].tls)
                if receiver == 1:
                    self.assertEqual(servers[0].events("connect"), [])


class StrippedPathTest(DaneCase):
    STRIP = True

    @classmethod
    def declare(cls):
        cls.exchanger(cls.dane, "ee.dane.test", "mx.ee.dane.test", "127.0.0.11",
                      tlsa=[tlsa(cls.unrelated)])

    def test_a_path_that_strips_dnssec_leaves_delivery_as_without_dane(self):
        # Records that would demand STARTTLS of a server that offers none.
        server = self.server("127.0.0.11", None, "plain")

        rc, out, err = self.run_envoi("a@ee.dane.test")

        self.assertEqual((rc, out, err), (0, "Succeeded: a@ee.dane.test\n", ""))
        self.assertEqual([m.tls for m in server.messages()], [False])
        # The validator did ask, and got nothing it could validate.
        self.assertIn(("udp", "", "48"), [(p, n.strip("."), t) for p, n, t in
                                          self.dns.queries()])


# Hostile answers, each in the signed zone, so that the validator reads all of them.
TLSA_RECORDS = 1300  # about 60 kB: as many as one message over TCP holds
SECURE_RECORDS = 500  # a set the validator still takes as secure
ADDRESSES = 3800     # likewise
CHAIN = 100          # aliases from the exchanger's name to its address
GUARD = 30           # seconds, then SIGKILL
MEMORY_LIMIT = 512 * MiB  # the address space a run may reserve
PEAK_LIMIT = 64 * MiB     # the memory it may touch


class HostileAnswerTest(DaneCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # One try of one second: the deadline is its floor of five seconds.
        with open(os.path.join(cls.net.etc_dir, "resolv.conf"), "w", encoding="ascii") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")

    @classmethod
    def declare(cls):
        d = cls.dane
        cls.exchanger(d, "many.dane.test", "mx.many.dane.test", "127.0.0.51")
        for i in range(TLSA_RECORDS):
            d.tlsa("mx.many.dane.test", data=f"3 1 1 {i:064x}")
        d.tlsa("mx.many.dane.test", cls.unrelated[0])
        cls.exchanger(d, "several.dane.test", "mx.several.dane.test", "127.0.0.54")
        for i in range(SECURE_RECORDS):
            d.tlsa("mx.several.dane.test", data=f"3 1 1 {i:064x}")
        d.tlsa("mx.several.dane.test", cls.unrelated[0])
        d.mx("huge.dane.test", "mx.huge.dane.test")
        d.address("mx.huge.dane.test", "127.0.0.52",
                  *(f"127.2.{i // 250}.{i % 250 + 1}" for i in range(ADDRESSES)))
        d.tlsa("mx.huge.dane.test", cls.unrelated[0])
        d.mx("chain.dane.test", "mx.chain.dane.test")
        links = ["mx.chain.dane.test"] + [f"{i}.chain.dane.test" for i in range(1, CHAIN)]
        for name, target in zip(links, links[1:] + ["end.chain.dane.test"]):
            d.cname(name, target)
        d.address("end.chain.dane.test", "127.0.0.53")
        d.tlsa("end.chain.dane.test", cls.unrelated[0])

    def run_guarded(self, recipient):
        """envoi delivering to RECIPIENT under the address space limit, killed after
        GUARD seconds; (seconds taken, its peak resident memory in bytes, stdout text)."""
        def guard():
            rig.die_with_parent()
            if not SANITIZED:
                resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
        argv = dnssec_rig.anchored(self.zones.anchor) + [rig.envoi_binary()] + \
            self.envoi_args([], recipients=recipient, host=None)
        begun = time.monotonic()
        proc = subprocess.Popen(self.net.netns_cmd(argv), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=rig.clean_env(), preexec_fn=guard)
        killer = threading.Timer(GUARD, proc.kill)
        killer.start()
        try:
            with proc.stdout:
                out = proc.stdout.read()
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            killer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        taken = time.monotonic() - begun
        self.assertNotEqual(proc.returncode, -signal.SIGKILL, f"killed after {GUARD} s")
        return taken, usage.ru_maxrss * 1024, out.decode(errors="replace")

    def test_hostile_answers_end_in_time_and_in_little_memory(self):
        any_end = r"(Succeeded: a@{0}|Failed: a@{0} -> .*)"
        cases = [
            # (name, domain, the exchanger's address, the summary it must end with)
            ("thousands of TLSA records", "many.dane.test", "127.0.0.51", any_end),
            ("hundreds of TLSA records, one that matches", "several.dane.test", "127.0.0.54",
             "Succeeded: a@{0}"),
            ("a huge address set", "huge.dane.test", "127.0.0.52", any_end),
            ("a long alias chain from the exchanger's name", "chain.dane.test", "127.0.0.53",
             any_end),
        ]
        for name, domain, address, summary in cases:
            with self.subTest(name), self.scoped_servers():
                self.server(address, self.unrelated)

                taken, peak, out = self.run_guarded(f"a@{domain}")

                self.assertRegex(out, "^" + summary.format(re.escape(domain)) + "\n$")
                if not SANITIZED:
                    self.assertLess(peak, PEAK_LIMIT, f"{peak / MiB:.1f} MiB in {taken:.1f} s")


if __name__ == "__main__":
    unittest.main()
