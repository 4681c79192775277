"""End-to-end: the mail library's proxy variables in envoi's environment change nothing.
Each one in turn names a listener that records every connection it is offered; relayed
deliveries (with a login, over STARTTLS and over implicit TLS) and a direct one (with its
MTA-STS policy fetched over HTTPS) still reach their own servers, and the listener sees
nothing."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402
import sts_rig  # noqa: E402

USER, PASSWORD = "joe", "open sesame"
DOMAIN = "proxied.test"
HOSTS = {f"mx.{DOMAIN}": "127.0.0.21", f"mta-sts.{DOMAIN}": "127.0.0.41"}
LISTENER = ("127.0.0.9", 3128)
VARIABLES = ("all_proxy", "ALL_PROXY", "smtp_proxy", "SMTP_PROXY", "smtps_proxy", "SMTPS_PROXY",
             "https_proxy", "HTTPS_PROXY")
SCHEMES = ("http", "socks5h")
# Takes every connection, writes a line for it, then closes it.
RECORDER = """
import socket, sys
listener = socket.create_server((sys.argv[1], int(sys.argv[2])))
print("READY", flush=True)
while True:
    connection, peer = listener.accept()
    with open(sys.argv[3], "a") as record:
        record.write(f"{peer}\\n")
    connection.close()
"""


class ProxyVariablesTest(e2e_base.EnvoiCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.net.start_dns(hosts=HOSTS, mx=[(DOMAIN, f"mx.{DOMAIN}", 10)],
                          txt=[(f"_mta-sts.{DOMAIN}", "v=STSv1; id=1")])

    def setUp(self):
        super().setUp()
        self.record = os.path.join(self.scratch, "connections")
        argv = [rig.SYSTEM_PYTHON, "-c", RECORDER, LISTENER[0], str(LISTENER[1]), self.record]
        proc = self.net.spawn_and_wait(argv, os.path.join(self.scratch, "listener.log"),
                                       "READY\n", "recording listener")
        self.addCleanup(rig.stop_process, proc)

    def offered(self):
        """The connections the listener was offered so far, one line each."""
        return rig.read_text(self.record).splitlines()

    def deliveries(self):
        """(name, envoi's arguments, its recipient, a function that starts the servers and
        returns the one that must get the message and the policy host or None)."""
        login = ["--user", USER, "--password", PASSWORD]

        def relay(mode, port):
            return lambda: (self.net.start_server(mode, port, auth=(USER, PASSWORD)), None)

        def direct():
            server = self.net.start_server("starttls", 2525, host=HOSTS[f"mx.{DOMAIN}"],
                                           cert=self.net.issue_cert([f"mx.{DOMAIN}"]))
            host = sts_rig.start_policy_server(
                self.net, sts_rig.policy_text([f"mx.{DOMAIN}"]), host=HOSTS[f"mta-sts.{DOMAIN}"],
                cert=sts_rig.policy_cert(self.net, DOMAIN))
            return server, host

        return [
            ("relay, STARTTLS and a login", ["--host", "127.0.0.1", "--port", "587", "--secure"]
             + login, "a@x.test", relay("starttls", 587)),
            ("relay, implicit TLS and a login", ["--host", "127.0.0.1", "--port", "465"] + login,
             "a@x.test", relay("tls", 465)),
            ("direct, under an MTA-STS policy", ["--port", "2525"], f"a@{DOMAIN}", direct),
        ]

    def test_no_proxy_variable_takes_a_connection(self):
        for name, args, recipient, start in self.deliveries():
            with self.subTest(name), self.scoped_servers():
                server, policy_host = start()
                for variable in VARIABLES:
                    for scheme in SCHEMES:
                        proxy = f"{scheme}://{LISTENER[0]}:{LISTENER[1]}"
                        with self.subTest(variable=variable, proxy=proxy):
                            before, offered = len(server.messages()), len(self.offered())
                            argv = ["env", f"{variable}={proxy}", rig.envoi_binary(),
                                    "--sender", self.SENDER, "--recipient", recipient] + args

                            rc, out, err = self.net.run(argv, timeout=self.TIMEOUT)

                            self.assertEqual((rc, out.decode(), err.decode()),
                                             (0, f"Succeeded: {recipient}\n", ""))
                            self.assertEqual(self.offered()[offered:], [])
                            delivered = server.messages()[before:]
                            self.assertEqual([m.rcpt_tos for m in delivered], [[recipient]])
                            # Relayed with the login; sent direct over verified TLS, as the
                            # policy fetched from its own host demands.
                            self.assertEqual(delivered[0].tls, True)
                            if policy_host is None:
                                self.assertEqual(delivered[0].login, (USER, PASSWORD))
                if policy_host is not None:
                    self.assertEqual(len(policy_host.fetches()), len(VARIABLES) * len(SCHEMES))


class KeyLogTest(e2e_base.EnvoiCase):
    def test_no_tls_secret_is_written_to_the_key_log_file_the_environment_names(self):
        server = self.net.start_server("tls", 465, auth=(USER, PASSWORD))
        key_log = os.path.join(self.scratch, "keys")
        argv = ["env", f"SSLKEYLOGFILE={key_log}", rig.envoi_binary(), "--sender", self.SENDER,
                "--recipient", "a@x.test", "--host", "127.0.0.1", "--port", "465",
                "--user", USER, "--password", PASSWORD]

        rc, out, err = self.net.run(argv, timeout=self.TIMEOUT)

        self.assertEqual((rc, out.decode(), err.decode()), (0, "Succeeded: a@x.test\n", ""))
        self.assertEqual(server.messages()[0].login, (USER, PASSWORD))
        self.assertFalse(os.path.exists(key_log))


if __name__ == "__main__":
    unittest.main()
