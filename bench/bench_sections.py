"""The plane-section walk on a surface of about 10^6 cells: native against NumPy and Python loops, side by side.

The walk (decoding the cut's lines, ranking the polylines, building the arrays) is timed on one cut made
beforehand: the Python version walks it directly; the module's call is given stand-in reader, cutter and stripper
classes (through sys.modules, where it imports them) whose output is that cut, so its time is the walk plus the
call's few pipeline calls. The whole call, reading and cutting included, is timed as well.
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
from timing import machine_load, side_by_side  # noqa: E402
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

            load = machine_load()
            walk = side_by_side(5, native_walk, lambda: walk_section(section, "p", upstream), same=same_arrays)
            call = side_by_side(3, lambda: qp.extract_sectional_data(path, origin, normal, "p", upstream),
                                lambda: walk_section(cut_section(path, origin, normal), "p", upstream), same=same_arrays)
            print(f"{label}: cut of {section.GetNumberOfPoints()} points in {section.GetNumberOfLines()} lines, "
                  f"chosen polyline of {len(walk.results[0]['x'])} (identical arrays); {load}, after: {machine_load()}")
            print(f"  walk: NumPy/Python loops {walk.second * 1e3:8.2f} ms, native {walk.first * 1e3:8.3f} ms, "
                  f"Python/native {walk.ratios()}")
            print(f"  whole call: Python pipeline + walk {call.second * 1e3:8.1f} ms, module {call.first * 1e3:8.1f} ms, "
                  f"Python/module {call.ratios()}")


def same_arrays(result, other):
    return all(np.array_equal(result[k], other[k]) for k in other)


if __name__ == "__main__":
    main()
