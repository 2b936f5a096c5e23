import itertools
import math
import os
import sys
import types

import numpy as np
import pytest
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
from vtkmodules.vtkCommonDataModel import vtkPolyData
from vtkmodules.vtkIOXdmf2 import vtkXdmfReader

from cases import (nest_in_collections, sample_case, vpm_case, write_legacy_polydata, write_xdmf, xdmf_image,
                   xdmf_particles)

POINTS = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 2.0, 0.0)]


def arrays(data):
    return {data.GetArrayName(i): vtk_to_numpy(data.GetArray(i)) for i in range(data.GetNumberOfArrays())}


def particles_file(path, gamma=((3.0, 4.0, 0.0), (0.0, 0.0, 0.0), (1.0, 2.0, 2.0)), **point_arrays):
    return write_xdmf(str(path), [xdmf_particles("particles", POINTS, {"Gamma": gamma, **point_arrays})])


def vorticity_file(path):
    w = np.zeros((8, 3))
    w[5] = (0.0, 6.0, 8.0)
    return write_xdmf(str(path), [xdmf_image("fdom", (0.0, 0.0, 0.0), (0.5, 0.5, 0.5), (2, 2, 2), {"W": w})])


# Grid 0 of this file reads nothing (its values lie in a file that does not exist), grid 1 reads.
UNREADABLE_GRID = ('<Grid Name="{}" GridType="Uniform"><Topology TopologyType="Polyvertex" NumberOfElements="2" '
                   'NodesPerElement="1"/><Geometry GeometryType="XYZ"><DataItem Dimensions="2 3" Format="HDF">'
                   'missing.h5:/X</DataItem></Geometry></Grid>')


def domain_file(path, *grids):
    path.write_text('<?xml version="1.0" ?><Xdmf Version="2.0"><Domain>' + "".join(grids) + "</Domain></Xdmf>")
    return str(path)


def grid_text(name):
    return (f'<Grid Name="{name}" GridType="Uniform"><Topology TopologyType="Polyvertex" NumberOfElements="1" '
            'NodesPerElement="1"/><Geometry GeometryType="XYZ"><DataItem Dimensions="1 3" Format="XML">1 2 3'
            '</DataItem></Geometry></Grid>')


# ---- XDMF reader


def test_single_grid_is_returned_itself_with_its_arrays(qp, tmp_path):
    out = qp._vpm_read_xmf(particles_file(tmp_path / "p.xmf", sigma=[0.1, 0.2, 0.3]))
    assert out.GetClassName() == "vtkUnstructuredGrid" and out.GetNumberOfPoints() == 3
    values = arrays(out.GetPointData())
    assert sorted(values) == ["Gamma", "sigma"]
    assert values["Gamma"].tolist() == [[3.0, 4.0, 0.0], [0.0, 0.0, 0.0], [1.0, 2.0, 2.0]]
    image = qp._vpm_read_xmf(path=vorticity_file(tmp_path / "f.xmf"))
    assert image.GetClassName() == "vtkImageData" and image.GetDimensions() == (2, 2, 2)


def test_multiblock_gives_its_first_block_that_is_not_none(qp, tmp_path):
    out = qp._vpm_read_xmf(domain_file(tmp_path / "m.xmf", UNREADABLE_GRID.format("a"), grid_text("b")))
    assert out.GetClassName() == "vtkUnstructuredGrid" and out.GetPoint(0) == (1.0, 2.0, 3.0)


@pytest.mark.parametrize("grids", [
    [UNREADABLE_GRID.format("a"), UNREADABLE_GRID.format("b")],
    ['<Grid Name="c" GridType="Collection" CollectionType="Spatial"></Grid>'],
])
def test_multiblock_without_a_block_gives_none(qp, tmp_path, grids):
    assert qp._vpm_read_xmf(domain_file(tmp_path / "m.xmf", *grids)) is None


