"""What /proc tells the benchmarks about a program and the web-view processes it starts: the
processes of its group or under it, their CPU time, their proportional set size (PSS) and the
bytes they read. A process that ends while it is read counts as absent, never as an error."""

import os


def proc_stat(pid):
    """(ppid, pgrp, utime + stime in ticks, comm), or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
            text = stat.read()
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text.rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    return int(fields[1]), int(fields[2]), int(fields[11]) + int(fields[12]), comm


def all_stats():
    """{pid: proc_stat(pid)} of every process there is."""
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat:
                stats[int(entry)] = stat
    return stats


def group_members(pgid):
    """The pids of the processes in process group `pgid`."""
    return [pid for pid, (_, pgrp, _, _) in all_stats().items() if pgrp == pgid]


def tree(root_pid):
    """{pid: (ticks, comm)} of the process and every process under it or in its group."""
    stats = all_stats()
    members = {root_pid} if root_pid in stats else set()
    grew = True
    while grew:
        grew = False
        for pid, (ppid, pgrp, _, _) in stats.items():
            if pid not in members and (ppid in members or pgrp == root_pid):
                members.add(pid)
                grew = True
    return {pid: (stats[pid][2], stats[pid][3]) for pid in members}


def _field_number(path, key):
    """The number after `key` on its line of the /proc file `path`, or 0 when there is none."""
    try:
        with open(path, encoding="ascii") as lines:
            for line in lines:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    return _field_number(f"/proc/{pid}/smaps_rollup", "Pss:")


def read_bytes(pid):
    """Bytes the process has read through read(2) and its kin (rchar), cached or not."""
    return _field_number(f"/proc/{pid}/io", "rchar:")
