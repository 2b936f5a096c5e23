"""Writes a small synthetic but realistic case directory: the inputs every driver reads.

Every driver reads "VTK/boundary.vtp" by default, but airfoil, aircraft and wing drivers need different surfaces,
so the case holds one sub-case per family (pass it as `case_dir`):

    <case>/                 aircraft case (the default): VTK/boundary.vtp, aircraft.stl, wing.stl, wingbox.bdf
    <case>/aircraft/        the same aircraft case
    <case>/wing/            wing case: VTK/boundary.vtp, wing.stl, constant/triSurface/wing.stl, wingbox.bdf
    <case>/airfoil/         2-D airfoil case: VTK/boundary.vtp (airfoil wall, front and back planes)
    <case>/vpm/             VPM rotor case: per-step particle, vorticity-field and blade-loft files

Surfaces carry the cell array "patchID" and the point arrays "p" (gauge pressure in Pa, so
Cp = (p - FREESTREAM_PRESSURE) / DYNAMIC_PRESSURE) and "U" (velocity, m/s). Lengths are in metres:
the airfoil has chord 1 at z = 0 spanning y 0..0.01; the wing has chord 1, leading edge at x = 0 and span 3;
the aircraft has a 6 m fuselage and a 6.4 m wing span. Each writer takes `resolution` (default 1): cell counts
grow with its square (resolution 24 gives an aircraft surface of about 10^6 cells).

The top-level case also holds the solver log (log_simulation.txt), the optimiser logs (opt_IPOPT.txt,
opt_SNOPT_summary.txt), the optimisation history (OptView.hst, read by the stand-in quorvex_base in
examples/support) and its scaling report.

The VPM case is a two-bladed rotor of radius 1 m turning about z, written as a vortex-particle solver leaves it:
solution/solution_pfield.<step>.xmf (wake particles with "Gamma", "sigma" and "vol"),
solution/solution_staticpfield.<step>.xmf (bound particles on the blades),
solution/solution_Rotor_Blade<k>_loft.<step>.vtk (legacy surfaces carrying the blade arrays) and
solution-fdom/solution_fdom.<step>.xmf (vorticity "W" and velocity "U" on a regular grid). VPM_STEPS lists which
files each step has and how its number is spelt: steps 3 and 5 to 9 are missing, step 0 has no vorticity field and
step 10 has no particles.
"""

import json
import math
import os
import sys

import numpy as np

FREESTREAM_VELOCITY = 50.0
FREESTREAM_PRESSURE = 0.0
DYNAMIC_PRESSURE = 0.5 * 1.225 * FREESTREAM_VELOCITY**2
AIRFOIL_SPAN = 0.01
WING_SPAN = 3.0
# The aircraft's wing: tapered, swept and set below the fuselage axis; its wingbox follows it.
AIRCRAFT_SEMI_SPAN = 3.2
AIRCRAFT_WING_Z0 = -0.05
# The wingbox's depth as a share of its wing's thickness: the box stands inside the skin, clear of the facets
# that stand a little inside the wing's true contour.
WINGBOX_DEPTH = 0.9

# patchID values
AIRCRAFT_PATCHES = {"fuselage": 0, "wing": 1, "horizontal_tail": 2, "vertical_tail": 3}
WING_PATCHES = {"wing": 0, "tip": 1}
AIRFOIL_PATCHES = {"airfoil": 0, "front": 1, "back": 2}


# ---------------------------------------------------------------- generic writers


def polydata(points, polys, point_arrays=None, cell_arrays=None):
    """vtkPolyData from an (n, 3) point array and polygons (a list of id sequences or of (m, k) id arrays)."""
    from vtkmodules.util import numpy_support
    from vtkmodules.vtkCommonCore import vtkPoints
    from vtkmodules.vtkCommonDataModel import vtkCellArray, vtkPolyData

    blocks = [np.asarray(block, dtype=np.int64) for block in polys]
    blocks = [b.reshape(1, -1) if b.ndim == 1 else b for b in blocks]
    sizes = np.concatenate([np.full(len(b), b.shape[1], dtype=np.int64) for b in blocks]) if blocks else []
    offsets = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
    connectivity = np.concatenate([b.ravel() for b in blocks]) if blocks else np.zeros(0, np.int64)

    vtk_points = vtkPoints()
    vtk_points.SetData(numpy_support.numpy_to_vtk(np.ascontiguousarray(points, dtype=np.float64), deep=True))
    cells = vtkCellArray()
    cells.SetData(numpy_support.numpy_to_vtkIdTypeArray(offsets, deep=True),
                  numpy_support.numpy_to_vtkIdTypeArray(connectivity, deep=True))
    surface = vtkPolyData()
    surface.SetPoints(vtk_points)
    surface.SetPolys(cells)
    for arrays, data in ((point_arrays, surface.GetPointData()), (cell_arrays, surface.GetCellData())):
        for name, values in (arrays or {}).items():
            values = np.asarray(values)
            array = numpy_support.numpy_to_vtk(np.ascontiguousarray(values), deep=True)
            array.SetName(name)
            data.AddArray(array)
    return surface


def write_vtp(path, surface):
    from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter

    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    writer = vtkXMLPolyDataWriter()
    writer.SetFileName(str(path))
    writer.SetInputData(surface)
    if writer.Write() != 1:
        raise OSError(f"could not write {path}")
    return str(path)


def write_stl(path, surface):
    """Triangulated geometry only: STL keeps no arrays."""
    from vtkmodules.vtkFiltersCore import vtkTriangleFilter
    from vtkmodules.vtkIOGeometry import vtkSTLWriter

    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    triangles = vtkTriangleFilter()
    triangles.SetInputData(surface)
    writer = vtkSTLWriter()
    writer.SetFileName(str(path))
    writer.SetFileTypeToBinary()
    writer.SetInputConnection(triangles.GetOutputPort())
    if writer.Write() != 1:
        raise OSError(f"could not write {path}")
    return str(path)


