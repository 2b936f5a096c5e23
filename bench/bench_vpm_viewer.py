"""The VPM viewer's scene update against the same update written plainly in Python with VTK and NumPy, side by
side and alternating in one run: one step of 10^6 particles with the vorticity volume shown, and the blade
colouring of lofts of a few 10^5 points by a vector array. Then the resident memory while the playback task plays
500 steps through the real readers with a cache of 20 steps.

The viewer runs in process with its server's start replaced; its step discovery and loader are rebound in the
module (the viewer looks them up by name) to hand out steps built in memory, and its update is reached through
the step handler the viewer registered with trame. The plain side builds the same VTK objects and applies the
same stages to its own copies of the datasets.
"""

import asyncio
import contextlib
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests"))

import quorvex_plot as qp  # noqa: E402
import cases  # noqa: E402
import timing  # noqa: E402
from bench_vpm_data import magnitude_array, python_add_magnitude  # noqa: E402
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy  # noqa: E402
from vtkmodules.vtkCommonCore import vtkPoints  # noqa: E402
from vtkmodules.vtkCommonDataModel import vtkImageData, vtkPiecewiseFunction, vtkPolyData  # noqa: E402
import vtkmodules.vtkRenderingOpenGL2  # noqa: E402,F401
import vtkmodules.vtkRenderingVolumeOpenGL2  # noqa: E402,F401
from vtkmodules.vtkFiltersCore import vtkGlyph3D, vtkResampleToImage  # noqa: E402
from vtkmodules.vtkFiltersGeneral import vtkVertexGlyphFilter  # noqa: E402
from vtkmodules.vtkFiltersSources import vtkArrowSource  # noqa: E402
from vtkmodules.vtkInteractionWidgets import vtkScalarBarWidget  # noqa: E402
from vtkmodules.vtkRenderingAnnotation import vtkScalarBarActor  # noqa: E402
from vtkmodules.vtkRenderingCore import (vtkActor, vtkColorTransferFunction, vtkDataSetMapper,  # noqa: E402
                                         vtkPolyDataMapper, vtkRenderer, vtkRenderWindow, vtkRenderWindowInteractor,
                                         vtkVolume, vtkVolumeProperty)
from vtkmodules.vtkRenderingVolume import vtkGPUVolumeRayCastMapper  # noqa: E402

try:
    from vtkmodules.vtkRenderingVolumeOpenGL2 import vtkSmartVolumeMapper  # noqa: E402
except ImportError:
    vtkSmartVolumeMapper = vtkGPUVolumeRayCastMapper


# ---- steps built in memory ----


def particles(n, rng):
    cloud = vtkPolyData()
    points = vtkPoints()
    points.SetData(numpy_to_vtk(rng.standard_normal((n, 3)), deep=True))
    cloud.SetPoints(points)
    gamma = numpy_to_vtk(rng.standard_normal((n, 3)) * 1e-3, deep=True)
    gamma.SetName("Gamma")
    cloud.GetPointData().AddArray(gamma)
    return cloud, python_add_magnitude(cloud, "Gamma", "magGamma")


def vorticity(side, rng):
    grid = vtkImageData()
    grid.SetDimensions(side, side, side)
    grid.SetOrigin(-2.0, -2.0, -2.0)
    grid.SetSpacing(4.0 / (side - 1), 4.0 / (side - 1), 4.0 / (side - 1))
    w = numpy_to_vtk(rng.standard_normal((side**3, 3)), deep=True)
    w.SetName("W")
    grid.GetPointData().AddArray(w)
    return grid, python_add_magnitude(grid, "W", "magW")


def loft(n, rng):
    surface = vtkPolyData()
    points = vtkPoints()
    points.SetData(numpy_to_vtk(rng.standard_normal((n, 3)), deep=True))
    surface.SetPoints(points)
    inflow = numpy_to_vtk(rng.standard_normal((n, 3)) * 50.0, deep=True)
    inflow.SetName("CCBInflow")
    surface.GetPointData().AddArray(inflow)
    return surface


def record(pfield, fdom, lofts):
    (pf, pf_range), (fd, fd_range) = pfield or (None, None), fdom or (None, None)
    return {"pfield": pf, "staticpfield": None, "fdom": fd, "geometry": lofts, "magGamma_range": pf_range,
            "magW_range": fd_range}


def copy_record(loaded):
    def copy(dataset):
        if dataset is None:
            return None
        out = dataset.NewInstance()
        out.DeepCopy(dataset)
        return out

    return {**loaded, "pfield": copy(loaded["pfield"]), "fdom": copy(loaded["fdom"]),
            "geometry": [copy(g) for g in loaded["geometry"]]}


