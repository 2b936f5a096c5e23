import sys

import pytest

from cases import polydata, quad_strip, surface_file, wingbox_file, write_bdf, write_stl

GRIDS = {101: (1.0, 0.0, 0.0), 5: (0.0, 0.0, 0.0), 42: (0.0, 1.0, 0.5)}


def polygons(data):
    cells = data.GetPolys()
    offsets, ids = cells.GetOffsetsArray(), cells.GetConnectivityArray()
    return [[ids.GetValue(i) for i in range(offsets.GetValue(c), offsets.GetValue(c + 1))]
            for c in range(cells.GetNumberOfCells())]


def points(data):
    return [data.GetPoint(i) for i in range(data.GetNumberOfPoints())]


def test_points_in_node_id_order_and_polygons_in_element_order(qp, tmp_path):
    grids = {**GRIDS, 7: (1.0, 1.0, 0.0)}
    path = write_bdf(tmp_path / "m.bdf", grids, [("CQUAD4", 9, 1, [5, 101, 7, 42]), ("CTRIA3", 3, 1, [101, 5, 42])])
    data = qp.read_bdf(path)
    assert points(data) == [(0.0, 0.0, 0.0), (1.0, 1.0, 0.0), (0.0, 1.0, 0.5), (1.0, 0.0, 0.0)]
    assert polygons(data) == [[0, 3, 1, 2], [3, 0, 2]]
    assert data.GetNumberOfVerts() == data.GetNumberOfLines() == data.GetNumberOfStrips() == 0
    assert data.GetPointData().GetNumberOfArrays() == data.GetCellData().GetNumberOfArrays() == 0


def quadratic_grids():
    grids = {i: (float(i), float(i % 3), 0.0) for i in range(1, 9)}
    grids[100] = (9.0, 9.0, 9.0)  # used by no element, still a point
    return grids


@pytest.mark.parametrize(
    "card, nodes, expected",
    [("CQUAD8", [1, 2, 3, 4, 5, 6, 7, 8], [0, 4, 1, 5, 2, 6, 3, 7]),
     ("CQUAD8", [1, 2, 3, 4, 5, None, 7, None], [0, 4, 1, 2, 6, 3]),
     ("CQUAD8", [1, 2, 3, 4], [0, 1, 2, 3]),
     ("CTRIA6", [1, 2, 3, 4, 5, 6], [0, 3, 1, 4, 2, 5]),
     ("CTRIA6", [1, 2, 3, None, 5, None], [0, 1, 4, 2]),
     ("CQUADR", [4, 3, 2, 1], [3, 2, 1, 0]),
     ("CTRIAR", [2, 3, 1], [1, 2, 0])],
)
def test_shell_elements_become_boundary_ordered_polygons(qp, tmp_path, card, nodes, expected):
    data = qp.read_bdf(write_bdf(tmp_path / "q.bdf", quadratic_grids(), [(card, 1, 1, nodes)]))
    assert polygons(data) == [expected]
    assert data.GetNumberOfPoints() == 9


def test_other_elements_are_left_out(qp, tmp_path):
    elements = [("CROD", 1, 1, [1, 2]), ("CBAR", 2, 1, [2, 3, 0.0, 0.0, 1.0]), ("CQUAD4", 3, 1, [1, 2, 3, 4]),
                ("CHEXA", 4, 1, [1, 2, 3, 4, 5, 6, 7, 8]), ("CSHEAR", 5, 1, [1, 2, 3, 4])]
    data = qp.read_bdf(write_bdf(tmp_path / "mixed.bdf", quadratic_grids(), elements))
    assert polygons(data) == [[0, 1, 2, 3]]
    empty = qp.read_bdf(write_bdf(tmp_path / "empty.bdf", {}, []))
    assert (empty.GetNumberOfPoints(), empty.GetNumberOfPolys()) == (0, 0)


def test_unknown_node_raises_key_error(qp, tmp_path):
    with pytest.raises(KeyError) as failure:
        qp.read_bdf(write_bdf(tmp_path / "bad.bdf", quadratic_grids(), [("CQUAD4", 1, 1, [1, 2, 3, 99])]))
    assert failure.value.args == (99,)


class FakeNode:
    def __init__(self, xyz):
        self.xyz = xyz

    def get_position(self):
        return self.xyz


class FakeElement:
    def __init__(self, type, node_ids):
        self.type, self.node_ids = type, node_ids


