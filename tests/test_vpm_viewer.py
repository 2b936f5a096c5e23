"""The VPM time-series viewer in process. The sample VPM case has the steps 0, 1, 2, 4 and 10 (indices 0 to 4):
step 0 has no vorticity file (step 2 is the first with one), step 10 has no particle file."""

import asyncio
import inspect
import math
import os
import sys

import numpy as np
import pytest

import cases
from trame_harness import VpmViewer, made, started, window_pixels  # noqa: F401 (fixtures)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

STEPS = [0, 1, 2, 4, 10]  # the sample case's step numbers, by index


@pytest.fixture(scope="module")
def vpm_case(tmp_path_factory):
    return cases.vpm_case(tmp_path_factory.mktemp("vpm"))


@pytest.fixture
def open_viewer(qp, vpm_case, made, started):
    def open_viewer(**kwargs):
        assert qp.vpm_trame_view(vpm_case, **kwargs) is None
        return VpmViewer(made)

    return open_viewer


def points(function):
    """The nodes of a colour transfer function as (x, r, g, b), or of an opacity function as (x, y)."""
    size = 4 if hasattr(function, "GetRedValue") else 2
    out = []
    for i in range(function.GetSize()):
        node = [0.0] * (size + 2)
        function.GetNodeValue(i, node)
        out.append(tuple(node[:size]))
    return out


def ramp(lo, hi):
    return [(lo, 0.0, 0.0, 1.0), (0.5 * (lo + hi), 1.0, 1.0, 1.0), (hi, 1.0, 0.0, 0.0)]


# ---- entry, start-up and server start ----


def test_start_up_prints_the_steps_rewrites_argv_and_starts_on_loopback(open_viewer, started, capsys):
    open_viewer(port=8123)
    assert capsys.readouterr().out == "[vpm_trame_view] discovered 5 timesteps (steps 0..10)\n"
    assert sys.argv == ["viewer-test", "--server", "--port", "8123"]
    assert started == [{"host": "127.0.0.1", "port": 8123, "timeout": 0, "backend": "aiohttp"}]


def test_signature_and_docstring(qp):
    import inspect

    f = qp.vpm_trame_view
    assert str(inspect.signature(f)) == (
        "(case_dir='.', port=8002, cache_size=20, default_glyph_scale=75.0, default_resample_dim=64, "
        "default_fps=10.0)")
    assert f.__doc__.startswith("\n    Interactive time-series viewer for reformulated VPM cases.\n\n    Parameters\n")
    assert f.__doc__.endswith("\n    default_fps : float\n        Initial playback rate in frames per second.\n    ")


@pytest.mark.parametrize("kwargs, error", [
    ({"case_dir": b"x"}, TypeError),
    ({"port": 2**31}, OverflowError),
    ({"port": "8002"}, TypeError),
    ({"cache_size": 1.5e10}, OverflowError),
    ({"default_glyph_scale": "75"}, TypeError),
    ({"default_fps": None}, TypeError),
    # numbers are converted before the text is checked
    ({"case_dir": b"x", "default_fps": "fast"}, TypeError),
    ({"case_dir": b"x", "port": 2**40}, OverflowError),
    ({"case_dir": None}, TypeError),  # accepted on entry, refused by the discovery's path join
], ids=str)
def test_arguments_are_refused_on_entry(qp, started, kwargs, error):
    with pytest.raises(error) as info:
        qp.vpm_trame_view(**kwargs)
    if len(kwargs) > 1:
        assert "case_dir" not in str(info.value)
    assert started == []


def test_a_path_object_is_refused_naming_the_parameter(qp, started, tmp_path):
    with pytest.raises(TypeError, match="case_dir"):
        qp.vpm_trame_view(tmp_path)


@pytest.mark.parametrize("case_dir", ["no/such/case", "empty"])
def test_an_empty_case_names_the_path_as_passed(qp, started, tmp_path, monkeypatch, capsys, case_dir):
    monkeypatch.chdir(tmp_path)
    os.makedirs("empty/solution")
    with pytest.raises(ValueError) as info:
        qp.vpm_trame_view(case_dir)
    assert str(info.value) == (f"No VPM timestep files found in {case_dir!r}. "
                               "Expected solution/solution_pfield.*.xmf etc.")
    assert capsys.readouterr().out == "" and started == [] and sys.argv == ["viewer-test"]


@pytest.mark.parametrize("module", ["trame.app", "trame.ui.vuetify3", "vtkmodules.vtkRenderingVolumeOpenGL2"])
def test_a_missing_facility_fails_before_the_steps_are_looked_for(qp, started, monkeypatch, tmp_path, capsys,
                                                                   module):
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError):
        qp.vpm_trame_view(str(tmp_path / "no-case"))
    assert capsys.readouterr().out == "" and started == []


def test_volume_mapper_falls_back_to_the_gpu_ray_cast_mapper(open_viewer, made, monkeypatch):
    import vtkmodules.vtkRenderingVolumeOpenGL2 as volume_gl
    from vtkmodules.vtkRenderingVolume import vtkGPUVolumeRayCastMapper

    assert type(open_viewer().volume.GetMapper()).__name__ == "vtkSmartVolumeMapper"
    made.clear()
    monkeypatch.delattr(volume_gl, "vtkSmartVolumeMapper")
    assert isinstance(open_viewer().volume.GetMapper(), vtkGPUVolumeRayCastMapper)


