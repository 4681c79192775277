"""End-to-end: direct delivery under the recipient domain's MTA-STS policy, found through
a real DNS server (its _mta-sts TXT record) and fetched from the domain's policy host over
HTTPS. An enforced policy keeps only the exchangers it names and demands verified TLS on
them; a testing one delivers and says what enforce would refuse; a policy that cannot be
had, whatever its host does, is no policy, and so is a TXT answer near the size limit of a
DNS message unless it holds exactly one valid record."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import dns_rig  # noqa: E402
import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402
import sts_rig  # noqa: E402

PORT = 2525
RECORD = "v=STSv1; id=20270102"
STOP_SECONDS = 2  # a stop is heard within a second; the process is killed after this


def policy(mode, *mx):
    return "version: STSv1\r\nmode: %s\r\n%smax_age: 86400\r\n" % (
        mode, "".join(f"mx: {m}\r\n" for m in mx))


# domain: (its exchanger's address, the policy host's address, TXT records)
DOMAINS = {
    "enforced.test": ("127.0.0.21", "127.0.0.41", [RECORD]),
    "testing.test": ("127.0.0.22", "127.0.0.42", [RECORD]),
    "two-records.test": ("127.0.0.23", "127.0.0.43", [RECORD, "v=STSv1; id=2"]),
    "no-record.test": ("127.0.0.24", "127.0.0.44", []),
}
HOSTS, MX, TXT = {}, [], []
for _domain, (_mx, _policy_host, _records) in DOMAINS.items():
    HOSTS[f"mx.{_domain}"] = _mx
    HOSTS[f"mta-sts.{_domain}"] = _policy_host
    MX.append((_domain, f"mx.{_domain}", 10))
    TXT += [(f"_mta-sts.{_domain}", record) for record in _records]
# A domain of two exchangers, mx1 before mx2, both in its testing policy's mx.
TWO_MX = "two-mx.test"
TWO_MX_ADDRESSES = {f"mx1.{TWO_MX}": "127.0.0.25", f"mx2.{TWO_MX}": "127.0.0.26"}
HOSTS.update(TWO_MX_ADDRESSES)
HOSTS[f"mta-sts.{TWO_MX}"] = "127.0.0.45"
MX += [(TWO_MX, f"mx1.{TWO_MX}", 10), (TWO_MX, f"mx2.{TWO_MX}", 20)]
TXT.append((f"_mta-sts.{TWO_MX}", RECORD))


class StsCase(e2e_base.EnvoiCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dns = cls.net.start_dns(hosts=HOSTS, mx=MX, txt=TXT)

    def exchanger(self, domain, mode="starttls", cert_names=None):
        """The SMTP server of DOMAIN's exchanger; its certificate for CERT_NAMES (default:
        the exchanger's own name)."""
        names = cert_names or [f"mx.{domain}"]
        return self.net.start_server(mode, PORT, host=DOMAINS[domain][0],
                                     cert=self.net.issue_cert(names))

    def policy_host(self, domain, text, **kw):
        kw.setdefault("cert", self.net.issue_cert([f"mta-sts.{domain}"]))
        return sts_rig.start_policy_server(self.net, text, host=HOSTS[f"mta-sts.{domain}"], **kw)

    def send(self, *recipients):
        return self.envoi("--port", str(PORT), host=None, recipients="; ".join(recipients))