def _field(value, width=8):
    """One small-field entry: blank, an integer, or a real with as many decimals as fit."""
    if value is None:
        return " " * width
    if not isinstance(value, float):
        return str(value).ljust(width)
    for decimals in range(width - 3, -1, -1):
        text = f"{value:.{decimals}f}"
        if len(text) < width:  # a blank between fields keeps the file readable
            break
    return (text if "." in text else text + ".").ljust(width)


def write_bdf(path, grids, elements, title="quorvex_plot sample wingbox"):
    """Small-field Nastran bulk data.

    `grids`: {node id: (x, y, z)}; `elements`: list of (card, element id, property id, node ids), a node id None
    writing a blank field (an omitted mid-side node of CQUAD8/CTRIA6).
    """
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    lines = [f"$ {title}", "SOL 101", "CEND", "BEGIN BULK",
             "PSHELL  1       1       .002    1",
             "MAT1    1       7.+10           .33     2800."]
    for node, (x, y, z) in grids.items():
        lines.append("GRID    " + _field(node) + _field(None) + "".join(_field(float(v)) for v in (x, y, z)))
    for card, eid, pid, nodes in elements:
        fields = [_field(eid), _field(pid)] + [_field(n) for n in nodes]
        # eight fields per line, continuation lines start with a blank name field
        first, rest = fields[:8], fields[8:]
        lines.append(card.ljust(8) + "".join(first))
        while rest:
            lines.append(" " * 8 + "".join(rest[:8]))
            rest = rest[8:]
    lines.append("ENDDATA")
    with open(path, "w", encoding="ascii") as handle:
        handle.write("\n".join(line.rstrip() for line in lines) + "\n")
    return str(path)


# ---------------------------------------------------------------- geometry


def naca4(n, camber=0.02, camber_pos=0.4, thickness=0.12):
    """Closed NACA 4-digit contour of n points: trailing edge, upper surface, leading edge, lower surface.

    Returns (xc, zc, upper): chord fraction, height over chord and whether the point lies on the upper side.
    """
    half = n // 2
    beta = np.linspace(0.0, np.pi, half + 1)
    xc = 0.5 * (1.0 - np.cos(beta))  # cosine spacing, 0 at the leading edge
    yt = 5 * thickness * (0.2969 * np.sqrt(xc) - 0.1260 * xc - 0.3516 * xc**2 + 0.2843 * xc**3 - 0.1036 * xc**4)
    yt[-1] = 0.0  # closed trailing edge
    if camber > 0:
        fore = xc < camber_pos
        yc = np.where(fore, camber / camber_pos**2 * (2 * camber_pos * xc - xc**2),
                      camber / (1 - camber_pos) ** 2 * (1 - 2 * camber_pos + 2 * camber_pos * xc - xc**2))
    else:
        yc = np.zeros_like(xc)
    upper_x, upper_z = xc[::-1], (yc + yt)[::-1]  # trailing edge to leading edge
    lower_x, lower_z = xc[1:-1], (yc - yt)[1:-1]  # after the leading edge, up to the trailing edge (shared)
    x = np.concatenate([upper_x, lower_x])
    z = np.concatenate([upper_z, lower_z])
    upper = np.concatenate([np.ones(half + 1, bool), np.zeros(half - 1, bool)])
    return x, z, upper


def airfoil_cp(xc, upper):
    """A smooth pressure-coefficient distribution: stagnation at the leading edge, suction on the upper side."""
    recovery = np.exp(-xc / 0.01)
    far = np.where(upper, -1.2 * (1.0 - xc) + 0.15, -0.3 * (1.0 - xc) + 0.15)
    return recovery + (1.0 - recovery) * far


def loft_quads(rings, closed=True):
    """Quads joining consecutive rings of m points each (ring k occupies ids k*m .. k*m+m-1)."""
    count, m = rings
    k = np.arange(count - 1)[:, None]
    i = np.arange(m if closed else m - 1)[None, :]
    j = (i + 1) % m
    quads = np.stack([k * m + i, k * m + j, (k + 1) * m + j, (k + 1) * m + i], axis=-1)
    return quads.reshape(-1, 4)


def cap_triangles(first_id, m, centre_id, reverse=False):
    i = np.arange(m)
    j = (i + 1) % m
    a, b = (j, i) if reverse else (i, j)
    return np.stack([np.full(m, centre_id), first_id + a, first_id + b], axis=-1)


def aircraft_wing_chord(s):
    return 1.2 - 0.6 * abs(s) / AIRCRAFT_SEMI_SPAN


def aircraft_wing_leading_edge(s):
    return 2.0 + 0.3 * abs(s) / AIRCRAFT_SEMI_SPAN


class Surface:
    """Collects patches into one surface with "patchID", "p" and "U"."""

    def __init__(self):
        self.points, self.polys, self.patch_ids, self.cp = [], [], [], []
        self.count = 0

    def add(self, points, polys, patch_id, cp):
        for block in polys:
            self.polys.append(np.asarray(block) + self.count)
            self.patch_ids.append(np.full(len(block), patch_id, dtype=np.int32))
        self.points.append(np.asarray(points, dtype=np.float64))
        self.cp.append(np.asarray(cp, dtype=np.float64))
        self.count += len(points)

    def polydata(self):
        points = np.concatenate(self.points)
        cp = np.concatenate(self.cp)
        speed = FREESTREAM_VELOCITY * np.sqrt(np.clip(1.0 - cp, 0.0, None))
        velocity = np.stack([speed, np.zeros_like(speed), 0.05 * speed], axis=-1)
        return polydata(points, self.polys,
                        point_arrays={"p": FREESTREAM_PRESSURE + DYNAMIC_PRESSURE * cp, "U": velocity},
                        cell_arrays={"patchID": np.concatenate(self.patch_ids)})


