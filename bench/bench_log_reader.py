"""The native solver-log readers on a generated 500 MB ASCII log, side by side with the plain-Python readers of
the same rules and with a bare memchr line count over the same file; then the readers' peak memory on logs of
50 MB and 500 MB that hold the same values."""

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
from timing import best_of  # noqa: E402

MB = 1 << 20


def iteration(k):
    """One iteration of a solver's console output, about 700 bytes."""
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
        f"ExecutionTime = {0.41 * k:.2f} s  ClockTime = {k // 2} s\n\n"
    )


CHATTER = "".join(
    f"smoothSolver:  Solving for nuTilda, Initial residual = {1e-4 / (i + 1):.6e}, Final residual = 2.0e-08, "
    f"No Iterations {i % 5 + 1}\n" for i in range(6000))


def write_log(path, size, head_iterations=None):
    """A log of about `size` bytes: iterations throughout, or `head_iterations` of them followed by chatter."""
    with open(path, "w", encoding="ascii") as handle:
        written, k = 0, 0
        while written < size:
            if head_iterations is None or k < head_iterations:
                block = "".join(iteration(k + i) for i in range(1000))
                k += 1000
            else:
                block = CHATTER
            handle.write(block)
            written += len(block)


def line_count(path):
    exe = os.path.join(os.path.dirname(qp.__file__), "line_count")
    lines, seconds = subprocess.run([exe, path], check=True, capture_output=True, text=True).stdout.split()
    return float(seconds), int(lines)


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


def main():
    with tempfile.TemporaryDirectory(dir="/tmp") as work:
        log = os.path.join(work, "log_simulation.txt")
        write_log(log, 500 * MB)
        size = os.path.getsize(log)
        print(f"log: {size / MB:.0f} MB, {line_count(log)[1]} lines")
        for name in ("read_force_history", "read_residual_history"):
            native_time, native = best_of(3, lambda: getattr(qp, name)(log))
            python_time, python = best_of(1, lambda: getattr(log_reference, name)(log))
            assert native == python
            count_time, _ = best_of(3, lambda: line_count(log))
            print(f"{name}: native {native_time:.3f} s ({size / MB / native_time:.0f} MB/s), "
                  f"plain Python {python_time:.2f} s, memchr line count {count_time:.3f} s")
            print(f"  native is {python_time / native_time:.1f}x faster than plain Python "
                  f"and takes {native_time / count_time:.2f}x the time of the memchr line count")
        os.remove(log)

        print(f"peak resident memory (import alone {peak_kib(os.devnull, '-') / 1024:.0f} MB), "
              "20000 iterations of values then chatter:")
        for mb in (50, 500):
            write_log(log, mb * MB, head_iterations=20000)
            peaks = [peak_kib(log, name) / 1024 for name in ("read_force_history", "read_residual_history")]
            print(f"  {mb} MB log: force reader {peaks[0]:.0f} MB, residual reader {peaks[1]:.0f} MB")
            os.remove(log)


if __name__ == "__main__":
    main()
