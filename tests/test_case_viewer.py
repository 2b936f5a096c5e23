"""The case viewer in-process on real trame and VTK, the server's start replaced by a recorder."""

import asyncio
import inspect
import math
import pathlib
import re
import sys

import numpy as np
import pytest

from cases import plate_file, polydata, quad_strip, surface_file, write_stl
from trame_harness import run_viewer

K = 0.5773502691896258


@pytest.fixture
def plates(tmp_path):
    """Two plates side by side whose point array "p" has different ranges; cell array "patchID"."""
    a = plate_file(tmp_path / "a.vtp", x0=0.0, x1=1.0, p=lambda pts: pts[:, 0])  # p in [0, 1]
    b = plate_file(tmp_path / "b.vtp", x0=3.0, x1=4.0, p=lambda pts: pts[:, 0] * 10.0)  # p in [30, 40]
    return str(a), str(b)


@pytest.fixture
def bare_stl(tmp_path):
    points, quads = quad_strip(0.0, 1.0, 0.0, 1.0)
    return write_stl(str(tmp_path / "bare.stl"), polydata(points, quads))


def triple(dataset):
    """What load_trame_actor returns for an already built dataset."""
    from vtkmodules.vtkRenderingCore import vtkActor, vtkDataSetMapper

    mapper = vtkDataSetMapper()
    mapper.SetInputData(dataset)
    actor = vtkActor()
    actor.SetMapper(mapper)
    return actor, mapper, dataset


# ---- arguments and start-up ----


@pytest.mark.parametrize(
    "input_files, loaded",
    [
        (None, ["VTK/boundary.vtp"]),
        ("case/a.vtp", ["case/a.vtp"]),
        (["x.vtp", "x.vtp"], ["x.vtp", "x.vtp"]),
        ((p for p in [pathlib.Path("d/x.vtp"), "y.vtp"]), ["d/x.vtp", "y.vtp"]),
    ],
    ids=["none", "one text", "same path twice", "generator of paths"],
)
def test_input_files_are_normalised(monkeypatch, qp, plates, input_files, loaded):
    monkeypatch.setattr(qp, "load_trame_actor", lambda path: triple(_plate(plates)))
    run = run_viewer(monkeypatch, qp, input_files)
    assert [path for path, _ in run.triples] == loaded
    assert all(type(path) is str for path, _ in run.triples)
    labels = [box.html for box in _checkboxes(run)]
    assert len(labels) == len(loaded)
    for i, (label, path) in enumerate(zip(labels, loaded)):
        assert f'label="{path.rsplit("/", 1)[-1]}"' in label and f"visible_{i}" in label
        assert run.state[f"visible_{i}"] is True


def _plate(plates):
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader

    reader = vtkXMLPolyDataReader()
    reader.SetFileName(plates[0])
    reader.Update()
    return reader.GetOutput()


def _checkboxes(run):
    def walk(element):
        for child in getattr(element, "children", []):
            if getattr(child, "_elem_name", "") == "VCheckbox":
                yield child
            yield from walk(child)

    return list(walk(run.layouts[0].toolbar))


def test_port_reaches_argv_and_start_on_loopback(monkeypatch, qp, plates):
    run = run_viewer(monkeypatch, qp, plates[0], 8080.9)
    assert run.argv_at_start == ["viewer-program", "--server", "--port", "8080"]
    assert run.start_kwargs == {"host": "127.0.0.1", "port": 8080, "timeout": 0, "backend": "aiohttp"}


@pytest.mark.parametrize("empty", [[], (), iter([])], ids=["list", "tuple", "exhausted iterator"])
def test_no_path_is_refused_before_argv_changes(monkeypatch, qp, empty):
    with pytest.raises(ValueError, match="^input_files must contain at least one path$"):
        run_viewer(monkeypatch, qp, empty)
    assert sys.argv == ["viewer-program"] and run_viewer.last.triples == []


