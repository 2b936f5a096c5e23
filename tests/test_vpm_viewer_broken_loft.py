"""The VPM viewer started on a case with one broken blade loft among good ones, in a process of its own: fed to
the scene, a loft whose cells name points it does not have (or, in the 5.1 layout, whose offsets run past its
connectivity) crashed the interpreter at start-up, before any page was open. The viewer starts, every step
shows with the good blades drawn, and the broken file is named once each time its step loads."""

import json
import os
import subprocess
import sys

import pytest

BROKEN_STEP = 0  # loaded at start-up
BROKEN_BLADE = 2


def break_loft(path, kind):
    """Rewrites the loft at `path` through VTK's legacy writer (the 5.1 layout, every array kept), then breaks one
    number: the first point id moved far past the points, or the last offset run past the connectivity."""
    from vtkmodules.vtkIOLegacy import vtkPolyDataReader, vtkPolyDataWriter

    reader = vtkPolyDataReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.ReadAllVectorsOn()
    reader.Update()
    loft = reader.GetOutput()
    writer = vtkPolyDataWriter()
    writer.SetInputData(loft)
    writer.SetFileName(path)
    assert writer.Write() == 1
    with open(path) as handle:
        text = handle.read()
    assert text.startswith("# vtk DataFile Version 5.1\n")
    offsets, rest = text.split("CONNECTIVITY vtktypeint64\n", 1)
    if kind == "cell naming a missing point":
        first_id, rest = rest.split(" ", 1)
        rest = f"{2**40 + int(first_id)} {rest}"
    else:
        head, values = offsets.rsplit("OFFSETS vtktypeint64\n", 1)
        values = values.split()
        values[-1] = str(int(values[-1]) + 4)
        offsets = head + "OFFSETS vtktypeint64\n" + " ".join(values) + "\n"
    with open(path, "w") as handle:
        handle.write(offsets + "CONNECTIVITY vtktypeint64\n" + rest)


def run_viewer(case_dir, kind):
    """Starts the viewer on the case (the start recorded, not served) with one loft broken, walks every step and
    back to the first with a cache of one step, the blades coloured, rendering each, and prints what it saw as JSON."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import cases
    import quorvex_plot as qp
    from trame_harness import VpmViewer, record_made, record_starts

    cases.vpm_case(case_dir)
    steps = qp._vpm_discover_timesteps(case_dir)
    (broken,) = [path for path in steps[BROKEN_STEP]["geometry"] if f"Blade{BROKEN_BLADE}_" in path]
    break_loft(broken, kind)

    monkeypatch = pytest.MonkeyPatch()
    starts = record_starts(monkeypatch, "viewer-program")
    made = record_made(monkeypatch)
    loaded = []
    load = qp._vpm_load_timestep

    def recording(ts_entry):
        loaded.append(ts_entry["step"])
        return load(ts_entry)

    monkeypatch.setattr(qp, "_vpm_load_timestep", recording)
    qp.vpm_trame_view(case_dir, cache_size=1)
    v = VpmViewer(made).ready()
    v.set(geom_field="Lift")  # the blades coloured over the range of those that read
    shown = []
    for idx in [*range(len(steps)), 0]:
        v.set(timestep_idx=idx)
        v.render_window.Render()
        shown.append({"label": v.state.timestep_label,
                      "cells": [b.GetMapper().GetInput().GetNumberOfCells() if b.GetVisibility() else None
                                for b in v.blades]})
    sys.stdout.flush()
    print(json.dumps({"started": len(starts), "broken": broken, "loaded": loaded, "shown": shown,
                      "steps": [entry["step"] for entry in steps]}))


@pytest.mark.parametrize("kind", ["cell naming a missing point", "offsets past the connectivity"])
def test_viewer_survives_a_broken_blade_loft(tmp_path, kind):
    done = subprocess.run([sys.executable, __file__, str(tmp_path / "case"), kind], capture_output=True, text=True,
                          errors="replace", timeout=600, env=dict(os.environ, MPLBACKEND="Agg"))
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    *printed, last = done.stdout.splitlines()
    seen = json.loads(last)
    assert seen["started"] == 1
    steps, broken = seen["steps"], seen["broken"]
    assert [s["label"] for s in seen["shown"]] == [f"step {step} / {steps[-1]}" for step in [*steps, steps[0]]]
    for step, shown in zip([*steps, steps[0]], seen["shown"]):
        good = [cells for blade, cells in enumerate(shown["cells"], 1) if step != BROKEN_STEP or blade != BROKEN_BLADE]
        assert all(cells for cells in good), (step, shown)  # drawn, with their cells
        assert len(shown["cells"]) == 2 and (step != BROKEN_STEP or shown["cells"][BROKEN_BLADE - 1] is None)
    reports = [line for line in printed if "could not read" in line]
    assert reports == [f"[vpm_trame_view] could not read {broken}"] * seen["loaded"].count(BROKEN_STEP)
    assert seen["loaded"].count(BROKEN_STEP) >= 2  # at start-up and again after the walk


if __name__ == "__main__":
    run_viewer(*sys.argv[1:])