def fake_bdf(calls, elements):
    class FakeBDF:
        def __init__(self, *args, **kwargs):
            calls.append(("BDF", args, kwargs))
            self.nodes = {3: FakeNode([0.0, 0.0, 0.0, "ignored"]), 1: FakeNode((1.0, 2.0, 3.0))}
            self.elements = elements

        def read_bdf(self, *args, **kwargs):
            calls.append(("read_bdf", args, kwargs))

    return FakeBDF


def test_library_calls_and_a_blank_corner(qp, monkeypatch):
    import pyNastran.bdf.bdf

    calls = []
    elements = {1: FakeElement("CTRIA3", [3, 1, 3]), 2: FakeElement("ctria3", [1, 3, 1])}
    monkeypatch.setattr(pyNastran.bdf.bdf, "BDF", fake_bdf(calls, elements))
    data = qp.read_bdf("model.bdf")
    assert calls == [("BDF", (), {"debug": False}), ("read_bdf", ("model.bdf",), {"xref": False})]
    assert points(data) == [(1.0, 2.0, 3.0), (0.0, 0.0, 0.0)]
    assert polygons(data) == [[1, 0, 1]]  # repeated ids stay; the type match is exact

    elements[3] = FakeElement("CQUAD8", [1, None, 3, 1, None, None, None, None])
    with pytest.raises(KeyError) as failure:
        qp.read_bdf("model.bdf")
    assert failure.value.args == (None,)


def test_sample_wingbox_reads_with_every_element_kind(qp, tmp_path):
    data = qp.read_bdf(wingbox_file(tmp_path / "wingbox.bdf"))
    sizes = {len(cell) for cell in polygons(data)}
    assert sizes == {3, 4, 8}


def test_missing_pynastran_raises_its_import_error(qp, monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "pyNastran.bdf.bdf", None)
    with pytest.raises(ImportError) as failure:
        qp.read_bdf(str(tmp_path / "m.bdf"))
    assert not isinstance(failure.value, RuntimeError)


# ---- load_trame_actor ----


@pytest.fixture
def mesh_files(tmp_path):
    strip = quad_strip(0.0, 1.0, 0.0, 1.0, n=2)
    vtp = surface_file(tmp_path / "case" / "boundary.VTP", [strip], cell_arrays={"patchID": lambda part: part + 3})
    stl = write_stl(tmp_path / "WING.STL", polydata(*strip))
    bdf = write_bdf(tmp_path / "wingbox.bdf", GRIDS, [("CTRIA3", 1, 1, [101, 5, 42])])
    from vtkmodules.vtkIOLegacy import vtkPolyDataWriter
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader

    reader = vtkXMLPolyDataReader()
    reader.SetFileName(vtp)
    reader.Update()
    legacy = str(tmp_path / "surface.vtk")
    writer = vtkPolyDataWriter()
    writer.SetFileName(legacy)
    writer.SetInputData(reader.GetOutput())
    writer.Write()
    return {"vtp": vtp, "stl": stl, "bdf": bdf, "vtk": legacy}


@pytest.mark.parametrize("kind", ["vtp", "vtk"])
def test_vtp_and_vtk_give_cell_arrays_on_cells_and_points(qp, mesh_files, kind):
    actor, mapper, dataset = qp.load_trame_actor(mesh_files[kind])
    assert dataset.GetNumberOfCells() == 2
    assert dataset.GetCellData().GetArray("patchID").GetRange() == (3.0, 3.0)
    assert dataset.GetPointData().GetArray("patchID").GetRange() == (3.0, 3.0)
    assert actor.GetMapper() is mapper
    assert mapper.GetInputDataObject(0, 0) is not None and mapper.GetInput() is dataset
    assert actor.GetProperty().GetAmbient() == 0.0


