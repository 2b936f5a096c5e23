"""The case viewer against the same viewer written plainly in Python with trame and VTK, side by side and
alternating in one run, on two surfaces of about 10^6 cells each: the start-up up to the server's start, and one
colouring change (the colouring handler run on the scene, as trame runs it when the Field select changes).

Both sides start on a fresh trame server whose start returns at once; the plain side does the same steps in the
same order (imports, argv, loading through the same readers, census, renderer, scalar bar, window, camera, state,
handlers, page) and builds its lookup table with one call of the colour map, as the module does; the literal
handler, which calls the map once per table entry, is timed beside it. After every round the two viewers' states
and scenes are compared in full. Both sides run on the same threads (VTK's own).
"""

import contextlib
import functools
import os
import re
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests"))

import quorvex_plot as qp  # noqa: E402
import timing  # noqa: E402
import trame.app.core  # noqa: E402
import trame_server.core  # noqa: E402
from vtkmodules.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray, vtk_to_numpy  # noqa: E402
from vtkmodules.vtkCommonCore import vtkPoints  # noqa: E402
from vtkmodules.vtkCommonDataModel import vtkCellArray, vtkPolyData  # noqa: E402
from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter  # noqa: E402


def surface_file(path, nx, ny, x0):
    """A triangulated plate of 2 nx ny cells with a point array "p" and a cell array "patchID"."""
    xs, ys = np.meshgrid(np.linspace(x0, x0 + 1.0, nx + 1), np.linspace(0.0, 1.0, ny + 1))
    pts = np.column_stack([xs.ravel(), ys.ravel(), 0.1 * np.sin(6 * xs.ravel())])
    i, j = np.meshgrid(np.arange(nx), np.arange(ny))
    a = (j * (nx + 1) + i).ravel()
    tris = np.concatenate([np.column_stack([a, a + 1, a + nx + 2]), np.column_stack([a, a + nx + 2, a + nx + 1])])
    surface = vtkPolyData()
    points = vtkPoints()
    points.SetData(numpy_to_vtk(pts, deep=True))
    surface.SetPoints(points)
    cells = vtkCellArray()
    cells.SetData(numpy_to_vtkIdTypeArray(np.arange(0, 3 * len(tris) + 1, 3, dtype=np.int64), deep=True),
                  numpy_to_vtkIdTypeArray(tris.ravel().astype(np.int64), deep=True))
    surface.SetPolys(cells)
    p = numpy_to_vtk(pts[:, 0] * 100.0 + pts[:, 2], deep=True)
    p.SetName("p")
    surface.GetPointData().AddArray(p)
    patch = numpy_to_vtk((np.arange(len(tris)) % 7).astype(np.int32), deep=True)
    patch.SetName("patchID")
    surface.GetCellData().AddArray(patch)
    writer = vtkXMLPolyDataWriter()
    writer.SetFileName(path)
    writer.SetInputData(surface)
    writer.Write()
    return path


# ---- the same viewer, plainly ----


def plain_lut(colormap_name, vmin, vmax, per_entry=False):
    from vtkmodules.vtkCommonCore import vtkLookupTable

    lut = vtkLookupTable()
    lut.SetRange(vmin, vmax)
    lut.SetNumberOfTableValues(256)
    lut.SetVectorModeToMagnitude()
    try:
        import matplotlib

        cmap_map = {"Rainbow": "rainbow", "CoolWarm": "coolwarm", "Viridis": "viridis", "Jet": "jet",
                    "Grayscale": "gray"}
        cmap = matplotlib.colormaps.get_cmap(cmap_map.get(colormap_name, "rainbow")).resampled(256)
        # One call of the map for all entries; the literal form calls it once per entry.
        colours = [cmap(i / 255.0) for i in range(256)] if per_entry else cmap(np.arange(256) / 255.0).tolist()
        for i, (r, g, b, _) in enumerate(colours):
            lut.SetTableValue(i, r, g, b, 1.0)
        lut.Build()
    except ImportError:
        lut.SetHueRange(0.667, 0.0)
        lut.Build()
    return lut


