"""Reads one file in a fresh process, under an address-space limit and a timeout, with this module's reader or
with the bare VTK reader it wraps, and reports how the process ended and what it read.

    report = read_in_process("ours", "xmf", path)   # or "bare"
    report["outcome"]  # "read", "none", "error" (a Python exception), "exit", "signal" or "hung"

The fuzzers hold our reads against bare VTK's: ours must never crash or hang, and must read every file bare VTK
reads soundly (ending normally, no error reported) to the same summary.
"""

import hashlib
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Enough for the interpreter, VTK and a few hundred MB of data; far below the machine.
DEFAULT_LIMIT = 3 << 30
DEFAULT_TIMEOUT = 60.0


def _array_summary(array):
    from vtkmodules.util.numpy_support import vtk_to_numpy

    values = vtk_to_numpy(array)
    return [array.GetNumberOfComponents(), array.GetNumberOfTuples(),
            hashlib.sha1(values.tobytes()).hexdigest()[:16]]


def summary(out):
    """What a read gave, for comparing two reads: class, sizes, and a digest of points and of every array."""
    from vtkmodules.util.numpy_support import vtk_to_numpy

    if out is None:
        return None
    if out.IsA("vtkMultiBlockDataSet"):  # returned as the reader gives it
        return {"class": out.GetClassName(), "points": 0, "cells": 0, "PointData": {}, "CellData": {},
                "blocks": [summary(leaf) for leaf in _leaves(out)]}
    # No points is no points, whether a reader left them unset or empty (a deep copy makes them empty).
    has_points = hasattr(out, "GetPoints") and out.GetPoints() is not None and out.GetNumberOfPoints()
    points = out.GetPoints().GetData() if has_points else None
    report = {"class": out.GetClassName(), "points": out.GetNumberOfPoints(), "cells": out.GetNumberOfCells(),
              "coordinates": _array_summary(points) if points is not None else None}
    if out.IsA("vtkUnstructuredGrid") and out.GetCells() is not None and out.GetNumberOfCells():
        ids = vtk_to_numpy(out.GetCells().GetConnectivityArray())
        report["largest id"] = int(ids.max()) if ids.size else -1
    for kind in ("PointData", "CellData"):
        data = getattr(out, "Get" + kind)()
        report[kind] = {data.GetArrayName(i) or "": _array_summary(data.GetArray(i))
                        for i in range(data.GetNumberOfArrays()) if data.GetArray(i) is not None}
    return report


def _leaves(out):
    from vtkmodules.vtkCommonDataModel import vtkMultiBlockDataSet

    if isinstance(out, vtkMultiBlockDataSet):
        return [leaf for i in range(out.GetNumberOfBlocks()) for leaf in _leaves(out.GetBlock(i))]
    return [] if out is None else [out]


def first_dataset(out):
    """The dataset the VPM step reader gives of a reader's output: the first, however deep collections nest it."""
    return next(iter(_leaves(out)), None)


def _every_step_sound(reader):
    """Whether each time step of the file reads with every block consistent (the step read first included)."""
    from vtkmodules.vtkCommonExecutionModel import vtkStreamingDemandDrivenPipeline

    info = reader.GetOutputInformation(0)
    key = vtkStreamingDemandDrivenPipeline.TIME_STEPS()
    times = list(info.Get(key)) if info.Has(key) else []
    sound = all(consistent(summary(leaf)) for leaf in _leaves(reader.GetOutput()))
    for t in times:
        reader.UpdateTimeStep(t)
        sound = sound and all(consistent(summary(leaf)) for leaf in _leaves(reader.GetOutput()))
    return sound


STRUCTURED_TOPOLOGIES = {"2DSMESH", "3DSMESH", "2DRECTMESH", "3DRECTMESH", "2DCORECTMESH", "3DCORECTMESH"}


def _read_without_extent(path):
    """Whether bare VTK reads the file's grid without its extent: the domain's only grid is a temporal collection
    whose first grid is one too, down to a structured grid. It then crashes on node attributes, and reads one
    point of a grid without them."""
    from lxml import etree

    def temporal(grid):
        return ((grid.get("GridType") or "").upper() in ("COLLECTION", "TREE")
                and (grid.get("CollectionType") or "").strip().upper() == "TEMPORAL")

    try:
        tree = etree.parse(path)
        tree.xinclude()
    except (etree.Error, OSError):
        return False
    domain = tree.getroot().find("Domain")
    grids = [] if domain is None else domain.findall("Grid")
    if len(grids) != 1:
        return False
    grid, depth = grids[0], 0
    while grid is not None and temporal(grid):
        grid, depth = grid.find("Grid"), depth + 1
    topology = None if grid is None else grid.find("Topology")
    kind = "" if topology is None else topology.get("TopologyType") or topology.get("Type") or ""
    return depth >= 2 and kind.upper() in STRUCTURED_TOPOLOGIES


