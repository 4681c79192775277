"""End-to-end, slow: a policy host that trickles its file, says nothing or floods a chunk
line that never ends holds a recipient no longer than the fetch's 20 seconds and then means
no policy; a stop while the policy is awaited gives the summary at once."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))

import e2e_base  # noqa: E402
import rig  # noqa: E402
import sts_rig  # noqa: E402

PORT = 2525
DOMAIN = "slow.test"
HOSTS = {f"mx.{DOMAIN}": "127.0.0.21", f"mta-sts.{DOMAIN}": "127.0.0.41"}
# It names another exchanger: were it taken, the recipient would fail.
POLICY = "version: STSv1\r\nmode: enforce\r\nmx: mx.elsewhere.test\r\nmax_age: 86400\r\n"
FETCH_SECONDS = 20
GUARD = 60  # seconds: far more than a fetch may take, so a hang fails the test
STOP_SECONDS = 2  # a stop is heard within a second; the process is killed after this
# The host's modes, with their settings: each gives nothing envoi can take as a policy.
HOLDING = (("trickle", dict(interval=1.0)), ("silent", {}), ("chunk-extensions", {}))


class SlowPolicyHostTest(e2e_base.EnvoiCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.net.start_dns(hosts=HOSTS, mx=[(DOMAIN, f"mx.{DOMAIN}", 10)],
                          txt=[(f"_mta-sts.{DOMAIN}", "v=STSv1; id=1")])

    def policy_host(self, mode, **kw):
        return sts_rig.start_policy_server(self.net, POLICY, host=HOSTS[f"mta-sts.{DOMAIN}"],
                                           mode=mode, cert=self.net.issue_cert(
                                               [f"mta-sts.{DOMAIN}"]), **kw)

    def test_a_slow_silent_or_flooding_policy_host_costs_at_most_the_fetch_time_limit(self):
        for mode, kw in HOLDING:
            with self.subTest(mode), self.scoped_servers():
                server = self.net.start_server("plain", PORT, host=HOSTS[f"mx.{DOMAIN}"])
                self.policy_host(mode, **kw)
                begun = time.monotonic()

                rc, out, err = self.envoi("--port", str(PORT), host=None,
                                          recipients=f"a@{DOMAIN}; b@{DOMAIN}", timeout=GUARD)

                took = time.monotonic() - begun
                self.assertEqual((rc, out, err), (0, f"Succeeded: a@{DOMAIN}; b@{DOMAIN}\n", ""))
                self.assertEqual(len(server.messages()), 2)
                # One fetch for both recipients, cut at its limit (a guard, not a timing).
                self.assertLess(took, 2 * FETCH_SECONDS, took)

    def test_a_stop_while_the_policy_is_awaited_gives_the_summary(self):
        for mode, kw in HOLDING:
            with self.subTest(mode), self.scoped_servers():
                self.net.start_server("plain", PORT, host=HOSTS[f"mx.{DOMAIN}"])
                host = self.policy_host(mode, **kw)
                envoi = self.start_envoi("--port", str(PORT), host=None,
                                         recipients=f"a@{DOMAIN}; b@{DOMAIN}")
                self.assertTrue(rig.wait_for(lambda: host.connections() > 0, 10))
                # Well into the fetch: a flood is under way.
                time.sleep(1)

                envoi.send_signal(signal.SIGTERM)
                try:
                    out, err = envoi.communicate(timeout=STOP_SECONDS)
                except subprocess.TimeoutExpired:
                    self.fail(f"no summary within {STOP_SECONDS} s of the signal")

                self.assertEqual((envoi.returncode, out.decode()),
                                 (1, f"Failed: a@{DOMAIN} -> 'Interrupted'; "
                                     f"b@{DOMAIN} -> 'Interrupted'\n"), err)


if __name__ == "__main__":
    unittest.main()