def lifting_surface(stations, chord, x_le, n_chord, thickness=0.12, camber=0.02, vertical=False, z0=0.0):
    """Points, quads, Cp and ring size of a lofted wing through `stations` (span coordinates), open at both ends.

    Sections lie in x-z (span along y) or, for a fin, in x-y (span along z).
    """
    xc, zc, upper = naca4(n_chord, camber=camber, thickness=thickness)
    rings = []
    cps = []
    for s in stations:
        c, x0 = chord(s), x_le(s)
        if vertical:
            rings.append(np.stack([x0 + c * xc, c * zc, np.full_like(xc, s)], axis=-1))
        else:
            rings.append(np.stack([x0 + c * xc, np.full_like(xc, s), z0 + c * zc], axis=-1))
        load = np.sqrt(np.clip(1.0 - (s / max(abs(stations[0]), abs(stations[-1]))) ** 2, 0.05, None))
        cps.append(1.0 + load * (airfoil_cp(xc, upper) - 1.0) if camber else airfoil_cp(xc, upper) * 0.4)
    points = np.concatenate(rings)
    cp = np.concatenate(cps)
    m = len(xc)
    quads = loft_quads((len(stations), m))
    return points, quads, cp, m


def _with_caps(points, quads, cp, m, cap_ends):
    """Adds a centre point and a triangle fan on each requested end ring: (ring 0 or -1, reversed winding)."""
    rings = len(points) // m
    polys, extra_points, extra_cp = [quads], [], []
    for ring, reverse in cap_ends:
        first = (ring % rings) * m
        extra_points.append(points[first:first + m].mean(axis=0))
        extra_cp.append(cp[first:first + m].mean())
        polys.append(cap_triangles(first, m, len(points) + len(extra_points) - 1, reverse))
    return np.concatenate([points, np.array(extra_points)]), polys, np.concatenate([cp, extra_cp])


def aircraft_surface(resolution=1):
    """A light-aircraft surface: fuselage, wing, horizontal and vertical tail as patches (about 1900 cells)."""
    r = max(int(resolution), 1)
    surface = Surface()

    # fuselage: a body of revolution along x, closed by a pole at each end
    length, radius = 6.0, 0.28
    n_axial, n_circ = 24 * r, 16 * r
    t = 0.5 * (1.0 - np.cos(np.linspace(0.0, np.pi, n_axial + 2)[1:-1]))
    ring_r = radius * np.sin(np.pi * t) ** 0.6 * (1.0 - 0.25 * t)
    phi = np.linspace(0.0, 2 * np.pi, n_circ, endpoint=False)
    xs = np.repeat(length * t, n_circ)
    ys = (ring_r[:, None] * np.cos(phi)[None, :]).ravel()
    zs = (ring_r[:, None] * np.sin(phi)[None, :]).ravel()
    points = np.stack([xs, ys, zs], axis=-1)
    quads = loft_quads((n_axial, n_circ))
    nose, tail = len(points), len(points) + 1
    points = np.vstack([points, [[0.0, 0.0, 0.0], [length, 0.0, 0.0]]])
    cp = np.exp(-(points[:, 0]) / 0.3) - 0.1 * (1.0 - np.exp(-(points[:, 0]) / 0.3))
    polys = [quads, cap_triangles(0, n_circ, nose, reverse=True),
             cap_triangles((n_axial - 1) * n_circ, n_circ, tail)]
    surface.add(points, polys, AIRCRAFT_PATCHES["fuselage"], cp)

    # wing: tapered and swept, through the fuselage from tip to tip
    stations = AIRCRAFT_SEMI_SPAN * np.sin(np.linspace(-0.5 * np.pi, 0.5 * np.pi, 24 * r + 1))
    pts, quads, cp, m = lifting_surface(stations, aircraft_wing_chord, aircraft_wing_leading_edge, 40 * r,
                                        z0=AIRCRAFT_WING_Z0)
    pts, polys, cp = _with_caps(pts, quads, cp, m, [(0, True), (-1, False)])
    surface.add(pts, polys, AIRCRAFT_PATCHES["wing"], cp)

    # horizontal tail
    stations = 1.0 * np.sin(np.linspace(-0.5 * np.pi, 0.5 * np.pi, 10 * r + 1))
    pts, quads, cp, m = lifting_surface(stations, lambda s: 0.6 - 0.2 * abs(s), lambda s: 5.0 + 0.15 * abs(s),
                                        24 * r, thickness=0.10, camber=0.0, z0=0.05)
    pts, polys, cp = _with_caps(pts, quads, cp, m, [(0, True), (-1, False)])
    surface.add(pts, polys, AIRCRAFT_PATCHES["horizontal_tail"], cp)

    # vertical tail: from inside the fuselage up to z = 1.1
    stations = np.linspace(0.1, 1.1, 8 * r + 1)
    pts, quads, cp, m = lifting_surface(stations, lambda s: 0.8 - 0.35 * s, lambda s: 4.9 + 0.35 * s,
                                        24 * r, thickness=0.10, camber=0.0, vertical=True)
    pts, polys, cp = _with_caps(pts, quads, cp, m, [(-1, False)])
    surface.add(pts, polys, AIRCRAFT_PATCHES["vertical_tail"], cp)
    return surface.polydata()


