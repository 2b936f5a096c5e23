"""The native log readers against the best plain-Python readers of the same rules and against a bare memchr line
count: a generated 500 MB ASCII solver log, the same log with one non-ASCII character per iteration, and an IPOPT
log of 2 x 10^5 rows. The solver-log readers scan a large file on every core the process may use, so each of
their comparisons runs twice, like for like: pinned to one core against one-core plain sides, and on all cores
against plain sides on as many cores (Python on as many processes, the line count on as many threads). Then the
readers' memory, each call in a fresh process, on logs of 50 MB and 500 MB."""

import math
import multiprocessing
import os
import pickle
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests"))

import quorvex_plot as qp  # noqa: E402
import log_reference  # noqa: E402
from timing import Measured, compare, faster, on_one_core, verdict, within  # noqa: E402

MB = 1 << 20


def iteration(k, unit=""):
    """One iteration of a solver's console output, about 700 bytes; `unit` is written in its last line."""
    decay = math.exp(-k / 40000.0)
    return (
        f"Time = {k}\n\n"
        f"DILUPBiCGStab:  Solving for Ux, Initial residual = {1e-2 * decay:.6e}, Final residual = 3.1e-07, "
        f"No Iterations 3\n"
        f"DILUPBiCGStab:  Solving for Uy, Initial residual = {8e-3 * decay:.6e}, Final residual = 2.2e-07, "
        f"No Iterations 3\n"
        f"GAMG:  Solving for p, Initial residual = {2e-2 * decay:.6e}, Final residual = 1.4e-04, No Iterations 9\n"
        f"time step continuity errors : sum local = 1.2e-09, global = -3.4e-11, cumulative = 5.6e-10\n"
        f"U0 initRes: {1e-2 * decay:.6e}\nU1 initRes: {8e-3 * decay:.6e}\nU2 initRes: {6e-3 * decay:.6e}\n"
        f"p initRes: {2e-2 * decay:.6e}\nnuTilda initRes: {5e-3 * decay:.6e}\n"
        f"CD: {0.0215 + 0.004 * decay:.8f}\nCL: {0.5 - 0.08 * decay:.8f}\nCM: {-0.012 + 0.003 * decay:.8f}\n"
        f"ExecutionTime = {0.41 * k:.2f} {unit}s  ClockTime = {k // 2} s\n\n"
    )


CHATTER = "".join(
    f"smoothSolver:  Solving for nuTilda, Initial residual = {1e-4 / (i + 1):.6e}, Final residual = 2.0e-08, "
    f"No Iterations {i % 5 + 1}\n" for i in range(6000))


def write_log(path, size, head_iterations=None, unit=""):
    """A log of about `size` bytes: iterations throughout, or `head_iterations` of them followed by chatter.
    Returns the number of iterations written."""
    with open(path, "w", encoding="utf-8") as handle:
        written, k = 0, 0
        while written < size:
            if head_iterations is None or k < head_iterations:
                block = "".join(iteration(k + i, unit) for i in range(1000))
                k += 1000
            else:
                block = CHATTER
            handle.write(block)
            written += len(block)
    return k


def write_ipopt_log(path, rows):
    with open(path, "w") as handle:
        for it in range(rows):
            if it % 10 == 0:
                handle.write("iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls\n")
            handle.write(f"{it:6d}  1.2345678e-02 {1.0 / (it + 1):.2e} {2.0 / (it + 1):.2e}  -1.0 1.00e-01"
                         "    -  1.00e+00 1.00e+00f  1\n")


# ---- the plain side: what a good engineer writes in Python ----
#
# The literal reader (tests/log_reference.py) walks the file line by line through the text layer and tests every
# marker on every line in the interpreter's loop. This one decodes large blocks cut at a line end, splits each
# block into lines once and lets a comprehension pick each marker's lines, which gives the same values in the same
# order in half the time (finding each marker with str.find is no faster: its time goes in the calls per line
# found). Text mode's line ends are kept: "\r\n" and a lone "\r" end a line as "\n" does.

BLOCK = 16 * MB


def scan_text(text, rules, values):
    lines = text.split("\n")
    for found, (marker, token) in zip(values, rules):
        found.extend([float(line.split()[token - 1]) for line in lines if marker in line])


