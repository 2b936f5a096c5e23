"""Optimiser-log progress, the optimisation-history charts and their driver."""

import inspect
import json
import os
import sys
import types

import matplotlib

matplotlib.use("Agg")
import matplotlib.figure  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402
from matplotlib.colors import to_hex  # noqa: E402

from cases import sample_case  # noqa: E402

SUPPORT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "support")
REPORT = "reports/script_run_quorvex/driver_scaling_report.html"

BLUE, RED = to_hex("tab:blue"), to_hex("tab:red")
IPOPT_HEADER = "iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls"
SNOPT_HEADER = " Major Minors     Step   nCon Feasible  Optimal  MeritFunction     nS Penalty"


# ---------------------------------------------------------------- optimiser logs


def ipopt(*rows):
    return "\n".join(["This is Ipopt version 3.14.12", "", IPOPT_HEADER, *rows, "", "EXIT: Optimal Solution Found."])


LOGS = {
    "empty file": ("", [], [], []),
    "SLSQP log": (
        "Optimization terminated successfully    (Exit mode 0)\n   Current function value: 0.1\n   Iterations: 5\n",
        [], [], [],
    ),
    "header without rows": (ipopt(), [], [], []),
    "upper-case ITER": ("ITER    objective    inf_pr   inf_du\n   0  1.0e+00 1.0e-01 2.0e-01\n", [], [], []),
    "lower-case major": (
        " major Minors     Step   nCon Feasible  Optimal  MeritFunction\n     0      3      1  1.0E-01  2.0E-01  1.0E+00\n",
        [], [], [],
    ),
    "IPOPT rows, floor at 1e-16": (
        ipopt(
            "   0  1.0000000e+00 2.00e-01 3.00e+00  -1.0 0.00e+00    -  0.00e+00 0.00e+00   0",
            "   1  9.0000000e-01 0.00e+00 -1.0e-03  -1.0 1.00e-01    -  1.00e+00 1.00e+00f  1",
            "   2  8.0000000e-01 1e-16 9.9e-17",
            "   3  8.0000000e-01 1.5e-16 -0.0",
        ),
        [0, 1, 2, 3], [0.2, 1e-16, 1e-16, 1.5e-16], [3.0, 1e-16, 1e-16, 1e-16],
    ),
    "restoration row and letters skipped": (
        ipopt("   0  1.0e+00 2.0e-01 3.0e-01", "   1r 1.0e+00 2.0e-01 3.0e-01", "   2  1.0e+00 4.0e-01 5.0e-01"),
        [0, 2], [0.2, 0.4], [0.3, 0.5],
    ),
    "rows above the header, repeated headers": (
        "  7  1.0 2.0 3.0\n" + ipopt("  8  1.0 4.0 5.0", IPOPT_HEADER, "  9  1.0 6.0 7.0"),
        [7, 8, 9], [2.0, 4.0, 6.0], [3.0, 5.0, 7.0],
    ),
    "leading zeros, unicode digits, no renumbering": (
        ipopt("  007  1.0 2.0 3.0", "  \u0663  1.0 2.0 3.0", "  12  1.0 2.0 3.0"),
        [7, 3, 12], [2.0, 2.0, 2.0], [3.0, 3.0, 3.0],
    ),
    "a row broken across lines still matches": (ipopt("   5  1.0e+00\n  2.0e-01 3.0e-01"), [5], [0.2], [0.3]),
    "CR LF and lone CR line ends": (
        IPOPT_HEADER + "\r\n   0  1.0 2.0 3.0\r\n   1  1.0 4.0 5.0\r   2  1.0 6.0 7.0\r",
        [0, 1, 2], [2.0, 4.0, 6.0], [3.0, 5.0, 7.0],
    ),
    "SNOPT rows: step optional, parentheses skipped, merit required": (
        SNOPT_HEADER + "\n"
        "     0      4               1  1.5E-01  4.0E-01  3.0000000E-02      4\n"
        "     1      2  1.0E+00      2  5.0E-02  1.8E-01  2.6065307E-02      4\n"
        "     2      2  1.0E+00      3 (1.7E-02)  8.1E-02  2.3678794E-02      4\n"
        "     3      2  1.0E+00      4  5.5E-03 (3.6E-02)  2.2231302E-02      4\n"
        "     4      2  1.0E+00      5  0.0E+00  1.6E-02  2.1353353E-02      4\n"
        "     5      2  1.0E+00      6  6.1E-04  7.3E-03",
        [0, 1, 4], [0.15, 0.05, 1e-16], [0.4, 0.18, 0.016],
    ),
    # The IPOPT expression wins and also reads the SNOPT rows, with its own columns.
    "both headers read as IPOPT": (
        SNOPT_HEADER + "\n     1      2  1.0E+00      2  5.0E-02  1.8E-01  2.6E-02      4\n" + ipopt("   4  1.0 2.0 3.0"),
        [1, 4], [1.0, 2.0], [2.0, 3.0],
    ),
}


