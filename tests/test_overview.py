"""3-D mesh and geometry overview images: cameras through a capture spy, the focus patch, the framing
source, paths and messages, and real renders checked by pixels."""

import os
import sys

import numpy as np
import pytest

import cases

SMALL = {"image_width": 160, "image_height": 120}
BODY = cases.box(-2.0, 2.0, -1.0, 1.0, -0.2, 0.2)
# floats off the body toward +x, +y and +z, so every view shows on which side it lies
MARKER = cases.box(3.0, 4.0, 2.0, 3.0, 1.0, 2.0)


# ---------------------------------------------------------------- writers


def parts_file(path, parts, patch_ids=None):
    """A .vtp of several (points, polys) parts; `patch_ids` gives each part's "patchID" value."""
    cell_arrays = None if patch_ids is None else {"patchID": lambda part: np.asarray(patch_ids)[part]}
    return cases.surface_file(path, parts, cell_arrays=cell_arrays)


def stl_file(path, parts, scale=1.0):
    points = np.concatenate([np.asarray(p, dtype=float) for p, _ in parts]) * scale
    offsets = np.cumsum([0] + [len(p) for p, _ in parts])
    polys = [np.asarray(q) + o for (_, q), o in zip(parts, offsets)]
    return cases.write_stl(str(path), cases.polydata(points, polys))


def bdf_file(path, parts):
    grids, elements, node, eid = {}, [], 1, 1
    for points, quads in parts:
        first = node
        for p in points:
            grids[node] = tuple(float(v) for v in p)
            node += 1
        for q in quads:
            elements.append(("CQUAD4", eid, 1, [first + int(i) for i in q]))
            eid += 1
    return cases.write_bdf(str(path), grids, elements)


def empty_vtp(path):
    return cases.write_vtp(str(path), cases.polydata(np.zeros((0, 3)), []))


def bounds_of(*parts):
    points = np.concatenate([np.asarray(p, dtype=float) for p, _ in parts])
    lo, hi = points.min(axis=0), points.max(axis=0)
    return [float(lo[0]), float(hi[0]), float(lo[1]), float(hi[1]), float(lo[2]), float(hi[2])]


# ---------------------------------------------------------------- expected cameras


def framing(bounds):
    center = [0.5 * (bounds[0] + bounds[1]), 0.5 * (bounds[2] + bounds[3]), 0.5 * (bounds[4] + bounds[5])]
    extent = [max(bounds[1] - bounds[0], 1e-6), max(bounds[3] - bounds[2], 1e-6), max(bounds[5] - bounds[4], 1e-6)]
    return center, extent, max(extent)


def axis_camera(bounds, key, camera_scale, top_up):
    (cx, cy, cz), (dx, dy, dz), span = framing(bounds)
    if key == "z":
        return (cx, cy, cz + 3.0 * span), top_up, (max(dx, dy) * 0.55) * camera_scale
    if key == "y":
        return (cx, cy + 3.0 * span, cz), (0.0, 0.0, 1.0), (max(dx, dz) * 0.55) * camera_scale
    return (cx + 3.0 * span, cy, cz), (0.0, 0.0, 1.0), (max(dy, dz) * 0.55) * camera_scale


def iso_camera(bounds, size, scale_of):
    """The isometric fit replayed on a bare VTK camera; `scale_of` turns the reset's scale into the final one."""
    from vtkmodules.vtkRenderingCore import vtkRenderer, vtkRenderWindow

    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401

    (cx, cy, cz), _, span = framing(bounds)
    renderer = vtkRenderer()
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.AddRenderer(renderer)
    window.SetSize(*size)
    camera = renderer.GetActiveCamera()
    camera.SetParallelProjection(1)
    camera.SetFocalPoint(cx, cy, cz)
    camera.SetPosition(cx - 2.5 * span, cy + 2.5 * span, cz + 2.5 * span)
    camera.SetViewUp(1.0, -1.0, 2.0)
    renderer.ResetCamera(list(bounds))
    return camera.GetPosition(), camera.GetFocalPoint(), camera.GetViewUp(), scale_of(camera.GetParallelScale())