class EnforceTest(StsCase):
    def test_an_enforced_policy_takes_only_its_exchangers_over_verified_tls(self):
        domain = "enforced.test"
        cases = [
            # (name, the policy's mx, exchanger's mode, its certificate's names, delivered)
            ("a matching exchanger, verified TLS", [f"mx.{domain}"], "starttls", None, True),
            ("a wildcard that matches", [f"*.{domain}"], "starttls", None, True),
            ("no exchanger matches", ["mx.elsewhere.test"], "starttls", None, False),
            ("a wildcard of two labels", ["*.test"], "starttls", None, False),
            ("no STARTTLS offered", [f"mx.{domain}"], "plain", None, False),
            ("a certificate for another name", [f"mx.{domain}"], "starttls",
             ["mail.test"], False),
        ]
        for name, mx, mode, cert_names, delivered in cases:
            with self.subTest(name), self.scoped_servers():
                server = self.exchanger(domain, mode, cert_names)
                host = self.policy_host(domain, policy("enforce", *mx))

                rc, out, err = self.send(f"a@{domain}", f"b@{domain}")

                # One fetch for the domain's two recipients.
                self.assertEqual(len(host.fetches()), 1)
                if delivered:
                    self.assertEqual((rc, out, err),
                                     (0, f"Succeeded: a@{domain}; b@{domain}\n", ""))
                    self.assertEqual([m.tls for m in server.messages()], [True, True])
                    continue
                self.assertEqual(rc, 1)
                self.assertTrue(out.startswith(f"Failed: a@{domain} -> '"), out)
                self.assertEqual(server.messages(), [])
                # Nothing goes in the clear: no MAIL at all.
                self.assertEqual(server.events("mail"), [])
                if "matches" in name:
                    reason = f"MTA-STS policy of {domain} allows none of its exchangers"
                    self.assertEqual(out, f"Failed: a@{domain} -> '{reason}'; "
                                          f"b@{domain} -> '{reason}'\n")
                    self.assertEqual(server.events("connect"), [])


