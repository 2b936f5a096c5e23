import os
import sys

import numpy as np
import pytest

from cases import png_pixels, sample_case, surface_file

VIEW_FILES = ["airfoil_mesh_overview.png", "airfoil_mesh_le.png", "airfoil_mesh_te.png"]


@pytest.fixture
def case(tmp_path):
    """A closed unit-chord airfoil section in the x-z plane at y = 0 as VTK/boundary.vtp."""
    x, z, _ = sample_case.naca4(60)
    points = np.stack([x, np.zeros_like(x), z], axis=-1)
    surface_file(tmp_path / "VTK" / "boundary.vtp", [(points, [list(range(len(x)))])])
    return str(tmp_path)


@pytest.fixture
def cameras(qp, monkeypatch):
    """The camera and size of every capture; nothing is written."""
    seen = []

    def spy(render_window, output_file):
        camera = render_window.GetRenderers().GetFirstRenderer().GetActiveCamera()
        seen.append({"file": output_file, "focal": camera.GetFocalPoint(), "position": camera.GetPosition(),
                     "up": camera.GetViewUp(), "scale": camera.GetParallelScale(),
                     "clip": camera.GetClippingRange(), "parallel": camera.GetParallelProjection(),
                     "size": tuple(render_window.GetSize())})
        return output_file

    monkeypatch.setattr(qp, "save_render_window_png", spy)
    return seen


def test_main_view_places_the_side_camera(qp, case, cameras):
    result = qp.airfoil_plot_mesh(case, "VTK/boundary.vtp", 0.25, -0.5, 0.1, 0, 64, 48)
    assert result == os.path.join(case, "plots", "airfoil_mesh.png") and isinstance(result, str)
    assert cameras == [{"file": result, "focal": (0.25, 0.0, -0.5), "position": (0.25, -10.0, -0.5),
                        "up": (0.0, 0.0, 1.0), "scale": 0.1, "clip": (0.1, 1000.0), "parallel": 1,
                        "size": (64, 48)}]


def test_all_views_are_fixed_and_keep_the_main_views_camera(qp, case, cameras):
    plots = os.path.join(case, "plots")
    os.makedirs(plots)
    with open(os.path.join(plots, "airfoil_mesh.png"), "w") as old:
        old.write("old")
    result = qp.airfoil_plot_mesh(case, x_location=9.0, z_location=3.0, zoom_in_scale=7.0, plot_all_views="yes",
                                  image_width=40, image_height=30)
    assert result == [os.path.join(plots, name) for name in VIEW_FILES]
    assert [(c["focal"], c["position"], c["scale"]) for c in cameras] == [
        ((0.5, 0.0, 0.0), (0.5, -10.0, 0.0), 0.5),
        ((0.0, 0.0, 0.0), (0.0, -10.0, 0.0), 0.1),
        ((1.0, 0.0, 0.0), (1.0, -10.0, 0.0), 0.1)]
    assert all(c["up"] == (0.0, 0.0, 1.0) and c["clip"] == (0.1, 1000.0) and c["parallel"] for c in cameras)
    assert open(os.path.join(plots, "airfoil_mesh.png")).read() == "old"


def test_rendered_views_show_the_airfoil_on_white(qp, case):
    main = qp.airfoil_plot_mesh(case, image_width=120, image_height=100)
    pixels = png_pixels(main).astype(int)
    assert pixels.shape == (100, 120, 3)
    for corner in (pixels[0, 0], pixels[0, -1], pixels[-1, 0], pixels[-1, -1]):
        assert tuple(corner) == (255, 255, 255)
    # The view spans x from -0.1 to 1.1: the section fills mid-chord, in grey, with dark edges around it.
    assert (pixels[49, 60] < 240).all()
    row = pixels[49]
    assert row[:8].min() == 255 and row[-8:].min() == 255
    assert (pixels.sum(axis=2) < 300).any()

    le, te = (png_pixels(p).astype(int) for p in qp.airfoil_plot_mesh(case, plot_all_views=True,
                                                                      image_width=120, image_height=100)[1:])
    # Close-ups of half-width 0.12: ahead of the leading edge and behind the trailing edge is white.
    assert le[49, 20].min() == 255 and (le[49, 100] < 240).all()
    assert te[49, 100].min() == 255 and (te[49, 20] < 240).any()


def test_absolute_mesh_file_is_read_where_it_is(qp, case, tmp_path, cameras):
    elsewhere = tmp_path / "out"
    result = qp.airfoil_plot_mesh(str(elsewhere), os.path.join(case, "VTK", "boundary.vtp"), image_width=20,
                                  image_height=20)
    assert result == str(elsewhere / "plots" / "airfoil_mesh.png")


@pytest.mark.parametrize("mesh_file", ["VTK/missing.vtp", "VTK"])
def test_missing_mesh_file_is_reported_before_plots(qp, case, cameras, mesh_file):
    with pytest.raises(FileNotFoundError) as failure:
        qp.airfoil_plot_mesh(case, mesh_file)
    assert str(failure.value) == "Missing VTK mesh file: " + os.path.join(case, mesh_file)
    assert not os.path.exists(os.path.join(case, "plots")) and cameras == []


def test_mesh_without_cells_is_refused(qp, tmp_path, cameras):
    path = tmp_path / "VTK" / "boundary.vtp"
    path.parent.mkdir()
    path.write_text("not a VTK file")
    with pytest.raises(RuntimeError) as failure:
        qp.airfoil_plot_mesh(str(tmp_path))
    assert str(failure.value) == "Could not read a non-empty VTP surface: " + str(path)
    assert cameras == []


@pytest.mark.parametrize("blocked", ["vtkmodules.vtkIOXML", "vtkmodules.vtkInteractionStyle",
                                     "vtkmodules.vtkRenderingOpenGL2"])
def test_missing_vtk_is_reported_first(qp, tmp_path, monkeypatch, blocked):
    monkeypatch.setitem(sys.modules, blocked, None)
    with pytest.raises(RuntimeError) as failure:
        qp.airfoil_plot_mesh(str(tmp_path / "no_case"))
    assert str(failure.value) == "VTK modules are required to plot the airfoil mesh."
    assert isinstance(failure.value.__cause__, ImportError)
    assert not (tmp_path / "no_case").exists()


def test_entry_conversion(qp, case):
    with pytest.raises(TypeError, match="case_dir"):
        qp.airfoil_plot_mesh(b"case")
    with pytest.raises(TypeError):
        qp.airfoil_plot_mesh(case, "VTK/boundary.vtp", 0.5, 0.0, 0.5, False, 10, 10, "extra")
    with pytest.raises(TypeError):
        qp.airfoil_plot_mesh(None)