# name, axis views' top view-up, isometric key, final isometric scale from the reset's one and camera_scale
RENDERERS = {
    "aircraft_plot_geometry": ((0.0, -1.0, 0.0), "iso", lambda s, cs: s * (0.8 * cs)),
    "aircraft_plot_mesh": ((0.0, -1.0, 0.0), "3d", lambda s, cs: s * (0.8 * cs)),
    "wing_plot_mesh": ((0.0, 1.0, 0.0), "3d", lambda s, cs: s * (1.5 * cs)),
    "wing_plot_wingbox_mesh": (None, "3d", lambda s, cs: s * 1.5 * cs),
}


def expected(name, bounds, keys, camera_scale, size):
    top_up, iso_key, iso_scale = RENDERERS[name]
    cameras = []
    for key in keys:
        if key == iso_key:
            position, focal, up, scale = iso_camera(bounds, size, lambda s: iso_scale(s, camera_scale))
        else:
            position, up, scale = axis_camera(bounds, key, camera_scale, top_up)
            focal = tuple(framing(bounds)[0])
        cameras.append({"position": tuple(position), "focal": tuple(focal), "up": tuple(up), "scale": scale,
                        "clip": (0.1, 1000.0), "parallel": 1})
    return cameras


@pytest.fixture
def shots(qp, monkeypatch):
    """Rebinds save_render_window_png to a spy that records each capture's camera instead of writing."""
    taken = []

    def spy(render_window, output_file):
        renderer = render_window.GetRenderers().GetFirstRenderer()
        camera = renderer.GetActiveCamera()
        taken.append({"file": output_file, "size": tuple(render_window.GetSize()),
                      "actors": renderer.GetActors().GetNumberOfItems(),
                      "camera": {"position": camera.GetPosition(), "focal": camera.GetFocalPoint(),
                                 "up": camera.GetViewUp(), "scale": camera.GetParallelScale(),
                                 "clip": camera.GetClippingRange(),
                                 "parallel": camera.GetParallelProjection()}})
        return output_file

    monkeypatch.setattr(qp, "save_render_window_png", spy)
    return taken


@pytest.fixture
def loads(qp, monkeypatch):
    """Records the paths handed to load_trame_actor, which still loads them."""
    paths = []
    real = qp.load_trame_actor

    def recording(input_file):
        paths.append(input_file)
        return real(input_file)

    monkeypatch.setattr(qp, "load_trame_actor", recording)
    return paths


def assert_cameras(shots, name, bounds, keys, camera_scale, size=(160, 120)):
    assert [s["camera"] for s in shots] == expected(name, bounds, keys, camera_scale, size)
    assert all(s["size"] == size for s in shots)


# ---------------------------------------------------------------- cameras per renderer


VIEW_KEYS = {
    "aircraft_plot_geometry": ["x", "y", "z", "iso"],
    "aircraft_plot_mesh": ["x", "y", "z", "3d"],
    "wing_plot_mesh": ["z", "y", "x", "3d"],
    "wing_plot_wingbox_mesh": ["3d"],
}
FILES = {
    "aircraft_plot_geometry": ["aircraft_view_x.png", "aircraft_view_y.png", "aircraft_view_z.png",
                               "aircraft_view_iso.png"],
    "aircraft_plot_mesh": ["aircraft_mesh_view_x.png", "aircraft_mesh_view_y.png", "aircraft_mesh_view_z.png",
                           "aircraft_mesh_view_3d.png"],
    "wing_plot_mesh": ["wing_mesh_view_z.png", "wing_mesh_view_y.png", "wing_mesh_view_x.png",
                       "wing_mesh_view_3d.png"],
    "wing_plot_wingbox_mesh": ["wingbox_mesh_view_3d.png"],
}


def write_model(qp, name, case_dir, parts):
    """The renderer's main input under its default name; returns its bounds as the loader reads them
    (STL keeps float32 coordinates)."""
    if name == "aircraft_plot_geometry":
        path = stl_file(case_dir / "aircraft.stl", parts)
    elif name == "wing_plot_wingbox_mesh":
        path = bdf_file(case_dir / "wingbox.bdf", parts)
    else:
        path = parts_file(case_dir / "VTK" / "boundary.vtp", parts)
    return list(qp.load_trame_actor(str(path))[2].GetBounds())


