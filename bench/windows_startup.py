#!/usr/bin/python3
"""What the Windows build costs: the size of its zip and programs, and the wall time of a
plain one-recipient send by envoi.exe under wine against the Linux build, both to the
rig's recording SMTP server inside a network namespace of their own. Prints a Markdown
table of medians on standard output, progress on standard error. Runs as root.

    bench/windows_startup.py [--runs N] [--windows build-windows] [--linux build/envoi]

Wine's server and its background programs are started once, before the runs (as the
Windows end-to-end tests do), so a run costs what starting one more Windows program
under a running wine costs, not wine's own start."""

import argparse
import glob
import os
import statistics
import sys
import time
import zipfile

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "windows"))

import wine_rig  # noqa: E402
from wine_rig import rig  # noqa: E402

ARGS = ["--sender", "bench@x.test", "--recipient", "a@x.test", "--subject", "Bench",
        "--host", "127.0.0.1", "--port", "25"]


def log(text):
    print(text, file=sys.stderr, flush=True)


def timed_runs(run, runs):
    """Wall seconds of RUNS calls of RUN (which returns (status, stdout, stderr)), after one
    call that is not counted; any run that does not succeed stops the measurement."""
    times = []
    for i in range(runs + 1):
        start = time.perf_counter()
        rc, out, err = run()
        elapsed = time.perf_counter() - start
        if rc != 0 or not out.startswith(b"Succeeded: a@x.test"):
            raise RuntimeError(f"the send failed ({rc}): {out!r} {err!r}")
        if i:
            times.append(elapsed)
    return times


def measure_sends(exe, linux, runs):
    """{name: wall seconds of each run} for envoi.exe under wine and the Linux build."""
    with rig.TestNet(key_type="rsa") as net:
        net.start_server("plain", 25)
        body = os.path.join(net.tmp, "body.txt")
        with open(body, "w") as f:
            f.write("A plain body.\n")
        log("starting wine in the namespace")
        wine = wine_rig.WineSession(net)
        args = ARGS + ["--body", body]
        results = {}
        log(f"envoi.exe under wine: {runs} runs")
        results["envoi.exe under wine"] = timed_runs(lambda: wine.run(exe, args, 120), runs)
        log(f"Linux envoi: {runs} runs")
        results["envoi (Linux)"] = timed_runs(lambda: net.run([linux] + args), runs)
        return results


def sizes(windows):
    """[(file, bytes)] of the zip in the Windows build folder WINDOWS and of the programs
    in it, as unpacked (stripped)."""
    [package] = glob.glob(os.path.join(windows, "envoi-*-win64.zip")) or [None]
    if package is None:
        raise SystemExit(f"no envoi-*-win64.zip in {windows}: run scripts/windows.sh first")
    with zipfile.ZipFile(package) as z:
        programs = [(f"{i.filename.split('/')[-1]} (in the zip, unpacked)", i.file_size)
                    for i in z.infolist() if i.filename.endswith(".exe")]
    return [(os.path.basename(package), os.path.getsize(package))] + sorted(programs)


def print_tables(file_sizes, results):
    print("| file | size KiB |\n|---|---:|")
    for name, size in file_sizes:
        print(f"| {name} | {size / 1024:.0f} |")
    print()
    runs = len(next(iter(results.values())))
    linux = statistics.median(results["envoi (Linux)"])
    print(f"One plain one-recipient send to a local SMTP server, {runs} runs each:\n")
    print("| program | median ms | min ms | max ms | vs Linux |\n|---|---:|---:|---:|---:|")
    for name, times in results.items():
        median = statistics.median(times)
        print(f"| {name} | {median * 1000:.1f} | {min(times) * 1000:.1f} | "
              f"{max(times) * 1000:.1f} | {median / linux:.1f}x |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=15, help="runs of each program (15)")
    parser.add_argument("--windows", default=os.path.join(REPO_ROOT, "build-windows"),
                        help="the Windows build folder (build-windows)")
    parser.add_argument("--linux", default=os.path.join(REPO_ROOT, "build", "envoi"),
                        help="the Linux envoi (build/envoi)")
    options = parser.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("windows_startup: needs root (it makes a network namespace)")
    if wine_rig.WINE is None or wine_rig.WINESERVER is None:
        raise SystemExit("windows_startup: wine is not installed (scripts/windows.sh installs it)")
    file_sizes = sizes(options.windows)
    exe = os.path.join(options.windows, "envoi.exe")
    results = measure_sends(exe, os.path.abspath(options.linux), options.runs)
    print_tables(file_sizes, results)


if __name__ == "__main__":
    main()
