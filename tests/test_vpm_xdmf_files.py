"""XDMF files as the VPM step reader meets them: malformed ones (which crash, abort or hang VTK's reader) read
as None, well-formed ones of every form read with their points and arrays."""

import json
import os
import resource
import subprocess
import sys

import h5py
import meshio
import numpy as np
import pytest
from meshio._common import num_nodes_per_cell
from meshio._mesh import topological_dimension
from meshio.xdmf.common import meshio_to_xdmf_type
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkCommonDataModel import vtkMultiBlockDataSet

import quorvex_plot
from cases import write_xdmf, xdmf_image, xdmf_particles

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz"))
from harness import bare_xmf_reader, first_dataset, summary  # noqa: E402


def xdmf(body, version="2.0", head="", xinclude="2001"):
    return (f'<?xml version="1.0" ?>{head}<Xdmf Version="{version}" xmlns:xi="http://www.w3.org/{xinclude}/XInclude">'
            f"<Domain>{body}</Domain></Xdmf>")


def inline(values, dims=None, number_type="Float"):
    values = np.asarray(values)
    dims = dims or " ".join(map(str, values.shape))
    text = " ".join(map(repr, values.ravel().tolist()))
    return f'<DataItem Dimensions="{dims}" NumberType="{number_type}" Format="XML">{text}</DataItem>'


def hdf(dataset, dims):
    return f'<DataItem Dimensions="{dims}" NumberType="Float" Precision="8" Format="HDF">heavy.h5:/{dataset}</DataItem>'


def particles(n, geometry=None, attributes=""):
    geometry = geometry or inline(np.arange(3.0 * n).reshape(n, 3))
    return (f'<Grid Name="particles"><Topology TopologyType="Polyvertex" NumberOfElements="{n}"/>'
            f'<Geometry GeometryType="XYZ">{geometry}</Geometry>{attributes}</Grid>')


def corect(dims, attributes=""):
    origin = inline([0.0, 0.0, 0.0]) + inline([1.0, 1.0, 1.0])
    return (f'<Grid Name="box"><Topology TopologyType="3DCoRectMesh" Dimensions="{dims}"/>'
            f'<Geometry GeometryType="ORIGIN_DXDYDZ">{origin}</Geometry>{attributes}</Grid>')


def node_attribute(item, name="s", kind="Scalar"):
    return f'<Attribute Name="{name}" AttributeType="{kind}" Center="Node">{item}</Attribute>'


def vpm_particles(n):
    """Particles as a VPM solver writes them: XDMF 3, the values in an HDF5 file beside it."""
    return xdmf(
        f'<Grid Name="particles" GridType="Uniform"><Time Value="0.25"/>'
        f'<Topology Type="Polyvertex" Dimensions="{n}"/>'
        f'<Geometry Type="XYZ">{hdf("X", f"{n} 3")}</Geometry>'
        + node_attribute(hdf("Gamma", f"{n} 3"), "Gamma", "Vector")
        + node_attribute(hdf("sigma", str(n)), "core size sigma") + "</Grid>", "3.0")


def heavy(n):
    return {"X": np.arange(3.0 * n).reshape(n, 3), "Gamma": np.ones((n, 3)), "sigma": np.full(n, 0.5)}


class Sparse(tuple):
    """The shape of a dataset declared but never written: a few KiB on disk whatever its size."""


def binary(name, options=""):
    return f'<DataItem Dimensions="1 3" NumberType="Float" Precision="8" Format="Binary"{options}>{name}</DataItem>'


def cell_attribute(item, name="c"):
    return f'<Attribute Name="{name}" AttributeType="Scalar" Center="Cell">{item}</Attribute>'


def triangles(geometry, name="tri"):
    return (f'<Grid Name="{name}"><Topology TopologyType="Triangle" NumberOfElements="1">'
            + inline([[0, 1, 2]], number_type="Int") + f'</Topology><Geometry GeometryType="XYZ">{geometry}</Geometry></Grid>')


