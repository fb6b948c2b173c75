"""Timing for the benchmarks on a shared machine: two commands run in interleaved pairs (A, B,
A, B, ...) so that a drift in the machine's speed touches both alike; every figure is given as
median with min and max, the ratio pair by pair, and the load average beside."""
import os
import subprocess
import tempfile
import time


def load():
    """The machine's load average (1, 5 and 15 minutes), as /proc/loadavg gives it."""
    try:
        with open('/proc/loadavg') as f:
            return ' '.join(f.read().split()[:3])
    except OSError:
        return 'unknown'


class Run:
    def __init__(self, wall, user, sys, rc, err):
        self.wall, self.user, self.sys, self.rc, self.err = wall, user, sys, rc, err

    @property
    def cpu(self):
        return self.user + self.sys


def run(argv, env=None, prep=None, cwd=None):
    """Runs argv once (prep, untimed, first); wall time and the kernel's own accounting of its
    cpu time. (Not its peak memory: a child inherits this process's size until it executes.)"""
    if prep:
        prep()
    with tempfile.TemporaryFile() as err:
        t = time.perf_counter()
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err, env=env, cwd=cwd)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode(errors='replace')
    return Run(wall, ru.ru_utime, ru.ru_stime, p.returncode, text)


def pairs(a, b, runs, warmup=1, check=True):
    """a and b are (argv, env, prep) triples, run A B A B ... warmup pairs first, not counted.
    Returns the counted runs of each, in order."""
    ra, rb = [], []
    for i in range(warmup + runs):
        for cmd, into in ((a, ra), (b, rb)):
            r = run(*cmd)
            if check and r.rc != 0:
                raise SystemExit('%s failed (%d): %s' % (cmd[0][0], r.rc, r.err.strip()))
            if i >= warmup:
                into.append(r)
    return ra, rb


def stats(xs):
    """(median, min, max)."""
    s = sorted(xs)
    n = len(s)
    mid = s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2
    return mid, s[0], s[-1]


def table(rows, a_name, b_name, ra, rb, indent='  '):
    """Prints wall and cpu times of both (ms) and the ratios A/B pair by pair."""
    head = '%s%-34s %9s %9s %9s' % (indent, '(%d pairs, A B A B ...)' % len(ra), 'median', 'min', 'max')
    rows.append(head)

    def row(label, xs, fmt):
        rows.append('%s%-34s ' % (indent, label) + ' '.join(fmt % v for v in stats(xs)))

    row('%s wall ms' % a_name, [r.wall * 1000 for r in ra], '%9.1f')
    row('%s wall ms' % b_name, [r.wall * 1000 for r in rb], '%9.1f')
    row('%s cpu ms' % a_name, [r.cpu * 1000 for r in ra], '%9.1f')
    row('%s cpu ms' % b_name, [r.cpu * 1000 for r in rb], '%9.1f')
    row('ratio wall %s/%s' % (a_name, b_name), [x.wall / y.wall for x, y in zip(ra, rb)], '%9.3f')
    row('ratio user %s/%s' % (a_name, b_name),
        [x.user / y.user if y.user else float('nan') for x, y in zip(ra, rb)], '%9.3f')
    row('ratio cpu %s/%s' % (a_name, b_name),
        [x.cpu / y.cpu if y.cpu else float('nan') for x, y in zip(ra, rb)], '%9.3f')
    return stats([x.wall / y.wall for x, y in zip(ra, rb)])