@pytest.mark.parametrize("name", list(RENDERERS))
@pytest.mark.parametrize("camera_scale", [None, 2.0])
def test_cameras_paths_and_order(qp, shots, tmp_path, monkeypatch, name, camera_scale):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "case").mkdir()
    parts = [BODY, MARKER]
    bounds = write_model(qp, name, tmp_path / "case", parts)
    kwargs = dict(SMALL) if camera_scale is None else dict(SMALL, camera_scale=camera_scale)
    result = getattr(qp, name)("case", **kwargs)

    plots = os.path.join(str(tmp_path), "case", "plots")
    assert result == [os.path.join(plots, f) for f in FILES[name]]
    assert [s["file"] for s in shots] == result
    assert os.path.isdir(plots)
    default_scale = getattr(qp, name).__defaults__[-3]
    assert_cameras(shots, name, bounds, VIEW_KEYS[name], camera_scale or default_scale)


def test_camera_rig_on_a_box_worked_by_hand(qp, shots, tmp_path):
    # bounds (0, 10, -2, 2, -1, 1) with camera_scale 1.0
    stl_file(tmp_path / "aircraft.stl", [cases.box(0.0, 10.0, -2.0, 2.0, -1.0, 1.0)])
    qp.aircraft_plot_geometry(str(tmp_path), **SMALL)
    x, y, z, iso = [s["camera"] for s in shots]
    assert z["position"] == (5.0, 0.0, 30.0) and z["up"] == (0.0, -1.0, 0.0) and z["scale"] == pytest.approx(5.5)
    assert y["position"] == (5.0, 30.0, 0.0) and y["up"] == (0.0, 0.0, 1.0) and y["scale"] == pytest.approx(5.5)
    assert x["position"] == (35.0, 0.0, 0.0) and x["up"] == (0.0, 0.0, 1.0) and x["scale"] == pytest.approx(2.2)
    assert iso["focal"] == (5.0, 0.0, 0.0)
    direction = np.subtract(iso["position"], iso["focal"])
    assert np.allclose(direction / np.linalg.norm(direction), np.array([-1.0, 1.0, 1.0]) / np.sqrt(3.0))
    assert np.allclose(iso["up"], np.array([1.0, -1.0, 2.0]) / np.sqrt(6.0))


def test_flat_model_floors_its_extent(qp, shots, tmp_path):
    points, quads = cases.quad_strip(0.0, 4.0, 0.0, 1.0, z=0.5)
    cases.surface_file(tmp_path / "VTK" / "boundary.vtp", [(points, quads)])
    qp.wing_plot_mesh(str(tmp_path), camera_scale=1.0, **SMALL)
    z, y, x, _ = [s["camera"] for s in shots]
    assert z["position"] == (2.0, 0.5, 0.5 + 3.0 * 4.0)
    assert (y["scale"], x["scale"]) == ((4.0 * 0.55) * 1.0, (1.0 * 0.55) * 1.0)
    assert_cameras(shots, "wing_plot_mesh", [0.0, 4.0, 0.0, 1.0, 0.5, 0.5], VIEW_KEYS["wing_plot_mesh"], 1.0)


# ---------------------------------------------------------------- focus patch and framing source


# The patches that lose lie toward -x, -y and -z of the winner, in front of every camera framed on it.
FAR = cases.box(-10.0, 0.0, -30.0, -26.0, -20.0, -19.0)  # largest extent 10
NEAR = cases.box(0.0, 0.5, 0.0, 0.25, 0.0, 0.1)  # largest extent 0.5
EQUAL_A = cases.box(0.0, 2.0, 0.0, 1.0, 0.0, 1.0)
EQUAL_B = cases.box(-7.0, -5.0, -24.0, -23.0, -20.0, -19.0)
FLAT = cases.quad_strip(-3.0, 0.0, -20.0, -18.0, z=-15.0)  # extents 3, 2, 0: span 3
SPAN_2_5 = cases.box(8.0, 10.5, 0.0, 1.0, 0.0, 1.0)
ENCLOSING = cases.box(-12.0, 2.0, -32.0, 2.0, -22.0, 2.0)