class RecordingXdmfReader:
    """The real reader with every array and grid switched off once it has listed them, and its calls logged."""

    calls = []

    def __init__(self):
        self.reader = vtkXdmfReader()

    def UpdateInformation(self):
        self.calls.append(("UpdateInformation",))
        self.reader.UpdateInformation()
        r = self.reader
        for count, name, status in [(r.GetNumberOfPointArrays, r.GetPointArrayName, r.SetPointArrayStatus),
                                    (r.GetNumberOfCellArrays, r.GetCellArrayName, r.SetCellArrayStatus),
                                    (r.GetNumberOfGrids, r.GetGridName, r.SetGridStatus)]:
            for i in range(count()):
                status(name(i), 0)

    def __getattr__(self, name):
        method = getattr(self.reader, name)

        def logged(*args):
            if name.startswith("Set") or name in ("Update", "GetOutput"):
                self.calls.append((name, *args))
            return method(*args)
        return logged


def test_every_array_and_grid_is_enabled_by_name_before_one_update(qp, tmp_path, monkeypatch):
    grids = [xdmf_particles(name, POINTS, {"Gamma": np.ones((3, 3)), "sigma": np.ones(3)},
                            {"id": np.arange(3.0), "age": np.ones(3)}) for name in ("g0", "g1")]
    path = write_xdmf(str(tmp_path / "g.xmf"), grids)
    stand_in = types.ModuleType("vtkmodules.vtkIOXdmf2")
    stand_in.vtkXdmfReader = RecordingXdmfReader
    monkeypatch.setitem(sys.modules, "vtkmodules.vtkIOXdmf2", stand_in)
    RecordingXdmfReader.calls = []
    out = qp._vpm_read_xmf(path)

    listing = vtkXdmfReader()
    listing.SetFileName(path)
    listing.UpdateInformation()
    point_arrays = [listing.GetPointArrayName(i) for i in range(listing.GetNumberOfPointArrays())]
    cell_arrays = [listing.GetCellArrayName(i) for i in range(listing.GetNumberOfCellArrays())]
    assert sorted(point_arrays) == ["Gamma", "sigma"] and sorted(cell_arrays) == ["age", "id"]
    assert RecordingXdmfReader.calls == [
        ("SetFileName", path), ("UpdateInformation",),
        *[("SetPointArrayStatus", name, 1) for name in point_arrays],
        *[("SetCellArrayStatus", name, 1) for name in cell_arrays],
        ("SetGridStatus", "g0", 1), ("SetGridStatus", "g1", 1),
        ("Update",), ("GetOutput",)]
    assert sorted(arrays(out.GetPointData())) == ["Gamma", "sigma"]
    assert sorted(arrays(out.GetCellData())) == ["age", "id"]


@pytest.mark.parametrize("reader, module", [("_vpm_read_xmf", "vtkmodules.vtkIOXdmf2"),
                                            ("_vpm_read_vtk", "vtkmodules.vtkIOLegacy")])
def test_missing_vtk_module_raises_its_import_error(qp, monkeypatch, reader, module):
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError) as raised:
        getattr(qp, reader)("x")
    assert type(raised.value) is ModuleNotFoundError


# ---- legacy reader


def test_legacy_file_gives_every_scalar_and_vector_array(qp, tmp_path):
    quads = [(0, 1, 2, 3)]
    corners = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0), (0.0, 1.0, 0.0)]
    point_arrays = {"roR": [0.1, 0.2, 0.3, 0.4], "mu": [1.0, 2.0, 3.0, 4.0],
                    "CCBInflow": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [1.0, 1.0, 1.0]]}
    cell_arrays = {"Gamma": [0.5], "Np": [2.0], "Lift": [[0.0, 0.0, 3.0]], "Drag": [[1.0, 0.0, 0.0]]}
    out = qp._vpm_read_vtk(write_legacy_polydata(tmp_path / "b.vtk", corners, quads, point_arrays, cell_arrays))
    assert out.GetClassName() == "vtkPolyData" and out.GetNumberOfCells() == 1
    for data, expected in ((out.GetPointData(), point_arrays), (out.GetCellData(), cell_arrays)):
        got = arrays(data)
        assert sorted(got) == sorted(expected)
        for name, values in expected.items():
            assert got[name].tolist() == values


# ---- magnitudes


