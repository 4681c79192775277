"""End-to-end: which servers a recipient costs. Every address of a name is tried in turn
while nothing can have been stored, within five addresses and two greeted sessions per
recipient; names without address are asked for once per run; a login never goes out in
the clear once STARTTLS showed in any spelling; an address whose local part is not ASCII
goes only to a server that offers SMTPUTF8 in the spelling libcurl acts on; a line that is
no SMTP reply ends the transfer at once."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import faults  # noqa: E402
import rig  # noqa: E402

PORT = 2525
USE_SSL_FAILED = rig.curl_strerror(rig.CURLE_USE_SSL_FAILED)
NO_UPPER_CASE_STARTTLS = "Server does not offer STARTTLS in upper case: 127.0.0.1"


def dns_queries(dns, kind, name):
    """How many KIND (A, MX, ...) queries for NAME the DNS server saw."""
    return sum(1 for line in dns.log().splitlines() if f"query[{kind}] {name} " in line)


class AddressesTest(e2e_base.EnvoiCase):
    RECIPIENTS = "to@x.test"

    def test_a_name_with_several_addresses_moves_on_to_the_next(self):
        # 127.0.0.2 takes no connection; the relay's next address does.
        self.net.start_dns(hosts={"relay.test": ["127.0.0.2", "127.0.0.3"]})
        live = self.net.start_server("plain", PORT, host="127.0.0.3")
        rc, out, err = self.envoi("--port", str(PORT), host="relay.test",
                                  recipients="a@x.test;b@x.test")
        self.assertEqual((rc, out), (0, "Succeeded: a@x.test; b@x.test\n"), err)
        self.assertEqual(len(live.messages()), 2)

    def test_at_most_five_addresses_per_recipient(self):
        # Six exchangers, best first: five take no connection, the sixth would.
        hosts = {f"mx{i}.wide.test": f"127.0.0.{10 + i}" for i in range(1, 7)}
        mx = [("wide.test", name, 10 * i) for i, name in enumerate(hosts, start=1)]
        dns = self.net.start_dns(hosts=hosts, mx=mx)
        sixth = self.net.start_server("plain", PORT, host="127.0.0.16")
        rc, out, err = self.envoi("--port", str(PORT), host=None, recipients="to@wide.test")
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(out, f"Failed: to@wide.test -> "
                              f"'{rig.curl_strerror(rig.CURLE_COULDNT_CONNECT)}'\n")
        self.assertEqual(sixth.events("connect"), [])
        self.assertEqual(dns_queries(dns, "A", "mx5.wide.test"), 1)
        self.assertEqual(dns_queries(dns, "A", "mx6.wide.test"), 0)

    def test_at_most_two_greeted_sessions_per_recipient(self):
        # TLS is demanded and no exchanger offers it: each greets and fails TLS.
        hosts = {f"mx{i}.plain.test": f"127.0.0.{20 + i}" for i in range(1, 4)}
        self.net.start_dns(hosts=hosts,
                           mx=[("plain.test", name, 10 * i) for i, name in
                               enumerate(hosts, start=1)])
        servers = [faults.start_faulty_server(self.net, PORT, host=address)
                   for address in hosts.values()]
        rc, out, err = self.envoi("--port", str(PORT), "--secure", host=None,
                                  recipients="to@plain.test")
        self.assertEqual((rc, out), (1, f"Failed: to@plain.test -> '{USE_SSL_FAILED}'\n"), err)
        self.assertEqual([s.connections() for s in servers], [1, 1, 0])

    def test_names_without_address_are_asked_for_once_per_run(self):
        dns = self.net.start_dns(hosts={"live.gone.test": "127.0.0.3"},
                                 mx=[("gone.test", "nx1.gone.test", 10),
                                     ("gone.test", "nx2.gone.test", 20),
                                     ("gone.test", "live.gone.test", 30)])
        live = self.net.start_server("plain", PORT, host="127.0.0.3")
        recipients = ["a@gone.test", "b@gone.test", "c@gone.test"]
        rc, out, err = self.envoi("--port", str(PORT), host=None, recipients=recipients)
        self.assertEqual((rc, out), (0, f"Succeeded: {'; '.join(recipients)}\n"), err)
        self.assertEqual(len(live.messages()), 3)
        self.assertEqual([dns_queries(dns, "A", f"nx{i}.gone.test") for i in (1, 2)], [1, 1])
        self.assertEqual(dns_queries(dns, "MX", "gone.test"), 3)


class NoLoginInTheClearTest(e2e_base.EnvoiCase):
    """--user without --secure: a server that shows STARTTLS in any form, on any connection
    of the recipient, or any earlier server that did, keeps the login from going out in
    the clear."""

    RECIPIENTS = "to@x.test"

    def envoi_login(self, *args, host="127.0.0.1"):
        return self.envoi("--port", str(PORT), "--user", "u", "--password", "secret", *args,
                          host=host)

    def test_a_server_that_shows_starttls_in_any_form_gets_no_plain_login(self):
        # libcurl upgrades only on STARTTLS in upper case (here refused with 454); another
        # spelling still keeps the login back, and fails with envoi's own reason where
        # libcurl would have to upgrade.
        cases = [  # (name, server, further arguments, reason)
            ("listed with a tab, refused", dict(starttls_spelling="STARTTLS\t"), [],
             USE_SSL_FAILED),
            ("listed with a value, refused", dict(starttls_spelling="STARTTLS=1"), [],
             USE_SSL_FAILED),
            ("in lower case", dict(starttls_spelling="starttls"), [], NO_UPPER_CASE_STARTTLS),
            ("only on the second connection", dict(starttls_from=2), [], USE_SSL_FAILED),
            ("in upper case, TLS demanded, refused", dict(starttls_spelling="STARTTLS"),
             ["--secure"], USE_SSL_FAILED),
            ("in lower case, TLS demanded", dict(starttls_spelling="starttls"), ["--secure"],
             NO_UPPER_CASE_STARTTLS),
        ]
        for name, kw, args, reason in cases:
            with self.subTest(name), self.scoped_servers():
                server = faults.start_faulty_server(self.net, PORT, stage="starttls",
                                                    action="reply", code=454, offer_auth=True,
                                                    **kw)
                rc, out, err = self.envoi_login(*args)
                self.assertEqual((rc, out), (1, f"Failed: to@x.test -> '{reason}'\n"), err)
                self.assertEqual(server.auth_attempts(), 0)
                self.assertNotIn("MAIL", server.verbs())
                if reason == NO_UPPER_CASE_STARTTLS:
                    self.assertNotIn("STARTTLS", server.verbs())

    def test_a_backup_exchanger_gets_no_plain_login_after_a_failed_upgrade(self):
        self.net.start_dns(hosts={"mx1.a.test": "127.0.0.2", "mx2.a.test": "127.0.0.3"},
                           mx=[("a.test", "mx1.a.test", 10), ("a.test", "mx2.a.test", 20)])
        first = faults.start_faulty_server(self.net, PORT, host="127.0.0.2", stage="starttls",
                                           action="reply", code=454, offer_auth=True)
        backup = faults.start_faulty_server(self.net, PORT, host="127.0.0.3", offer_auth=True)
        rc, out, err = self.envoi("--port", str(PORT), "--user", "u", "--password", "secret",
                                  host=None, recipients="to@a.test")
        self.assertEqual((rc, out), (1, f"Failed: to@a.test -> '{USE_SSL_FAILED}'\n"), err)
        self.assertIn("STARTTLS", err)
        self.assertEqual((first.auth_attempts(), backup.auth_attempts()), (0, 0))
        self.assertNotIn("MAIL", backup.verbs())

    def test_a_server_without_any_starttls_still_gets_the_login(self):
        server = faults.start_faulty_server(self.net, PORT, offer_auth=True)
        rc, out, err = self.envoi_login()
        self.assertEqual(rc, 1, out + err)  # the peer refuses every login
        self.assertEqual(server.auth_attempts(), 1)


class InternationalAddressTest(e2e_base.EnvoiCase):
    SENDER = "sender@origin.test"

    def test_a_non_ascii_local_part_needs_smtputf8(self):
        # libcurl asks for SMTPUTF8 in MAIL only when the server lists it in upper case:
        # any other spelling would let the address go out raw.
        for offered, reason in ((False, "Server does not offer SMTPUTF8: 127.0.0.1"),
                                ("SMTPUTF8", None),
                                ("smtputf8", "Server does not offer SMTPUTF8 in upper case: "
                                             "127.0.0.1")):
            with self.subTest(smtputf8=offered), self.scoped_servers():
                server = faults.start_faulty_server(self.net, PORT, smtputf8=offered)
                rc, out, err = self.envoi("--port", str(PORT), recipients="jörg@x.test")
                if reason is None:
                    self.assertEqual((rc, out), (0, "Succeeded: jörg@x.test\n"), err)
                    self.assertEqual(server.mail_commands(), [True])
                else:
                    self.assertEqual((rc, out), (1, f"Failed: jörg@x.test -> '{reason}'\n"), err)
                    self.assertEqual(server.verbs(), ["EHLO"])

    def test_an_ascii_local_part_needs_no_smtputf8(self):
        server = faults.start_faulty_server(self.net, PORT)
        rc, out, err = self.envoi("--port", str(PORT), recipients="to@bücher.test")
        self.assertEqual((rc, out), (0, "Succeeded: to@bücher.test\n"), err)
        self.assertEqual(server.mail_commands(), [False])


class NotAReplyTest(e2e_base.EnvoiCase):
    RECIPIENTS = "to@x.test"
    TIMEOUT = 60  # the guard: the old behaviour waited ten minutes

    def test_a_line_without_a_reply_code_ends_the_transfer(self):
        for stage in ("greeting", "mail", "dot"):
            with self.subTest(stage), self.scoped_servers():
                faults.start_faulty_server(self.net, PORT, stage=stage, action="reply",
                                           raw_reply="25O ok")
                rc, out, err = self.envoi("--port", str(PORT))
                self.assertEqual((rc, out), (
                    1, f"Failed: to@x.test -> '{rig.curl_strerror(rig.CURLE_WEIRD_SERVER_REPLY)}'\n"),
                    err)
                self.assertIn("25O ok", err)


if __name__ == "__main__":
    unittest.main()
