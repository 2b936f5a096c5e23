"""Timing shared by the benchmarks: two sides of a comparison, run in turns, on a machine other work shares; and
the memory figures the benchmarks read."""

import os
import statistics
import time
from typing import Any, NamedTuple


class Measured(NamedTuple):
    """What a side returns when it times itself (a separate program, say): its seconds and its result."""

    seconds: float
    result: Any


def timed(fn):
    """The seconds one run of `fn` takes, and what it returned; a `Measured` result gives its own seconds."""
    start = time.perf_counter()
    result = fn()
    seconds = time.perf_counter() - start
    return (result.seconds, result.result) if isinstance(result, Measured) else (seconds, result)


class SideBySide(NamedTuple):
    first: float  # shortest run of each side, seconds
    second: float
    median_ratio: float  # median over the rounds of second / first
    results: tuple  # what the two sides returned in the last round

    @property
    def ratio(self):
        """Ratio of the minima, second / first."""
        return self.second / self.first

    def ratios(self):
        return f"{self.ratio:.2f}x (median of rounds {self.median_ratio:.2f}x)"


def side_by_side(rounds, first, second, same=lambda a, b: a == b):
    """Runs `first` and `second` once each as a warm-up, then `rounds` times each, the side that goes first
    changing every round, so that drift and the load of other work fall on both alike. Checks with `same` that
    the two sides return equal results, each round."""
    times = ([], [])
    for i in range(rounds + 1):
        order = (0, 1) if i % 2 == 0 else (1, 0)
        seconds, results = [0.0, 0.0], [None, None]
        for side in order:
            seconds[side], results[side] = timed((first, second)[side])
        assert same(results[0], results[1]), "the two sides of a comparison give different results"
        if i > 0:  # round 0 is the warm-up
            times[0].append(seconds[0])
            times[1].append(seconds[1])
    return SideBySide(min(times[0]), min(times[1]), statistics.median(b / a for a, b in zip(*times)), tuple(results))


def same_files(path, other):
    """Whether two files hold the same bytes: the check of sides that write files."""
    with open(path, "rb") as a, open(other, "rb") as b:
        return a.read() == b.read()


def machine_load():
    """The 1-minute load average beside the cores, to read the figures by."""
    return f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores"


def status_kib(field):
    """A figure of this process's /proc/self/status in KiB: "VmRSS" resident now, "VmHWM" its peak, "RssAnon" the
    anonymous part."""
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))