def wing_surface(resolution=1, span=WING_SPAN):
    """A rectangular wing of chord 1 from the symmetry plane y = 0 to the tip y = span (about 1000 cells)."""
    r = max(int(resolution), 1)
    surface = Surface()
    stations = span * np.sin(np.linspace(0.0, 0.5 * np.pi, 24 * r + 1))
    pts, quads, cp, m = lifting_surface(stations, lambda s: 1.0, lambda s: 0.0, 40 * r)
    surface.add(pts, [quads], WING_PATCHES["wing"], cp)
    tip = pts[-m:]
    centre = tip.mean(axis=0)
    surface.add(np.vstack([tip, centre]), [cap_triangles(0, m, m)], WING_PATCHES["tip"],
                np.append(cp[-m:], cp[-m:].mean()))
    return surface.polydata()


def airfoil_surface(resolution=1, span=AIRFOIL_SPAN, outer_radius=5.0):
    """A 2-D airfoil case's boundary: the airfoil wall and the front and back planes of an O-grid (about 2600 cells)."""
    r = max(int(resolution), 1)
    n_contour, n_layers = 80 * r, 16 * r
    xc, zc, upper = naca4(n_contour)
    m = len(xc)
    surface = Surface()
    cp_wall = airfoil_cp(xc, upper)

    wall = np.concatenate([np.stack([xc, np.full(m, y), zc], axis=-1) for y in (0.0, span)])
    surface.add(wall, [loft_quads((2, m))], AIRFOIL_PATCHES["airfoil"], np.tile(cp_wall, 2))

    # O-grid layers from the wall to a circle around mid-chord, geometrically stretched
    grow = 1.2 ** (1.0 / r)
    t = np.cumsum(np.concatenate([[0.0], grow ** np.arange(n_layers)]))
    t /= t[-1]
    arc = np.concatenate([[0.0], np.cumsum(np.hypot(np.diff(xc), np.diff(zc)))])
    angle = 2.0 * np.pi * arc / (arc[-1] + np.hypot(xc[-1] - xc[0], zc[-1] - zc[0]))
    outer = np.stack([0.5 + outer_radius * np.cos(angle), outer_radius * np.sin(angle)], axis=-1)
    inner = np.stack([xc, zc], axis=-1)
    layers = inner[None] + t[:, None, None] * (outer - inner)[None]
    cp_layers = (cp_wall[None] * (1.0 - t[:, None]) ** 6).ravel()
    for name, y in (("front", 0.0), ("back", span)):
        pts = np.concatenate([np.stack([lay[:, 0], np.full(m, y), lay[:, 1]], axis=-1) for lay in layers])
        quads = loft_quads((n_layers + 1, m))
        surface.add(pts, [quads if name == "front" else quads[:, ::-1]], AIRFOIL_PATCHES[name], cp_layers)
    return surface.polydata()


def wingbox(resolution=1, span=2.9, chord=lambda y: 1.0, x_le=lambda y: 0.0, z0=0.0, spars=(0.2, 0.65)):
    """Nodes and shell elements of a two-spar wingbox with ribs: CQUAD4 skins and spars, CTRIA3 ribs and one
    CQUAD8 rib panel at the root, inside the wing of `lifting_surface` with the same chord, leading edge and
    vertical offset `z0`. Returns (grids, elements) for `write_bdf`."""
    r = max(int(resolution), 1)
    n_x, n_y = 4 * r, 12 * r
    grids = {}
    elements = []
    node = 1

    contour_x, contour_z, contour_upper = naca4(400, thickness=0.12 * WINGBOX_DEPTH)  # the wings are 12 % thick

    def height(xc, upper):
        side = contour_upper if upper else ~contour_upper
        order = np.argsort(contour_x[side])
        return np.interp(xc, contour_x[side][order], contour_z[side][order])

    xcs = np.linspace(spars[0], spars[1], n_x + 1)
    ys = np.linspace(0.0, span, n_y + 1)
    ids = {}
    for j, y in enumerate(ys):
        c, x0 = chord(y), x_le(y)
        for i, xc in enumerate(xcs):
            for k, upper in enumerate((True, False)):
                grids[node] = (x0 + c * xc, y, z0 + c * height(xc, upper))
                ids[i, j, k] = node
                node += 1
    eid = 1
    for k in (0, 1):  # skins
        for j in range(n_y):
            for i in range(n_x):
                q = [ids[i, j, k], ids[i + 1, j, k], ids[i + 1, j + 1, k], ids[i, j + 1, k]]
                elements.append(("CQUAD4", eid, 1, q))
                eid += 1
    for i in (0, n_x):  # spar webs
        for j in range(n_y):
            elements.append(("CQUAD4", eid, 1, [ids[i, j, 0], ids[i, j + 1, 0], ids[i, j + 1, 1], ids[i, j, 1]]))
            eid += 1
    for j in range(1, n_y + 1, 3 if n_y > 3 else 1):  # ribs, each panel split into two triangles
        for i in range(n_x):
            a, b, c_, d = ids[i, j, 0], ids[i + 1, j, 0], ids[i + 1, j, 1], ids[i, j, 1]
            elements.append(("CTRIA3", eid, 1, [a, b, c_]))
            elements.append(("CTRIA3", eid + 1, 1, [a, c_, d]))
            eid += 2
    # root rib: one quadratic panel per bay, mid-side nodes added
    for i in range(n_x):
        corners = [ids[i, 0, 0], ids[i + 1, 0, 0], ids[i + 1, 0, 1], ids[i, 0, 1]]
        mids = []
        for a, b in zip(corners, corners[1:] + corners[:1]):
            grids[node] = tuple(0.5 * (np.array(grids[a]) + np.array(grids[b])))
            mids.append(node)
            node += 1
        elements.append(("CQUAD8", eid, 1, corners + mids))
        eid += 1
    return grids, elements


