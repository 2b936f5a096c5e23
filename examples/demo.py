"""Runs every driver on the sample case and prints what each one wrote."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import quorvex_plot as qp  # noqa: E402
from sample_case import write_case  # noqa: E402


def run(case_dir):
    case_dir = write_case(case_dir)
    for name, step in STEPS:
        print(f"{name}: {step(case_dir)}")


def _tables(case_dir):
    image = os.path.join(case_dir, "plots", "example.png")
    profile = {"label": "Baseline", "x": [0.0, 0.5, 1.0], "z": [0.0, 0.06, 0.0], "cp": [1.0, -0.8, 0.2]}
    qp.save_pressure_profile_dat([profile], image)
    return qp.dat_path_from_image_path(image, "_surface_ordered")


def _optimization_history(case_dir):
    # The platform's quorvex_base is not part of this project; the demo uses the stand-in beside it.
    support = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support")
    if support not in sys.path:
        sys.path.insert(0, support)
    return qp.general_plot_optimization_history(case_dir)


# (label, function of the case directory), in the order they run.
STEPS = [
    ("pressure-profile table", _tables),
    ("optimisation history", _optimization_history),
]


if __name__ == "__main__":
    run(sys.argv[1] if len(sys.argv) > 1 else "demo_case")