class TestingAndNoPolicyTest(StsCase):
    def test_testing_delivers_and_says_what_enforce_would_refuse(self):
        domain = "testing.test"
        prefix = f"MTA-STS policy of {domain} (testing): enforce would refuse mx.{domain}: "
        cases = [
            # (name, the policy's mx, exchanger's mode, its certificate's names, TLS,
            #  the note's end or None for no note)
            ("not in the policy's mx", "mx.elsewhere.test", "plain", None, False,
             "not in the policy's mx"),
            ("in mx, verified TLS", f"mx.{domain}", "starttls", None, True, None),
            ("in mx, no STARTTLS", f"mx.{domain}", "plain", None, False,
             "it offers no STARTTLS"),
            ("in mx, a certificate for another name", f"mx.{domain}", "starttls",
             ["mail.test"], True, "its certificate does not verify (hostname mismatch)"),
        ]
        for name, mx, mode, cert_names, tls, note in cases:
            with self.subTest(name), self.scoped_servers():
                server = self.exchanger(domain, mode, cert_names)
                self.policy_host(domain, policy("testing", mx))

                rc, out, err = self.send(f"a@{domain}", f"b@{domain}")

                self.assertEqual((rc, out), (0, f"Succeeded: a@{domain}; b@{domain}\n"), err)
                # One line per recipient.
                self.assertEqual(err, "" if note is None else (prefix + note + "\n") * 2)
                self.assertEqual([m.tls for m in server.messages()], [tls, tls])

    def test_the_note_blames_each_exchanger_for_its_own_connections_only(self):
        mx1, mx2 = TWO_MX_ADDRESSES
        prefix = f"MTA-STS policy of {TWO_MX} (testing): enforce would refuse "
        cases = [
            # (name, envoi's arguments, how mx1 fails its STARTTLS, mx2's mode, delivered
            #  by mx2, the note's end)
            # The broken upgrade's plain retry finds mx1 busy: mx1's last connection lacked
            # nothing, its first did.
            ("mx1's upgrade breaks, its plain retry gets 421", [],
             dict(action="garbage", busy_from=2), "starttls", True,
             f"{mx1}: its TLS upgrade failed"),
            # After mx1's refused upgrade mx2, which offers no STARTTLS, gets no login in the
            # clear: mx1's failure ends the recipient, but mx2 lacked something else.
            ("a login: mx1 refuses the upgrade, mx2 offers no STARTTLS",
             ["--user", "joe", "--password", "pw"], dict(action="reply", code=454), "plain",
             False, f"{mx1}: its TLS upgrade failed; {mx2}: it offers no STARTTLS"),
        ]
        for name, args, fault, mode, delivered, note in cases:
            with self.subTest(name), self.scoped_servers():
                first = faults.start_faulty_server(self.net, PORT, host=TWO_MX_ADDRESSES[mx1],
                                                   stage="starttls", **fault)
                second = self.net.start_server(mode, PORT, host=TWO_MX_ADDRESSES[mx2],
                                               cert=self.net.issue_cert([mx2]))
                self.policy_host(TWO_MX, policy("testing", mx1, mx2))

                rc, out, err = self.envoi("--port", str(PORT), *args, host=None,
                                          recipients=f"a@{TWO_MX}")

                self.assertEqual(first.verbs().count("MAIL"), 0)
                self.assertEqual(first.connections(), 2 if delivered else 1)
                # The note is the recipient's last line, and its only one of the policy.
                lines = err.splitlines()
                self.assertEqual([line for line in lines if "MTA-STS" in line],
                                 [prefix + note], err)
                self.assertEqual(lines[-1], prefix + note)
                if delivered:
                    self.assertEqual((rc, out, err), (0, f"Succeeded: a@{TWO_MX}\n",
                                                      prefix + note + "\n"))
                    self.assertEqual([m.tls for m in second.messages()], [True])
                    continue
                self.assertEqual(rc, 1)
                self.assertTrue(out.startswith(f"Failed: a@{TWO_MX} -> '"), out)
                self.assertEqual(second.events("mail"), [])

    def test_a_policy_that_cannot_be_had_is_no_policy(self):
        domain = "enforced.test"
        refusing = policy("enforce", "mx.elsewhere.test")
        cases = [
            # (name, the policy host's settings)
            ("its certificate does not verify", dict(cert=self.net.issue_cert(
                [f"mta-sts.{domain}"], trusted=False))),
            ("a certificate for another name", dict(cert=self.net.issue_cert(["mail.test"]))),
            ("status 404", dict(mode="status", status=404)),
            ("a redirect", dict(mode="redirect")),
            ("text/html", dict(mode="content-type")),
            ("an endless body", dict(mode="endless")),
            ("10 MiB", dict(mode="huge")),
            ("a policy that does not parse", dict(text="version: STSv1\r\nmode: enforce\r\n")),
        ]
        for name, settings in cases:
            with self.subTest(name), self.scoped_servers():
                server = self.exchanger(domain, "plain")
                text = settings.pop("text", refusing)
                self.policy_host(domain, text, **settings)

                rc, out, err = self.send(f"a@{domain}")

                self.assertEqual((rc, out, err), (0, f"Succeeded: a@{domain}\n", ""))
                self.assertEqual(len(server.messages()), 1)

    def test_an_http2_only_policy_host_gives_no_policy_and_a_stop_is_heard(self):
        # The host floods frames that carry no data, which an HTTP/2 client would read
        # for ever; the fetch offers HTTP/1.1 alone and gets nothing it can read.
        domain = "enforced.test"
        for frames in ("empty-data", "padding", "priority"):
            for stopped in (False, True):
                with self.subTest(frames=frames, stopped=stopped), self.scoped_servers():
                    server = self.exchanger(domain, "plain")
                    host = self.policy_host(domain, policy("enforce", "mx.elsewhere.test"),
                                            mode="h2", frames=frames)

                    if stopped:
                        out = self.stop_once_fetched(host, f"a@{domain}")
                        self.assertIn(out, (f"Succeeded: a@{domain}\n",
                                            f"Failed: a@{domain} -> 'Interrupted'\n"))
                    else:
                        # Under the run's kill timer: a fetch that spins fails the test.
                        rc, out, err = self.send(f"a@{domain}")
                        self.assertEqual((rc, out, err), (0, f"Succeeded: a@{domain}\n", ""))
                        self.assertEqual(len(server.messages()), 1)
                    # No connection's ALPN chose HTTP/2 (a stop may come before the
                    # handshake's end).
                    alpn = [e["alpn"] for e in host.events("tls")]
                    self.assertEqual(alpn, [None] * len(alpn) if stopped else [None])
                    self.assertEqual(host.events("h2-request"), [])

    def stop_once_fetched(self, host, recipient):
        """envoi's summary when a SIGTERM comes half a second after HOST's first TLS
        handshake; the test fails when it does not come within STOP_SECONDS."""
        envoi = self.start_envoi("--port", str(PORT), host=None, recipients=recipient)
        self.assertTrue(rig.wait_for(lambda: host.events("tls"), 10))
        time.sleep(0.5)
        envoi.send_signal(signal.SIGTERM)
        try:
            out, _ = envoi.communicate(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail(f"no summary within {STOP_SECONDS} s of the signal")
        return out.decode()

    def test_no_record_or_two_records_mean_no_fetch(self):
        for domain in ("no-record.test", "two-records.test"):
            with self.subTest(domain), self.scoped_servers():
                server = self.exchanger(domain, "plain")
                host = self.policy_host(domain, policy("enforce", "mx.elsewhere.test"))

                rc, out, err = self.send(f"a@{domain}", f"b@{domain}")

                self.assertEqual((rc, out, err), (0, f"Succeeded: a@{domain}; b@{domain}\n", ""))
                self.assertEqual(host.fetches(), [])
                self.assertEqual(len(server.messages()), 2)
                # One TXT query for the domain's two recipients.
                asked = [line for line in self.dns.log().splitlines()
                         if f"query[TXT] _mta-sts.{domain}" in line]
                self.assertEqual(len(asked), 1, asked)


class SharedExchangerTest(e2e_base.EnvoiCase):
    """Two domains with one exchanger, whose certificate is for another name: one domain
    enforces its policy, the other tests it."""

    EXCHANGER = ("mx.shared.test", "127.0.0.31")
    DOMAINS = {"strict.test": ("enforce", "127.0.0.51"), "lax.test": ("testing", "127.0.0.52")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        hosts = dict([cls.EXCHANGER] + [(f"mta-sts.{d}", a) for d, (_, a) in cls.DOMAINS.items()])
        cls.net.start_dns(hosts=hosts, mx=[(d, cls.EXCHANGER[0], 10) for d in cls.DOMAINS],
                          txt=[(f"_mta-sts.{d}", RECORD) for d in cls.DOMAINS])

    def start_servers(self):
        for domain, (mode, address) in self.DOMAINS.items():
            sts_rig.start_policy_server(self.net, policy(mode, self.EXCHANGER[0]), host=address,
                                        cert=sts_rig.policy_cert(self.net, domain))
        # TLS 1.2: the session comes with the handshake, before libcurl checks the name.
        return self.net.start_server("starttls", PORT, host=self.EXCHANGER[1], tls12=True,
                                     cert=self.net.issue_cert(["mail.test"]))

    def test_the_enforced_handshake_leaves_no_session_to_verify_the_tested_one(self):
        server = self.start_servers()

        rc, out, err = self.envoi("--port", str(PORT), host=None,
                                  recipients="a@strict.test; b@lax.test")

        bad = rig.curl_strerror(rig.CURLE_PEER_FAILED_VERIFICATION)
        self.assertEqual((rc, out), (1, f"Succeeded: b@lax.test\nFailed: a@strict.test -> '{bad}'\n"))
        self.assertEqual(err.splitlines(), [
            "SSL: no alternative certificate subject name matches target host name "
            "'mx.shared.test'",
            "MTA-STS policy of lax.test (testing): enforce would refuse mx.shared.test: "
            "its certificate does not verify (hostname mismatch)"])
        self.assertEqual([e["resumed"] for e in server.events("starttls")], [False, False])
        self.assertEqual([m.rcpt_tos for m in server.messages()], [["b@lax.test"]])

    def test_without_a_certificate_store_the_policy_is_lost_but_tls_is_kept(self):
        server = self.start_servers()

        with self.namespace_bundle(None):
            rc, out, err = self.envoi("--port", str(PORT), host=None, recipients="a@strict.test")

        # The policy cannot be fetched, so there is none: the exchanger is tried as without
        # one, over TLS that is not verified, and standard error says why, once.
        self.assertEqual((rc, out, err), (
            0, "Succeeded: a@strict.test\n",
            "Certificate store not loaded (error setting certificate file: "
            "/etc/ssl/certs/ca-certificates.crt): no certificate can be verified; TLS that is "
            "not demanded goes on unverified\n"))
        self.assertEqual([m.tls for m in server.messages()], [True])


def txt_strings(text):
    """TEXT as the character-strings of one TXT record, 255 bytes at most each."""
    return [text[i:i + 255] for i in range(0, len(text), 255)]


def filler(i):
    """A TXT record of about 1 KB that is no MTA-STS record."""
    return txt_strings(f"filler-{i:02d}=" + "x" * 1000)


# domain: (TXT records of _mta-sts.DOMAIN, whether its policy is taken). Every answer is
# far longer than a UDP answer may be, so the resolver asks again over TCP.
HUGE = {
    # 60 valid records of 1 KB each (62 KB): more than one means no policy.
    "several.test": ([txt_strings(f"v=STSv1; id={i}; pad=" + "x" * 1000) for i in range(60)],
                     False),
    # One record of 240 strings (61 KB) that starts as a valid one but goes on outside the
    # grammar.
    "broken.test": ([txt_strings(RECORD + " x" * 30500)], False),
    # The one valid record among 59 that are no MTA-STS records (61 KB).
    "one-valid.test": ([filler(i) for i in range(30)] + [[RECORD]]
                       + [filler(i) for i in range(30, 59)], True),
    # The same with 64 others: 65,736 bytes, more than a DNS message can hold, so the
    # server sends the answer cut even over TCP and there is none.
    "too-big.test": ([[RECORD]] + [filler(i) for i in range(64)], False),
}


class HugeTxtAnswerTest(e2e_base.EnvoiCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rules = {}
        for n, (domain, (records, _)) in enumerate(HUGE.items()):
            txt_name = f"_mta-sts.{domain}"
            rules[f"{txt_name} TXT"] = {"answer": [[txt_name, "TXT", r] for r in records]}
            rules[f"{domain} MX"] = {"answer": [[domain, "MX", [10, f"mx.{domain}"]]]}
            for host, address in ((f"mx.{domain}", f"127.0.0.{21 + n}"),
                                  (f"mta-sts.{domain}", f"127.0.0.{41 + n}")):
                rules[f"{host} A"] = {"answer": [[host, "A", address]]}
                rules[f"{host} AAAA"] = {"answer": []}
        cls.dns = dns_rig.start_script_dns(cls.net, rules)

    def test_a_txt_answer_near_the_message_limit_gives_a_policy_only_with_one_record(self):
        reason = "MTA-STS policy of one-valid.test allows none of its exchangers"
        note = ("MTA-STS policy of one-valid.test (enforce) allows none of mx.one-valid.test "
                "(mx: mx.elsewhere.test)\n")
        for n, (domain, (_, taken)) in enumerate(HUGE.items()):
            with self.subTest(domain), self.scoped_servers():
                server = self.net.start_server("plain", PORT, host=f"127.0.0.{21 + n}")
                host = sts_rig.start_policy_server(
                    self.net, policy("enforce", "mx.elsewhere.test"), host=f"127.0.0.{41 + n}",
                    cert=sts_rig.policy_cert(self.net, domain))

                # Under the run's kill timer: a hang fails the test.
                rc, out, err = self.envoi("--port", str(PORT), host=None,
                                          recipients=f"a@{domain}; b@{domain}")

                # One lookup for both recipients: cut over UDP, then asked over TCP.
                self.assertEqual([q for q in self.dns.queries() if q[1] == f"_mta-sts.{domain}"],
                                 [("udp", f"_mta-sts.{domain}", "TXT"),
                                  ("tcp", f"_mta-sts.{domain}", "TXT")])
                self.assertEqual(len(host.fetches()), 1 if taken else 0)
                if taken:
                    self.assertEqual((rc, out, err),
                                     (1, f"Failed: a@{domain} -> '{reason}'; "
                                         f"b@{domain} -> '{reason}'\n", note * 2))
                    self.assertEqual(server.events("connect"), [])
                    continue
                self.assertEqual((rc, out, err), (0, f"Succeeded: a@{domain}; b@{domain}\n", ""))
                self.assertEqual(len(server.messages()), 2)


if __name__ == "__main__":
    unittest.main()