@pytest.mark.parametrize("name", LOGS)
def test_optimizer_log_table(qp, tmp_path, name):
    text, iterations, feasibility, optimality = LOGS[name]
    log = tmp_path / "opt.txt"
    log.write_bytes(text.encode("utf-8"))
    progress = qp._read_optimizer_progress(str(log))
    assert list(progress) == ["iterations", "feasibility", "optimality"]
    assert progress == {"iterations": iterations, "feasibility": feasibility, "optimality": optimality}
    assert all(type(i) is int for i in progress["iterations"])
    assert all(type(v) is float for v in progress["feasibility"] + progress["optimality"])


def test_undecodable_bytes_are_dropped(qp, tmp_path):
    log = tmp_path / "opt.txt"
    log.write_bytes(IPOPT_HEADER.encode() + b"\n   1  1.0e+00 2.\xff0e-01 3.0e-\xc301\xe2\x82\n")
    assert qp._read_optimizer_progress(str(log)) == {"iterations": [1], "feasibility": [0.2], "optimality": [0.3]}


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda d: str(d / "missing.txt"), FileNotFoundError),
        (lambda d: str(d), IsADirectoryError),
        (lambda d: None, TypeError),
    ],
)
def test_optimizer_log_open_errors_propagate(qp, tmp_path, make, error):
    with pytest.raises(error):
        qp._read_optimizer_progress(make(tmp_path))


def test_a_token_that_is_no_number_fails_the_read(qp, tmp_path):
    log = tmp_path / "opt.txt"
    log.write_text(ipopt("   0  1.0 2.0 3.0", "   1  1.0 1.0.0 3.0"))
    with pytest.raises(ValueError, match="could not convert string to float: '1.0.0'"):
        qp._read_optimizer_progress(str(log))


# ---------------------------------------------------------------- chart functions


def snapshot(fig):
    """What a chart shows, read from the figure at the moment it is saved."""
    axes = []
    for ax in fig.axes:
        legend = ax.get_legend()
        ticks = {name: getattr(ax, name).get_major_ticks()[0] for name in ("xaxis", "yaxis")}
        axes.append({
            "lines": [
                {"x": list(line.get_xdata()), "y": list(line.get_ydata()), "color": to_hex(line.get_color()),
                 "style": (line.get_linestyle(), line.get_marker(), line.get_linewidth(), line.get_markersize()),
                 "label": line.get_label()}
                for line in ax.get_lines()
            ],
            "xlabel": ax.xaxis.label.get_text(),
            "ylabel": (ax.yaxis.label.get_text(), to_hex(ax.yaxis.label.get_color())),
            "title": ax.title.get_text(),
            "bold20": [(t.get_fontsize(), t.get_fontweight()) for t in (ax.xaxis.label, ax.yaxis.label, ax.title)
                       if t.get_text()],
            "yscale": ax.get_yscale(),
            "annotations": [(a.get_text(), tuple(a.xy), a.xyann, a.get_fontsize())
                            for a in ax.texts if isinstance(a, matplotlib.text.Annotation)],
            "spines": {side: ax.spines[side].get_visible() for side in ("top", "right")},
            "legend": None if legend is None else ([t.get_text() for t in legend.get_texts()], legend._ncols),
            "ticks": {name: (t.label1.get_fontsize(), to_hex(t.label1.get_color())) for name, t in ticks.items()},
        })
    return axes


@pytest.fixture
def saved(monkeypatch):
    """Records each saved figure and the saving options; checks that every figure gets closed."""
    records = []
    original = matplotlib.figure.Figure.savefig

    def savefig(fig, fname, *args, **kwargs):
        records.append({"file": fname, "options": (args, kwargs), "axes": snapshot(fig)})
        return original(fig, fname, *args, **kwargs)

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    plt.close("all")
    yield records
    assert plt.get_fignums() == []