def scan_range(path, begin, end, rules):
    """The values of the lines that start in [begin, end) of the file, one list per rule."""
    values = [[] for _ in rules]
    with open(path, "rb") as handle:
        handle.seek(begin)
        carry = b""
        while begin < end:
            block = handle.read(min(BLOCK, end - begin))
            if not block:
                break
            begin += len(block)
            block = carry + block
            cut = block.rfind(b"\n") + 1 if begin < end else len(block)
            carry = block[cut:]
            text = block[:cut].decode("utf-8")
            if "\r" in text:
                text = text.replace("\r\n", "\n").replace("\r", "\n")
            scan_text(text, rules, values)
        if carry:
            scan_text(carry.decode("utf-8").replace("\r\n", "\n").replace("\r", "\n"), rules, values)
    return values


def line_starts(path, parts):
    """`parts` + 1 offsets cutting the file at line starts into about equal parts."""
    size = os.path.getsize(path)
    cuts = [0]
    with open(path, "rb") as handle:
        for k in range(1, parts):
            handle.seek(max(size * k // parts - 1, cuts[-1]))
            line = handle.readline()  # from the byte before the cut up to the next line start
            cuts.append(min(handle.tell() if line else size, size))
    return cuts + [size]


def plain_values(path, rules, processes):
    """scan_range over the whole file, or over as many parts on as many processes, the lists joined in order."""
    if processes == 1:
        return scan_range(path, 0, os.path.getsize(path), rules)
    cuts = line_starts(path, processes)
    with multiprocessing.get_context("fork").Pool(processes) as pool:
        parts = pool.starmap(scan_range, [(path, a, b, rules) for a, b in zip(cuts, cuts[1:])])
    return [sum((part[i] for part in parts), []) for i in range(len(rules))]


def plain_force_history(path, processes=1):
    cd, cl, cm = plain_values(path, log_reference.FORCE_RULES, processes)
    return (cd[: len(cm)], cl[: len(cm)], cm)


def plain_residual_history(path, processes=1):
    values = plain_values(path, log_reference.RESIDUAL_RULES, processes)
    n = len(values[5])
    return {key: (found[:n] if i < 5 else found)
            for i, (key, found) in enumerate(zip(log_reference.RESIDUAL_KEYS, values))}


def exactly(a, b):
    """The same numbers bit for bit, of the same types, in the same lists (and keys in the same order)."""
    return pickle.dumps(a) == pickle.dumps(b)


def line_count(path, threads):
    """The count of the bare memchr loop on `threads` threads, timed by itself so that starting the program is
    not counted."""
    exe = os.path.join(os.path.dirname(qp.__file__), "line_count")
    lines, seconds = subprocess.run([exe, path, str(threads)], check=True, capture_output=True,
                                    text=True).stdout.split()
    return Measured(float(seconds), int(lines))


def solver_log_comparisons(logs, expected):
    """The solver-log readers against their plain sides on every core this process may use."""
    cores = len(os.sched_getaffinity(0))
    where = "one core" if cores == 1 else f"{cores} cores"
    plain_name = "plain Python" if cores == 1 else f"plain Python on {cores} processes"
    figures = {}
    force = compare(f"force history, 500 MB ASCII log, {where}", 3, lambda: qp.read_force_history(logs["ascii"]),
                    lambda: plain_force_history(logs["ascii"], cores), faster(10), exactly, plain_name)
    figures["ascii"] = force.ratios(False)[0]
    if cores == 1:
        compare("  beside it, the literal line-by-line reader (tests/log_reference.py), one core", 3,
                lambda: qp.read_force_history(logs["ascii"]), lambda: log_reference.read_force_history(logs["ascii"]),
                None, exactly, "literal Python")
    unicode = compare(f"force history, one non-ASCII character per iteration, {where}", 3,
                      lambda: qp.read_force_history(logs["unicode"]),
                      lambda: plain_force_history(logs["unicode"], cores), faster(10), exactly, plain_name)
    ratio = unicode.ratios(False)[0]
    verdict(f"  non-ASCII against ASCII figure, {where}", f"{ratio:.2f}x against {figures['ascii']:.2f}x",
            "within 3x of the ASCII figure", ratio * 3 >= figures["ascii"])
    counter = "line count" if cores == 1 else f"line count on {cores} threads"
    for name, reader in (("force history", qp.read_force_history), ("residual history", qp.read_residual_history)):
        # Each round the reader gives the log's values and the count its lines.
        compare(f"{name} against a bare memchr line count, {where}", 7, lambda: reader(logs["ascii"]),
                lambda: line_count(logs["ascii"], cores), within(2),
                lambda values, count: exactly(values, expected[name]) and count == expected["lines"], counter)


# ---- memory ----

# One call in a fresh process, after a call on a small log has made the first-use allocations: the peak above the
# start (the high-water mark reset first), what the result holds, and what is left once it is dropped.
MEMORY = """
import gc, sys
sys.path.insert(0, sys.argv[4])
import quorvex_plot as qp
from timing import memory, status_kib
read = getattr(qp, sys.argv[2])
read(sys.argv[3])
gc.collect()
start, start_rss = memory(), status_kib("VmRSS")
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")
result = read(sys.argv[1])
peak = status_kib("VmHWM") - start_rss
held = memory() - start
del result
gc.collect()
left = memory() - start
print(peak, held.malloc_kib, held.python_blocks, left.malloc_kib, left.python_blocks)
"""


def memory_of(reader, path, small):
    out = subprocess.run([sys.executable, "-c", MEMORY, path, reader, small, here], check=True, capture_output=True,
                         text=True).stdout.split()
    peak, held_kib, held_blocks, left_kib, left_blocks = map(float, out)
    return {"peak": peak / 1024, "held": held_kib / 1024, "blocks": held_blocks, "left": left_kib / 1024,
            "left blocks": left_blocks}


def memory_figures(work, logs):
    small = os.path.join(work, "small.txt")
    write_log(small, MB)
    fifty = os.path.join(work, "log_50.txt")
    iterations = write_log(fifty, 50 * MB)
    padded = os.path.join(work, "log_500_padded.txt")
    write_log(padded, 500 * MB, head_iterations=iterations)
    sizes = {path: os.path.getsize(path) / MB for path in (fifty, padded, logs["ascii"])}
    print(f"memory, each call in a fresh process: a {sizes[fifty]:.0f} MB log of {iterations} iterations, a "
          f"{sizes[padded]:.0f} MB log of the same iterations then chatter, a {sizes[logs['ascii']]:.0f} MB log of "
          "iterations throughout")
    for reader in ("read_force_history", "read_residual_history"):
        figures = {path: memory_of(reader, path, small) for path in sizes}
        for path, f in figures.items():
            print(f"  {reader}, {os.path.basename(path)}: peak {f['peak']:.1f} MiB above the start; the result "
                  f"holds {f['held']:.1f} MiB of malloc and {f['blocks']:.0f} interpreter blocks; left once it is "
                  f"dropped {f['left']:+.2f} MiB and {f['left blocks']:+.0f} blocks")
        grown = figures[padded]["peak"] - figures[fifty]["peak"]
        allowed = 0.05 * (sizes[padded] - sizes[fifty])
        verdict(f"  {reader}, peak on the 500 MB log beside the 50 MB log, the same values",
                f"{grown:+.1f} MiB", f"flat in file size (grows by under 5% of the {sizes[padded] - sizes[fifty]:.0f}"
                f" MB the file grows by, {allowed:.0f} MiB)", grown < allowed)
        big = figures[logs["ascii"]]
        verdict(f"  {reader}, left after a call on the 500 MB log of iterations throughout",
                f"{big['left']:+.2f} MiB of {big['held']:.1f} MiB, {big['left blocks']:+.0f} of {big['blocks']:.0f}"
                " blocks", "releases what it built (under 1% of what the result held)",
                big["left"] < 0.01 * big["held"] and big["left blocks"] < 0.01 * big["blocks"])


def main():
    with tempfile.TemporaryDirectory(dir="/tmp") as work:
        logs = {"ascii": os.path.join(work, "log_simulation.txt"), "unicode": os.path.join(work, "log_unicode.txt")}
        write_log(logs["ascii"], 500 * MB)
        write_log(logs["unicode"], 500 * MB, unit="\u00b5")
        expected = {"lines": line_count(logs["ascii"], 1).result, "force history": plain_force_history(logs["ascii"]),
                    "residual history": plain_residual_history(logs["ascii"])}
        print(f"log: {os.path.getsize(logs['ascii']) / MB:.0f} MB, {expected['lines']} lines; "
              f"{len(os.sched_getaffinity(0))} cores for this process", flush=True)
        on_one_core(solver_log_comparisons, logs, expected)
        solver_log_comparisons(logs, expected)
        os.remove(logs["unicode"])

        optimizer_log = os.path.join(work, "opt_IPOPT.txt")
        write_ipopt_log(optimizer_log, 200_000)
        compare("optimiser progress, 2 x 10^5 IPOPT rows (one thread on both sides)", 7,
                lambda: qp._read_optimizer_progress(optimizer_log),
                lambda: log_reference.read_optimizer_progress(optimizer_log), faster(5), exactly, "plain Python")

        memory_figures(work, logs)


if __name__ == "__main__":
    main()
