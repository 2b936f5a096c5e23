"""PNG capture of a 1920x1150 window: the module against VTK's own writer pipeline called from Python."""

import os
import tempfile

import quorvex_plot as qp
from bare_flow_field import capture_png
from timing import timed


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
        path = os.path.join(tmp, "view.png")
        times = {"module": [], "python": []}
        captures = [("module", qp.save_render_window_png), ("python", capture_png)]
        for round_ in range(rounds):  # interleaved, first one then the other, so drift hits both alike
            for name, capture in captures if round_ % 2 else captures[::-1]:
                times[name].append(timed(lambda: capture(window, path))[0])
        module, python = min(times["module"]), min(times["python"])
        median = {k: sorted(v)[len(v) // 2] for k, v in times.items()}
        print(f"capture 1920x1150: module {module * 1e3:.1f} ms, VTK pipeline from Python {python * 1e3:.1f} ms "
              f"(best of {rounds}); module/python {module / python:.3f} (median {median['module'] / median['python']:.3f})")


if __name__ == "__main__":
    main()
