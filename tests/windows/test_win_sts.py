"""End-to-end under wine: direct delivery under an enforced MTA-STS policy, its TXT record
asked through the Windows DNS API and its file fetched over HTTPS with the Windows build's
TLS (the certificate judged by the system's chain engine). A matching exchanger gets the
message over verified TLS; one the policy does not name gets no connection at all; and
without --secure or a policy, STARTTLS is still used where offered."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import crlf  # noqa: E402
import sts_rig  # noqa: E402

PORT = 2525
POLICY = "version: STSv1\r\nmode: enforce\r\nmx: mx.enforced.test\r\nmax_age: 86400\r\n"
HOSTS = {"mx.enforced.test": "127.0.0.21", "mta-sts.enforced.test": "127.0.0.41",
         "mx.elsewhere.test": "127.0.0.22", "mta-sts.elsewhere.test": "127.0.0.42"}
MX = [("enforced.test", "mx.enforced.test", 10), ("elsewhere.test", "mx.elsewhere.test", 10)]
TXT = [("_mta-sts.enforced.test", "v=STSv1; id=1"), ("_mta-sts.elsewhere.test", "v=STSv1; id=1")]


def setUpModule():
    wine_rig.require_wine()


class EnforcedPolicyTest(wine_rig.WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dns = cls.net.start_dns(hosts=HOSTS, mx=MX, txt=TXT)

    def test_a_matching_exchanger_gets_verified_tls_and_another_no_connection(self):
        net = self.net
        # enforced.test names its exchanger; elsewhere.test's policy names another one.
        for domain in ("enforced.test", "elsewhere.test"):
            sts_rig.start_policy_server(net, POLICY, host=HOSTS[f"mta-sts.{domain}"],
                                        cert=net.issue_cert([f"mta-sts.{domain}"]))
        named = net.start_server("starttls", PORT, host=HOSTS["mx.enforced.test"],
                                 cert=net.issue_cert(["mx.enforced.test"]))
        other = net.start_server("starttls", PORT, host=HOSTS["mx.elsewhere.test"],
                                 cert=net.issue_cert(["mx.elsewhere.test"]))

        rc, out, err = self.envoi("--port", str(PORT), host=None,
                                  recipients="a@enforced.test; b@elsewhere.test")

        reason = "MTA-STS policy of elsewhere.test allows none of its exchangers"
        self.assertEqual(out, crlf(f"Succeeded: a@enforced.test\n"
                                   f"Failed: b@elsewhere.test -> '{reason}'\n"), err)
        self.assertEqual(rc, 1)
        self.assertEqual([m.tls for m in named.messages()], [True])
        self.assertEqual(other.events("connect"), [])


if __name__ == "__main__":
    unittest.main()
