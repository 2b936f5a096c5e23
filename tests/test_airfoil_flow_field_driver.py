import math
import os
import shutil

import pytest

from cases import plate_file, png_pixels

KEYWORDS = ["field_file", "output_file", "flow_field", "iteration_label", "x_location", "z_location",
            "zoom_in_scale", "colormap", "image_width", "image_height", "var_lower", "var_upper", "var_ref",
            "var_scaling", "field_label"]


@pytest.fixture
def renders(qp, monkeypatch):
    """The keyword arguments of every renderer call; a positional call fails the spy."""
    seen = []

    def spy(**keywords):
        seen.append(keywords)
        return keywords["output_file"]

    monkeypatch.setattr(qp, "save_airfoil_flow_field_png", spy)
    return seen


@pytest.fixture
def ranges(qp, monkeypatch):
    """Records each shared-range request and answers (-2.0, 4.0)."""
    seen = []

    def spy(*args):
        seen.append(args)
        return (-2.0, 4.0)

    monkeypatch.setattr(qp, "compute_flow_field_range", spy)
    return seen


@pytest.fixture
def case(tmp_path):
    """A case with VTK/boundary.vtp, boundary_baseline.vtp and boundary_optimized.vtp."""
    vtk = tmp_path / "case" / "VTK"
    plate_file(vtk / "boundary.vtp")
    for name in ("boundary_baseline.vtp", "boundary_optimized.vtp"):
        shutil.copy(vtk / "boundary.vtp", vtk / name)
    return str(tmp_path / "case")


PAIR = ["VTK/boundary_baseline.vtp", "VTK/boundary_optimized.vtp"]


def test_one_file_by_default_with_every_keyword(qp, case, renders, ranges, monkeypatch):
    monkeypatch.chdir(case)
    result = qp.airfoil_plot_flow_field()
    plots = os.path.join(case, "plots")
    assert result == os.path.join(plots, "airfoil_flow_field_p.png") and isinstance(result, str)
    assert list(renders[0]) == KEYWORDS
    assert renders[0] == {"field_file": os.path.join(case, "VTK/boundary.vtp"), "output_file": result,
                          "flow_field": "p", "iteration_label": "", "x_location": 0.5, "z_location": 0.0,
                          "zoom_in_scale": 0.5, "colormap": "coolwarm", "image_width": 1200, "image_height": 1000,
                          "var_lower": None, "var_upper": None, "var_ref": None, "var_scaling": None,
                          "field_label": None}
    assert ranges == [] and os.path.isdir(plots)


def test_converted_arguments_reach_the_renderer_by_type(qp, case, renders):
    label = object()
    qp.airfoil_plot_flow_field(case, "U", -1.0, ("VTK/boundary.vtp",), 1, True, 2, "jet", 64.9, 48, 0, "2",
                               label, None, 7)
    keywords = renders[0]
    assert [type(keywords[k]) for k in ("x_location", "z_location", "zoom_in_scale", "image_width")] == \
        [float, float, float, int]
    assert (keywords["x_location"], keywords["z_location"], keywords["image_width"]) == (1.0, 1.0, 64)
    assert keywords["var_ref"] == 0 and keywords["var_scaling"] == "2" and keywords["field_label"] is label
    assert (keywords["var_lower"], keywords["var_upper"]) == (None, 7)  # one file: a lone bound passes unchanged


@pytest.mark.parametrize("files, names, labels", [
    (PAIR, ["airfoil_flow_field_p_baseline.png", "airfoil_flow_field_p_optimized.png"], ["Baseline", "Optimized"]),
    (["VTK/boundary_design_2b.vtp", "VTK/boundary_BASELINE.vtp", "VTK/wing_boundary_a.b.vtp", "VTK/boundary.vtp"],
     ["airfoil_flow_field_p_design_2b.png", "airfoil_flow_field_p_BASELINE.png",
      "airfoil_flow_field_p_wing_a.b.png", "airfoil_flow_field_p_boundary.png"],
     ["Design 2B", "Baseline", "Wing A.B", "Boundary"]),
])
def test_several_files_are_named_and_labelled_by_their_stem(qp, case, renders, ranges, files, names, labels):
    for name in files:
        if not os.path.exists(os.path.join(case, name)):
            shutil.copy(os.path.join(case, "VTK/boundary.vtp"), os.path.join(case, name))
    result = qp.airfoil_plot_flow_field(case, field_file=files)
    assert result == [os.path.join(case, "plots", n) for n in names]
    assert [r["iteration_label"] for r in renders] == labels
    assert [r["field_file"] for r in renders] == [os.path.join(case, f) for f in files]
    assert ranges == [([os.path.join(case, f) for f in files], "p")]
    assert all((r["var_lower"], r["var_upper"]) == (-2.0, 4.0) for r in renders)