def test_not_iterable_fails_before_argv_changes(monkeypatch, qp):
    with pytest.raises(TypeError, match="not iterable"):
        run_viewer(monkeypatch, qp, 5)
    assert sys.argv == ["viewer-program"]


def test_empty_text_fails_in_the_loader_after_argv_changes(monkeypatch, qp):
    with pytest.raises(ValueError, match=r"^Unsupported file format: \. Supported formats: \.stl, \.vtp, \.vtk, \.bdf$"):
        run_viewer(monkeypatch, qp, "", 9000)
    assert sys.argv == ["viewer-program", "--server", "--port", "9000"]


def test_imports_come_before_the_arguments(monkeypatch, qp):
    monkeypatch.setitem(sys.modules, "trame.app", None)
    with pytest.raises(ImportError):
        run_viewer(monkeypatch, qp, [])
    assert sys.argv == ["viewer-program"]


@pytest.mark.parametrize(
    "kwargs, error",
    [({"port": "8002"}, TypeError), ({"port": 2**31}, OverflowError), ({"default_field": 1}, TypeError),
     ({"default_representation": b"Mesh"}, TypeError)],
)
def test_arguments_are_converted_on_entry(monkeypatch, qp, kwargs, error):
    with pytest.raises(error):
        run_viewer(monkeypatch, qp, ["x.vtp"], **kwargs)
    assert sys.argv == ["viewer-program"]


def test_signature_and_doc(qp):
    assert str(inspect.signature(qp.general_trame_view)) == (
        "(input_files=None, port=8002, default_field='None', default_representation='Surface')")
    assert "Start an interactive trame viewer" in qp.general_trame_view.__doc__
    assert str(inspect.signature(qp.build_trame_lut)) == "(colormap_name, vmin, vmax)"


# ---- census and initial state ----


def test_census_keeps_the_union_of_ranges_and_initial_state(monkeypatch, qp, plates):
    run = run_viewer(monkeypatch, qp, list(plates), default_field="p", default_representation="Mesh")
    state = run.state
    assert state.opacity == 1.0 and state.representation == "Mesh" and state.camera_view == "3d"
    assert state.field_association == "point" and state.active_field == "p"
    assert state.field_items == [{"title": t, "value": t} for t in ("None", "p", "patchID")]
    assert state.camera_view_items == [{"title": v, "value": v} for v in ("3d", "x+", "x-", "y+", "y-", "z+", "z-")]
    assert state.field_association_items == [{"title": "Cell", "value": "cell"}, {"title": "Point", "value": "point"}]
    assert state.representation_items == [{"title": "Surface", "value": "Surface"}, {"title": "Mesh", "value": "Mesh"}]
    # colour p: both plates against [0, 40], the union of their ranges
    run.change()
    for _, (actor, mapper, _) in run.triples:
        assert mapper.GetScalarVisibility() == 1 and mapper.GetScalarRange() == (0.0, 40.0)
        assert actor.GetProperty().GetEdgeVisibility() == 1  # "Mesh" from the first run of the handlers


def test_census_skips_text_and_unnamed_arrays_and_orders_names(monkeypatch, qp):
    from vtkmodules.vtkCommonCore import vtkFloatArray, vtkStringArray

    points, quads = quad_strip(0.0, 1.0, 0.0, 1.0)
    data = polydata(points, quads, {"patchID": np.arange(len(points), dtype=float), "p": points[:, 0],
                                    "Cp": points[:, 0] * 2})
    text = vtkStringArray()
    text.SetName("label")
    text.SetNumberOfValues(len(points))
    data.GetPointData().AddArray(text)
    unnamed = vtkFloatArray()
    unnamed.SetNumberOfTuples(len(points))
    data.GetPointData().AddArray(unnamed)
    monkeypatch.setattr(qp, "load_trame_actor", lambda path: triple(data))
    run = run_viewer(monkeypatch, qp, "x.vtp", default_field="label")
    assert [item["value"] for item in run.state.field_items] == ["None", "Cp", "p", "patchID"]
    assert run.state.active_field == "None"


