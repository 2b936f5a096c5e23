"""Aircraft and wing flow-field images: renderers (camera, overlay, messages) and batch drivers."""

import math
import os
import sys
from types import SimpleNamespace

import numpy as np
import pytest

from cases import aircraft_case, box, plate_file, png_pixels, polydata, surface_file, wing_case, write_stl, write_vtp

AIRCRAFT = SimpleNamespace(
    name="aircraft",
    renderer="save_aircraft_flow_field_png",
    driver="aircraft_plot_flow_field",
    stl="aircraft.stl",
    fit=lambda camera_scale: 0.8 * camera_scale,
    title=lambda label, iteration: "Aircraft Flow Field: " + label,
    summary="Render one scalar field from a static `boundary.vtp` aircraft surface file.",
)
WING = SimpleNamespace(
    name="wing",
    renderer="save_wing_flow_field_png",
    driver="wing_plot_flow_field",
    stl="wing.stl",
    fit=lambda camera_scale: camera_scale * 1.5,
    title=lambda label, iteration: "Flow Field: " + label + (". " + str(iteration) if iteration != "" else ""),
    summary="Render one scalar field from a static `boundary.vtp` wing surface file.",
)
VARIANTS = [pytest.param(AIRCRAFT, id="aircraft"), pytest.param(WING, id="wing")]

SURFACE_BOX = (0.0, 4.0, -1.0, 1.0, 0.0, 0.5)


def rising_p(points):
    return points[:, 0] + 2.0 * points[:, 2]


def write_surface(path, bounds=SURFACE_BOX, p=rising_p):
    """A closed box surface with a point array "p" and a cell array "patchID"."""
    return surface_file(path, [box(*bounds)], point_arrays={"p": p},
                        cell_arrays={"patchID": lambda part: part.astype(np.int32)})


def write_box_stl(path, bounds):
    points, faces = box(*bounds)
    return write_stl(str(path), polydata(points, [faces]))


def renderer_args(surface, output, **extra):
    args = dict(surface_file=str(surface), output_file=str(output), flow_field="p", iteration_label="",
                camera_scale=1.0, colormap="coolwarm", image_width=240, image_height=160)
    args.update(extra)
    return args


def _text(actor):
    prop = actor.GetTextProperty()
    return SimpleNamespace(
        text=actor.GetInput(), position=tuple(int(v) for v in actor.GetPosition()), size=prop.GetFontSize(),
        bold=prop.GetBold(), italic=prop.GetItalic(), color=prop.GetColor(), justification=prop.GetJustification(),
        vertical=prop.GetVerticalJustification())


def snapshot(render_window):
    """What a capture sees: window, camera, scene and overlay."""
    renderer = render_window.GetRenderers().GetFirstRenderer()
    camera = renderer.GetActiveCamera()
    props = renderer.GetViewProps()
    props = [props.GetItemAsObject(i) for i in range(props.GetNumberOfItems())]
    surface_actor, bar, label, *ticks, title = props
    mapper = surface_actor.GetMapper()
    material = surface_actor.GetProperty()
    lights = renderer.GetLights()
    return SimpleNamespace(
        size=tuple(render_window.GetSize()), off_screen=render_window.GetOffScreenRendering(),
        parallel=camera.GetParallelProjection(), focal=np.array(camera.GetFocalPoint()),
        position=np.array(camera.GetPosition()), view_up=np.array(camera.GetViewUp()),
        scale=camera.GetParallelScale(), clipping=tuple(camera.GetClippingRange()),
        distance=camera.GetDistance(),
        backgrounds=(renderer.GetBackground(), renderer.GetBackground2(), renderer.GetGradientBackground()),
        lights=[lights.GetItemAsObject(i).GetIntensity() for i in range(lights.GetNumberOfItems())],
        automatic_lights=renderer.GetAutomaticLightCreation(), two_sided=renderer.GetTwoSidedLighting(),
        props=[next(kind for kind in ("vtkScalarBarActor", "vtkTextActor", "vtkActor", "") if p.IsA(kind))
               for p in props],
        material=(material.GetAmbient(), material.GetDiffuse(), material.GetInterpolation()),
        scalar_range=tuple(mapper.GetScalarRange()), lut_range=tuple(mapper.GetLookupTable().GetRange()),
        bar=SimpleNamespace(position=tuple(bar.GetPosition()), width=bar.GetWidth(), height=bar.GetHeight(),
                            orientation=bar.GetOrientation(), labels=bar.GetNumberOfLabels(), title=bar.GetTitle(),
                            same_lut=bar.GetLookupTable() is mapper.GetLookupTable()),
        label=_text(label), ticks=[_text(t) for t in ticks], title=_text(title))