@pytest.mark.parametrize("parts, patch_ids, framed", [
    ([FAR, NEAR], [1, 2], [NEAR]),
    ([NEAR, FAR], [1, 2], [NEAR]),
    ([EQUAL_B, EQUAL_A], [7, 4], [EQUAL_A]),  # equal spans: the lowest id
    ([EQUAL_B, EQUAL_A], [2, -3], [EQUAL_A]),
    ([FLAT, SPAN_2_5], [0, 1], [SPAN_2_5]),  # only the largest extent counts
    ([FAR, NEAR], [1.0, 1.9], [FAR, NEAR]),  # one id after truncation: the whole mesh
    ([FAR, NEAR], [0.5, 1.5], [FAR, NEAR]),  # ids 0 and 1 hold no cell: the whole mesh
    ([FAR, NEAR], [3, 3], [FAR, NEAR]),
    ([FAR, NEAR], None, [FAR, NEAR]),
], ids=["smallest", "smallest-first", "tie-4-7", "tie-neg", "flat", "truncated", "between", "one", "none"])
@pytest.mark.parametrize("between", [False, True], ids=["threshold-range", "threshold-between"])
def test_focus_patch_frames_the_mesh_overviews(qp, shots, tmp_path, monkeypatch, parts, patch_ids, framed, between):
    calls = []
    if between:
        # a vtkThreshold that offers ThresholdBetween, as older VTK releases do
        from vtkmodules import vtkFiltersCore

        class WithBetween(vtkFiltersCore.vtkThreshold):
            def ThresholdBetween(self, lower, upper):
                calls.append((lower, upper))
                self.SetLowerThreshold(lower)
                self.SetUpperThreshold(upper)
                self.SetThresholdFunction(self.THRESHOLD_BETWEEN)

        monkeypatch.setattr(vtkFiltersCore, "vtkThreshold", WithBetween)
    parts_file(tmp_path / "VTK" / "boundary.vtp", parts, patch_ids)
    stl_file(tmp_path / "wing.stl", [FAR])  # frames the wing views whenever it exists
    stl_file(tmp_path / "aircraft.stl", [ENCLOSING])  # frames the aircraft views only without "patchID"
    qp.aircraft_plot_mesh(str(tmp_path), **SMALL)
    aircraft_bounds = bounds_of(ENCLOSING) if patch_ids is None else bounds_of(*framed)
    assert_cameras(shots, "aircraft_plot_mesh", aircraft_bounds, VIEW_KEYS["aircraft_plot_mesh"], 0.9)

    del shots[:]
    os.remove(tmp_path / "wing.stl")
    qp.wing_plot_mesh(str(tmp_path), **SMALL)
    assert_cameras(shots, "wing_plot_mesh", bounds_of(*framed), VIEW_KEYS["wing_plot_mesh"], 0.9)
    if between and patch_ids is not None and len({int(v) for v in patch_ids}) > 1:
        assert calls and all(isinstance(lo, int) and lo == hi for lo, hi in calls)


@pytest.mark.parametrize("patch_ids, error, message", [
    ([float("nan"), 1.0], ValueError, "cannot convert float NaN to integer"),
    ([float("inf"), 1.0], OverflowError, "cannot convert float infinity to integer"),
    ([0, 2147483648], OverflowError, None),
])
def test_focus_patch_refuses_ids_without_an_int32(qp, shots, tmp_path, patch_ids, error, message):
    parts_file(tmp_path / "VTK" / "boundary.vtp", [FAR, NEAR], patch_ids)
    with pytest.raises(error) as raised:
        qp.wing_plot_mesh(str(tmp_path), **SMALL)
    assert message is None or str(raised.value) == message
    assert shots == []


def test_a_lone_large_id_is_one_patch(qp, shots, tmp_path):
    parts_file(tmp_path / "VTK" / "boundary.vtp", [FAR, NEAR], [2147483648, 2147483648])
    qp.wing_plot_mesh(str(tmp_path), **SMALL)
    assert_cameras(shots, "wing_plot_mesh", bounds_of(FAR, NEAR), VIEW_KEYS["wing_plot_mesh"], 0.9)


@pytest.mark.parametrize("name, geometry", [("aircraft_plot_mesh", "aircraft.stl"), ("wing_plot_mesh", "wing.stl")])
@pytest.mark.parametrize("state", ["present", "absent", "empty", "directory"])
def test_framing_geometry(qp, shots, loads, tmp_path, name, geometry, state):
    parts_file(tmp_path / "VTK" / "boundary.vtp", [FAR, NEAR])  # no "patchID": the whole mesh without geometry
    if state == "present":
        stl_file(tmp_path / geometry, [ENCLOSING])
    elif state == "empty":
        (tmp_path / geometry).write_text("solid empty\nendsolid empty\n")
    elif state == "directory":
        (tmp_path / geometry).mkdir()
    getattr(qp, name)(str(tmp_path), **SMALL)
    framed = bounds_of(ENCLOSING) if state == "present" else bounds_of(FAR, NEAR)
    assert_cameras(shots, name, framed, VIEW_KEYS[name], 0.9)
    assert all(s["actors"] == 1 for s in shots)  # the geometry frames, it is never drawn
    read = [str(tmp_path / "VTK" / "boundary.vtp")] + ([str(tmp_path / geometry)] if state in ("present", "empty")
                                                       else [])
    assert loads == read