def sound_datasets():
    """One small dataset of each kind a legacy file holds (poly data with cells of every kind), each with the
    point arrays "p" and "q", the point vectors "U" and the cell array "patchID"."""
    import numpy as np
    from vtkmodules.util import numpy_support
    from vtkmodules.vtkCommonCore import vtkPoints
    from vtkmodules.vtkCommonDataModel import (VTK_QUAD, VTK_TRIANGLE, vtkCellArray, vtkImageData, vtkPolyData,
                                               vtkRectilinearGrid, vtkStructuredGrid, vtkUnstructuredGrid)

    xyz = np.array([[x, y, z] for z in (0.0, 1.0) for y in (0.0, 1.0) for x in (0.0, 1.0, 2.0)])
    points = vtkPoints()
    points.SetData(numpy_support.numpy_to_vtk(xyz, deep=True))

    def cells(*lists):
        array = vtkCellArray()
        for ids in lists:
            array.InsertNextCell(len(ids), ids)
        return array

    poly = vtkPolyData()
    poly.SetPoints(points)
    poly.SetVerts(cells([11]))
    poly.SetLines(cells([6, 7, 8]))
    poly.SetPolys(cells([0, 1, 4, 3], [1, 2, 5]))
    poly.SetStrips(cells([6, 9, 7, 10, 8, 11]))
    grid = vtkUnstructuredGrid()
    grid.SetPoints(points)
    grid.InsertNextCell(VTK_QUAD, 4, [0, 1, 4, 3])
    grid.InsertNextCell(VTK_TRIANGLE, 3, [1, 2, 11])
    structured = vtkStructuredGrid()
    structured.SetDimensions(3, 2, 2)
    structured.SetPoints(points)
    rectilinear = vtkRectilinearGrid()
    rectilinear.SetDimensions(3, 2, 2)
    for axis, values in zip("XYZ", ([0.0, 1.0, 2.0], [0.0, 1.0], [0.0, 1.0])):
        getattr(rectilinear, f"Set{axis}Coordinates")(numpy_support.numpy_to_vtk(np.array(values), deep=True))
    image = vtkImageData()
    image.SetDimensions(3, 2, 2)

    datasets = {"vtkPolyData": poly, "vtkUnstructuredGrid": grid, "vtkStructuredGrid": structured,
                "vtkRectilinearGrid": rectilinear, "vtkStructuredPoints": image}
    for dataset in datasets.values():
        arrays = {"p": np.arange(12.0), "q": 100.0 - np.arange(12.0), "U": np.tile([1.0, 2.0, 3.0], (12, 1))}
        for name, values in arrays.items():
            array = numpy_support.numpy_to_vtk(values, deep=True)
            array.SetName(name)
            dataset.GetPointData().AddArray(array)
        patch = numpy_support.numpy_to_vtk(np.arange(dataset.GetNumberOfCells(), dtype=np.float64) + 3, deep=True)
        patch.SetName("patchID")
        dataset.GetCellData().AddArray(patch)
    return datasets


def array_names(data):
    return {data.GetArrayName(i) for i in range(data.GetNumberOfArrays())}


@pytest.mark.parametrize("version, binary", [(42, False), (51, False), (51, True)])
@pytest.mark.parametrize("kind", ["vtkPolyData", "vtkUnstructuredGrid", "vtkStructuredGrid", "vtkRectilinearGrid",
                                  "vtkStructuredPoints"])
def test_legacy_files_of_every_dataset_kind_read_whole(qp, tmp_path, kind, version, binary):
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkIOLegacy import vtkDataSetWriter

    source = sound_datasets()[kind]
    path = str(tmp_path / "mesh.vtk")
    writer = vtkDataSetWriter()
    writer.SetFileName(path)
    writer.SetInputData(source)
    writer.SetFileVersion(version)
    if binary:
        writer.SetFileTypeToBinary()
    assert writer.Write() == 1

    _, _, dataset = qp.load_trame_actor(path)
    assert dataset.GetClassName() == kind
    assert (dataset.GetNumberOfPoints(), dataset.GetNumberOfCells()) == (12, source.GetNumberOfCells())
    assert array_names(dataset.GetPointData()) == {"p", "q", "U", "patchID"}
    assert array_names(dataset.GetCellData()) == {"patchID"}
    assert list(vtk_to_numpy(dataset.GetPointData().GetArray("q"))) == [100.0 - i for i in range(12)]


@pytest.mark.parametrize("id_type", ["Int32", "Int64"])
def test_surface_with_cells_of_every_kind_reads(qp, tmp_path, id_type):
    from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter

    source = sound_datasets()["vtkPolyData"]
    for cells in (source.GetVerts(), source.GetLines(), source.GetPolys(), source.GetStrips()):
        getattr(cells, "ConvertTo32BitStorage" if id_type == "Int32" else "ConvertTo64BitStorage")()
    path = str(tmp_path / "cells.vtp")
    writer = vtkXMLPolyDataWriter()
    writer.SetFileName(path)
    writer.SetInputData(source)
    assert writer.Write() == 1
    _, _, surface = qp.load_trame_actor(path)
    kinds = (surface.GetVerts(), surface.GetLines(), surface.GetPolys(), surface.GetStrips())
    assert [cells.GetNumberOfCells() for cells in kinds] == [1, 1, 2, 1]
    assert [cells.IsStorage64Bit() for cells in kinds] == [id_type == "Int64"] * 4
    assert surface.GetPointData().GetArray("patchID") is not None