@pytest.mark.parametrize("error", [ImportError, RuntimeError])
def test_only_a_missing_volume_mapper_moves_on_to_the_next_module(qp, started, made, monkeypatch, vpm_case, error):
    """A candidate module whose lookup of the class raises ImportError is passed over; any other error of
    the lookup ends the call before the steps are looked for."""
    import vtkmodules.vtkRenderingVolume as volume

    def lookup(name):
        if name == "vtkSmartVolumeMapper":
            raise error("lookup failed")
        raise AttributeError(name)

    monkeypatch.setattr(volume, "__getattr__", lookup, raising=False)
    if error is ImportError:
        qp.vpm_trame_view(vpm_case)
        assert type(VpmViewer(made).volume.GetMapper()).__name__ == "vtkSmartVolumeMapper"
    else:
        with pytest.raises(RuntimeError, match="lookup failed"):
            qp.vpm_trame_view(vpm_case)
        assert "vtkGlyph3D" not in made and sys.argv == ["viewer-test"]


def test_initial_state(open_viewer):
    v = open_viewer(default_fps=2.5, default_glyph_scale=30, default_resample_dim=40)
    assert {key: v.state[key] for key in (
        "timestep_idx", "timestep_label", "playing", "fps", "glyph_scale", "resample_dim_x", "resample_dim_y",
        "resample_dim_z", "vorticity_opacity", "vorticity_threshold", "cbar_width", "cbar_height", "show_glyphs",
        "show_points", "show_vorticity", "show_geometry", "geom_field", "opacity")} == {
        "timestep_idx": 0, "timestep_label": "step 0 / 10", "playing": False, "fps": 2.5, "glyph_scale": 30.0,
        "resample_dim_x": 40, "resample_dim_y": 40, "resample_dim_z": 40, "vorticity_opacity": 0.4,
        "vorticity_threshold": 0.1, "cbar_width": 0.06, "cbar_height": 0.6, "show_glyphs": False,
        "show_points": False, "show_vorticity": False, "show_geometry": True, "geom_field": "None", "opacity": 1.0}
    assert isinstance(v.state.glyph_scale, float) and isinstance(v.state.resample_dim_x, int)


def test_the_scene_goes_with_the_server(open_viewer, made):
    """The scene, the state and the handlers refer to one another; once trame lets go of its server the
    collector frees them all."""
    import gc
    import weakref

    import trame.app.core
    import trame_client.widgets.core
    import trame_vtk.modules.vtk

    open_viewer().ready()
    glyph = weakref.ref(made.pop("vtkGlyph3D")[0])
    made.clear()
    # trame's own registries keep the last server: its widget context and the VTK helper per server name.
    trame.app.core.AVAILABLE_SERVERS.clear()
    trame_client.widgets.core.HTML_CTX._server = None
    trame_vtk.modules.vtk.HELPERS_PER_SERVER.clear()
    gc.collect()
    assert glyph() is None


def test_scene_before_the_first_update(open_viewer):
    v = open_viewer(default_resample_dim=4)
    assert v.glyph.GetNumberOfInputConnections(0) == 0 and v.resampler.GetNumberOfInputConnections(0) == 0
    assert v.actor_particles.GetVisibility() and not v.actor_points.GetVisibility()
    assert not v.volume.GetVisibility() and v.resampler.GetSamplingDimensions() == (4, 4, 4)
    assert [w.GetEnabled() for w in v.widgets] == [1, 0, 0]
    assert len(v.blades) == len(v.blade_mappers) == 2
    assert v.glyph.GetScaleFactor() == 75.0
    assert points(v.geom_color) == ramp(0.0, 1.0)
    assert v.vol_opacity.GetSize() == 2 and points(v.vol_color)[0][0] == points(v.vol_opacity)[0][0]
    assert v.renderer.GetActors().GetNumberOfItems() == 4 and v.renderer.GetVolumes().GetNumberOfItems() == 1
    assert v.render_window.GetOffScreenRendering() == 1


# ---- the step cache ----


@pytest.fixture
def loads(qp, monkeypatch):
    """The indices of the steps whose files are read, in order, through the module's loader."""
    real = qp._vpm_load_timestep
    read = []

    def recording(ts_entry):
        read.append(STEPS.index(ts_entry["step"]))
        return real(ts_entry)

    monkeypatch.setattr(qp, "_vpm_load_timestep", recording)
    return read


def test_start_up_loads_step_0_and_seeds_the_vorticity_range_from_the_first_step_with_a_field(open_viewer, loads):
    v = open_viewer()
    assert loads == [0, 2]
    lo, hi = points(v.vol_color)[0][0], points(v.vol_color)[2][0]
    assert lo < hi and points(v.vol_opacity) == [(lo, 0.0), (hi, 0.4)]


def test_cache_keeps_the_most_recently_used_steps(open_viewer, loads):
    v = open_viewer(cache_size=2).ready()  # start-up: 0 and 2; ready shows 0 (cached)
    for idx in (1, 0, 1, 3, 2, 1):
        v.set(timestep_idx=idx)
    # 1 evicts 2; 0 hit; 1 hit; 3 evicts 0; 2 evicts 1; 1 evicts 3
    assert loads == [0, 2, 1, 3, 2, 1]


