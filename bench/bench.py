"""envoi against its peers on loopback: per-message wall and CPU time, peak memory and
linearity, printed as Markdown tables of medians. Run it through bench/run.sh.

Everything runs inside a network namespace of its own (tests/rig's TestNet) whose trust
store holds a throwaway CA, so the STARTTLS sink's certificate checks out there and
nowhere else. Plain SMTP goes to smtp-sink; STARTTLS to bench/tls_sink.py. The contenders
of a table take turns within each repetition, so drift hits them alike."""

import argparse
import email.generator
import email.message
import email.policy
import io
import os
import socket
import statistics
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "rig"))

import rig  # noqa: E402

SINK_PORT = 2525
TLS_PORT = 2526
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


def wait_listening(port, proc, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise Failed(f"server on port {port} exited with {proc.returncode}")
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise Failed(f"nothing listens on port {port}")


def start_servers(args, work):
    """Starts smtp-sink and the TLS sink; returns them as {"plain": Popen, "tls": Popen}."""
    sink = subprocess.Popen(["smtp-sink", "-u", "root", "-4", f"127.0.0.1:{SINK_PORT}", "256"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "smtp-sink.log"), "wb"),
                            preexec_fn=rig.die_with_parent)
    procs = {"plain": sink}
    tls = subprocess.Popen([SYSTEM_PYTHON, os.path.join(BENCH_DIR, "tls_sink.py"),
                            "--port", str(TLS_PORT), "--cert", args.cert, "--key", args.key],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=open(os.path.join(work, "tls-sink.log"), "wb"),
                           preexec_fn=rig.die_with_parent)
    procs["tls"] = tls
    wait_listening(SINK_PORT, sink)
    wait_listening(TLS_PORT, tls)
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


def envoi(args, n, files, attach=False, tls=False):
    argv = [args.envoi, "--sender", SENDER,
            "--recipient", ";".join(recipient(i) for i in range(n)),
            "--subject", "benchmark", "--body", files.body, "--host", "127.0.0.1"]
    if attach:
        argv += ["--attach", files.attach]
    argv += ["--port", str(TLS_PORT), "--secure"] if tls else ["--port", str(SINK_PORT)]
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
    """CONTENDERS: list of (label, make_commands(count)). Runs one warm-up round of 3
    messages, then REPS rounds of N; returns {label: (wall ms/msg, cpu ms/msg)} medians.
    SINK is the server they all send to; its CPU time is shown alongside."""
    log(f"== {title}")
    for label, make in contenders:
        run_measured(make(3), work)
    samples = {label: [] for label, _ in contenders}
    for rep in range(reps):
        for label, make in contenders:
            wall, cpu, server = run_measured(make(n), work, sink)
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
    for label, _ in contenders:
        wall, cpu, server = result[label]
        lines.append(f"| {label} | {fmt(wall)} | {fmt(cpu)} | {fmt(server)} |"
                     f" {fmt(wall / ref_wall)}x |")
    print("\n".join(lines) + "\n", flush=True)
    return result


def reference_name(label):
    return "floor" if label.startswith("smtp-source") else "minimal libcurl sender"


FLOOR = "smtp-source, a session per message (floor)"
ENVOI = "envoi, one run"
MINIMAL = "minimal libcurl sender, one process"
MINIMAL_REUSE = "minimal libcurl sender, one handle for all messages (for comparison)"
CURL_PRE = "curl CLI, a process per message, prebuilt message"
CURL_MIME = "curl CLI, a process per message, curl builds the MIME"


def bench_plain(args, files, work, sinks):
    return measure_table("Plain text body (smtp-sink)", [
        (FLOOR, lambda n: floor(n, files.plain_eml)),
        (ENVOI, lambda n: envoi(args, n, files)),
        (MINIMAL, lambda n: minimal(args, n, files)),
        (MINIMAL_REUSE, lambda n: minimal(args, n, files, reuse=True)),
        (CURL_PRE, lambda n: curl_prebuilt(n, files.plain_eml)),
    ], args.count, 3 * args.reps, work, FLOOR, sinks["plain"])


def bench_attach(args, files, work, sinks):
    return measure_table("Text body and 1 MiB binary attachment (smtp-sink)", [
        (FLOOR, lambda n: floor(n, files.attach_eml)),
        (ENVOI, lambda n: envoi(args, n, files, attach=True)),
        (MINIMAL, lambda n: minimal(args, n, files, attach=True)),
        (CURL_PRE, lambda n: curl_prebuilt(n, files.attach_eml)),
        (CURL_MIME, lambda n: curl_mime(n, files)),
    ], args.count, args.reps, work, FLOOR, sinks["plain"])


