"""Starts the misbehaving SMTP peer inside a TestNet and reads what it accepted."""

import json
import os
import subprocess

import rig

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "faulty_smtp.py")


class FaultyServer(rig.SmtpServer):
    def accepted(self):
        """Accepted messages as dicts {rcpt_tos, size}, in arrival order."""
        try:
            with open(self.record_dir, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []


def start_faulty_server(net, port=25, stage=None, action="close", code=451, refuse_prefix=None,
                        host="127.0.0.1"):
    record = os.path.join(net.tmp, f"faulty-{port}-{len(net.servers)}.jsonl")
    argv = [rig.SYSTEM_PYTHON, SCRIPT, "--host", host, "--port", str(port), "--record", record,
            "--action", action, "--code", str(code)]
    if stage:
        argv += ["--stage", stage]
    if refuse_prefix:
        argv += ["--refuse-prefix", refuse_prefix]
    proc = subprocess.Popen(net.netns_cmd(argv), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=rig._clean_env(),
                            preexec_fn=rig._die_with_parent)
    srv = FaultyServer(net, "faulty", port, host, record, proc)
    net.servers.append(srv)
    if not net._wait_ready(proc, 10):
        srv.stop()
        raise RuntimeError("faulty SMTP peer did not start")
    return srv