@pytest.mark.parametrize("cache_size", [0, -3])
def test_cache_of_size_zero_or_less_reads_every_time(open_viewer, loads, cache_size):
    v = open_viewer(cache_size=cache_size).ready()
    v.set(timestep_idx=1)
    v.set(timestep_idx=0)
    assert loads == [0, 2, 0, 0, 1, 0]  # ready applies step 0 twice (step and visibility handlers)


def test_cache_of_one_drops_step_0_when_seeding(open_viewer, loads):
    open_viewer(cache_size=1).ready()
    assert loads == [0, 2, 0]


# ---- handlers ----


def test_ready_applies_step_0(open_viewer):
    v = open_viewer().ready()
    assert v.glyph.GetNumberOfInputConnections(0) == 1
    assert not v.actor_particles.GetVisibility() and not v.actor_points.GetVisibility()
    assert [w.GetEnabled() for w in v.widgets] == [0, 0, 0]
    assert all(b.GetVisibility() for b in v.blades)
    assert all(not m.GetScalarVisibility() for m in v.blade_mappers)
    assert v.state.timestep_label == "step 0 / 10"


@pytest.mark.parametrize("idx, label", [(3.9, "step 4 / 10"), ("1", "step 1 / 10"), (True, "step 1 / 10"),
                                        (-1, "step 10 / 10")])
def test_step_index_conversions(open_viewer, idx, label):
    v = open_viewer().ready()
    v.set(timestep_idx=idx)
    assert v.state.timestep_label == label


@pytest.mark.parametrize("idx", ["2.5", None, 5, 2**40])
def test_a_step_index_that_does_not_name_a_step_leaves_the_scene(open_viewer, idx):
    v = open_viewer().ready()
    v.set(timestep_idx=2)
    v.set(timestep_idx=idx)
    assert v.state.timestep_label == "step 2 / 10"


def test_visibility_switches_show_the_layers_and_their_bars(open_viewer):
    v = open_viewer().ready()
    v.set(show_glyphs=True, show_points=True)
    assert v.actor_particles.GetVisibility() and v.actor_points.GetVisibility()
    assert v.widgets[0].GetEnabled()
    v.set(show_glyphs=False)
    assert not v.actor_particles.GetVisibility() and not v.widgets[0].GetEnabled()
    v.set(timestep_idx=4, show_glyphs=True)  # step 10 has no particles
    assert not v.actor_particles.GetVisibility() and not v.actor_points.GetVisibility()
    assert not v.widgets[0].GetEnabled()
    v.set(show_geometry=False)
    assert not any(b.GetVisibility() for b in v.blades)


def test_vorticity_volume_is_shown_for_steps_with_a_field(open_viewer):
    v = open_viewer().ready()
    v.set(show_vorticity=True)
    assert not v.volume.GetVisibility() and not v.widgets[1].GetEnabled()  # step 0 has no field
    v.set(timestep_idx=2)
    assert v.volume.GetVisibility() and v.widgets[1].GetEnabled()
    assert v.resampler.GetSamplingDimensions() == (64, 64, 64)
    image = v.resampler.GetOutput()
    b = image.GetBounds()
    diagonal = ((b[1] - b[0]) ** 2 + (b[3] - b[2]) ** 2 + (b[5] - b[4]) ** 2) ** 0.5
    assert v.vol_property.GetScalarOpacityUnitDistance() == pytest.approx(diagonal / 100.0, rel=1e-12)


@pytest.mark.parametrize("dims, expected", [
    ((100.9, "32", 4), (100, 32, 8)),
    ((1000, "abc", "1e2"), (512, 64, 100)),
    (("inf", "nan", -1e300), (64, 64, 8)),
])
def test_grid_dimensions_are_converted_and_bounded(open_viewer, dims, expected):
    v = open_viewer().ready()
    v.set(timestep_idx=2, show_vorticity=True)
    v.set(resample_dim_x=dims[0], resample_dim_y=dims[1], resample_dim_z=dims[2])
    assert v.resampler.GetSamplingDimensions() == expected


@pytest.mark.parametrize("opacity, threshold, expected_opacity, expected_fraction", [
    (0.4, 0.1, 0.4, 0.1),
    (2, 1.5, 2.0, 0.99),
    ("0.7", -0.2, 0.7, 0.0),
    ("abc", "nan", 0.4, 0.99),
    (None, "abc", 0.4, 0.1),
    ("1e400", 10**400, float("inf"), 0.1),
])
def test_vorticity_opacity_and_threshold(open_viewer, opacity, threshold, expected_opacity, expected_fraction):
    from vtkmodules.vtkCommonDataModel import vtkPiecewiseFunction

    v = open_viewer().ready()
    v.set(timestep_idx=2, show_vorticity=True)
    v.set(vorticity_opacity=opacity, vorticity_threshold=threshold)
    (lo, _, _, _), _, (hi, _, _, _) = points(v.vol_color)
    expected = vtkPiecewiseFunction()  # the class decides what two points at one place make
    for x, y in [(lo, 0.0), (lo + expected_fraction * (hi - lo), 0.0), (hi, expected_opacity)]:
        expected.AddPoint(x, y)
    assert points(v.vol_opacity) == points(expected)