@pytest.fixture
def shots(qp, monkeypatch):
    """Every capture of the call, as snapshots; nothing is written."""
    taken = []

    def capture(render_window, output_file):
        taken.append(snapshot(render_window))
        return ("captured", output_file)

    monkeypatch.setattr(qp, "save_render_window_png", capture)
    return taken


def expected_fit(bounds, fit_scale):
    """Focal point, viewing direction, view-up and parallel scale of the isometric fit on a box: the reset on the
    box gives the half diagonal as parallel scale, then the fit factor applies."""
    lo, hi = np.array(bounds[0::2]), np.array(bounds[1::2])
    return SimpleNamespace(focal=(lo + hi) / 2, direction=np.array([-1.0, 1.0, 1.0]) / math.sqrt(3.0),
                           view_up=np.array([1.0, -1.0, 2.0]) / math.sqrt(6.0),
                           scale=0.5 * float(np.linalg.norm(hi - lo)) * fit_scale)


def assert_framed(shot, bounds, fit_scale):
    want = expected_fit(bounds, fit_scale)
    assert shot.parallel == 1
    np.testing.assert_allclose(shot.focal, want.focal, atol=1e-12)
    np.testing.assert_allclose((shot.position - shot.focal) / shot.distance, want.direction, atol=1e-12)
    np.testing.assert_allclose(shot.view_up, want.view_up, atol=1e-12)
    assert shot.scale == pytest.approx(want.scale, rel=1e-12)


# ---------------------------------------------------------------- renderers


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("camera_scale", [1.0, 0.9])
def test_camera_is_the_isometric_fit_on_the_surface(qp, shots, tmp_path, variant, camera_scale):
    surface = write_surface(tmp_path / "boundary.vtp")
    result = getattr(qp, variant.renderer)(**renderer_args(surface, "out.png", camera_scale=camera_scale))
    assert result == ("captured", "out.png")
    (shot,) = shots
    assert_framed(shot, SURFACE_BOX, variant.fit(camera_scale))
    assert shot.clipping == (0.1, 1000.0)


def test_wing_frames_1_875_times_wider_than_aircraft(qp, shots, tmp_path):
    surface = write_surface(tmp_path / "boundary.vtp")
    for variant in (AIRCRAFT, WING):
        getattr(qp, variant.renderer)(**renderer_args(surface, "out.png", camera_scale=0.9))
    assert shots[1].scale / shots[0].scale == pytest.approx(1.875, rel=1e-12)


STL_BOX = (-10.0, 30.0, -8.0, 8.0, -2.0, 6.0)


def _readable(tmp_path):
    return write_box_stl(tmp_path / "frame.stl", STL_BOX)


def _unreadable(tmp_path):
    (tmp_path / "frame.stl").write_text("this is no STL file\n")
    return str(tmp_path / "frame.stl")


def _empty(tmp_path):
    (tmp_path / "frame.stl").write_text("solid empty\nendsolid empty\n")
    return str(tmp_path / "frame.stl")


FRAMING = [
    pytest.param(_readable, STL_BOX, id="readable STL"),
    pytest.param(lambda tmp_path: "", SURFACE_BOX, id="empty text"),
    pytest.param(lambda tmp_path: None, SURFACE_BOX, id="None"),
    pytest.param(lambda tmp_path: str(tmp_path / "missing.stl"), SURFACE_BOX, id="missing file"),
    pytest.param(lambda tmp_path: str(tmp_path), SURFACE_BOX, id="directory"),
    pytest.param(_unreadable, SURFACE_BOX, id="unreadable file"),
    pytest.param(_empty, SURFACE_BOX, id="STL without points"),
]


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("geometry, framed_box", FRAMING)
def test_framing_stl_replaces_the_surface_box_only_when_it_reads(qp, shots, tmp_path, variant, geometry, framed_box):
    surface = write_surface(tmp_path / "boundary.vtp")
    getattr(qp, variant.renderer)(**renderer_args(surface, "out.png", geometry_path=geometry(tmp_path)))
    assert_framed(shots[0], framed_box, variant.fit(1.0))