def test_aircraft_geometry_is_not_read_for_a_mesh_with_patches(qp, shots, loads, tmp_path):
    parts_file(tmp_path / "VTK" / "boundary.vtp", [FAR, NEAR], [0, 0])
    (tmp_path / "aircraft.stl").write_text("not read")
    qp.aircraft_plot_mesh(str(tmp_path), **SMALL)
    assert loads == [str(tmp_path / "VTK" / "boundary.vtp")]
    assert_cameras(shots, "aircraft_plot_mesh", bounds_of(FAR, NEAR), VIEW_KEYS["aircraft_plot_mesh"], 0.9)


@pytest.mark.parametrize("surfaces, drawn", [
    (["VTK/boundary.vtp", "constant/triSurface/wing.stl"], "VTK/boundary.vtp"),
    (["constant/triSurface/wing.stl"], "constant/triSurface/wing.stl"),
    (["VTK/boundary.vtp/", "constant/triSurface/wing.stl"], "constant/triSurface/wing.stl"),
    (["VTK/boundary.vtp/"], None),
    ([], None),
])
def test_wingbox_surface_choice_and_framing(qp, shots, loads, tmp_path, surfaces, drawn):
    mesh = bdf_file(tmp_path / "wingbox.bdf", [NEAR])
    for surface in surfaces:
        if surface.endswith("/"):
            (tmp_path / surface).mkdir(parents=True)
        elif surface.endswith(".vtp"):
            parts_file(tmp_path / surface, [FAR])
        else:
            stl_file(tmp_path / surface, [FAR])
    qp.wing_plot_wingbox_mesh(str(tmp_path), **SMALL)
    assert loads == [str(tmp_path / "wingbox.bdf")] + ([str(tmp_path / drawn)] if drawn else [])
    assert shots[0]["actors"] == (2 if drawn else 1)
    # framed on the finite-element mesh alone, the larger surface notwithstanding
    assert_cameras(shots, "wing_plot_wingbox_mesh", list(qp.load_trame_actor(mesh)[2].GetBounds()), ["3d"], 0.9)


# ---------------------------------------------------------------- clipping range


def test_millimetre_model_widens_the_clipping_range(qp, shots, tmp_path):
    stl_file(tmp_path / "aircraft.stl", [BODY, MARKER], scale=1000.0)
    qp.aircraft_plot_geometry(str(tmp_path), **SMALL)
    corners = np.concatenate([BODY[0], MARKER[0]]) * 1000.0
    for shot in shots:
        camera = shot["camera"]
        direction = np.subtract(camera["focal"], camera["position"])
        depths = (corners - camera["position"]) @ (direction / np.linalg.norm(direction))
        near, far = camera["clip"]
        assert 0.0 < near <= min(0.1, depths.min()) and far >= max(1000.0, depths.max())


def test_scene_behind_the_camera_is_not_clipped(qp, shots, tmp_path):
    # the focus patch is tiny beside the rest of the mesh, so the axis cameras stand inside the scene
    parts_file(tmp_path / "VTK" / "boundary.vtp", [cases.box(-50.0, 50.0, -50.0, 50.0, -50.0, 50.0), NEAR], [0, 1])
    qp.aircraft_plot_mesh(str(tmp_path), **SMALL)
    corners = np.array([[x, y, z] for x in (-50.0, 50.0) for y in (-50.0, 50.0) for z in (-50.0, 50.0)])
    ok = expected("aircraft_plot_mesh", bounds_of(NEAR), VIEW_KEYS["aircraft_plot_mesh"], 0.9, (160, 120))
    for shot, reference in zip(shots, ok):
        camera = shot["camera"]
        direction = np.subtract(camera["focal"], camera["position"])
        direction /= np.linalg.norm(direction)
        # a parallel view moved along its own direction shows the same image
        assert np.allclose(direction, np.subtract(reference["focal"], reference["position"]) /
                           np.linalg.norm(np.subtract(reference["focal"], reference["position"])))
        assert camera["focal"] == reference["focal"] and camera["scale"] == reference["scale"]
        depths = (corners - camera["position"]) @ direction
        near, far = camera["clip"]
        assert 0.0 < near <= depths.min() and far >= depths.max()


