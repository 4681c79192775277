"""envoi against its peers on loopback: per-message wall and CPU time, peak memory and
linearity, printed as Markdown tables of medians. Run it through bench/run.sh.

Everything runs inside a network namespace of its own (tests/rig's TestNet) whose trust
store holds a throwaway CA, so the TLS sinks' certificate checks out there and nowhere
else. Plain SMTP goes to smtp-sink; STARTTLS to bench/tls_sink.py, implicit TLS (port 465)
to a second bench/tls_sink.py that speaks TLS from the first byte. The contenders of a
table take turns within each repetition, so drift hits them alike; with --baseline, a
second envoi build takes turns with the one under test in the plain, attach, tlsratio,
bodymem, pipemem, mxalias and dane sections. The mxalias section answers envoi's MX queries
from the rig's scriptable DNS server (tests/rig/script_dns.py) on 127.0.0.1:53 of the
namespace. The dane section delivers directly to exchangers behind a STARTTLS sink on port
25, with DNS from nsd serving zones signed at run time (tests/rig/dnssec_rig.py) and their
root's key bind-mounted over the system's trust anchor in the benchmark's own mount
namespace; it lists the questions a recipient costs through bench/dns_tally.py."""

import argparse
import contextlib
import email.generator
import email.message
import email.policy
import io
import json
import math
import os
import shlex
import signal
import socket
import statistics
import subprocess
import sys
import time
import types

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "rig"))

import dns_rig  # noqa: E402
import dnssec_rig  # noqa: E402
import rig  # noqa: E402

SINK_PORT = 2525
TLS_PORT = 2526
IMPLICIT_PORT = 465  # envoi speaks TLS from the first byte on this port only
# The sinks that allow no resumed session listen on another address, 465 included.
NO_RESUME_HOST = "127.0.0.2"
SENDER = "sender@bench.test"
SYSTEM_PYTHON = "/usr/bin/python3"
MIB = 1 << 20


def log(text):
    print(text, file=sys.stderr, flush=True)


def recipient(i):
    # Short, so that 10,000 of them fit into one command-line argument (128 KiB at most).
    return f"r{i}@b.t"


# ---------------------------------------------------------------- running and measuring

class Failed(RuntimeError):
    pass


def process_cpu(pid):
    """CPU seconds the process PID (all its threads) has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_measured(commands, work, sink=None):
    """Runs COMMANDS one after another; returns (wall seconds, CPU seconds), and with SINK
    (a server's Popen) also the CPU seconds the server spent meanwhile."""
    errors = os.path.join(work, "stderr.txt")
    cpu = 0.0
    sink_before = process_cpu(sink.pid) if sink else 0.0
    start = time.perf_counter()
    for argv in commands:
        with open(errors, "wb") as err:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        cpu += usage.ru_utime + usage.ru_stime
        if proc.returncode != 0:
            with open(errors, "rb") as f:
                detail = f.read().decode("utf-8", "replace")[-2000:]
            raise Failed(f"{argv[0]} exited with {proc.returncode}:\n{detail}")
    wall = time.perf_counter() - start
    if sink:
        return wall, cpu, process_cpu(sink.pid) - sink_before
    return wall, cpu


def peak_memory(argv, work):
    """Runs ARGV under GNU time; returns (wall seconds, peak RSS in KiB). A child's peak
    includes the memory of the process that forked it, so the fork happens in small
    /usr/bin/time rather than in this interpreter."""
    report = os.path.join(work, "time.txt")
    wall, _ = run_measured([["/usr/bin/time", "-f", "%M", "-o", report] + argv], work)
    with open(report) as f:
        return wall, int(f.read().split()[-1])


def wait_listening(port, proc, host="127.0.0.1", timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise Failed(f"server on port {port} exited with {proc.returncode}")
        with socket.socket() as s:
            if s.connect_ex((host, port)) == 0:
                return
        time.sleep(0.05)
    raise Failed(f"nothing listens on port {port}")


def start_tls_sink(args, work, port, name, extra=()):
    return subprocess.Popen([SYSTEM_PYTHON, os.path.join(BENCH_DIR, "tls_sink.py"),
                             "--port", str(port), "--cert", args.cert, "--key", args.key,
                             *extra],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, f"{name}.log"), "wb"),
                            preexec_fn=rig.die_with_parent)


def start_servers(args, work):
    """Starts smtp-sink and the two TLS sinks; returns them as {"plain": Popen, "starttls":
    Popen, "implicit": Popen}."""
    sink = subprocess.Popen(["smtp-sink", "-u", "root", "-4", f"127.0.0.1:{SINK_PORT}", "256"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "smtp-sink.log"), "wb"),
                            preexec_fn=rig.die_with_parent)
    procs = {"plain": sink,
             "starttls": start_tls_sink(args, work, TLS_PORT, "tls-sink"),
             "implicit": start_tls_sink(args, work, IMPLICIT_PORT, "implicit-sink",
                                        ["--implicit"]),
             "starttls-noresume": start_tls_sink(args, work, TLS_PORT, "tls-sink-noresume",
                                                 ["--host", NO_RESUME_HOST, "--no-resume"]),
             "implicit-noresume": start_tls_sink(args, work, IMPLICIT_PORT,
                                                 "implicit-sink-noresume",
                                                 ["--host", NO_RESUME_HOST, "--implicit",
                                                  "--no-resume"])}
    wait_listening(SINK_PORT, sink)
    for mode, port in (("starttls", TLS_PORT), ("implicit", IMPLICIT_PORT)):
        wait_listening(port, procs[mode])
        wait_listening(port, procs[mode + "-noresume"], NO_RESUME_HOST)
    return procs


def stop_servers(procs):
    for proc in procs.values():
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


# ---------------------------------------------------------------- what is sent

BODY = ("Hello,\n\nthe nightly job finished at 03:12 and wrote 1,234 records.\n"
        "Nothing needs doing.\n\n-- \nbench\n")


def prebuilt_message(path, body, attachment=None):
    """The message as envoi would send it (multipart/mixed, text part, base64 attachment), for
    the senders that take a finished message."""
    msg = email.message.EmailMessage(policy=email.policy.SMTP)
    msg["Subject"] = "benchmark"
    msg["From"] = SENDER
    msg["To"] = recipient(0)
    msg["Date"] = "Wed, 16 Dec 2026 16:20:00 +0100"
    msg["Message-ID"] = "<1.2@bench.test>"
    msg.make_mixed()
    text = email.message.EmailMessage(policy=email.policy.SMTP)
    text.set_content(body, cte="7bit")
    msg.attach(text)
    if attachment:
        with open(attachment, "rb") as f:
            data = f.read()
        part = email.message.EmailMessage(policy=email.policy.SMTP)
        part.set_content(data, "application", "octet-stream",
                         filename=os.path.basename(attachment), cte="base64",
                         disposition="attachment")
        msg.attach(part)
    out = io.BytesIO()
    email.generator.BytesGenerator(out, policy=email.policy.SMTP).flatten(msg)
    with open(path, "wb") as f:
        f.write(out.getvalue())


class Files:
    def __init__(self, work):
        self.body = os.path.join(work, "body.txt")
        with open(self.body, "w") as f:
            f.write(BODY)
        self.attach = os.path.join(work, "data.bin")
        with open(self.attach, "wb") as f:
            f.write(os.urandom(MIB))
        self.plain_eml = os.path.join(work, "plain.eml")
        prebuilt_message(self.plain_eml, BODY)
        self.attach_eml = os.path.join(work, "attach.eml")
        prebuilt_message(self.attach_eml, BODY, self.attach)


# ---------------------------------------------------------------- the contenders

def floor(n, eml):
    return [["smtp-source", "-s", "1", "-m", str(n), "-f", SENDER, "-t", recipient(0),
             "-F", eml, f"127.0.0.1:{SINK_PORT}"]]


