"""The VPM viewer started, in a process of its own, on a case whose XDMF steps nest their grids in collections:
particles in spatial collections three deep (as multi-block writers lay them out) stopped it at start-up with an
AttributeError, and a vorticity field two temporal collections deep crashed the interpreter. Every step shows
as it does when the same grids stand alone."""

import glob
import json
import os
import resource
import subprocess
import sys

import pytest


def run_viewer(case_dir, nested):
    """Starts the viewer on the sample case (the start recorded, not served), walks every step, and prints as JSON
    what each shows: the particles drawn and the range of the vorticity volume."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import cases
    import quorvex_plot as qp
    from trame_harness import VpmViewer, record_made, record_starts

    cases.vpm_case(case_dir)
    if nested == "nested":
        for pattern, kind, depth in [("solution/solution_*pfield.*.xmf", "Spatial", 3),
                                     ("solution-fdom/solution_fdom.*.xmf", "Temporal", 2)]:
            for path in glob.glob(os.path.join(case_dir, pattern)):
                cases.nest_in_collections(path, kind, depth)
    steps = qp._vpm_discover_timesteps(case_dir)
    monkeypatch = pytest.MonkeyPatch()
    starts = record_starts(monkeypatch, "viewer-program")
    made = record_made(monkeypatch)
    qp.vpm_trame_view(case_dir)
    v = VpmViewer(made).ready()
    v.set(show_glyphs=True, show_vorticity=True)
    shown = []
    for idx in range(len(steps)):
        v.set(timestep_idx=idx)
        v.render_window.Render()
        particles = v.glyph.GetInput()
        shown.append({"label": v.state.timestep_label,
                      "particles": particles.GetNumberOfPoints() if v.actor_particles.GetVisibility() else None,
                      "volume": list(v.resampler.GetOutput().GetPointData().GetArray("magW").GetRange())
                      if v.volume.GetVisibility() else None})
    sys.stdout.flush()
    print(json.dumps({"started": len(starts), "shown": shown}))


# Room for the interpreter, VTK, trame and the renderer; a crash that corrupts sizes fails rather than swaps.
ADDRESS_SPACE = 8 << 30


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def viewer_sees(case_dir, nested):
    done = subprocess.run([sys.executable, __file__, str(case_dir), nested], capture_output=True, text=True,
                          errors="replace", timeout=600, env=dict(os.environ, MPLBACKEND="Agg"),
                          preexec_fn=limit_address_space)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    return json.loads(done.stdout.splitlines()[-1])


def test_viewer_shows_steps_nested_in_collections(tmp_path):
    nested, flat = viewer_sees(tmp_path / "nested", "nested"), viewer_sees(tmp_path / "flat", "flat")
    assert nested["started"] == 1
    assert nested == flat
    assert any(step["particles"] for step in flat["shown"]) and any(step["volume"] for step in flat["shown"])


if __name__ == "__main__":
    run_viewer(*sys.argv[1:])