@pytest.mark.parametrize("variant", VARIANTS)
def test_stl_reader_that_cannot_be_imported_leaves_the_surface_box(qp, shots, tmp_path, monkeypatch, variant):
    surface = write_surface(tmp_path / "boundary.vtp")
    stl = _readable(tmp_path)
    monkeypatch.setitem(sys.modules, "vtkmodules.vtkIOGeometry", None)
    getattr(qp, variant.renderer)(**renderer_args(surface, "out.png", geometry_path=stl))
    assert_framed(shots[0], SURFACE_BOX, variant.fit(1.0))


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("bounds, widened", [(SURFACE_BOX, False),
                                             ((0.0, 20000.0, -4000.0, 4000.0, 0.0, 1500.0), True)])
def test_clipping_range_widens_only_when_the_scene_would_be_clipped(qp, shots, tmp_path, variant, bounds, widened):
    """A model in millimetres keeps all of its depth; one in metres keeps (0.1, 1000.0)."""
    surface = write_surface(tmp_path / "boundary.vtp", bounds=bounds)
    getattr(qp, variant.renderer)(**renderer_args(surface, "out.png"))
    (shot,) = shots
    corners = np.array([(x, y, z) for x in bounds[0:2] for y in bounds[2:4] for z in bounds[4:6]])
    depths = (corners - shot.position) @ ((shot.focal - shot.position) / shot.distance)
    near, far = shot.clipping
    assert 0.0 < near <= depths.min() and far >= depths.max()
    assert ((near, far) != (0.1, 1000.0)) == widened


OVERLAY = [
    # the layout is the same for both renderers: each size is checked on one of them
    # variant, width, height, label position, tick x, tick ys, title position
    (AIRCRAFT, 1923, 1158, (1653, 934), 1694, [231, 405, 579, 752, 926], (641, 1108)),
    (WING, 800, 600, (688, 488), 706, [120, 210, 300, 390, 480], (266, 550)),
    (AIRCRAFT, 100, 100, (86, 88), 90, [20, 35, 50, 65, 80], (33, 50)),
    (WING, 50, 40, (43, 40), 46, [8, 14, 20, 26, 32], (20, -10)),
]


@pytest.mark.parametrize("variant, width, height, label_at, tick_x, tick_ys, title_at", OVERLAY)
def test_overlay_layout(qp, shots, tmp_path, variant, width, height, label_at, tick_x, tick_ys, title_at):
    surface = write_surface(tmp_path / "boundary.vtp")
    getattr(qp, variant.renderer)(**renderer_args(surface, "out.png", image_width=width, image_height=height))
    (shot,) = shots
    assert shot.size == (width, height) and shot.off_screen
    assert shot.props == ["vtkActor", "vtkScalarBarActor"] + ["vtkTextActor"] * 7
    bar = shot.bar
    assert (bar.position, bar.width, bar.height) == ((0.84, 0.20), 0.04, 0.60)
    assert (bar.orientation, bar.labels, bar.title, bar.same_lut) == (1, 0, "", True)
    white = (1.0, 1.0, 1.0)
    label = shot.label
    assert (label.text, label.position, label.size, label.bold, label.italic) == ("p", label_at, 27, 0, 0)
    assert (label.color, label.justification, label.vertical) == (white, 1, 0)
    assert [t.position for t in shot.ticks] == [(tick_x, y) for y in tick_ys]
    for tick in shot.ticks:
        assert (tick.size, tick.bold, tick.italic, tick.color, tick.justification, tick.vertical) == (
            24, 0, 0, white, 0, 1)
    title = shot.title
    assert (title.position, title.size, title.bold, title.italic, title.color) == (title_at, 38, 1, 0, white)
    assert (title.justification, title.vertical) == (0, 0)


