"""wing_plot_flow_field on two wing surfaces of about 10^6 cells (baseline and optimized, one shared colour
range) against the bare VTK pipeline drawing the same two images from Python."""

import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "examples"))
sys.path.insert(0, here)

import quorvex_plot as qp  # noqa: E402
from bare_flow_field import TEXT_PIXELS, bare_image, pixel_difference, read, same_images, tick_texts  # noqa: E402
from sample_case import wing_surface, write_vtp  # noqa: E402
from timing import compare, within  # noqa: E402

RESOLUTION = 32  # about 10^6 cells per surface
WIDTH, HEIGHT = 1923, 1158
CAMERA_SCALE = 0.9


def vertical_strip(bar):
    bar.SetPosition(0.84, 0.20)
    bar.SetWidth(0.04)
    bar.SetHeight(0.60)


def isometric_camera(surface):
    def place(renderer, camera):
        bounds = [0.0] * 6
        surface.GetBounds(bounds)
        center = [0.5 * (bounds[2 * k] + bounds[2 * k + 1]) for k in range(3)]
        span = max(max(bounds[2 * k + 1] - bounds[2 * k], 1e-6) for k in range(3))
        camera.SetParallelProjection(1)
        camera.SetFocalPoint(*center)
        camera.SetPosition(center[0] - 2.5 * span, center[1] + 2.5 * span, center[2] + 2.5 * span)
        camera.SetViewUp(1.0, -1.0, 2.0)
        renderer.ResetCamera(bounds)
        camera.SetParallelScale(camera.GetParallelScale() * CAMERA_SCALE * 1.5)

    return place


def bare_pipeline(paths, plot_dir):
    ranges = [read(path).GetPointData().GetArray("p").GetRange(-1) for path in paths]
    low, high = min(r[0] for r in ranges), max(r[1] for r in ranges)
    label_at = (int(WIDTH * 0.86), int(0.8 * HEIGHT) + 8)
    ticks = [(text, (int(WIDTH * 0.88) + 2, int(HEIGHT * 0.2 + i / 4.0 * 0.6 * HEIGHT)), 24)
             for i, text in enumerate(tick_texts(low, high))]
    outputs = []
    for path, label in zip(paths, ("Baseline", "Optimized")):
        surface = read(path)
        texts = [("p", label_at, 27)] + ticks + [("Flow Field: p. " + label, (max(WIDTH // 3, 20), HEIGHT - 50), 38)]
        outputs.append(os.path.join(plot_dir, f"bare_{label}.png"))
        bare_image(surface, "p", outputs[-1], low, high, WIDTH, HEIGHT, 0.2, vertical_strip, texts,
                   isometric_camera(surface))
    return outputs


def main():
    with tempfile.TemporaryDirectory() as case_dir:
        surface = wing_surface(RESOLUTION)
        paths = [write_vtp(os.path.join(case_dir, "VTK", f"boundary_{name}.vtp"), surface)
                 for name in ("baseline", "optimized")]
        plot_dir = os.path.join(case_dir, "plots")
        os.makedirs(plot_dir, exist_ok=True)
        result = compare(f"wing_plot_flow_field, 2 surfaces of {surface.GetNumberOfCells()} cells", 3,
                         lambda: qp.wing_plot_flow_field(case_dir, surface_file=paths, camera_scale=CAMERA_SCALE),
                         lambda: bare_pipeline(paths, plot_dir), within(1.15), same_images, "bare VTK from Python")
        print(f"  pixels differing in the last round (texts placed by each side's own rounding): "
              f"{pixel_difference(*result.results):.2%}, at most {TEXT_PIXELS:.0%} allowed")


if __name__ == "__main__":
    main()
