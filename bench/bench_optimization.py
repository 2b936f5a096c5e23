"""The history driver's own bookkeeping: the driver without its charts beside its quorvex_base calls alone. The
optimiser-log reader is measured with the other log readers (bench_log_reader)."""

import json
import os
import sys
import tempfile

import quorvex_plot as qp
from timing import machine_load, side_by_side

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "support"))
import quorvex_base  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as case:
        # 300 records of 150 scalar and 50 three-component variables; charts rebound to no-ops.
        records = [{"design_variables": {f"g{g}.x_{k}": 0.1 * i + k for g in range(15) for k in range(10)},
                    "objectives": {"cd": 0.02}, "constraints": {f"t{k}": [0.1, 0.2, 0.3] for k in range(50)}}
                   for i in range(300)]
        with open(os.path.join(case, "OptView.hst"), "w") as handle:
            json.dump(records, handle)
        os.makedirs(os.path.join(case, "reports", "script_run_quorvex"))
        open(os.path.join(case, "reports", "script_run_quorvex", "driver_scaling_report.html"), "w").close()
        for name in ("_save_optimization_line_plot", "_save_optimization_grouped_plot", "_save_patchv_plot"):
            setattr(qp, name, lambda *args, **kwargs: None)

        def base_only():
            loaded = quorvex_base.read_opt_hst(os.path.join(case, "OptView.hst"), None)
            for source, variables in (("design_variables", records[0]["design_variables"]),
                                      ("objectives", {"cd": 0}), ("constraints", records[0]["constraints"])):
                for name, value in variables.items():
                    for index in range(len(value)) if isinstance(value, list) else [None]:
                        variable = {"key": "k", "source": source, "name": name}
                        if index is not None:
                            variable["index"] = index
                        quorvex_base.extract_opt_hst_data(loaded, [variable])

        # The two sides do different work by design, the driver and its quorvex_base calls alone: nothing to
        # compare but their times.
        load = machine_load()
        timing = side_by_side(3, base_only, lambda: qp.general_plot_optimization_history(case, optimizer_log="none.txt"),
                              same=lambda base, driver: True)
        print(f"history driver without charts, 300 records x 301 series: driver {timing.second:.3f} s, "
              f"of which quorvex_base alone {timing.first:.3f} s, bookkeeping share "
              f"{(timing.second - timing.first) / timing.second:.0%}; {load}, after: {machine_load()}")


if __name__ == "__main__":
    main()