TICKS = [
    (AIRCRAFT, (-1.5, 2.5), ["-1.5", "-0.5", "0.5", "1.5", "2.5"]),
    (WING, (-2, 2), ["-2", "-1", "0", "1", "2"]),
    (AIRCRAFT, (0.0, 0.0001), ["0", "2.5e-05", "5e-05", "7.5e-05", "0.0001"]),
    (WING, ("0.1", "0.3"), ["0.1", "0.15", "0.2", "0.25", "0.3"]),
    (AIRCRAFT, (2.0e4, 2.004e4), ["2e+04"] * 5),
    (WING, (5.0, -5.0), ["5", "2.5", "0", "-2.5", "-5"]),
]


@pytest.mark.parametrize("variant, bounds, texts", TICKS)
def test_tick_texts_and_colour_range_follow_a_bounds_pair(qp, shots, tmp_path, variant, bounds, texts):
    surface = write_surface(tmp_path / "boundary.vtp")
    getattr(qp, variant.renderer)(**renderer_args(surface, "out.png", var_lower=bounds[0], var_upper=bounds[1]))
    (shot,) = shots
    assert [t.text for t in shot.ticks] == texts
    pair = (float(bounds[0]), float(bounds[1]))
    assert shot.scalar_range == pair
    if pair[0] < pair[1]:  # VTK's lookup table keeps its range when handed a reversed one
        assert shot.lut_range == pair


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("bounds", [dict(), dict(var_lower=-50.0), dict(var_upper=50.0)])
def test_colour_range_is_the_data_range_without_a_bounds_pair(qp, shots, tmp_path, variant, bounds):
    surface = write_surface(tmp_path / "boundary.vtp")
    getattr(qp, variant.renderer)(**renderer_args(surface, "out.png", **bounds))
    assert shots[0].scalar_range == (0.0, 5.0)
    assert [t.text for t in shots[0].ticks] == ["0", "1.25", "2.5", "3.75", "5"]


TITLES = [
    # flow field, field label, iteration label, display label
    ("p", None, "", "p"),
    ("p", None, "Baseline", "p"),
    ("p", "", " ", "p"),
    ("p", "Pressure [Pa]", "Opt Step 2", "Pressure [Pa]"),
    ("p", None, None, "p"),  # the wing writes a None label as the airfoil does: ". None"
]


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("flow_field, field_label, iteration, shown", TITLES)
def test_title_and_label_texts(qp, shots, tmp_path, variant, flow_field, field_label, iteration, shown):
    surface = write_surface(tmp_path / "boundary.vtp")
    getattr(qp, variant.renderer)(**renderer_args(surface, "out.png", flow_field=flow_field, field_label=field_label,
                                                  iteration_label=iteration))
    (shot,) = shots
    assert shot.label.text == shown
    assert shot.title.text == variant.title(shown, iteration)


@pytest.mark.parametrize("variant", VARIANTS)
def test_scene_material_background_and_lights(qp, shots, tmp_path, variant):
    surface = write_surface(tmp_path / "boundary.vtp")
    getattr(qp, variant.renderer)(**renderer_args(surface, "out.png"))
    (shot,) = shots
    assert shot.material == (0.2, 1.0, 1)  # ambient 0.2, diffuse 1.0, Gouraud
    assert shot.backgrounds == ((0.32, 0.34, 0.43), (0.0, 0.0, 0.16), True)
    assert (shot.automatic_lights, shot.two_sided) == (0, 1)
    assert 0.75 in shot.lights and len(shot.lights) == 5


@pytest.mark.parametrize("variant", VARIANTS)
def test_cp_is_derived_from_p(qp, shots, tmp_path, variant):
    surface = write_surface(tmp_path / "boundary.vtp")
    getattr(qp, variant.renderer)(**renderer_args(surface, "out.png", flow_field="Cp", var_ref=1.0, var_scaling=-2.0))
    (shot,) = shots
    assert shot.scalar_range == (-8.0, 2.0)
    assert shot.title.text == variant.title("Cp", "")