# ---------------------------------------------------------------- failures


@pytest.mark.parametrize("name, message, path", [
    ("aircraft_plot_geometry", "Missing aircraft geometry file: ", "aircraft.stl"),
    ("aircraft_plot_mesh", "Missing aircraft mesh file: ", "VTK/boundary.vtp"),
    ("wing_plot_mesh", "Missing mesh file: ", "VTK/boundary.vtp"),
    ("wing_plot_wingbox_mesh", "Missing BDF file: ", "wingbox.bdf"),
])
def test_missing_input_creates_nothing(qp, tmp_path, name, message, path):
    with pytest.raises(FileNotFoundError) as raised:
        getattr(qp, name)(str(tmp_path))
    assert str(raised.value) == message + os.path.join(str(tmp_path), path)
    assert not os.path.exists(tmp_path / "plots")


@pytest.mark.parametrize("name, message", [
    ("aircraft_plot_geometry", "VTK modules are required to plot the aircraft geometry."),
    ("aircraft_plot_mesh", "VTK modules are required to plot the aircraft mesh."),
    ("wing_plot_mesh", "VTK modules are required to plot the wing mesh."),
    ("wing_plot_wingbox_mesh", "VTK modules are required to plot the wingbox mesh."),
])
@pytest.mark.parametrize("blocked", ["vtkmodules.vtkRenderingOpenGL2", "vtkmodules.vtkInteractionStyle"])
def test_missing_vtk(qp, tmp_path, monkeypatch, name, message, blocked):
    monkeypatch.setitem(sys.modules, blocked, None)
    with pytest.raises(RuntimeError) as raised:
        getattr(qp, name)(str(tmp_path))  # the case holds nothing: the import failure comes first
    assert str(raised.value) == message
    assert isinstance(raised.value.__cause__, ImportError)
    assert not os.path.exists(tmp_path / "plots")


@pytest.mark.parametrize("name", list(RENDERERS))
@pytest.mark.parametrize("width, height", [(0, 120), (160, 0), (-1, 120), (160, -2147483648)])
def test_image_size_must_be_positive(qp, tmp_path, name, width, height):
    with pytest.raises(ValueError) as raised:
        getattr(qp, name)(str(tmp_path), image_width=width, image_height=height)
    assert str(raised.value) == f"image_width and image_height must be positive, got {width} x {height}"
    assert not os.path.exists(tmp_path / "plots")


@pytest.mark.parametrize("name, message", [
    ("aircraft_plot_geometry", "Aircraft geometry file has no cells: "),
    ("aircraft_plot_mesh", "Aircraft mesh file has no cells: "),
    ("wing_plot_mesh", "Mesh file has no cells: "),
    ("wing_plot_wingbox_mesh", "BDF file has no cells: "),
])
def test_empty_main_mesh_raises(qp, shots, tmp_path, name, message):
    if name == "aircraft_plot_geometry":
        path = tmp_path / "aircraft.stl"
        path.write_text("solid empty\nendsolid empty\n")
    elif name == "wing_plot_wingbox_mesh":
        path = tmp_path / "wingbox.bdf"
        cases.write_bdf(str(path), {1: (0.0, 0.0, 0.0), 2: (1.0, 0.0, 0.0)}, [])
    else:
        path = tmp_path / "VTK" / "boundary.vtp"
        empty_vtp(path)
    with pytest.raises(RuntimeError) as raised:
        getattr(qp, name)(str(tmp_path), **SMALL)
    assert str(raised.value) == message + str(path)
    assert shots == []


def test_unsupported_geometry_extension_after_plots(qp, shots, tmp_path):
    parts_file(tmp_path / "VTK" / "boundary.vtp", [FAR])
    (tmp_path / "wing.iges").write_text("x")
    with pytest.raises(ValueError, match=r"^Unsupported file format: \.iges\. "):
        qp.wing_plot_mesh(str(tmp_path), geometry_file="wing.iges", **SMALL)
    assert os.path.isdir(tmp_path / "plots") and shots == []


# ---------------------------------------------------------------- real renders


def drawn(pixels):
    return (pixels < 250).any(axis=2)


