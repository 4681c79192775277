"""Starts the misbehaving SMTP peer inside a TestNet and reads what it accepted."""

import json
import os
import tempfile

import rig

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "faulty_smtp.py")


class FaultyServer(rig.SmtpServer):
    def _records(self):
        try:
            with open(self.record_dir, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def accepted(self):
        """Accepted messages as dicts {rcpt_tos, size}, in arrival order: each is recorded
        right before its "250", after any --delay."""
        return [r for r in self._records() if "rcpt_tos" in r]

    def stored_recipients(self):
        """The recipient of each message stored, in order."""
        return [m["rcpt_tos"][0] for m in self.accepted()]

    def final_dots(self):
        """How many messages arrived whole: their final dot came in, whatever the reply."""
        return sum(1 for r in self._records() if "dot" in r)

    def auth_attempts(self):
        """How many AUTH commands arrived (with --offer-auth)."""
        return sum(1 for r in self._records() if "auth" in r)

    def connections(self):
        """How many connections the server took."""
        return sum(1 for r in self._records() if "connect" in r)

    def verbs(self):
        """The command verbs that arrived, in order, over all connections."""
        return [r["verb"] for r in self._records() if "verb" in r]

    def mail_commands(self):
        """One entry per MAIL command: whether it asked for SMTPUTF8."""
        return [r["smtputf8"] for r in self._records() if r.get("verb") == "MAIL"]


def start_faulty_server(net, port=25, stage=None, action="close", code=451, refuse_prefix=None,
                        host="127.0.0.1", offer_auth=False, rate=None, delay=None,
                        raw_reply=None, starttls_spelling=None, starttls_from=None,
                        smtputf8=False, busy_from=None):
    """SMTPUTF8: False (not offered), True (offered as "SMTPUTF8") or the spelling listed.
    BUSY_FROM: the first connection that gets a 421 greeting, as do all after it."""
    fd, record = tempfile.mkstemp(prefix=f"faulty-{port}-", suffix=".jsonl", dir=net.tmp)
    os.close(fd)
    argv = [rig.SYSTEM_PYTHON, SCRIPT, "--host", host, "--port", str(port), "--record", record,
            "--action", action, "--code", str(code)]
    if stage:
        argv += ["--stage", stage]
    if refuse_prefix:
        argv += ["--refuse-prefix", refuse_prefix]
    if offer_auth:
        argv.append("--offer-auth")
    if rate is not None:
        argv += ["--rate", str(rate)]
    if delay is not None:
        argv += ["--delay", str(delay)]
    if raw_reply is not None:
        argv += ["--raw-reply", raw_reply]
    if starttls_spelling is not None:
        argv += ["--starttls-spelling", starttls_spelling]
    if starttls_from is not None:
        argv += ["--starttls-from", str(starttls_from)]
    if busy_from is not None:
        argv += ["--busy-from", str(busy_from)]
    if smtputf8:
        argv += ["--smtputf8", "SMTPUTF8" if smtputf8 is True else smtputf8]
    proc = net.spawn_and_wait(argv, record[:-len(".jsonl")] + ".log", "READY\n",
                              "faulty SMTP peer")
    srv = FaultyServer(net, "faulty", port, host, record, proc)
    net.servers.append(srv)
    return srv


def check_interrupted_run(test, peer, summary, recipients, stored_before):
    """Checks the SUMMARY ((succeeded, [(failed, reason)])) of a run to RECIPIENTS that a
    stop ended while the slow PEER stored their messages one by one, STORED_BEFORE of
    them when the stop came."""
    succeeded, failed = summary
    # Handled in list order: the accepted ones first, then the rest, each once.
    test.assertEqual(succeeded + [r for r, _ in failed], recipients)
    # Every message stored before the stop is listed as accepted, except perhaps the
    # last: its 250 may not have reached envoi yet.
    test.assertGreaterEqual(len(succeeded), stored_before - 1)
    # What the peer stored is listed as accepted; the one in flight when the stop came
    # may have been stored while its transfer was being ended.
    stored = peer.stored_recipients()
    test.assertEqual(stored[:len(succeeded)], succeeded)
    test.assertLessEqual(len(stored), len(succeeded) + 1)
    # Only the one in flight may fail with a reason of its own.
    reasons = [reason for _, reason in failed]
    test.assertIn("Interrupted", reasons)
    test.assertEqual(reasons[1:], ["Interrupted"] * (len(reasons) - 1))
