"""Pressure profiles of airfoil, aircraft and wing sections: extractors, figures, drivers."""

import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.figure  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import cases  # noqa: E402
import quorvex_plot as qp  # noqa: E402

DRIVERS = ["airfoil_plot_pressure_profile", "aircraft_plot_pressure_profile", "wing_plot_pressure_profile"]
EXTRACTORS = {
    "airfoil_plot_pressure_profile": "extract_airfoil_surface_profile",
    "aircraft_plot_pressure_profile": "extract_aircraft_section_pressure",
    "wing_plot_pressure_profile": "extract_wing_section_pressure",
}
FIGURES = {
    "airfoil_plot_pressure_profile": "save_airfoil_pressure_profile_figure",
    "aircraft_plot_pressure_profile": "save_aircraft_pressure_profile_figure",
    "wing_plot_pressure_profile": "save_wing_pressure_profile_figure",
}
AIRFOIL_EXTRACTOR = qp.extract_airfoil_surface_profile  # the `cuts` fixture replaces it in the namespace
PRESSURE = {"reference_pressure": 100.0, "pressure_coefficient_scale": 50.0}

# A small closed section: x, z, p, with cp = (p - 100) / 50 exact in binary.
SECTION = ([1.0, 0.5, 0.0, 0.5], [0.0, 0.25, 0.0, -0.125], [150.0, 75.0, 0.0, 100.0])


@pytest.fixture(autouse=True)
def no_figure_left_open():
    plt.close("all")
    yield
    assert plt.get_fignums() == []


@pytest.fixture
def case(tmp_path):
    """A case directory whose surface exists (its content is read only by the stubbed section cut)."""
    (tmp_path / "VTK").mkdir()
    (tmp_path / "VTK" / "boundary.vtp").write_text("")
    return tmp_path


@pytest.fixture
def cuts(monkeypatch):
    """Replaces the section cut with one that records its keyword arguments and returns SECTION, shifted in p by
    10 for a surface whose file name starts with "opt"."""
    calls = []

    def extract_sectional_data(**kwargs):
        calls.append(kwargs)
        shift = 10.0 if os.path.basename(kwargs["input_file"]).startswith("opt") else 0.0
        x, z, p = (np.array(v) for v in SECTION)
        return {"points": None, "x": x, "y": 0 * x, "z": z, "values": p + shift, "s": 0 * x}

    monkeypatch.setattr(qp, "extract_sectional_data", extract_sectional_data)
    def extract_airfoil_surface_profile(mesh_file):
        section = extract_sectional_data(input_file=mesh_file)
        return section["x"], section["z"], section["values"]

    monkeypatch.setattr(qp, "extract_airfoil_surface_profile", extract_airfoil_surface_profile)
    return calls


@pytest.fixture
def figures(monkeypatch):
    """Replaces the three figure functions with recorders returning a marker; returns the recorded calls."""
    calls = []
    for name in FIGURES.values():
        def record(name=name, **kwargs):
            calls.append((name, kwargs))
            return "figure:" + os.path.basename(kwargs["output_file"])
        monkeypatch.setattr(qp, name, record)
    return calls


def outputs_in(case):
    return sorted(str(p.relative_to(case)) for p in (case / "plots").rglob("*") if p.is_file())


# ---------------------------------------------------------------- check order

NOT_FOUND = FileNotFoundError