# ---- the viewer in process ----


# The classes of the viewer's scene objects that are compared, by the module the viewer takes them from.
SPIED = {
    "vtkmodules.vtkRenderingCore": ["vtkActor", "vtkColorTransferFunction", "vtkDataSetMapper", "vtkPolyDataMapper",
                                    "vtkVolume", "vtkVolumeProperty"],
    "vtkmodules.vtkFiltersCore": ["vtkGlyph3D", "vtkResampleToImage"],
    "vtkmodules.vtkCommonDataModel": ["vtkPiecewiseFunction"],
    "vtkmodules.vtkInteractionWidgets": ["vtkScalarBarWidget"],
}


class ModuleScene:
    """The viewer's scene objects under the names the plain scene gives its own."""

    def __init__(self, made):
        self.actor_particles, self.actor_points, *self.geometry_actors = made["vtkActor"]
        self.gamma_color, self.vol_color, self.geom_color = made["vtkColorTransferFunction"]
        (self.glyph,), (self.resampler,) = made["vtkGlyph3D"], made["vtkResampleToImage"]
        self.mapper_particles = made["vtkPolyDataMapper"][0]
        self.geometry_mappers = made["vtkDataSetMapper"]
        (self.vol_opacity,), (self.vol_property,) = made["vtkPiecewiseFunction"], made["vtkVolumeProperty"]
        (self.volume,), self.bars = made["vtkVolume"], made["vtkScalarBarWidget"]


@contextlib.contextmanager
def viewer_on(records, **kwargs):
    """The viewer over the in-memory steps; yields (state, the step handler, its scene)."""
    import trame.app.core
    import trame_server.core
    from trame.app import get_server

    entries = [{"step": i, "pfield": None, "staticpfield": None, "fdom": "x" if r["fdom"] else None,
                "geometry": []} for i, r in enumerate(records)]
    saved = (qp._vpm_discover_timesteps, qp._vpm_load_timestep, trame_server.core.Server.start, sys.argv)
    qp._vpm_discover_timesteps = lambda case_dir: entries
    qp._vpm_load_timestep = lambda entry: records[entry["step"]]
    trame_server.core.Server.start = lambda self, **kw: None
    trame.app.core.AVAILABLE_SERVERS.clear()
    try:
        with contextlib.redirect_stdout(open(os.devnull, "w")), timing.made_objects(SPIED) as made:
            qp.vpm_trame_view("bench", **kwargs)
        state = get_server().state
        state.ready()
        ((on_step, _),) = state._change_callbacks["timestep_idx"]
        yield state, on_step, ModuleScene(made)
    finally:
        qp._vpm_discover_timesteps, qp._vpm_load_timestep, trame_server.core.Server.start, sys.argv = saved
        trame.app.core.AVAILABLE_SERVERS.clear()


def nodes(function):
    """The nodes of a colour transfer function as (x, r, g, b), or of an opacity function as (x, y)."""
    size = 4 if hasattr(function, "GetRedValue") else 2
    out = []
    for i in range(function.GetSize()):
        node = [0.0] * (size + 2)
        function.GetNodeValue(i, node)
        out.append(tuple(node[:size]))
    return out


def point_arrays(data):
    """Every point array of a dataset in full, by name."""
    if data is None:
        return None
    point_data = data.GetPointData()
    return [(point_data.GetArrayName(i), vtk_to_numpy(point_data.GetArray(i)))
            for i in range(point_data.GetNumberOfArrays())]


def scene_outputs(s):
    """What an update leaves in a scene: visibilities, colour and opacity functions, ranges, the bars, the
    particles the glyphs are made from, the resampled volume in full and each blade's mapping and arrays."""
    shown = s.volume.GetVisibility()
    return [[a.GetVisibility() for a in (s.actor_particles, s.actor_points, *s.geometry_actors, s.volume)],
            [nodes(f) for f in (s.gamma_color, s.vol_color, s.geom_color, s.vol_opacity)],
            s.mapper_particles.GetScalarRange(), point_arrays(s.glyph.GetInput()),
            s.vol_property.GetScalarOpacityUnitDistance(), point_arrays(s.resampler.GetOutput()) if shown else None,
            [bar.GetEnabled() for bar in s.bars], s.bars[2].GetScalarBarActor().GetTitle(),
            [(m.GetScalarVisibility(), m.GetArrayName(), m.GetScalarMode(), m.GetScalarRange(),
              point_arrays(m.GetInput())) for m in s.geometry_mappers]]


