import os
import sys

import numpy as np
import pytest

from cases import png_pixels


def rendered_window(width, height, background=(0.0, 0.5, 1.0), alpha=False):
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401
    from vtkmodules.vtkRenderingCore import vtkRenderer, vtkRenderWindow

    renderer = vtkRenderer()
    renderer.SetBackground(*background)
    window = vtkRenderWindow()
    window.OffScreenRenderingOn()
    if alpha:
        window.AlphaBitPlanesOn()
        renderer.SetBackgroundAlpha(0.0)
    window.AddRenderer(renderer)
    window.SetSize(width, height)
    window.Render()
    return window


@pytest.mark.parametrize("size, alpha", [((1923, 1158), False), ((61, 37), True)])
def test_png_has_window_size_and_three_channels(qp, tmp_path, size, alpha):
    window = rendered_window(*size, alpha=alpha)
    path = str(tmp_path / "view.png")
    assert qp.save_render_window_png(window, path) == path
    pixels = png_pixels(path)
    assert pixels.shape == (size[1], size[0], 3)
    assert np.all(pixels == (0, 128, 255))  # the background, red-green-blue in that order


def test_result_is_the_argument_and_an_older_file_is_replaced(qp, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "view.png").write_bytes(b"old")
    output = "view.png"
    assert qp.save_render_window_png(rendered_window(8, 6), output) is output
    assert png_pixels(tmp_path / "view.png").shape[:2] == (6, 8)


def test_keyword_call_captures_the_state_left_by_the_caller(qp, tmp_path):
    window = rendered_window(10, 10)
    window.GetRenderers().GetFirstRenderer().SetBackground(1.0, 1.0, 1.0)
    qp.save_render_window_png(output_file=str(tmp_path / "a.png"), render_window=window)
    assert np.all(png_pixels(tmp_path / "a.png") == 255)


@pytest.mark.parametrize("target", ["missing_dir/view.png", "."])
def test_a_failed_write_raises_naming_the_file(qp, tmp_path, target):
    path = str(tmp_path / target)
    with pytest.raises(RuntimeError, match="Could not write the PNG image: ") as failure:
        qp.save_render_window_png(rendered_window(8, 6), path)
    assert path in str(failure.value)
    assert not os.path.exists(tmp_path / "missing_dir")


def test_a_none_path_raises_as_a_failed_write_and_writes_nothing(qp, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError, match="^Could not write the PNG image: None$"):
        qp.save_render_window_png(rendered_window(8, 6), None)
    assert os.listdir(tmp_path) == []


def test_missing_image_io_module_raises_its_import_error(qp, tmp_path, monkeypatch):
    window = rendered_window(8, 6)
    monkeypatch.setitem(sys.modules, "vtkmodules.vtkIOImage", None)
    with pytest.raises(ImportError) as failure:
        qp.save_render_window_png(window, str(tmp_path / "view.png"))
    assert not isinstance(failure.value, RuntimeError)
    assert not (tmp_path / "view.png").exists()


def test_output_file_must_be_text(qp):
    with pytest.raises(TypeError, match="output_file"):
        qp.save_render_window_png(None, b"view.png")


def test_signature(qp):
    assert qp.save_render_window_png.__doc__ is None
    assert qp.save_render_window_png.__defaults__ is None



def test_an_image_of_another_size_than_the_window_raises_naming_the_file(qp, tmp_path):
    # The OpenGL back end must be loaded before the subclass is made: the bare base class cannot render.
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401
    from vtkmodules.vtkRenderingCore import vtkRenderWindow

    class Resized(vtkRenderWindow):
        """Reports a size that its pixels no longer have, as a window resized after its render would."""

        def GetSize(self):
            return (9, 6)

    window = Resized()
    window.OffScreenRenderingOn()
    window.SetSize(8, 6)
    window.Render()
    path = str(tmp_path / "view.png")
    with pytest.raises(RuntimeError) as failure:
        qp.save_render_window_png(window, path)
    assert str(failure.value) == f"The PNG image {path} is 8 x 6 pixels instead of the window's 9 x 6."