def test_volume_settings_wait_while_the_volume_is_hidden(open_viewer):
    v = open_viewer().ready()
    v.set(timestep_idx=2)
    v.set(resample_dim_x=20, vorticity_threshold=0.5)
    assert v.resampler.GetSamplingDimensions() == (64, 64, 64) and v.vol_opacity.GetSize() == 2
    v.set(show_vorticity=True)
    assert v.resampler.GetSamplingDimensions() == (20, 64, 64) and v.vol_opacity.GetSize() == 3


@pytest.mark.parametrize("value, expected", [(12.5, 12.5), ("3", 3.0), ("big", 75.0), (None, 75.0)])
def test_glyph_scale(open_viewer, value, expected):
    v = open_viewer().ready()
    v.set(glyph_scale=value)
    assert v.glyph.GetScaleFactor() == expected


def test_opacity_reaches_particles_points_and_every_blade_but_not_the_volume(open_viewer):
    v = open_viewer().ready()
    v.set(show_geometry=False, opacity="0.5")
    for actor in [v.actor_particles, v.actor_points, *v.blades]:
        assert actor.GetProperty().GetOpacity() == 0.5
    v.set(opacity="x")
    assert v.actor_points.GetProperty().GetOpacity() == 1.0


def test_colour_bar_size_reaches_all_three_bars_on_or_off(open_viewer):
    v = open_viewer().ready()
    v.set(cbar_width="abc", cbar_height=0.3)
    assert [w.GetRepresentation().GetPosition2() for w in v.widgets] == [(0.06, 0.3)] * 3
    assert [w.GetEnabled() for w in v.widgets] == [0, 0, 0]
    v.set(cbar_width=0.1)
    v.set(show_glyphs=True)
    assert v.widgets[0].GetEnabled() and v.widgets[0].GetRepresentation().GetPosition2() == (0.1, 0.3)


def test_a_bar_size_that_does_not_convert_leaves_a_switched_on_bar_as_it_was(open_viewer):
    v = open_viewer().ready()
    v.set(cbar_height=0.5)
    v.state.cbar_width = "wide"  # stored without running the size handler
    v.state.clean("cbar_width")
    v.set(show_glyphs=True)
    assert v.widgets[0].GetEnabled() and v.widgets[0].GetRepresentation().GetPosition2() == (0.06, 0.5)


def test_colour_bars_stand_where_they_were_placed(open_viewer):
    v = open_viewer().ready()
    v.set(timestep_idx=2, show_glyphs=True, show_vorticity=True, geom_field="Gamma")
    window_pixels(v.render_window, 600, 400)
    assert [w.GetEnabled() for w in v.widgets] == [1, 1, 1]
    places = [(0.85, 0.1, 0.06, 0.6), (0.70, 0.1, 0.06, 0.6), (0.55, 0.1, 0.06, 0.6)]
    for widget, place in zip(v.widgets, places):
        rep = widget.GetRepresentation()
        bar = rep.GetScalarBarActor()
        assert rep.GetPosition() + rep.GetPosition2() == pytest.approx(place)
        assert bar.GetPosition() + bar.GetPosition2() == pytest.approx(place)

    # With two bars on and their layers hidden, the colour ramps are two separate column runs, at x 0.70 and
    # 0.85 of the view.
    v.set(geom_field="None")
    v.actor_particles.SetVisibility(0)
    v.volume.SetVisibility(0)
    pixels = window_pixels(v.render_window, 600, 400)
    columns = np.nonzero((pixels.max(axis=2) - pixels.min(axis=2) > 60).any(axis=0))[0]
    runs = np.split(columns, np.nonzero(np.diff(columns) > 1)[0] + 1)
    assert [run[0] / 600 for run in runs] == [pytest.approx(0.70, abs=0.01), pytest.approx(0.85, abs=0.01)]


def test_a_blade_array_colours_the_blades_over_one_range(open_viewer):
    v = open_viewer().ready()
    v.set(geom_field="Gamma")  # a cell scalar on both blades
    lofts = [m.GetInput() for m in v.blade_mappers]
    ranges = [loft.GetCellData().GetArray("Gamma").GetRange(0) for loft in lofts]
    lo, hi = min(r[0] for r in ranges), max(r[1] for r in ranges)
    assert points(v.geom_color) == ramp(lo, hi) and v.bar_geom.GetTitle() == "Gamma"
    for mapper in v.blade_mappers:
        assert mapper.GetScalarVisibility() and mapper.GetArrayName() == "Gamma"
        assert mapper.GetScalarMode() == 4 and mapper.GetScalarRange() == (lo, hi)  # cell field data
    assert v.widgets[2].GetEnabled()