def bare_xmf_reader(path):
    """VTK's XDMF reader updated on `path` as the VPM step reader sets it up (every array and grid selected),
    without its check."""
    from vtkmodules.vtkIOXdmf2 import vtkXdmfReader

    reader = vtkXdmfReader()
    reader.SetFileName(path)
    reader.UpdateInformation()
    for kind in ("PointArray", "CellArray", "Grid"):
        for i in range(getattr(reader, f"GetNumberOf{kind}s")()):
            getattr(reader, f"Set{kind}Status")(getattr(reader, f"Get{kind}Name")(i), 1)
    reader.Update()
    return reader


def _read_bare_xmf(path):
    """The XDMF read of the VPM step reader, without its check; every step and block is then read too, and
    whether all are sound is reported."""
    reader = bare_xmf_reader(path)
    out = first_dataset(reader.GetOutput())
    if out is not None:  # kept as read, before the other steps are
        copy = out.NewInstance()
        copy.DeepCopy(out)
        out = copy
    return out, _every_step_sound(reader) and not _read_without_extent(path)


def _read_ours(kind, path):
    import quorvex_plot

    return {"xmf": quorvex_plot._vpm_read_xmf, "vtk": quorvex_plot._vpm_read_vtk}[kind](path)


BARE_READERS = {"xmf": _read_bare_xmf}
REPORTERS = {}


def register_reporter(kind, report):
    """Lets another fuzzer read its own kind of file its own way: `report(which, path)` reads `path` as `which`
    ("ours" or "bare") and returns what came of it as a JSON-able dict, which the parent gets with outcome
    "read"."""
    REPORTERS[kind] = report


def _child(which, kind, path):
    if kind in REPORTERS:
        print(json.dumps({"outcome": "read", **REPORTERS[kind](which, path)}))
        return
    whole = True
    try:
        if which == "bare":
            out = BARE_READERS[kind](path)
            if isinstance(out, tuple):
                out, whole = out
        else:
            out = _read_ours(kind, path)
    except Exception as error:  # noqa: BLE001 - reported, not hidden
        print(json.dumps({"outcome": "error", "error": f"{type(error).__name__}: {error}"[:500]}))
        return
    print(json.dumps({"outcome": "none" if out is None else "read", "summary": summary(out), "whole": whole}))


def _limit(limit_bytes):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return apply


def _child_env():
    """This process's environment for a child, its PYTHONPATH made absolute: a child may run in another
    folder, where a relative entry (the README's `build`) leads nowhere."""
    paths = [HERE] + [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=os.pathsep.join(paths))


def require_module():
    """Stops the fuzzer with one message, before any file is read, when the module does not import in a child
    (run from another folder, as the reads are): every read would otherwise count as a crash of ours."""
    done = subprocess.run([sys.executable, "-c", "import quorvex_plot"], capture_output=True, text=True,
                          errors="replace", env=_child_env(), cwd=tempfile.gettempdir())
    if done.returncode != 0:
        why = (done.stderr.strip().splitlines() or [f"exit code {done.returncode}"])[-1]
        sys.exit(f"quorvex_plot does not import in a child process ({why}); build it and name its folder in "
                 f"PYTHONPATH (now {os.environ.get('PYTHONPATH', '')!r})")


def read_in_process(which, kind, path, limit_bytes=DEFAULT_LIMIT, timeout=DEFAULT_TIMEOUT, module=None,
                    cwd=None):
    """Reads `path` in a new interpreter with `which` ("ours" or "bare") reader of `kind` ("xmf", or a kind a
    fuzzer registered in `module`, a file importing this one that hands `--child` arguments to main_child).
    Returns a dict with "outcome", "stderr" (its tail) and, by outcome, "summary", "error", "code" or
    "signal", or what a registered reporter returned."""
    script = module or os.path.abspath(__file__)
    try:
        done = subprocess.run([sys.executable, script, "--child", which, kind, path], capture_output=True,
                              text=True, errors="replace", timeout=timeout, env=_child_env(), cwd=cwd,
                              preexec_fn=_limit(limit_bytes))
    except subprocess.TimeoutExpired:
        return {"outcome": "hung"}
    stderr = done.stderr[-2000:]
    if done.returncode < 0:
        return {"outcome": "signal", "signal": signal.Signals(-done.returncode).name, "stderr": stderr}
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        return {"outcome": "exit", "code": done.returncode, "stderr": stderr}
    report = json.loads(lines[-1])
    report["vtk_error"] = "ERR|" in done.stderr or "ERROR" in done.stderr
    report["stderr"] = stderr
    return report


def crashed(report):
    return report["outcome"] in ("signal", "exit", "hung")


def consistent(summary):
    """Every point array has a tuple per point, every cell array one per cell, and cells name only points
    there are."""
    return (all(array[1] == summary["points"] for array in summary["PointData"].values())
            and all(array[1] == summary["cells"] for array in summary["CellData"].values())
            and summary.get("largest id", -1) < summary["points"])


def read_soundly(report):
    """A read that ended normally with a consistent dataset and no error reported by the toolkit."""
    return (report["outcome"] == "read" and not report.get("vtk_error") and report.get("whole", True)
            and consistent(report["summary"]))


def main_child(argv):
    """The entry of a child process: `--child which kind path`."""
    _, which, kind, path = argv
    _child(which, kind, path)


if __name__ == "__main__" and sys.argv[1:2] == ["--child"]:
    main_child(sys.argv[1:])
