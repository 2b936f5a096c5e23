"""What the benchmarks share: two sides of a comparison run in turns on a machine other work shares, the goals the
figures are held to, runs pinned to one core, and the memory figures."""

import contextlib
import ctypes
import importlib
import multiprocessing
import os
import statistics
import sys
import time
import traceback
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
    module: list  # seconds of each round, the module's side
    plain: list  # and the plain side's
    results: tuple  # what the two sides returned in the last round, module first

    def ratios(self, slower):
        """The ratio of the minima and the median of the round ratios: module / plain when `slower`, else
        plain / module."""
        per_round = [m / p if slower else p / m for m, p in zip(self.module, self.plain)]
        m, p = min(self.module), min(self.plain)
        return (m / p if slower else p / m), statistics.median(per_round)


def side_by_side(rounds, module, plain, same):
    """Runs `module` and `plain` once each as a warm-up, then `rounds` times each, the side that goes first
    changing every round, so that drift and the load of other work fall on both alike. Checks with `same` that
    the two sides return equal results in every round, the warm-up included."""
    times = ([], [])
    for i in range(rounds + 1):
        order = (0, 1) if i % 2 == 0 else (1, 0)
        seconds, results = [0.0, 0.0], [None, None]
        for side in order:
            seconds[side], results[side] = timed((module, plain)[side])
        if not same(results[0], results[1]):
            raise AssertionError(f"the two sides of a comparison give different results in round {i}")
        if i > 0:  # round 0 is the warm-up
            times[0].append(seconds[0])
            times[1].append(seconds[1])
    return SideBySide(times[0], times[1], tuple(results))


def same_files(path, other):
    """Whether two files hold the same bytes: the check of sides that write files."""
    with open(path, "rb") as a, open(other, "rb") as b:
        return a.read() == b.read()


def same_values(a, b):
    """Equal nested values (lists, tuples, dicts), NumPy arrays equal element for element (NaN where NaN) and of
    the same type: the check of sides that give scenes or datasets, turned into values."""
    import numpy as np

    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return (isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and a.dtype == b.dtype
                and np.array_equal(a, b, equal_nan=a.dtype.kind in "fc"))
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(same_values(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(same_values(x, y) for x, y in zip(a, b))
    return a == b


@contextlib.contextmanager
def made_objects(classes):
    """Records the objects made inside the block of the classes named in `classes` ({module: [class name]}), by
    class name in creation order: how a benchmark reaches the scene objects a module call builds and keeps to
    itself. Code that takes the class from its module at call time gets the recorder."""
    made, saved = {}, []
    for module_name, names in classes.items():
        module = importlib.import_module(module_name)
        for name in names:
            cls = getattr(module, name)
            saved.append((module, name, cls))

            def record(*args, _cls=cls, _name=name):
                made.setdefault(_name, []).append(_cls(*args))
                return made[_name][-1]

            setattr(module, name, record)
    try:
        yield made
    finally:
        for module, name, cls in saved:
            setattr(module, name, cls)


# ---- goals ----


class Goal(NamedTuple):
    """A speed goal as it was stated. `slower` goals bound the module's time over the plain side's from above
    ("within 1.15x"); the others bound the plain side's time over the module's from below ("at least 10x
    faster")."""

    text: str
    bound: float
    slower: bool

    def met(self, ratio):
        return ratio <= self.bound if self.slower else ratio >= self.bound


def faster(times):
    return Goal(f"at least {times:g}x faster", times, slower=False)


def within(times):
    return Goal(f"within {times:g}x", times, slower=True)


NO_SLOWER = Goal("no slower", 1.0, slower=True)

# Every goal judged in this process (and in the one-core children it ran), for the summary at the end.
VERDICTS = []


def verdict(label, figure, goal, met):
    """Prints one figure against its goal and keeps it for the summary."""
    VERDICTS.append((label, figure, goal, met))
    print(f"{label}: {figure}; goal {goal}: {'met' if met else 'MISSED'}", flush=True)


def seconds_text(seconds):
    return f"{seconds:.3f} s" if seconds >= 1 else f"{seconds * 1e3:.3f} ms"


def compare(label, rounds, module, plain, goal, same=lambda a, b: a == b, plain_name="plain"):
    """One side-by-side comparison, printed with both shortest times, the ratio of the minima (which the goal
    judges) and the median of the round ratios, and the machine's load before and after. Without a goal the
    figure is printed for scale (a literal form beside the best plain one, say) and judged by nothing."""
    before = machine_load()
    result = side_by_side(rounds, module, plain, same)
    slower = goal.slower if goal else False
    ratio, median = result.ratios(slower)
    ratio_name = ("module/plain" if slower else "plain/module").replace("plain", plain_name)
    figure = (f"module {seconds_text(min(result.module))}, {plain_name} {seconds_text(min(result.plain))}, "
              f"{ratio_name} {ratio:.2f}x (median of {rounds} rounds {median:.2f}x; {before}, after "
              f"{os.getloadavg()[0]:.1f})")
    if goal:
        verdict(label, figure, goal.text, goal.met(ratio))
    else:
        print(f"{label}: {figure}; for scale, no goal", flush=True)
    return result


def summary():
    """The table of every goal judged so far."""
    print("\n| figure | measured | goal | |\n|---|---|---|---|")
    for label, figure, goal, met in VERDICTS:
        print(f"| {label.strip()} | {figure.split(' (')[0]} | {goal} | {'met' if met else 'MISSED'} |")
    missed = sum(not met for *_, met in VERDICTS)
    print(f"\n{len(VERDICTS) - missed} goals met, {missed} missed; {machine_load()}")


# ---- cores ----


def on_one_core(fn, *args):
    """Runs fn(*args) in a forked child pinned to one core (threads the module would start see one core too),
    and returns its result; the goals it judged join this process's summary. Fork before this process starts
    threads or renders."""
    core = max(os.sched_getaffinity(0))
    context = multiprocessing.get_context("fork")
    receive, send = context.Pipe(duplex=False)

    def child():
        os.sched_setaffinity(0, {core})
        del VERDICTS[:]
        try:
            send.send((fn(*args), list(VERDICTS), None))
        except BaseException:  # noqa: BLE001 - the parent raises it
            send.send((None, list(VERDICTS), traceback.format_exc()))
        sys.stdout.flush()

    sys.stdout.flush()
    process = context.Process(target=child)
    process.start()
    result, verdicts, error = receive.recv()
    process.join()
    VERDICTS.extend(verdicts)
    if error:
        raise RuntimeError(f"the one-core run failed:\n{error}")
    return result


def machine_load():
    """The 1-minute load average beside the cores, to read the figures by."""
    return f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores"


# ---- memory ----


def status_kib(field):
    """A figure of this process's /proc/self/status in KiB: "VmRSS" resident now, "VmHWM" its peak, "RssAnon" the
    anonymous part."""
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def malloc_in_use_kib():
    """The bytes malloc hands out and has not had back, in KiB, over all its arenas: what the C and C++ code
    (VTK, Mesa, the module) really keeps, where resident memory also counts what the allocator holds free."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return (info.uordblks + info.hblkhd) / 1024


class Memory(NamedTuple):
    """The memory of this process: malloc in use and anonymous resident memory in KiB, and the interpreter's
    blocks in use (its objects, which its own allocator keeps outside malloc)."""

    malloc_kib: float
    resident_kib: float
    python_blocks: int

    def __sub__(self, other):
        return Memory(*(a - b for a, b in zip(self, other)))


def memory():
    return Memory(malloc_in_use_kib(), status_kib("RssAnon"), sys.getallocatedblocks())
