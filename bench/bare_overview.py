"""The mesh overview drawn by a bare VTK pipeline from Python (read, focus patch, mesh actor, four cameras,
captures): the reference the overview and soak benchmarks measure aircraft_plot_mesh against."""

import os

import numpy as np

from bare_flow_field import capture_png

VIEWS = [("x", "bare_view_x.png"), ("y", "bare_view_y.png"), ("z", "bare_view_z.png"), ("3d", "bare_view_3d.png")]


def focus_patch(surface):
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkCommonDataModel import vtkDataObject, vtkPolyData
    from vtkmodules.vtkFiltersCore import vtkThreshold
    from vtkmodules.vtkFiltersGeometry import vtkGeometryFilter

    best, best_span = surface, None
    for patch_id in np.unique(np.trunc(vtk_to_numpy(surface.GetCellData().GetArray("patchID")))).astype(int):
        threshold = vtkThreshold()
        threshold.SetInputData(surface)
        threshold.SetInputArrayToProcess(0, 0, 0, vtkDataObject.FIELD_ASSOCIATION_CELLS, "patchID")
        threshold.SetLowerThreshold(float(patch_id))
        threshold.SetUpperThreshold(float(patch_id))
        threshold.SetThresholdFunction(vtkThreshold.THRESHOLD_BETWEEN)
        threshold.Update()
        geometry = vtkGeometryFilter()
        geometry.SetInputConnection(threshold.GetOutputPort())
        geometry.Update()
        patch = vtkPolyData()
        patch.ShallowCopy(geometry.GetOutput())
        if patch.GetNumberOfCells() == 0:
            continue
        b = patch.GetBounds()
        span = max(b[1] - b[0], b[3] - b[2], b[5] - b[4], 0.0)
        if best_span is None or span < best_span:
            best, best_span = patch, span
    return best


def bare_pipeline(case_dir, width=1920, height=1150, camera_scale=0.9):
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401
    from vtkmodules.vtkFiltersCore import vtkCellDataToPointData
    from vtkmodules.vtkInteractionStyle import vtkInteractorStyleTrackballCamera
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
    from vtkmodules.vtkRenderingCore import (vtkActor, vtkPolyDataMapper, vtkRenderer, vtkRenderWindow,
                                             vtkRenderWindowInteractor)

    reader = vtkXMLPolyDataReader()
    reader.SetFileName(os.path.join(case_dir, "VTK", "boundary.vtp"))
    reader.Update()
    cell_to_point = vtkCellDataToPointData()
    cell_to_point.SetInputConnection(reader.GetOutputPort())
    cell_to_point.PassCellDataOn()
    cell_to_point.Update()
    surface = cell_to_point.GetOutput()
    b = focus_patch(surface).GetBounds()

    mapper = vtkPolyDataMapper()
    mapper.SetInputData(surface)
    mapper.ScalarVisibilityOff()
    actor = vtkActor()
    actor.SetMapper(mapper)
    actor.GetProperty().SetColor(0.85, 0.85, 0.85)
    actor.GetProperty().EdgeVisibilityOn()
    actor.GetProperty().SetLineWidth(1.0)
    renderer = vtkRenderer()
    renderer.AddActor(actor)
    renderer.SetBackground(1.0, 1.0, 1.0)
    window = vtkRenderWindow()
    window.AddRenderer(renderer)
    window.OffScreenRenderingOn()
    window.SetSize(width, height)
    interactor = vtkRenderWindowInteractor()
    interactor.SetRenderWindow(window)
    interactor.SetInteractorStyle(vtkInteractorStyleTrackballCamera())

    c = [0.5 * (b[0] + b[1]), 0.5 * (b[2] + b[3]), 0.5 * (b[4] + b[5])]
    d = [max(b[1] - b[0], 1e-6), max(b[3] - b[2], 1e-6), max(b[5] - b[4], 1e-6)]
    span = max(d)
    plots = os.path.join(case_dir, "plots")
    os.makedirs(plots, exist_ok=True)
    outputs = []
    for key, name in VIEWS:
        renderer.ResetCamera()
        camera = renderer.GetActiveCamera()
        camera.SetParallelProjection(1)
        camera.SetFocalPoint(*c)
        if key == "3d":
            camera.SetPosition(c[0] - 2.5 * span, c[1] + 2.5 * span, c[2] + 2.5 * span)
            camera.SetViewUp(1.0, -1.0, 2.0)
            renderer.ResetCamera(list(b))
            camera.SetParallelProjection(1)
            camera.SetParallelScale(camera.GetParallelScale() * 0.8 * camera_scale)
        else:
            axis = "xyz".index(key)
            position = list(c)
            position[axis] += 3.0 * span
            camera.SetPosition(*position)
            camera.SetViewUp(*((0.0, -1.0, 0.0) if key == "z" else (0.0, 0.0, 1.0)))
            across = [d[i] for i in range(3) if i != axis]
            camera.SetParallelScale(max(across) * 0.55 * camera_scale)
        window.Render()
        camera.SetClippingRange(0.1, 1000.0)
        outputs.append(capture_png(window, os.path.join(plots, name)))
    return outputs