def test_signatures_and_docstrings(qp):
    import inspect

    renderer_parameters = ["surface_file", "output_file", "flow_field", "iteration_label", "camera_scale", "colormap",
                           "image_width", "image_height", "geometry_path", "var_lower", "var_upper", "var_ref",
                           "var_scaling", "field_label"]
    docs = []
    for variant in (AIRCRAFT, WING):
        renderer = getattr(qp, variant.renderer)
        assert list(inspect.signature(renderer).parameters) == renderer_parameters
        assert renderer.__defaults__ == ("", None, None, None, None, None)
        summary, *body = renderer.__doc__.strip().splitlines()
        assert summary == variant.summary
        docs.append(body)
        driver = getattr(qp, variant.driver)
        assert driver.__doc__ is None
        assert list(inspect.signature(driver).parameters) == [
            "case_dir", "flow_field", "time_step", "camera_scale", "colormap", "image_width", "image_height",
            "surface_file", "geometry_file", "var_ref", "var_scaling", "field_label", "var_lower", "var_upper"]
        assert driver.__defaults__ == (".", "p", -1, 0.9, "coolwarm", 1923, 1158, "VTK/boundary.vtp", variant.stl,
                                       None, None, None, None, None)
    # Word for word the same after the summary: the inputs in parameter order, then the result.
    assert docs[0] == docs[1]
    entries = [line.strip()[2:].split(":")[0] for line in docs[0] if line.strip().startswith("- ")]
    assert ", ".join(entries[:-1]).split(", ") == renderer_parameters and entries[-1] == "output_file"
    assert "    - iteration_label: reserved figure label" in docs[0]


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("blocked", ["vtkmodules.vtkRenderingOpenGL2", "vtkmodules.vtkIOXML",
                                     "vtkmodules.vtkRenderingAnnotation"])
def test_missing_vtk_module_is_reported_per_renderer(qp, shots, tmp_path, monkeypatch, variant, blocked):
    monkeypatch.setitem(sys.modules, blocked, None)
    with pytest.raises(RuntimeError) as error:
        getattr(qp, variant.renderer)(**renderer_args(tmp_path / "boundary.vtp", "out.png"))
    assert str(error.value) == f"VTK XML reader modules are required to plot the {variant.name} flow field."
    assert isinstance(error.value.__cause__, ImportError)


@pytest.mark.parametrize("variant", VARIANTS)
def test_renderer_messages(qp, shots, tmp_path, variant):
    surface = write_surface(tmp_path / "boundary.vtp")
    render = getattr(qp, variant.renderer)
    cases = [
        (dict(flow_field="U"), RuntimeError, f"Flow-field array 'U' is not available in {surface}."),
        (dict(flow_field="Cp", var_ref=1.0), ValueError,
         "Plotting the Cp flow field requires var_ref and var_scaling."),
        (dict(flow_field="T", var_ref=1.0, var_scaling=2.0), RuntimeError,
         f"Source array 'T' is required to derive 'T' but is not available in {surface}."),
        (dict(surface_file=str(tmp_path / "absent.vtp")), RuntimeError,
         f"Could not read a non-empty VTP surface: {tmp_path / 'absent.vtp'}"),
    ]
    for extra, kind, message in cases:
        with pytest.raises(kind) as error:
            render(**renderer_args(surface, "out.png", **extra))
        assert str(error.value) == message
    with pytest.raises(TypeError):
        render(**renderer_args(surface, "out.png", iteration_label=3))
    assert shots == []


@pytest.mark.parametrize("variant", VARIANTS)
def test_surface_without_cells_is_refused(qp, shots, tmp_path, variant):
    empty = write_vtp(str(tmp_path / "boundary.vtp"), polydata(np.zeros((3, 3)), [], point_arrays={"p": np.ones(3)}))
    with pytest.raises(RuntimeError) as error:
        getattr(qp, variant.renderer)(**renderer_args(empty, "out.png"))
    assert str(error.value) == f"Could not read a non-empty VTP surface: {empty}"
    assert shots == []


# ---------------------------------------------------------------- drivers


@pytest.fixture
def renders(qp, monkeypatch):
    """Replaces both renderers: records each call's keywords and returns the output path."""
    calls = []

    def fake(**keywords):
        calls.append(keywords)
        return keywords["output_file"]

    for variant in (AIRCRAFT, WING):
        monkeypatch.setattr(qp, variant.renderer, fake)
    return calls