def dataset(**point_arrays):
    data = vtkPolyData()
    for name, values in point_arrays.items():
        array = numpy_to_vtk(values, deep=1)
        array.SetName(name)
        data.GetPointData().AddArray(array)
    return data


def numpy_reference(values):
    with np.errstate(all="ignore"):
        mag = np.abs(values) if values.ndim == 1 else np.linalg.norm(values, axis=1)
    return mag.astype(np.float64), (float(mag.min()), float(mag.max())) if mag.size else (0.0, 0.0)


def sample_values(dtype, n, components, seed, extremes=False):
    """Random values over many magnitudes whose squares stay finite, led by zeros, signed zeros and subnormals;
    with `extremes`, also values whose squares overflow, and infinities."""
    rng = np.random.default_rng(seed)
    values = rng.standard_normal((n, components)) * 10.0 ** rng.integers(-18, 18, (n, components))
    special = [0.0, -0.0, 1e-40, 1e-310, 2.0] + ([3e19, -3e200, np.inf] if extremes else [])
    rows = min(n, len(special))
    values[:rows] = np.array(special[:rows])[:, None]
    with np.errstate(all="ignore"):
        values = values.astype(dtype)
    return values[:, 0].copy() if components == 1 else values


def same_range(got, expected):
    return all(a == b or (math.isnan(a) and math.isnan(b)) for a, b in zip(got, expected))


@pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning")
@pytest.mark.parametrize("dtype, components, n, extremes", [
    *itertools.product([np.float32, np.float64], [1, 2, 3, 7], [0, 1, 5, 10_000], [False]),
    *itertools.product([np.float32, np.float64], [1, 3], [1000], [True]),
    (np.float64, 8, 1000, False), (np.float32, 9, 1000, False), (np.int32, 1, 1000, False),
    (np.int16, 3, 1000, False),
])
def test_magnitudes_equal_numpys_bit_for_bit(qp, dtype, components, n, extremes):
    values = sample_values(dtype, n, components, seed=n + components, extremes=extremes)
    if np.issubdtype(dtype, np.integer):
        values[:1] = np.iinfo(dtype).min  # NumPy's absolute value keeps the most negative integer negative
    data = dataset(Gamma=values)
    expected, expected_range = numpy_reference(values)
    got_range = qp._vpm_add_magnitude(data, "Gamma", "magGamma")
    magnitude = data.GetPointData().GetArray("magGamma")
    got = vtk_to_numpy(magnitude)
    assert got.dtype == np.float64 and got.shape == expected.shape
    assert np.array_equal(got.view(np.uint64), expected.view(np.uint64))
    assert type(got_range) is tuple and all(type(v) is float for v in got_range)
    assert same_range(got_range, expected_range)
    assert magnitude.GetClassName() == numpy_to_vtk(expected, deep=1).GetClassName()
    assert data.GetPointData().GetScalars().GetName() == "magGamma"


def test_overflowing_squares_warn_as_numpy_does(qp):
    data = dataset(Gamma=np.array([[3e20, 4e20, 0.0], [1.0, 0.0, 0.0]], dtype=np.float32))
    with pytest.warns(RuntimeWarning, match="overflow encountered in multiply"):
        assert qp._vpm_add_magnitude(data, "Gamma", "magGamma") == (1.0, math.inf)


def test_a_nan_spreads_to_both_ends_of_the_range(qp):
    values = np.array([[1.0, 0.0, 0.0], [np.nan, 0.0, 0.0], [3.0, 0.0, 0.0]])
    low, high = qp._vpm_add_magnitude(dataset(W=values), "W", "magW")
    assert math.isnan(low) and math.isnan(high)


def test_magnitude_examples(qp):
    data = dataset(Gamma=np.array([-2.0, 0.5, 3.0]), W=np.array([[3.0, 4.0, 0.0], [0.0, 0.0, 0.0]]))
    assert qp._vpm_add_magnitude(data, "Gamma", "magGamma") == (0.5, 3.0)
    assert vtk_to_numpy(data.GetPointData().GetArray("magGamma")).tolist() == [2.0, 0.5, 3.0]
    assert qp._vpm_add_magnitude(dataset=data, vector_name="W", out_name="magW") == (0.0, 5.0)
    assert vtk_to_numpy(data.GetPointData().GetArray("magW")).tolist() == [5.0, 0.0]
    assert data.GetPointData().GetScalars().GetName() == "magW"


