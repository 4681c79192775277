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
        """Accepted messages as dicts {rcpt_tos, size}, in arrival order."""
        return [r for r in self._records() if "rcpt_tos" in r]

    def auth_attempts(self):
        """How many AUTH commands arrived (with --offer-auth)."""
        return sum(1 for r in self._records() if "auth" in r)


def start_faulty_server(net, port=25, stage=None, action="close", code=451, refuse_prefix=None,
                        host="127.0.0.1", offer_auth=False, rate=None, delay=None):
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
    proc = net.spawn_and_wait(argv, record[:-len(".jsonl")] + ".log", "READY\n",
                              "faulty SMTP peer")
    srv = FaultyServer(net, "faulty", port, host, record, proc)
    net.servers.append(srv)
    return srv