@pytest.mark.parametrize(
    "driver, kwargs, error, message, plots",
    [
        # time step first, whatever else is wrong
        ("airfoil", dict(time_step=0, mesh_file="nope.vtp", reference_pressure=None), ValueError,
         "airfoil_plot_pressure_profile reads one static VTP surface, so time_step must be -1.", False),
        ("aircraft", dict(time_step=0, mesh_file="nope.vtp", reference_pressure=None), ValueError,
         "aircraft_plot_pressure_profile reads one static VTP surface, so time_step must be -1.", False),
        ("wing", dict(time_step=0, mesh_file="nope.vtp", reference_pressure=None), ValueError,
         "wing_plot_pressure_profile reads one static VTP surface, so time_step must be -1.", False),
        # surface counts, before existence
        ("airfoil", dict(mesh_file=[]), ValueError, "airfoil_plot_pressure_profile requires at least one mesh file.",
         False),
        ("wing", dict(mesh_file=("a", "b", "c")), ValueError, "wing_plot_pressure_profile supports at most two mesh files.",
         False),
        # existence before the pressure arguments
        ("airfoil", dict(mesh_file=("VTK/boundary.vtp", "nope.vtp"), reference_pressure=None), NOT_FOUND,
         "Missing VTP mesh file: {case}/nope.vtp", False),
        ("aircraft", dict(mesh_file="nope.vtp", reference_pressure=None), NOT_FOUND,
         "Missing VTP mesh file: {case}/nope.vtp", False),
        ("wing", dict(mesh_file="VTK", reference_pressure=None), NOT_FOUND, "Missing VTP mesh file: {case}/VTK", False),
        # a file name that does not encode as UTF-8 is named as given
        ("airfoil", dict(mesh_file="nope\udcff.vtp", reference_pressure=None), NOT_FOUND,
         "Missing VTP mesh file: {case}/nope\udcff.vtp", False),
        # missing pressure arguments before any station check, without creating plots
        ("aircraft", dict(reference_pressure=None, spanwise_y=[1.0]), ValueError,
         "aircraft_plot_pressure_profile requires reference_pressure.", False),
        ("wing", dict(reference_pressure=None, spanwise_chords=[1.0]), ValueError,
         "wing_plot_pressure_profile requires reference_pressure.", False),
        ("airfoil", dict(pressure_coefficient_scale=None), ValueError,
         "airfoil_plot_pressure_profile requires pressure_coefficient_scale.", False),
        # station checks, with plots created, before the conversions and the scale test
        ("aircraft", dict(spanwise_y=[0.3, 1.5], pressure_coefficient_scale=0), ValueError,
         "spanwise_y must contain exactly three values.", True),
        ("aircraft", dict(spanwise_y=["a"], spanwise_fractions=[1]), ValueError,
         "could not convert string to float: 'a'", True),
        ("aircraft", dict(spanwise_y=5), TypeError, "'int' object is not iterable", True),
        ("aircraft", dict(spanwise_fractions=(0.1, 0.5, 0.9, 1.0)), ValueError,
         "spanwise_fractions must contain exactly three values.", True),
        ("aircraft", dict(spanwise_fractions=[0.1, math.nan, 0.9]), ValueError, "cannot convert float NaN to integer",
         True),
        ("wing", dict(spanwise_fractions=[math.inf, 0.5, 0.9]), OverflowError,
         "cannot convert float infinity to integer", True),
        ("wing", dict(spanwise_chords=[1.0, 2.0], pressure_coefficient_scale=0), ValueError,
         "spanwise_chords, spanwise_x, and spanwise_fractions must contain the same number of values.", True),
        ("wing", dict(spanwise_x=[0.0] * 4), ValueError,
         "spanwise_chords, spanwise_x, and spanwise_fractions must contain the same number of values.", True),
        ("wing", dict(spanwise_chords=["1", "x"]), ValueError, "could not convert string to float: 'x'", True),
        # two stations that would write one image: refused before anything is written
        ("aircraft", dict(spanwise_fractions=[0.5, 0.5000000000001, 0.9]), ValueError,
         "spanwise_fractions must give distinct span labels; span_50% names two stations.", True),
        ("wing", dict(spanwise_fractions=[0.1, 0.1, 0.2], pressure_coefficient_scale=0), ValueError,
         "spanwise_fractions must give distinct span labels; span_10% names two stations.", True),
        # a zero (or NaN) chord would scale the section to infinities
        ("wing", dict(spanwise_chords=[1.0, 0.0, 1.0]), ValueError,
         "spanwise_chords must be non-zero; the chord at span_50% is not.", True),
        ("wing", dict(spanwise_chords=[1.0, 1.0, math.nan]), ValueError,
         "spanwise_chords must be non-zero; the chord at span_90% is not.", True),
        # conversions, then the non-zero scale (NaN included), then the airfoil's bound order
        ("airfoil", dict(reference_pressure="x", pressure_coefficient_scale=0), ValueError,
         "could not convert string to float: 'x'", True),
        ("wing", dict(pressure_coefficient_scale=[]), TypeError,
         "float() argument must be a string or a real number, not 'list'", True),
        ("airfoil", dict(pressure_coefficient_scale=0, var_lower=1, var_upper=0), ValueError,
         "pressure_coefficient_scale must be non-zero.", True),
        ("aircraft", dict(pressure_coefficient_scale=1.0e-18), ValueError, "pressure_coefficient_scale must be non-zero.",
         True),
        ("wing", dict(pressure_coefficient_scale=-1.0e-18), ValueError, "pressure_coefficient_scale must be non-zero.",
         True),
        ("wing", dict(pressure_coefficient_scale=math.nan), ValueError, "pressure_coefficient_scale must be non-zero.",
         True),
        ("aircraft", dict(pressure_coefficient_scale="nan"), ValueError, "pressure_coefficient_scale must be non-zero.",
         True),
        ("airfoil", dict(var_lower=1, var_upper="1.0"), ValueError, "var_upper must be greater than var_lower.", True),
        ("airfoil", dict(var_lower=math.nan, var_upper=1), ValueError, "var_upper must be greater than var_lower.", True),
        ("airfoil", dict(var_lower=0, var_upper="x"), ValueError, "could not convert string to float: 'x'", True),
        # path functions refuse non-paths
        ("airfoil", dict(mesh_file=[None]), TypeError, None, False),
        ("wing", dict(case_dir=None), TypeError, None, False),
    ],
)
def test_check_order(driver, kwargs, error, message, plots, case, cuts, figures):
    arguments = dict(PRESSURE, case_dir=str(case))
    arguments.update(kwargs)
    with pytest.raises(error) as raised:
        getattr(qp, driver + "_plot_pressure_profile")(**arguments)
    if message is not None:
        assert str(raised.value) == message.format(case=case)
    assert (case / "plots").is_dir() == plots
    assert cuts == [] and figures == []
    if plots:
        assert outputs_in(case) == []


