#!/usr/bin/python3
"""Measures programs that print "page loaded" on standard error when JORVEL_REPORT_LOAD=1:
the time from the start of the process to that line, and the peak of the summed proportional set
size (PSS) of the process group (the program and the web-view processes it starts). Programs are
run in turn, the order alternating each round; medians and the ratios of every program to the
first (the floor) are printed. Used by startup_bench.sh, which provides display and bus."""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

from proc_stats import group_members, pss_kib

SETTLE = 2.0        # seconds of sampling after the load, where memory usually peaks
SAMPLE_EVERY = 0.02
LIMIT = 60.0
GOAL = 1.2


def run_once(binary, work):
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    env = dict(os.environ, JORVEL_REPORT_LOAD="1", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    os.makedirs(home)
    loaded = []
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)

    def read_stderr():
        for line in proc.stderr:
            if line.strip() == b"page loaded" and not loaded:
                loaded.append(time.monotonic())

    reader = threading.Thread(target=read_stderr, daemon=True)
    reader.start()
    peak = 0
    try:
        while True:
            now = time.monotonic()
            peak = max(peak, sum(pss_kib(pid) for pid in group_members(proc.pid)))
            if loaded and now >= loaded[0] + SETTLE:
                break
            if proc.poll() is not None:
                raise RuntimeError(f"{binary} ended with status {proc.returncode} before loading")
            if now - start > LIMIT:
                raise RuntimeError(f"{binary} did not report a load within {LIMIT:g} s")
            time.sleep(SAMPLE_EVERY)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        proc.wait()
        deadline = time.monotonic() + 10
        while group_members(proc.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return (loaded[0] - start) * 1000.0, peak / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--work", required=True)
    parser.add_argument("programs", nargs="+", help="name=path; the first is the floor")
    args = parser.parse_args()
    programs = [tuple(spec.split("=", 1)) for spec in args.programs]
    times = {name: [] for name, _ in programs}
    memory = {name: [] for name, _ in programs}

    run_once(programs[0][1], args.work)  # warms the file cache for both alike; not counted
    for round_number in range(args.rounds):
        order = programs if round_number % 2 == 0 else list(reversed(programs))
        for name, binary in order:
            ms, mib = run_once(binary, args.work)
            times[name].append(ms)
            memory[name].append(mib)
            print(f"round {round_number + 1}: {name:6} {ms:8.1f} ms {mib:8.1f} MiB", flush=True)

    floor = programs[0][0]
    print(f"\nmedians over {args.rounds} rounds")
    print(f"{'':8}{'start to load':>16}{'peak PSS':>14}")
    for name, _ in programs:
        print(f"{name:8}{statistics.median(times[name]):13.1f} ms"
              f"{statistics.median(memory[name]):10.1f} MiB")
    ok = True
    for name, _ in programs[1:]:
        time_ratio = statistics.median(times[name]) / statistics.median(times[floor])
        memory_ratio = statistics.median(memory[name]) / statistics.median(memory[floor])
        for what, ratio in (("time", time_ratio), ("memory", memory_ratio)):
            verdict = "within" if ratio <= GOAL else "OVER"
            ok = ok and ratio <= GOAL
            print(f"ratio {name}/{floor} {what}: {ratio:.2f} ({verdict} the goal of {GOAL})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
