"""The sample case is what a newcomer first sees: its parts must fit together."""

import os

import numpy as np
import pytest

import cases


def section_heights(surface, y, xs):
    """Lower and upper z of the surface's section by the plane at span position y, at each x."""
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkCommonDataModel import vtkPlane
    from vtkmodules.vtkFiltersCore import vtkCutter

    plane = vtkPlane()
    plane.SetOrigin(0.0, y, 0.0)
    plane.SetNormal(0.0, 1.0, 0.0)
    cutter = vtkCutter()
    cutter.SetInputData(surface)
    cutter.SetCutFunction(plane)
    cutter.Update()
    section = cutter.GetOutput()
    points = vtk_to_numpy(section.GetPoints().GetData())
    lines = vtk_to_numpy(section.GetLines().GetConnectivityArray()).reshape(-1, 2)
    a, b = points[lines[:, 0]], points[lines[:, 1]]
    heights = []
    for x in xs:
        crossing = (a[:, 0] - x) * (b[:, 0] - x) <= 0.0
        t = (x - a[crossing, 0]) / (b[crossing, 0] - a[crossing, 0])
        z = a[crossing, 2] + t * (b[crossing, 2] - a[crossing, 2])
        heights.append((z.min(), z.max()))
    return np.array(heights)


@pytest.mark.parametrize("write_case", [cases.aircraft_case, cases.wing_case], ids=["aircraft", "wing"])
def test_every_wingbox_node_lies_within_its_wing(qp, tmp_path, write_case):
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkIOGeometry import vtkSTLReader

    case = write_case(tmp_path)
    reader = vtkSTLReader()
    reader.SetFileName(os.path.join(case, "wing.stl"))
    reader.Update()
    nodes = vtk_to_numpy(qp.read_bdf(os.path.join(case, "wingbox.bdf")).GetPoints().GetData())
    for y in np.unique(nodes[:, 1]):
        at_y = nodes[nodes[:, 1] == y]
        lower, upper = section_heights(reader.GetOutput(), y, at_y[:, 0]).T
        assert ((lower < at_y[:, 2]) & (at_y[:, 2] < upper)).all(), f"wingbox nodes outside the wing at y = {y}"