def test_line_chart(qp, tmp_path, saved):
    out = str(tmp_path / "line.png")
    assert qp._save_optimization_line_plot([1, 2, 3], [0.5, 0.2, 0.00123], "Major Iteration", "cd",
                                           "Optimization History: cd", out, "tab:blue") is out
    [record] = saved
    assert record["file"] == out and record["options"] == ((), {"dpi": 200})
    [ax] = record["axes"]
    assert ax["lines"] == [{"x": [1, 2, 3], "y": [0.5, 0.2, 0.00123], "color": BLUE,
                            "style": ("-", "o", 2, 5), "label": "_child0"}]
    assert (ax["xlabel"], ax["ylabel"][0], ax["title"]) == ("Major Iteration", "cd", "Optimization History: cd")
    assert ax["bold20"] == [(20, "bold")] * 3
    assert ax["yscale"] == "linear"
    assert ax["annotations"] == [("Final: 1.230000e-03", (3, 0.00123), (-80, 30), 16),
                                 ("Init: 5.000000e-01", (1, 0.5), (-80, 30), 16)]
    assert ax["spines"] == {"top": False, "right": False}
    assert ax["legend"] is None
    assert ax["ticks"]["xaxis"][0] == ax["ticks"]["yaxis"][0] == 20
    assert plt.imread(out).shape[:2] == (1600, 2400)


def test_line_chart_log_scale_without_initial_mark(qp, tmp_path, saved):
    out = str(tmp_path / "line.png")
    qp._save_optimization_line_plot(np.array([4]), np.array([0.00123]), "a", "b", "c", out, "black",
                                    use_log_scale=True, value_format=".2e", annotate_initial=False)
    [ax] = saved[0]["axes"]
    assert ax["yscale"] == "log"
    assert ax["annotations"] == [("Final: 1.23e-03", (4, 0.00123), (-80, 30), 16)]


@pytest.mark.parametrize(
    "x, y, title, message",
    [
        ([], [1.0], None, "No data found for None."),
        ([], 5, "t", "No data found for t."),  # x is tested first: the length of y is never asked for
        ([1], [], "Feasibility", "No data found for Feasibility."),
    ],
)
def test_line_chart_without_data(qp, tmp_path, saved, x, y, title, message):
    with pytest.raises(RuntimeError) as info:
        qp._save_optimization_line_plot(x, y, "a", "b", title, str(tmp_path / "l.png"), "k")
    assert str(info.value) == message
    assert saved == [] and not (tmp_path / "l.png").exists()


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda qp, out: qp._save_optimization_line_plot([1, 2], [1.0], "a", "b", "t", out, "k"), ValueError),
        (lambda qp, out: qp._save_optimization_line_plot([1], ["s"], "a", "b", "t", out, "k"), ValueError),
        (lambda qp, out: qp._save_optimization_line_plot([1], [1.0], "a", "b", "t", out, "k", value_format=None),
         TypeError),
        (lambda qp, out: qp._save_optimization_grouped_plot(
            [{"iterations": [1, 2], "values": [1.0], "label": "a"}], "y", "t", out), ValueError),
        (lambda qp, out: qp._save_patchv_plot([{"iterations": [1], "values": [1.0]}], "t", out), KeyError),
        (lambda qp, out: qp._save_optimization_grouped_plot(
            [{"iterations": [1], "values": [1.0], "label": "a"}], "y", "t", os.path.join(out, "x", "y.png")),
         FileNotFoundError),
    ],
)
def test_failed_charts_close_their_figure(qp, tmp_path, saved, call, error):
    with pytest.raises(error):
        call(qp, str(tmp_path / "c.png"))
    # the `saved` fixture checks that no figure is left open


def series(label, iterations, values):
    return {"iterations": iterations, "values": values, "label": label}


def test_grouped_chart_skips_series_without_data(qp, tmp_path, saved):
    out = str(tmp_path / "g.png")
    items = [series("cl_0", [0, 1], [0.1, 0.2]), {"iterations": []}, series("cl_2", (0, 1, 2), [0.3, 0.4, 0.5])]
    assert qp._save_optimization_grouped_plot(items, "cl", "Optimization History: cl", out) is out
    [ax] = saved[0]["axes"]
    assert [(line["label"], line["color"], line["style"]) for line in ax["lines"]] == [
        ("cl_0", "#1f77b4", ("-", "o", 2, 4)), ("cl_2", "#ff7f0e", ("-", "o", 2, 4))]
    assert (ax["xlabel"], ax["ylabel"][0], ax["title"]) == ("Major Iteration", "cl", "Optimization History: cl")
    assert ax["bold20"] == [(20, "bold")] * 3
    assert ax["legend"] == (["cl_0", "cl_2"], 2)
    assert ax["spines"] == {"top": False, "right": False}
    assert ax["ticks"]["xaxis"][0] == ax["ticks"]["yaxis"][0] == 16
    assert saved[0]["options"] == ((), {"dpi": 200})


@pytest.mark.parametrize("items, title", [([], None), ([{"iterations": []}, {"iterations": ()}], "x")])
def test_grouped_chart_without_data(qp, tmp_path, saved, items, title):
    with pytest.raises(RuntimeError) as info:
        qp._save_optimization_grouped_plot(items, "y", title, str(tmp_path / "g.png"))
    assert str(info.value) == f"No data found for {title}."
    assert saved == []