def shared_mesh_steps():
    """Steps that share one mesh through an include, as meshio's TimeSeriesWriter writes them."""
    mesh = ('<Grid Name="mesh"><Geometry GeometryType="XYZ">' + hdf("X", "3 3") + '</Geometry>'
            '<Topology TopologyType="Triangle" NumberOfElements="1"><DataItem Dimensions="1 3" NumberType="Int" '
            'Format="HDF">heavy.h5:/cells</DataItem></Topology></Grid>')
    steps = "".join(f'<Grid Name="s{k}"><xi:include xpointer="xpointer(//Grid[@Name=&quot;mesh&quot;]'
                    f'/*[self::Topology or self::Geometry])"/><Time Value="{k}"/></Grid>' for k in range(2))
    return xdmf(f'<Grid Name="t" GridType="Collection" CollectionType="Temporal">{steps}</Grid>' + mesh, "3.0")


def vpm_geometry(n):
    return xdmf(f'<Grid Name="particles"><Topology Type="Polyvertex" Dimensions="{n}"/>'
                f'<Geometry Type="XYZ">{hdf("X", f"{n} 3")}</Geometry></Grid>', "3.0")


BAD_GRID = '<Grid Name="bad"><Topology TopologyType="NoTopology"/></Grid>'

# name: (XDMF text, HDF5 datasets written beside it as heavy.h5, other files beside it)
MALFORMED = {
    "domain without a grid": (xdmf(""), None, {}),
    "NoTopology": (xdmf(particles(1).replace("Polyvertex", "NoTopology")), None, {}),
    "empty first grid": (xdmf('<Grid Name="empty"/>' + particles(1)), None, {}),
    "structured zero dimension": (xdmf(corect("2 2 0", node_attribute(inline([], "2 2 0")))), None, {}),
    "more inline values than dimensions": (xdmf(particles(1, inline(np.ones(9), "1 3"))), None, {}),
    "10^12 particles": (xdmf(particles(1).replace('NumberOfElements="1"', 'NumberOfElements="1000000000000"')),
                        None, {}),
    "inline values missing": (xdmf(particles(1, attributes=node_attribute(inline([], "1")))), None, {}),
    "HDF5 dataset larger than declared": (vpm_particles(2), heavy(4), {}),
    "HDF5 dataset smaller than declared": (vpm_particles(10), heavy(4), {}),
    "topology type the reader does not build": (xdmf(particles(1).replace("Polyvertex", "Hexahedron_64")), None, {}),
    "grid without geometry": (xdmf('<Grid Name="g"><Topology TopologyType="Polyvertex" NumberOfElements="1"/></Grid>'),
                              None, {}),
    "geometry without data": (xdmf(particles(1).replace(inline(np.arange(3.0).reshape(1, 3)), "")), None, {}),
    "temporal collection without grids": (
        xdmf('<Grid Name="t" GridType="Collection" CollectionType="Temporal"></Grid>'), None, {}),
    "connectivity short of its cells": (xdmf(
        '<Grid Name="g"><Topology TopologyType="Triangle" NumberOfElements="1000000">'
        + inline([0, 1, 2], "1 3", "Int") + '</Topology><Geometry GeometryType="XYZ">'
        + inline(np.eye(3)) + "</Geometry></Grid>"), None, {}),
    "geometry short of the structured points": (xdmf(
        '<Grid Name="g"><Topology TopologyType="3DSMesh" Dimensions="50 50 50"/><Geometry GeometryType="X_Y_Z">'
        + inline([0.0, 1.0]) * 3 + "</Geometry></Grid>"), None, {}),
    "geometry of another kind of mesh": (xdmf(corect("100 100 100").replace("3DCoRectMesh", "3DSMesh")), None, {}),
    "structured attribute without values": (xdmf(corect("2 2 2", node_attribute(inline([], "2 2 0")))), None, {}),
    "hyperslab": (xdmf(particles(2, '<DataItem ItemType="HyperSlab" Dimensions="2 3">'
                                    + inline([[0, 0], [1, 1], [2, 3]], number_type="Int")
                                    + inline(np.ones((4, 3))) + "</DataItem>")), None, {}),
    "grid referring to itself": (xdmf('<Grid Reference="XML">/Xdmf/Domain/Grid[1]</Grid>'), None, {}),
    "malformed grid included": (xdmf('<xi:include href="part.xml"/>'), None, {"part.xml": BAD_GRID}),
    "malformed grid included by XInclude of 2003": (xdmf('<xi:include href="part.xml"/>', xinclude="2003"), None,
                                                     {"part.xml": BAD_GRID}),
    "NoTopology behind an entity": (
        xdmf(particles(1).replace("Polyvertex", "&kind;"), head='<!DOCTYPE Xdmf [<!ENTITY kind "NoTopology">]>'),
        None, {}),
    # Each of these crashed the process (bare VTK crashes on all of them).
    "Matrix attribute of a 1-D item": (xdmf(particles(3, attributes=node_attribute(inline([1.0, 2.0, 3.0]), kind="Matrix"))),
                                       None, {}),
    "binary item compressed with zlib": (xdmf(particles(1, binary("z.bin", ' Compression="Zlib"'))), None,
                                         {"z.bin": b"not a zlib stream"}),
    "binary item without a file name": (xdmf(particles(1, binary(""))), None, {}),
    "HDF item naming a group": (xdmf(particles(2, hdf("", "2 3"))), {"X": np.ones((2, 3))}, {}),
    "cell attribute of node values on 3DCoRectMesh": (
        xdmf(corect("3 3 3", cell_attribute(inline(np.ones((3, 3, 3)))))), None, {}),
    "grid attribute of 3-D values on 3DCoRectMesh": (
        xdmf(corect("2 2 2", node_attribute(inline(np.ones((2, 2, 2)))).replace('"Node"', '"Grid"'))), None, {}),
    "attribute of empty centre on 3DCoRectMesh": (
        xdmf(corect("2 2 2", node_attribute(inline(np.ones((2, 2, 2)))).replace('"Node"', '""'))), None, {}),
    "more node values than 3DCoRectMesh has": (xdmf(corect("2 2 2", node_attribute(inline(np.ones(9))))), None, {}),
    "flat node values on 3DCoRectMesh": (xdmf(corect("2 2 2", node_attribute(inline(np.ones(8))))), None, {}),
    "flat vectors on 3DCoRectMesh": (xdmf(corect("2 2 2", node_attribute(inline(np.ones((8, 3))), kind="Vector"))),
                                     None, {}),
    "cells beside a grid whose HDF5 file is missing": (xdmf(triangles(hdf("X", "3 3")) * 2), None, {}),
    "steps sharing a topology in a damaged HDF5 file": (shared_mesh_steps(), None, {"heavy.h5": b"\x89HDF\r\n"}),
    "steps sharing a topology in a missing HDF5 file": (shared_mesh_steps(), None, {}),
    "mixed topology of 3*10^9 cells": (xdmf(
        '<Grid Name="g"><Topology TopologyType="Mixed" NumberOfElements="3000000000">'
        + inline([1, 0], number_type="Int") + '</Topology><Geometry GeometryType="XYZ">'
        + inline(np.ones((1, 3))) + "</Geometry></Grid>"), None, {}),
    "number type the reader does not know": (xdmf(particles(1).replace('NumberType="Float"', 'NumberType="Real"')),
                                             None, {}),
    "mixed connectivity of triangles without their type codes": (xdmf(
        '<Grid Name="g"><Topology TopologyType="Mixed" NumberOfElements="2">'
        + inline([[0, 1, 2], [1, 2, 0]], number_type="Int") + '</Topology><Geometry GeometryType="XYZ">'
        + inline(np.eye(3)) + "</Geometry></Grid>"), None, {}),
    "polyvertex of 3*10^9 particles over one point": (
        xdmf(particles(1).replace('NumberOfElements="1"', 'NumberOfElements="3000000000"')), None, {}),
    "sparse HDF5 dataset of 10^9 x 3": (vpm_geometry(10**9), {"X": Sparse((10**9, 3))}, {}),
    "unterminated predicate in an xpointer": (
        xdmf(particles(1) + '<xi:include xpointer="xpointer(//Grid[@Name=&quot;particles&quot;)"/>'), None, {}),
    "unterminated predicate in a reference": (
        xdmf(particles(1, '<DataItem Reference="XML">/Xdmf/Domain/DataItem[@Name="p"</DataItem>')), None, {}),
}