@pytest.fixture
def ranges(qp, monkeypatch):
    requests = []

    def fake(surface_files, flow_field):
        requests.append((list(surface_files), flow_field))
        return (-3.0, 7.0)

    monkeypatch.setattr(qp, "compute_flow_field_range", fake)
    return requests


@pytest.mark.parametrize("variant", VARIANTS)
def test_driver_defaults_render_the_case_surface_once(qp, renders, ranges, tmp_path, monkeypatch, variant):
    write_surface(tmp_path / "VTK" / "boundary.vtp")
    monkeypatch.chdir(tmp_path)
    result = getattr(qp, variant.driver)()
    output = os.path.join(str(tmp_path), "plots", f"{variant.name}_flow_field_p_3d.png")
    assert result == output and isinstance(result, str)
    assert renders == [dict(
        surface_file=os.path.join(str(tmp_path), "VTK/boundary.vtp"), output_file=output, flow_field="p",
        iteration_label="", camera_scale=0.9, colormap="coolwarm", image_width=1923, image_height=1158,
        geometry_path=os.path.join(str(tmp_path), variant.stl), var_lower=None, var_upper=None, var_ref=None,
        var_scaling=None, field_label=None)]
    assert ranges == [] and (tmp_path / "plots").is_dir()


@pytest.mark.parametrize("variant", VARIANTS)
def test_driver_compares_designs_on_one_shared_range(qp, renders, ranges, tmp_path, variant):
    names = ["boundary_baseline", "boundary_optimized", "opt_step_2", "run2b", "OPT_final", "boundary_",
             "boundary", "wing_boundary_a"]
    for name in names:
        write_surface(tmp_path / "VTK" / f"{name}.vtp")
    entries = tuple(f"VTK/{name}.vtp" for name in names)
    result = getattr(qp, variant.driver)(str(tmp_path), surface_file=entries, var_lower=0.0, camera_scale=2,
                                         image_width=64.9)
    paths = [os.path.join(str(tmp_path), entry) for entry in entries]
    assert ranges == [(paths, "p")]
    suffixes = ["baseline", "optimized", "opt_step_2", "run2b", "OPT_final", "", "boundary", "wing_a"]
    labels = ["Baseline", "Optimized", "Opt Step 2", "Run2B", "Opt Final", "", "Boundary", "Wing A"]
    outputs = [os.path.join(str(tmp_path), "plots", f"{variant.name}_flow_field_p_3d_{s}.png") for s in suffixes]
    assert result == outputs
    assert [c["surface_file"] for c in renders] == paths
    assert [c["output_file"] for c in renders] == outputs
    assert [c["iteration_label"] for c in renders] == labels
    assert {(c["var_lower"], c["var_upper"], c["camera_scale"], c["image_width"]) for c in renders} == {
        (-3.0, 7.0, 2.0, 64)}
    assert all(type(c["camera_scale"]) is float and type(c["image_width"]) is int for c in renders)


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("entries", [["VTK/boundary.vtp"], ("VTK/boundary.vtp",)])
def test_driver_one_element_sequence_is_a_single_input(qp, renders, ranges, tmp_path, variant, entries):
    write_surface(tmp_path / "VTK" / "boundary.vtp")
    result = getattr(qp, variant.driver)(str(tmp_path), surface_file=entries, var_upper="2")
    assert result == os.path.join(str(tmp_path), "plots", f"{variant.name}_flow_field_p_3d.png")
    assert ranges == []
    assert (renders[0]["iteration_label"], renders[0]["var_lower"], renders[0]["var_upper"]) == ("", None, "2")


@pytest.mark.parametrize("variant", VARIANTS)
def test_driver_bounds_pair_is_converted_and_shared(qp, renders, ranges, tmp_path, variant):
    for name in ("boundary_baseline", "boundary_optimized"):
        write_surface(tmp_path / "VTK" / f"{name}.vtp")
    getattr(qp, variant.driver)(str(tmp_path), surface_file=["VTK/boundary_baseline.vtp", "VTK/boundary_optimized.vtp"],
                                var_lower="0.5", var_upper=2)
    assert ranges == []
    assert [(c["var_lower"], c["var_upper"]) for c in renders] == [(0.5, 2.0)] * 2