def test_patchv_chart_twin_axes(qp, tmp_path, saved):
    def items():
        yield series("patchV_0", [0, 1, 2], [0.0, 0.03, 0.05])
        yield series("patchV_1", [0, 1, 2], [12.0, 10.0, 9.0])
        raise AssertionError("a third series is never pulled")

    out = str(tmp_path / "p.png")
    assert qp._save_patchv_plot(items(), "Optimization History: patchV", out) is out
    left, right = saved[0]["axes"]
    assert [(line["label"], line["color"], line["style"]) for line in left["lines"]] == [
        ("patchV_0", BLUE, ("-", "o", 2, 4))]
    assert [(line["label"], line["color"]) for line in right["lines"]] == [("patchV_1", RED)]
    assert left["ylabel"] == ("patchV_0", BLUE) and right["ylabel"] == ("patchV_1", RED)
    assert left["ticks"]["yaxis"] == (16, BLUE) and right["ticks"]["yaxis"] == (16, RED)
    assert left["ticks"]["xaxis"][0] == 16
    assert (left["xlabel"], left["title"]) == ("Major Iteration", "Optimization History: patchV")
    assert left["legend"] == (["patchV_0", "patchV_1"], 1) and right["legend"] is None
    assert left["spines"] == {"top": False, "right": True} and right["spines"] == {"top": False, "right": True}
    assert saved[0]["options"] == ((), {"dpi": 200})


@pytest.mark.parametrize("count", [0, 1])
def test_patchv_chart_with_fewer_series(qp, tmp_path, saved, count):
    items = [series("a", [], [])][:count]
    out = str(tmp_path / "p.png")
    assert qp._save_patchv_plot(items, "t", out) is out
    left, right = saved[0]["axes"]
    assert [line["label"] for line in left["lines"]] == ["a"][:count]
    assert right["lines"] == [] and right["ylabel"][0] == ""
    assert left["legend"] == (["a"][:count], 1)
    assert os.path.exists(out)


# ---------------------------------------------------------------- driver


@pytest.fixture
def support(monkeypatch):
    """The stand-in quorvex_base on the path, freshly imported."""
    monkeypatch.syspath_prepend(SUPPORT)
    monkeypatch.delitem(sys.modules, "quorvex_base", raising=False)


def write_history(case_dir, records, report=True):
    case_dir.mkdir(parents=True, exist_ok=True)
    (case_dir / "OptView.hst").write_text(json.dumps(records))
    if report:
        (case_dir / REPORT).parent.mkdir(parents=True, exist_ok=True)
        (case_dir / REPORT).write_text("<html></html>")


def record(design=None, objectives=None, constraints=None):
    return {"design_variables": design or {}, "objectives": objectives or {}, "constraints": constraints or {}}


@pytest.fixture
def charts(qp, monkeypatch):
    """Rebinds the chart functions to recorders; each returns a marker naming the call."""
    calls = []

    def recorder(name):
        def chart(*args, **kwargs):
            calls.append((name, args, kwargs))
            return f"{name}#{len(calls)}"
        return chart

    for name in ("_save_optimization_line_plot", "_save_optimization_grouped_plot", "_save_patchv_plot"):
        monkeypatch.setattr(qp, name, recorder(name))
    return calls


def summary(call, plot_dir):
    """(chart kind, file name, title, labels) of one recorded chart call."""
    name, args, kwargs = call
    if name == "_save_optimization_line_plot":
        x, y, xlabel, ylabel, title, out, color = args
        assert (xlabel, color, kwargs) == ("Major Iteration", "tab:blue", {})
        labels = [ylabel]
    elif name == "_save_patchv_plot":
        items, title, out = args
        labels = [item["label"] for item in items]
    else:
        items, ylabel, title, out = args
        labels = [item["label"] for item in items]
        assert title == "Optimization History: " + ylabel
    assert os.path.dirname(out) == str(plot_dir)
    return name.split("_")[-2], os.path.basename(out), title, labels