def write_h5(path, datasets):
    with h5py.File(path, "w") as f:
        for name, values in datasets.items():
            if isinstance(values, Sparse):
                f.create_dataset(name, shape=values, dtype="f8")
            else:
                f[name] = values


# Room for the interpreter and VTK, not for the sizes the files declare: a wrong answer fails, not swaps.
ADDRESS_SPACE = 4 << 30


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def read_in_subprocess(path, cwd):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(quorvex_plot.__file__))
    try:
        done = subprocess.run([sys.executable, __file__, path], capture_output=True, text=True, timeout=120,
                              env=env, cwd=cwd, preexec_fn=limit_address_space)
    except subprocess.TimeoutExpired:
        return {"hung": True}
    if done.returncode != 0:
        return {"returncode": done.returncode, "stderr": done.stderr[-2000:]}
    return json.loads(done.stdout.splitlines()[-1])


@pytest.mark.parametrize("name", MALFORMED)
def test_malformed_file_reads_as_none(tmp_path, name):
    """Read from another working directory by a relative path, as a viewer started elsewhere reads a case: the
    files beside the XDMF file are still the ones checked."""
    text, datasets, others = MALFORMED[name]
    case, run = tmp_path / "case", tmp_path / "run"
    case.mkdir()
    run.mkdir()
    (case / "solution_pfield.1.xmf").write_text(text)
    if datasets:
        write_h5(case / "heavy.h5", datasets)
    for other, content in others.items():
        (case / other).write_bytes(content if isinstance(content, bytes) else content.encode())
    assert read_in_subprocess(os.path.join("..", "case", "solution_pfield.1.xmf"), run) == {"read": None}


