"""Force and residual convergence charts, tables and drivers."""

import os

import numpy as np
import pytest

from cases import solver_log_lines, write_log, write_solver_log


@pytest.fixture
def pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot

    matplotlib.pyplot.close("all")
    yield matplotlib.pyplot
    assert matplotlib.pyplot.get_fignums() == []  # every figure closed, on success and on failure


@pytest.fixture
def charts(monkeypatch, pyplot):
    """Records what each saved chart shows and writes an empty file in place of the PNG."""
    import matplotlib.figure

    saved = []

    def savefig(figure, fname, **kwargs):
        ax = figure.axes[0]
        legend = ax.get_legend()
        saved.append({
            "path": fname, "kwargs": kwargs, "size": tuple(figure.get_size_inches()),
            "xlabel": ax.get_xlabel(), "ylabel": ax.get_ylabel(), "title": ax.get_title(),
            "ylim": ax.get_ylim(), "yscale": ax.get_yscale(),
            "legend": [t.get_text() for t in legend.get_texts()] if legend else None,
            "annotations": [(a.get_text(), a.xy, a.xyann) for a in ax.texts],
            "lines": [(line.get_label(), list(line.get_xdata()), list(line.get_ydata())) for line in ax.get_lines()],
            "spines": (ax.spines["top"].get_visible(), ax.spines["right"].get_visible()),
            "bold": ax.title.get_fontweight() == "bold" and ax.xaxis.label.get_fontsize() == 20,
        })
        open(fname, "wb").close()

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    return saved


