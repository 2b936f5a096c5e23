"""airfoil_plot_flow_field on two surfaces of about 10^6 cells against the bare VTK pipeline drawing the
same two images from Python: shared Cp range over both files, then one read, derive, colour and capture each."""

import os
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "examples"))
sys.path.insert(0, here)

import quorvex_plot as qp  # noqa: E402
import sample_case  # noqa: E402
from bare_flow_field import TEXT_PIXELS, bare_image, pixel_difference, read, same_images, tick_texts  # noqa: E402
from timing import compare, within  # noqa: E402

REF, SCALING = sample_case.FREESTREAM_PRESSURE, 1.0 / sample_case.DYNAMIC_PRESSURE
WIDTH, HEIGHT = 1200, 1000


def horizontal_strip(bar):
    bar.SetOrientationToHorizontal()
    bar.SetPosition(0.1, 0.07)
    bar.SetWidth(0.8)
    bar.SetHeight(0.05)


def side_camera(renderer, camera):
    camera.SetParallelProjection(1)
    camera.SetFocalPoint(0.5, 0.0, 0.0)
    camera.SetPosition(0.5, -10.0, 0.0)
    camera.SetViewUp(0.0, 0.0, 1.0)
    camera.SetParallelScale(0.5)


def bare_pipeline(case_dir, files):
    from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy

    lows, highs = zip(*(read(os.path.join(case_dir, f)).GetPointData().GetArray("p").GetRange(-1) for f in files))
    low, high = sorted(((min(lows) - REF) * SCALING, (max(highs) - REF) * SCALING))
    os.makedirs(os.path.join(case_dir, "plots"), exist_ok=True)
    ticks = [(text, (int((0.1 + i / 4.0 * 0.8) * WIDTH), 66), 24) for i, text in enumerate(tick_texts(low, high))]
    outputs = []
    for f, label in zip(files, ("Baseline", "Optimized")):
        surface = read(os.path.join(case_dir, f))
        cp = numpy_to_vtk(np.ascontiguousarray((vtk_to_numpy(surface.GetPointData().GetArray("p")) - REF) * SCALING,
                                               dtype=np.float64), deep=True)
        cp.SetName("Cp")
        surface.GetPointData().AddArray(cp)
        texts = [("Cp", (600, 125), 27)] + ticks + [("Flow Field: Cp. " + label, (400, 950), 38)]
        outputs.append(os.path.join(case_dir, "plots", "bare_" + label + ".png"))
        bare_image(surface, "Cp", outputs[-1], low, high, WIDTH, HEIGHT, 0.0, horizontal_strip, texts, side_camera)
    return outputs


def main():
    files = ["VTK/boundary_baseline.vtp", "VTK/boundary_optimized.vtp"]
    with tempfile.TemporaryDirectory() as case_dir:
        sample_case.write_airfoil_designs(case_dir, resolution=20)
        cells = read(os.path.join(case_dir, files[0])).GetNumberOfCells()
        result = compare(f"airfoil_plot_flow_field, 2 surfaces of {cells} cells",
                         3, lambda: qp.airfoil_plot_flow_field(case_dir, "Cp", field_file=files, var_ref=REF,
                                                               var_scaling=SCALING),
                         lambda: bare_pipeline(case_dir, files), within(1.15), same_images, "bare VTK from Python")
        print(f"  pixels differing in the last round (texts placed by each side's own rounding): "
              f"{pixel_difference(*result.results):.2%}, at most {TEXT_PIXELS:.0%} allowed")


if __name__ == "__main__":
    main()