def test_stl_and_bdf(qp, mesh_files, monkeypatch):
    _, _, stl = qp.load_trame_actor(mesh_files["stl"])
    assert stl.GetNumberOfCells() == 4 and stl.GetPointData().GetNumberOfArrays() == 0
    _, mapper, bdf = qp.load_trame_actor(input_file=mesh_files["bdf"])
    assert mapper.GetInput() is bdf and polygons(bdf) == [[2, 0, 1]]

    seen = []
    monkeypatch.setattr(qp, "read_bdf", lambda name: seen.append(name) or bdf)
    assert qp.load_trame_actor(mesh_files["bdf"])[2] is bdf and seen == [mesh_files["bdf"]]


@pytest.mark.parametrize("name, ext", [("surface.vtp.gz", ".gz"), ("wingbox.dat", ".dat"), ("m.NAS", ".nas"),
                                       ("mesh", ""), (".vtp", ""), ("case.vtp/mesh", "")])
def test_unsupported_extensions_are_refused(qp, tmp_path, name, ext):
    with pytest.raises(ValueError) as failure:
        qp.load_trame_actor(str(tmp_path / name))
    assert str(failure.value) == f"Unsupported file format: {ext}. Supported formats: .stl, .vtp, .vtk, .bdf"


def test_imports_come_before_the_extension_and_none_fails_in_the_path_split(qp, monkeypatch):
    with pytest.raises(TypeError):
        qp.load_trame_actor(None)
    monkeypatch.setitem(sys.modules, "vtkmodules.vtkIOLegacy", None)
    with pytest.raises(ImportError):
        qp.load_trame_actor("mesh.unknown")


def test_docstrings(qp):
    assert qp.read_bdf.__doc__ == "\n    Read a Nastran BDF file using pyNastran and return a vtkPolyData.\n    "
    assert qp.load_trame_actor.__doc__ == "\n    Load one mesh file and return (actor, mapper, dataset).\n    "


# ---- legacy files written by VTK, pyvista and meshio


def written_legacy(tmp_path, writer):
    """The surface of sound_datasets() (or, for meshio, its polygons) as a legacy file written by `writer`."""
    import meshio
    import pyvista
    from vtkmodules.vtkIOLegacy import vtkDataSetWriter

    source = sound_datasets()["vtkPolyData"]
    path = str(tmp_path / f"{writer.replace(' ', '_')}.vtk")
    library, *form = writer.split()
    if library == "vtk":
        vtk_writer = vtkDataSetWriter()
        vtk_writer.SetFileName(path)
        vtk_writer.SetInputData(source)
        vtk_writer.SetFileVersion(int(form[0]))
        if form[1] == "binary":
            vtk_writer.SetFileTypeToBinary()
        assert vtk_writer.Write() == 1
    elif library == "pyvista":
        pyvista.wrap(source).save(path, binary=form[0] == "binary")
    else:
        mesh = pyvista.wrap(source)
        meshio.vtk.write(path, meshio.Mesh(mesh.points, {"quad": [[0, 1, 4, 3]], "triangle": [[1, 2, 5]]},
                                           point_data={"p": mesh.point_data["p"], "U": mesh.point_data["U"]},
                                           cell_data={"patchID": [[3.0], [4.0]]}),
                         fmt_version=form[0], binary=form[1] == "binary")
    return path


WRITERS = ["vtk 42 ascii", "vtk 51 binary", "pyvista ascii", "pyvista binary", "meshio 4.2 ascii",
           "meshio 4.2 binary", "meshio 5.1 ascii", "meshio 5.1 binary"]


def bare_read(path, kinds, onto_points):
    """What bare VTK's legacy reader gives, with the ReadAll switches of `kinds`."""
    from vtkmodules.vtkFiltersCore import vtkCellDataToPointData
    from vtkmodules.vtkIOLegacy import vtkDataSetReader

    reader = vtkDataSetReader()
    reader.SetFileName(path)
    for kind in kinds:
        getattr(reader, f"ReadAll{kind}On")()
    reader.Update()
    if not onto_points:
        return reader.GetOutput()
    to_points = vtkCellDataToPointData()
    to_points.SetInputConnection(reader.GetOutputPort())
    to_points.PassCellDataOn()
    to_points.Update()
    return to_points.GetOutput()


