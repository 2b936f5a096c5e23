"""airfoil_plot_flow_field on two surfaces of about 10^6 cells against the bare VTK pipeline drawing the
same two images from Python: shared Cp range over both files, then one read, derive, colour and capture each."""

import os
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))

import quorvex_plot as qp  # noqa: E402
import sample_case  # noqa: E402

REF, SCALING = sample_case.FREESTREAM_PRESSURE, 1.0 / sample_case.DYNAMIC_PRESSURE


def read(path):
    from vtkmodules.vtkFiltersCore import vtkCellDataToPointData
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader

    reader = vtkXMLPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    cell_to_point = vtkCellDataToPointData()
    cell_to_point.SetInputConnection(reader.GetOutputPort())
    cell_to_point.Update()
    return cell_to_point.GetOutput()


def bare_image(path, output, low, high, label):
    import matplotlib
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401
    from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
    from vtkmodules.vtkCommonCore import vtkLookupTable
    from vtkmodules.vtkImagingCore import vtkImageExtractComponents
    from vtkmodules.vtkInteractionStyle import vtkInteractorStyleTrackballCamera
    from vtkmodules.vtkIOImage import vtkPNGWriter
    from vtkmodules.vtkRenderingAnnotation import vtkScalarBarActor
    from vtkmodules.vtkRenderingCore import (vtkActor, vtkDataSetMapper, vtkLightKit, vtkRenderer, vtkRenderWindow,
                                             vtkRenderWindowInteractor, vtkTextActor, vtkWindowToImageFilter)

    width, height = 1200, 1000
    surface = read(path)
    cp = numpy_to_vtk(np.ascontiguousarray((vtk_to_numpy(surface.GetPointData().GetArray("p")) - REF) * SCALING,
                                           dtype=np.float64), deep=True)
    cp.SetName("Cp")
    surface.GetPointData().AddArray(cp)
    surface.GetPointData().SetActiveScalars("Cp")
    lut = vtkLookupTable()
    lut.SetNumberOfTableValues(256)
    lut.SetRange(low, high)
    cmap = matplotlib.colormaps.get_cmap("coolwarm").resampled(256)
    for i in range(256):
        r, g, b, _ = cmap(i / 255.0)
        lut.SetTableValue(i, r, g, b, 1.0)
    lut.Build()
    mapper = vtkDataSetMapper()
    mapper.SetInputData(surface)
    mapper.SetScalarModeToUsePointData()
    mapper.SelectColorArray("Cp")
    mapper.SetLookupTable(lut)
    mapper.SetUseLookupTableScalarRange(True)
    mapper.SetScalarRange(low, high)
    actor = vtkActor()
    actor.SetMapper(mapper)
    actor.GetProperty().SetAmbient(0.0)
    bar = vtkScalarBarActor()
    bar.SetLookupTable(lut)
    bar.SetTitle("")
    bar.SetNumberOfLabels(0)
    bar.SetOrientationToHorizontal()
    bar.SetPosition(0.1, 0.07)
    bar.SetWidth(0.8)
    bar.SetHeight(0.05)
    renderer = vtkRenderer()
    renderer.SetBackground(0.32, 0.34, 0.43)
    renderer.SetBackground2(0.0, 0.0, 0.16)
    renderer.SetGradientBackground(True)
    renderer.SetTwoSidedLighting(True)
    renderer.AutomaticLightCreationOff()
    kit = vtkLightKit()
    kit.SetKeyLightIntensity(0.75)
    kit.AddLightsToRenderer(renderer)
    renderer.AddActor(actor)
    renderer.AddViewProp(bar)
    texts = [("Cp", (600, 125), 27)] + [(f"{low + i / 4.0 * (high - low):.3g}", (int((0.1 + i / 4.0 * 0.8) * width), 66),
                                         24) for i in range(5)] + [("Flow Field: Cp. " + label, (400, 950), 38)]
    for text, (x, y), size in texts:
        text_actor = vtkTextActor()
        text_actor.SetInput(text)
        text_actor.SetDisplayPosition(x, y)
        text_actor.GetTextProperty().SetFontSize(size)
        renderer.AddViewProp(text_actor)
    window = vtkRenderWindow()
    window.AddRenderer(renderer)
    window.OffScreenRenderingOn()
    window.SetAlphaBitPlanes(0)
    window.SetSize(width, height)
    interactor = vtkRenderWindowInteractor()
    interactor.SetRenderWindow(window)
    interactor.SetInteractorStyle(vtkInteractorStyleTrackballCamera())
    renderer.ResetCamera()
    camera = renderer.GetActiveCamera()
    camera.SetParallelProjection(1)
    camera.SetFocalPoint(0.5, 0.0, 0.0)
    camera.SetPosition(0.5, -10.0, 0.0)
    camera.SetViewUp(0.0, 0.0, 1.0)
    camera.SetParallelScale(0.5)
    window.Render()
    camera.SetClippingRange(0.1, 1000.0)
    capture = vtkWindowToImageFilter()
    capture.SetInput(window)
    capture.SetInputBufferTypeToRGBA()
    capture.ReadFrontBufferOff()
    rgb = vtkImageExtractComponents()
    rgb.SetInputConnection(capture.GetOutputPort())
    rgb.SetComponents(0, 1, 2)
    writer = vtkPNGWriter()
    writer.SetFileName(output)
    writer.SetInputConnection(rgb.GetOutputPort())
    writer.Write()


def bare_pipeline(case_dir, files):
    lows, highs = zip(*(read(os.path.join(case_dir, f)).GetPointData().GetArray("p").GetRange(-1) for f in files))
    low, high = sorted(((min(lows) - REF) * SCALING, (max(highs) - REF) * SCALING))
    os.makedirs(os.path.join(case_dir, "plots"), exist_ok=True)
    for f, label in zip(files, ("Baseline", "Optimized")):
        bare_image(os.path.join(case_dir, f), os.path.join(case_dir, "plots", "bare_" + label + ".png"), low, high,
                   label)


def main():
    files = ["VTK/boundary_baseline.vtp", "VTK/boundary_optimized.vtp"]
    with tempfile.TemporaryDirectory() as case_dir:
        sample_case.write_airfoil_designs(case_dir, resolution=20)
        cells = read(os.path.join(case_dir, files[0])).GetNumberOfCells()
        runs = {"module": [], "bare VTK": []}
        for _ in range(3):  # alternated, so a busy machine slows both alike
            start = time.perf_counter()
            qp.airfoil_plot_flow_field(case_dir, "Cp", field_file=files, var_ref=REF, var_scaling=SCALING)
            runs["module"].append(time.perf_counter() - start)
            start = time.perf_counter()
            bare_pipeline(case_dir, files)
            runs["bare VTK"].append(time.perf_counter() - start)
        module, bare = min(runs["module"]), min(runs["bare VTK"])
        print(f"airfoil_plot_flow_field, 2 surfaces of {cells} cells: module {module:.2f} s, "
              f"bare VTK from Python {bare:.2f} s, ratio {module / bare:.2f}x")


if __name__ == "__main__":
    main()