# How envoi reaches each sink: the port and what else it is told.
SECURITY = {"plain": [str(SINK_PORT)],
            "starttls": [str(TLS_PORT), "--secure"],
            "implicit": [str(IMPLICIT_PORT)],
            "starttls-noresume": [str(TLS_PORT), "--secure"],
            "implicit-noresume": [str(IMPLICIT_PORT)]}


def envoi(args, n, files, attach=False, security="plain", binary=None, body=None):
    """One envoi run to N recipients; BINARY defaults to --envoi, BODY to the short text."""
    argv = [binary or args.envoi, "--sender", SENDER,
            "--recipient", ";".join(recipient(i) for i in range(n)),
            "--subject", "benchmark", "--body", body or files.body,
            "--host", NO_RESUME_HOST if security.endswith("-noresume") else "127.0.0.1"]
    if attach:
        argv += ["--attach", files.attach]
    argv += ["--port", *SECURITY[security]]
    return [argv]


def minimal(args, n, files, attach=False, tls=False, reuse=False):
    port = TLS_PORT if tls else SINK_PORT
    argv = [args.minimal, f"smtp://127.0.0.1:{port}", str(n), files.body]
    if attach:
        argv.append(files.attach)
    if tls:
        argv.append("--tls")
    if reuse:
        argv.append("--reuse")
    return [argv]


def curl_prebuilt(n, eml, tls=False):
    port = TLS_PORT if tls else SINK_PORT
    extra = ["--ssl-reqd"] if tls else []
    return [["curl", "-sS", f"smtp://127.0.0.1:{port}", *extra, "--mail-from", SENDER,
             "--mail-rcpt", recipient(i), "-T", eml] for i in range(n)]


def curl_mime(n, files, tls=False):
    port = TLS_PORT if tls else SINK_PORT
    extra = ["--ssl-reqd"] if tls else []
    return [["curl", "-sS", f"smtp://127.0.0.1:{port}", *extra, "--mail-from", SENDER,
             "--mail-rcpt", recipient(i), "-H", "Subject: benchmark", "-H", f"From: {SENDER}",
             "-H", f"To: {recipient(i)}", "-F", f"=<{files.body};encoder=7bit",
             "-F", f"=@{files.attach};encoder=base64"] for i in range(n)]


# ---------------------------------------------------------------- tables

def fmt(value, digits=2):
    return f"{value:.{digits}f}"


def measure_table(title, contenders, n, reps, work, reference, sink):
    """CONTENDERS: list of (label, make_commands(count)[, its own server]). Runs one
    warm-up round of 3 messages, then REPS rounds of N; returns {label: (wall ms/msg, cpu
    ms/msg)} medians. SINK is the server they send to unless a contender names its own;
    that server's CPU time is shown alongside."""
    log(f"== {title}")
    for label, make, *_ in contenders:
        run_measured(make(3), work)
    samples = {label: [] for label, *_ in contenders}
    for rep in range(reps):
        for label, make, *own in contenders:
            wall, cpu, server = run_measured(make(n), work, own[0] if own else sink)
            samples[label].append((wall * 1000 / n, cpu * 1000 / n, server * 1000 / n))
            log(f"   rep {rep + 1}/{reps} {label}: {wall * 1000 / n:.2f} ms/msg wall,"
                f" {cpu * 1000 / n:.2f} ms/msg CPU")
    result = {label: tuple(statistics.median(x[i] for x in s) for i in range(3))
              for label, s in samples.items()}
    ref_wall = result[reference][0]
    lines = [f"### {title}", "",
             f"Medians of {reps} runs of {n} messages each; per message. CPU: the sender's"
             " processes (user + system); server CPU: the sink's meanwhile.", "",
             f"| sender | wall ms | CPU ms | server CPU ms | wall / {reference_name(reference)} |",
             "|---|---:|---:|---:|---:|"]
    for label, *_ in contenders:
        wall, cpu, server = result[label]
        lines.append(f"| {label} | {fmt(wall)} | {fmt(cpu)} | {fmt(server)} |"
                     f" {fmt(wall / ref_wall)}x |")
    print("\n".join(lines) + "\n", flush=True)
    return result


def reference_name(label):
    return "floor" if label.startswith("smtp-source") else "minimal libcurl sender"


FLOOR = "smtp-source, a session per message (floor)"
ENVOI = "envoi, one run"
BASELINE = "envoi baseline build, one run"
MINIMAL = "minimal libcurl sender, one process"
MINIMAL_REUSE = "minimal libcurl sender, one handle for all messages (for comparison)"
CURL_PRE = "curl CLI, a process per message, prebuilt message"
CURL_MIME = "curl CLI, a process per message, curl builds the MIME"


def baseline_row(args, files, attach=False):
    """The baseline build's row of a table, when one was given to compare with."""
    if not args.baseline:
        return []
    return [(BASELINE, lambda n: envoi(args, n, files, attach=attach, binary=args.baseline))]


def bench_plain(args, files, work, sinks):
    return measure_table("Plain text body (smtp-sink)", [
        (FLOOR, lambda n: floor(n, files.plain_eml)),
        (ENVOI, lambda n: envoi(args, n, files)),
        *baseline_row(args, files=files),
        (MINIMAL, lambda n: minimal(args, n, files)),
        (MINIMAL_REUSE, lambda n: minimal(args, n, files, reuse=True)),
        (CURL_PRE, lambda n: curl_prebuilt(n, files.plain_eml)),
    ], args.count, 3 * args.reps, work, FLOOR, sinks["plain"])


def bench_attach(args, files, work, sinks):
    return measure_table("Text body and 1 MiB binary attachment (smtp-sink)", [
        (FLOOR, lambda n: floor(n, files.attach_eml)),
        (ENVOI, lambda n: envoi(args, n, files, attach=True)),
        *baseline_row(args, files=files, attach=True),
        (MINIMAL, lambda n: minimal(args, n, files, attach=True)),
        (CURL_PRE, lambda n: curl_prebuilt(n, files.attach_eml)),
        (CURL_MIME, lambda n: curl_mime(n, files)),
    ], args.count, args.reps, work, FLOOR, sinks["plain"])


def bench_tls(args, files, work, sinks):
    plain = measure_table("STARTTLS demanded, plain text body (TLS sink)", [
        (MINIMAL, lambda n: minimal(args, n, files, tls=True)),
        (ENVOI, lambda n: envoi(args, n, files, security="starttls")),
        (MINIMAL_REUSE, lambda n: minimal(args, n, files, tls=True, reuse=True)),
        (CURL_PRE, lambda n: curl_prebuilt(n, files.plain_eml, tls=True)),
    ], args.count, args.reps, work, MINIMAL, sinks["starttls"])
    attach = measure_table("STARTTLS demanded, text body and 1 MiB attachment (TLS sink)", [
        (MINIMAL, lambda n: minimal(args, n, files, attach=True, tls=True)),
        (ENVOI, lambda n: envoi(args, n, files, attach=True, security="starttls")),
        (MINIMAL_REUSE, lambda n: minimal(args, n, files, attach=True, tls=True, reuse=True)),
        (CURL_PRE, lambda n: curl_prebuilt(n, files.attach_eml, tls=True)),
        (CURL_MIME, lambda n: curl_mime(n, files, tls=True)),
    ], args.count, args.reps, work, MINIMAL, sinks["starttls"])
    return plain, attach


def bench_resume(args, files, work, sinks):
    """One run of --resume-count TLS recipients through one server that resumes sessions,
    against the same run through one that allows none; each beside plain SMTP."""
    results = {}
    for mode, name in TLS_MODES:
        results[mode] = measure_table(
            f"{name}, {args.resume_count} recipients a run: resumed sessions or none", [
                (f"envoi, {name}, server resumes", lambda n, m=mode: envoi(
                    args, n, files, security=m)),
                (f"envoi, {name}, server allows no resumption", lambda n, m=mode: envoi(
                    args, n, files, security=m + "-noresume"), sinks[mode + "-noresume"]),
                (f"envoi, plain (smtp-sink)", lambda n: envoi(args, n, files), sinks["plain"]),
                (MINIMAL, lambda n: minimal(args, n, files), sinks["plain"]),
            ], args.resume_count, args.reps, work, MINIMAL, sinks[mode])
    return results