@pytest.mark.parametrize("variant", VARIANTS)
def test_driver_paths_geometry_and_passthrough(qp, renders, ranges, tmp_path, variant):
    case = tmp_path / "case"
    case.mkdir()
    write_surface(tmp_path / "other" / "boundary.vtp")
    absolute_stl = str(tmp_path / "frame.stl")
    getattr(qp, variant.driver)(str(case), flow_field="Cp", surface_file="../other/boundary.vtp",
                                geometry_file=absolute_stl, var_ref=0, var_scaling=0, field_label="Cp [-]",
                                colormap="viridis")
    (call,) = renders
    assert call["surface_file"] == os.path.join(str(case), "../other/boundary.vtp")
    assert call["output_file"] == os.path.join(str(case), "plots", f"{variant.name}_flow_field_Cp_3d.png")
    assert (call["geometry_path"], call["var_ref"], call["var_scaling"], call["field_label"], call["colormap"]) == (
        absolute_stl, 0, 0, "Cp [-]", "viridis")


@pytest.mark.parametrize("variant", VARIANTS)
def test_driver_refusals_in_order(qp, renders, ranges, tmp_path, variant):
    name = variant.driver
    write_surface(tmp_path / "VTK" / "boundary.vtp")
    write_surface(tmp_path / "other" / "boundary.vtp")
    missing = os.path.join(str(tmp_path), "VTK/absent.vtp")
    cases = [
        # arguments, exception, message, whether plots exists afterwards
        (dict(time_step=0, surface_file="VTK/absent.vtp"), ValueError,
         f"{name} reads one static VTP surface, so time_step must be -1.", False),
        (dict(surface_file=[], flow_field="Cp"), ValueError, f"{name} requires at least one mesh file.", False),
        (dict(surface_file=["VTK/boundary.vtp", "VTK/absent.vtp", "VTK/other.vtp"], flow_field="Cp"),
         FileNotFoundError, f"Missing VTP surface file: {missing}", False),
        (dict(flow_field="Cp", var_ref=1.0), ValueError, f"{name} requires var_ref and var_scaling to plot Cp.",
         False),
        (dict(surface_file=["VTK/boundary.vtp", "other/boundary.vtp"]), ValueError,
         f"Input files {tmp_path}/VTK/boundary.vtp and {tmp_path}/other/boundary.vtp would both be written to "
         f"{tmp_path}/plots/{variant.name}_flow_field_p_3d_boundary.png.", False),
        (dict(var_lower=1, var_upper=1), ValueError, "var_upper must be greater than var_lower.", True),
        (dict(var_lower=2.0, var_upper="1"), ValueError, "var_upper must be greater than var_lower.", True),
        (dict(var_lower=float("nan"), var_upper=1.0), ValueError, "var_upper must be greater than var_lower.", True),
        (dict(var_lower=0.0, var_upper="nan"), ValueError, "var_upper must be greater than var_lower.", True),
    ]
    for arguments, kind, message, plots_made in cases:
        plots = tmp_path / "plots"
        if plots.exists():
            plots.rmdir()
        with pytest.raises(kind) as error:
            getattr(qp, variant.driver)(str(tmp_path), **arguments)
        assert str(error.value) == message
        assert plots.is_dir() == plots_made, arguments
    assert renders == [] and ranges == []


@pytest.mark.parametrize("variant", VARIANTS)
def test_driver_same_file_twice_is_rendered_twice_to_one_image(qp, renders, ranges, tmp_path, variant):
    write_surface(tmp_path / "VTK" / "boundary.vtp")
    result = getattr(qp, variant.driver)(str(tmp_path), surface_file=["VTK/boundary.vtp", "VTK/../VTK/boundary.vtp"])
    output = os.path.join(str(tmp_path), "plots", f"{variant.name}_flow_field_p_3d_boundary.png")
    assert result == [output, output] and len(renders) == 2


