"""Writes a small synthetic but realistic case directory: the inputs every driver reads."""

import os
import sys


def write_case(case_dir):
    """Write every sample input under `case_dir` and return its absolute path."""
    case_dir = os.path.abspath(case_dir)
    os.makedirs(case_dir, exist_ok=True)
    for writer in WRITERS:
        writer(case_dir)
    return case_dir


# Each writer takes the case directory and writes its inputs there.
WRITERS = []


if __name__ == "__main__":
    print(write_case(sys.argv[1] if len(sys.argv) > 1 else "demo_case"))