# ---- the same update, plainly ----


def blue_white_red(ctf, lo, hi):
    if hi <= lo:
        hi = lo + 1e-12
    ctf.RemoveAllPoints()
    ctf.AddRGBPoint(lo, 0.0, 0.0, 1.0)
    ctf.AddRGBPoint(0.5 * (lo + hi), 1.0, 1.0, 1.0)
    ctf.AddRGBPoint(hi, 1.0, 0.0, 0.0)


def safe_float(v, fallback):
    try:
        return float(v)
    except (TypeError, ValueError, OverflowError):
        return fallback


def safe_int(v, fallback):
    try:
        return int(float(v))
    except (TypeError, ValueError, OverflowError):
        return fallback


class PlainScene:
    """The viewer's scene as its set-up leaves it, built plainly."""

    def __init__(self, blades, magw_range, resample_dim=64):
        self.renderer = vtkRenderer()
        self.renderer.SetBackground(1.0, 1.0, 1.0)
        self.gamma_color = vtkColorTransferFunction()
        blue_white_red(self.gamma_color, 0.0, 1.0)
        self.arrow = vtkArrowSource()
        self.glyph = vtkGlyph3D()
        self.glyph.SetSourceConnection(self.arrow.GetOutputPort())
        self.glyph.SetVectorModeToUseVector()
        self.glyph.SetScaleModeToScaleByScalar()
        self.glyph.SetColorModeToColorByScalar()
        self.glyph.SetScaleFactor(75.0)
        self.glyph.OrientOn()
        self.glyph.SetInputArrayToProcess(0, 0, 0, 0, "magGamma")
        self.glyph.SetInputArrayToProcess(1, 0, 0, 0, "Gamma")
        self.mapper_particles = vtkPolyDataMapper()
        self.mapper_particles.SetInputConnection(self.glyph.GetOutputPort())
        self.mapper_particles.SetLookupTable(self.gamma_color)
        self.mapper_particles.SetColorModeToMapScalars()
        self.mapper_particles.SetScalarModeToUsePointFieldData()
        self.mapper_particles.SelectColorArray("magGamma")
        self.mapper_particles.ScalarVisibilityOn()
        self.actor_particles = vtkActor()
        self.actor_particles.SetMapper(self.mapper_particles)
        self.renderer.AddActor(self.actor_particles)
        self.points_filter = vtkVertexGlyphFilter()
        mapper_points = vtkPolyDataMapper()
        mapper_points.SetInputConnection(self.points_filter.GetOutputPort())
        mapper_points.ScalarVisibilityOff()
        self.actor_points = vtkActor()
        self.actor_points.SetMapper(mapper_points)
        self.actor_points.GetProperty().SetColor(0.0, 0.0, 0.0)
        self.actor_points.GetProperty().SetPointSize(2.0)
        self.actor_points.SetVisibility(0)
        self.renderer.AddActor(self.actor_points)
        self.resampler = vtkResampleToImage()
        self.resampler.SetSamplingDimensions(resample_dim, resample_dim, resample_dim)
        self.resampler.SetUseInputBounds(True)
        self.vol_color, self.vol_opacity = vtkColorTransferFunction(), vtkPiecewiseFunction()
        lo, hi = magw_range
        blue_white_red(self.vol_color, lo, hi)
        self.vol_opacity.AddPoint(lo, 0.0)
        self.vol_opacity.AddPoint(hi, 0.4)
        self.vol_property = vtkVolumeProperty()
        self.vol_property.SetColor(self.vol_color)
        self.vol_property.SetScalarOpacity(self.vol_opacity)
        self.vol_property.ShadeOff()
        self.vol_property.SetInterpolationTypeToLinear()
        self.vol_property.SetScalarOpacityUnitDistance(1.0)
        self.vol_mapper = vtkSmartVolumeMapper()
        self.volume = vtkVolume()
        self.volume.SetMapper(self.vol_mapper)
        self.volume.SetProperty(self.vol_property)
        self.volume.SetVisibility(0)
        self.renderer.AddVolume(self.volume)
        self.geom_color = vtkColorTransferFunction()
        blue_white_red(self.geom_color, 0.0, 1.0)
        self.geometry_mappers, self.geometry_actors = [], []
        for _ in range(blades):
            mapper, actor = vtkDataSetMapper(), vtkActor()
            mapper.SetLookupTable(self.geom_color)
            mapper.SetColorModeToMapScalars()
            mapper.SetScalarModeToUsePointFieldData()
            mapper.ScalarVisibilityOff()
            actor.SetMapper(mapper)
            actor.GetProperty().SetColor(0.7, 0.7, 0.7)
            actor.GetProperty().SetAmbient(0.1)
            self.renderer.AddActor(actor)
            self.geometry_mappers.append(mapper)
            self.geometry_actors.append(actor)
        self.render_window = vtkRenderWindow()
        self.render_window.AddRenderer(self.renderer)
        self.render_window.OffScreenRenderingOn()
        interactor = vtkRenderWindowInteractor()
        interactor.SetRenderWindow(self.render_window)
        self.bars = []
        for lut, title in ((self.gamma_color, "Vortex Strength [m^3/s]"), (self.vol_color, "Vorticity [1/s]"),
                           (self.geom_color, "")):
            bar, widget = vtkScalarBarActor(), vtkScalarBarWidget()
            bar.SetLookupTable(lut)
            bar.SetTitle(title)
            widget.SetInteractor(interactor)
            widget.SetScalarBarActor(bar)
            self.bars.append(widget)
        self.bars[0].On()
        self.scalar_bar_geom = self.bars[2].GetScalarBarActor()


