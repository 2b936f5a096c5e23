"""VPM step data: the native magnitudes against the best NumPy (with the Part's literal expression beside it),
and the step loader against the same loader written plainly in Python, side by side in one run. Both sides run
on one thread: the module's magnitudes and NumPy's element-wise operations use none, the readers are the same."""

import os
import sys
import tempfile

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
from vtkmodules.vtkCommonCore import vtkDoubleArray
from vtkmodules.vtkCommonDataModel import vtkMultiBlockDataSet, vtkPolyData
from vtkmodules.vtkIOLegacy import vtkDataSetReader
from vtkmodules.vtkIOXdmf2 import vtkXdmfReader

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "examples"))

import quorvex_plot as qp  # noqa: E402
from sample_case import (blade_loft, bound_particles, vorticity_field, write_legacy_polydata,  # noqa: E402
                         write_xdmf, xdmf_particles)
from timing import NO_SLOWER, compare, faster, same_values  # noqa: E402


def magnitude_array(values):
    """The magnitudes of the rows of `values` (absolute values of a one-dimensional array) as a VTK-owned double
    array, in NumPy the way a good engineer writes it: the squares once over the contiguous rows, their columns
    added in order and the root written straight into the VTK array's own memory (no temporary copied in).
    The columns are added as the Euclidean norm adds them, so the values are NumPy's norm bit for bit; einsum is
    about as fast but adds in another order and differs in the last bit."""
    out = vtkDoubleArray()
    out.SetNumberOfTuples(len(values))
    target = vtk_to_numpy(out)
    if not np.issubdtype(values.dtype, np.floating):
        values = values.astype(np.float64)  # as the norm converts integers
    if values.ndim == 1:
        np.abs(values, out=target)
        return out
    squares = values * values
    total = squares[:, 0] if values.shape[1] == 1 else squares[:, 0] + squares[:, 1]
    for k in range(2, values.shape[1]):
        total += squares[:, k]
    np.sqrt(total, out=target)  # float32 rows: the root taken in float32, as the norm takes it
    return out


def python_add_magnitude(dataset, vector_name, out_name, literal=False):
    """The Part's steps; `literal` computes the magnitudes by its own expression (the norm, then a copy)."""
    if dataset is None:
        return None
    pdata = dataset.GetPointData()
    arr = pdata.GetArray(vector_name)
    if arr is None:
        return None
    np_vec = vtk_to_numpy(arr)
    if literal:
        mag = np.abs(np_vec) if np_vec.ndim == 1 else np.linalg.norm(np_vec, axis=1)
        vtk_mag = numpy_to_vtk(mag.astype(np.float64), deep=1)
    else:
        vtk_mag = magnitude_array(np_vec)
        mag = vtk_to_numpy(vtk_mag)
    vtk_mag.SetName(out_name)
    pdata.AddArray(vtk_mag)
    pdata.SetActiveScalars(out_name)
    if mag.size == 0:
        return (0.0, 0.0)
    return (float(mag.min()), float(mag.max()))


def python_read_xmf(path):
    reader = vtkXdmfReader()
    reader.SetFileName(path)
    reader.UpdateInformation()
    for i in range(reader.GetNumberOfPointArrays()):
        reader.SetPointArrayStatus(reader.GetPointArrayName(i), 1)
    for i in range(reader.GetNumberOfCellArrays()):
        reader.SetCellArrayStatus(reader.GetCellArrayName(i), 1)
    for i in range(reader.GetNumberOfGrids()):
        reader.SetGridStatus(reader.GetGridName(i), 1)
    reader.Update()
    return first_dataset(reader.GetOutput())


def first_dataset(out):
    """The first dataset however deep collections nest it, None for a collection without one."""
    if not isinstance(out, vtkMultiBlockDataSet):
        return out
    blocks = (first_dataset(out.GetBlock(i)) for i in range(out.GetNumberOfBlocks()))
    return next((block for block in blocks if block is not None), None)


def python_read_vtk(path):
    reader = vtkDataSetReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.ReadAllVectorsOn()
    reader.ReadAllNormalsOn()
    reader.Update()
    return reader.GetOutput()


def python_load_timestep(ts_entry):
    out = {"pfield": None, "staticpfield": None, "fdom": None, "geometry": [], "magGamma_range": None,
           "magW_range": None}
    if ts_entry["pfield"]:
        out["pfield"] = python_read_xmf(ts_entry["pfield"])
        out["magGamma_range"] = python_add_magnitude(out["pfield"], "Gamma", "magGamma")
    if ts_entry["staticpfield"]:
        out["staticpfield"] = python_read_xmf(ts_entry["staticpfield"])
        python_add_magnitude(out["staticpfield"], "Gamma", "magGamma")
    if ts_entry["fdom"]:
        out["fdom"] = python_read_xmf(ts_entry["fdom"])
        out["magW_range"] = python_add_magnitude(out["fdom"], "W", "magW")
    for geom_path in ts_entry["geometry"]:
        out["geometry"].append(python_read_vtk(geom_path))
    return out