def contents(dataset):
    """Points, cells and every array of a dataset, as lists."""
    from vtkmodules.util.numpy_support import vtk_to_numpy

    if dataset is None:
        return None
    points = dataset.GetPoints()
    out = {"points": None if points is None else vtk_to_numpy(points.GetData()).tolist()}
    lists = ("Cells",) if dataset.IsA("vtkUnstructuredGrid") else ("Verts", "Lines", "Polys", "Strips")
    for name in lists:
        cells = getattr(dataset, f"Get{name}")()
        out[name] = cells and [vtk_to_numpy(cells.GetOffsetsArray()).tolist(),
                               vtk_to_numpy(cells.GetConnectivityArray()).tolist()]
    if dataset.IsA("vtkUnstructuredGrid") and dataset.GetCellTypes() is not None:
        out["types"] = vtk_to_numpy(dataset.GetCellTypes()).tolist()
    for kind, data in (("point", dataset.GetPointData()), ("cell", dataset.GetCellData())):
        for i in range(data.GetNumberOfArrays()):
            array = data.GetAbstractArray(i)
            out[f"{kind} {array.GetName()}"] = (vtk_to_numpy(array).tolist() if array.IsA("vtkDataArray") else
                                               [array.GetValue(k) for k in range(array.GetNumberOfValues())])
    return out


VIEWER_KINDS = ("Scalars", "Vectors", "Normals", "Tensors", "ColorScalars", "TCoords", "Fields")


@pytest.mark.parametrize("writer", WRITERS)
def test_legacy_files_of_every_writer_read_as_bare_vtk_reads_them(qp, tmp_path, writer):
    path = written_legacy(tmp_path, writer)
    assert contents(qp.load_trame_actor(path)[2]) == contents(bare_read(path, VIEWER_KINDS, True))
    assert contents(qp._vpm_read_vtk(path)) == contents(bare_read(path, ("Scalars", "Vectors", "Normals"), False))


def every_attribute_kind():
    """sound_datasets()'s surface with an array of every kind a legacy file holds: scalars with a lookup table,
    normals, texture coordinates, tensors, global ids, named components, and field arrays of strings, bits and
    longs on the points and on the dataset."""
    import numpy as np
    from vtkmodules.util import numpy_support
    from vtkmodules.vtkCommonCore import vtkBitArray, vtkIdTypeArray, vtkLongArray, vtkLookupTable, vtkStringArray

    surface = sound_datasets()["vtkPolyData"]
    points = surface.GetPointData()
    points.SetActiveScalars("p")
    table = vtkLookupTable()
    table.SetNumberOfTableValues(3)
    table.Build()
    points.GetArray("p").SetLookupTable(table)
    points.GetArray("U").SetComponentName(0, "ux")
    points.SetActiveVectors("U")
    for name, width, setter in (("N", 3, "SetNormals"), ("T", 2, "SetTCoords"), ("S", 9, "SetTensors")):
        array = numpy_support.numpy_to_vtk(np.linspace(0.0, 1.0, 12 * width).reshape(12, width), deep=True)
        array.SetName(name)
        getattr(points, setter)(array)
    ids, bits, longs, names = vtkIdTypeArray(), vtkBitArray(), vtkLongArray(), vtkStringArray()
    for array, name in ((ids, "gid"), (bits, "bits"), (longs, "long"), (names, "names")):
        array.SetName(name)
    for i in range(12):
        ids.InsertNextValue(i)
        bits.InsertNextValue(i % 2)
        longs.InsertNextValue(-i)
        names.InsertNextValue(["", "a b", "c\n%", "x" * 70][i % 4])
    points.SetGlobalIds(ids)
    for array in (bits, longs, names):
        points.AddArray(array)
    time = numpy_support.numpy_to_vtk(np.arange(3.0), deep=True)
    time.SetName("TIME")
    surface.GetFieldData().AddArray(time)
    return surface