def enable_bar_widget(widget, state):
    widget.On()
    rep = widget.GetRepresentation()
    if rep is None:
        return
    try:
        rep.SetPosition2(float(state.cbar_width), float(state.cbar_height))
    except Exception:
        pass


def apply_plain(s, state, loaded, label):
    pf = loaded["pfield"]
    if pf is None:
        s.actor_particles.SetVisibility(0)
        s.actor_points.SetVisibility(0)
        s.bars[0].Off()
    else:
        vmin, vmax = loaded["magGamma_range"] or (0.0, 1.0)
        if vmax <= vmin:
            vmax = vmin + 1e-12
        blue_white_red(s.gamma_color, vmin, vmax)
        s.mapper_particles.SetScalarRange(vmin, vmax)
        s.glyph.SetInputData(pf)
        s.points_filter.SetInputData(pf)
        s.actor_particles.SetVisibility(1 if state.show_glyphs else 0)
        s.actor_points.SetVisibility(1 if state.show_points else 0)
        if state.show_glyphs:
            enable_bar_widget(s.bars[0], state)
        else:
            s.bars[0].Off()
    if loaded["fdom"] is not None and state.show_vorticity:
        fdom = loaded["fdom"]
        fdom.GetPointData().SetActiveScalars("magW")
        s.resampler.SetInputDataObject(0, fdom)
        dims = [max(min(safe_int(state[k], 64), 512), 8) for k in ("resample_dim_x", "resample_dim_y", "resample_dim_z")]
        s.resampler.SetSamplingDimensions(*dims)
        s.resampler.Update()
        s.vol_mapper.SetInputConnection(s.resampler.GetOutputPort())
        s.vol_mapper.SelectScalarArray("magW")
        s.vol_mapper.SetScalarModeToUsePointFieldData()
        lo, hi = loaded["magW_range"] or (0.0, 1.0)
        if hi <= lo:
            hi = lo + 1e-12
        blue_white_red(s.vol_color, lo, hi)
        op = safe_float(state.vorticity_opacity, 0.4)
        thr = max(min(safe_float(state.vorticity_threshold, 0.1), 0.99), 0.0)
        s.vol_opacity.RemoveAllPoints()
        s.vol_opacity.AddPoint(lo, 0.0)
        s.vol_opacity.AddPoint(lo + thr * (hi - lo), 0.0)
        s.vol_opacity.AddPoint(hi, op)
        b = s.resampler.GetOutput().GetBounds()
        diag = ((b[1] - b[0]) ** 2 + (b[3] - b[2]) ** 2 + (b[5] - b[4]) ** 2) ** 0.5
        if diag > 0:
            s.vol_property.SetScalarOpacityUnitDistance(diag / 100.0)
        s.volume.SetVisibility(1)
        enable_bar_widget(s.bars[1], state)
    else:
        s.volume.SetVisibility(0)
        s.bars[1].Off()
    colour_blades(s, state, loaded["geometry"])
    state.timestep_label = label
    s.render_window.Modified()  # stands for the view update, a no-op without a connected browser


