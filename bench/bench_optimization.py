"""Optimiser-log reading and the history driver's own bookkeeping, each beside the interpreter doing the same work."""

import json
import os
import sys
import tempfile

import quorvex_plot as qp
from timing import best_of

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "examples", "support"), os.path.join(ROOT, "tests")]
import log_reference  # noqa: E402
import quorvex_base  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as case:
        log = os.path.join(case, "opt_IPOPT.txt")
        with open(log, "w") as handle:
            for it in range(200_000):
                if it % 10 == 0:
                    handle.write("iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls\n")
                handle.write(f"{it:6d}  1.2345678e-02 {1.0 / (it + 1):.2e} {2.0 / (it + 1):.2e}  -1.0 1.00e-01"
                             "    -  1.00e+00 1.00e+00f  1\n")
        assert qp._read_optimizer_progress(log) == log_reference.read_optimizer_progress(log)
        t_native = best_of(3, lambda: qp._read_optimizer_progress(log))[0]
        t_python = best_of(3, lambda: log_reference.read_optimizer_progress(log))[0]
        print(f"optimiser log, 2*10^5 IPOPT rows: module {t_native:.3f} s, Python {t_python:.3f} s, "
              f"ratio {t_python / t_native:.2f}x")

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

        t_driver = best_of(3, lambda: qp.general_plot_optimization_history(case, optimizer_log="none.txt"))[0]
        t_base = best_of(3, base_only)[0]
        print(f"history driver without charts, 300 records x 301 series: driver {t_driver:.3f} s, "
              f"of which quorvex_base alone {t_base:.3f} s, bookkeeping share {(t_driver - t_base) / t_driver:.0%}")


if __name__ == "__main__":
    main()
