"""Runs every benchmark in this directory (bench_*.py), or those named on the command line."""

import glob
import os
import runpy
import sys

here = os.path.dirname(os.path.abspath(__file__))
names = sys.argv[1:] or sorted(os.path.basename(p)[6:-3] for p in glob.glob(os.path.join(here, "bench_*.py")))
for name in names:
    print(f"== {name}", flush=True)
    runpy.run_path(os.path.join(here, f"bench_{name}.py"), run_name="__main__")
