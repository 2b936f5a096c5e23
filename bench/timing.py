"""Timing shared by the benchmarks."""

import time


def timed(fn):
    """The seconds one run of `fn` takes, and what it returned."""
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def best_of(repeats, fn):
    """The shortest of `repeats` runs of `fn`, and what the last run returned."""
    best, result = float("inf"), None
    for _ in range(repeats):
        seconds, result = timed(fn)
        best = min(best, seconds)
    return best, result


def alternated_best(repeats, first, second):
    """The shortest runs of `first` and of `second`, taken in turns so that a busy machine slows both alike."""
    best = [float("inf"), float("inf")]
    for _ in range(repeats):
        for i, fn in enumerate((first, second)):
            best[i] = min(best[i], timed(fn)[0])
    return tuple(best)
