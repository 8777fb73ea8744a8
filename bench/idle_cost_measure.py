#!/usr/bin/python3
"""What the program costs while it sits with its window showing and nothing changes, as the
storage folder grows: the real program (the shipped build) on folders of 0, 1,000, 5,000 and
20,000 tasks (1/5 open, 4/5 done, the done list shown, the user the addressee of a third), each
left to settle and then measured over a window of at least 30 s: the CPU time of the program and
every process under it (utime + stime from /proc/<pid>/stat), and the proportional set size of
each process (smaps_rollup). Every size is measured in the same run, and printed with its ratio
to the 0-task run. Used by idle_cost_bench.sh, which provides display and bus.

The program is given its storage folder and its own name the way a user's earlier run leaves
them: in the web view's local storage, written between runs into its SQLite file."""

import argparse
import glob
import json
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import threading
import time

from proc_stats import pss_kib, read_bytes, tree

ME = "佐藤"
OTHERS = ["鈴木", "高橋", "田中", "伊藤"]
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_SIZE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


# --- the storage folders ---------------------------------------------------------------------

def quote(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def task_text(i, done):
    """The text the program writes for a task (front matter in the standard order and quoting)."""
    day = i % 28 + 1
    to = ME if i % 3 == 0 else OTHERS[i % 4]
    sender = OTHERS[(i + 1) % 4] if to == ME else ME
    fields = [
        ("from", quote(sender)),
        ("to", quote(to)),
        ("title", quote(f"見積書の確認 No.{i}")),
        ("due", quote(f"2026-{i % 12 + 1:02d}-{day:02d}" if i % 5 else "")),
        ("ref", quote(f"https://example.com/docs/{i}" if i % 2 else "")),
        ("status", "done" if done else "open"),
        ("created", quote(f"2026-{i % 12 + 1:02d}-{day:02d}T{i % 24:02d}:{i % 60:02d}:"
                          f"{(i // 60) % 60:02d}.{i % 1000:03d}+09:00")),
    ]
    body = "先方から届いた見積書を確認して、\n問題がなければ承認してください。" if i % 3 else ""
    head = "".join(f"{key}: {value}\n" for key, value in fields)
    return f"---\n{head}---\n\n{body}\n"


def make_folder(path, count):
    """A storage folder of `count` task files: every fifth open in inbox, the rest in archive."""
    for sub in ("inbox", "archive"):
        os.makedirs(os.path.join(path, sub), exist_ok=True)
    for i in range(count):
        done = i % 5 != 0
        name = f"task_2026{i % 12 + 1:02d}{i % 28 + 1:02d}{i % 24:02d}{i % 60:02d}00_見積書の確認_No_{i}.md"
        with open(os.path.join(path, "archive" if done else "inbox", name), "w",
                  encoding="utf-8") as out:
            out.write(task_text(i, done))
    with open(os.path.join(path, "members.json"), "w", encoding="utf-8") as out:
        json.dump([{"name": n, "yomi": "", "icon": ""} for n in [ME] + OTHERS], out,
                  ensure_ascii=False, indent=2)


# --- the web view's local storage ------------------------------------------------------------

def sqlite_files(data_dir):
    for path in glob.glob(os.path.join(data_dir, "**", "*"), recursive=True):
        if os.path.isfile(path):
            with open(path, "rb") as head:
                if head.read(16) == b"SQLite format 3\x00":
                    yield path


def storage_file(data_dir):
    """The SQLite file where the page's local storage lives (the one holding jorvel.roots)."""
    for path in sqlite_files(data_dir):
        connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        try:
            keys = [row[0] for row in connection.execute("SELECT key FROM ItemTable")]
        except sqlite3.Error:
            keys = []
        finally:
            connection.close()
        if "jorvel.roots" in keys:
            return path
    return None


def set_items(path, items):
    connection = sqlite3.connect(path)
    try:
        for key, value in items.items():
            connection.execute("DELETE FROM ItemTable WHERE key = ?", (key,))
            connection.execute("INSERT INTO ItemTable (key, value) VALUES (?, ?)",
                               (key, json.dumps(value, ensure_ascii=False).encode("utf-16-le")))
        connection.commit()
    finally:
        connection.close()


# --- the process tree ------------------------------------------------------------------------

def role(comm):
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm == "jorvel-hub":
        return "host"
    return "other"


# --- one run ---------------------------------------------------------------------------------

class Program:
    def __init__(self, binary, home):
        self.home = home
        self.data = os.path.join(home, ".local/share")
        self.env = dict(os.environ, HOME=home, JORVEL_REPORT_LOAD="1",
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=self.data,
                        XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.binary = binary
        self.loaded = threading.Event()
        self.proc = None

    def start(self):
        self.loaded.clear()
        self.proc = subprocess.Popen([self.binary], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     start_new_session=True)

        def read_stderr():
            for line in self.proc.stderr:
                if line.strip() == b"page loaded":
                    self.loaded.set()
        threading.Thread(target=read_stderr, daemon=True).start()
        deadline = time.monotonic() + 60
        while not self.loaded.wait(0.1):
            if self.proc.poll() is not None:
                raise RuntimeError(f"the program ended with status {self.proc.returncode}")
            if time.monotonic() > deadline:
                raise RuntimeError("the page did not load within 60 s")

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                os.killpg(self.proc.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def first_run(binary, home):
    """Lets the page write its local storage once, so that later runs can be given a folder."""
    program = Program(binary, home)
    program.start()
    try:
        deadline = time.monotonic() + 60
        while (path := storage_file(program.data)) is None:
            if time.monotonic() > deadline:
                raise RuntimeError("the page stored no jorvel.roots within 60 s")
            time.sleep(0.2)
        return path
    finally:
        program.stop()


def total_ticks(snapshot):
    return sum(ticks for ticks, _ in snapshot.values())


def cpu_between(before, after):
    """CPU ticks spent between two snapshots by the processes of both (and new ones in full)."""
    spent = 0
    for pid, (ticks, _) in after.items():
        spent += ticks - before[pid][0] if pid in before else ticks
    return spent


def measure(binary, home, storage, folder, seconds, settle_min, settle_max):
    set_items(storage, {"jorvel.roots": [{"name": "bench", "path": folder}], "jorvel.me": ME,
                        "jorvel.showDone": True, "jorvel.active": "all"})
    program = Program(binary, home)
    started = time.monotonic()
    program.start()
    try:
        load_s = time.monotonic() - started
        # Settled: past the minimum, and the last 5 s cost under half a core.
        window = []
        while True:
            snap = tree(program.proc.pid)
            window.append((time.monotonic(), total_ticks(snap), snap))
            window = [w for w in window if w[0] >= window[-1][0] - 5.0]
            waited = time.monotonic() - started
            if waited >= settle_min and window[-1][0] - window[0][0] >= 4.5:
                rate = cpu_between(window[0][2], window[-1][2]) / CLOCK_TICKS / (
                    window[-1][0] - window[0][0])
                if rate < 0.5:
                    break
            if waited >= settle_max:
                print(f"  (not settled after {settle_max:.0f} s; measuring anyway)", flush=True)
                break
            if program.proc.poll() is not None:
                raise RuntimeError(f"the program ended with status {program.proc.returncode}")
            time.sleep(0.5)
        settle_s = time.monotonic() - started
        before = tree(program.proc.pid)
        read_before = read_bytes(program.proc.pid)
        t0 = time.monotonic()
        pss_samples = []
        while time.monotonic() - t0 < seconds:
            time.sleep(min(2.0, max(0.0, seconds - (time.monotonic() - t0))))
            sample = {}
            for pid, (_, comm) in tree(program.proc.pid).items():
                sample[role(comm)] = sample.get(role(comm), 0) + pss_kib(pid)
            pss_samples.append(sample)
        after = tree(program.proc.pid)
        elapsed = time.monotonic() - t0
        read_mib = (read_bytes(program.proc.pid) - read_before) / 2**20
        cpu = cpu_between(before, after) / CLOCK_TICKS / elapsed * 100
        roles = {r for s in pss_samples for r in s}
        pss = {r: statistics.median(s.get(r, 0) for s in pss_samples) / 1024 for r in roles}
        by_role = {}
        for pid, (ticks, comm) in after.items():
            spent = ticks - before[pid][0] if pid in before else ticks
            by_role[role(comm)] = by_role.get(role(comm), 0) + spent / CLOCK_TICKS / elapsed * 100
        return {"cpu": cpu, "cpu_by_role": by_role, "pss": pss, "total_pss": sum(pss.values()),
                "load_s": load_s, "settle_s": settle_s, "read_mib_s": read_mib / elapsed}
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--work")
    parser.add_argument("--sizes", default="0,1000,5000,20000")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--settle-min", type=float, default=12.0)
    parser.add_argument("--settle-max", type=float, default=180.0)
    parser.add_argument("--make-folder", nargs=2, metavar=("PATH", "COUNT"),
                        help="only write a storage folder of COUNT tasks at PATH")
    args = parser.parse_args()
    if args.make_folder:
        make_folder(args.make_folder[0], int(args.make_folder[1]))
        return 0
    sizes = [int(s) for s in args.sizes.split(",")]
    if sizes[0] != 0:
        sizes.insert(0, 0)

    folders = {}
    for size in sizes:
        folders[size] = os.path.join(args.work, f"folder-{size}")
        shutil.rmtree(folders[size], ignore_errors=True)
        make_folder(folders[size], size)
    home = os.path.join(args.work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    storage = first_run(args.binary, home)

    results = {}
    for size in sizes:
        print(f"idle cost: {size} tasks ...", flush=True)
        results[size] = measure(args.binary, home, storage, folders[size], args.seconds,
                                args.settle_min, args.settle_max)
        r = results[size]
        print(f"  settled {r['settle_s']:.0f} s after start; CPU {r['cpu']:.2f} % "
              f"({', '.join(f'{k} {v:.2f}' for k, v in sorted(r['cpu_by_role'].items()))}); "
              f"PSS {', '.join(f'{k} {v:.0f}' for k, v in sorted(r['pss'].items()))} MiB; "
              f"host reads {r['read_mib_s']:.2f} MiB/s", flush=True)

    base = results[sizes[0]]
    print(f"\nidle cost over {args.seconds:.0f} s with nothing changing "
          "(CPU in % of one core; PSS in MiB; ratio to the 0-task run)")
    print(f"{'tasks':>7} {'CPU %':>7} {'ratio':>6} {'web PSS':>8} {'ratio':>6} "
          f"{'host PSS':>9} {'all PSS':>8} {'ratio':>6}")
    for size in sizes:
        r = results[size]
        web = r["pss"].get("web", 0.0)
        cpu_ratio = r["cpu"] / base["cpu"] if base["cpu"] > 0 else float("inf")
        web_ratio = web / base["pss"].get("web", 1.0)
        total_ratio = r["total_pss"] / base["total_pss"]
        print(f"{size:>7} {r['cpu']:7.2f} {cpu_ratio:6.1f} {web:8.0f} {web_ratio:6.2f} "
              f"{r['pss'].get('host', 0.0):9.0f} {r['total_pss']:8.0f} {total_ratio:6.2f}")
    if 5000 in results:
        r = results[5000]
        web_ratio = r["pss"].get("web", 0.0) / base["pss"].get("web", 1.0)
        print(f"goals at 5,000 tasks: CPU {r['cpu']:.2f} % "
              f"({'within' if r['cpu'] <= 1.0 else 'OVER'} 1 %), web PSS {web_ratio:.2f}x "
              f"({'within' if web_ratio <= 2.0 else 'OVER'} 2x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
