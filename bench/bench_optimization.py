"""The history driver against the same driver written plainly in Python, with the charts rebound to recorders on
both sides: what is timed is the driver's own work (grouping, slugs, the quorvex_base calls, the series) and every
round the two sides' chart calls, arguments in full, and results are compared. One thread on both sides. The
optimiser-log reader is measured with the other log readers (bench_log_reader)."""

import json
import os
import re
import sys
import tempfile

import quorvex_plot as qp
from timing import NO_SLOWER, compare

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "support"))

SOURCES = ("design_variables", "objectives", "constraints")
CHARTS = ("_save_optimization_line_plot", "_save_optimization_grouped_plot", "_save_patchv_plot")


def plain_driver(case_dir=".", hist_file="OptView.hst", optimizer_log="opt_IPOPT.txt",
                 scaling_report_file="reports/script_run_quorvex/driver_scaling_report.html"):
    """general_plot_optimization_history as a good engineer writes it from its description."""
    from quorvex_base import extract_opt_hst_data
    from quorvex_base import read_opt_hst

    case_dir = os.path.abspath(case_dir)
    hist_path = os.path.join(case_dir, hist_file)
    optimizer_log_path = os.path.join(case_dir, optimizer_log)
    scaling_report_path = os.path.join(case_dir, scaling_report_file)
    plot_dir = os.path.join(case_dir, "plots")
    os.makedirs(plot_dir, exist_ok=True)
    records = []
    if os.path.isfile(hist_path) and os.path.isfile(scaling_report_path):
        records = read_opt_hst(hist_path, scaling_report_path)
    progress = {"iterations": [], "feasibility": [], "optimality": []}
    if os.path.isfile(optimizer_log_path):
        progress = qp._read_optimizer_progress(optimizer_log_path)

    outputs = {}
    if records:
        groups = {}
        for source in SOURCES:
            names = set()
            for record in records:
                names.update(record[source])
            for name in sorted(names):
                match = re.match(r"^(.*)_(\d+)$", name)
                group, index = (match.group(1), int(match.group(2))) if match else (name, None)
                groups.setdefault((source, group), []).append((index, name))
        slug_counts = {}
        for (source, group), entries in groups.items():
            entries.sort(key=lambda entry: -1 if entry[0] is None else entry[0])
            short_name = group.rsplit(".", 1)[-1]
            base_slug = re.sub(r"[^a-z0-9]+", "_", short_name.lower()).strip("_")
            slug_counts[base_slug] = slug_counts.get(base_slug, 0) + 1
            slug = base_slug if slug_counts[base_slug] == 1 else f"{source}_{base_slug}_{slug_counts[base_slug]}"
            series = []
            for index, name in entries:
                sample = next((r[source][name] for r in records if name in r[source] and r[source][name] is not None),
                              None)
                for component in range(len(sample)) if isinstance(sample, list) else [None]:
                    key = f"{source}_{slug}_{len(series)}"
                    variable = {"key": key, "source": source, "name": name}
                    if component is not None:
                        variable["index"] = component
                    kept = [s for s in extract_opt_hst_data(records, [variable]) if s[key] is not None]
                    label = (short_name + ("" if index is None else f"_{index}")
                             + ("" if component is None else f"[{component}]"))
                    series.append({"iterations": [s["iteration"] for s in kept], "values": [s[key] for s in kept],
                                   "label": label})
            available = [s for s in series if s["iterations"]]
            if not available:
                continue
            output_file = os.path.join(plot_dir, "general_opt_hst_" + slug + ".png")
            title = "Optimization History: " + short_name
            if len(series) == 1:
                chart = qp._save_optimization_line_plot(series[0]["iterations"], series[0]["values"],
                                                        "Major Iteration", short_name, title, output_file, "tab:blue")
            elif short_name.lower() == "patchv" and len(available) == 2:
                chart = qp._save_patchv_plot(available, title, output_file)
            else:
                chart = qp._save_optimization_grouped_plot(series, short_name, title, output_file)
            outputs[source + "_" + slug] = chart

    for key, colour in (("feasibility", "tab:orange"), ("optimality", "black")):
        if progress["iterations"] and progress[key]:
            outputs[key] = qp._save_optimization_line_plot(
                progress["iterations"], progress[key], "Major Iteration", key.capitalize(),
                "Optimization History: " + key.capitalize(), os.path.join(plot_dir, f"general_opt_hst_{key}.png"),
                colour, use_log_scale=True, value_format=".2e", annotate_initial=False)
    if not outputs:
        raise RuntimeError(f"No optimization history data was found. Expected {hist_file} and/or {optimizer_log} in "
                           "the case directory.")
    return outputs


def main():
    calls = []

    def recorder(name, output_at):
        def record(*args, **kwargs):
            calls.append((name, args, kwargs))
            return args[output_at]

        return record

    saved = {name: getattr(qp, name) for name in CHARTS}
    for name, output_at in zip(CHARTS, (5, 3, 2)):
        setattr(qp, name, recorder(name, output_at))

    def recorded(driver):
        def run():
            del calls[:]
            outputs = driver(case, optimizer_log="opt_IPOPT.txt")
            return outputs, list(calls)

        return run

    try:
        with tempfile.TemporaryDirectory() as case:
            # 300 records of 150 scalar and 50 three-component variables, a patchV pair; an IPOPT log.
            records = [{"design_variables": {**{f"g{g}.x_{k}": 0.1 * i + k for g in range(15) for k in range(10)},
                                             "patchV_0": 0.5 * i, "patchV_1": None if i % 7 else 1.0 + i},
                        "objectives": {"cd": 0.02}, "constraints": {f"t{k}": [0.1, 0.2, 0.3] for k in range(50)}}
                       for i in range(300)]
            with open(os.path.join(case, "OptView.hst"), "w") as handle:
                json.dump(records, handle)
            with open(os.path.join(case, "opt_IPOPT.txt"), "w") as handle:
                handle.write("iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls\n")
                handle.writelines(f"{i:6d}  1.0e-02 {1.0 / (i + 1):.2e} {2.0 / (i + 1):.2e}  -1.0\n"
                                  for i in range(300))
            os.makedirs(os.path.join(case, "reports", "script_run_quorvex"))
            open(os.path.join(case, "reports", "script_run_quorvex", "driver_scaling_report.html"), "w").close()
            compare("general_plot_optimization_history without its charts, 300 records x 303 series", 5,
                    recorded(qp.general_plot_optimization_history), recorded(plain_driver), NO_SLOWER,
                    plain_name="plain Python")
    finally:
        for name, function in saved.items():
            setattr(qp, name, function)


if __name__ == "__main__":
    main()