@pytest.mark.parametrize("version, binary", [(42, False), (42, True), (51, False), (51, True)])
def test_legacy_file_with_every_attribute_kind_reads_as_bare_vtk_reads_it(qp, tmp_path, version, binary):
    from vtkmodules.vtkIOLegacy import vtkPolyDataWriter

    path = str(tmp_path / "every.vtk")
    writer = vtkPolyDataWriter()
    writer.SetFileName(path)
    writer.SetInputData(every_attribute_kind())
    writer.SetFileVersion(version)
    if binary:
        writer.SetFileTypeToBinary()
    assert writer.Write() == 1
    got = contents(qp.load_trame_actor(path)[2])
    assert got == contents(bare_read(path, VIEWER_KINDS, True))
    assert {"point names", "point bits", "point long", "point S", "point T", "point N"} <= set(got)


# ---- XML surfaces written by VTK and pyvista

XML_FORMS = ["appended raw", "appended raw UInt64", "appended raw zlib", "appended raw zlib UInt64", "appended base64",
             "appended base64 zlib UInt64", "appended raw lz4", "appended raw lzma", "binary", "binary zlib UInt64",
             "ascii", "pyvista", "pyvista uncompressed"]


def written_xml(tmp_path, form):
    """every_attribute_kind()'s surface as VTK's XML writer (or pyvista) writes it in `form`."""
    import pyvista
    from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter

    path = str(tmp_path / "surface.vtp")
    if form.startswith("pyvista"):
        pyvista.wrap(every_attribute_kind()).save(path, compression=None if "uncompressed" in form else "zlib")
        return path
    writer = vtkXMLPolyDataWriter()
    writer.SetFileName(path)
    writer.SetInputData(every_attribute_kind())
    mode, *options = form.split()
    getattr(writer, f"SetDataModeTo{mode.capitalize()}")()
    writer.SetEncodeAppendedData("base64" in options)
    compressor = next((name for name in ("zlib", "lz4", "lzma") if name in options), None)
    getattr(writer, f"SetCompressorTypeTo{({'zlib': 'ZLib', 'lz4': 'LZ4', 'lzma': 'LZMA'}).get(compressor, 'None')}")()
    if "UInt64" in options:
        writer.SetHeaderTypeToUInt64()
    assert writer.Write() == 1
    return path


@pytest.mark.parametrize("form", XML_FORMS)
def test_xml_surface_of_every_form_reads_as_bare_vtk_reads_it(qp, tmp_path, form):
    from vtkmodules.vtkFiltersCore import vtkCellDataToPointData
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader

    path = written_xml(tmp_path, form)
    reader = vtkXMLPolyDataReader()
    reader.SetFileName(path)
    to_points = vtkCellDataToPointData()
    to_points.SetInputConnection(reader.GetOutputPort())
    to_points.PassCellDataOn()
    to_points.Update()
    got = contents(qp.load_trame_actor(path)[2])
    assert got == contents(to_points.GetOutput())
    assert {"point names", "point bits", "point long", "point S"} <= set(got)


@pytest.mark.parametrize("fraction", [0.1, 0.7, 0.95])
@pytest.mark.parametrize("writer", WRITERS)
def test_legacy_file_cut_short_raises_naming_it(qp, tmp_path, writer, fraction):
    whole = written_legacy(tmp_path, writer)
    with open(whole, "rb") as handle:
        data = handle.read()
    cut = int(len(data) * fraction)
    while b"\n" in data[cut - 1:cut + 1]:  # inside a line, never between two sections
        cut -= 2
    path = str(tmp_path / "cut.vtk")
    with open(path, "wb") as handle:
        handle.write(data[:cut])
    assert contents(bare_read(path, VIEWER_KINDS, True)) != contents(bare_read(whole, VIEWER_KINDS, True))
    with pytest.raises(RuntimeError) as failure:
        qp.load_trame_actor(path)
    assert str(failure.value).startswith(f"Could not read the mesh file {path}: ")
    assert qp._vpm_read_vtk(path) is None


@pytest.mark.parametrize("name, message", [("boundary.vtp", "Error opening file"), ("boundary.vtk", "Unable to open file"),
                                           ("wing.stl", "Unable to open VTK/wing.stl . Aborting.")])
def test_missing_file_is_named_by_its_absolute_path_and_vtk_stays_quiet(qp, tmp_path, monkeypatch, capfd, name, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError) as failure:
        qp.load_trame_actor(f"VTK/{name}")
    assert str(failure.value) == f"Could not read the mesh file {tmp_path / 'VTK' / name}: {message}"
    assert capfd.readouterr().err == ""