def test_cell_only_census_starts_on_cell_data(monkeypatch, qp):
    points, quads = quad_strip(0.0, 1.0, 0.0, 1.0)
    data = polydata(points, quads, cell_arrays={"q": np.arange(len(quads), dtype=float)})
    monkeypatch.setattr(qp, "load_trame_actor", lambda path: triple(data))
    run = run_viewer(monkeypatch, qp, "x.vtp", default_field="q")
    assert run.state.field_association == "cell" and run.state.active_field == "q"
    assert run.state.field_items == [{"title": "None", "value": "None"}, {"title": "q", "value": "q"}]


def test_default_field_held_only_for_the_other_association_starts_as_none(monkeypatch, qp, plates):
    points, quads = quad_strip(0.0, 1.0, 0.0, 1.0)
    only_cell = polydata(points, quads, cell_arrays={"q": np.arange(len(quads), dtype=float)})
    only_point = polydata(points, quads, {"p": points[:, 0]})
    datasets = iter([only_point, only_cell])
    monkeypatch.setattr(qp, "load_trame_actor", lambda path: triple(next(datasets)))
    run = run_viewer(monkeypatch, qp, ["a.vtp", "b.vtp"], default_field="q")
    assert run.state.field_association == "point" and run.state.active_field == "None"


def toolbar_tags(run):
    return [child._elem_name for child in run.layouts[0].toolbar.children][2:]  # after the layout's icon and title


def test_toolbar_for_empty_and_non_empty_census(monkeypatch, qp, plates, bare_stl):
    common = ["VSelect", "VDivider", "VMenu", "VDivider", "VSelect", "VDivider"]
    tail = ["VLabel", "VSlider"]
    run = run_viewer(monkeypatch, qp, [bare_stl], default_field="p")
    assert toolbar_tags(run) == common + tail
    assert run.state.field_items == [{"title": "None", "value": "None"}] and run.state.active_field == "None"
    assert run.state.field_association == "point"
    run = run_viewer(monkeypatch, qp, list(plates))
    assert toolbar_tags(run) == common + ["VSelect", "VDivider", "VSelect", "VDivider"] + tail
    html = run.layouts[0].toolbar.html
    for fragment in ('label="View"', 'label="Field"', 'label="Data"', "Opacity", 'label="a.vtp"', "Files"):
        assert fragment in html


# ---- handlers ----


def test_colouring_range_lookup_table_and_bar(monkeypatch, qp, plates):
    run = run_viewer(monkeypatch, qp, list(plates))
    run.change()
    assert run.view_updates > 0
    run.view_updates = 0
    run.change(active_field="p")
    (_, (_, mapper_a, data_a)), (_, (_, mapper_b, _)) = run.triples
    lut = mapper_a.GetLookupTable()
    assert lut is mapper_b.GetLookupTable() and lut.GetRange() == (0.0, 40.0)
    assert lut.GetNumberOfTableValues() == 256 and lut.GetVectorMode() == lut.MAGNITUDE
    assert mapper_a.GetScalarModeAsString() == "UsePointData"
    assert mapper_a.GetArrayName() == "p" and data_a.GetPointData().GetScalars().GetName() == "p"
    bar = _scalar_bar(run)
    assert bar.GetVisibility() == 1 and bar.GetTitle() == "p" and bar.GetLookupTable() is lut
    assert run.view_updates == 1
    run.change(active_field="None")
    assert mapper_a.GetScalarVisibility() == 0 and mapper_b.GetScalarVisibility() == 0 and bar.GetVisibility() == 0
    assert mapper_a.GetLookupTable() is lut  # switching off keeps the table


def _scalar_bar(run):
    props = _renderer(run).GetViewProps()
    props.InitTraversal()
    for _ in range(props.GetNumberOfItems()):
        prop = props.GetNextProp()
        if prop.IsA("vtkScalarBarActor"):
            return prop


