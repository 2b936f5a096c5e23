"""The plane-section walk on a surface of about 10^6 cells: native against the walk written with NumPy on whole
arrays, side by side, with the literal element-by-element walk (tests/section_reference.py) beside it.

The walk (decoding the cut's lines, ranking the polylines, building the arrays) is timed on one cut made
beforehand: the Python versions walk it directly; the module's call is given stand-in reader, cutter and stripper
classes (through sys.modules, where it imports them) whose output is that cut, so its time is the walk plus the
call's few pipeline calls. The whole call, reading and cutting included, is timed as well. Every round the sides'
arrays are compared in full. One thread on every side but VTK's filters, which both sides share.
"""

import contextlib
import os
import sys
import tempfile
import types

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "examples"))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests"))

import quorvex_plot as qp  # noqa: E402
from timing import NO_SLOWER, compare, faster  # noqa: E402
from vtkmodules.util.numpy_support import vtk_to_numpy  # noqa: E402
from sample_case import aircraft_surface, write_vtp  # noqa: E402
from section_reference import cut_section, walk_section  # noqa: E402


class _Stage:
    """Any pipeline call is accepted and does nothing; the output is the prepared cut."""

    output = None

    def __getattr__(self, name):
        return lambda *args: None

    def GetOutput(self):
        return self.output

    def GetErrorCode(self):
        return 0  # the module checks that its reader succeeded


@contextlib.contextmanager
def prepared_cut(section):
    stage = type("Stage", (_Stage,), {"output": section})
    stand_ins = {
        "vtkmodules.vtkIOXML": {"vtkXMLPolyDataReader": stage},
        "vtkmodules.vtkFiltersCore": {"vtkCellDataToPointData": stage, "vtkCutter": stage, "vtkStripper": stage},
        "vtkmodules.vtkCommonDataModel": {"vtkPlane": stage},
    }
    saved = {name: sys.modules.get(name) for name in stand_ins}
    try:
        for name, classes in stand_ins.items():
            module = types.ModuleType(name)
            module.__dict__.update(classes)
            sys.modules[name] = module
        yield
    finally:
        sys.modules.update(saved)


def vectorised_walk(section, array_name="p", keep_most_upstream_component=False):
    """The walk as a good engineer writes it with NumPy: the cut's arrays taken whole, one slice per polyline for
    the ranking keys, the chosen polyline's points, values and distances by whole-array operations."""
    points = vtk_to_numpy(section.GetPoints().GetData()).astype(np.float64)
    lines = section.GetLines()
    offsets = vtk_to_numpy(lines.GetOffsetsArray())
    ids = vtk_to_numpy(lines.GetConnectivityArray())
    best_key, best = None, None
    for start, stop in zip(offsets[:-1], offsets[1:]):
        if stop - start < 2:
            continue
        line = points[ids[start:stop]]
        low, high = line.min(axis=0), line.max(axis=0)
        x_range, y_range = float(high[0] - low[0]), float(high[1] - low[1])
        key = ((-float(low[0]), x_range, int(stop - start)) if keep_most_upstream_component else
               (x_range / max(y_range, 1e-12), x_range, int(stop - start)))
        if best_key is None or key > best_key:  # the first of equal keys, as max() keeps it
            best_key, best = key, ids[start:stop]
    chosen = points[best]
    data = vtk_to_numpy(section.GetPointData().GetArray(array_name))[best].astype(np.float64)
    if data.ndim == 1:
        values = data
    else:  # the magnitude, its squares added in component order as the literal walk adds them
        values = data[:, 0] * data[:, 0]
        for k in range(1, data.shape[1]):
            values = values + data[:, k] * data[:, k]
        values = np.sqrt(values)
    distance = np.zeros(len(chosen))
    if len(chosen) >= 2:
        distance[1:] = np.cumsum(np.linalg.norm(chosen[1:] - chosen[:-1], axis=1))
    return {"points": chosen, "x": chosen[:, 0], "y": chosen[:, 1], "z": chosen[:, 2], "values": values,
            "s": distance}


def main():
    with tempfile.TemporaryDirectory() as tmp:
        surface = aircraft_surface(resolution=24)
        path = write_vtp(os.path.join(tmp, "boundary.vtp"), surface)
        print(f"surface: {surface.GetNumberOfCells()} cells, {surface.GetNumberOfPoints()} points")
        cuts = [("wing station y = 1.5, upstream", [0.0, 1.5, 0.0], [0.0, 1.0, 0.0], True),
                ("waterline z = 0 (fuselage and wing)", [0.0, 0.0, 0.0], [0.0, 0.0, 1.0], False)]
        for label, origin, normal, upstream in cuts:
            section = cut_section(path, origin, normal)

            def native_walk():
                with prepared_cut(section):
                    return qp.extract_sectional_data("cut", origin, normal, "p", upstream)

            print(f"{label}: cut of {section.GetNumberOfPoints()} points in {section.GetNumberOfLines()} lines")
            compare(f"  walk, {label}", 51, native_walk, lambda: vectorised_walk(section, "p", upstream), faster(5),
                    same_arrays, "NumPy")
            compare("  beside it, the literal element-by-element walk", 21, native_walk,
                    lambda: walk_section(section, "p", upstream), None, same_arrays, "literal Python")
            compare(f"  whole call, {label}, reading and cutting included (plain: VTK pipeline, NumPy walk)", 3,
                    lambda: qp.extract_sectional_data(path, origin, normal, "p", upstream),
                    lambda: vectorised_walk(cut_section(path, origin, normal), "p", upstream), NO_SLOWER,
                    same_arrays, "plain Python")


def same_arrays(result, other):
    """The same keys and, under each, the same array bit for bit."""
    return list(result) == list(other) and all(
        result[k].dtype == other[k].dtype and np.array_equal(result[k], other[k]) for k in other)


if __name__ == "__main__":
    main()