def test_aircraft_takes_one_path_only(case):
    with pytest.raises(TypeError):
        qp.aircraft_plot_pressure_profile(str(case), mesh_file=["VTK/boundary.vtp"], **PRESSURE)
    assert not (case / "plots").exists()


@pytest.mark.parametrize("scale", [2.0e-18, -2.0e-18, "3"])
def test_small_and_textual_scales_pass(scale, case, cuts, figures):
    result = qp.airfoil_plot_pressure_profile(str(case), reference_pressure="100", pressure_coefficient_scale=scale,
                                              var_lower=2, var_upper=None)
    assert result == "figure:airfoil_pressure_profile.png"
    profile = figures[0][1]["profiles"][0]
    np.testing.assert_array_equal(profile["cp"], (np.array(SECTION[2]) - 100.0) / float(scale))
    assert figures[0][1]["var_lower"] == 2 and figures[0][1]["var_upper"] is None


# ---------------------------------------------------------------- drivers: calls, tables, scaling

HEADER = ("# {label}\n# ordered_surface_path: true\n# do_not_sort_by: x_over_c\n"
          "# row_order: use rows exactly as written for plotting and overlays\n")


def block(number, label, rows):
    lines = [f"# profile {number}: {label}", "# point_order x_over_c z_over_c cp"]
    lines += [" ".join([str(i)] + [repr(float(v)) for v in row]) for i, row in enumerate(zip(*rows))]
    return "\n".join(lines) + "\n"


def test_airfoil_one_surface_table_and_calls(case, cuts):
    result = qp.airfoil_plot_pressure_profile(str(case), **PRESSURE)
    image = case / "plots" / "airfoil_pressure_profile.png"
    assert result == str(image) and image.is_file()
    table = case / "plots" / "data" / "airfoil_pressure_profile_surface_ordered.dat"
    assert table.read_text() == (HEADER.format(label="Airfoil pressure-profile raw data")
                                 + block(1, "profile_1", (SECTION[0], SECTION[1], [1.0, -0.5, -2.0, 0.0])))
    assert [c["input_file"] for c in cuts] == [str(case / "VTK" / "boundary.vtp")]


def test_airfoil_two_surfaces_are_baseline_then_optimized(case, cuts, figures, tmp_path_factory):
    elsewhere = tmp_path_factory.mktemp("elsewhere") / "opt.vtp"
    elsewhere.write_text("")
    result = qp.airfoil_plot_pressure_profile(case_dir=str(case), mesh_file=["VTK/boundary.vtp", str(elsewhere)],
                                              var_lower=-3, var_upper=1, **PRESSURE)
    assert result == "figure:airfoil_pressure_profile.png"
    name, kwargs = figures[0]
    assert name == "save_airfoil_pressure_profile_figure"
    assert list(kwargs) == ["profiles", "output_file", "var_lower", "var_upper"]
    assert kwargs["output_file"] == str(case / "plots" / "airfoil_pressure_profile.png")
    assert (kwargs["var_lower"], kwargs["var_upper"]) == (-3, 1)
    assert [(p["label"], p["style"]) for p in kwargs["profiles"]] == [("Baseline", "-k"), ("Optimized", "-r")]
    assert [list(p) for p in kwargs["profiles"]] == [["x", "z", "cp", "label", "style"]] * 2
    assert [c["input_file"] for c in cuts] == [str(case / "VTK" / "boundary.vtp"), str(elsewhere)]
    table = case / "plots" / "data" / "airfoil_pressure_profile_surface_ordered.dat"
    cp = np.array([1.0, -0.5, -2.0, 0.0])
    assert table.read_text() == (HEADER.format(label="Airfoil pressure-profile raw data")
                                 + block(1, "Baseline", (SECTION[0], SECTION[1], cp)) + "\n"
                                 + block(2, "Optimized", (SECTION[0], SECTION[1], cp + 0.2)))