@pytest.mark.parametrize("field, point", [("Lift", False), ("CCBInflow", True)])
def test_a_vector_blade_array_is_coloured_by_its_exact_magnitude(open_viewer, field, point):
    from vtkmodules.util.numpy_support import vtk_to_numpy

    v = open_viewer().ready()
    v.set(geom_field=field)
    for mapper in v.blade_mappers:
        loft = mapper.GetInput()
        data = loft.GetPointData() if point else loft.GetCellData()
        magnitudes = vtk_to_numpy(data.GetArray(field + "_mag"))
        assert magnitudes.dtype == np.float64
        assert np.array_equal(magnitudes, np.linalg.norm(vtk_to_numpy(data.GetArray(field)), axis=1).astype(np.float64))
        assert mapper.GetArrayName() == field + "_mag" and mapper.GetScalarMode() == (3 if point else 4)
    assert v.bar_geom.GetTitle() == field
    count = v.blade_mappers[0].GetInput().GetCellData().GetNumberOfArrays()
    v.set(timestep_idx=1)
    v.set(timestep_idx=0)  # the cached step keeps its magnitude array and gains no other
    assert v.blade_mappers[0].GetInput().GetCellData().GetNumberOfArrays() == count


@pytest.mark.parametrize("field", ["None", "", "Thrust"])
def test_no_blade_array_leaves_the_blades_grey_and_the_bar_off(open_viewer, field):
    v = open_viewer().ready()
    v.set(geom_field="Np")
    before = points(v.geom_color)
    v.set(geom_field=field)
    assert all(not m.GetScalarVisibility() for m in v.blade_mappers)
    assert not v.widgets[2].GetEnabled() and points(v.geom_color) == before and v.bar_geom.GetTitle() == "Np"


def test_blade_colouring_agrees_with_numpy_on_float_and_double_rows(qp, open_viewer):
    """Wider rows, float32 rows and integer rows all give NumPy's magnitudes."""
    from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy

    v = open_viewer().ready()
    rng = np.random.default_rng(7)
    loft = v.blade_mappers[0].GetInput()
    n = loft.GetNumberOfPoints()
    samples = {
        "f32x3": (rng.standard_normal((n, 3)) * 10 ** rng.uniform(-6, 6, (n, 3))).astype(np.float32),
        "f64x7": rng.standard_normal((n, 7)) * 1e3,
        "f64x9": rng.standard_normal((n, 9)),
        "i32x3": rng.integers(-1000, 1000, (n, 3)).astype(np.int32),
    }
    samples["f64x3"] = np.where(rng.random((n, 3)) < 0.1, np.nan, rng.standard_normal((n, 3)))
    for name, values in samples.items():
        array = numpy_to_vtk(values, deep=True)
        array.SetName(name)
        v.blade_mappers[1].GetInput().GetPointData().AddArray(array)
        loft.GetPointData().AddArray(array)
    for name, values in samples.items():
        v.set(geom_field=name)
        got = vtk_to_numpy(loft.GetPointData().GetArray(name + "_mag"))
        want = np.linalg.norm(values, axis=1).astype(np.float64)
        assert np.array_equal(got, want, equal_nan=True), name


# ---- playback and camera ----


class Stop(BaseException):
    pass


def run_task(task, monkeypatch, turns, between=None):
    """Runs a viewer task on a real event loop; asyncio.sleep records its delays and ends the run after
    `turns` of them, calling between(turn) after each."""
    delays = []

    async def sleep(delay):
        delays.append(delay)
        if between is not None:
            between(len(delays))
        if len(delays) >= turns:
            raise Stop

    monkeypatch.setattr(asyncio, "sleep", sleep)
    with pytest.raises(Stop):
        asyncio.run(task())
    return delays


@pytest.mark.parametrize("key, signature", [
    ("timestep_idx", "(timestep_idx, **_)"),
    ("show_glyphs", "(**_)"),
    ("resample_dim_x", "(**_)"),
    ("vorticity_threshold", "(**_)"),
    ("glyph_scale", "(glyph_scale, **_)"),
    ("opacity", "(opacity, **_)"),
    ("cbar_height", "(cbar_width, cbar_height, **_)"),
])
def test_handlers_take_their_keys_and_a_catch_all(open_viewer, key, signature):
    v = open_viewer()
    (handler,) = [f for f, _ in v.state._change_callbacks[key]]
    assert str(inspect.signature(handler)) == signature
    assert str(inspect.signature(v.playback_task())) == "(**_)"


def test_playback_tasks_are_coroutine_functions(open_viewer):
    v = open_viewer()
    assert asyncio.iscoroutinefunction(v.playback_task()) and asyncio.iscoroutinefunction(v.camera_task())
    assert v.playback_task().__qualname__ == "vpm_trame_view.<locals>._playback_loop"


def test_playback_advances_wraps_and_pauses(open_viewer, monkeypatch):
    v = open_viewer(default_fps=4).ready()
    v.set(timestep_idx=3, playing=True)
    labels = []

    def between(turn):
        labels.append(v.state.timestep_label)
        if turn == 3:
            v.ctrl.toggle_play()

    delays = run_task(v.playback_task(), monkeypatch, 5, between)
    assert labels == ["step 10 / 10", "step 0 / 10", "step 1 / 10", "step 1 / 10", "step 1 / 10"]
    assert delays == [0.25, 0.25, 0.25, 0.1, 0.1] and v.state.playing is False