def point_arrays(out):
    data = out.GetPointData()
    return {data.GetArrayName(i): vtk_to_numpy(data.GetArray(i)) for i in range(data.GetNumberOfArrays())}


def vpm_case(tmp_path, n=5):
    write_h5(tmp_path / "heavy.h5", heavy(n))
    return vpm_particles(n)


def sample_writer(tmp_path, grids, **options):
    """The text of the sample case's writer (any heavy data beside it, in tmp_path)."""
    with open(write_xdmf(str(tmp_path / "sample.xmf"), grids, **options)) as handle:
        return handle.read()


def sample_particles(tmp_path, **options):
    return sample_writer(tmp_path, [xdmf_particles("p", np.eye(3), {"Gamma": np.ones((3, 3)),
                                                                   "sigma": [0.1, 0.2, 0.3]})], **options)


def step_grid(name, n, time):
    return (f'<Grid Name="{name}"><Time Value="{time}"/><Topology TopologyType="Polyvertex" NumberOfElements="{n}"/>'
            f'<Geometry GeometryType="XYZ">{inline(np.full((n, 3), time))}</Geometry></Grid>')


def shared_geometry(tmp_path):
    return xdmf(inline(np.eye(3)).replace("<DataItem", '<DataItem Name="points"')
                + '<Grid Name="t" GridType="Collection" CollectionType="Temporal">'
                + "".join(f'<Grid Name="s{k}"><Time Value="{k}"/><Topology TopologyType="Polyvertex" '
                          'NumberOfElements="3"/><Geometry GeometryType="XYZ"><DataItem Reference="XML">'
                          '/Xdmf/Domain/DataItem[@Name="points"]</DataItem></Geometry>'
                          + node_attribute(inline(np.full(3, float(k))), "step value") + "</Grid>"
                          for k in range(2)) + "</Grid>")


def included_steps(tmp_path, xinclude="2001"):
    (tmp_path / "step.xmf").write_text(xdmf(step_grid("step", 4, 2.0)))
    return xdmf('<Grid Name="t" GridType="Collection" CollectionType="Temporal">'
                '<xi:include href="step.xmf" xpointer="xpointer(//Xdmf/Domain/Grid)"/></Grid>', xinclude=xinclude)


def structured_grid(tmp_path):
    z, y, x = np.meshgrid(np.arange(2.0), np.arange(3.0), np.arange(4.0), indexing="ij")
    xyz = np.stack([x, y, z], axis=-1).reshape(-1, 3)
    return xdmf('<Grid Name="s"><Topology TopologyType="3DSMesh" Dimensions="2 3 4"/>'
                f'<Geometry GeometryType="XYZ">{inline(xyz)}</Geometry>'
                + node_attribute(inline(np.arange(24.0).reshape(2, 3, 4)), "pressure p") + "</Grid>")


def triangle(tmp_path):
    return xdmf('<Grid Name="tri"><Topology TopologyType="Triangle" NumberOfElements="1">'
                + inline([[0, 1, 2]], number_type="Int") + '</Topology><Geometry GeometryType="XYZ">'
                + inline(np.eye(3)) + "</Geometry></Grid>")


def entity_named_heavy_data(tmp_path):
    write_h5(tmp_path / "heavy.h5", heavy(2))
    return xdmf(particles(2, hdf("X", "2 3").replace("heavy.h5", "&HeavyData;")),
                head='<!DOCTYPE Xdmf SYSTEM "Xdmf.dtd" [<!ENTITY HeavyData "heavy.h5">]>')