def literal_lut(colormap_name, vmin, vmax):
    return plain_lut(colormap_name, vmin, vmax, per_entry=True)


def plain_load(path):
    from vtkmodules.vtkFiltersCore import vtkCellDataToPointData
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
    from vtkmodules.vtkRenderingCore import vtkActor, vtkDataSetMapper

    reader = vtkXMLPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    c2p = vtkCellDataToPointData()
    c2p.SetInputConnection(reader.GetOutputPort())
    c2p.PassCellDataOn()
    c2p.Update()
    mapper = vtkDataSetMapper()
    mapper.SetInputConnection(c2p.GetOutputPort())
    actor = vtkActor()
    actor.SetMapper(mapper)
    actor.GetProperty().SetAmbient(0.0)
    return actor, mapper, c2p.GetOutput()


def plain_viewer(input_files, port=8002, default_field="None", default_representation="Surface",
                 lookup_table=plain_lut):
    import asyncio
    import os  # noqa: F811
    import sys  # noqa: F811

    from trame.app import get_server
    from trame.ui.vuetify3 import SinglePageLayout
    from trame.widgets import vtk, vuetify3
    from vtkmodules.vtkInteractionStyle import vtkInteractorStyleTrackballCamera
    from vtkmodules.vtkRenderingAnnotation import vtkScalarBarActor
    from vtkmodules.vtkRenderingCore import vtkRenderer, vtkRenderWindow, vtkRenderWindowInteractor
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401

    input_files = [f if type(f) is str else str(f) for f in input_files]
    sys.argv = [sys.argv[0], "--server", "--port", str(port)]
    input_labels = [os.path.basename(f) for f in input_files]
    actors, mappers, datasets = [], [], []
    for path in input_files:
        actor, mapper, dataset = plain_load(path)
        actors.append(actor)
        mappers.append(mapper)
        datasets.append(dataset)
    all_fields = {}
    for dataset in datasets:
        for association, data in (("point", dataset.GetPointData()), ("cell", dataset.GetCellData())):
            for i in range(data.GetNumberOfArrays()):
                name = data.GetArrayName(i)
                arr = data.GetArray(i)
                if not name or not arr:
                    continue
                vmin, vmax = arr.GetRange(-1)
                entry = all_fields.setdefault(name, {})
                if association in entry:
                    known = entry[association]["range"]
                    vmin, vmax = min(vmin, known[0]), max(vmax, known[1])
                entry[association] = {"range": [vmin, vmax]}
    renderer = vtkRenderer()
    for actor in actors:
        renderer.AddActor(actor)
    renderer.SetBackground(1.0, 1.0, 1.0)
    scalar_bar = vtkScalarBarActor()
    scalar_bar.SetVisibility(0)
    scalar_bar.SetNumberOfLabels(5)
    scalar_bar.GetLabelTextProperty().SetColor(0, 0, 0)
    scalar_bar.GetTitleTextProperty().SetColor(0, 0, 0)
    renderer.AddViewProp(scalar_bar)
    render_window = vtkRenderWindow()
    render_window.AddRenderer(renderer)
    render_window.OffScreenRenderingOn()
    interactor = vtkRenderWindowInteractor()
    interactor.SetRenderWindow(render_window)
    interactor.SetInteractorStyle(vtkInteractorStyleTrackballCamera())

    def orient_3d_camera(camera):
        fx, fy, fz = camera.GetFocalPoint()
        d = camera.GetDistance()
        k = 0.5773502691896258
        camera.SetPosition(fx - d * k, fy + d * k, fz + d * k)
        camera.SetViewUp(1.0, -1.0, 2.0)
        camera.OrthogonalizeViewUp()
        camera.SetParallelProjection(1)

    renderer.ResetCamera()
    camera = renderer.GetActiveCamera()
    orient_3d_camera(camera)
    render_window.Render()
    camera.SetClippingRange(0.1, 1000.0)
    server = get_server()
    state, ctrl = server.state, server.controller
    state.opacity = 1.0
    state.representation = default_representation
    state.field_association = "point"
    state.field_items = [{"title": "None", "value": "None"}]
    state.active_field = default_field if default_field in all_fields or default_field == "None" else "None"
    state.camera_view = "3d"
    representation_items = [{"title": "Surface", "value": "Surface"}, {"title": "Mesh", "value": "Mesh"}]
    camera_view_items = [{"title": v, "value": v} for v in ("3d", "x+", "x-", "y+", "y-", "z+", "z-")]
    field_association_items = [{"title": "Cell", "value": "cell"}, {"title": "Point", "value": "point"}]

    def get_field_items(association):
        items = [{"title": "None", "value": "None"}]
        for name in sorted(all_fields):
            if association in all_fields[name]:
                items.append({"title": name, "value": name})
        return items

    def reset_unlisted():
        if state.active_field != "None" and not any(i["value"] == state.active_field for i in state.field_items):
            state.active_field = "None"

    if not any("point" in v for v in all_fields.values()) and any("cell" in v for v in all_fields.values()):
        state.field_association = "cell"
    state.field_items = get_field_items(state.field_association)
    reset_unlisted()
    for i in range(len(actors)):
        state[f"visible_{i}"] = True

    def apply_camera_view(view_name):
        renderer.ResetCamera()
        camera = renderer.GetActiveCamera()
        if view_name == "3d":
            orient_3d_camera(camera)
        else:
            fx, fy, fz = camera.GetFocalPoint()
            d = camera.GetDistance()
            offsets = {"x+": ((fx + d, fy, fz), (0.0, 0.0, 1.0)), "x-": ((fx - d, fy, fz), (0.0, 0.0, 1.0)),
                       "y+": ((fx, fy + d, fz), (0.0, 0.0, 1.0)), "y-": ((fx, fy - d, fz), (0.0, 0.0, 1.0)),
                       "z+": ((fx, fy, fz + d), (0.0, 1.0, 0.0)), "z-": ((fx, fy, fz - d), (0.0, 1.0, 0.0))}
            if view_name not in offsets:
                raise ValueError(f"Unsupported camera view: {view_name}")
            camera.SetPosition(*offsets[view_name][0])
            camera.SetViewUp(*offsets[view_name][1])
        camera.SetParallelProjection(1)
        render_window.Render()
        ctrl.view_push_camera(camera=camera)

    def reset_camera(**_kwargs):
        apply_camera_view("3d")

    @ctrl.add_task("on_client_connected")
    async def init_camera_on_client_connected(**_kwargs):
        apply_camera_view(state.camera_view)
        await asyncio.sleep(0.05)
        apply_camera_view(state.camera_view)

    def register_visibility_handler(idx, actor):
        def handler(**kwargs):
            actor.SetVisibility(1 if kwargs.get(f"visible_{idx}", True) else 0)
            ctrl.view_update()

        state.change(f"visible_{idx}")(handler)

    for i, actor in enumerate(actors):
        register_visibility_handler(i, actor)

    @state.change("field_association")
    def update_field_association(field_association, **_kwargs):
        state.field_items = get_field_items(field_association)
        reset_unlisted()

    @state.change("active_field", "field_association")
    def update_coloring(active_field, field_association, **_kwargs):
        if active_field == "None" or field_association not in all_fields.get(active_field, {}):
            for mapper in mappers:
                mapper.ScalarVisibilityOff()
            scalar_bar.SetVisibility(0)
            ctrl.view_update()
            return
        vmin, vmax = all_fields[active_field][field_association]["range"]
        lut = lookup_table("CoolWarm", vmin, vmax)
        for mapper, dataset in zip(mappers, datasets):
            data = dataset.GetPointData() if field_association == "point" else dataset.GetCellData()
            if data.GetArray(active_field) is None:
                mapper.ScalarVisibilityOff()
                continue
            data.SetActiveScalars(active_field)
            if field_association == "point":
                mapper.SetScalarModeToUsePointData()
            else:
                mapper.SetScalarModeToUseCellData()
            mapper.SelectColorArray(active_field)
            mapper.SetScalarRange(vmin, vmax)
            mapper.SetLookupTable(lut)
            mapper.SetColorModeToMapScalars()
            mapper.ScalarVisibilityOn()
        scalar_bar.SetLookupTable(lut)
        scalar_bar.SetTitle(active_field)
        scalar_bar.SetVisibility(1)
        ctrl.view_update()

    @state.change("opacity")
    def update_opacity(opacity, **_kwargs):
        for actor in actors:
            actor.GetProperty().SetOpacity(float(opacity))
        ctrl.view_update()

    @state.change("representation")
    def update_representation(representation, **_kwargs):
        for actor in actors:
            if representation == "Surface":
                actor.GetProperty().EdgeVisibilityOff()
            else:
                actor.GetProperty().EdgeVisibilityOn()
        ctrl.view_update()

    @state.change("camera_view")
    def update_camera_view(camera_view, **_kwargs):
        apply_camera_view(camera_view)

    with SinglePageLayout(server) as layout:
        layout.title.set_text(" ")
        layout.title.style = "font-size: 1px; font-weight: normal;"
        layout.icon.hide()
        with layout.toolbar:
            vuetify3.VSelect(v_model=("camera_view", "3d"), items=("camera_view_items", camera_view_items),
                             hide_details=True, density="compact", label="View", style="max-width: 110px")
            vuetify3.VDivider(vertical=True, classes="mx-2")
            with vuetify3.VMenu(close_on_content_click=False):
                with vuetify3.Template(v_slot_activator="{ props }"):
                    vuetify3.VBtn("Files", v_bind="props")
                with vuetify3.VCard(min_width="260", classes="pa-2"):
                    for i, _ in enumerate(input_files):
                        vuetify3.VCheckbox(v_model=(f"visible_{i}", True), label=input_labels[i], hide_details=True,
                                           density="compact")
            vuetify3.VDivider(vertical=True, classes="mx-2")
            vuetify3.VSelect(v_model="representation", items=("representation_items", representation_items),
                             hide_details=True, density="compact", style="max-width: 140px")
            vuetify3.VDivider(vertical=True, classes="mx-2")
            if all_fields:
                vuetify3.VSelect(v_model="active_field", items=("field_items", state.field_items), hide_details=True,
                                 density="compact", label="Field", style="max-width: 160px")
                vuetify3.VDivider(vertical=True, classes="mx-2")
                vuetify3.VSelect(v_model="field_association", items=("field_association_items", field_association_items),
                                 hide_details=True, density="compact", label="Data", style="max-width: 120px")
                vuetify3.VDivider(vertical=True, classes="mx-2")
            vuetify3.VLabel("Opacity", classes="mr-2")
            vuetify3.VSlider(v_model=("opacity", 1.0), min=0.0, max=1.0, step=0.1, hide_details=True,
                             style="max-width: 140px")
        with layout.content:
            with vuetify3.VContainer(fluid=True, classes="pa-0 fill-height"):
                view = vtk.VtkRemoteLocalView(render_window, mode="local", disable_auto_switch=True)
                ctrl.view_update = view.update_geometry
                ctrl.view_push_camera = view.push_camera
                ctrl.view_reset_camera = reset_camera
    server.start(host="127.0.0.1", port=port)