def vectors(n, dtype):
    """Two datasets sharing one array "Gamma" of n random rows, so that each side adds its own magnitudes."""
    array = numpy_to_vtk(np.random.default_rng(n).standard_normal((n, 3)).astype(dtype), deep=1)
    array.SetName("Gamma")
    datasets = (vtkPolyData(), vtkPolyData())
    for data in datasets:
        data.GetPointData().AddArray(array)
    return datasets


def added(data, name):
    """What `_vpm_add_magnitude` leaves on a dataset: its magnitude array in full, and the active scalars."""
    point_data = data.GetPointData()
    return vtk_to_numpy(point_data.GetArray(name)), point_data.GetScalars().GetName()


def same_magnitudes(module, plain):
    """The same range, the same magnitudes bit for bit (NaN where NaN) and the same active scalars."""
    (module_range, module_data), (plain_range, plain_data) = module, plain
    (a, a_active), (b, b_active) = added(module_data, "magGamma"), added(plain_data, "magGamma")
    return (module_range == plain_range and a.dtype == b.dtype == np.float64 and np.array_equal(a, b, equal_nan=True)
            and a_active == b_active)


def step_outputs(loaded):
    """A loaded step as values to compare: the ranges, and per dataset its size, its bounds and every point and
    cell array in full."""
    def arrays(data):
        return [(data.GetArrayName(i), vtk_to_numpy(data.GetArray(i))) for i in range(data.GetNumberOfArrays())
                if data.GetArray(i) is not None]

    def dataset(data):
        if data is None:
            return None
        return (data.GetClassName(), data.GetNumberOfPoints(), data.GetNumberOfCells(), data.GetBounds(),
                data.GetPointData().GetScalars().GetName() if data.GetPointData().GetScalars() else None,
                arrays(data.GetPointData()), arrays(data.GetCellData()))

    return (loaded["magGamma_range"], loaded["magW_range"],
            [dataset(loaded[k]) for k in ("pfield", "staticpfield", "fdom")] + [dataset(g) for g in loaded["geometry"]])


def big_step(directory, n_particles):
    """One step of `n_particles` wake particles (values in raw files beside the XDMF), its bound particles,
    a 64^3 vorticity field and two lofts."""
    rng = np.random.default_rng(0)
    points = rng.uniform(-1.0, 1.0, (n_particles, 3))
    particles = {"Gamma": rng.standard_normal((n_particles, 3)), "sigma": np.full(n_particles, 0.05)}
    solution = os.path.join(directory, "solution")
    entry = {"step": 3,
             "pfield": write_xdmf(os.path.join(solution, "solution_pfield.3.xmf"),
                                  [xdmf_particles("pfield", points, particles)], heavy_data=True),
             "staticpfield": write_xdmf(os.path.join(solution, "solution_staticpfield.3.xmf"),
                                        [xdmf_particles("staticpfield", *bound_particles(3))], heavy_data=True),
             "fdom": write_xdmf(os.path.join(directory, "solution-fdom", "solution_fdom.3.xmf"),
                                [vorticity_field(3, n=64)], heavy_data=True),
             "geometry": [write_legacy_polydata(os.path.join(solution, f"solution_Rotor_Blade{k}_loft.3.vtk"),
                                                *blade_loft(k - 1, 3)) for k in (1, 2)]}
    return entry


def main():
    for n in (10**6, 10**7):
        for dtype in (np.float64, np.float32):
            module_data, plain_data = vectors(n, dtype)
            label = f"_vpm_add_magnitude, {n:.0e} x 3 {np.dtype(dtype).name}"
            compare(f"{label}, against NumPy per column into a VTK array", 7,
                    lambda: (qp._vpm_add_magnitude(module_data, "Gamma", "magGamma"), module_data),
                    lambda: (python_add_magnitude(plain_data, "Gamma", "magGamma"), plain_data),
                    faster(2), same_magnitudes, "NumPy")
            compare("  beside it, the literal expression (linalg.norm, then a copy)", 7,
                    lambda: (qp._vpm_add_magnitude(module_data, "Gamma", "magGamma"), module_data),
                    lambda: (python_add_magnitude(plain_data, "Gamma", "magGamma", literal=True), plain_data),
                    None, same_magnitudes, "literal NumPy")
            del module_data, plain_data

    with tempfile.TemporaryDirectory() as tmp:
        entry = big_step(tmp, 10**6)
        compare("_vpm_load_timestep, 10^6 particles + 64^3 vorticity + 2 lofts", 5,
                lambda: qp._vpm_load_timestep(entry), lambda: python_load_timestep(entry), NO_SLOWER,
                lambda a, b: same_values(step_outputs(a), step_outputs(b)), "plain Python")


if __name__ == "__main__":
    main()