def bench_memory(args, files, work):
    log("== peak memory")
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        f.truncate(args.big_attachment_mib * MIB)  # sparse: costs no disk
    rows = [("no attachment", None), ("1 MiB attachment", files.attach),
            (f"{args.big_attachment_mib} MiB attachment", big)]
    lines = ["### Peak resident memory of envoi, one message", "",
             "| attachment | peak RSS MiB | wall s |", "|---|---:|---:|"]
    result = {}
    try:
        for label, path in rows:
            argv = envoi(args, 1, files)[0]
            if path:
                argv += ["--attach", path]
            wall, peak = peak_memory(argv, work)
            result[label] = peak / 1024
            lines.append(f"| {label} | {fmt(peak / 1024, 1)} | {fmt(wall)} |")
            log(f"   {label}: {peak / 1024:.1f} MiB, {wall:.2f} s")
    finally:
        os.unlink(big)
    print("\n".join(lines) + "\n", flush=True)
    return result[rows[-1][0]]


MODES = [("plain", "plain (smtp-sink)"),
         ("starttls", "STARTTLS (TLS sink)"),
         ("implicit", "implicit TLS, port 465 (TLS sink)")]


def builds(args):
    """The envoi builds measured, as (label, path): the baseline (if any) first."""
    return ([("baseline", args.baseline)] if args.baseline else []) + [("envoi", args.envoi)]


def bench_tlsratio(args, files, work, sinks):
    """What a TLS recipient costs against a plain one, for each build: per recipient in
    runs of --count recipients, and whole runs to a single recipient. Returns (per, single,
    paired): {(build, mode): (wall ms, CPU ms, server CPU ms)} per recipient and {(build,
    mode): (wall ms, CPU ms)} of the single-recipient runs, all medians; with --baseline,
    {mode: (median, low, high)} of the single runs' wall-time differences, envoi minus the
    baseline, run by run (empty without)."""
    cases = [(name, path, mode) for name, path in builds(args) for mode, _ in MODES]
    samples, per = measure_per_recipient(args, files, work, sinks, cases)
    single_samples, single = measure_single_runs(args, files, work, cases)
    print_per_recipient(args, cases, samples, per, single)
    print_single_runs(args, cases, single_samples, single)
    paired = print_paired_runs(args, single_samples) if args.baseline else {}
    return per, single, paired


def measure_per_recipient(args, files, work, sinks, cases):
    """Runs of --count recipients for each case, the cases taking turns, after one warm-up
    each. Returns ({case: [(wall, CPU, server CPU) ms per recipient]}, their medians)."""
    n, reps = args.count, args.reps
    log("== TLS against plain, per recipient")
    for name, path, mode in cases:
        run_measured(envoi(args, 3, files, security=mode, binary=path), work)
    samples = {(name, mode): [] for name, _, mode in cases}
    for rep in range(reps):
        for name, path, mode in cases:
            wall, cpu, server = run_measured(envoi(args, n, files, security=mode, binary=path),
                                             work, sinks[mode])
            samples[(name, mode)].append((wall * 1000 / n, cpu * 1000 / n, server * 1000 / n))
            log(f"   rep {rep + 1}/{reps} {name} {mode}: {wall * 1000 / n:.2f} ms/msg wall,"
                f" {cpu * 1000 / n:.2f} ms/msg CPU")
    per = {key: tuple(statistics.median(x[i] for x in s) for i in range(3))
           for key, s in samples.items()}
    return samples, per


def measure_single_runs(args, files, work, cases):
    """--single-runs whole runs to one recipient for each case, the cases taking turns.
    Returns ({case: [(wall, CPU) ms]}, their medians)."""
    runs = args.single_runs
    log("== one recipient, a whole run")
    single_samples = {(name, mode): [] for name, _, mode in cases}
    for rep in range(runs):
        for name, path, mode in cases:
            wall, cpu = run_measured(envoi(args, 1, files, security=mode, binary=path), work)
            single_samples[(name, mode)].append((wall * 1000, cpu * 1000))
        if (rep + 1) % 10 == 0:
            log(f"   {rep + 1}/{runs} runs")
    single = {key: (statistics.median(w for w, _ in s), statistics.median(c for _, c in s))
              for key, s in single_samples.items()}
    return single_samples, single