@pytest.mark.parametrize("idx, expected", [(4, 0), (12, 3), (-1, 0), (3.7, 4), ("2", 3)])
def test_playback_next_index(open_viewer, monkeypatch, idx, expected):
    v = open_viewer().ready()
    v.state.timestep_idx = idx
    v.state.clean("timestep_idx")
    v.set(playing=True)
    run_task(v.playback_task(), monkeypatch, 1)
    assert v.state.timestep_idx == expected


@pytest.mark.parametrize("fps, delay", [(60, 1 / 60), (1, 1.0), (0.5, 2.0), (0.1, 10.0), (0, 10.0), (-5, 10.0),
                                        (float("nan"), 10.0), ("20", 0.05)])
def test_playback_rate(open_viewer, monkeypatch, fps, delay):
    v = open_viewer().ready()
    v.set(playing=True, fps=fps)
    assert run_task(v.playback_task(), monkeypatch, 1) == [delay]


@pytest.mark.parametrize("bad", [{"timestep_idx": "2.5"}, {"fps": "fast"}, {"fps": 10**400}])
def test_a_failing_turn_stops_playback_and_the_task_goes_on(open_viewer, monkeypatch, bad):
    v = open_viewer().ready()
    v.set(playing=True, **bad)
    delays = run_task(v.playback_task(), monkeypatch, 3)
    assert v.state.playing is False and delays == [0.1, 0.1, 0.1]
    v.set(playing=True, timestep_idx=0, fps=5)
    run_task(v.playback_task(), monkeypatch, 1)
    assert v.state.timestep_label == "step 1 / 10"


def test_a_step_that_fails_to_load_stops_playback(qp, open_viewer, monkeypatch):
    v = open_viewer(cache_size=0).ready()
    real = qp._vpm_load_timestep

    def failing(ts_entry):
        if ts_entry["step"] == 1:
            raise OSError("unreadable step")
        return real(ts_entry)

    monkeypatch.setattr(qp, "_vpm_load_timestep", failing)
    v.set(playing=True)
    delays = run_task(v.playback_task(), monkeypatch, 2)
    assert v.state.playing is False and v.state.timestep_label == "step 0 / 10" and delays == [0.1, 0.1]


def test_toggle_play(open_viewer):
    v = open_viewer()
    v.state.playing = "yes"
    v.ctrl.toggle_play()
    assert v.state.playing is False
    v.ctrl.toggle_play()
    assert v.state.playing is True and v.state.is_dirty("playing")
    toggle = v.ctrl.toggle_play.func
    with pytest.raises(TypeError):
        toggle(1)
    with pytest.raises(TypeError):
        toggle(x=1)


def test_reset_gives_the_same_oblique_view_every_time(open_viewer):
    v = open_viewer().ready()
    v.set(show_glyphs=True, show_vorticity=True, timestep_idx=2)
    camera = v.renderer.GetActiveCamera()
    views = []
    for _ in range(3):
        assert v.ctrl.view_reset_camera() is None
        views.append((camera.GetPosition(), camera.GetFocalPoint(), camera.GetViewUp()))
    assert views[0] == views[1] == views[2]
    position, focal, up = views[0]
    direction = np.subtract(position, focal)
    assert np.allclose(direction / np.linalg.norm(direction), np.array([-1, 1, 1]) / math.sqrt(3), atol=1e-4)
    assert up == pytest.approx((0.0, 1.0, 0.0))


def test_reset_survives_a_failing_view_update(open_viewer):
    v = open_viewer().ready()

    def broken(**_):
        raise RuntimeError("no view")

    v.ctrl.view_update = broken
    reset = v.ctrl.view_reset_camera.func
    assert reset(anything=1) is None
    with pytest.raises(TypeError):
        reset(1)


def test_connecting_browser_fits_the_camera_then_renders(open_viewer, monkeypatch):
    v = open_viewer().ready()
    v.renderer.GetActiveCamera().SetPosition(0.0, 0.0, 1e6)
    delays = []

    async def sleep(delay):
        delays.append(delay)
        assert v.render_window.GetNeverRendered()

    monkeypatch.setattr(asyncio, "sleep", sleep)
    assert asyncio.run(v.camera_task()(client="x")) is None
    assert delays == [0.05] and not v.render_window.GetNeverRendered()
    assert v.renderer.GetActiveCamera().GetPosition()[2] < 1e6


# ---- page ----


def template(v):
    return v.state["trame__template_main"]


def widget_line(html, tag, *fragments):
    """The first line of the page that opens `tag` and holds every fragment."""
    for line in html.splitlines():
        if line.startswith(f"<{tag} ") and all(f in line for f in fragments):
            return line
    raise AssertionError(f"no <{tag}> with {fragments}")


def test_page_title_toolbar_and_view(open_viewer):
    v = open_viewer()
    html = template(v)
    assert "<VToolbarTitle >\nVPM viewer (5 steps)\n</VToolbarTitle>" in html
    order = ["\nRESET\n", "\nFields\n", "\nGeometry: {{ geom_field }}\n", "\n{{ playing ? 'Pause' : 'Play' }}\n",
             "\nFPS\n", 'v-model="fps"', "\n{{ timestep_label }}\n", '<VSlider style="max-width: 240px;"',
             '<VTextField style="max-width: 90px;', "</VAppBar>", "<vtk-remote-view"]
    positions = [html.index(text) for text in order]
    assert positions == sorted(positions)
    widget_line(html, "VSlider", 'v-model="fps" max="60" min="1" step="1" density="compact" hideDetails')
    widget_line(html, "VSlider", 'v-model="timestep_idx" max="4" min="0" step="1" density="compact" hideDetails')
    widget_line(html, "VTextField", 'v-model="timestep_idx" type="number" density="compact" variant="outlined"')
    widget_line(html, "VContainer", 'class="pa-0 fill-height" fluid')
    assert v.ctrl.view_reset_camera.func.__qualname__ == "vpm_trame_view.<locals>.reset_camera"
    assert v.ctrl.view_update.func is not None and v.ctrl.view_push_camera.func is None


