"""A path holding a NUL character is refused with ValueError("embedded null byte"), as open() refuses it, wherever a
path reaches a VTK reader or writer: VTK would end the name at the NUL and read or write another file (the part
before the NUL is a real file in every case here)."""

import glob
import os
import pathlib
import types

import pytest

import cases


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    root = tmp_path_factory.mktemp("nul")
    wing, vpm = str(root / "wing"), str(root / "vpm")
    cases.wing_case(wing)
    cases.vpm_case(vpm)
    vtp = os.path.join(wing, "VTK", "boundary.vtp")
    legacy = os.path.join(wing, "boundary.vtk")
    from vtkmodules.vtkIOLegacy import vtkPolyDataWriter
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader

    reader = vtkXMLPolyDataReader()
    reader.SetFileName(vtp)
    reader.Update()
    writer = vtkPolyDataWriter()
    writer.SetFileName(legacy)
    writer.SetInputData(reader.GetOutput())
    assert writer.Write() == 1
    return types.SimpleNamespace(
        wing=wing, vtp=vtp, legacy=legacy, stl=os.path.join(wing, "wing.stl"),
        xmf=sorted(glob.glob(os.path.join(vpm, "solution", "*.xmf")))[0],
        loft=sorted(glob.glob(os.path.join(vpm, "solution", "*_loft.*.vtk")))[0])


def rendered_window():
    from vtkmodules.vtkRenderingCore import vtkRenderer, vtkRenderWindow

    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401

    window = vtkRenderWindow()
    window.OffScreenRenderingOn()
    window.AddRenderer(vtkRenderer())
    window.SetSize(8, 6)
    window.Render()
    return window


def wing_image(qp, surface, output):
    return qp.save_wing_flow_field_png(surface, output, "p", "", 0.9, "coolwarm", 64, 48)


# Each call gets the module, the files and a fresh output directory; "\0" always follows a real file's name.
CALLS = {
    "case viewer loader, surface": lambda qp, f, out: qp.load_trame_actor(f.vtp + "\0.vtp"),
    "case viewer loader, legacy": lambda qp, f, out: qp.load_trame_actor(f.legacy + "\0.vtk"),
    "case viewer loader, STL": lambda qp, f, out: qp.load_trame_actor(f.stl + "\0.stl"),
    "flow-field range": lambda qp, f, out: qp.compute_flow_field_range([f.vtp + "\0junk"], "p"),
    "flow-field range, bytes": lambda qp, f, out: qp.compute_flow_field_range([os.fsencode(f.vtp) + b"\0"], "p"),
    "flow-field range, path object": lambda qp, f, out: qp.compute_flow_field_range(
        [pathlib.Path(f.vtp + "\0junk")], "p"),
    "sections": lambda qp, f, out: qp.extract_sectional_data(f.vtp + "\0junk", [0.0, 0.5, 0.0], [0.0, 1.0, 0.0]),
    "flow-field image, surface": lambda qp, f, out: wing_image(qp, f.vtp + "\0junk", os.path.join(out, "a.png")),
    "flow-field image, output": lambda qp, f, out: wing_image(qp, f.vtp, os.path.join(out, "a.png\0junk")),
    "PNG capture": lambda qp, f, out: qp.save_render_window_png(rendered_window(),
                                                                 os.path.join(out, "a.png\0junk")),
    "driver, case directory": lambda qp, f, out: qp.wing_plot_mesh(f.wing + "\0junk", image_width=64,
                                                                     image_height=48),
    "driver, mesh file": lambda qp, f, out: qp.aircraft_plot_mesh(
        f.wing, mesh_file="VTK/boundary.vtp\0junk", image_width=64, image_height=48),
    "driver, absolute surface file": lambda qp, f, out: qp.wing_plot_flow_field(
        out, surface_file=f.vtp + "\0junk", image_width=64, image_height=48),
    "airfoil mesh image": lambda qp, f, out: qp.airfoil_plot_mesh(
        f.wing, mesh_file="VTK/boundary.vtp\0junk", image_width=64, image_height=48),
    "VPM XDMF reader": lambda qp, f, out: qp._vpm_read_xmf(f.xmf + "\0junk"),
    "VPM legacy reader": lambda qp, f, out: qp._vpm_read_vtk(f.loft + "\0junk"),
}


@pytest.mark.parametrize("call", CALLS)
def test_path_with_nul_is_refused_and_nothing_written(qp, files, tmp_path, call):
    before = set(glob.glob(os.path.join(files.wing, "**", "*.png"), recursive=True))
    with pytest.raises(ValueError) as refusal:
        CALLS[call](qp, files, str(tmp_path))
    assert str(refusal.value) == "embedded null byte"
    assert glob.glob(os.path.join(str(tmp_path), "**", "*"), recursive=True) == []
    assert set(glob.glob(os.path.join(files.wing, "**", "*.png"), recursive=True)) == before