def test_wing_defaults_cut_three_stations_of_each_surface(case, cuts, figures):
    (case / "VTK" / "optimized.vtp").write_text("")
    result = qp.wing_plot_pressure_profile(str(case), mesh_file=("VTK/boundary.vtp", "VTK/optimized.vtp"), **PRESSURE)
    labels = ["span_10%", "span_50%", "span_90%"]
    assert result == [f"figure:wing_pressure_profile_{label}.png" for label in labels]
    # stations outside, surfaces inside; every cut is a new y plane through the surface
    assert [(os.path.basename(c["input_file"]), c["section_origin"][1]) for c in cuts] == [
        ("boundary.vtp", 0.30000000000000004), ("optimized.vtp", 0.30000000000000004),
        ("boundary.vtp", 1.5), ("optimized.vtp", 1.5), ("boundary.vtp", 2.7), ("optimized.vtp", 2.7)]
    assert all(list(c) == ["input_file", "section_origin", "section_normal", "array_name"] for c in cuts)
    assert all(c["section_normal"] == [0.0, 1.0, 0.0] and c["array_name"] == "p" for c in cuts)
    assert [(k["span_label"], [p["label"] for p in k["profiles"]]) for _, k in figures] == [
        (label, ["Baseline", "Optimized"]) for label in labels]
    for label in labels:
        text = (case / "plots" / "data" / f"wing_pressure_profile_{label}_surface_ordered.dat").read_text()
        assert text.startswith(f"# Wing pressure-profile raw data at {label}\n")
        assert "# profile 2: Optimized\n" in text


def test_wing_chord_and_leading_edge_scaling(case, cuts, figures):
    result = qp.wing_plot_pressure_profile(str(case), wing_span=4.0, spanwise_fractions=[0.125], spanwise_chords=[2.0],
                                           spanwise_x=[0.5], var_lower=1.0, var_upper=-1.0, **PRESSURE)
    assert result == ["figure:wing_pressure_profile_span_12.5%.png"]
    assert cuts[0]["section_origin"] == [0.0, 0.5, 0.0]
    _, kwargs = figures[0]
    assert kwargs["output_file"] == str(case / "plots" / "wing_pressure_profile_span_12.5%.png")
    assert (kwargs["span_label"], kwargs["var_lower"], kwargs["var_upper"]) == ("span_12.5%", 1.0, -1.0)
    table = case / "plots" / "data" / "wing_pressure_profile_span_12.5%_surface_ordered.dat"
    x_over_c = [0.25, 0.0, -0.25, 0.0]  # (x - 0.5) / 2
    z_over_c = [0.0, 0.125, 0.0, -0.0625]  # z / 2
    assert table.read_text() == (HEADER.format(label="Wing pressure-profile raw data at span_12.5%")
                                 + block(1, "profile_1", (x_over_c, z_over_c, [1.0, -0.5, -2.0, 0.0])))


@pytest.mark.parametrize(
    "fractions, labels",
    [
        ([0.07, 1 / 3, -0.25], ["span_7%", "span_33.3333%", "span_-25%"]),
        (["0.25", 1, 1e-12], ["span_25%", "span_100%", "span_0%"]),
        ((f for f in [0.125, 12.5, 1e18]), ["span_12.5%", "span_1250%", "span_100000000000000000000%"]),
        (np.array([0.0015, -0.5e-6, 2.0]), ["span_0.15%", "span_-5e-05%", "span_200%"]),
    ],
)
def test_span_labels(fractions, labels, case, cuts, figures):
    result = qp.wing_plot_pressure_profile(str(case), spanwise_fractions=fractions, spanwise_chords=[1] * 3,
                                           spanwise_x=range(3), **PRESSURE)
    assert result == [f"figure:wing_pressure_profile_{label}.png" for label in labels]


def test_wing_without_stations_writes_nothing(case, cuts, figures):
    assert qp.wing_plot_pressure_profile(str(case), spanwise_chords=[], spanwise_x=(), spanwise_fractions=[],
                                         **PRESSURE) == []
    assert (case / "plots").is_dir() and outputs_in(case) == []
    with pytest.raises(ValueError, match="non-zero"):
        qp.wing_plot_pressure_profile(str(case), spanwise_chords=[], spanwise_x=(), spanwise_fractions=[],
                                      reference_pressure=1, pressure_coefficient_scale=0)