def test_one_entry_list_gives_one_path_without_label(qp, case, renders):
    result = qp.airfoil_plot_flow_field(case, field_file=["VTK/boundary_optimized.vtp"])
    assert result == os.path.join(case, "plots", "airfoil_flow_field_p.png")
    assert renders[0]["iteration_label"] == ""


def test_paths_are_joined_without_normalising(qp, case, renders, tmp_path):
    plate_file(tmp_path / "other" / "boundary_a.vtp")
    elsewhere = str(tmp_path / "nowhere" / "case")
    result = qp.airfoil_plot_flow_field(elsewhere + "/./", field_file=[str(tmp_path / "other" / "boundary_a.vtp"),
                                                                      os.path.join(case, "VTK/boundary.vtp")])
    assert os.path.isdir(os.path.join(elsewhere, "plots"))
    assert result[0] == os.path.join(elsewhere, "plots", "airfoil_flow_field_p_a.png")
    renders.clear()
    qp.airfoil_plot_flow_field(os.path.join(case, "VTK"), field_file="../VTK/boundary.vtp")
    assert renders[0]["field_file"] == os.path.join(case, "VTK", "../VTK/boundary.vtp")


def test_same_file_twice_writes_one_image_twice(qp, case, renders, ranges):
    result = qp.airfoil_plot_flow_field(case, field_file=["VTK/boundary.vtp", os.path.join(case, "VTK/boundary.vtp")])
    assert result == [os.path.join(case, "plots", "airfoil_flow_field_p_boundary.png")] * 2
    assert len(ranges[0][0]) == 2


def test_different_files_that_would_share_an_image_are_refused(qp, case, renders, ranges):
    shutil.copy(os.path.join(case, "VTK/boundary.vtp"), os.path.join(case, "VTK/baseline.vtp"))
    with pytest.raises(ValueError) as failure:
        qp.airfoil_plot_flow_field(case, field_file=["VTK/boundary_baseline.vtp", "VTK/boundary.vtp",
                                                     "VTK/baseline.vtp"])
    vtk = os.path.join(case, "VTK")
    assert str(failure.value) == (f"Input files {vtk}/boundary_baseline.vtp and {vtk}/baseline.vtp would both be "
                                  f"written to {case}/plots/airfoil_flow_field_p_baseline.png.")
    assert not os.path.exists(os.path.join(case, "plots")) and renders == [] and ranges == []


@pytest.mark.parametrize("options, error, message", [
    ({"time_step": 0, "field_file": "missing.vtp"}, ValueError,
     "airfoil_plot_flow_field reads one static VTP surface file, so time_step must be -1."),
    ({"time_step": 0, "field_file": []}, ValueError,
     "airfoil_plot_flow_field reads one static VTP surface file, so time_step must be -1."),
    ({"field_file": (), "flow_field": "Cp"}, ValueError, "airfoil_plot_flow_field requires at least one mesh file."),
    ({"field_file": ["VTK/boundary.vtp", "a.vtp", "b.vtp"], "flow_field": "Cp"}, FileNotFoundError,
     "Missing VTK field file: {case}/a.vtp"),
    ({"field_file": "VTK"}, FileNotFoundError, "Missing VTK field file: {case}/VTK"),
    ({"flow_field": "Cp", "var_ref": 0.0}, ValueError,
     "airfoil_plot_flow_field requires var_ref and var_scaling to plot Cp."),
    ({"flow_field": "Cp", "var_scaling": 1.0, "var_lower": 1, "var_upper": 0}, ValueError,
     "airfoil_plot_flow_field requires var_ref and var_scaling to plot Cp."),
    ({"field_file": [None]}, TypeError, None),
    ({"case_dir": None}, TypeError, None),
    ({"colormap": 3}, TypeError, "colormap"),
    ({"image_width": 2**31}, OverflowError, None),
])
def test_checks_come_before_plots_is_created(qp, case, renders, ranges, options, error, message):
    options.setdefault("case_dir", case)
    with pytest.raises(error) as failure:
        qp.airfoil_plot_flow_field(**options)
    if message and error is not TypeError:
        assert str(failure.value) == message.format(case=case)
    elif message:
        assert message in str(failure.value)
    assert not os.path.exists(os.path.join(case, "plots")) and renders == [] and ranges == []


