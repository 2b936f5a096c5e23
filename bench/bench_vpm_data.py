"""VPM step data: the native magnitude against NumPy's expression, and the step loader against the same loader
written plainly in Python, side by side in one run."""

import os
import sys
import tempfile

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
from vtkmodules.vtkCommonDataModel import vtkMultiBlockDataSet, vtkPolyData
from vtkmodules.vtkIOLegacy import vtkDataSetReader
from vtkmodules.vtkIOXdmf2 import vtkXdmfReader

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "examples"))

import quorvex_plot as qp  # noqa: E402
from sample_case import (blade_loft, bound_particles, vorticity_field, write_legacy_polydata,  # noqa: E402
                         write_xdmf, xdmf_particles)
from timing import machine_load, side_by_side  # noqa: E402


def python_add_magnitude(dataset, vector_name, out_name):
    if dataset is None:
        return None
    pdata = dataset.GetPointData()
    arr = pdata.GetArray(vector_name)
    if arr is None:
        return None
    np_vec = vtk_to_numpy(arr)
    mag = np.abs(np_vec) if np_vec.ndim == 1 else np.linalg.norm(np_vec, axis=1)
    vtk_mag = numpy_to_vtk(mag.astype(np.float64), deep=1)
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
    out = reader.GetOutput()
    if isinstance(out, vtkMultiBlockDataSet):
        for i in range(out.GetNumberOfBlocks()):
            block = out.GetBlock(i)
            if block is not None:
                return block
        return None
    return out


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
    data = vtkPolyData()
    array = numpy_to_vtk(np.random.default_rng(n).standard_normal((n, 3)).astype(dtype), deep=1)
    array.SetName("Gamma")
    data.GetPointData().AddArray(array)
    return data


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
            data = vectors(n, dtype)
            load = machine_load()
            timing = side_by_side(5, lambda: qp._vpm_add_magnitude(data, "Gamma", "magGamma"),
                                  lambda: python_add_magnitude(data, "Gamma", "magGamma"))
            print(f"_vpm_add_magnitude, {n:.0e} x 3 {np.dtype(dtype).name} (equal ranges): NumPy "
                  f"{timing.second * 1e3:8.2f} ms, native {timing.first * 1e3:8.2f} ms, NumPy/native "
                  f"{timing.ratios()}; {load}, after: {machine_load()}")
            del data

    with tempfile.TemporaryDirectory() as tmp:
        entry = big_step(tmp, 10**6)
        load = machine_load()
        timing = side_by_side(5, lambda: qp._vpm_load_timestep(entry), lambda: python_load_timestep(entry),
                              same=lambda native, python: all(native[k] == python[k]
                                                              for k in ("magGamma_range", "magW_range")))
        print(f"_vpm_load_timestep, 10^6 particles + 64^3 vorticity + 2 lofts (equal ranges): Python "
              f"{timing.second * 1e3:8.1f} ms, module {timing.first * 1e3:8.1f} ms, Python/module "
              f"{timing.ratios()}; {load}, after: {machine_load()}")


if __name__ == "__main__":
    main()