def test_aircraft_scales_each_section_by_its_own_chord(case, cuts, figures):
    result = qp.aircraft_plot_pressure_profile(str(case), spanwise_y=np.array([0.5, 1.0, 2.0]),
                                               spanwise_fractions=["0.2", 0.6, 0.8], **PRESSURE)
    assert result == [f"figure:aircraft_pressure_profile_span_{p}%.png" for p in (20, 60, 80)]
    assert [c["section_origin"] for c in cuts] == [[0.0, 0.5, 0.0], [0.0, 1.0, 0.0], [0.0, 2.0, 0.0]]
    assert all(c["keep_most_upstream_component"] is True for c in cuts)
    name, kwargs = figures[1]
    assert name == "save_aircraft_pressure_profile_figure"
    assert list(kwargs) == ["x", "z", "cp", "output_file", "iteration_label", "span_label", "var_lower", "var_upper"]
    assert (kwargs["iteration_label"], kwargs["span_label"]) == ("Static", "span_60%")
    # x from 0 at the least x to 1 at the largest; z scaled by the same chord (1.0 here)
    np.testing.assert_array_equal(kwargs["x"], [1.0, 0.5, 0.0, 0.5])
    text = (case / "plots" / "data" / "aircraft_pressure_profile_span_60%_surface_ordered.dat").read_text()
    assert text == (HEADER.format(label="Aircraft pressure-profile raw data at span_60%")
                    + block(1, "profile_1", (SECTION[0], SECTION[1], [1.0, -0.5, -2.0, 0.0])))


def test_aircraft_chord_floor_and_shifted_section(case, monkeypatch, figures):
    sections = iter([([5.0, 5.0], [1.0, 2.0], [0, 0]), ([3.0, 7.0, 5.0], [0.0, 2.0, -1.0], [0, 0, 0]),
                     ((2, 4), (0, 0), (0, 0))])
    monkeypatch.setattr(qp, "extract_aircraft_section_pressure", lambda **kwargs: next(sections))
    qp.aircraft_plot_pressure_profile(str(case), **PRESSURE)
    np.testing.assert_array_equal(figures[0][1]["x"], [0.0, 0.0])  # one x value: chord 1e-12
    np.testing.assert_array_equal(figures[0][1]["z"], [1.0e12, 2.0e12])
    np.testing.assert_array_equal(figures[1][1]["x"], [0.0, 1.0, 0.5])
    np.testing.assert_array_equal(figures[1][1]["z"], [0.0, 0.5, -0.25])
    assert figures[2][1]["x"].dtype == np.float64  # integer sections become floats


@pytest.mark.parametrize(
    "section, error, message",
    [
        ((1, 2), ValueError, "not enough values to unpack (expected 3, got 2)"),
        ((1, 2, 3, 4), ValueError, "too many values to unpack (expected 3)"),
        (7, TypeError, "cannot unpack non-iterable int object"),
    ],
)
def test_extractor_results_must_unpack_into_three(section, error, message, case, monkeypatch, figures):
    monkeypatch.setattr(qp, "extract_wing_section_pressure", lambda **kwargs: section)
    with pytest.raises(error) as raised:
        qp.wing_plot_pressure_profile(str(case), **PRESSURE)
    assert str(raised.value) == message


def test_station_failure_keeps_earlier_outputs(case, monkeypatch, cuts):
    real = qp.extract_sectional_data

    def failing_at_the_tip(**kwargs):
        if kwargs["section_origin"][1] > 2:
            raise RuntimeError("Could not extract a non-empty section from the VTP surface.")
        return real(**kwargs)

    monkeypatch.setattr(qp, "extract_sectional_data", failing_at_the_tip)
    with pytest.raises(RuntimeError, match="non-empty section"):
        qp.wing_plot_pressure_profile(str(case), spanwise_fractions=[0.1, 0.9, 0.5], **PRESSURE)
    assert outputs_in(case) == ["plots/data/wing_pressure_profile_span_10%_surface_ordered.dat",
                                "plots/wing_pressure_profile_span_10%.png"]


# ---------------------------------------------------------------- figures


