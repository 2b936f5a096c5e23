"""Timing shared by the benchmarks."""

import time


def best_of(repeats, fn):
    """The shortest of `repeats` runs of `fn`, and what the last run returned."""
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result