# name: (writer of the XDMF text and its heavy data in a directory, class, points, point arrays)
WELL_FORMED = {
    "XDMF 2 inline": (sample_particles, "vtkUnstructuredGrid", 3, ["Gamma", "sigma"]),
    "XDMF 2 binary": (lambda p: sample_particles(p, heavy_data=True), "vtkUnstructuredGrid", 3, ["Gamma", "sigma"]),
    "XDMF 3 HDF5 of a VPM solver": (vpm_case, "vtkUnstructuredGrid", 5, ["Gamma", "core size sigma"]),
    "XDMF 3 HDF5 without particles": (lambda p: vpm_case(p, 0), "vtkUnstructuredGrid", 0, []),
    "XDMF 2 HDF5 named through an entity": (entity_named_heavy_data, "vtkUnstructuredGrid", 2, []),
    "temporal collection": (lambda p: xdmf('<Grid Name="t" GridType="Collection" CollectionType="Temporal">'
                                           + step_grid("a", 2, 0.0) + step_grid("b", 3, 1.0) + "</Grid>"),
                            "vtkUnstructuredGrid", 2, []),
    "spatial collection": (lambda p: xdmf('<Grid Name="c" GridType="Collection" CollectionType="Spatial">'
                                          + step_grid("a", 2, 0.0) + step_grid("b", 3, 1.0) + "</Grid>"),
                           "vtkUnstructuredGrid", 2, []),
    "3DCoRectMesh": (lambda p: sample_writer(p, [xdmf_image("f", (0.0, 0.0, 0.0), (0.5, 0.5, 0.5), (4, 3, 2),
                                                            {"W": np.ones((24, 3))})]),
                     "vtkImageData", 24, ["W"]),
    "3DSMesh": (structured_grid, "vtkStructuredGrid", 24, ["pressure p"]),
    "shared geometry by reference": (shared_geometry, "vtkUnstructuredGrid", 3, ["step value"]),
    "grid included by xpointer": (included_steps, "vtkUnstructuredGrid", 4, []),
    "grid included by XInclude of 2003": (lambda p: included_steps(p, "2003"), "vtkUnstructuredGrid", 4, []),
    "triangle cells": (triangle, "vtkUnstructuredGrid", 3, []),
    "geometry shared by a union of paths": (
        lambda p: shared_geometry(p).replace('/Xdmf/Domain/DataItem[@Name="points"]',
                                             '//Grid[@Name="none"]/DataItem | /Xdmf/Domain/DataItem[@Name="points"]'),
        "vtkUnstructuredGrid", 3, ["step value"]),
}


@pytest.mark.parametrize("name", WELL_FORMED)
def test_well_formed_file_reads(qp, tmp_path, name):
    writer, class_name, n_points, arrays = WELL_FORMED[name]
    (tmp_path / "case.xmf").write_text(writer(tmp_path))
    out = qp._vpm_read_xmf(str(tmp_path / "case.xmf"))
    assert out is not None and out.GetClassName() == class_name
    assert out.GetNumberOfPoints() == n_points
    assert sorted(point_arrays(out)) == arrays


def test_vpm_hdf5_values_arrive(qp, tmp_path):
    (tmp_path / "case.xmf").write_text(vpm_case(tmp_path, 4))
    out = qp._vpm_read_xmf(str(tmp_path / "case.xmf"))
    values = heavy(4)
    assert np.array_equal(vtk_to_numpy(out.GetPoints().GetData()), values["X"])
    got = point_arrays(out)
    assert np.array_equal(got["Gamma"], values["Gamma"]) and np.array_equal(got["core size sigma"], values["sigma"])


def test_declared_size_alone_does_not_refuse_a_uniform_grid(qp, tmp_path):
    """A uniform grid allocates nothing for its points, so billions of them read; what the reader allocates is
    held against the memory there is (the sparse dataset and the counts of the table above)."""
    (tmp_path / "box.xmf").write_text(xdmf(corect("3 1024 1048577")))
    assert qp._vpm_read_xmf(str(tmp_path / "box.xmf")).GetNumberOfPoints() == 3 * 1024 * 1048577


def bare_read(path):
    """What VTK's reader gives for the file, without the check, as the step reader picks it."""
    return first_dataset(bare_xmf_reader(path).GetOutput())