@pytest.fixture
def drawn(monkeypatch):
    """Records each saved figure (read before it closes) and the savefig arguments, without writing the PNG."""
    seen = []

    def savefig(fig, fname, **kwargs):
        ax1, ax2 = fig.axes
        legend = ax1.get_legend()
        seen.append({
            "file": fname, "kwargs": kwargs, "size": tuple(fig.get_size_inches()),
            "title": ax1.get_title(), "title_font": (ax1.title.get_fontsize(), ax1.title.get_fontweight()),
            "ylim": ax1.get_ylim(), "inverted": ax1.yaxis_inverted(), "xticks": list(ax1.get_xticks()),
            "spines": {k: s.get_visible() for k, s in ax1.spines.items()},
            "legend": None if legend is None else [t.get_text() for t in legend.get_texts()],
            "pressure": [(list(l.get_xdata()), list(l.get_ydata()), l.get_color(), l.get_linewidth())
                         for l in ax1.lines],
            "shape": [(list(l.get_xdata()), list(l.get_ydata())) for l in ax2.lines],
            "ax2": (ax2.get_xlim(), ax2.get_xlabel(), ax2.get_ylabel(), ax2.get_aspect(), ax2.get_legend()),
            "heights": list(fig.axes[0].get_subplotspec().get_gridspec().get_height_ratios()),
        })

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    return seen


def profile(x, z, cp, label="", style="-k"):
    return {"x": x, "z": z, "cp": cp, "label": label, "style": style}


def test_airfoil_figure_layout_and_closing_rule(drawn):
    out = "a/airfoil.png"
    open_ends = profile([0.0, 0.5, 1.0], [0.0, 0.1, 0.0], [1, -1, 0], "one", "-b")
    closed = profile([1.0, 0.0, 1.0], [0.0, 0.1, 0.0], [0.5, -0.5, 0.5], "two", "--r")
    assert qp.save_airfoil_pressure_profile_figure([open_ends, closed], out) is out
    fig = drawn[0]
    assert fig["file"] == out and fig["kwargs"] == {"dpi": 200, "bbox_inches": "tight"}
    assert fig["size"] == (10.0, 8.0) and fig["heights"] == [2, 1]
    assert fig["title"] == "Pressure profile on the airfoil." and fig["title_font"] == (18.0, "bold")
    assert fig["inverted"] and fig["xticks"] == []
    assert fig["spines"] == {"left": True, "right": False, "bottom": False, "top": False}
    assert fig["legend"] == ["one", "two"]
    # open ends close by repeating the first point; a closed profile is drawn as it is
    assert fig["pressure"] == [([0.0, 0.5, 1.0, 0.0], [1.0, -1.0, 0.0, 1.0], "b", 2.0),
                               ([1.0, 0.0, 1.0], [0.5, -0.5, 0.5], "r", 2.0)]
    assert fig["shape"][0] == ([0.0, 0.5, 1.0, 0.0], [0.0, 0.1, 0.0, 0.0])
    assert fig["ax2"] == ((-0.05, 1.05), "x/c", "z/c", 1.0, None)


@pytest.mark.parametrize(
    "x, z, closes",
    [
        ([0.0, 1.0e6, 0.0], [0.0, 0.0, 1.0], False),  # a gap of a millionth of the x extent stays open
        ([0.0, 1.0e6, 0.0], [0.0, 0.0, 1.0000001], True),
        ([2.0, 2.0], [0.0, 1.0e-17], True),  # one x value: the extent floor 1e-12
        ([0.0], [0.0], False),
        ([], [], False),
        ([0.0, math.nan, 1.0], [0.0, 0.0, 0.0], False),
    ],
)
@pytest.mark.filterwarnings("ignore:Attempting to set identical low and high xlims")
def test_airfoil_closing_threshold(x, z, closes, drawn):
    qp.save_airfoil_pressure_profile_figure([profile(x, z, [0.0] * len(x))], "f.png")
    assert len(drawn[0]["shape"][0][0]) == len(x) + closes
    assert drawn[0]["legend"] is None


@pytest.mark.parametrize(
    "lower, upper, ylim",
    [
        (None, None, (2.0, -2.0)),
        (-1, "3", (3.0, -1.0)),
        (None, 3, (2.0, -2.0)),
        (1.0, -1.0, (-1.0, 1.0)),  # given in that order, the inversion turns larger values upwards
    ],
)
def test_wing_and_aircraft_pressure_axis(lower, upper, ylim, drawn):
    qp.save_wing_pressure_profile_figure([], "w.png", "span_50%", lower, upper)
    qp.save_aircraft_pressure_profile_figure([0, 1], [0, 0], [-5, 5], "a.png", "Static", None,
                                             var_lower=lower, var_upper=upper)
    assert [d["ylim"] for d in drawn] == [ylim, ylim]
    assert [d["title"] for d in drawn] == ["Pressure profile on the airfoil. Span = span_50%",
                                          "Pressure profile on the aircraft wing. Iteration = Static. Span = None"]
    assert drawn[1]["pressure"] == [([0, 1], [-5, 5], "k", 2.0)] and drawn[1]["shape"] == [([0, 1], [0, 0])]
    assert [d["legend"] for d in drawn] == [None, None]