def pixel(camera, point, size):
    """Where `point` shows in an image of `size` taken with `camera` (parallel projection)."""
    width, height = size
    direction = np.subtract(camera["focal"], camera["position"])
    direction /= np.linalg.norm(direction)
    up = np.asarray(camera["up"]) / np.linalg.norm(camera["up"])
    right = np.cross(direction, up)
    offset = np.subtract(point, camera["focal"])
    per_unit = height / (2.0 * camera["scale"])
    return int(round(height / 2 - offset @ up * per_unit)), int(round(width / 2 + offset @ right * per_unit))


def drawn_near(mask, row, col, reach=2):
    return mask[max(row - reach, 0):row + reach + 1, max(col - reach, 0):col + reach + 1].any()


@pytest.mark.parametrize("name", list(RENDERERS))
def test_real_render(qp, tmp_path, name):
    """The marker shows where the view puts it and not at its mirror images (a flipped view-up or side)."""
    size = (161, 123)
    bounds = write_model(qp, name, tmp_path, [BODY, MARKER])
    paths = getattr(qp, name)(str(tmp_path), image_width=size[0], image_height=size[1])
    marker = np.mean(MARKER[0], axis=0)
    cameras = expected(name, bounds, VIEW_KEYS[name], getattr(qp, name).__defaults__[-3], size)
    for path, camera in zip(paths, cameras):
        pixels = cases.png_pixels(path)
        assert pixels.shape == (size[1], size[0], 3)
        for corner in (pixels[0, 0], pixels[0, -1], pixels[-1, 0], pixels[-1, -1]):
            assert tuple(corner) == (255, 255, 255)
        mask = drawn(pixels)
        assert drawn_near(mask, *pixel(camera, np.mean(BODY[0], axis=0), size)), path
        row, col = pixel(camera, marker, size)
        assert drawn_near(mask, row, col), path
        assert not drawn_near(mask, size[1] - 1 - row, col), path
        assert not drawn_near(mask, row, size[0] - 1 - col), path


# The corners of each box of cases.box in the order of a VTK hexahedron.
HEXAHEDRON = [0, 1, 3, 2, 4, 5, 7, 6]


@pytest.mark.parametrize("cells", ["quad", "hexahedron"])
def test_aircraft_mesh_of_an_unstructured_grid_draws_its_outer_surface(qp, tmp_path, cells):
    """meshio and many converters write a surface mesh as a legacy UNSTRUCTURED_GRID; it draws as the same
    surface written as poly data, patches and framing included; a volume mesh draws its outer faces."""
    import meshio

    parts, patch_ids = [BODY, MARKER], np.array([3, 7])
    parts_file(tmp_path / "poly" / "VTK" / "boundary.vtp", parts, patch_ids)
    points = np.concatenate([p for p, _ in parts])
    offsets = np.cumsum([0] + [len(p) for p, _ in parts])[:-1]
    if cells == "quad":
        blocks = np.concatenate([np.asarray(q) + o for (_, q), o in zip(parts, offsets)])
        ids = np.repeat(patch_ids, [len(q) for _, q in parts])
    else:
        blocks, ids = np.array([np.add(HEXAHEDRON, o) for o in offsets]), patch_ids
    (tmp_path / "grid" / "VTK").mkdir(parents=True)
    meshio.write(tmp_path / "grid" / "VTK" / "boundary.vtk",
                 meshio.Mesh(points, [(cells, blocks)], cell_data={"patchID": [ids.astype(float)]}))
    expected = qp.aircraft_plot_mesh(str(tmp_path / "poly"), **SMALL)
    drawn_views = qp.aircraft_plot_mesh(str(tmp_path / "grid"), mesh_file="VTK/boundary.vtk", **SMALL)
    for want, got in zip(expected, drawn_views):
        assert np.array_equal(cases.png_pixels(got), cases.png_pixels(want)), got


def test_millimetre_model_renders_unclipped(qp, tmp_path):
    for scale, case in ((1.0, "m"), (1000.0, "mm")):
        stl_file(tmp_path / case / "aircraft.stl", [BODY, MARKER], scale=scale)
    metres = qp.aircraft_plot_geometry(str(tmp_path / "m"), **SMALL)
    millimetres = qp.aircraft_plot_geometry(str(tmp_path / "mm"), **SMALL)
    for a, b in zip(metres, millimetres):
        mask_m, mask_mm = drawn(cases.png_pixels(a)), drawn(cases.png_pixels(b))
        assert mask_mm.any()
        assert (mask_m != mask_mm).mean() < 0.01