def assert_same_dataset(ours, bare):
    assert ours is not None and ours.GetClassName() == bare.GetClassName()
    if isinstance(ours, vtkMultiBlockDataSet):
        assert ours.GetNumberOfBlocks() == bare.GetNumberOfBlocks()
        for i in range(ours.GetNumberOfBlocks()):
            assert_same_dataset(ours.GetBlock(i), bare.GetBlock(i))
        return
    assert (ours.GetNumberOfPoints(), ours.GetNumberOfCells()) == (bare.GetNumberOfPoints(), bare.GetNumberOfCells())
    assert np.array_equal(vtk_to_numpy(ours.GetPoints().GetData()), vtk_to_numpy(bare.GetPoints().GetData()))
    assert np.array_equal(vtk_to_numpy(ours.GetCells().GetConnectivityArray()),
                          vtk_to_numpy(bare.GetCells().GetConnectivityArray()))
    for data in ("GetPointData", "GetCellData"):
        mine, theirs = point_arrays_of(getattr(ours, data)()), point_arrays_of(getattr(bare, data)())
        assert sorted(mine) == sorted(theirs)
        assert all(np.array_equal(mine[k], theirs[k]) for k in mine)


def point_arrays_of(data):
    return {data.GetArrayName(i): vtk_to_numpy(data.GetArray(i)) for i in range(data.GetNumberOfArrays())}


# Every cell type meshio writes to XDMF that VTK's reader builds (it has no cells of 64 nodes and more).
MESHIO_CELLS = [t for t in meshio_to_xdmf_type
                if t in topological_dimension and num_nodes_per_cell.get(t, 1000) <= 27]


def meshio_cell(cell_type):
    n = num_nodes_per_cell[cell_type]
    points = np.random.default_rng(n).random((n, 3))
    return meshio.Mesh(points, [(cell_type, np.arange(n)[None])], point_data={"p": np.arange(float(n))},
                       cell_data={"c": [np.array([7.0])], "v": [np.ones((1, 3))]})


@pytest.mark.parametrize("data_format", ["XML", "Binary", "HDF"])
@pytest.mark.parametrize("cell_type", MESHIO_CELLS)
def test_meshio_file_reads_as_bare_vtk_reads_it(qp, tmp_path, cell_type, data_format):
    path = str(tmp_path / "step.xdmf")
    meshio.write(path, meshio_cell(cell_type), file_format="xdmf", data_format=data_format)
    assert_same_dataset(qp._vpm_read_xmf(path), bare_read(path))


@pytest.mark.parametrize("data_format", ["XML", "Binary", "HDF"])
def test_meshio_time_series_reads_as_bare_vtk_reads_it(qp, tmp_path, monkeypatch, data_format):
    """meshio's steps share one mesh through an XInclude whose xpointer takes the self:: axis."""
    monkeypatch.chdir(tmp_path)  # the writer puts its heavy data in the working directory
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [0, 0, 1]], float)
    cells = [("triangle", np.array([[0, 1, 2], [1, 3, 2]])), ("tetra", np.array([[0, 1, 2, 4]]))]
    with meshio.xdmf.TimeSeriesWriter("series.xdmf", data_format=data_format) as writer:
        writer.write_points_cells(points, cells)
        for t in (0.0, 0.5, 1.0):
            writer.write_data(t, point_data={"phi": np.arange(5.0) + t},
                              cell_data={"c": [np.array([1.0, t]), np.array([2.0])]})
    path = str(tmp_path / "series.xdmf")
    assert_same_dataset(qp._vpm_read_xmf(path), bare_read(path))


def test_h5py_particles_read_as_bare_vtk_reads_them(qp, tmp_path):
    (tmp_path / "case.xmf").write_text(vpm_case(tmp_path, 7))
    path = str(tmp_path / "case.xmf")
    assert_same_dataset(qp._vpm_read_xmf(path), bare_read(path))


def collections(kind, depth, body):
    for _ in range(depth):
        body = f'<Grid GridType="Collection" CollectionType="{kind}">{body}</Grid>'
    return body


# A structured grid of 2 x 3 x 4 nodes (z slowest) with a node scalar and vector, as the VPM vorticity field.
DIMS = (2, 3, 4)
NODE_FIELDS = (node_attribute(inline(np.arange(24.0).reshape(DIMS)), "s")
               + node_attribute(inline(np.arange(72.0).reshape(DIMS + (3,))), "W", "Vector"))


