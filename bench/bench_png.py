"""PNG capture of a 1920x1150 window: the module against VTK's own writer pipeline called from Python; the goal is
an overhead under 10%."""

import os
import tempfile

import quorvex_plot as qp
from bare_flow_field import capture_png, pixel_difference
from timing import compare, within


def scene(width=1920, height=1150):
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401
    from vtkmodules.vtkFiltersSources import vtkSphereSource
    from vtkmodules.vtkRenderingCore import vtkActor, vtkPolyDataMapper, vtkRenderer, vtkRenderWindow

    sphere = vtkSphereSource()
    sphere.SetThetaResolution(64)
    sphere.SetPhiResolution(64)
    mapper = vtkPolyDataMapper()
    mapper.SetInputConnection(sphere.GetOutputPort())
    actor = vtkActor()
    actor.SetMapper(mapper)
    renderer = vtkRenderer()
    renderer.AddActor(actor)
    renderer.SetBackground(1.0, 1.0, 1.0)
    window = vtkRenderWindow()
    window.OffScreenRenderingOn()
    window.AddRenderer(renderer)
    window.SetSize(width, height)
    window.Render()
    return window


def main(rounds=16):
    window = scene()
    with tempfile.TemporaryDirectory() as tmp:
        module_path, python_path = os.path.join(tmp, "module.png"), os.path.join(tmp, "python.png")
        compare("capture of a 1920x1150 window (identical pixels every round)", rounds,
                lambda: [qp.save_render_window_png(window, module_path)], lambda: [capture_png(window, python_path)],
                within(1.10), lambda a, b: pixel_difference(a, b) == 0, "VTK pipeline from Python")


if __name__ == "__main__":
    main()