def colour_blades(s, state, lofts):
    field = state.geom_field or "None"
    assoc = None
    if field != "None":
        for g in lofts:
            if g is None:
                continue
            if g.GetPointData().GetArray(field) is not None:
                assoc = "point"
                break
            if g.GetCellData().GetArray(field) is not None:
                assoc = "cell"
                break

    def data_of(g):
        return g.GetPointData() if assoc == "point" else g.GetCellData()

    name, field_range = field, None
    if assoc is not None:
        vector = False
        for g in lofts:
            if g is not None and data_of(g).GetArray(field) is not None:
                vector = data_of(g).GetArray(field).GetNumberOfComponents() > 1
                break
        if vector:
            name = field + "_mag"
            for g in lofts:
                if g is None or data_of(g).GetArray(name) is not None or data_of(g).GetArray(field) is None:
                    continue
                array = magnitude_array(vtk_to_numpy(data_of(g).GetArray(field)))
                array.SetName(name)
                data_of(g).AddArray(array)
        fmin, fmax = math.inf, -math.inf
        for g in lofts:
            if g is None or data_of(g).GetArray(name) is None:
                continue
            r = data_of(g).GetArray(name).GetRange(0)
            fmin, fmax = min(fmin, r[0]), max(fmax, r[1])
        if fmin != math.inf:
            field_range = (fmin, fmax if fmax > fmin else fmin + 1e-12)
            blue_white_red(s.geom_color, *field_range)
            s.scalar_bar_geom.SetTitle(field)
    for i, mapper in enumerate(s.geometry_mappers):
        if i < len(lofts) and state.show_geometry:
            mapper.SetInputData(lofts[i])
            if assoc is not None and data_of(lofts[i]).GetArray(name) is not None:
                mapper.SetScalarModeToUsePointFieldData() if assoc == "point" else mapper.SetScalarModeToUseCellFieldData()
                mapper.SelectColorArray(name)
                mapper.SetScalarRange(*field_range)
                mapper.ScalarVisibilityOn()
            else:
                mapper.ScalarVisibilityOff()
            s.geometry_actors[i].SetVisibility(1)
        else:
            s.geometry_actors[i].SetVisibility(0)
    if assoc is not None and state.show_geometry:
        enable_bar_widget(s.bars[2], state)
    else:
        s.bars[2].Off()


def update(title, records, settings, rounds):
    """One step update of the module's viewer against the plain update of its own copies of the steps, the two
    steps taken in turns, every magnitude computed again each round; the scenes compared in full each round."""
    plain_records = [copy_record(r) for r in records]
    with viewer_on(records) as (state, on_step, module_scene):
        with state:
            for key, value in settings.items():
                state[key] = value
        magw_range = next((r["magW_range"] for r in records if r["magW_range"]), (0.0, 1.0))
        plain_scene = PlainScene(len(records[0]["geometry"]), magw_range)
        turn = {"module": 0, "plain": 0}

        def forget_magnitudes(loaded):
            for g in loaded["geometry"]:
                g.GetPointData().RemoveArray("CCBInflow_mag")

        def module():
            i = turn["module"] = 1 - turn["module"]
            forget_magnitudes(records[i])
            on_step(timestep_idx=i)
            return module_scene

        def plain():
            i = turn["plain"] = 1 - turn["plain"]
            forget_magnitudes(plain_records[i])
            apply_plain(plain_scene, state, plain_records[i], f"step {i} / 1")
            return plain_scene

        timing.compare(title, rounds, module, plain, timing.NO_SLOWER,
                       lambda a, b: timing.same_values(scene_outputs(a), scene_outputs(b)), "plain Python")


# ---- memory while playing ----


class Played(BaseException):
    pass


def play(task, turns, on_turn):
    """Runs the playback task on an event loop for `turns` turns, its pauses skipped; on_turn(n) after the n-th."""
    count = [0]

    async def sleep(delay):
        count[0] += 1
        on_turn(count[0])
        if count[0] >= turns:
            raise Played

    real_sleep, asyncio.sleep = asyncio.sleep, sleep
    try:
        asyncio.run(task())
    except Played:
        pass
    finally:
        asyncio.sleep = real_sleep


# Steps played, and after how many the memory is taken as settled; the step cache's size.
PLAYED, SETTLED, CACHE = 1500, 1000, 20