def print_per_recipient(args, cases, samples, per, single):
    """The table of the per-recipient costs, against plain SMTP."""
    n, reps = args.count, args.reps

    def marginal_of(name, mode, i):
        return marginal_cost(args, per, single, mode, i, name)

    lines = ["### TLS against plain SMTP: per recipient, one run", "",
             f"Medians of {reps} runs of {n} recipients each, the rows taking turns within"
             " each repetition; per recipient: the whole run divided by the recipients. CPU:"
             " envoi's (user + system); server CPU: the sink's meanwhile. Range: the lowest"
             " and highest wall ratio of a single repetition, against the plain run of the"
             " same repetition. Marginal: what each recipient after the first adds,"
             f" (T{n} - T1) / {n - 1}, with T1 the single-recipient run of the next table.", "",
             "| envoi | security | wall ms | CPU ms | server CPU ms | wall / plain |"
             " wall / plain, range | CPU / plain | marginal wall ms | marginal wall / plain |"
             " marginal CPU ms | marginal CPU / plain |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for name, _, mode in cases:
        wall, cpu, server = per[(name, mode)]
        plain_wall, plain_cpu, _ = per[(name, "plain")]
        ratios = [w / p for (w, _, _), (p, _, _) in zip(samples[(name, mode)],
                                                         samples[(name, "plain")])]
        mw, mc = marginal_of(name, mode, 0), marginal_of(name, mode, 1)
        lines.append(f"| {name} | {dict(MODES)[mode]} | {fmt(wall)} | {fmt(cpu)} |"
                     f" {fmt(server)} | {fmt(wall / plain_wall, 1)}x |"
                     f" {fmt(min(ratios), 1)}-{fmt(max(ratios), 1)}x |"
                     f" {fmt(cpu / plain_cpu, 1)}x | {fmt(mw)} |"
                     f" {fmt(mw / marginal_of(name, 'plain', 0), 1)}x | {fmt(mc)} |"
                     f" {fmt(mc / marginal_of(name, 'plain', 1), 1)}x |")
    print("\n".join(lines) + "\n", flush=True)


def print_single_runs(args, cases, single_samples, single):
    """The table of the whole single-recipient runs."""
    lines = ["### One recipient: a whole envoi run", "",
             f"{args.single_runs} runs per row, the rows taking turns; wall: from the start"
             " of the process to its exit, median and quartiles; CPU: envoi's (user +"
             " system), median.", "",
             "| envoi | security | wall ms | wall ms, quartiles | CPU ms | wall / plain |",
             "|---|---|---:|---:|---:|---:|"]
    for name, _, mode in cases:
        low, _, high = statistics.quantiles([w for w, _ in single_samples[(name, mode)]], n=4)
        wall, cpu = single[(name, mode)]
        lines.append(f"| {name} | {dict(MODES)[mode]} | {fmt(wall, 1)} |"
                     f" {fmt(low, 1)}-{fmt(high, 1)} | {fmt(cpu, 1)} |"
                     f" {fmt(wall / single[(name, 'plain')][0], 1)}x |")
    print("\n".join(lines) + "\n", flush=True)


def print_paired_runs(args, single_samples):
    """The table of envoi against the baseline, single runs paired by round. Returns
    {mode: (median, low, high)} of the wall-time differences."""
    paired = {}
    lines = ["### One recipient: envoi against the baseline, run by run", "",
             f"The {args.single_runs} runs of each row above paired by round (the builds take"
             " turns), envoi minus the baseline: the median difference and a 95% confidence"
             " interval for it (distribution-free, from the order statistics). An"
             " interval that holds 0 means no difference shows through the noise.", "",
             "| security | wall ms, envoi - baseline | 95% interval |"
             " CPU ms, envoi - baseline | 95% interval |",
             "|---|---:|---:|---:|---:|"]
    for mode, label in MODES:
        pairs = list(zip(single_samples[("envoi", mode)], single_samples[("baseline", mode)]))
        wall = median_interval([a[0] - b[0] for a, b in pairs])
        cpu = median_interval([a[1] - b[1] for a, b in pairs])
        paired[mode] = wall
        lines.append(f"| {label} | {fmt(wall[0], 1)} | {fmt(wall[1], 1)} to"
                     f" {fmt(wall[2], 1)} | {fmt(cpu[0], 1)} | {fmt(cpu[1], 1)} to"
                     f" {fmt(cpu[2], 1)} |")
    print("\n".join(lines) + "\n", flush=True)
    return paired


def marginal_cost(args, per, single, mode, i, name="envoi"):
    """What each recipient after the first adds, (T_n - T_1) / (n - 1), in ms: wall time
    for I = 0, CPU for I = 1; PER and SINGLE as bench_tlsratio returns them."""
    n = args.count
    return (per[(name, mode)][i] * n - single[(name, mode)][i]) / (n - 1)


def median_interval(values):
    """(median, low, high): the median of VALUES and a 95% confidence interval for it,
    from the order statistics (the sign test's interval, normal approximation)."""
    ordered = sorted(values)
    n = len(ordered)
    k = max(0, int((n - 1.96 * math.sqrt(n)) / 2))
    return statistics.median(ordered), ordered[k], ordered[n - 1 - k]


def write_text(path, mib):
    """A plain-text file of MIB MiB: 7-bit lines of 64 bytes."""
    line = b"The nightly job finished at 03:12 and wrote 12,345 records. Ok.\n"
    assert MIB % len(line) == 0
    block = line * (MIB // len(line))
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)


def bench_bodymem(args, files, work):
    """Peak resident memory of one run to one recipient (smtp-sink) with large --body
    files. Returns {(build, MiB): (peak MiB, growth over the short body / body size)}."""
    log("== peak memory, large bodies")
    sizes = [int(x) for x in args.body_mib.split(",")]
    bodies = [(f"the usual text, {os.path.getsize(files.body)} bytes", files.body, None)]
    try:
        for mib in sizes:
            path = os.path.join(work, f"body-{mib}.txt")
            write_text(path, mib)
            bodies.append((f"{mib} MiB of text", path, mib))
        samples = {}
        for rep in range(args.memory_reps):
            for name, path in builds(args):
                for label, body, _ in bodies:
                    wall, peak = peak_memory(envoi(args, 1, files, binary=path, body=body)[0],
                                             work)
                    samples.setdefault((name, label), []).append((wall, peak / 1024))
                    log(f"   rep {rep + 1}/{args.memory_reps} {name} {label}:"
                        f" {peak / 1024:.1f} MiB, {wall:.2f} s")
    finally:
        for _, body, mib in bodies:
            if mib:
                os.unlink(body)
    lines = ["### Peak resident memory of envoi with a large body, one recipient", "",
             f"Medians of {args.memory_reps} runs; plain text (7-bit lines of 64 bytes)"
             " given as --body, sent to smtp-sink.", "",
             "| envoi | body | peak RSS MiB | peak / body size |"
             " growth over the short body / body size | wall s |",
             "|---|---|---:|---:|---:|---:|"]
    result = {}
    for name, _ in builds(args):
        base = statistics.median(p for _, p in samples[(name, bodies[0][0])])
        for label, _, mib in bodies:
            wall = statistics.median(w for w, _ in samples[(name, label)])
            peak = statistics.median(p for _, p in samples[(name, label)])
            ratios = f"{fmt(peak / mib, 1)}x | {fmt((peak - base) / mib, 1)}x" if mib else "- | -"
            lines.append(f"| {name} | {label} | {fmt(peak, 1)} | {ratios} | {fmt(wall)} |")
            if mib:
                result[(name, mib)] = (peak, (peak - base) / mib)
    print("\n".join(lines) + "\n", flush=True)
    return result


def in_memory_cgroup(argv, limit_mib, work, hierarchy):
    """Runs ARGV in a memory cgroup (v1) of its own limited to LIMIT_MIB, where everything
    the process makes counts: its heap, shared memory (a memfd) and the page cache of what
    it writes, which the kernel may reclaim, unlike shared memory. Returns (exit status, a
    negative signal number when killed; peak charge in MiB)."""
    group = os.path.join(hierarchy, f"envoi-bench-{os.getpid()}")
    os.mkdir(group)
    try:
        with open(os.path.join(group, "memory.limit_in_bytes"), "w") as f:
            f.write(str(limit_mib * MIB))

        def enter():
            with open(os.path.join(group, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

        with open(os.devnull, "wb") as null:
            rc = subprocess.run(argv, stdout=null, stderr=null, cwd=work, preexec_fn=enter,
                                timeout=600).returncode
        with open(os.path.join(group, "memory.max_usage_in_bytes")) as f:
            return rc, int(f.read()) / MIB
    finally:
        os.rmdir(group)


def bench_pipemem(args, files, work):
    """An attachment from a pipe, as `--attach <(producer)` gives it, to one and to two
    recipients, each run in a memory cgroup that leaves room for the body and 64 MiB but
    not for the attachment. Returns {(build, recipients): (exit status, peak MiB)}."""
    mib = args.pipe_attachment_mib
    limit = 64 + 1
    log(f"== memory, a {mib} MiB attachment from a pipe (memory cgroup of {limit} MiB)")
    # The network namespace comes with a /sys of its own, without the cgroup
    # mounts: the memory hierarchy is mounted once more, privately.
    hierarchy = os.path.join(work, "cgroup-memory")
    os.makedirs(hierarchy, exist_ok=True)
    if subprocess.run(["mount", "-t", "cgroup", "-o", "memory", "envoi-bench", hierarchy],
                      stderr=subprocess.DEVNULL).returncode != 0:
        log("   no cgroup v1 memory controller here: section skipped")
        return {}
    result = {}
    try:
        for name, path in builds(args):
            for count in (1, 2):
                argv = envoi(args, count, files, binary=path)[0]
                command = " ".join(shlex.quote(a) for a in argv)
                script = f"exec {command} --attach <(head -c {mib * MIB} /dev/zero)"
                rc, peak = in_memory_cgroup(["/bin/bash", "-c", script], limit, work, hierarchy)
                result[(name, count)] = (rc, peak)
                log(f"   {name}, {count} recipient(s): status {rc}, peak {peak:.1f} MiB")
    finally:
        subprocess.run(["umount", hierarchy])
    lines = [f"### A {mib} MiB attachment from a pipe, in a {limit} MiB memory cgroup", "",
             "Peak charge of the cgroup: the process's memory, shared memory included, and"
             " the page cache of what it writes (which the kernel reclaims at the limit)."
             " Status -9: killed at the limit.", "",
             "| envoi | recipients | exit status | peak MiB |", "|---|---:|---:|---:|"]
    for (name, count), (rc, peak) in result.items():
        lines.append(f"| {name} | {count} | {rc} | {fmt(peak, 1)} |")
    print("\n".join(lines) + "\n", flush=True)
    return result


def bench_linear(args, files, work):
    log("== linearity")
    small, large = args.count, args.large_count
    cases = [("envoi", lambda n: envoi(args, n, files)),
             ("smtp-source (floor)", lambda n: floor(n, files.plain_eml))]
    samples = {(name, n): [] for name, _ in cases for n in (small, large)}
    for rep in range(args.large_reps):
        for name, make in cases:
            for n in (small, large):
                wall, cpu = run_measured(make(n), work)
                samples[(name, n)].append((wall, cpu))
                log(f"   rep {rep + 1}/{args.large_reps} {name} x{n}: {wall:.2f} s wall,"
                    f" {cpu:.2f} s CPU")
    lines = ["### Linearity: one run to many recipients, plain text body (smtp-sink)", "",
             f"Medians of {args.large_reps} runs. Per recipient: the whole run divided by the"
             " recipients. Marginal: what each recipient beyond the first"
             f" {small} adds, (T{large} - T{small}) / {large - small}; fixed: the rest of"
             f" T{small} (start-up and the like).", "",
             f"| sender | wall s, {small} | wall s, {large} | ratio (ideal {large // small}) |"
             f" ms per recipient, {small} | ms per recipient, {large} | marginal ms |"
             " fixed ms | CPU ratio |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    ratios = {}
    for name, _ in cases:
        ws = statistics.median(w for w, _ in samples[(name, small)])
        wl = statistics.median(w for w, _ in samples[(name, large)])
        cs = statistics.median(c for _, c in samples[(name, small)])
        cl = statistics.median(c for _, c in samples[(name, large)])
        marginal = (wl - ws) / (large - small)
        fixed = ws - small * marginal
        ratios[name] = (wl / ws, ws / small, wl / large)
        lines.append(f"| {name} | {fmt(ws, 3)} | {fmt(wl, 2)} | {fmt(wl / ws, 1)} |"
                     f" {fmt(ws * 1000 / small, 3)} | {fmt(wl * 1000 / large, 3)} |"
                     f" {fmt(marginal * 1000, 3)} | {fmt(fixed * 1000, 1)} |"
                     f" {fmt(cl / cs, 1) if cs else '-'} |")
    print("\n".join(lines) + "\n", flush=True)
    return ratios["envoi"]


def start_script_dns(rules, work):
    """The rig's scriptable DNS server on 127.0.0.1:53 of this namespace (where resolv.conf
    points), answering RULES; returns its Popen once it listens."""
    path = os.path.join(work, "dns-rules.json")
    with open(path, "w") as f:
        json.dump(rules, f)
    log_path = os.path.join(work, "script-dns.log")
    with open(log_path, "wb") as out:
        proc = subprocess.Popen([SYSTEM_PYTHON, dns_rig.SCRIPT_DNS, "--rules", path],
                                stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                preexec_fn=rig.die_with_parent)
    deadline = time.monotonic() + 10
    while "READY" not in rig.read_text(log_path):
        if proc.poll() is not None or time.monotonic() > deadline:
            rig.stop_process(proc)
            raise Failed(f"the DNS server did not start:\n{rig.read_text(log_path)}")
        time.sleep(0.05)
    return proc


def bench_mxalias(args, files, work):
    """envoi's CPU time for one run to three recipients of a domain whose MX answer is a
    chain of --alias-chain aliases listed from its end back (a 60 KB answer, which the
    resolver fetches over TCP), and of a domain with one MX record for comparison; the
    exchanger is smtp-sink. Returns {build: (CPU s with one MX record, CPU s behind the
    aliases)}, medians."""
    chain = args.alias_chain
    log(f"== MX answers: {chain} aliases")
    exchanger = "mx.chain.test"
    aliases = dns_rig.alias_chain("chain.test", chain, "end.chain.test")
    dns = start_script_dns({
        "chain.test MX": {"answer": aliases + [["end.chain.test", "MX", [10, exchanger]]]},
        "direct.test MX": {"answer": [["direct.test", "MX", [10, exchanger]]]},
        f"{exchanger} A": {"answer": [[exchanger, "A", "127.0.0.1"]]},
        f"{exchanger} AAAA": {"answer": []},
    }, work)
    answers = [("one MX record", "direct.test"),
               (f"{chain} aliases, then the MX record", "chain.test")]
    samples = {}
    try:
        for rep in range(args.reps):
            for name, path in builds(args):
                for label, domain in answers:
                    argv = [path, "--sender", SENDER, "--subject", "benchmark",
                            "--recipient", ";".join(f"r{i}@{domain}" for i in range(3)),
                            "--body", files.body, "--port", str(SINK_PORT)]
                    wall, cpu = run_measured([argv], work)
                    samples.setdefault((name, label), []).append((wall, cpu))
                    log(f"   rep {rep + 1}/{args.reps} {name} {label}: {wall:.3f} s wall,"
                        f" {cpu:.3f} s CPU")
    finally:
        rig.stop_process(dns)
    return print_mxalias(args, answers, samples)


def print_mxalias(args, answers, samples):
    """The table of the MX answer runs; returns {build: (CPU s with one MX record, CPU s
    behind the aliases)}, medians."""
    chain = args.alias_chain
    lines = [f"### MX answers: three recipients of a domain behind {chain} aliases", "",
             f"Medians of {args.reps} runs, each run to three recipients of one domain"
             " (three MX lookups), sent to smtp-sink. The aliases are listed from the"
             " chain's end back; extra CPU: over the run whose domain has one MX record,"
             " per recipient.", "",
             "| envoi | MX answer | wall s | CPU s | extra CPU ms per recipient |",
             "|---|---|---:|---:|---:|"]
    result = {}
    for name, _ in builds(args):
        for label, _ in answers:
            wall = statistics.median(w for w, _ in samples[(name, label)])
            cpu = statistics.median(c for _, c in samples[(name, label)])
            result[(name, label)] = (wall, cpu)
        base = result[(name, answers[0][0])][1]
        for label, _ in answers:
            wall, cpu = result[(name, label)]
            lines.append(f"| {name} | {label} | {fmt(wall, 3)} | {fmt(cpu, 3)} |"
                         f" {fmt((cpu - base) * 1000 / 3, 1)} |")
    print("\n".join(lines) + "\n", flush=True)
    return {name: (result[(name, answers[0][0])][1], result[(name, answers[1][0])][1])
            for name, _ in builds(args)}


# ---------------------------------------------------------------- DANE

# (label, domain, signed): the recipient domains of the dane section. Each has one
# exchanger, mx.DOMAIN at 127.0.0.1, where a STARTTLS sink listens on port 25.
DANE_ZONES = (("unsigned zone", "unsigned.test", False),
              ("signed zone, DANE-EE", "dane.test", True))
DANE_PORT = 25
NSD_BEHIND = "127.0.0.53"  # nsd's address while the tallying front holds 127.0.0.1
ASKERS = {"-": "system resolver", "DO": "validator"}


def dane_zones(args, work):
    """The dane section's zones, signed at run time as the rig signs them: "." and
    "test.", the DANE_ZONES, and at _25._tcp of the signed one's exchanger a DANE-EE
    record of the sink's key. Returns ({zone: file nsd reads}, the root's anchor)."""
    zones = dnssec_rig.Zones(types.SimpleNamespace(tmp=work))
    for _, domain, signed in DANE_ZONES:
        zone = zones.zone(domain, signed=signed)
        zone.mx(domain, f"mx.{domain}").address(f"mx.{domain}", "127.0.0.1")
        if signed:
            zone.tlsa(f"mx.{domain}", args.cert, port=DANE_PORT)
    return zones.sign_all(), zones.anchor


def start_nsd(zone_files, work, address):
    """nsd serving ZONE_FILES on ADDRESS:53; returns its Popen once it serves. No rate
    limit: a run of many recipients asks the same questions hundreds of times a second."""
    conf_dir = os.path.join(work, f"nsd-{address}")
    os.makedirs(conf_dir, exist_ok=True)
    server = [f"ip-address: {address}", "port: 53", "do-ip6: no", 'username: ""',
              'chroot: ""', 'database: ""', f'pidfile: "{conf_dir}/nsd.pid"',
              f'xfrdfile: "{conf_dir}/xfrd.state"', f'zonelistfile: "{conf_dir}/zone.list"',
              f'xfrdir: "{conf_dir}"', "server-count: 1", "verbosity: 1", "reuseport: no",
              "rrl-ratelimit: 0", "rrl-whitelist-ratelimit: 0"]
    text = "server:\n" + "".join(f"    {line}\n" for line in server)
    text += "remote-control:\n    control-enable: no\n"
    for name, path in zone_files.items():
        text += f'zone:\n    name: "{name or "."}"\n    zonefile: "{path}"\n'
    conf = os.path.join(conf_dir, "nsd.conf")
    rig.write_text(conf, text)
    # nsd forks a server and a transfer process: as the first process of a PID namespace
    # of its own it takes them with it when it is killed.
    return start_logged(["unshare", "--pid", "--fork", "--kill-child", "/usr/sbin/nsd", "-d",
                         "-c", conf], os.path.join(conf_dir, "nsd.log"), "nsd started")


def start_logged(argv, log_path, ready):
    """ARGV with its output in LOG_PATH; returns its Popen once that output holds READY."""
    with open(log_path, "wb") as out:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                preexec_fn=rig.die_with_parent)
    deadline = time.monotonic() + 10
    while ready not in rig.read_text(log_path):
        if proc.poll() is not None or time.monotonic() > deadline:
            kill_server(proc)
            raise Failed(f"{argv[0]} did not start:\n{rig.read_text(log_path)}")
        time.sleep(0.02)
    return proc


def kill_server(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
        proc.wait()


@contextlib.contextmanager
def anchor_in_place(anchor):
    """ANCHOR seen at the path of the system's root trust anchor, by this process and its
    children only: `ip netns exec` gave the benchmark a mount namespace of its own."""
    subprocess.run(["mount", "--bind", anchor, dnssec_rig.ANCHOR_PATH], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", dnssec_rig.ANCHOR_PATH], check=False)


def dane_run(path, domain, n, files):
    """A direct delivery by the build at PATH to N recipients of DOMAIN."""
    return [[path, "--sender", SENDER, "--subject", "benchmark", "--body", files.body,
             "--recipient", ";".join(f"r{i}@{domain}" for i in range(n))]]


def dane_cases(args):
    return [(name, path, label, domain) for name, path in builds(args)
            for label, domain, _ in DANE_ZONES]


def bench_dane(args, files, work):
    """Direct deliveries over STARTTLS to the DANE_ZONES' exchangers, DNS from nsd serving
    the zones signed here, the zones' anchor in the place of the system's: runs of
    --dane-count recipients and of one, each build and zone taking turns, then the
    questions of a run through the tallying front. Returns (many, single, queries) as
    measure_dane and list_dane_queries give them."""
    zone_files, anchor = dane_zones(args, work)
    sink = start_tls_sink(args, work, DANE_PORT, "dane-sink")
    nsd = None
    try:
        wait_listening(DANE_PORT, sink)
        with anchor_in_place(anchor):
            nsd = start_nsd(zone_files, work, "127.0.0.1")
            many, single = measure_dane(args, files, work)
            kill_server(nsd)
            nsd = start_nsd(zone_files, work, NSD_BEHIND)
            queries = list_dane_queries(args, files, work)
    finally:
        for proc in (nsd, sink):
            if proc:
                kill_server(proc)
    print_dane(args, many, single)
    print_dane_queries(args, queries)
    return many, single


def measure_dane(args, files, work):
    """--reps runs of --dane-count recipients and --single-runs runs of one for each case,
    the cases taking turns, after a warm-up each. Returns ({(build, zone): [(wall, CPU)
    ms of the whole run]}, the same of the one-recipient runs)."""
    n = args.dane_count
    log(f"== DANE: direct delivery, {n} recipients and one")
    for _, path, _, domain in dane_cases(args):
        run_measured(dane_run(path, domain, 3, files), work)
    many, single = {}, {}
    for rep in range(args.reps):
        for name, path, label, domain in dane_cases(args):
            wall, cpu = run_measured(dane_run(path, domain, n, files), work)
            many.setdefault((name, label), []).append((wall * 1000, cpu * 1000))
            log(f"   rep {rep + 1}/{args.reps} {name} {label}: {wall:.3f} s wall,"
                f" {cpu:.3f} s CPU")
    for rep in range(args.single_runs):
        for name, path, label, domain in dane_cases(args):
            wall, cpu = run_measured(dane_run(path, domain, 1, files), work)
            single.setdefault((name, label), []).append((wall * 1000, cpu * 1000))
        if (rep + 1) % 10 == 0:
            log(f"   {rep + 1}/{args.single_runs} one-recipient runs")
    return many, single


def list_dane_queries(args, files, work):
    """Each case's questions through the tallying front on 127.0.0.1:53 (nsd behind it):
    a run to one recipient, and a run to three. Returns {(build, zone): (the first run's
    questions in order, the second's)}, each question (transport, DO or -, name, type)."""
    log_path = os.path.join(work, "queries.txt")
    front = start_logged([SYSTEM_PYTHON, os.path.join(BENCH_DIR, "dns_tally.py"),
                          "--upstream", NSD_BEHIND, "--log", log_path],
                         os.path.join(work, "dns-tally.out"), "READY")
    result = {}
    try:
        for name, path, label, domain in dane_cases(args):
            asked = []
            for n in (1, 3):
                rig.write_text(log_path, "")
                run_measured(dane_run(path, domain, n, files), work)
                asked.append([tuple(line.split()) for line in
                              rig.read_text(log_path).splitlines() if line.strip()])
            result[(name, label)] = tuple(asked)
    finally:
        kill_server(front)
    return result


def dane_medians(args, many, single):
    """{(build, zone): (one-recipient wall, CPU; run of --dane-count wall, CPU; marginal
    wall, CPU)} in ms, from medians."""
    n = args.dane_count
    result = {}
    for key in many:
        w1, c1 = (statistics.median(s[i] for s in single[key]) for i in (0, 1))
        wn, cn = (statistics.median(s[i] for s in many[key]) for i in (0, 1))
        result[key] = (w1, c1, wn, cn, (wn - w1) / (n - 1), (cn - c1) / (n - 1))
    return result


def print_dane(args, many, single):
    """The tables of the dane section's times: medians per build and zone, and with a
    baseline the one-recipient runs paired by round."""
    n = args.dane_count
    medians = dane_medians(args, many, single)
    lines = ["### DANE: direct delivery over STARTTLS, an unsigned and a signed zone", "",
             f"Medians: {args.single_runs} runs to one recipient and {args.reps} runs to {n}"
             " recipients of one domain per row, the rows taking turns; DNS from nsd on"
             " loopback serving zones signed at run time, with their root's key as the"
             " trust anchor. CPU: envoi's (user + system). Marginal: what each recipient"
             f" after the first adds, (T{n} - T1) / {n - 1}.", "",
             "| envoi | zone | one recipient: wall ms | quartiles | CPU ms |"
             f" {n} recipients: wall ms | CPU ms | marginal wall ms | marginal CPU ms |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for name, _ in builds(args):
        for label, _, _ in DANE_ZONES:
            w1, c1, wn, cn, mw, mc = medians[(name, label)]
            low, _, high = statistics.quantiles([w for w, _ in single[(name, label)]], n=4)
            lines.append(f"| {name} | {label} | {fmt(w1, 1)} | {fmt(low, 1)}-{fmt(high, 1)}"
                         f" | {fmt(c1, 1)} | {fmt(wn, 1)} | {fmt(cn, 1)} | {fmt(mw)} |"
                         f" {fmt(mc)} |")
    print("\n".join(lines) + "\n", flush=True)
    if args.baseline:
        print_dane_paired(args, single, medians)


def print_dane_paired(args, single, medians):
    lines = ["### DANE: envoi against the baseline", "",
             f"One-recipient runs: the {args.single_runs} runs of each row above paired by"
             " round, envoi minus the baseline, the median difference and its 95%"
             " interval (as in the tlsratio section). Marginal: the difference of the"
             " medians above.", "",
             "| zone | one recipient: wall ms | 95% interval | CPU ms | 95% interval |"
             " marginal wall ms | marginal CPU ms |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for label, _, _ in DANE_ZONES:
        pairs = list(zip(single[("envoi", label)], single[("baseline", label)]))
        wall = median_interval([a[0] - b[0] for a, b in pairs])
        cpu = median_interval([a[1] - b[1] for a, b in pairs])
        mw, mc = (medians[("envoi", label)][i] - medians[("baseline", label)][i]
                  for i in (4, 5))
        lines.append(f"| {label} | {fmt(wall[0], 1)} | {fmt(wall[1], 1)} to"
                     f" {fmt(wall[2], 1)} | {fmt(cpu[0], 1)} | {fmt(cpu[1], 1)} to"
                     f" {fmt(cpu[2], 1)} | {fmt(mw)} | {fmt(mc)} |")
    print("\n".join(lines) + "\n", flush=True)


def query_counts(queries):
    """{(asker, question, transport): (asked in a run to one recipient, asked for each
    further recipient)}, in the order first asked, from (first run, run to three)."""
    first, three = queries
    rows = {}
    for transport, dnssec_ok, name, qtype in first + three:
        rows.setdefault((ASKERS.get(dnssec_ok, dnssec_ok), f"{name} {qtype}", transport),
                        [0, 0])
    for i, run in enumerate((first, three)):
        for transport, dnssec_ok, name, qtype in run:
            rows[(ASKERS.get(dnssec_ok, dnssec_ok), f"{name} {qtype}", transport)][i] += 1
    return {key: (one, (later - one) / 2) for key, (one, later) in rows.items()}


def print_dane_queries(args, queries):
    """Per zone, the questions of each build's runs: those of a run to one recipient and
    what each further recipient of the same domain adds."""
    for label, domain, _ in DANE_ZONES:
        counts = {name: query_counts(queries[(name, label)]) for name, _ in builds(args)}
        keys = list(dict.fromkeys(k for name, _ in reversed(builds(args))
                                  for k in counts[name]))
        head = " | ".join(f"{name}: first | {name}: each further" for name, _ in
                          reversed(builds(args)))
        lines = [f"### DNS questions of a recipient at {domain} ({label})", "",
                 "The questions nsd was asked through a front that writes them down: a run"
                 " to one recipient (first), and what each recipient after the first adds"
                 " (a run to three, less the run to one, halved). Asked by: the validator"
                 " when the question has the DO bit, else the system resolver.", "",
                 f"| asked by | question | transport | {head} |",
                 "|---|---|---|" + "---:|" * (2 * len(counts))]
        for key in keys:
            cells = " | ".join(f"{fmt_count(counts[name].get(key, (0, 0))[0])} |"
                               f" {fmt_count(counts[name].get(key, (0, 0))[1])}"
                               for name, _ in reversed(builds(args)))
            lines.append(f"| {key[0]} | {key[1]} | {key[2]} | {cells} |")
        totals = " | ".join(f"{fmt_count(sum(v[0] for v in counts[name].values()))} |"
                            f" {fmt_count(sum(v[1] for v in counts[name].values()))}"
                            for name, _ in reversed(builds(args)))
        lines.append(f"| all | | | {totals} |")
        print("\n".join(lines) + "\n", flush=True)


def fmt_count(value):
    return str(int(value)) if value == int(value) else fmt(value, 1)


def verdict(ok):
    return "met" if ok else "MISSED"


def plain_targets(args, files, work, procs):
    r = bench_plain(args, files, work, procs)
    x = r[ENVOI][0] / r[FLOOR][0]
    return [f"plain: envoi {fmt(x)}x the floor (target 1.5x): {verdict(x <= 1.5)}"]


def attach_targets(args, files, work, procs):
    r = bench_attach(args, files, work, procs)
    x = r[ENVOI][0] / r[FLOOR][0]
    ahead = all(r[ENVOI][0] < v[0] for k, v in r.items() if k not in (ENVOI, FLOOR))
    return [f"1 MiB attachment: envoi {fmt(x)}x the floor (target 3x): "
            f"{verdict(x <= 3)}; ahead of every peer: {verdict(ahead)}"]


def tls_targets(args, files, work, procs):
    plain, attach = bench_tls(args, files, work, procs)
    targets = []
    for name, r in (("plain", plain), ("1 MiB attachment", attach)):
        x = r[ENVOI][0] / r[MINIMAL][0]
        targets.append(f"STARTTLS, {name}: envoi {fmt(x)}x the minimal libcurl sender"
                       f" (target 1.2x): {verdict(x <= 1.2)}")
    return targets


TLS_MODES = (("starttls", "STARTTLS"), ("implicit", "implicit TLS (465)"))


def resume_targets(args, files, work, procs):
    targets = []
    results = bench_resume(args, files, work, procs)
    for mode, name in TLS_MODES:
        r = results[mode]
        resumed = r[f"envoi, {name}, server resumes"]
        full = r[f"envoi, {name}, server allows no resumption"]
        plain = r["envoi, plain (smtp-sink)"]
        x = resumed[0] / full[0]
        targets.append(f"{name}, {args.resume_count} recipients: resumed sessions cost"
                       f" {fmt(x)}x full handshakes in wall time, {fmt(resumed[1] / full[1])}x"
                       f" in CPU (target 0.7x): {verdict(x <= 0.7)}; TLS ÷ plain per"
                       f" recipient {fmt(full[0] / plain[0], 1)}x without resumption,"
                       f" {fmt(resumed[0] / plain[0], 1)}x with it")
    return targets


def tlsratio_targets(args, files, work, procs):
    per, single, paired = bench_tlsratio(args, files, work, procs)
    targets = []
    for mode, name in TLS_MODES:
        xw = per[("envoi", mode)][0] / per[("envoi", "plain")][0]
        xc = per[("envoi", mode)][1] / per[("envoi", "plain")][1]
        mw, mc = (marginal_cost(args, per, single, mode, i)
                  / marginal_cost(args, per, single, "plain", i) for i in (0, 1))
        targets.append(f"{name} per recipient: envoi {fmt(xw, 1)}x plain in wall time,"
                       f" {fmt(xc, 1)}x in CPU (target 6x): wall {verdict(xw <= 6)},"
                       f" CPU {verdict(xc <= 6)}; marginal recipient {fmt(mw, 1)}x"
                       f" in wall time, {fmt(mc, 1)}x in CPU")
    for mode, name in TLS_MODES:
        now = single[("envoi", mode)][0]
        if args.baseline:
            then = single[("baseline", mode)][0]
            diff, low, high = paired[mode]
            # Met unless the run is slower beyond the noise.
            targets.append(f"one-recipient {name} run: envoi {fmt(now, 1)} ms against"
                           f" the baseline's {fmt(then, 1)} ms, paired difference"
                           f" {fmt(diff, 1)} ms (95% interval {fmt(low, 1)} to"
                           f" {fmt(high, 1)}) (target: no slower):"
                           f" {verdict(low <= 0)}")
        else:
            targets.append(f"one-recipient {name} run: envoi {fmt(now, 1)} ms (no"
                           " baseline given to compare with)")
    return targets


def memory_targets(args, files, work, procs):
    peak = bench_memory(args, files, work)
    return [f"peak memory with a {args.big_attachment_mib} MiB attachment: "
            f"{fmt(peak, 1)} MiB (target < 16 MiB): {verdict(peak < 16)}"]


def bodymem_targets(args, files, work, procs):
    peaks = bench_bodymem(args, files, work)
    return [f"{name}, {mib} MiB body: peak {fmt(peak, 1)} MiB, growing by"
            f" {fmt(growth, 1)}x the body (target: at most the body's size"
            f" plus 32 MiB): {verdict(peak <= mib + 32)}"
            for (name, mib), (peak, growth) in sorted(peaks.items())]


def pipemem_targets(args, files, work, procs):
    return [f"{args.pipe_attachment_mib} MiB attachment from a pipe,"
            f" {count} recipient(s), within 64 MiB plus the body:"
            f" status {rc} (target 0): {verdict(rc == 0)}"
            for (name, count), (rc, peak) in sorted(bench_pipemem(args, files, work).items())
            if name == "envoi"]


def linear_targets(args, files, work, procs):
    ratio, per_small, per_large = bench_linear(args, files, work)
    ideal = args.large_count / args.count
    # A run also has a fixed start-up cost, which 200 recipients share less widely;
    # what must not happen is a recipient costing more the more there are.
    return [f"linearity: {args.large_count} recipients cost {fmt(ratio, 1)}x"
            f" {args.count} (ideal {ideal:.0f}x); per recipient"
            f" {fmt(per_large * 1000, 3)} ms against {fmt(per_small * 1000, 3)}"
            f" ms (target: no more, within 10%):"
            f" {verdict(per_large <= per_small * 1.1)}"]


def mxalias_targets(args, files, work, procs):
    return [f"{name}, {args.alias_chain} aliases in an MX answer:"
            f" {fmt((chained - direct) * 1000 / 3, 1)} ms of CPU per recipient over one MX"
            " record (no target)"
            for name, (direct, chained) in bench_mxalias(args, files, work).items()]


def dane_targets(args, files, work, procs):
    many, single = bench_dane(args, files, work)
    medians = dane_medians(args, many, single)
    targets = []
    for label, _, _ in DANE_ZONES:
        w1, c1, _, _, mw, mc = medians[("envoi", label)]
        text = (f"DANE, {label}: a one-recipient direct delivery {fmt(w1, 1)} ms wall,"
                f" {fmt(c1, 1)} ms CPU; each further recipient {fmt(mw)} ms wall,"
                f" {fmt(mc)} ms CPU")
        if args.baseline:
            b1, bc1, _, _, bw, bc = medians[("baseline", label)]
            text += (f" (the baseline: {fmt(b1, 1)} and {fmt(bc1, 1)} ms; {fmt(bw)} and"
                     f" {fmt(bc)} ms)")
        targets.append(text + " (no target)")
    return targets


# Each section, in the order they run, and what measures it and says how it did.
SECTION_TARGETS = {
    "plain": plain_targets, "attach": attach_targets, "tls": tls_targets,
    "tlsratio": tlsratio_targets, "resume": resume_targets, "memory": memory_targets, "bodymem": bodymem_targets,
    "pipemem": pipemem_targets, "linear": linear_targets, "mxalias": mxalias_targets,
    "dane": dane_targets,
}


def inside(args):
    work = args.work
    files = Files(work)
    procs = start_servers(args, work)
    targets = []
    try:
        print(f"## envoi benchmark, {time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} CPUs,"
              f" TLS keys: {'RSA 2048' if args.key_type == 'rsa' else 'EC P-256'}\n", flush=True)
        for section, measure in SECTION_TARGETS.items():
            if section in args.sections:
                targets += measure(args, files, work, procs)
        print("### Targets\n\n" + "\n".join(f"- {t}" for t in targets) + "\n", flush=True)
    finally:
        stop_servers(procs)
    return 0


SECTIONS = list(SECTION_TARGETS)


def argument_parser():
    """The benchmark's command line."""
    parser = argparse.ArgumentParser(
        description="envoi against its peers on loopback: Markdown tables of medians.")
    parser.add_argument("--envoi", default=os.path.join(REPO_ROOT, "build", "envoi"),
                        help="the envoi binary to measure (build/envoi)")
    parser.add_argument("--baseline",
                        help="a second envoi binary, measured alongside --envoi in the"
                             " plain, attach, tlsratio, bodymem, pipemem, mxalias and dane"
                             " sections (e.g. a build from before a change)")
    parser.add_argument("--minimal", default=os.path.join(REPO_ROOT, "build", "bench",
                                                          "minimal_sender"),
                        help="the reference sender (build/bench/minimal_sender)")
    parser.add_argument("--count", type=int, default=200, help="messages per run (200)")
    parser.add_argument("--reps", type=int, default=5, help="repetitions per table (5; the quick plain table gets 3 times as many)")
    parser.add_argument("--key-type", choices=("ec", "rsa"), default="ec",
                        help="the TLS sinks' keys and their CA's: ec (P-256, the default) or"
                             " rsa (2048 bits)")
    parser.add_argument("--resume-count", type=int, default=100,
                        help="TLS recipients a run in the resume section (100)")
    parser.add_argument("--large-count", type=int, default=10000,
                        help="recipients of the linearity run (10000)")
    parser.add_argument("--large-reps", type=int, default=3,
                        help="repetitions of the linearity runs (3)")
    parser.add_argument("--big-attachment-mib", type=int, default=1024,
                        help="attachment size of the memory run in MiB (1024)")
    parser.add_argument("--single-runs", type=int, default=51,
                        help="runs to one recipient per row in the tlsratio section (51)")
    parser.add_argument("--body-mib", default="64,256",
                        help="comma-separated body sizes in MiB of the bodymem section"
                             " (64,256)")
    parser.add_argument("--pipe-attachment-mib", type=int, default=200,
                        help="size of the attachment given through a pipe (200; under the"
                             " 256 MiB cap)")
    parser.add_argument("--memory-reps", type=int, default=3,
                        help="runs per row of the bodymem section (3)")
    parser.add_argument("--alias-chain", type=int, default=2800,
                        help="aliases in the MX answer of the mxalias section (2800; more"
                             " do not fit in one DNS message)")
    parser.add_argument("--dane-count", type=int, default=50,
                        help="recipients of the longer runs of the dane section (50)")
    parser.add_argument("--sections", default=",".join(SECTIONS),
                        help=f"comma-separated subset of {','.join(SECTIONS)}")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    parser.add_argument("--cert", help=argparse.SUPPRESS)
    parser.add_argument("--key", help=argparse.SUPPRESS)
    return parser


def parse_arguments():
    """The command line, checked; the binaries' paths made absolute."""
    parser = argument_parser()
    args = parser.parse_args()
    if args.single_runs < 2:
        parser.error("--single-runs must be at least 2")
    if args.dane_count < 2:
        parser.error("--dane-count must be at least 2")
    args.sections = set(args.sections.split(","))
    unknown = args.sections - set(SECTIONS)
    if unknown:
        parser.error(f"unknown sections: {','.join(sorted(unknown))}")
    args.envoi = os.path.abspath(args.envoi)
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
    args.minimal = os.path.abspath(args.minimal)
    return args


def main():
    args = parse_arguments()
    if args.inside:
        try:
            return inside(args)
        except Failed as e:
            log(f"benchmark failed: {e}")
            return 1

    for path in (args.envoi, args.minimal, args.baseline or args.envoi):
        if not os.access(path, os.X_OK):
            log(f"not built: {path} (bench/run.sh builds it)")
            return 1
    with rig.TestNet(key_type=args.key_type) as net:
        # Tens of thousands of short connections: room for them in this namespace only.
        net.run(["sysctl", "-q", "-w", "net.ipv4.ip_local_port_range=1024 65535",
                 "net.ipv4.tcp_tw_reuse=1"])
        argv = [SYSTEM_PYTHON, os.path.abspath(__file__), "--inside", "--work", net.tmp,
                "--cert", net.cert, "--key", net.key] + sys.argv[1:]
        proc = subprocess.run(net.netns_cmd(argv), env=rig.clean_env(),
                              preexec_fn=rig.die_with_parent)
        return proc.returncode


if __name__ == "__main__":
    sys.exit(main())
