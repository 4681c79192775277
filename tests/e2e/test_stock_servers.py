"""End-to-end against stock mail servers as administrators set them up: Postfix (with
Dovecot answering its logins) and Exim, each a private instance in the test's namespace,
with submission on 587 (STARTTLS, login only under TLS), implicit TLS on 465, a relay on
25 that refuses greeting names that are not fully qualified, a port whose STARTTLS
cannot be had although a login is offered in the clear, and recipients it does not know.
Each test reads what the server itself received and logged.

Starting the servers takes some seconds per class; the tests themselves are quick."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import exim_rig  # noqa: E402
import postfix_rig  # noqa: E402
import rig  # noqa: E402

USER, PASSWORD = "joe", "open sesame"
LOGIN = ["--user", USER, "--password", PASSWORD]
KNOWN, UNKNOWN = "known@x.test", "nobody@x.test"
NO_TLS_PORT = 2587  # offers STARTTLS and a login in the clear; TLS cannot be set up
SEND_ERROR = rig.curl_strerror(rig.CURLE_SEND_ERROR)
TLS_REFUSED = rig.curl_strerror(rig.CURLE_USE_SSL_FAILED)
SSL_CONNECT = rig.curl_strerror(35)  # CURLE_SSL_CONNECT_ERROR

# (name, envoi's arguments, the commands the server received, in order)
DELIVERIES = [
    ("submission on 587 with --secure", ["--port", "587", "--secure"] + LOGIN,
     ["EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"]),
    ("submission on 587 without --secure: still TLS before the login",
     ["--port", "587"] + LOGIN,
     ["EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"]),
    ("implicit TLS on 465", ["--port", "465"] + LOGIN,
     ["EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"]),
    ("relay on 25, no login: STARTTLS all the same",
     [], ["EHLO", "STARTTLS", "EHLO", "MAIL", "RCPT", "DATA", "QUIT"]),
]

# (name, this host's name, its /etc/hosts line, sender, the greeting name expected)
GREETINGS = [
    ("the machine's qualified name", "shorty", "10.9.9.9 shorty.client.test shorty\n",
     e2e_base.SENDER, "shorty.client.test"),
    ("the sender's domain", "shorty", "", e2e_base.SENDER, "origin.test"),
    ("an address literal", "shorty", "", "sender@localhost", "[127.0.0.1]"),
]

VERBS = ("EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "BDAT", "RSET", "QUIT")


def verbs(commands):
    return [c.split(" ", 1)[0].upper() for c in commands]


class StockServerCases:
    """The cases every stock server runs. A subclass starts the server in setUpClass
    (as cls.mta) and says how to read what it received and logged."""

    COMPLAINTS = ()          # what in the log would mean the server took offence at envoi
    UNKNOWN_USER_REPLY = ""  # the server's reply to RCPT for a user it does not know
    NO_TLS = ("", "")        # (summary reason, diagnostic line pattern) when STARTTLS fails

    def commands(self):
        """Every command line the server received so far, in order."""
        raise NotImplementedError

    def sessions_ended(self):
        """How many SMTP sessions the server has logged as over."""
        raise NotImplementedError

    def setUp(self):
        super().setUp()
        self.mta.clear()
        self.log_mark = len(self.mta.log())

    def session(self, run):
        """Call RUN (one envoi run); returns its result and the commands the server
        received meanwhile (waiting until the server logged the session's end), the
        lines of a login's exchange left out."""
        mark, ended = len(self.commands()), self.sessions_ended()
        result = run()
        rig.wait_for(lambda: self.sessions_ended() > ended, 10.0)
        return result, [c for c in self.commands()[mark:] if verbs([c])[0] in VERBS]

    def assert_no_complaint(self):
        log = self.mta.log()[self.log_mark:]
        for complaint in self.COMPLAINTS:
            self.assertNotRegex(log, complaint)

    def test_delivery_on_each_port(self):
        for name, args, expected in DELIVERIES:
            with self.subTest(name):
                self.mta.clear()
                (rc, out, err), received = self.session(
                    lambda: self.envoi(*args, recipients=KNOWN))
                self.assertEqual((rc, out, err), (0, f"Succeeded: {KNOWN}\n", ""),
                                 self.mta.log())
                self.assertEqual(verbs(received), expected)
                self.assertEqual({c for c in received if c.upper().startswith("EHLO")},
                                 {"EHLO origin.test"})
                stored = self.mta.wait_for_messages(1)
                self.assertEqual(len(stored), 1, self.mta.log())
                self.assertEqual(stored[0]["To"], KNOWN)
        self.assert_no_complaint()

    def test_greeting_names_pass_the_servers_checks(self):
        hosts = os.path.join(self.net.etc_dir, "hosts")
        self.addCleanup(rig.write_text, hosts, rig.HOSTS)
        for name, hostname, hosts_line, sender, expected in GREETINGS:
            with self.subTest(name):
                self.mta.clear()
                with open(hosts, "w") as f:
                    f.write("127.0.0.1 localhost\n" + hosts_line)
                args = ["--sender", sender, "--recipient", KNOWN, "--host", "127.0.0.1"]
                result, received = self.session(
                    lambda: e2e_base.run_as_host(self.net, hostname, args))
                self.assertEqual(result, (0, f"Succeeded: {KNOWN}\n".encode(), b""),
                                 self.mta.log())
                # Once in the clear, once more after STARTTLS.
                self.assertEqual([c for c in received if c.upper().startswith("EHLO")],
                                 [f"EHLO {expected}"] * 2)
                # Stored before the next run, which must not find it.
                self.assertEqual(len(self.mta.wait_for_messages(1)), 1, self.mta.log())
        self.assert_no_complaint()

    def test_an_unknown_recipient_shows_the_servers_reason(self):
        (rc, out, err), received = self.session(lambda: self.envoi(recipients=UNKNOWN))

        self.assertEqual((rc, out), (1, f"Failed: {UNKNOWN} -> '{SEND_ERROR}'\n"), err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(f"(server said: {self.UNKNOWN_USER_REPLY})", err)
        self.assertEqual(verbs(received), ["EHLO", "STARTTLS", "EHLO", "MAIL", "RCPT", "QUIT"])
        self.assertEqual(self.mta.messages(), [])

    def test_no_login_when_starttls_cannot_be_had(self):
        (rc, out, err), received = self.session(
            lambda: self.envoi("--port", str(NO_TLS_PORT), *LOGIN, recipients=KNOWN))

        reason, diagnostic = self.NO_TLS
        self.assertEqual((rc, out), (1, f"Failed: {KNOWN} -> '{reason}'\n"), err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRegex(err, diagnostic)
        self.assertEqual(verbs(received), ["EHLO", "STARTTLS"])
        self.assertEqual(self.mta.messages(), [])


NO_POSTFIX = (f"Postfix is not installed ({postfix_rig.POSTFIX}); scripts/deps.sh installs it "
              "where no other mail server is")
NO_DOVECOT = (f"Dovecot is not installed ({postfix_rig.DOVECOT}); scripts/deps.sh installs "
              "dovecot-core")


@unittest.skipUnless(postfix_rig.available(), NO_POSTFIX)
@unittest.skipUnless(postfix_rig.dovecot_available(), NO_DOVECOT)
class PostfixTest(StockServerCases, e2e_base.EnvoiCase):
    COMPLAINTS = (r"Helo command rejected", r"(?i)non-fqdn", r"improper command pipelining",
                  r"smtpd\[\d+\]: warning:")
    UNKNOWN_USER_REPLY = (f"550 5.1.1 <{UNKNOWN}>: Recipient address rejected: "
                          "User unknown in virtual mailbox table")
    # TLS 1.0 alone on the port: the handshake breaks, here in envoi's TLS library.
    NO_TLS = (SSL_CONNECT, r"^OpenSSL\S*: error:\S+:SSL routines::")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        auth = postfix_rig.start_dovecot_auth(cls.net, {USER: PASSWORD})
        with open(cls.net.cert) as f:
            cert = f.read()
        with open(cls.net.key) as f:
            key = f.read()
        login = {"smtpd_sasl_auth_enable": "yes"}
        cls.mta = postfix_rig.start_postfix(
            cls.net, domain="x.test",
            listeners={
                25: {},
                587: login,
                465: dict(login, smtpd_tls_wrappermode="yes"),
                # TLS 1.0 alone, which neither side's OpenSSL will speak any more.
                NO_TLS_PORT: dict(login, smtpd_tls_auth_only="no",
                                  smtpd_tls_protocols="!SSLv3,!TLSv1.1,!TLSv1.2,!TLSv1.3"),
            },
            files={"mailboxes": f"{KNOWN} inbox/\n", "server.pem": cert, "server.key": key},
            virtual_mailbox_maps="texthash:$config_directory/mailboxes",
            smtpd_helo_required="yes",
            smtpd_helo_restrictions="reject_non_fqdn_helo_hostname, reject_invalid_helo_hostname",
            smtpd_recipient_restrictions="reject_unlisted_recipient, permit_mynetworks, "
                                         "permit_sasl_authenticated, reject",
            smtpd_tls_security_level="may",
            smtpd_tls_cert_file="$config_directory/server.pem",
            smtpd_tls_key_file="$config_directory/server.key",
            smtpd_tls_auth_only="yes",
            smtpd_sasl_type="dovecot",
            smtpd_sasl_path=auth.socket,
            smtpd_sasl_auth_enable="no",
            # Every command received, in the log: "< localhost[127.0.0.1]: EHLO ...".
            debug_peer_list="127.0.0.1",
            debug_peer_level="1")

    def commands(self):
        return re.findall(r"smtpd\[\d+\]: < [^:]+\[127\.0\.0\.1\]: (.*)", self.mta.log())

    def sessions_ended(self):
        return len(re.findall(r"smtpd\[\d+\]: disconnect from ", self.mta.log()))


NO_EXIM = exim_rig.unavailable()


@unittest.skipIf(NO_EXIM, NO_EXIM)
class EximTest(StockServerCases, e2e_base.EnvoiCase):
    COMPLAINTS = (r"(?i)HELO|EHLO", r"(?i)syntax", r"(?i)protocol error",
                  r"(?i)not advertised")
    UNKNOWN_USER_REPLY = "550 Unknown user"
    NO_TLS = (TLS_REFUSED, re.escape("STARTTLS denied, code 454 "
                                     "(server said: 454 TLS currently unavailable)"))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.mta = exim_rig.start_exim(cls.net, ports=(25, 465, 587, NO_TLS_PORT),
                                      login=(USER, PASSWORD), mailboxes=("known",),
                                      broken_tls_port=NO_TLS_PORT, clear_auth_port=NO_TLS_PORT)

    def commands(self):
        return [line for _, line in self.mta.commands()]

    def sessions_ended(self):
        return len(re.findall(r"SMTP connection from .* (closed by|lost)", self.mta.log()))


if __name__ == "__main__":
    unittest.main()