# ---- both sides ----

# The classes of the scene objects that are compared, by the module both viewers take them from when called.
SPIED = {"vtkmodules.vtkRenderingCore": ["vtkActor", "vtkDataSetMapper", "vtkRenderer"],
         "vtkmodules.vtkRenderingAnnotation": ["vtkScalarBarActor"]}


@contextlib.contextmanager
def fresh_servers():
    saved = (trame_server.core.Server.start, sys.argv)
    trame_server.core.Server.start = lambda self, **kw: None
    try:
        yield
    finally:
        trame_server.core.Server.start, sys.argv = saved
        trame.app.core.AVAILABLE_SERVERS.clear()


def open_viewer(viewer, files):
    """Runs `viewer` on a fresh server; returns its state and the scene objects it made."""
    trame.app.core.AVAILABLE_SERVERS.clear()
    with timing.made_objects(SPIED) as made:
        viewer(files, default_field="p")
    return trame.app.get_server().state, made


def table(lut):
    return None if lut is None else vtk_to_numpy(lut.GetTable()).copy()


def viewer_outputs(viewer):
    """What a viewer shows, as values: its whole state (the keys of trame and of the view widget aside, named
    after the widget's count in the process), each file's actor and mapper
    (colouring, range, lookup table in full, the surface's size), the scalar bar and the camera."""
    state, made = viewer
    (renderer,), (bar,) = made["vtkRenderer"], made["vtkScalarBarActor"]
    camera = renderer.GetActiveCamera()
    return ({k: v for k, v in state.to_dict().items()
             if not k.startswith("trame__") and not re.fullmatch(r"view\d*(Id|Mode|Scene)", k)},
            [(a.GetVisibility(), a.GetProperty().GetOpacity(), a.GetProperty().GetEdgeVisibility(),
              a.GetProperty().GetAmbient()) for a in made["vtkActor"]],
            [(m.GetScalarVisibility(), m.GetArrayName(), m.GetScalarMode(), m.GetColorMode(), m.GetScalarRange(),
              table(m.GetLookupTable()) if m.GetScalarVisibility() else None, m.GetInput().GetNumberOfPoints(),
              m.GetInput().GetNumberOfCells()) for m in made["vtkDataSetMapper"]],
            (bar.GetVisibility(), bar.GetTitle(), table(bar.GetLookupTable())),
            (camera.GetPosition(), camera.GetFocalPoint(), camera.GetViewUp(), camera.GetParallelProjection(),
             camera.GetParallelScale(), camera.GetClippingRange()))