# ---------------------------------------------------------------- case writers


def write_aircraft_case(case_dir, resolution=1):
    """VTK/boundary.vtp, aircraft.stl, wing.stl and wingbox.bdf of the aircraft."""
    surface = aircraft_surface(resolution)
    write_vtp(os.path.join(case_dir, "VTK", "boundary.vtp"), surface)
    write_stl(os.path.join(case_dir, "aircraft.stl"), surface)
    write_stl(os.path.join(case_dir, "wing.stl"), _patch(surface, AIRCRAFT_PATCHES["wing"]))
    grids, elements = wingbox(resolution, span=3.0, chord=aircraft_wing_chord, x_le=aircraft_wing_leading_edge,
                              z0=AIRCRAFT_WING_Z0)
    write_bdf(os.path.join(case_dir, "wingbox.bdf"), grids, elements)
    return case_dir


def write_wing_case(case_dir, resolution=1):
    """VTK/boundary.vtp, wing.stl, constant/triSurface/wing.stl and wingbox.bdf of a rectangular wing."""
    surface = wing_surface(resolution)
    write_vtp(os.path.join(case_dir, "VTK", "boundary.vtp"), surface)
    write_stl(os.path.join(case_dir, "wing.stl"), surface)
    write_stl(os.path.join(case_dir, "constant", "triSurface", "wing.stl"), surface)
    write_bdf(os.path.join(case_dir, "wingbox.bdf"), *wingbox(resolution))
    return case_dir


def write_airfoil_case(case_dir, resolution=1):
    """VTK/boundary.vtp of a 2-D airfoil case."""
    write_vtp(os.path.join(case_dir, "VTK", "boundary.vtp"), airfoil_surface(resolution))
    return case_dir


def write_airfoil_designs(case_dir, resolution=1):
    """VTK/boundary_baseline.vtp and VTK/boundary_optimized.vtp: one airfoil case before and after an
    optimisation that halved the upper-side suction."""
    from vtkmodules.util import numpy_support

    baseline = airfoil_surface(resolution)
    write_vtp(os.path.join(case_dir, "VTK", "boundary_baseline.vtp"), baseline)
    p = numpy_support.vtk_to_numpy(baseline.GetPointData().GetArray("p"))
    optimized = numpy_support.numpy_to_vtk(np.where(p < 0.0, 0.5 * p, p), deep=True)
    optimized.SetName("p")
    baseline.GetPointData().AddArray(optimized)
    write_vtp(os.path.join(case_dir, "VTK", "boundary_optimized.vtp"), baseline)
    return case_dir


# ---------------------------------------------------------------- VPM case

# Blade arrays of the loft files, by association and kind.
BLADE_POINT_SCALARS = ("roR", "mu", "cd")
BLADE_POINT_VECTORS = ("CCBInflow", "GlobInflow")
BLADE_CELL_SCALARS = ("Gamma", "Np", "Tp")
BLADE_CELL_VECTORS = ("DistributedLoad", "Lift", "Drag", "RadialForce")
ROTOR_RADIUS = 1.0
N_BLADES = 2

# step: the number as spelt in each kind of file name, None where the step has no such file.
VPM_STEPS = {
    0: {"pfield": "0", "staticpfield": "0", "fdom": None, "loft": "0"},
    1: {"pfield": "1", "staticpfield": None, "fdom": None, "loft": "1"},
    2: {"pfield": "02", "staticpfield": "2", "fdom": "002", "loft": "2"},
    4: {"pfield": "4", "staticpfield": None, "fdom": "4", "loft": "04"},
    10: {"pfield": None, "staticpfield": None, "fdom": "010", "loft": "10"},
}


def xdmf_particles(name, points, point_arrays=None, cell_arrays=None):
    """An XDMF grid of particles: one poly-vertex per point; arrays of one value (scalar) or three (vector) per
    particle, given by name."""
    return {"name": name, "points": np.asarray(points, dtype=np.float64),
            "point_arrays": point_arrays or {}, "cell_arrays": cell_arrays or {}}


def xdmf_image(name, origin, spacing, shape, point_arrays=None):
    """An XDMF grid of shape (nx, ny, nz) points from `origin` by `spacing`; point arrays in x-fastest order."""
    return {"name": name, "origin": origin, "spacing": spacing, "shape": shape,
            "point_arrays": point_arrays or {}, "cell_arrays": {}}