def test_existing_magnitude_array_is_replaced(qp):
    data = dataset(Gamma=np.array([-2.0, 4.0]), magGamma=np.array([7.0, 7.0]))
    qp._vpm_add_magnitude(data, "Gamma", "magGamma")
    assert arrays(data.GetPointData())["magGamma"].tolist() == [2.0, 4.0]
    assert data.GetPointData().GetNumberOfArrays() == 2


def test_no_dataset_or_no_point_array_gives_none_and_adds_nothing(qp):
    assert qp._vpm_add_magnitude(None, "Gamma", "magGamma") is None
    data = dataset(W=np.ones((2, 3)))
    cell_gamma = numpy_to_vtk(np.ones(1), deep=1)
    cell_gamma.SetName("Gamma")
    data.GetCellData().AddArray(cell_gamma)
    assert qp._vpm_add_magnitude(data, "Gamma", "magGamma") is None
    assert sorted(arrays(data.GetPointData())) == ["W"] and data.GetPointData().GetScalars() is None


def test_empty_array_gives_zero_range_and_an_empty_magnitude(qp):
    data = dataset(Gamma=np.zeros((0, 3)))
    assert qp._vpm_add_magnitude(data, "Gamma", "magGamma") == (0.0, 0.0)
    assert data.GetPointData().GetArray("magGamma").GetNumberOfTuples() == 0


def test_magnitude_imports_numpy_before_looking_at_the_dataset(qp, monkeypatch):
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ImportError):
        qp._vpm_add_magnitude(None, "Gamma", "magGamma")


def test_magnitude_of_an_object_without_point_data_fails_there(qp):
    with pytest.raises(AttributeError, match="GetPointData"):
        qp._vpm_add_magnitude(object(), "Gamma", "magGamma")


# ---- step loading


@pytest.fixture
def step_files(tmp_path):
    """One step's files: particles and static particles with "Gamma", a vorticity field with "W", two lofts."""
    loft = ([(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0)], [(0, 1, 2)], {"roR": [0.1, 0.5, 1.0]}, None)
    return {
        "pfield": particles_file(tmp_path / "solution_pfield.1.xmf"),
        "staticpfield": particles_file(tmp_path / "solution_staticpfield.1.xmf", gamma=[[0.0, 2.0, 0.0]] * 3),
        "fdom": vorticity_file(tmp_path / "solution_fdom.1.xmf"),
        "geometry": [write_legacy_polydata(tmp_path / f"solution_Rotor_Blade{k}_loft.1.vtk", *loft) for k in (1, 2)],
    }


@pytest.fixture
def reads(qp, monkeypatch):
    """The readers as rebound in the module's namespace, logging the paths they are given."""
    log = []
    for name in ("_vpm_read_xmf", "_vpm_read_vtk"):
        real = getattr(qp, name)
        monkeypatch.setattr(qp, name, lambda path, real=real, name=name: log.append((name, path)) or real(path))
    return log


KINDS = ("pfield", "staticpfield", "fdom", "geometry")