GROUPS = {
    "indexed names in numeric order": (
        [record(objectives={"cl_10": 4.0, "cl_2": 3.0, "cl_0": 1.0, "cl_1": 2.0})],
        {"objectives_cl": ("grouped", "general_opt_hst_cl.png", "Optimization History: cl",
                           ["cl_0", "cl_1", "cl_2", "cl_10"])},
    ),
    "un-indexed name first, leading zeros dropped": (
        [record(design={"x_1": 1.0, "x": 0.0, "x_007": 2.0, "a_1_2": 5.0})],
        {"design_variables_a_1": ("line", "general_opt_hst_a_1.png", "Optimization History: a_1", ["a_1"]),
         "design_variables_x": ("grouped", "general_opt_hst_x.png", "Optimization History: x", ["x", "x_1", "x_7"])},
    ),
    "slug collisions across groups and sources": (
        [record(design={"wing.twist": 1.0, "tail.twist": 2.0}, objectives={"cd": 0.1}, constraints={"CD": 0.2})],
        {"design_variables_twist": ("line", "general_opt_hst_twist.png", "Optimization History: twist", ["twist"]),
         "design_variables_design_variables_twist_2": (
             "line", "general_opt_hst_design_variables_twist_2.png", "Optimization History: twist", ["twist"]),
         "objectives_cd": ("line", "general_opt_hst_cd.png", "Optimization History: cd", ["cd"]),
         "constraints_constraints_cd_2": (
             "line", "general_opt_hst_constraints_cd_2.png", "Optimization History: CD", ["CD"])},
    ),
    "vector variable as components": (
        [record(constraints={"wing.thick": None}), record(constraints={"wing.thick": [0.1, 0.2, 0.3]})],
        {"constraints_thick": ("grouped", "general_opt_hst_thick.png", "Optimization History: thick",
                               ["thick[0]", "thick[1]", "thick[2]"])},
    ),
    "all-none and empty variables use up their slugs": (
        [record(design={"n": None, "e": []}, constraints={"N": 1.0, "E": 2.0})],
        {"constraints_constraints_e_2": ("line", "general_opt_hst_constraints_e_2.png", "Optimization History: E",
                                         ["E"]),
         "constraints_constraints_n_2": ("line", "general_opt_hst_constraints_n_2.png", "Optimization History: N",
                                         ["N"])},
    ),
    "two series, one with data: grouped": (
        [record(design={"y_0": 1.0, "y_1": None})],
        {"design_variables_y": ("grouped", "general_opt_hst_y.png", "Optimization History: y", ["y_0", "y_1"])},
    ),
    "patchV pair on twin axes": (
        [record(design={"a.patchV_0": 1.0, "a.patchV_1": 2.0, "PATCHV": [1.0, 2.0]})],
        {"design_variables_patchv": ("patchv", "general_opt_hst_patchv.png", "Optimization History: PATCHV",
                                     ["PATCHV[0]", "PATCHV[1]"]),
         "design_variables_design_variables_patchv_2": (
             "patchv", "general_opt_hst_design_variables_patchv_2.png", "Optimization History: patchV",
             ["patchV_0", "patchV_1"])},
    ),
    "patchV with three series, or one without data: grouped": (
        [record(design={"patchV": [1.0, 2.0, 3.0]}, objectives={"patchv_0": 1.0, "patchv_1": None})],
        {"design_variables_patchv": ("grouped", "general_opt_hst_patchv.png", "Optimization History: patchV",
                                     ["patchV[0]", "patchV[1]", "patchV[2]"]),
         "objectives_objectives_patchv_2": ("grouped", "general_opt_hst_objectives_patchv_2.png",
                                            "Optimization History: patchv", ["patchv_0", "patchv_1"])},
    ),
    "names that would leave plots, empty slug": (
        [record(design={"../../x": 1.0, "..\\..\\y": 2.0, "a/b": 3.0, "w.++": 4.0})],
        {"design_variables_": ("line", "general_opt_hst_.png", "Optimization History: ++", ["++"]),
         "design_variables_x": ("line", "general_opt_hst_x.png", "Optimization History: /x", ["/x"]),
         "design_variables_y": ("line", "general_opt_hst_y.png", "Optimization History: \\y", ["\\y"]),
         "design_variables_a_b": ("line", "general_opt_hst_a_b.png", "Optimization History: a/b", ["a/b"])},
    ),
}


@pytest.mark.parametrize("name", GROUPS)
def test_grouping_and_slugs(qp, tmp_path, support, charts, name):
    records, expected = GROUPS[name]
    write_history(tmp_path, records)
    outputs = qp.general_plot_optimization_history(str(tmp_path))
    plot_dir = tmp_path / "plots"
    assert {key: summary(call, plot_dir) for key, call in zip(outputs, charts)} == expected
    assert list(outputs.values()) == [f"{call[0]}#{i + 1}" for i, call in enumerate(charts)]


def test_series_data_and_line_chart_arguments(qp, tmp_path, support, charts):
    write_history(tmp_path, [record(objectives={"cd": None}), record(objectives={"cd": 0.0}),
                             record(objectives={}), record(objectives={"cd": -1.5})])
    outputs = qp.general_plot_optimization_history(str(tmp_path))
    assert outputs == {"objectives_cd": "_save_optimization_line_plot#1"}
    [(_, args, kwargs)] = charts
    assert args == ([1, 3], [0.0, -1.5], "Major Iteration", "cd", "Optimization History: cd",
                    str(tmp_path / "plots" / "general_opt_hst_cd.png"), "tab:blue")
    assert kwargs == {}