def write_xdmf(path, grids, heavy_data=False):
    """XDMF 2 of one or more grids (xdmf_particles, xdmf_image) under one domain; several grids read as a
    multiblock data set. The numbers stand in the file itself, or with `heavy_data` in raw little-endian files
    beside it (fast to read for large clouds)."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    stem = os.path.splitext(os.path.basename(path))[0]
    heavy_files = []

    def data_item(values):
        values = np.asarray(values)
        precision = 4 if values.dtype == np.float32 else 8
        dims = " ".join(str(d) for d in values.shape)
        head = f'<DataItem Dimensions="{dims}" NumberType="Float" Precision="{precision}"'
        if not heavy_data:
            return head + ' Format="XML">' + " ".join(map(repr, values.ravel().tolist())) + "</DataItem>"
        name = f"{stem}.{len(heavy_files)}.bin"
        heavy_files.append(name)
        values.astype(values.dtype.newbyteorder("<")).tofile(os.path.join(os.path.dirname(path), name))
        return head + f' Format="Binary" Endian="Little">{name}</DataItem>'

    def attributes(arrays, center, shape):
        out = []
        for name, values in arrays.items():
            values = np.asarray(values)
            kind = "Scalar" if values.ndim == 1 else "Vector"
            values = values.reshape(shape + values.shape[1:]) if shape else values
            out.append(f'<Attribute Name="{name}" AttributeType="{kind}" Center="{center}">'
                       + data_item(values) + "</Attribute>")
        return out

    lines = ['<?xml version="1.0" ?>', '<Xdmf Version="2.0">', "<Domain>"]
    for grid in grids:
        lines.append(f'<Grid Name="{grid["name"]}" GridType="Uniform">')
        if "points" in grid:
            n = len(grid["points"])
            lines.append(f'<Topology TopologyType="Polyvertex" NumberOfElements="{n}" NodesPerElement="1"/>')
            lines.append('<Geometry GeometryType="XYZ">' + data_item(grid["points"]) + "</Geometry>")
            shape = None
        else:
            shape = tuple(reversed(grid["shape"]))  # XDMF lists z, y, x
            lines.append('<Topology TopologyType="3DCoRectMesh" Dimensions="{} {} {}"/>'.format(*shape))
            lines.append('<Geometry GeometryType="ORIGIN_DXDYDZ">' + data_item(np.array(grid["origin"][::-1]))
                         + data_item(np.array(grid["spacing"][::-1])) + "</Geometry>")
        lines += attributes(grid["point_arrays"], "Node", shape)
        lines += attributes(grid["cell_arrays"], "Cell", None)
        lines.append("</Grid>")
    lines += ["</Domain>", "</Xdmf>"]
    with open(path, "w", encoding="ascii") as handle:
        handle.write("\n".join(lines) + "\n")
    return str(path)


def write_legacy_polydata(path, points, polys, point_arrays=None, cell_arrays=None):
    """ASCII legacy VTK poly data in which every array is a SCALARS or VECTORS section of its own, as solvers
    write them (VTK's writer would keep only the active ones as such)."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    points = np.asarray(points, dtype=np.float64)
    lines = ["# vtk DataFile Version 4.2", "quorvex_plot sample loft", "ASCII", "DATASET POLYDATA",
             f"POINTS {len(points)} double"]
    lines += [" ".join(map(repr, p)) for p in points.tolist()]
    lines.append(f"POLYGONS {len(polys)} {sum(len(p) + 1 for p in polys)}")
    lines += [" ".join(str(int(i)) for i in [len(p), *p]) for p in polys]
    for section, count, arrays in (("POINT_DATA", len(points), point_arrays), ("CELL_DATA", len(polys), cell_arrays)):
        if not arrays:
            continue
        lines.append(f"{section} {count}")
        for name, values in arrays.items():
            values = np.asarray(values, dtype=np.float64)
            if values.ndim == 1:
                lines += [f"SCALARS {name} double 1", "LOOKUP_TABLE default"]
                lines += [repr(v) for v in values.tolist()]
            else:
                lines.append(f"VECTORS {name} double")
                lines += [" ".join(map(repr, v)) for v in values.tolist()]
    with open(path, "w", encoding="ascii") as handle:
        handle.write("\n".join(lines) + "\n")
    return str(path)


def _blade_frame(blade, step):
    """Azimuth of a blade at a step: the rotor turns 20 degrees per step."""
    return 2.0 * np.pi * blade / N_BLADES + np.radians(20.0 * step)


def blade_loft(blade, step, n_span=8, n_chord=3):
    """Points, quads and arrays of one blade's loft surface: a twisted strip from 0.2 R to R."""
    r = ROTOR_RADIUS * np.linspace(0.2, 1.0, n_span)
    s = np.linspace(-0.5, 0.5, n_chord)
    chord = 0.12 * (1.2 - 0.5 * r / ROTOR_RADIUS)
    twist = np.radians(18.0 - 12.0 * r / ROTOR_RADIUS)
    psi = _blade_frame(blade, step)
    radial, tangent = np.array([np.cos(psi), np.sin(psi), 0.0]), np.array([-np.sin(psi), np.cos(psi), 0.0])
    along = s[None, :] * chord[:, None]  # chordwise offset, (span, chord)
    points = (r[:, None, None] * radial + (along * np.cos(twist)[:, None])[..., None] * tangent
              + (along * np.sin(twist)[:, None])[..., None] * np.array([0.0, 0.0, 1.0])).reshape(-1, 3)
    quads = [(k * n_chord + i, k * n_chord + i + 1, (k + 1) * n_chord + i + 1, (k + 1) * n_chord + i)
             for k in range(n_span - 1) for i in range(n_chord - 1)]
    ror = np.repeat(r / ROTOR_RADIUS, n_chord)
    speed = 60.0 * ror + 1.0 + 0.1 * step
    inflow = np.stack([0.05 * speed, -speed, np.full_like(speed, -4.0)], axis=-1)
    point_arrays = {"roR": ror, "mu": 0.02 * ror * (1.0 + 0.01 * step), "cd": 0.01 + 0.004 * ror**2,
                    "CCBInflow": inflow, "GlobInflow": inflow + np.array([0.0, 0.0, -1.0])}
    centre = np.array([0.5 * (ror[q[0]] + ror[q[3]]) for q in quads])
    gamma = 1.5 * np.sqrt(np.clip(1.0 - centre**2, 0.0, None)) * centre * (1.0 + 0.05 * step)
    normal_force, tangential_force = 40.0 * gamma, 6.0 * gamma
    lift = np.stack([np.zeros_like(gamma), 0.2 * normal_force, normal_force], axis=-1)
    drag = np.stack([tangential_force, np.zeros_like(gamma), np.zeros_like(gamma)], axis=-1)
    cell_arrays = {"Gamma": gamma, "Np": normal_force, "Tp": tangential_force, "DistributedLoad": lift + drag,
                   "Lift": lift, "Drag": drag, "RadialForce": np.stack([0.3 * gamma, 0.0 * gamma, 0.0 * gamma], axis=-1)}
    return points, quads, point_arrays, cell_arrays


def wake_particles(step, per_turn=12):
    """Points and arrays of the wake: particles shed from each blade tip, one ring of helix per earlier step."""
    ages = np.arange(1, (step + 1) * per_turn // 2 + 1) / per_turn
    points, gammas = [], []
    for blade in range(N_BLADES):
        psi = _blade_frame(blade, step) - 2.0 * np.pi * ages
        radius = ROTOR_RADIUS * (1.0 - 0.1 * (1.0 - np.exp(-3.0 * ages)))
        points.append(np.stack([radius * np.cos(psi), radius * np.sin(psi), -0.4 * ages], axis=-1))
        strength = 0.02 * (1.0 + np.exp(-2.0 * ages))  # young vortices are the strongest
        gammas.append(strength[:, None] * np.stack([np.sin(psi), -np.cos(psi), np.full_like(psi, -0.1)], axis=-1))
    points, gamma = np.concatenate(points), np.concatenate(gammas)
    sigma = np.full(len(points), 0.05)
    return points, {"Gamma": gamma, "sigma": sigma, "vol": 4.0 / 3.0 * np.pi * sigma**3}


def bound_particles(step, per_blade=6):
    """Points and arrays of the bound particles: along each blade's quarter chord."""
    r = ROTOR_RADIUS * np.linspace(0.25, 0.95, per_blade)
    points, gammas = [], []
    for blade in range(N_BLADES):
        psi = _blade_frame(blade, step)
        points.append(np.stack([r * np.cos(psi), r * np.sin(psi), np.zeros_like(r)], axis=-1))
        gammas.append(0.05 * np.stack([np.cos(psi) * r, np.sin(psi) * r, np.zeros_like(r)], axis=-1))
    points, gamma = np.concatenate(points), np.concatenate(gammas)
    return points, {"Gamma": gamma, "sigma": np.full(len(points), 0.03)}


def vorticity_field(step, n=9):
    """The vorticity "W" of the tip-vortex ring below the rotor and a velocity "U", on n^3 points."""
    lo, hi = np.array([-1.4, -1.4, -1.2]), np.array([1.4, 1.4, 0.4])
    spacing = (hi - lo) / (n - 1)
    z, y, x = np.meshgrid(*(lo[i] + spacing[i] * np.arange(n) for i in (2, 1, 0)), indexing="ij")
    x, y, z = x.ravel(), y.ravel(), z.ravel()  # x fastest
    rho = np.hypot(x, y)
    ring_z = -0.3 - 0.05 * step
    core = np.exp(-((rho - 0.9 * ROTOR_RADIUS) ** 2 + (z - ring_z) ** 2) / 0.08)
    azimuth = np.stack([-y, x, np.zeros_like(x)], axis=-1) / np.maximum(rho, 1e-9)[:, None]
    w = 30.0 * core[:, None] * azimuth
    u = np.stack([np.zeros_like(x), np.zeros_like(x), -8.0 * np.exp(-(rho / ROTOR_RADIUS) ** 4)], axis=-1)
    return xdmf_image("fdom", tuple(lo), tuple(spacing), (n, n, n), {"W": w, "U": u})


def write_vpm_case(case_dir):
    """The VPM steps of VPM_STEPS under `case_dir`/solution and `case_dir`/solution-fdom."""
    solution, fdom = os.path.join(case_dir, "solution"), os.path.join(case_dir, "solution-fdom")
    for step, names in VPM_STEPS.items():
        if names["pfield"] is not None:
            points, arrays = wake_particles(step)
            write_xdmf(os.path.join(solution, f"solution_pfield.{names['pfield']}.xmf"),
                       [xdmf_particles("pfield", points, arrays)])
        if names["staticpfield"] is not None:
            points, arrays = bound_particles(step)
            write_xdmf(os.path.join(solution, f"solution_staticpfield.{names['staticpfield']}.xmf"),
                       [xdmf_particles("staticpfield", points, arrays)])
        if names["fdom"] is not None:
            write_xdmf(os.path.join(fdom, f"solution_fdom.{names['fdom']}.xmf"), [vorticity_field(step)])
        for blade in range(1, N_BLADES + 1):
            write_legacy_polydata(os.path.join(solution, f"solution_Rotor_Blade{blade}_loft.{names['loft']}.vtk"),
                                  *blade_loft(blade - 1, step))
    return case_dir


def _patch(surface, patch_id):
    from vtkmodules.vtkCommonDataModel import vtkDataObject
    from vtkmodules.vtkFiltersCore import vtkThreshold
    from vtkmodules.vtkFiltersGeometry import vtkGeometryFilter

    threshold = vtkThreshold()
    threshold.SetInputData(surface)
    threshold.SetInputArrayToProcess(0, 0, 0, vtkDataObject.FIELD_ASSOCIATION_CELLS, "patchID")
    threshold.SetLowerThreshold(patch_id)
    threshold.SetUpperThreshold(patch_id)
    threshold.SetThresholdFunction(vtkThreshold.THRESHOLD_BETWEEN)
    geometry = vtkGeometryFilter()
    geometry.SetInputConnection(threshold.GetOutputPort())
    geometry.Update()
    return geometry.GetOutput()


def write_case(case_dir):
    """Write every sample input under `case_dir` and return its absolute path."""
    case_dir = os.path.abspath(case_dir)
    os.makedirs(case_dir, exist_ok=True)
    for writer in WRITERS:
        writer(case_dir)
    return case_dir


def solver_log_lines(samples=40, adjoint_samples=25):
    """Console lines of a converging flow solve sampled `samples` times, then an adjoint solve."""
    lines = ["Starting time loop", ""]
    for k in range(samples):
        decay = math.exp(-k / 6.0)
        lines += [
            f"Time = {10 * k}",
            f"U0 initRes: {1e-2 * decay:.6e} (final residual)",
            f"U1 initRes: {8e-3 * decay:.6e}",
            f"U2 initRes: {6e-3 * decay:.6e}",
            f"p initRes: {2e-2 * decay:.6e}",
            f"nuTilda initRes: {5e-3 * decay:.6e}",
            f"CD: {0.0215 + 0.004 * decay:.8f}",
            f"CL: {0.50 - 0.08 * decay:.8f}",
            f"CM: {-0.012 + 0.003 * decay:.8f}",
            f"ExecutionTime = {0.41 * (k + 1):.2f} s  ClockTime = {k + 1} s",
            "",
        ]
    for k in range(adjoint_samples):
        lines.append(f"Adjoint iter {k} KSP Residual norm {3e-1 * 10 ** (-k / 4):.6e} true resid")
    lines.append("End")
    return lines


def write_solver_log(case_dir):
    with open(os.path.join(case_dir, "log_simulation.txt"), "w", encoding="utf-8") as handle:
        handle.write("\n".join(solver_log_lines()) + "\n")


def write_optimizer_logs(case_dir):
    """An IPOPT log (header repeated every ten rows, one restoration row) and a SNOPT summary."""
    ipopt = ["This is Ipopt version 3.14.12, running with linear solver MUMPS 5.6.1.", ""]
    header = "iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls"
    for it in range(15):
        if it % 10 == 0:
            ipopt.append(header)
        objective = 0.0215 + 0.004 * math.exp(-0.45 * it)
        inf_pr = 0.0 if it >= 12 else 2.0e-1 * math.exp(-1.3 * it)
        inf_du = 3.0 * math.exp(-0.9 * it)
        mark = "r" if it == 3 else " "
        ipopt.append(f"{it:4d}{mark} {objective:.7e} {inf_pr:.2e} {inf_du:.2e}  -1.0 1.00e-01    -  1.00e+00 1.00e+00f  1")
    ipopt += ["", "Number of Iterations....: 14", "", "EXIT: Optimal Solution Found."]
    with open(os.path.join(case_dir, "opt_IPOPT.txt"), "w") as handle:
        handle.write("\n".join(ipopt) + "\n")

    snopt = [" SNOPTC EXIT   0 -- finished successfully", "",
             " Major Minors     Step   nCon Feasible  Optimal  MeritFunction     nS Penalty"]
    for it in range(10):
        step = "" if it == 0 else f"{1.0:.1E}"
        feasible = f"{1.5e-1 * math.exp(-1.1 * it):.1E}"
        optimal = f"{4.0e-1 * math.exp(-0.8 * it):.1E}"
        if it == 9:  # converged values stand in parentheses
            feasible, optimal = f"({feasible})", f"({optimal})"
        snopt.append(f"{it:6d}{3:7d}{step:>9s}{it + 1:7d} {feasible:>8s} {optimal:>8s} "
                     f"{0.02 + 0.01 * math.exp(-0.5 * it):14.7E}{4:7d}")
    with open(os.path.join(case_dir, "opt_SNOPT_summary.txt"), "w") as handle:
        handle.write("\n".join(snopt) + "\n")


def write_optimization_history(case_dir):
    """The optimisation history file (a JSON list of records) and the scaling report beside it."""
    records = []
    for it in range(12):
        settle = 1.0 - math.exp(-0.4 * it)
        design = {f"wing.twist_{k}": 2.0 - 0.6 * k - 1.5 * settle * (k + 1) / 4 for k in range(4)}
        design["wing.sweep"] = 30.0 + 2.5 * settle
        design["tail.twist"] = -1.0 + 0.5 * settle
        design["patchV"] = [0.05 * settle, 12.0 - 3.0 * settle]
        records.append({
            "design_variables": design,
            "objectives": {"CD": 0.0215 + 0.004 * math.exp(-0.45 * it)},
            "constraints": {
                "CL": 0.5 - 0.04 * math.exp(-0.7 * it),
                "wing.thickness": [0.12 - 0.01 * settle, 0.10 - 0.01 * settle, 0.08 - 0.005 * settle],
                "trim": None if it < 2 else 1.0e-3 * math.exp(-0.5 * it),
            },
        })
    with open(os.path.join(case_dir, "OptView.hst"), "w") as handle:
        json.dump(records, handle, indent=1)
    report_dir = os.path.join(case_dir, "reports", "script_run_quorvex")
    os.makedirs(report_dir, exist_ok=True)
    with open(os.path.join(report_dir, "driver_scaling_report.html"), "w") as handle:
        handle.write("<html><body><h1>Driver scaling report</h1><p>All values are physical.</p></body></html>\n")


# Each writer takes the case directory and writes its inputs there.
WRITERS = [
    write_aircraft_case,
    lambda case_dir: write_aircraft_case(os.path.join(case_dir, "aircraft")),
    lambda case_dir: write_wing_case(os.path.join(case_dir, "wing")),
    lambda case_dir: write_airfoil_case(os.path.join(case_dir, "airfoil")),
    lambda case_dir: write_airfoil_designs(os.path.join(case_dir, "airfoil")),
    lambda case_dir: write_vpm_case(os.path.join(case_dir, "vpm")),
    write_optimizer_logs,
    write_optimization_history,
    write_solver_log,
]


if __name__ == "__main__":
    print(write_case(sys.argv[1] if len(sys.argv) > 1 else "demo_case"))
