"""Every VTK renderer takes only the image sizes the off-screen renderer can draw, and draws those at exactly that
size. Each case runs in a process of its own: a size passed on unchecked can abort the interpreter."""

import json
import os
import subprocess
import sys

import pytest

# The renderers: the case each is called on, and whether it is called as a driver (on a case directory) or as
# a flow-field renderer (on one surface and one output file).
RENDERERS = {
    "aircraft_plot_geometry": "aircraft",
    "aircraft_plot_mesh": "aircraft",
    "wing_plot_mesh": "wing",
    "wing_plot_wingbox_mesh": "wing",
    "airfoil_plot_mesh": "airfoil",
    "airfoil_plot_flow_field": "airfoil",
    "aircraft_plot_flow_field": "aircraft",
    "wing_plot_flow_field": "wing",
    "save_airfoil_flow_field_png": "airfoil",
    "save_aircraft_flow_field_png": "aircraft",
    "save_wing_flow_field_png": "wing",
}

# Sides by name: "limit" is the largest the off-screen renderer reports, read here straight from its OpenGL context.
REFUSED = [("0", "40"), ("40", "-7"), ("-2147483648", "40"), ("limit+1", "40"), ("40", "2147483647")]
DRAWN = [("limit", "40"), ("40", "limit")]


def gl_limit():
    """The smallest of GL_MAX_RENDERBUFFER_SIZE, GL_MAX_TEXTURE_SIZE and GL_MAX_VIEWPORT_DIMS of a fresh window."""
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401
    from vtkmodules.vtkRenderingCore import vtkRenderWindow

    window = vtkRenderWindow()
    window.OffScreenRenderingOn()
    window.SetSize(1, 1)
    window.Initialize()
    values = []
    for name, count in ((0x84E8, 1), (0x0D33, 1), (0x0D3A, 2)):
        out = [0, 0]
        window.GetState().vtkglGetIntegerv(name, out)
        values += out[:count]
    window.Finalize()
    return min(values)


def run_case(name, width, height, work):
    """Calls renderer `name` once in this process and prints what came of it as JSON."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import cases
    import quorvex_plot as qp

    limit = gl_limit()
    side = {"limit": limit, "limit+1": limit + 1}
    width, height = (side[v] if v in side else int(v) for v in (width, height))
    case_dir = os.path.join(work, "case")
    getattr(cases, RENDERERS[name] + "_case")(case_dir)
    before = sorted(os.listdir(case_dir))
    function = getattr(qp, name)
    if name.startswith("save_"):
        surface = os.path.join(case_dir, "VTK", "boundary.vtp")
        output = os.path.join(work, "out.png")
        camera = dict(x_location=0.5, z_location=0.0, zoom_in_scale=0.5) if "airfoil" in name else \
            dict(camera_scale=0.9)
        call = lambda: function(surface, output, "p", "", colormap="coolwarm", image_width=width,  # noqa: E731
                                image_height=height, **camera)
    else:
        call = lambda: function(case_dir, image_width=width, image_height=height)  # noqa: E731
    result = {"limit": limit, "width": width, "height": height}
    try:
        paths = call()
    except Exception as error:
        result["raised"] = [type(error).__name__, str(error)]
    else:
        paths = [paths] if isinstance(paths, str) else paths
        result["shapes"] = [list(cases.png_pixels(path).shape) for path in paths]
    result["written"] = sorted(set(os.listdir(case_dir)) - set(before)) + \
        [f for f in os.listdir(work) if f != "case"]
    print(json.dumps(result))


def in_subprocess(name, width, height, tmp_path):
    env = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, __file__, name, width, height, str(tmp_path)], capture_output=True,
                          text=True, timeout=300, env=env)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    return json.loads(done.stdout.splitlines()[-1])


@pytest.mark.parametrize("width, height", REFUSED)
@pytest.mark.parametrize("name", list(RENDERERS))
def test_undrawable_size_is_refused_before_anything_is_written(tmp_path, name, width, height):
    result = in_subprocess(name, width, height, tmp_path)
    w, h, limit = result["width"], result["height"], result["limit"]
    if w <= 0 or h <= 0:
        message = f"image_width and image_height must be positive, got {w} x {h}"
    else:
        side, value = ("image_width", w) if w > limit else ("image_height", h)
        message = f"{side} must be at most {limit}, the largest side the off-screen renderer can draw, got {value}"
    assert result.get("raised") == ["ValueError", message]
    assert result["written"] == []


@pytest.mark.parametrize("width, height", DRAWN)
@pytest.mark.parametrize("name", list(RENDERERS))
def test_largest_drawable_size_comes_out_at_exactly_that_size(tmp_path, name, width, height):
    result = in_subprocess(name, width, height, tmp_path)
    assert "raised" not in result, result["raised"]
    assert result["shapes"] and all(shape == [result["height"], result["width"], 3] for shape in result["shapes"])


if __name__ == "__main__":
    run_case(*sys.argv[1:])