@pytest.mark.parametrize("variant", VARIANTS)
def test_driver_geometry_file_none_fails_before_the_first_render(qp, renders, tmp_path, variant):
    write_surface(tmp_path / "VTK" / "boundary.vtp")
    with pytest.raises(TypeError):
        getattr(qp, variant.driver)(str(tmp_path), geometry_file=None)
    assert renders == []


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("transform, expected", [
    (dict(flow_field="Cp", var_ref=1.0, var_scaling=-0.5), (-4.5, 0.5)),  # p spans 0..10 over both files
    (dict(flow_field="p", var_ref=2.0, var_scaling=3.0), (-6.0, 24.0)),
])
def test_shared_range_of_a_derived_field_is_the_transformed_source_range(qp, renders, tmp_path, variant, transform,
                                                                         expected):
    write_surface(tmp_path / "VTK" / "boundary_baseline.vtp")
    write_surface(tmp_path / "VTK" / "boundary_optimized.vtp", p=lambda pts: 2.0 * rising_p(pts))
    getattr(qp, variant.driver)(str(tmp_path), surface_file=["VTK/boundary_baseline.vtp",
                                                             "VTK/boundary_optimized.vtp"], **transform)
    assert [(c["var_lower"], c["var_upper"]) for c in renders] == [expected] * 2


# ---------------------------------------------------------------- real renders


def assert_gradient_and_strip(pixels, width, height, colormap="coolwarm"):
    """Background corners from blue-grey at the bottom to navy at the top; the strip's ends in the colour map's."""
    from matplotlib import colormaps

    assert pixels.shape == (height, width, 3)
    bottom, top = np.array([0.32, 0.34, 0.43]) * 255, np.array([0.0, 0.0, 0.16]) * 255
    for row, colour in ((height - 1, bottom), (0, top)):
        for col in (0, width - 1):
            assert np.abs(pixels[row, col] - colour).max() <= 6
    # The bar fills the left part of its 0.84..0.88 box (the rest is kept for labels it does not draw).
    column = pixels[height - int(0.8 * height):height - int(0.2 * height), int(0.8475 * width)][::-1]  # bottom up
    quarter = len(column) // 4
    for end, pixels_near_end in ((0.0, column[:quarter]), (1.0, column[-quarter:])):
        end_colour = np.array(colormaps[colormap](end)[:3]) * 255
        assert np.abs(pixels_near_end - end_colour).max(axis=1).min() <= 10


@pytest.mark.parametrize("variant", VARIANTS)
def test_real_render_colours_a_rising_field_in_order(qp, tmp_path, monkeypatch, variant):
    from vtkmodules.vtkRenderingCore import vtkCoordinate

    plate_file(tmp_path / "VTK" / "boundary.vtp", 0.0, 2.0, 0.0, 1.0, p=lambda pts: pts[:, 2])
    real_capture = qp.save_render_window_png
    probes = []

    def capture(render_window, output_file):
        renderer = render_window.GetRenderers().GetFirstRenderer()
        for z in (0.1, 0.3, 0.5, 0.7, 0.9):
            coordinate = vtkCoordinate()
            coordinate.SetCoordinateSystemToWorld()
            coordinate.SetValue(1.0, 0.0, z)
            probes.append(coordinate.GetComputedDisplayValue(renderer))
        return real_capture(render_window, output_file)

    monkeypatch.setattr(qp, "save_render_window_png", capture)
    width, height = 640, 400  # the texts have fixed pixel sizes: smaller images bury the strip under them
    pixels = png_pixels(getattr(qp, variant.driver)(str(tmp_path), image_width=width, image_height=height)).astype(int)
    assert_gradient_and_strip(pixels, width, height)
    red_minus_blue = [pixels[height - 1 - y, x, 0] - pixels[height - 1 - y, x, 2] for x, y in probes]  # y up
    assert red_minus_blue == sorted(red_minus_blue) and red_minus_blue[0] < 0 < red_minus_blue[-1]


@pytest.mark.parametrize("variant", VARIANTS)
def test_real_render_of_the_sample_case(qp, tmp_path, variant):
    case = (aircraft_case if variant is AIRCRAFT else wing_case)(tmp_path)
    width, height = 640, 384
    pixels = png_pixels(getattr(qp, variant.driver)(case, colormap="viridis", image_width=width,
                                                    image_height=height)).astype(int)
    assert_gradient_and_strip(pixels, width, height, "viridis")
    centre = pixels[height // 2 - 10:height // 2 + 10, width // 2 - 10:width // 2 + 10]
    assert np.abs(centre - pixels[height // 2, 0]).max() > 40  # the model fills the middle of the image