def test_fields_menu_controls(open_viewer):
    v = open_viewer(default_glyph_scale=30.0, default_resample_dim=40)
    html = template(v)
    for label, key in [("Glyph scale", "glyph_scale"), ("Vorticity grid dim X", "resample_dim_x"),
                       ("Vorticity grid dim Y", "resample_dim_y"), ("Vorticity grid dim Z", "resample_dim_z"),
                       ("Vorticity opacity", "vorticity_opacity"),
                       ("Vorticity opacity threshold", "vorticity_threshold"), ("Opacity", "opacity"),
                       ("Color bar width", "cbar_width"), ("Color bar height", "cbar_height")]:
        group = html[html.index(f">\n{label}\n<"):]
        group = group[:group.index("</VRow>")]
        assert f'<VSlider v-model="{key}"' in group
        assert f'<VTextField v-model="{key}" type="text" density="compact" variant="outlined" hideDetails />' in group
    widget_line(html, "VCheckbox", 'v-model="show_vorticity" label="Vorticity" :disabled="false"')
    widget_line(html, "VSlider", 'v-model="glyph_scale" max="500.0" min="0.0" step="0.5"')
    widget_line(html, "VSlider", 'v-model="cbar_width" max="0.4" min="0.03" step="0.005"')


def test_only_the_grid_sliders_are_debounced(monkeypatch, open_viewer):
    import trame.widgets.vuetify3 as vuetify3

    sliders = []
    real = vuetify3.VSlider

    def slider(*args, **kwargs):
        sliders.append(kwargs)
        return real(*args, **kwargs)

    monkeypatch.setattr(vuetify3, "VSlider", slider)
    open_viewer(default_fps=2.5)
    debounced = [s["v_model"][0] for s in sliders if s.get("__events") == ["end"]]
    assert debounced == ["resample_dim_x", "resample_dim_y", "resample_dim_z"]
    keys = ["v_model", "min", "max", "step", "hide_details", "density"]
    assert list(sliders[0]) == keys and list(sliders[1]) == keys + ["__events"]
    assert sliders[-2]["v_model"] == ("fps", 2.5) and sliders[-1]["v_model"] == ("timestep_idx", 0)


def test_geometry_menu(open_viewer):
    html = template(open_viewer())
    menu = html[html.index("Geometry: {{ geom_field }}"):]
    widget_line(menu, "VCheckbox", 'class="px-3 pt-2" v-model="show_geometry" label="Show geometry"')
    items = [line for line in menu.splitlines() if line.startswith("<VListItem")]
    names = ["None", "CCBInflow", "Gamma", "DistributedLoad", "Drag", "GlobInflow", "Lift", "Np", "RadialForce",
             "Tp", "mu", "roR", "cd"]
    assert items == [f'<VListItem title="{n}" @click="geom_field = \'{n}\'" />' for n in names]


def test_vorticity_checkbox_is_disabled_without_any_field(qp, started, made, tmp_path):
    case = cases.vpm_case(tmp_path / "case")
    for name in os.listdir(os.path.join(case, "solution-fdom")):
        os.remove(os.path.join(case, "solution-fdom", name))
    qp.vpm_trame_view(case)
    v = VpmViewer(made)
    widget_line(template(v), "VCheckbox", 'v-model="show_vorticity" label="Vorticity" disabled density')
    assert points(v.vol_opacity) == [(0.0, 0.0), (1.0, 0.4)]


def test_blade_slots_follow_the_first_step(qp, open_viewer, monkeypatch):
    """Two slots (step 0 has two lofts): a step with one loft hides the second blade and leaves its mapper's
    input; a step with a third loft draws two, yet the third counts in the colour range and gains its magnitude;
    a loft that read as nothing hides its blade and leaves its mapper's input."""
    from vtkmodules.vtkCommonDataModel import vtkPolyData

    real = qp._vpm_load_timestep
    extra = {}

    def loader(ts_entry):
        loaded = real(ts_entry)
        if ts_entry["step"] == 1:
            loaded["geometry"] = loaded["geometry"][:1]
        elif ts_entry["step"] == 2:
            big = vtkPolyData()
            big.DeepCopy(loaded["geometry"][0])
            lift = big.GetCellData().GetArray("Lift")
            for i in range(lift.GetNumberOfTuples()):
                lift.SetTuple3(i, 0.0, 0.0, 1e6)
            extra["loft"] = big
            loaded["geometry"].append(big)
        elif ts_entry["step"] == 4:
            loaded["geometry"][1] = None
        return loaded

    monkeypatch.setattr(qp, "_vpm_load_timestep", loader)
    v = open_viewer().ready()
    v.set(geom_field="Lift")
    second_input = v.blade_mappers[1].GetInput()
    v.set(timestep_idx=1)
    assert v.blades[0].GetVisibility() and not v.blades[1].GetVisibility()
    assert v.blade_mappers[1].GetInput() is second_input
    v.set(timestep_idx=2)
    assert [b.GetVisibility() for b in v.blades] == [1, 1]
    assert extra["loft"].GetCellData().GetArray("Lift_mag") is not None
    assert points(v.geom_color)[-1][0] == 1e6 and v.blade_mappers[0].GetScalarRange()[1] == 1e6
    second_input = v.blade_mappers[1].GetInput()
    v.set(timestep_idx=3)
    assert v.blades[0].GetVisibility() and not v.blades[1].GetVisibility()
    assert v.blade_mappers[1].GetInput() is second_input and v.blade_mappers[0].GetScalarVisibility()