def structured(topology, geometry_type, geometry, fields=NODE_FIELDS):
    return (f'<Grid Name="field"><Topology TopologyType="{topology}" Dimensions="2 3 4"/>'
            f'<Geometry GeometryType="{geometry_type}">{geometry}</Geometry>{fields}</Grid>')


def node_coordinates():
    z, y, x = np.meshgrid(np.arange(2.0), np.arange(3.0) / 2, np.arange(4.0) / 3, indexing="ij")
    return np.stack([x, y, z], axis=-1).reshape(-1, 3)


STRUCTURED = {
    "3DCoRectMesh": structured("3DCoRectMesh", "ORIGIN_DXDYDZ", inline([0.5, 0.0, 1.0]) + inline([1.0, 0.5, 0.25])),
    "3DRectMesh": structured("3DRectMesh", "VXVYVZ",
                             inline(np.arange(4.0) / 3) + inline(np.arange(3.0) / 2) + inline(np.arange(2.0))),
    "3DSMesh": structured("3DSMesh", "XYZ", inline(node_coordinates())),
}


@pytest.mark.parametrize("depth", [2, 3])
@pytest.mark.parametrize("topology", STRUCTURED)
def test_structured_grid_in_nested_temporal_collections_reads_as_alone(tmp_path, topology, depth):
    """The reader crashes on a structured grid with node attributes two temporal collections deep; the step
    reader gives what bare VTK gives for the same grid outside any collection."""
    grid = STRUCTURED[topology]
    (tmp_path / "alone.xmf").write_text(xdmf(grid))
    (tmp_path / "nested.xmf").write_text(xdmf(collections("Temporal", depth, grid)))
    expected = summary(bare_read(str(tmp_path / "alone.xmf")))
    assert read_in_subprocess(str(tmp_path / "nested.xmf"), tmp_path) == {"read": expected}


def test_nested_structured_grid_keeps_its_heavy_data_and_references(tmp_path):
    """Read from another working directory by a relative path: the HDF5 and binary files beside it, and a
    geometry shared by reference, reach the grid as when it stands alone."""
    case, run = tmp_path / "case", tmp_path / "run"
    case.mkdir()
    run.mkdir()
    write_h5(case / "heavy.h5", {"W": np.arange(72.0).reshape(DIMS + (3,))})
    np.arange(24.0).tofile(case / "s.bin")
    fields = (node_attribute(binary("s.bin").replace('Dimensions="1 3"', 'Dimensions="2 3 4"'), "s")
              + node_attribute(hdf("W", "2 3 4 3"), "W", "Vector"))
    points = inline(node_coordinates()).replace("<DataItem", '<DataItem Name="xyz"')
    grid = structured("3DSMesh", "XYZ", '<DataItem Reference="XML">/Xdmf/Domain/DataItem[@Name="xyz"]</DataItem>',
                      fields)
    (case / "alone.xmf").write_text(xdmf(points + grid))
    (case / "nested.xmf").write_text(xdmf(points + collections("Temporal", 2, grid)))
    expected = summary(bare_read(str(case / "alone.xmf")))
    assert expected["PointData"].keys() == {"s", "W"}
    assert read_in_subprocess(os.path.join("..", "case", "nested.xmf"), run) == {"read": expected}


NESTED = {
    "particles two temporal collections deep": ("Temporal", 2, particles(3)),
    "particles three spatial collections deep": ("Spatial", 3, particles(3)),
    "3DCoRectMesh two spatial collections deep": ("Spatial", 2, STRUCTURED["3DCoRectMesh"]),
}


@pytest.mark.parametrize("name", NESTED)
def test_grid_in_nested_collections_reads_as_alone(qp, tmp_path, name):
    """Unstructured grids deep in temporal collections read as ever; any nesting of spatial collections gives
    its first grid, not a collection."""
    kind, depth, grid = NESTED[name]
    (tmp_path / "alone.xmf").write_text(xdmf(grid))
    (tmp_path / "nested.xmf").write_text(xdmf(collections(kind, depth, grid)))
    assert summary(qp._vpm_read_xmf(str(tmp_path / "nested.xmf"))) == summary(bare_read(str(tmp_path / "alone.xmf")))


def read_and_report(path):
    print(json.dumps({"read": summary(quorvex_plot._vpm_read_xmf(path))}))


if __name__ == "__main__":
    read_and_report(sys.argv[1])
