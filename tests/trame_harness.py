"""Runs a trame viewer in-process on a fresh trame server whose start only records how it was called."""

import sys

import trame.ui.vuetify3
import trame_server.core
from trame.app import core as trame_app


class ViewerRun:
    """What one viewer call built: its server, the start call, the loaded triples and the page layout."""

    def __init__(self):
        self.server = None
        self.start_kwargs = None
        self.argv_at_start = None
        self.triples = []
        self.layouts = []
        self.view_updates = 0
        self.pushed_cameras = []
        self.ready = False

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
    run = run_viewer.last = ViewerRun()
    monkeypatch.setattr(trame_app, "AVAILABLE_SERVERS", {})
    monkeypatch.setattr(sys, "argv", ["viewer-program"])

    def start(server, **start_kwargs):
        run.server, run.start_kwargs, run.argv_at_start = server, start_kwargs, list(sys.argv)

    monkeypatch.setattr(trame_server.core.Server, "start", start)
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