def _renderer(run):
    view = run.layouts[0].content.children[0].children[0]
    return view._VtkRemoteLocalView__view.GetRenderers().GetFirstRenderer()


def test_association_switch(monkeypatch, qp):
    points, quads = quad_strip(0.0, 1.0, 0.0, 1.0)
    point_file = polydata(points, quads, {"p": points[:, 0]})
    cell_file = polydata(points + [2.0, 0, 0], quads, cell_arrays={"p": np.arange(len(quads), dtype=float) + 7})
    datasets = iter([point_file, cell_file])
    monkeypatch.setattr(qp, "load_trame_actor", lambda path: triple(next(datasets)))
    run = run_viewer(monkeypatch, qp, ["a.vtp", "b.vtp"], default_field="p")
    run.change()
    (_, (_, point_mapper, _)), (_, (_, cell_mapper, _)) = run.triples
    assert (point_mapper.GetScalarVisibility(), cell_mapper.GetScalarVisibility()) == (1, 0)
    run.change(field_association="cell")
    assert run.state.active_field == "p"
    assert (point_mapper.GetScalarVisibility(), cell_mapper.GetScalarVisibility()) == (0, 1)
    assert cell_mapper.GetScalarModeAsString() == "UseCellData" and cell_mapper.GetScalarRange() == (7.0, 10.0)


def test_association_without_the_field_resets_it(monkeypatch, qp, plates):
    points, quads = quad_strip(0.0, 1.0, 0.0, 1.0)
    data = polydata(points, quads, {"p": points[:, 0]}, cell_arrays={"q": np.arange(len(quads), dtype=float)})
    monkeypatch.setattr(qp, "load_trame_actor", lambda path: triple(data))
    run = run_viewer(monkeypatch, qp, "a.vtp", default_field="p")
    run.change()
    run.change(field_association="cell")
    assert run.state.active_field == "None"
    assert run.state.field_items == [{"title": "None", "value": "None"}, {"title": "q", "value": "q"}]
    assert run.triples[0][1][1].GetScalarVisibility() == 0 and _scalar_bar(run).GetVisibility() == 0
    with pytest.raises(TypeError, match="Argument 'association' has incorrect type"):
        run.handlers("field_association")[0](field_association=1)


@pytest.mark.parametrize("value, expected", [("0.5", 0.5), (1, 1.0), (0.25, 0.25)])
def test_opacity(monkeypatch, qp, plates, value, expected):
    run = run_viewer(monkeypatch, qp, list(plates))
    run.change()
    run.view_updates = 0
    run.handlers("opacity")[0](opacity=value, representation="Surface")
    assert [actor.GetProperty().GetOpacity() for _, (actor, _, _) in run.triples] == [expected, expected]
    assert run.view_updates == 1


def test_opacity_that_is_no_number_changes_nothing(monkeypatch, qp, plates):
    run = run_viewer(monkeypatch, qp, list(plates))
    run.change()
    run.view_updates = 0
    with pytest.raises(ValueError):
        run.handlers("opacity")[0](opacity="half")
    assert [actor.GetProperty().GetOpacity() for _, (actor, _, _) in run.triples] == [1.0, 1.0]
    assert run.view_updates == 0


@pytest.mark.parametrize("value, edges", [("Mesh", 1), ("Surface", 0), ("surface", 1), (None, 1)])
def test_representation(monkeypatch, qp, plates, value, edges):
    run = run_viewer(monkeypatch, qp, list(plates))
    run.change()
    run.view_updates = 0
    run.handlers("representation")[0](representation=value)
    for _, (actor, _, _) in run.triples:
        assert actor.GetProperty().GetEdgeVisibility() == edges
        assert actor.GetProperty().GetRepresentationAsString() == "Surface" and actor.GetVisibility() == 1
    assert run.view_updates == 1


