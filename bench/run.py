"""Runs every benchmark in this directory (bench_*.py), or those named on the command line, then prints the table
of every goal judged. A benchmark that fails (its two sides disagree, say) is reported and the others still run;
the exit status is then 1."""

import glob
import os
import runpy
import sys
import traceback

import timing

here = os.path.dirname(os.path.abspath(__file__))
names = sys.argv[1:] or sorted(os.path.basename(p)[6:-3] for p in glob.glob(os.path.join(here, "bench_*.py")))
failed = []
print(timing.machine_load(), flush=True)
for name in names:
    print(f"== {name}", flush=True)
    try:
        runpy.run_path(os.path.join(here, f"bench_{name}.py"), run_name="__main__")
    except Exception:  # noqa: BLE001 - reported, and the other benchmarks still run
        traceback.print_exc()
        failed.append(name)
        timing.verdict(f"bench_{name}", "failed (traceback above)", "runs, its sides agreeing every round", False)
timing.summary()
sys.exit(1 if failed else 0)