@pytest.mark.parametrize("lower, upper", [(1.0, 1.0), ("2", "1.5"), (math.nan, 1.0), (0.0, math.nan),
                                          (math.nan, math.nan)])
def test_bounds_out_of_order_or_nan_are_refused_after_plots_exists(qp, case, renders, ranges, lower, upper):
    with pytest.raises(ValueError, match=r"^var_upper must be greater than var_lower\.$"):
        qp.airfoil_plot_flow_field(case, field_file=PAIR, var_lower=lower, var_upper=upper)
    assert os.path.isdir(os.path.join(case, "plots")) and renders == [] and ranges == []


def test_bound_that_is_no_number_raises_the_conversion_error(qp, case, renders):
    with pytest.raises(ValueError, match="could not convert"):
        qp.airfoil_plot_flow_field(case, var_lower="low", var_upper=1)
    with pytest.raises(TypeError):
        qp.airfoil_plot_flow_field(case, var_lower=0, var_upper=[1])


@pytest.mark.parametrize("files", [["VTK/boundary.vtp"], PAIR])
def test_a_given_pair_is_used_as_floats_for_every_file(qp, case, renders, ranges, files):
    qp.airfoil_plot_flow_field(case, field_file=files, var_lower="-0.5", var_upper=3)
    assert [(r["var_lower"], r["var_upper"]) for r in renders] == [(-0.5, 3.0)] * len(files)
    assert all(type(r["var_upper"]) is float for r in renders) and ranges == []


def test_shared_range_replaces_a_lone_bound(qp, case, renders, ranges):
    qp.airfoil_plot_flow_field(case, flow_field="cp", field_file=PAIR, var_upper=9.0)
    assert ranges[0][1] == "cp"
    assert [(r["var_lower"], r["var_upper"]) for r in renders] == [(-2.0, 4.0)] * 2


@pytest.mark.parametrize("flow_field, ref, scaling, source, bounds", [
    ("Cp", 1.0, 0.5, "p", (-1.5, 1.5)),
    ("Cp", 1.0, -0.5, "p", (-1.5, 1.5)),
    ("U", "2", -2, "U", (-4.0, 8.0)),
])
def test_shared_range_of_a_derived_field_is_the_source_range_mapped(qp, case, renders, ranges, flow_field, ref,
                                                                   scaling, source, bounds):
    qp.airfoil_plot_flow_field(case, flow_field=flow_field, field_file=PAIR, var_ref=ref, var_scaling=scaling)
    assert ranges[0][1] == source
    assert [(r["var_lower"], r["var_upper"]) for r in renders] == [bounds] * 2
    assert [(r["var_ref"], r["var_scaling"]) for r in renders] == [(ref, scaling)] * 2


def test_renderer_failure_leaves_earlier_images(qp, case, monkeypatch):
    written = []

    def fail_second(**keywords):
        if written:
            raise RuntimeError("render failed")
        written.append(keywords["output_file"])
        return keywords["output_file"]

    monkeypatch.setattr(qp, "save_airfoil_flow_field_png", fail_second)
    with pytest.raises(RuntimeError, match="render failed"):
        qp.airfoil_plot_flow_field(case, field_file=PAIR)
    assert len(written) == 1


def test_real_cp_comparison_on_one_colour_scale(qp, tmp_path):
    case = tmp_path / "case"
    plate_file(case / "VTK" / "boundary_baseline.vtp", p=lambda pts: pts[:, 0])
    plate_file(case / "VTK" / "boundary_optimized.vtp", p=lambda pts: 2.0 * pts[:, 0] + 1.0)
    paths = qp.airfoil_plot_flow_field(str(case), "Cp", field_file=PAIR, var_ref=1.0, var_scaling=-1.0,
                                       image_width=90, image_height=70)
    assert [os.path.basename(p) for p in paths] == ["airfoil_flow_field_Cp_baseline.png",
                                                    "airfoil_flow_field_Cp_optimized.png"]
    # One range over both, Cp from -4 to 2: at x = 0.5 the baseline's Cp is 0.5, the optimized one's -1,
    # so the baseline's centre is the redder one.
    centres = [png_pixels(p)[34, 45].astype(int) for p in paths]
    assert all(c.shape == (3,) for c in centres)
    assert centres[0][0] - centres[0][2] > centres[1][0] - centres[1][2]