def test_visibility_per_file(monkeypatch, qp, plates):
    run = run_viewer(monkeypatch, qp, [plates[0], plates[1], plates[0]])
    run.change()
    run.view_updates = 0
    run.change(visible_1=False)
    assert [actor.GetVisibility() for _, (actor, _, _) in run.triples] == [1, 0, 1]
    assert run.view_updates == 1
    handler = run.handlers("visible_1")[0]
    assert handler.__qualname__ == "general_trame_view.<locals>.register_visibility_handler.<locals>.handler"
    for value, shown in [(0, 0), (None, 0), ("", 0), ("no", 1), (False, 0), (True, 1)]:
        handler(visible_1=value, visible_0=False)
        assert run.triples[1][1][0].GetVisibility() == shown
    handler(opacity=1.0)  # its key missing: shown
    assert run.triples[1][1][0].GetVisibility() == 1
    assert [len(run.handlers(f"visible_{i}")) for i in range(3)] == [1, 1, 1]


# ---- camera presets ----


def _camera(run):
    return _renderer(run).GetActiveCamera()


def _reset_frame(run):
    """The focal point and distance a fresh camera reset gives, which every preset starts from."""
    _renderer(run).ResetCamera()
    camera = _camera(run)
    return camera.GetFocalPoint(), camera.GetDistance()


@pytest.mark.parametrize(
    "preset, direction, up",
    [("x+", (1, 0, 0), (0, 0, 1)), ("x-", (-1, 0, 0), (0, 0, 1)), ("y+", (0, 1, 0), (0, 0, 1)),
     ("y-", (0, -1, 0), (0, 0, 1)), ("z+", (0, 0, 1), (0, 1, 0)), ("z-", (0, 0, -1), (0, 1, 0))],
)
def test_axis_presets(monkeypatch, qp, plates, preset, direction, up):
    run = run_viewer(monkeypatch, qp, list(plates))
    run.change()
    run.pushed_cameras.clear()
    for _ in range(2):  # presets do not compound
        run.handlers("camera_view")[0](camera_view=preset, opacity=1.0)
        camera = _camera(run)
        f, d = camera.GetFocalPoint(), camera.GetDistance()
        assert camera.GetPosition() == tuple(f[i] + direction[i] * d for i in range(3))
        assert camera.GetViewUp() == up and camera.GetParallelProjection() == 1
    assert len(run.pushed_cameras) == 2 and run.pushed_cameras[0] == run.pushed_cameras[1]


def test_3d_preset_and_reset(monkeypatch, qp, plates):
    run = run_viewer(monkeypatch, qp, list(plates))
    run.change(camera_view="y-")
    run.pushed_cameras.clear()
    run.ctrl.view_reset_camera()
    camera = _camera(run)
    position = camera.GetPosition()
    (fx, fy, fz), d = _reset_frame(run)
    assert position == (fx - d * K, fy + d * K, fz + d * K)
    # the view-up (1, -1, 2) made perpendicular to the direction of view
    direction = np.array(camera.GetDirectionOfProjection())
    up = np.array([1.0, -1.0, 2.0]) - np.dot([1.0, -1.0, 2.0], direction) * direction
    assert np.allclose(camera.GetViewUp(), up / np.linalg.norm(up))
    assert math.isclose(math.dist(camera.GetPosition(), camera.GetFocalPoint()), d)
    assert run.state.camera_view == "y-" and len(run.pushed_cameras) == 1


@pytest.mark.parametrize("name, message", [("X+", "X+"), ("3D", "3D"), ("", ""), (None, "None")])
def test_unknown_preset_is_refused_after_the_reset(monkeypatch, qp, plates, name, message):
    run = run_viewer(monkeypatch, qp, list(plates))
    run.change()
    run.pushed_cameras.clear()
    with pytest.raises(ValueError, match=f"^{re.escape('Unsupported camera view: ' + message)}$"):
        run.handlers("camera_view")[0](camera_view=name)
    assert run.pushed_cameras == []
    with pytest.raises(TypeError):
        run.handlers("camera_view")[0](camera_view=3)