def same_viewers(a, b):
    return timing.same_values(viewer_outputs(a), viewer_outputs(b))


def colouring_change(viewer):
    """One change of the Field select on a viewer: its colouring handler run as trame runs it, the field
    flipping between "p" and "patchID" from one call to the next. Returns the viewer, to be compared."""
    state = viewer[0]
    state.ready()  # the handlers' first run with the initial state, as when the server becomes ready
    ((update_coloring, _),) = state._change_callbacks["active_field"]
    fields = iter(["patchID", "p"] * 1000000)

    def change():
        field = next(fields)
        update_coloring(**{**state.to_dict(), "active_field": field})
        return viewer

    return change


def main():
    with tempfile.TemporaryDirectory() as tmp, fresh_servers():
        files = [surface_file(os.path.join(tmp, f"surface_{i}.vtp"), 707, 707, 2.0 * i) for i in range(2)]
        print("two surfaces of", 2 * 707 * 707, "cells each")
        timing.compare("case viewer start-up to server.start", 5, lambda: open_viewer(qp.general_trame_view, files),
                       lambda: open_viewer(plain_viewer, files), timing.within(1.15), same_viewers, "plain Python")
        changes = [colouring_change(open_viewer(viewer, files)) for viewer in (qp.general_trame_view, plain_viewer)]
        timing.compare("case viewer, one colouring change", 200, *changes, timing.NO_SLOWER, same_viewers,
                       "plain Python")
        literal = functools.partial(plain_viewer, lookup_table=literal_lut)
        changes = [colouring_change(open_viewer(viewer, files)) for viewer in (qp.general_trame_view, literal)]
        timing.compare("  beside it, the literal plain handler (the map called once per table entry)", 200,
                       *changes, None, same_viewers, "literal Python")


if __name__ == "__main__":
    main()
