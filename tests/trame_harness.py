"""Runs the trame viewers in-process: real trame state, controller and layout, real VTK objects, fresh trame
servers whose start only records how it was called."""

import importlib
import sys
import weakref

import pytest
import trame.ui.vuetify3
import trame_server.core
from trame.app import core as trame_app


class Starts(list):
    """The keyword arguments of each server start, in order; the server and argument vector of the last. The
    server is held weakly: a test may look for it to go."""

    server = staticmethod(lambda: None)
    argv = None


def record_starts(monkeypatch, program):
    """Fresh trame servers, an argument vector of the program's name alone, and a start that only records."""
    starts = Starts()
    monkeypatch.setattr(trame_app, "AVAILABLE_SERVERS", {})
    monkeypatch.setattr(sys, "argv", [program])

    def start(server, **kwargs):
        starts.append(kwargs)
        starts.server, starts.argv = weakref.ref(server), list(sys.argv)

    monkeypatch.setattr(trame_server.core.Server, "start", start)
    return starts


@pytest.fixture
def started(monkeypatch):
    return record_starts(monkeypatch, "viewer-test")


# Classes whose instances the tests look at, recorded in creation order.
SPIED = {
    "vtkmodules.vtkRenderingCore": ["vtkActor", "vtkColorTransferFunction", "vtkDataSetMapper", "vtkPolyDataMapper",
                                    "vtkRenderer", "vtkRenderWindow", "vtkVolume", "vtkVolumeProperty"],
    "vtkmodules.vtkFiltersCore": ["vtkGlyph3D", "vtkResampleToImage"],
    "vtkmodules.vtkCommonDataModel": ["vtkPiecewiseFunction"],
    "vtkmodules.vtkInteractionWidgets": ["vtkScalarBarWidget"],
    "vtkmodules.vtkRenderingAnnotation": ["vtkScalarBarActor"],
}


@pytest.fixture
def made(monkeypatch):
    """The instances of the spied classes made from here on, by class name."""
    return record_made(monkeypatch)


def record_made(monkeypatch):
    """The instances of the spied classes made from here on, by class name."""
    made = {}
    for module_name, names in SPIED.items():
        module = importlib.import_module(module_name)
        for name in names:
            cls = getattr(module, name)

            def record(*args, _cls=cls, _name=name):
                obj = _cls(*args)
                made.setdefault(_name, []).append(obj)
                return obj

            monkeypatch.setattr(module, name, record)
    return made


class VpmViewer:
    """One VPM viewer call's server and the scene objects it built, by role."""

    def __init__(self, made):
        from trame.app import get_server

        self.server = get_server()
        self.state, self.ctrl = self.server.state, self.server.controller
        actors = made["vtkActor"]
        self.actor_particles, self.actor_points, self.blades = actors[0], actors[1], actors[2:]
        self.gamma_color, self.vol_color, self.geom_color = made["vtkColorTransferFunction"]
        self.glyph = made["vtkGlyph3D"][0]
        self.mapper_particles = made["vtkPolyDataMapper"][0]
        self.blade_mappers = made["vtkDataSetMapper"]
        self.resampler = made["vtkResampleToImage"][0]
        self.vol_opacity = made["vtkPiecewiseFunction"][0]
        self.vol_property = made["vtkVolumeProperty"][0]
        self.volume = made["vtkVolume"][0]
        self.widgets = made["vtkScalarBarWidget"]
        self.bar_geom = made["vtkScalarBarActor"][2]
        self.renderer = made["vtkRenderer"][0]
        self.render_window = made["vtkRenderWindow"][0]

    def ready(self):
        """What the server does when it is ready: flush the initial state, which runs every handler once."""
        self.state.ready()
        return self

    def set(self, **values):
        with self.state:
            for key, value in values.items():
                self.state[key] = value

    def playback_task(self):
        (task,) = self.ctrl.on_server_ready.task_funcs
        return task

    def camera_task(self):
        (task,) = self.ctrl.on_client_connected.task_funcs
        return task


def window_pixels(render_window, width, height):
    """The window rendered off screen at that size, as RGB rows from the top down."""
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkRenderingCore import vtkWindowToImageFilter

    render_window.SetSize(width, height)
    render_window.Render()
    grab = vtkWindowToImageFilter()
    grab.SetInput(render_window)
    grab.ReadFrontBufferOff()
    grab.Update()
    rgb = vtk_to_numpy(grab.GetOutput().GetPointData().GetScalars()).reshape(height, width, -1)
    return rgb[::-1, :, :3].astype(int)


class ViewerRun:
    """What one viewer call built: its server, the start call, the loaded triples and the page layout."""

    def __init__(self, starts):
        self.starts = starts
        self.triples = []
        self.layouts = []
        self.view_updates = 0
        self.pushed_cameras = []
        self.ready = False

    @property
    def server(self):
        return self.starts.server()

    @property
    def start_kwargs(self):
        return self.starts[-1] if self.starts else None

    @property
    def argv_at_start(self):
        return self.starts.argv

    @property
    def state(self):
        return self.server.state

    @property
    def ctrl(self):
        return self.server.controller

    def handlers(self, key):
        return [function for function, _ in self.state._change_callbacks.get(key, [])]

    def record_view_calls(self):
        """Replaces the view's controller entries by counters (the page bound them to the view widget)."""

        def view_update(**_):
            self.view_updates += 1

        def view_push_camera(camera=None, **_):
            self.pushed_cameras.append((camera.GetPosition(), camera.GetViewUp(), camera.GetFocalPoint()))

        self.ctrl.view_update = view_update
        self.ctrl.view_push_camera = view_push_camera

    def change(self, **values):
        """Sets state keys and flushes as the running server does; the first flush runs every handler with
        the initial state, as trame does when its server becomes ready."""
        if not self.ready:
            self.ready = True
            self.state.ready()
        for key, value in values.items():
            self.state[key] = value
        self.state.flush()


def run_viewer(monkeypatch, qp, *args, **kwargs):
    """Calls qp.general_trame_view(*args, **kwargs) on a fresh server and returns its ViewerRun (the run
    so far when the call raises: `run_viewer.last`)."""
    run = run_viewer.last = ViewerRun(record_starts(monkeypatch, "viewer-program"))
    load = qp.load_trame_actor

    def load_trame_actor(path):
        run.triples.append((path, load(path)))
        return run.triples[-1][1]

    monkeypatch.setattr(qp, "load_trame_actor", load_trame_actor)

    class Layout(trame.ui.vuetify3.SinglePageLayout):
        def __init__(self, *a, **k):
            super().__init__(*a, **k)
            run.layouts.append(self)

    monkeypatch.setattr(trame.ui.vuetify3, "SinglePageLayout", Layout)
    assert qp.general_trame_view(*args, **kwargs) is None
    run.record_view_calls()
    return run