def test_grouped_and_patchv_chart_arguments(qp, tmp_path, support, charts):
    write_history(tmp_path, [record(design={"patchV": [1.0, 2.0], "t_0": 1.0, "t_1": None}),
                             record(design={"patchV": [3.0, 4.0], "t_0": 2.0, "t_1": None})])
    qp.general_plot_optimization_history(str(tmp_path))
    plots = tmp_path / "plots"
    assert charts == [
        ("_save_patchv_plot", ([series("patchV[0]", [0, 1], [1.0, 3.0]), series("patchV[1]", [0, 1], [2.0, 4.0])],
                               "Optimization History: patchV", str(plots / "general_opt_hst_patchv.png")), {}),
        ("_save_optimization_grouped_plot", ([series("t_0", [0, 1], [1.0, 2.0]), series("t_1", [], [])], "t",
                                             "Optimization History: t", str(plots / "general_opt_hst_t.png")), {}),
    ]
    assert all(list(item) == ["iterations", "values", "label"] for item in charts[0][1][0])


def test_progress_charts_and_key_order(qp, tmp_path, support, charts):
    write_history(tmp_path, [record(design={"x": 1.0}, objectives={"f": 2.0}, constraints={"g": 3.0})])
    (tmp_path / "opt_IPOPT.txt").write_text(ipopt("   0  1.0 0.0 3.0", "   2  1.0 4.0 5.0"))
    outputs = qp.general_plot_optimization_history(str(tmp_path))
    assert list(outputs) == ["design_variables_x", "objectives_f", "constraints_g", "feasibility", "optimality"]
    plots = tmp_path / "plots"
    progress = {"use_log_scale": True, "value_format": ".2e", "annotate_initial": False}
    assert charts[3:] == [
        ("_save_optimization_line_plot", ([0, 2], [1e-16, 4.0], "Major Iteration", "Feasibility",
                                          "Optimization History: Feasibility",
                                          str(plots / "general_opt_hst_feasibility.png"), "tab:orange"), progress),
        ("_save_optimization_line_plot", ([0, 2], [3.0, 5.0], "Major Iteration", "Optimality",
                                          "Optimization History: Optimality",
                                          str(plots / "general_opt_hst_optimality.png"), "black"), progress),
    ]


def test_no_chart_replaces_another(qp, tmp_path, support, charts):
    # A constraint named like a progress chart, and an indexed variable named like a numbered slug.
    write_history(tmp_path, [record(design={"a.x": 1.0, "b.x": 2.0, "design_variables_x_2_0": 3.0},
                                    constraints={"feasibility": 4.0})])
    (tmp_path / "opt_IPOPT.txt").write_text(ipopt("   0  1.0 0.5 3.0"))
    outputs = qp.general_plot_optimization_history(str(tmp_path))
    files = {key: os.path.basename(call[1][5] if call[0] == "_save_optimization_line_plot" else call[1][-1])
             for key, call in zip(outputs, charts)}
    assert len(set(files.values())) == len(files)
    assert files["feasibility"] == "general_opt_hst_feasibility.png"
    assert files["constraints_constraints_feasibility_2"] == "general_opt_hst_constraints_feasibility_2.png"
    assert files["design_variables_x"] == "general_opt_hst_x.png"
    assert files["design_variables_design_variables_x_2"] == "general_opt_hst_design_variables_x_2.png"
    assert files["design_variables_design_variables_design_variables_x_2_2"] == (
        "general_opt_hst_design_variables_design_variables_x_2_2.png")


def test_a_progress_name_is_free_without_a_progress_chart(qp, tmp_path, support, charts):
    write_history(tmp_path, [record(constraints={"feasibility": 4.0})])
    assert list(qp.general_plot_optimization_history(str(tmp_path))) == ["constraints_feasibility"]


@pytest.mark.parametrize(
    "progress, keys",
    [
        ({"iterations": [1], "feasibility": [0.1], "optimality": []}, ["feasibility"]),
        ({"iterations": [1], "feasibility": [], "optimality": [0.1]}, ["optimality"]),
        ({"iterations": [], "feasibility": [0.1], "optimality": [0.1]}, None),
    ],
)
def test_progress_charts_need_iterations_and_values(qp, tmp_path, support, charts, monkeypatch, progress, keys):
    (tmp_path / "opt_SNOPT_summary.txt").write_text("")
    seen = []
    monkeypatch.setattr(qp, "_read_optimizer_progress", lambda path: seen.append(path) or progress)
    if keys is None:
        with pytest.raises(RuntimeError):
            qp.general_plot_optimization_history(str(tmp_path), optimizer_log="opt_SNOPT_summary.txt")
    else:
        assert list(qp.general_plot_optimization_history(str(tmp_path), "x", "opt_SNOPT_summary.txt")) == keys
    assert seen == [str(tmp_path / "opt_SNOPT_summary.txt")]