@pytest.mark.parametrize("present", [kinds for n in range(5) for kinds in itertools.combinations(KINDS, n)])
def test_step_record_for_each_combination_of_files(qp, step_files, reads, present):
    entry = {"step": 1, "pfield": None, "staticpfield": "", "fdom": None, "geometry": []}
    entry.update({kind: step_files[kind] for kind in present})
    record = qp._vpm_load_timestep(entry)

    assert list(record) == ["pfield", "staticpfield", "fdom", "geometry", "magGamma_range", "magW_range"]
    expected_reads = [("_vpm_read_xmf", step_files[k]) for k in ("pfield", "staticpfield", "fdom") if k in present]
    expected_reads += [("_vpm_read_vtk", p) for p in step_files["geometry"] if "geometry" in present]
    assert reads == expected_reads
    for kind in ("pfield", "staticpfield", "fdom"):
        assert (record[kind] is not None) == (kind in present)
    assert record["magGamma_range"] == ((0.0, 5.0) if "pfield" in present else None)
    assert record["magW_range"] == ((0.0, 10.0) if "fdom" in present else None)
    if "staticpfield" in present:
        static = record["staticpfield"].GetPointData()
        assert static.GetScalars().GetName() == "magGamma"
        assert arrays(static)["magGamma"].tolist() == [2.0, 2.0, 2.0]
    if "fdom" in present:
        assert record["fdom"].GetPointData().GetScalars().GetName() == "magW"
    assert [g.GetClassName() for g in record["geometry"]] == ["vtkPolyData"] * (2 if "geometry" in present else 0)


def test_step_of_grids_in_nested_spatial_collections_shows_them(qp, step_files):
    """Multi-block writers nest spatial collections; each file gives its grid, with its magnitude."""
    flat = qp._vpm_load_timestep({**step_files, "step": 1})
    for key in ("pfield", "staticpfield", "fdom"):
        nest_in_collections(step_files[key], "Spatial", 3)
    record = qp._vpm_load_timestep({**step_files, "step": 1})
    for key in ("pfield", "staticpfield", "fdom"):
        assert record[key].GetClassName() == flat[key].GetClassName()
        assert arrays(record[key].GetPointData()).keys() == arrays(flat[key].GetPointData()).keys()
    assert (record["magGamma_range"], record["magW_range"]) == ((0.0, 5.0), (0.0, 10.0))


def test_readers_giving_none_leave_none_and_no_range(qp, step_files, monkeypatch):
    monkeypatch.setattr(qp, "_vpm_read_xmf", lambda path: None)
    monkeypatch.setattr(qp, "_vpm_read_vtk", lambda path: None)
    record = qp._vpm_load_timestep({**step_files, "step": 1})
    assert record == {"pfield": None, "staticpfield": None, "fdom": None, "geometry": [None, None],
                      "magGamma_range": None, "magW_range": None}


@pytest.mark.parametrize("entry, type_name", [
    (None, "NoneType"), ([], "list"), (type("Entry", (dict,), {})(), "Entry"),
])
def test_anything_but_a_dict_is_refused_before_reading(qp, reads, entry, type_name):
    with pytest.raises(TypeError) as raised:
        qp._vpm_load_timestep(entry)
    assert str(raised.value) == f"Argument 'ts_entry' has incorrect type (expected dict, got {type_name})"
    assert reads == []


def test_missing_key_raises_key_error(qp, step_files, reads):
    with pytest.raises(KeyError, match="staticpfield"):
        qp._vpm_load_timestep({"pfield": None, "fdom": None, "geometry": []})
    with pytest.raises(KeyError, match="geometry"):
        qp._vpm_load_timestep({"pfield": step_files["pfield"], "staticpfield": None, "fdom": None})
    assert reads == [("_vpm_read_xmf", step_files["pfield"])]


def test_sample_case_steps_carry_the_blade_arrays(qp, tmp_path):
    menu = ["CCBInflow", "Gamma", "DistributedLoad", "Drag", "GlobInflow", "Lift", "Np", "RadialForce", "Tp", "mu",
            "roR", "cd"]
    timesteps = qp._vpm_discover_timesteps(vpm_case(tmp_path))
    for entry in timesteps:
        record = qp._vpm_load_timestep(entry)
        names = sample_case.VPM_STEPS[entry["step"]]
        assert (record["pfield"] is not None) == (names["pfield"] is not None)
        assert (record["magW_range"] is not None) == (names["fdom"] is not None)
        assert len(record["geometry"]) == sample_case.N_BLADES
        for loft in record["geometry"]:
            carried = set(arrays(loft.GetPointData())) | set(arrays(loft.GetCellData()))
            assert carried == set(menu)
        if record["pfield"] is not None:
            low, high = record["magGamma_range"]
            assert 0.0 < low < high
    assert os.path.isdir(os.path.join(str(tmp_path), "solution-fdom"))