def test_airfoil_axis_autoscales_unless_both_bounds(drawn):
    p = profile([0.0, 1.0, 0.0], [0.0, 0.0, 0.0], [-10.0, 10.0, -10.0])
    qp.save_airfoil_pressure_profile_figure([p], "f.png", var_lower=-1)
    qp.save_airfoil_pressure_profile_figure([p], "f.png", var_lower=-1, var_upper="1")
    low, high = drawn[0]["ylim"][1], drawn[0]["ylim"][0]
    assert low <= -10 and high >= 10 and drawn[0]["inverted"]
    assert drawn[1]["ylim"] == (1.0, -1.0)


def test_wing_figure_always_repeats_the_first_point(drawn):
    closed = profile(np.array([1, 0, 1]), [0.0, 0.1, 0.0], [0.5, -0.5, 0.5], "Baseline")
    single = profile([0.25], [0.0], [1.0], "Optimized", "-r")
    qp.save_wing_pressure_profile_figure((closed, single), "w.png", "span_10%")
    assert drawn[0]["pressure"][0][0] == [1, 0, 1, 1]
    assert drawn[0]["shape"][1] == ([0.25, 0.25], [0.0, 0.0])
    assert drawn[0]["legend"] == ["Baseline", "Optimized"]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: qp.save_wing_pressure_profile_figure([profile([], [], [])], "w.png", "s"), IndexError),
        (lambda: qp.save_airfoil_pressure_profile_figure([{"x": [0], "z": [0], "cp": [0]}], "f.png"), KeyError),
        (lambda: qp.save_airfoil_pressure_profile_figure([profile([0, 1], [0, 1], [0, 1], style="-?")], "f.png"),
         ValueError),
        (lambda: qp.save_aircraft_pressure_profile_figure([0, 1], [0], [0, 1], "a.png", "", ""), ValueError),
        (lambda: qp.save_wing_pressure_profile_figure([], "w.png", "s", "low", 1), ValueError),
        (lambda: qp.save_airfoil_pressure_profile_figure(iter([]), "f.png"), TypeError),
        (lambda: qp.save_airfoil_pressure_profile_figure([], "/proc/no/such/dir/f.png"), OSError),
    ],
)
def test_failed_figures_are_closed(call, error, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # a figure that wrongly succeeds lands here, not in the working directory
    with pytest.raises(error):
        call()
    # the autouse fixture asserts that no figure is left open


def test_figure_writes_a_png_cropped_at_200_dpi(tmp_path):
    out = str(tmp_path / "w.png")
    qp.save_wing_pressure_profile_figure([profile([1.0, 0.0, 1.0], [0.0, 0.06, -0.06], [1.0, -1.0, 0.2])], out,
                                         "span_50%")
    image = plt.imread(out)
    assert image.shape[2] in (3, 4) and 1000 < image.shape[1] < 2000 and 1000 < image.shape[0] < 1600


# ---------------------------------------------------------------- extractors


def test_span_extractors_ask_for_one_plane_section(cuts):
    x, z, p = qp.extract_wing_section_pressure("w.vtp", 1.25)
    assert [list(x), list(z), list(p)] == [list(v) for v in SECTION]
    qp.extract_aircraft_section_pressure(mesh_file="a.vtp", span_location=True)
    assert cuts == [
        {"input_file": "w.vtp", "section_origin": [0.0, 1.25, 0.0], "section_normal": [0.0, 1.0, 0.0],
         "array_name": "p"},
        {"input_file": "a.vtp", "section_origin": [0.0, 1.0, 0.0], "section_normal": [0.0, 1.0, 0.0],
         "array_name": "p", "keep_most_upstream_component": True},
    ]
    assert type(cuts[1]["section_origin"][1]) is float


def test_airfoil_profile_needs_vtk(monkeypatch, case):
    monkeypatch.setitem(sys.modules, "vtkmodules.vtkIOXML", None)
    for call in (lambda: qp.extract_airfoil_surface_profile("x.vtp"),
                 lambda: qp.airfoil_plot_pressure_profile(str(case), **PRESSURE)):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == "VTK modules are required to plot the airfoil pressure profile."
        assert isinstance(raised.value.__cause__, ImportError)


def test_airfoil_extractor_refuses_an_empty_surface(tmp_path, cuts):
    with pytest.raises(RuntimeError) as raised:
        AIRFOIL_EXTRACTOR(str(tmp_path / "missing.vtp"))
    assert str(raised.value) == "Could not read a non-empty VTP surface: " + str(tmp_path / "missing.vtp")
    assert cuts == []


# ---------------------------------------------------------------- real surfaces

SAMPLE = {"reference_pressure": cases.sample_case.FREESTREAM_PRESSURE,
          "pressure_coefficient_scale": cases.sample_case.DYNAMIC_PRESSURE}


def table_rows(path):
    """The profiles of a table: a list of (n, 3) arrays of x/c, z/c, cp."""
    blocks = path.read_text().split("# point_order x_over_c z_over_c cp\n")[1:]
    return [np.array([[float(v) for v in line.split()[1:]] for line in b.splitlines() if line and line[0] != "#"])
            for b in blocks]


def test_sample_airfoil(tmp_path):
    case = cases.airfoil_case(tmp_path)
    image = qp.airfoil_plot_pressure_profile(case_dir=case, **SAMPLE)
    assert image == os.path.join(case, "plots", "airfoil_pressure_profile.png")
    assert plt.imread(image).shape[1] > 1000
    (rows,) = table_rows(tmp_path / "plots" / "data" / "airfoil_pressure_profile_surface_ordered.dat")
    # the wall section only (not the far-field planes), in model units: chord 1 from x = 0
    assert rows[:, 0].min() == pytest.approx(0.0, abs=1e-3) and rows[:, 0].max() == pytest.approx(1.0, abs=1e-3)
    assert np.abs(rows[:, 1]).max() < 0.1 and rows[:, 2].max() == pytest.approx(1.0, abs=0.05)


def test_sample_aircraft_and_wing(tmp_path, drawn):
    aircraft = cases.aircraft_case(tmp_path / "aircraft")
    images = qp.aircraft_plot_pressure_profile(aircraft, **SAMPLE)
    assert [os.path.basename(i) for i in images] == [f"aircraft_pressure_profile_span_{p}%.png" for p in (10, 50, 90)]
    for image in images:
        (rows,) = table_rows(tmp_path / "aircraft" / "plots" / "data" /
                             os.path.basename(image).replace(".png", "_surface_ordered.dat"))
        assert rows[:, 0].min() == 0.0 and rows[:, 0].max() == 1.0  # each section by its own chord
    wing = cases.wing_case(tmp_path / "wing")
    other = cases.wing_case(tmp_path / "other")
    images = qp.wing_plot_pressure_profile(wing, mesh_file=["VTK/boundary.vtp", os.path.join(other, "VTK", "boundary.vtp")],
                                           spanwise_fractions=[0.5], spanwise_chords=[0.5], spanwise_x=[0.25], **SAMPLE)
    assert images == [os.path.join(wing, "plots", "wing_pressure_profile_span_50%.png")]
    baseline, optimized = table_rows(tmp_path / "wing" / "plots" / "data" / "wing_pressure_profile_span_50%_surface_ordered.dat")
    np.testing.assert_array_equal(baseline, optimized)
    assert baseline[:, 0].min() == pytest.approx(-0.5, abs=2e-3) and baseline[:, 0].max() == pytest.approx(1.5, abs=2e-3)
    assert drawn[-1]["legend"] == ["Baseline", "Optimized"] and drawn[-1]["ylim"] == (2.0, -2.0)


def test_aircraft_keeps_the_upstream_body_where_the_wing_keeps_the_longest(tmp_path, drawn):
    """Two bodies cut at one y: a short one upstream and a long one downstream; p equals x."""
    (tmp_path / "VTK").mkdir()
    cases.surface_file(tmp_path / "VTK" / "boundary.vtp",
                       [cases.box(-3.0, -2.5, 0.0, 3.0, -0.1, 0.1), cases.box(0.0, 2.0, 0.0, 3.0, -0.1, 0.1)],
                       point_arrays={"p": lambda points: points[:, 0]})
    arguments = dict(case_dir=str(tmp_path), reference_pressure=0.0, pressure_coefficient_scale=1.0,
                     spanwise_fractions=[0.5])
    qp.aircraft_plot_pressure_profile(spanwise_y=[1.0, 1.5, 2.0], spanwise_fractions=[0.1, 0.5, 0.9],
                                      **{k: v for k, v in arguments.items() if k != "spanwise_fractions"})
    qp.wing_plot_pressure_profile(spanwise_chords=[1.0], spanwise_x=[0.0], **arguments)
    data = tmp_path / "plots" / "data"
    (aircraft,) = table_rows(data / "aircraft_pressure_profile_span_50%_surface_ordered.dat")
    (wing,) = table_rows(data / "wing_pressure_profile_span_50%_surface_ordered.dat")
    assert (aircraft[:, 2].min(), aircraft[:, 2].max()) == (-3.0, -2.5)
    assert (wing[:, 2].min(), wing[:, 2].max()) == (0.0, 2.0)
