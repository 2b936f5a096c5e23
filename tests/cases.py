"""Small synthetic inputs for the tests, written with the real VTK writers (see examples/sample_case.py)."""

import io
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))

import sample_case  # noqa: E402
from sample_case import polydata, solver_log_lines, write_bdf, write_solver_log, write_stl, write_vtp  # noqa: E402,F401
from sample_case import write_legacy_polydata, write_xdmf, xdmf_image, xdmf_particles  # noqa: E402,F401


def aircraft_case(case_dir):
    """The sample aircraft case: VTK/boundary.vtp, aircraft.stl, wing.stl, wingbox.bdf."""
    return sample_case.write_aircraft_case(str(case_dir))


def wing_case(case_dir):
    """The sample wing case: VTK/boundary.vtp, wing.stl, constant/triSurface/wing.stl, wingbox.bdf."""
    return sample_case.write_wing_case(str(case_dir))


def airfoil_case(case_dir):
    """The sample 2-D airfoil case: VTK/boundary.vtp."""
    return sample_case.write_airfoil_case(str(case_dir))


def vpm_case(case_dir):
    """The sample VPM case: the steps of sample_case.VPM_STEPS in solution/ and solution-fdom/."""
    return sample_case.write_vpm_case(str(case_dir))


def wingbox_file(path):
    """A small two-spar wingbox: GRID nodes, CQUAD4 skins and spars, CTRIA3 ribs and CQUAD8 root-rib panels."""
    return write_bdf(str(path), *sample_case.wingbox())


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


def xz_grid(x0, x1, z0, z1, nx=8, nz=4, y=0.0):
    """Points and quads of a flat grid in the plane y (the airfoil images' section plane)."""
    xs, zs = np.linspace(x0, x1, nx + 1), np.linspace(z0, z1, nz + 1)
    points = np.array([(x, y, z) for z in zs for x in xs], dtype=float)
    quads = [(k * (nx + 1) + i, k * (nx + 1) + i + 1, (k + 1) * (nx + 1) + i + 1, (k + 1) * (nx + 1) + i)
             for k in range(nz) for i in range(nx)]
    return points, quads


def plate_file(path, x0=-1.0, x1=2.0, z0=-1.0, z1=1.0, **point_arrays):
    """A plate in the x-z plane; each keyword is a point array given as a function of the (n, 3) points.
    Without keywords it carries "p" rising along x."""
    arrays = point_arrays or {"p": lambda pts: pts[:, 0]}
    return surface_file(path, [xz_grid(x0, x1, z0, z1)], point_arrays=arrays,
                        cell_arrays={"patchID": lambda part: part.astype(np.int32)})


def png_pixels(source):
    """The pixels of a PNG (its path, or its bytes) as an (height, width, channels) array, the top row first as
    the image is viewed."""
    from PIL import Image

    with Image.open(io.BytesIO(source) if isinstance(source, bytes) else source) as image:
        return np.array(image)


def write_png(path, width, height, rgb=(200, 30, 30)):
    """Writes a real one-colour RGB PNG of the given size (an embedded image in the HTML tests)."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows)))
        f.write(chunk(b"IEND", b""))
    return str(path)


def write_log(path, lines, newline="\n"):
    """A solver log of `lines`, each ended by `newline`; returns its path as text."""
    with open(path, "wb") as handle:
        handle.write("".join(line + newline for line in lines).encode("utf-8"))
    return str(path)


def nest_in_collections(path, kind, depth):
    """Rewrites an XDMF file with its grids `depth` collections of `kind` ("Temporal", "Spatial") deep."""
    with open(path) as handle:
        text = handle.read()
    start, end = text.index("<Domain>") + len("<Domain>"), text.index("</Domain>")
    opening = f'<Grid GridType="Collection" CollectionType="{kind}">' * depth
    with open(path, "w") as handle:
        handle.write(text[:start] + opening + text[start:end] + "</Grid>" * depth + text[end:])
    return path