class Base(types.ModuleType):
    """A quorvex_base that logs every name taken from it and every call made to it."""

    def __init__(self, records, samples=None):
        super().__init__("quorvex_base")
        self.log = []
        self.records = records
        self.samples = samples

    def __getattribute__(self, name):
        if name in ("read_opt_hst", "extract_opt_hst_data"):
            object.__getattribute__(self, "log").append(("import", name))
        return object.__getattribute__(self, name)

    def read_opt_hst(self, *args, **kwargs):
        self.log.append(("read", args, kwargs))
        return self.records

    def extract_opt_hst_data(self, *args, **kwargs):
        self.log.append(("extract", args, kwargs))
        records, [variable] = args
        assert records is self.records
        if self.samples is not None:
            return self.samples(variable)
        return [{"iteration": 10 * (i + 1), variable["key"]: i + 0.5} for i in range(len(records))]


def test_call_protocol_of_quorvex_base(qp, tmp_path, monkeypatch, charts):
    records = [record(design={"v": [1.0, 2.0], "s_3": 1.0}, constraints={"c": 0.0})]
    base = Base(records)
    monkeypatch.setitem(sys.modules, "quorvex_base", base)
    write_history(tmp_path, [])
    qp.general_plot_optimization_history(str(tmp_path))
    extracts = [entry for entry in base.log if entry[0] == "extract"]
    assert base.log[:3] == [("import", "extract_opt_hst_data"), ("import", "read_opt_hst"),
                            ("read", (str(tmp_path / "OptView.hst"), str(tmp_path / REPORT)), {})]
    assert [args[1] for _, args, kwargs in extracts] == [
        [{"key": "design_variables_s_0", "source": "design_variables", "name": "s_3"}],
        [{"key": "design_variables_v_0", "source": "design_variables", "name": "v", "index": 0}],
        [{"key": "design_variables_v_1", "source": "design_variables", "name": "v", "index": 1}],
        [{"key": "constraints_c_0", "source": "constraints", "name": "c"}],
    ]
    assert all(list(args[1][0]) == ["key", "source", "name"] + (["index"] if "index" in args[1][0] else [])
               for _, args, _ in extracts)
    assert len(base.log) == 3 + 4
    assert charts[0][1][:2] == ([10], [0.5])


def test_samples_without_a_value_are_dropped(qp, tmp_path, monkeypatch, charts):
    def samples(variable):
        key = variable["key"]
        return [{"iteration": 5, key: None}, {"iteration": 7, key: 0.0}, {"iteration": 9, key: None},
                {"iteration": 8, key: 2.0}]

    monkeypatch.setitem(sys.modules, "quorvex_base", Base([record(objectives={"f": 1.0})], samples))
    write_history(tmp_path, [])
    qp.general_plot_optimization_history(str(tmp_path))
    assert charts[0][1][:2] == ([7, 8], [0.0, 2.0])


@pytest.mark.parametrize("present", [("OptView.hst",), (REPORT,), ()])
def test_history_is_read_only_when_both_files_exist(qp, tmp_path, monkeypatch, charts, present):
    base = Base([record(objectives={"f": 1.0})])
    monkeypatch.setitem(sys.modules, "quorvex_base", base)
    for name in present:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text("")
    (tmp_path / "log.txt").write_text(ipopt("  1  1.0 2.0 3.0"))
    assert list(qp.general_plot_optimization_history(str(tmp_path), optimizer_log="log.txt")) == [
        "feasibility", "optimality"]
    assert base.log == [("import", "extract_opt_hst_data"), ("import", "read_opt_hst")]


def test_absolute_inputs_are_used_as_given(qp, tmp_path, monkeypatch, charts):
    base = Base([record(objectives={"f": 1.0})])
    monkeypatch.setitem(sys.modules, "quorvex_base", base)
    elsewhere = tmp_path / "elsewhere"
    write_history(elsewhere, [])
    case = tmp_path / "case"
    outputs = qp.general_plot_optimization_history(str(case), str(elsewhere / "OptView.hst"), "none.txt",
                                                   str(elsewhere / REPORT))
    assert base.log[2] == ("read", (str(elsewhere / "OptView.hst"), str(elsewhere / REPORT)), {})
    assert list(outputs) == ["objectives_f"] and charts[0][1][5] == str(case / "plots" / "general_opt_hst_f.png")