def test_the_first_loft_holding_the_field_decides_point_or_cell(qp, open_viewer, monkeypatch):
    from vtkmodules.util.numpy_support import numpy_to_vtk

    real = qp._vpm_load_timestep

    def loader(ts_entry):
        loaded = real(ts_entry)
        first, second = loaded["geometry"]
        second.GetCellData().RemoveArray("Np")
        values = numpy_to_vtk(np.linspace(-5.0, 5.0, second.GetNumberOfPoints()), deep=True)
        values.SetName("Np")
        second.GetPointData().AddArray(values)
        return loaded

    monkeypatch.setattr(qp, "_vpm_load_timestep", loader)
    v = open_viewer().ready()
    v.set(geom_field="Np")
    first, second = v.blade_mappers
    assert first.GetScalarVisibility() and first.GetScalarMode() == 4  # cell field data
    assert not second.GetScalarVisibility()
    assert points(v.geom_color)[0][0] == first.GetInput().GetCellData().GetArray("Np").GetRange(0)[0]


# ---- step files that read as nothing ----


class Unreadable(list):
    """The paths given to the rebound readers, in order; the files they pick (all by default) read as nothing."""

    def __init__(self, qp, monkeypatch):
        super().__init__()
        self.qp, self.monkeypatch = qp, monkeypatch

    def rebind(self, reader, picks=lambda path: True):
        real = getattr(self.qp, reader)

        def read(path):
            self.append(path)
            return None if picks(path) else real(path)

        self.monkeypatch.setattr(self.qp, reader, read)


@pytest.fixture
def unreadable(qp, monkeypatch):
    return Unreadable(qp, monkeypatch)


@pytest.mark.parametrize("reader", ["_vpm_read_xmf", "_vpm_read_vtk"])
def test_each_unreadable_file_is_named_once_when_its_step_loads(qp, open_viewer, vpm_case, unreadable, capsys,
                                                                 reader):
    unreadable.rebind(reader)
    v = open_viewer().ready()
    for idx in [1, 2, 3, 4, 0, 2]:
        v.set(timestep_idx=idx)
    key = {"_vpm_read_xmf": ("pfield", "staticpfield", "fdom"), "_vpm_read_vtk": ("geometry",)}[reader]
    every_file = [path for entry in qp._vpm_discover_timesteps(vpm_case) for k in key
                  for path in (entry[k] if k == "geometry" else [entry[k]]) if path]
    assert sorted(unreadable) == sorted(every_file)  # each read once: the steps stay cached
    lines = capsys.readouterr().out.splitlines()
    assert lines == ["[vpm_trame_view] discovered 5 timesteps (steps 0..10)"] + [
        f"[vpm_trame_view] could not read {path}" for path in unreadable]


@pytest.mark.parametrize("readers, shown_blades", [
    ({"_vpm_read_xmf"}, [1, 1]),
    ({"_vpm_read_vtk"}, [0, 0]),
    ({"_vpm_read_xmf", "_vpm_read_vtk"}, [0, 0]),
    ({"Blade2"}, [1, 0]),
], ids=["particles and fields", "blades", "everything", "one blade"])
def test_unreadable_files_leave_the_rest_drawn_without_complaint_at_any_render(open_viewer, unreadable, capfd,
                                                                               readers, shown_blades):
    """Every step still shows (label and all) and renders with VTK silent; the blades that read are drawn."""
    for reader in readers - {"Blade2"}:
        unreadable.rebind(reader)
    if "Blade2" in readers:
        unreadable.rebind("_vpm_read_vtk", lambda path: "Blade2" in path)
    v = open_viewer().ready()
    v.set(show_glyphs=True, show_points=True, show_vorticity=True, geom_field="Lift")
    capfd.readouterr()
    for idx, step in enumerate(STEPS):
        v.set(timestep_idx=idx)
        for _ in range(3):
            v.render_window.Render()
        assert "connections" not in capfd.readouterr().err
        assert v.state.timestep_label == f"step {step} / 10"
        assert [b.GetVisibility() for b in v.blades] == shown_blades
    v.set(timestep_idx=0, show_glyphs=False, show_points=False, show_vorticity=False)
    v.renderer.ResetCamera()
    assert (window_pixels(v.render_window, 120, 90) != 255).any() == any(shown_blades)
