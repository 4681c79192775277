"""End-to-end: what the receiving server sees and what the sender's administrator reads:
the server's own reason on the diagnostic line, no login after a refused or broken
STARTTLS, the greeting name, a --host that can only name a host."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402

USER, PASSWORD = "joe", "open sesame"
SEND_ERROR = rig.curl_strerror(rig.CURLE_SEND_ERROR)
LOGIN_DENIED = rig.curl_strerror(rig.CURLE_LOGIN_DENIED)
TLS_REFUSED = rig.curl_strerror(rig.CURLE_USE_SSL_FAILED)
WEIRD_REPLY = rig.curl_strerror(8)      # CURLE_WEIRD_SERVER_REPLY
BAD_URL = rig.curl_strerror(3)          # CURLE_URL_MALFORMAT
SSL_CONNECT = rig.curl_strerror(35)     # CURLE_SSL_CONNECT_ERROR


class ServerReasonTest(e2e_base.EnvoiCase):
    def test_the_diagnostic_line_carries_the_servers_reply_and_the_summary_libcurls_text(self):
        def refused_rcpt():
            self.net.start_server("plain", 25, refuse=["a@x.test"])
            return []

        def refused_login():
            self.net.start_server("plain", 25, auth=(USER, "other"))
            return ["--user", USER, "--password", PASSWORD]

        def refused_message():
            faults.start_faulty_server(self.net, 25, stage="dot", action="reply", code=554)
            return []

        def refused_greeting():
            faults.start_faulty_server(self.net, 25, stage="greeting", action="reply", code=421)
            return []

        cases = [  # (name, server, summary reason, words of the reply on the diagnostic line)
            ("550 at RCPT", refused_rcpt, SEND_ERROR,
             "550 5.1.1 <a@x.test>: Recipient address rejected"),
            ("535 at AUTH", refused_login, LOGIN_DENIED, "535 5.7.8 Authentication credentials"),
            ("554 after the final dot", refused_message, WEIRD_REPLY, "554 fault injected"),
            ("421 at the greeting", refused_greeting, WEIRD_REPLY, "421 fault injected"),
        ]
        for name, start, reason, reply in cases:
            with self.subTest(name), self.scoped_servers():
                extra = start()
                rc, out, err = self.envoi(*extra)
                self.assertEqual((rc, out), (1, f"Failed: a@x.test -> '{reason}'\n"), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(reply, err)
                self.assertNotIn(PASSWORD, err)


class NoLoginInTheClearTest(e2e_base.EnvoiCase):
    def test_a_refused_or_broken_upgrade_gets_no_login(self):
        # Bytes that are no TLS may reach libcurl with the 220 or after it.
        for name, action, reasons in (("454 to STARTTLS", "reply", {TLS_REFUSED}),
                                      ("no TLS after 220", "garbage", {SSL_CONNECT, WEIRD_REPLY})):
            with self.subTest(name), self.scoped_servers():
                server = faults.start_faulty_server(self.net, 587, stage="starttls", action=action,
                                                    code=454, offer_auth=True)
                rc, out, err = self.envoi("--port", "587", "--user", USER,
                                          "--password", PASSWORD)
                self.assertEqual(rc, 1)
                self.assertIn(out, {f"Failed: a@x.test -> '{r}'\n" for r in reasons}, err)
                self.assertEqual(server.auth_attempts(), 0)
                self.assertEqual(server.accepted(), [])

    def test_a_server_without_starttls_still_gets_the_login(self):
        server = self.net.start_server("plain", 587, auth=(USER, PASSWORD))
        rc, out, err = self.envoi("--port", "587", "--user", USER, "--password", PASSWORD)
        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\n", ""))
        self.assertEqual([(a["login"], a["tls"]) for a in server.auth_attempts()],
                         [([USER, PASSWORD], False)])


class HostTest(e2e_base.EnvoiCase):
    def test_a_host_that_is_no_host_fails_every_recipient_before_any_connection(self):
        server = self.net.start_server("plain", 25)
        for host in ("127.0.0.1:25/", "bob:s3cr3t@127.0.0.1", "127.0.0.1/x", "local host"):
            with self.subTest(host=host):
                rc, out, err = self.envoi(host=host, recipients="a@x.test;b@x.test")
                self.assertEqual((rc, out), (1, f"Failed: a@x.test -> '{BAD_URL}'; "
                                                f"b@x.test -> '{BAD_URL}'\n"))
                self.assertEqual(len(err.splitlines()), 2, err)
                self.assertNotIn("s3cr3t", err)
        self.assertEqual(server.events("connect"), [])

    def test_an_ipv6_address_in_brackets_is_a_host(self):
        self.net.start_server("plain", 25, host="::1")
        self.assertEqual(self.envoi(host="[::1]"), (0, "Succeeded: a@x.test\n", ""))


class GreetingNameTest(e2e_base.EnvoiCase):
    ARGS = ["--sender", "s@origin.test", "--recipient", "a@x.test", "--host", "127.0.0.1"]

    def greeting(self, hosts_line, sender="s@origin.test"):
        hosts = os.path.join(self.net.etc_dir, "hosts")
        self.addCleanup(rig.write_text, hosts, rig.HOSTS)
        rig.write_text(hosts, "127.0.0.1 localhost\n" + hosts_line)
        server = self.net.start_server("plain", 25)
        args = ["--sender", sender] + self.ARGS[2:]
        self.assertEqual(e2e_base.run_as_host(self.net, "shorty", args),
                         (0, b"Succeeded: a@x.test\n", b""))
        return [e["hostname"] for e in server.events("ehlo")]

    def test_the_machines_qualified_name_greets(self):
        self.assertEqual(self.greeting("10.9.9.9 shorty.client.test shorty\n"),
                         ["shorty.client.test"])

    def test_without_a_qualified_host_name_the_senders_domain_greets(self):
        self.assertEqual(self.greeting(""), ["origin.test"])

    def test_with_no_qualified_name_at_all_the_machines_address_greets(self):
        self.assertEqual(self.greeting("10.9.9.9 shorty\n", "s@localhost"), ["[10.9.9.9]"])

    def test_with_no_name_and_no_address_the_loopback_literal_greets(self):
        self.assertEqual(self.greeting("", "s@localhost"), ["[127.0.0.1]"])


if __name__ == "__main__":
    unittest.main()