@pytest.mark.parametrize("blocked", ["module", "extract_opt_hst_data", "read_opt_hst"])
def test_missing_quorvex_base_fails_before_any_directory(qp, tmp_path, monkeypatch, blocked):
    if blocked == "module":
        monkeypatch.setitem(sys.modules, "quorvex_base", None)
    else:
        partial = types.ModuleType("quorvex_base")
        setattr(partial, {"read_opt_hst": "extract_opt_hst_data"}.get(blocked, "read_opt_hst"), lambda *a: [])
        monkeypatch.setitem(sys.modules, "quorvex_base", partial)
    with pytest.raises(ImportError) as info:
        qp.general_plot_optimization_history(str(tmp_path / "case"))
    if blocked != "module":
        assert f"cannot import name '{blocked}' from 'quorvex_base'" in str(info.value)
    assert not (tmp_path / "case").exists()


def test_nothing_found(qp, tmp_path, monkeypatch, support):
    case = tmp_path / "does" / "not" / "exist"
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError) as info:
        qp.general_plot_optimization_history(os.path.relpath(case, tmp_path))
    assert str(info.value) == ("No optimization history data was found. "
                               "Expected OptView.hst and/or opt_IPOPT.txt in the case directory.")
    assert (case / "plots").is_dir()


def test_nothing_found_names_the_arguments_as_passed(qp, tmp_path, support):
    write_history(tmp_path, [record(design={"x": None})])
    (tmp_path / "slsqp.txt").write_text("Optimization terminated successfully\n")
    with pytest.raises(RuntimeError) as info:
        qp.general_plot_optimization_history(str(tmp_path), "OptView.hst", "slsqp.txt")
    assert str(info.value) == ("No optimization history data was found. "
                               "Expected OptView.hst and/or slsqp.txt in the case directory.")


def test_arguments_that_are_not_text_create_nothing(qp, tmp_path, support):
    with pytest.raises(TypeError):
        qp.general_plot_optimization_history(str(tmp_path / "case"), hist_file=None)
    with pytest.raises(TypeError, match="Argument 'optimizer_log' has incorrect type"):
        qp.general_plot_optimization_history(str(tmp_path / "case"), optimizer_log=3)
    assert not (tmp_path / "case").exists()


def test_end_to_end_run_writes_decodable_charts(qp, tmp_path, support, saved):
    sample_case.write_optimizer_logs(str(tmp_path))
    write_history(tmp_path, [record(design={"patchV": [0.1 * i, 9.0 - i], "../../x_0": 1.0 + i, "../../x_1": 2.0},
                                    objectives={"CD": 0.03 - 0.001 * i}) for i in range(4)])
    outputs = qp.general_plot_optimization_history(str(tmp_path), optimizer_log="opt_SNOPT_summary.txt")
    assert list(outputs) == ["design_variables_x", "design_variables_patchv", "objectives_cd", "feasibility",
                             "optimality"]
    assert sorted(os.listdir(tmp_path / "plots")) == sorted(os.path.basename(p) for p in outputs.values())
    for path in outputs.values():
        assert os.path.isabs(path) and os.path.dirname(path) == str(tmp_path / "plots")
        image = plt.imread(path)
        assert image.shape[:2] == (1600, 2400) and image[..., :3].min() < 0.5 < image[..., :3].max()
    assert [record["file"] for record in saved] == list(outputs.values())
    assert [len(record["axes"]) for record in saved] == [1, 2, 1, 1, 1]
    assert saved[-1]["axes"][0]["annotations"] == [("Final: 6.60e-04", (8, 0.00066), (-80, 30), 16)]


def test_signatures_and_docstrings(qp):
    expected = {
        "_read_optimizer_progress": ("(optimizer_log)", None),
        "_save_optimization_line_plot": (
            "(x_values, y_values, xlabel, ylabel, title, output_file, color, use_log_scale=False, "
            "value_format='.6e', annotate_initial=True)", None),
        "_save_optimization_grouped_plot": (
            "(series, ylabel, title, output_file)",
            "\n    Plot multiple named optimization-history series on one figure.\n    "),
        "_save_patchv_plot": (
            "(series, title, output_file)",
            "\n    Plot the two patchV components on independently scaled left and right axes.\n    "),
    }
    for name, (signature, doc) in expected.items():
        assert (str(inspect.signature(getattr(qp, name))), getattr(qp, name).__doc__) == (signature, doc)
    driver = qp.general_plot_optimization_history
    assert driver.__defaults__ == (".", "OptView.hst", "opt_IPOPT.txt", REPORT)
    doc = driver.__doc__
    assert doc.startswith("\n    Plot all physical design variables, objectives, constraints, and optimizer progress.\n")
    assert [log for log in ("opt_IPOPT.txt", "opt_SNOPT_summary.txt", "opt_SLSQP.txt") if log in doc] == [
        "opt_IPOPT.txt", "opt_SNOPT_summary.txt", "opt_SLSQP.txt"]