def playing_memory():
    """In this (fresh) process: the memory after the first, the SETTLED-th and the last of PLAYED steps that the
    playback task plays from the sample case through the real readers with a cache of CACHE steps; then the
    memory one more loaded step holds, what a step kept beyond the cache would add. The interpreter's blocks settle
    only after several hundred steps (its allocator and the trame state; flat from then on), hence the long
    warm-up. Prints the figures as numbers for the parent."""
    import gc

    import trame.app.core
    import trame_server.core
    from trame.app import get_server

    with tempfile.TemporaryDirectory() as tmp:
        case = cases.vpm_case(os.path.join(tmp, "case"))
        real = qp._vpm_discover_timesteps(case)
        entries = [{**real[i % len(real)], "step": i} for i in range(PLAYED)]
        saved = (qp._vpm_discover_timesteps, trame_server.core.Server.start, sys.argv)
        qp._vpm_discover_timesteps = lambda case_dir: entries
        trame_server.core.Server.start = lambda self, **kw: None
        trame.app.core.AVAILABLE_SERVERS.clear()
        try:
            with contextlib.redirect_stdout(open(os.devnull, "w")):
                qp.vpm_trame_view(case, cache_size=CACHE)
            state = get_server().state
            state.ready()
            with state:
                state.update({"show_glyphs": True, "show_points": True, "show_vorticity": True,
                              "geom_field": "Lift", "playing": True})
            (task,) = get_server().controller.on_server_ready.task_funcs
            samples = []

            def sample(turn):
                if turn in (1, SETTLED, PLAYED):
                    gc.collect()
                    samples.append(timing.memory())

            play(task, PLAYED, sample)
            gc.collect()
            before = timing.memory()
            steps = [qp._vpm_load_timestep(entry) for entry in real]
            step = timing.Memory(*(x / len(steps) for x in timing.memory() - before))
        finally:
            qp._vpm_discover_timesteps, trame_server.core.Server.start, sys.argv = saved
            trame.app.core.AVAILABLE_SERVERS.clear()
    print(*samples[0], *samples[1], *samples[2], *step, state.timestep_label)


def playing_figures():
    """The playback's memory, measured in a fresh process: in one that holds this benchmark's large steps, a leak
    of the sample case's small steps would not show."""
    out = subprocess.run([sys.executable, __file__, "--playing"], check=True, capture_output=True,
                         text=True).stdout.split()
    first, settled, last, step = (timing.Memory(*map(float, out[k:k + 3])) for k in range(0, 12, 3))
    print(f"playing {PLAYED} steps of the sample case with cache_size {CACHE}, in a fresh process (last label "
          f"{' '.join(out[12:])!r}): malloc in use {first.malloc_kib / 1024:.1f} MiB after the first step, "
          f"{settled.malloc_kib / 1024:.1f} MiB after {SETTLED}, {last.malloc_kib / 1024:.1f} MiB after {PLAYED}; "
          f"anonymous resident {first.resident_kib / 1024:.1f}, {settled.resident_kib / 1024:.1f}, "
          f"{last.resident_kib / 1024:.1f} MiB; one loaded step holds {step.malloc_kib:.0f} KiB of malloc and "
          f"{step.python_blocks:.0f} interpreter blocks")
    # A step kept beyond the cache would add a loaded step's malloc; an object the viewer kept per step played
    # would add one interpreter block a step, where the interpreter's own churn is a few dozen blocks.
    grown, steps = last - settled, PLAYED - SETTLED
    for what, growth, bound, unit, size in (
            ("malloc in use", grown.malloc_kib, step.malloc_kib, "KiB", "one loaded step"),
            ("anonymous resident", grown.resident_kib, step.malloc_kib, "KiB", "one loaded step"),
            ("interpreter blocks", grown.python_blocks, steps, "blocks", "one block per step played")):
        timing.verdict(f"  playback, {what} grown over the last {steps} steps", f"{growth:+.0f} {unit}",
                       f"steady: less than {size} ({bound:.0f} {unit})", growth < bound)


def main():
    rng = np.random.default_rng(1)
    steps = [record(particles(10**6, rng), vorticity(80, rng), [loft(2000, rng) for _ in range(2)]) for _ in range(2)]
    update("one step, 10^6 particles, volume shown (64^3 of 80^3)", steps,
           {"show_glyphs": True, "show_points": True, "show_vorticity": True, "geom_field": "None"}, 15)
    lofts = [record(particles(1000, rng), None, [loft(3 * 10**5, rng) for _ in range(3)]) for _ in range(2)]
    update("blade colouring, 3 lofts of 3x10^5 points by a vector array", lofts,
           {"show_vorticity": False, "geom_field": "CCBInflow"}, 9)
    playing_figures()


if __name__ == "__main__":
    if sys.argv[1:] == ["--playing"]:
        playing_memory()
    else:
        main()
