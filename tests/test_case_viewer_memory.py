"""A case viewer started and left many times in one process keeps no scene alive."""

import asyncio
import ctypes
import gc
import os

import pytest
import trame_client.widgets.core
import trame_vtk.modules.vtk

from cases import plate_file
from trame_harness import run_viewer

RUNS = 200


def resident_bytes():
    """Resident memory once the C heap has handed its free pages back: trame's VTK helper releases a
    viewer's render window only when the next viewer replaces it, and the heap would otherwise keep the
    holes that leaves as resident pages."""
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def live_contexts():
    return sum(1 for o in gc.get_objects() if type(o).__name__ == "context" and type(o).__module__ == "quorvex_plot")


def test_viewers_started_and_left_hold_memory_steady(qp, tmp_path):
    surface = str(plate_file(tmp_path / "plate.vtp"))

    async def no_pause(delay):
        pass

    def start_and_leave():
        with pytest.MonkeyPatch.context() as monkeypatch:
            run = run_viewer(monkeypatch, qp, [surface, surface], default_field="p")
            run.change()  # every handler once, as the server does when it becomes ready
            run.change(camera_view="x+", visible_1=False, opacity=0.5, representation="Mesh", field_association="cell")
            monkeypatch.setattr(asyncio, "sleep", no_pause)
            [task] = run.ctrl.on_client_connected.task_funcs
            asyncio.run(task())
        run_viewer.last = None

    for _ in range(20):  # imports, first allocations, trame's own caches
        start_and_leave()
    gc.collect()
    before = resident_bytes()
    for _ in range(RUNS - 20):
        start_and_leave()
    gc.collect()
    growth = resident_bytes() - before
    print(f"\nresident memory growth over {RUNS - 20} viewers: {growth / 2**20:.1f} MiB")
    # trame's widget context and its VTK helper registry remember the server of the last page built; past
    # them nothing holds a viewer
    trame_client.widgets.core.HTML_CTX._server = None
    trame_vtk.modules.vtk.HELPERS_PER_SERVER.clear()
    gc.collect()
    assert live_contexts() == 0
    assert growth < 32 * 2**20  # a scene kept alive holds an off-screen window: megabytes per viewer