def bench_tls(args, files, work, sinks):
    plain = measure_table("STARTTLS demanded, plain text body (TLS sink)", [
        (MINIMAL, lambda n: minimal(args, n, files, tls=True)),
        (ENVOI, lambda n: envoi(args, n, files, tls=True)),
        (MINIMAL_REUSE, lambda n: minimal(args, n, files, tls=True, reuse=True)),
        (CURL_PRE, lambda n: curl_prebuilt(n, files.plain_eml, tls=True)),
    ], args.count, args.reps, work, MINIMAL, sinks["tls"])
    attach = measure_table("STARTTLS demanded, text body and 1 MiB attachment (TLS sink)", [
        (MINIMAL, lambda n: minimal(args, n, files, attach=True, tls=True)),
        (ENVOI, lambda n: envoi(args, n, files, attach=True, tls=True)),
        (MINIMAL_REUSE, lambda n: minimal(args, n, files, attach=True, tls=True, reuse=True)),
        (CURL_PRE, lambda n: curl_prebuilt(n, files.attach_eml, tls=True)),
        (CURL_MIME, lambda n: curl_mime(n, files, tls=True)),
    ], args.count, args.reps, work, MINIMAL, sinks["tls"])
    return plain, attach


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


def verdict(ok):
    return "met" if ok else "MISSED"


def inside(args):
    work = args.work
    files = Files(work)
    procs = start_servers(args, work)
    targets = []
    try:
        print(f"## envoi benchmark, {time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} CPUs\n",
              flush=True)
        if "plain" in args.sections:
            r = bench_plain(args, files, work, procs)
            x = r[ENVOI][0] / r[FLOOR][0]
            targets.append(f"plain: envoi {fmt(x)}x the floor (target 1.5x): {verdict(x <= 1.5)}")
        if "attach" in args.sections:
            r = bench_attach(args, files, work, procs)
            x = r[ENVOI][0] / r[FLOOR][0]
            ahead = all(r[ENVOI][0] < v[0] for k, v in r.items() if k not in (ENVOI, FLOOR))
            targets.append(f"1 MiB attachment: envoi {fmt(x)}x the floor (target 3x): "
                           f"{verdict(x <= 3)}; ahead of every peer: {verdict(ahead)}")
        if "tls" in args.sections:
            plain, attach = bench_tls(args, files, work, procs)
            for name, r in (("plain", plain), ("1 MiB attachment", attach)):
                x = r[ENVOI][0] / r[MINIMAL][0]
                targets.append(f"STARTTLS, {name}: envoi {fmt(x)}x the minimal libcurl sender"
                               f" (target 1.2x): {verdict(x <= 1.2)}")
        if "memory" in args.sections:
            peak = bench_memory(args, files, work)
            targets.append(f"peak memory with a {args.big_attachment_mib} MiB attachment: "
                           f"{fmt(peak, 1)} MiB (target < 16 MiB): {verdict(peak < 16)}")
        if "linear" in args.sections:
            ratio, per_small, per_large = bench_linear(args, files, work)
            ideal = args.large_count / args.count
            # A run also has a fixed start-up cost, which 200 recipients share less widely;
            # what must not happen is a recipient costing more the more there are.
            targets.append(f"linearity: {args.large_count} recipients cost {fmt(ratio, 1)}x"
                           f" {args.count} (ideal {ideal:.0f}x); per recipient"
                           f" {fmt(per_large * 1000, 3)} ms against {fmt(per_small * 1000, 3)}"
                           f" ms (target: no more, within 10%):"
                           f" {verdict(per_large <= per_small * 1.1)}")
        print("### Targets\n\n" + "\n".join(f"- {t}" for t in targets) + "\n", flush=True)
    finally:
        stop_servers(procs)
    return 0


def main():
    parser = argparse.ArgumentParser(
        description="envoi against its peers on loopback: Markdown tables of medians.")
    parser.add_argument("--envoi", default=os.path.join(REPO_ROOT, "build", "envoi"),
                        help="the envoi binary to measure (build/envoi)")
    parser.add_argument("--minimal", default=os.path.join(REPO_ROOT, "build", "bench",
                                                          "minimal_sender"),
                        help="the reference sender (build/bench/minimal_sender)")
    parser.add_argument("--count", type=int, default=200, help="messages per run (200)")
    parser.add_argument("--reps", type=int, default=5, help="repetitions per table (5; the quick plain table gets 3 times as many)")
    parser.add_argument("--large-count", type=int, default=10000,
                        help="recipients of the linearity run (10000)")
    parser.add_argument("--large-reps", type=int, default=3,
                        help="repetitions of the linearity runs (3)")
    parser.add_argument("--big-attachment-mib", type=int, default=1024,
                        help="attachment size of the memory run in MiB (1024)")
    parser.add_argument("--sections", default="plain,attach,tls,memory,linear",
                        help="comma-separated subset of plain,attach,tls,memory,linear")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    parser.add_argument("--cert", help=argparse.SUPPRESS)
    parser.add_argument("--key", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.sections = set(args.sections.split(","))
    args.envoi = os.path.abspath(args.envoi)
    args.minimal = os.path.abspath(args.minimal)
    if args.inside:
        try:
            return inside(args)
        except Failed as e:
            log(f"benchmark failed: {e}")
            return 1

    for path in (args.envoi, args.minimal):
        if not os.access(path, os.X_OK):
            log(f"not built: {path} (bench/run.sh builds it)")
            return 1
    with rig.TestNet() as net:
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
