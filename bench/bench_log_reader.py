"""The native log readers side by side with the plain-Python readers of the same rules and with a bare memchr
line count: a generated 500 MB ASCII solver log, the same log with one non-ASCII character per iteration, and an
IPOPT log of 2 x 10^5 rows; then the solver-log readers' peak memory on logs of 50 MB and 500 MB that hold the
same values. Ends with the table of figures against their goals."""

import math
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests"))

import quorvex_plot as qp  # noqa: E402
import log_reference  # noqa: E402
from timing import Measured, machine_load, side_by_side  # noqa: E402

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
    """A log of about `size` bytes: iterations throughout, or `head_iterations` of them followed by chatter."""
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


def write_ipopt_log(path, rows):
    with open(path, "w") as handle:
        for it in range(rows):
            if it % 10 == 0:
                handle.write("iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls\n")
            handle.write(f"{it:6d}  1.2345678e-02 {1.0 / (it + 1):.2e} {2.0 / (it + 1):.2e}  -1.0 1.00e-01"
                         "    -  1.00e+00 1.00e+00f  1\n")


def line_count(path):
    """The count of the bare memchr loop, timed by itself so that starting the program is not counted."""
    exe = os.path.join(os.path.dirname(qp.__file__), "line_count")
    lines, seconds = subprocess.run([exe, path], check=True, capture_output=True, text=True).stdout.split()
    return Measured(float(seconds), int(lines))


# The child's own high-water mark (VmHWM): ru_maxrss would carry the parent's peak across exec.
PEAK = """
import sys
import quorvex_plot as qp
if sys.argv[2] != "-":
    getattr(qp, sys.argv[2])(sys.argv[1])
print(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:")))
"""


def peak_kib(path, reader):
    out = subprocess.run([sys.executable, "-c", PEAK, path, reader], check=True, capture_output=True, text=True)
    return int(out.stdout)


def compare(label, rounds, first, second, same=lambda a, b: a == b):
    """One side-by-side comparison, printed with its times, its ratios (second / first) and the machine's load."""
    before = machine_load()
    result = side_by_side(rounds, first, second, same)
    print(f"{label}: {result.first:.3f} s against {result.second:.3f} s, ratio {result.ratios()}; "
          f"{before}, after: {machine_load()}", flush=True)
    return result


def main():
    rows = []
    with tempfile.TemporaryDirectory(dir="/tmp") as work:
        log = os.path.join(work, "log_simulation.txt")
        write_log(log, 500 * MB)
        size = os.path.getsize(log)
        print(f"log: {size / MB:.0f} MB, {line_count(log).result} lines, "
              f"{len(os.sched_getaffinity(0))} cores for this process")

        force = compare("force history: native, plain Python", 3,
                        lambda: qp.read_force_history(log), lambda: log_reference.read_force_history(log))
        rows.append(("force history vs plain Python", force.ratio, force.median_ratio, "at least 10x",
                     force.ratio >= 10))
        # The line count gives a count, the readers values: only the times are set side by side.
        for name, reader in (("force history", qp.read_force_history),
                             ("residual history", qp.read_residual_history)):
            against = compare(f"{name}: memchr line count, native", 7, lambda: line_count(log),
                              lambda: reader(log), same=lambda count, values: True)
            rows.append((f"{name} vs a bare memchr line count (times its time)", against.ratio,
                         against.median_ratio, "within 2x", against.ratio <= 2))
        os.remove(log)

        write_log(log, 500 * MB, unit="\u00b5")
        unicode = compare("force history, one non-ASCII character per iteration: native, plain Python", 3,
                          lambda: qp.read_force_history(log), lambda: log_reference.read_force_history(log))
        rows.append(("force history, one non-ASCII character per iteration, vs plain Python", unicode.ratio,
                     unicode.median_ratio, "at least 10x, within 3x of the ASCII figure",
                     unicode.ratio >= 10 and unicode.ratio * 3 >= force.ratio))
        os.remove(log)

        optimizer_log = os.path.join(work, "opt_IPOPT.txt")
        write_ipopt_log(optimizer_log, 200_000)
        progress = compare("optimiser progress, 2 x 10^5 IPOPT rows: native, plain Python", 7,
                           lambda: qp._read_optimizer_progress(optimizer_log),
                           lambda: log_reference.read_optimizer_progress(optimizer_log))
        rows.append(("optimiser-log progress (2 x 10^5 IPOPT rows) vs plain Python", progress.ratio,
                     progress.median_ratio, "at least 5x", progress.ratio >= 5))

        print(f"peak resident memory (import alone {peak_kib(os.devnull, '-') / 1024:.0f} MB), "
              "20000 iterations of values then chatter:")
        for mb in (50, 500):
            write_log(log, mb * MB, head_iterations=20000)
            peaks = [peak_kib(log, name) / 1024 for name in ("read_force_history", "read_residual_history")]
            print(f"  {mb} MB log: force reader {peaks[0]:.0f} MB, residual reader {peaks[1]:.0f} MB")
            os.remove(log)

    print("\n| reader | ratio of minima | median of round ratios | goal | met |\n|---|---|---|---|---|")
    for name, ratio, median, goal, met in rows:
        print(f"| {name} | {ratio:.2f}x | {median:.2f}x | {goal} | {'yes' if met else 'no'} |")


if __name__ == "__main__":
    main()
