"""Small synthetic inputs for the tests, written with the real VTK writers (see examples/sample_case.py)."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))

import sample_case  # noqa: E402
from sample_case import polydata, write_bdf, write_stl, write_vtp  # noqa: E402,F401


def aircraft_case(case_dir):
    """The sample aircraft case: VTK/boundary.vtp, aircraft.stl, wing.stl, wingbox.bdf."""
    return sample_case.write_aircraft_case(str(case_dir))


def wing_case(case_dir):
    """The sample wing case: VTK/boundary.vtp, wing.stl, constant/triSurface/wing.stl, wingbox.bdf."""
    return sample_case.write_wing_case(str(case_dir))


def airfoil_case(case_dir):
    """The sample 2-D airfoil case: VTK/boundary.vtp."""
    return sample_case.write_airfoil_case(str(case_dir))


def quad_strip(x0, x1, y0, y1, z=0.0, n=4):
    """Points and quads of a flat strip in the plane z, n quads along x."""
    xs = np.linspace(x0, x1, n + 1)
    points = np.array([(x, y, z) for y in (y0, y1) for x in xs], dtype=float)
    quads = [(i, i + 1, n + 2 + i, n + 1 + i) for i in range(n)]
    return points, quads


def box(x0, x1, y0, y1, z0, z1):
    """Points and quads of a closed box (8 points, 6 faces)."""
    points = np.array([(x, y, z) for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)], dtype=float)
    faces = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    return points, faces


def surface_file(path, parts, point_arrays=None, cell_arrays=None):
    """Writes one .vtp of several (points, polys) parts; arrays are functions of the points (point arrays) or of
    the part index per cell (cell arrays)."""
    points, polys, part_of_cell = [], [], []
    count = 0
    for index, (pts, cells) in enumerate(parts):
        points.append(np.asarray(pts, dtype=float))
        polys.append(np.asarray(cells, dtype=np.int64) + count)
        part_of_cell.append(np.full(len(cells), index))
        count += len(pts)
    points = np.concatenate(points)
    part_of_cell = np.concatenate(part_of_cell)
    point_values = {name: fn(points) for name, fn in (point_arrays or {}).items()}
    cell_values = {name: fn(part_of_cell) for name, fn in (cell_arrays or {}).items()}
    return write_vtp(str(path), polydata(points, polys, point_values, cell_values))