def read(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


@pytest.mark.parametrize("values, ylim", [
    ([0.5, 0.03, 0.02], (0.01, 0.04)),
    ([0.1, -0.02], (-0.04, -0.01)),  # sorted: a negative final value keeps the axis upright
])
def test_force_chart_contents(qp, tmp_path, charts, values, ylim):
    out = str(tmp_path / "cd.png")
    steps = np.arange(len(values)) * 10
    assert qp.save_force_history_plot(steps, values, "CD", "CD Convergence History", out, ".7f") == out
    chart, = charts
    assert chart["ylim"] == pytest.approx(ylim)
    assert chart["yscale"] == "linear" and chart["legend"] is None
    assert (chart["xlabel"], chart["ylabel"], chart["title"]) == ("Iteration", "CD", "CD Convergence History")
    final = values[-1]
    assert chart["annotations"] == [(f"Final: {final:.7f}", (steps[-1], final), (-80, 30))]
    assert chart["lines"] == [("CD", list(steps), values)]
    assert chart["kwargs"] == {"dpi": 200} and chart["size"] == (12, 8)
    assert chart["spines"] == (False, False) and chart["bold"]


def test_force_annotation_follows_its_format(qp, tmp_path, charts):
    for fmt, text in ((".7f", "Final: 0.0123457"), (".6f", "Final: 0.012346"), (".8f", "Final: 0.01234568")):
        qp.save_force_history_plot([0, 10], [1.0, 0.012345678], "C", "t", str(tmp_path / "c.png"), fmt)
        assert charts[-1]["annotations"][0][0] == text


def test_force_chart_refuses_empty_values_before_any_figure(qp, tmp_path, pyplot):
    for label, message in (("CL", "No data found for CL."), (None, "No data found for None.")):
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            qp.save_force_history_plot([], [], label, "t", str(tmp_path / "c.png"), ".7f")


@pytest.mark.parametrize("draw", [
    lambda qp, out: qp.save_force_history_plot([0, 10, 20], [1.0, 2.0], "CD", "t", out, ".7f"),
    lambda qp, out: qp.save_force_history_plot([0, 10], [1.0, float("nan")], "CD", "t", out, ".7f"),
    lambda qp, out: qp.save_force_history_plot([0, 10], [1.0, 2.0], "CD", "t", out, "not a format"),
    lambda qp, out: qp.save_residual_plot([0, 10, 20], {"a": [1.0, 2.0]}, "r", "t", out),
    lambda qp, out: qp.save_residual_plot([0, 10], {"a": [1.0, 2.0]}, "r", "t", os.path.join(out, "x", "y.png")),
])
def test_failed_charts_close_their_figure(qp, tmp_path, pyplot, draw):
    with pytest.raises((ValueError, FileNotFoundError)):
        draw(qp, str(tmp_path / "c.png"))


def test_residual_chart_contents(qp, tmp_path, charts):
    out = str(tmp_path / "r.png")
    series = {"U0 (Velocity X)": [1e-2, 1e-3], "nuTilda (Turbulence)": [5e-3, 4e-4]}
    assert qp.save_residual_plot([0, 10], series, "Flow Residual", "CFD", out) == out
    qp.save_residual_plot([0, 10], {"adjoint": [1e-1, 1e-2]}, "Adjoint Residual", "Adj", out)
    qp.save_residual_plot([], {}, "Flow Residual", "CFD", out)
    two, one, empty = charts
    assert two["yscale"] == "log" and two["legend"] == list(series)
    assert [(label, y) for label, _, y in two["lines"]] == list(series.items())
    assert one["yscale"] == "log" and one["legend"] is None
    assert empty["yscale"] == "linear" and empty["lines"] == [] and empty["title"] == "CFD"
    assert all(c["kwargs"] == {"dpi": 200} and c["spines"] == (False, False) and c["bold"] for c in charts)


def test_chart_png_is_2400_by_1600_at_200_dpi(qp, tmp_path, pyplot):
    from PIL import Image

    out = str(tmp_path / "cd.png")
    qp.save_force_history_plot([0, 10, 20], [0.3, 0.2, 0.1], "CD", "CD Convergence History", out, ".7f")
    with Image.open(out) as image:
        assert image.size == (2400, 1600)
        assert image.info["dpi"] == pytest.approx((200, 200), abs=0.01)


def test_force_table_text(qp, tmp_path):
    out = str(tmp_path / "plots" / "general_function_cd.png")
    assert qp.save_force_history_dat(np.array([0, 10, 20, 30]), [0.0123, 1e-05, 2, 0.1], "CD", out) is None
    assert read(tmp_path / "plots" / "data" / "general_function_cd.dat") == "# iter CD\n0 0.0123\n10 1e-05\n20 2.0\n30 0.1\n"
    qp.save_force_history_dat([0.0, 9.9], [5], "CL", out)  # only as many rows as values; int() truncates
    assert read(tmp_path / "plots" / "data" / "general_function_cd.dat") == "# iter CL\n0 5.0\n"
    with pytest.raises(IndexError):
        qp.save_force_history_dat([0], [1.0, 2.0], "CM", str(tmp_path / "other" / "x.png"))
    assert not os.path.exists(tmp_path / "other")


def test_residual_table_text(qp, tmp_path):
    out = str(tmp_path / "general_residual_cfd.png")
    series = {"U0 (Velocity X)": [1e-2, 0.000125, 9], "nuTilda (Turbulence)": np.array([5e-3, 4e-4, 1e-5])}
    qp.save_residual_dat(np.array([0, 10, 20]), series, out)
    assert read(tmp_path / "data" / "general_residual_cfd.dat") == (
        "# iter U0 (Velocity X) nuTilda (Turbulence)\n0 0.01 0.005\n10 0.000125 0.0004\n20 9.0 1e-05\n")
    with pytest.raises(IndexError):
        qp.save_residual_dat([0, 10], {"adjoint": [1.0]}, str(tmp_path / "elsewhere" / "a.png"))
    assert not os.path.exists(tmp_path / "elsewhere")


class Recorder:
    """Stands in for a module function and records the arguments of each call."""

    def __init__(self, result=None):
        self.calls = []
        self.result = result

    def __call__(self, *args):
        self.calls.append(args)
        return self.result if self.result is not None else args[-2 if len(args) == 6 else -1]


@pytest.mark.parametrize("start, end, iterations", [
    (0, -1, list(range(0, 400, 10))),
    (0, -2, list(range(0, 380, 10))),
    (-20, -1, list(range(200, 400, 10))),
    (5, 30, list(range(50, 300, 10))),
    (39, -1, [390]),
    (45, -1, []),
])
def test_force_driver_windows(qp, tmp_path, monkeypatch, start, end, iterations):
    write_solver_log(str(tmp_path))
    charts, tables = Recorder(), Recorder()
    monkeypatch.setattr(qp, "save_force_history_plot", charts)
    monkeypatch.setattr(qp, "save_force_history_dat", tables)
    outputs = qp.general_plot_function(str(tmp_path), start_time=start, end_time=end)
    plots = str(tmp_path / "plots")
    assert outputs == {k: os.path.join(plots, f"general_function_{k}.png") for k in ("cd", "cl", "cm")}
    assert list(outputs) == ["cd", "cl", "cm"]
    cd, cl, cm = qp.read_force_history(str(tmp_path / "log_simulation.txt"))
    for call, name, values, fmt in zip(charts.calls, ("CD", "CL", "CM"), (cd, cl, cm), (".7f", ".6f", ".8f")):
        steps, plotted, ylabel, title, path, annotation = call
        assert list(steps) == iterations and plotted == values[start:None if end == -1 else end]
        assert (ylabel, title, annotation) == (name, f"{name} Convergence History", fmt)
    assert [call[2:] for call in tables.calls] == [(n, outputs[k]) for n, k in (("CD", "cd"), ("CL", "cl"), ("CM", "cm"))]
    assert all(list(t[0]) == list(c[0]) and t[1] == c[1] for t, c in zip(tables.calls, charts.calls))


def test_force_driver_end_to_end(qp, tmp_path, charts):
    write_log(tmp_path / "run.log", ["CD: 0.5", "CL: 0.25", "CM: -0.1", "CD: 0.4", "CL: 0.3", "CM: -0.2"])
    outputs = qp.general_plot_function(str(tmp_path / "case"), str(tmp_path / "run.log"), iteration_stride=5)
    assert [c["path"] for c in charts] == list(outputs.values())
    assert read(tmp_path / "case" / "plots" / "data" / "general_function_cm.dat") == "# iter CM\n0 -0.1\n5 -0.2\n"
    assert charts[2]["ylim"] == pytest.approx((-0.4, -0.1))


@pytest.mark.parametrize("driver, message", [
    ("general_plot_function", "No CD/CL/CM values were found in the log file."),
    ("general_plot_residual", "No CFD residuals were found in the log file."),
])
def test_drivers_refuse_a_log_without_data(qp, tmp_path, driver, message):
    write_log(tmp_path / "log_simulation.txt", ["CD: 1", "CL: 2", "Adjoint iter 0 KSP Residual norm 1e-3"])
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        getattr(qp, driver)(str(tmp_path))
    assert os.listdir(tmp_path / "plots") == []


@pytest.mark.parametrize("driver", ["general_plot_function", "general_plot_residual"])
def test_drivers_report_a_missing_log_and_create_nothing(qp, tmp_path, monkeypatch, driver):
    monkeypatch.chdir(tmp_path)
    os.mkdir("log_simulation.txt")  # a directory is not a log
    with pytest.raises(FileNotFoundError) as error:
        getattr(qp, driver)("case", "log_simulation.txt")
    assert str(error.value) == "Missing log file: " + str(tmp_path / "case" / "log_simulation.txt")
    assert not os.path.exists(tmp_path / "case")


@pytest.mark.parametrize("driver", ["general_plot_function", "general_plot_residual"])
def test_stride_is_checked_after_reading(qp, tmp_path, driver):
    write_solver_log(str(tmp_path))
    with pytest.raises(ValueError, match="^iteration_stride must be a positive integer.$"):
        getattr(qp, driver)(str(tmp_path), iteration_stride=0)
    assert os.listdir(tmp_path / "plots") == []


def test_force_driver_reaches_the_chart_error_for_a_missing_coefficient(qp, tmp_path, charts):
    write_log(tmp_path / "log_simulation.txt", ["CL: 1", "CM: 2"])
    with pytest.raises(RuntimeError, match="^No data found for CD.$"):
        qp.general_plot_function(str(tmp_path))
    assert charts == []


def test_defaults_are_frozen_at_definition(qp, monkeypatch):
    monkeypatch.setattr(qp, "DEFAULT_ITERATION_PLOT_STRIDE", 3)
    assert qp.general_plot_function.__defaults__ == (".", "log_simulation.txt", 0, -1, 10)
    assert qp.general_plot_residual.__defaults__ == (".", "log_simulation.txt", 0, -1, 0, -1, True, 10)
    names = ["read_force_history", "save_force_history_plot", "save_force_history_dat", "general_plot_function",
             "read_residual_history", "save_residual_plot", "save_residual_dat", "general_plot_residual"]
    assert all(getattr(qp, n).__doc__ is None and getattr(qp, n).__defaults__ is None for n in names[:3] + names[4:7])
    namespace = [n for n in vars(qp) if n in names]
    assert namespace == names


def test_residual_driver_end_to_end(qp, tmp_path, charts):
    write_log(tmp_path / "log_simulation.txt", solver_log_lines(samples=6, adjoint_samples=3))
    result = qp.general_plot_residual(str(tmp_path), start_time_cfd=3, end_time_adjoint=-2)
    plots = str(tmp_path / "plots")
    assert result == {"cfd": os.path.join(plots, "general_residual_cfd.png"),
                      "adjoint": os.path.join(plots, "general_residual_adjoint.png")}
    assert list(result) == ["cfd", "adjoint"]
    flow, adjoint = charts
    assert flow["legend"] == ["U0 (Velocity X)", "U1 (Velocity Y)", "U2 (Velocity Z)", "p (Pressure)",
                              "nuTilda (Turbulence)"]  # no he lines: no he column
    assert all(x == [30, 40, 50] for _, x, _ in flow["lines"])
    assert (flow["ylabel"], flow["title"]) == ("Flow Residual", "CFD Residual Convergence History")
    assert adjoint["lines"][0][1] == [0] and adjoint["legend"] is None
    assert (adjoint["ylabel"], adjoint["title"]) == ("Adjoint Residual", "Adjoint Residual Convergence History")
    table = read(tmp_path / "plots" / "data" / "general_residual_cfd.dat").splitlines()
    assert table[0] == "# iter U0 (Velocity X) U1 (Velocity Y) U2 (Velocity Z) p (Pressure) nuTilda (Turbulence)"
    assert [row.split()[0] for row in table[1:]] == ["30", "40", "50"]
    assert read(tmp_path / "plots" / "data" / "general_residual_adjoint.dat") == "# iter adjoint\n0 0.3\n"


def test_residual_driver_without_u1_or_adjoint(qp, tmp_path, charts):
    write_log(tmp_path / "log_simulation.txt", ["U1 initRes: 1", "nuTilda initRes: 2e-3", "U1 initRes: 2"])
    result = qp.general_plot_residual(str(tmp_path), include_u1=False)
    assert list(result) == ["cfd"]
    assert charts[0]["legend"] is None and [label for label, _, _ in charts[0]["lines"]] == ["nuTilda (Turbulence)"]
    assert read(tmp_path / "plots" / "data" / "general_residual_cfd.dat") == "# iter nuTilda (Turbulence)\n0 0.002\n"
    assert not os.path.exists(tmp_path / "plots" / "general_residual_adjoint.png")


def test_a_short_field_fails_the_flow_chart_before_its_table(qp, tmp_path, pyplot):
    write_log(tmp_path / "log_simulation.txt", ["U0 initRes: 1", "nuTilda initRes: 2", "nuTilda initRes: 3"])
    with pytest.raises(ValueError):
        qp.general_plot_residual(str(tmp_path))
    assert os.listdir(tmp_path / "plots") == []