def test_start_up_camera_is_the_3d_view_with_the_clipping_range(monkeypatch, qp, plates):
    run = run_viewer(monkeypatch, qp, list(plates))
    camera = _camera(run)
    position, clipping = camera.GetPosition(), camera.GetClippingRange()
    (fx, fy, fz), d = _reset_frame(run)
    assert position == (fx - d * K, fy + d * K, fz + d * K)
    assert clipping == (0.1, 1000.0) and camera.GetParallelProjection() == 1
    assert run.pushed_cameras == [] and run.view_updates == 0  # start-up runs no handler


def test_handlers_take_their_keys_and_a_catch_all(monkeypatch, qp, plates):
    run = run_viewer(monkeypatch, qp, list(plates))
    signatures = {key: [str(inspect.signature(f)) for f in run.handlers(key)]
                  for key in ["field_association", "active_field", "opacity", "representation", "camera_view",
                              "visible_0"]}
    assert signatures == {
        "field_association": ["(field_association, **_kwargs)", "(active_field, field_association, **_kwargs)"],
        "active_field": ["(active_field, field_association, **_kwargs)"],
        "opacity": ["(opacity, **_kwargs)"],
        "representation": ["(representation, **_kwargs)"],
        "camera_view": ["(camera_view, **_kwargs)"],
        "visible_0": ["(**kwargs)"],
    }
    [task_function] = run.ctrl.on_client_connected.task_funcs
    assert str(inspect.signature(task_function)) == "(**_kwargs)"


def test_client_connected_task_on_a_real_loop(monkeypatch, qp, plates):
    run = run_viewer(monkeypatch, qp, list(plates))
    [task_function] = run.ctrl.on_client_connected.task_funcs
    assert asyncio.iscoroutinefunction(task_function)
    assert task_function.__qualname__ == "general_trame_view.<locals>.init_camera_on_client_connected"
    slept = []
    real_sleep = asyncio.sleep

    def sleep(delay):
        slept.append(delay)
        run.state.camera_view = "z+"  # changed by a browser during the pause
        return real_sleep(0)

    monkeypatch.setattr(asyncio, "sleep", sleep)

    async def main():
        await asyncio.get_running_loop().create_task(task_function(some="state", values=1))

    asyncio.run(main())
    assert slept == [0.05]
    (first_position, _, focal), (second_position, second_up, _) = run.pushed_cameras
    assert second_up == (0.0, 1.0, 0.0) and second_position[:2] == focal[:2] and first_position != second_position


# ---- lookup table ----


@pytest.mark.parametrize("name, cmap", [("CoolWarm", "coolwarm"), ("Grayscale", "gray"), ("coolwarm", "rainbow"),
                                        (None, "rainbow"), ("Viridis", "viridis")])
def test_lookup_table_with_matplotlib(qp, name, cmap):
    import matplotlib

    lut = qp.build_trame_lut(name, -1.0, 5.0)
    colours = matplotlib.colormaps.get_cmap(cmap).resampled(256)
    assert lut.GetRange() == (-1.0, 5.0) and lut.GetNumberOfTableValues() == 256
    for i in (0, 100, 255):
        assert lut.GetTableValue(i) == pytest.approx((*colours(i / 255.0)[:3], 1.0), abs=0.5 / 255)  # stored as bytes


@pytest.mark.parametrize("name, hue, value", [("Grayscale", (0.0, 0.0), (0.0, 1.0)), ("CoolWarm", (0.667, 0.0), (1.0, 1.0))])
def test_lookup_table_without_matplotlib(monkeypatch, qp, name, hue, value):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    lut = qp.build_trame_lut(name, 0, 1)
    assert lut.GetHueRange() == hue and lut.GetValueRange() == value and lut.GetNumberOfTableValues() == 256


def test_lookup_table_argument_types(qp):
    with pytest.raises(TypeError):
        qp.build_trame_lut(1, 0.0, 1.0)
    with pytest.raises(TypeError):
        qp.build_trame_lut("Jet", "0", 1.0)
