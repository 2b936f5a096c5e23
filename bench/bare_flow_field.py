"""A flow-field image drawn by a bare VTK pipeline from Python: the reference the flow-field benchmarks time
the module against. The families differ only in the strip, the texts, the ambient term and the camera. Its PNG
capture is the Python side of the capture and overview benchmarks as well."""

# The bare pipelines place texts by their own rounding and font metrics: pixels of their images may differ from
# the module's within text, never beyond this share of an image.
TEXT_PIXELS = 0.02


def png_pixels(path):
    """The size and the pixels of a PNG."""
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkIOImage import vtkPNGReader

    reader = vtkPNGReader()
    reader.SetFileName(path)
    reader.Update()
    image = reader.GetOutput()
    return image.GetDimensions(), vtk_to_numpy(image.GetPointData().GetScalars())


def pixel_difference(paths, other_paths):
    """The largest share of pixels that differ between the images of two lists, pair by pair; 1 when the lists or
    the image sizes differ."""
    if len(paths) != len(other_paths):
        return 1.0
    worst = 0.0
    for path, other in zip(paths, other_paths):
        (size, pixels), (other_size, other_pixels) = png_pixels(path), png_pixels(other)
        if size != other_size or pixels.shape != other_pixels.shape:
            return 1.0
        differing = (pixels != other_pixels).reshape(len(pixels), -1).any(axis=1).mean()
        worst = max(worst, float(differing))
    return worst


def same_images(paths, other_paths):
    return pixel_difference(paths, other_paths) <= TEXT_PIXELS


def capture_png(render_window, output_file):
    """The window's RGB pixels written as a PNG by VTK's own filters, the way a Python script would."""
    from vtkmodules.vtkImagingCore import vtkImageExtractComponents
    from vtkmodules.vtkIOImage import vtkPNGWriter
    from vtkmodules.vtkRenderingCore import vtkWindowToImageFilter

    window_to_image = vtkWindowToImageFilter()
    window_to_image.SetInput(render_window)
    window_to_image.SetScale(1)
    window_to_image.SetInputBufferTypeToRGBA()
    window_to_image.ReadFrontBufferOff()
    window_to_image.Update()
    extract_rgb = vtkImageExtractComponents()
    extract_rgb.SetInputConnection(window_to_image.GetOutputPort())
    extract_rgb.SetComponents(0, 1, 2)
    extract_rgb.Update()
    writer = vtkPNGWriter()
    writer.SetFileName(output_file)
    writer.SetInputConnection(extract_rgb.GetOutputPort())
    writer.Write()
    return output_file


def read(path):
    """The surface with its cell data averaged onto the points."""
    from vtkmodules.vtkFiltersCore import vtkCellDataToPointData
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader

    reader = vtkXMLPolyDataReader()
    reader.SetFileName(path)
    reader.Update()
    cell_to_point = vtkCellDataToPointData()
    cell_to_point.SetInputConnection(reader.GetOutputPort())
    cell_to_point.Update()
    return cell_to_point.GetOutput()


def tick_texts(low, high):
    return [f"{low + i / 4.0 * (high - low):.3g}" for i in range(5)]


def bare_image(surface, field, output, low, high, width, height, ambient, place_bar, texts, place_camera):
    """Colours the point array `field` of `surface` over (low, high) with coolwarm and writes the PNG.

    place_bar(scalar_bar) positions the strip; texts are (text, (x, y), font size); place_camera(renderer, camera)
    frames the view after the renderer's own reset."""
    import matplotlib
    import numpy as np
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401
    from vtkmodules.vtkCommonCore import vtkLookupTable
    from vtkmodules.vtkInteractionStyle import vtkInteractorStyleTrackballCamera
    from vtkmodules.vtkRenderingAnnotation import vtkScalarBarActor
    from vtkmodules.vtkRenderingCore import (vtkActor, vtkDataSetMapper, vtkLightKit, vtkRenderer, vtkRenderWindow,
                                             vtkRenderWindowInteractor, vtkTextActor)

    surface.GetPointData().SetActiveScalars(field)
    lut = vtkLookupTable()
    lut.SetNumberOfTableValues(256)
    lut.SetRange(low, high)
    cmap = matplotlib.colormaps.get_cmap("coolwarm").resampled(256)
    for i, (r, g, b, _) in enumerate(cmap(np.arange(256) / 255.0).tolist()):  # one call of the map for all entries
        lut.SetTableValue(i, r, g, b, 1.0)
    lut.Build()
    mapper = vtkDataSetMapper()
    mapper.SetInputData(surface)
    mapper.SetScalarModeToUsePointData()
    mapper.SelectColorArray(field)
    mapper.SetLookupTable(lut)
    mapper.SetUseLookupTableScalarRange(True)
    mapper.SetScalarRange(low, high)
    actor = vtkActor()
    actor.SetMapper(mapper)
    actor.GetProperty().SetAmbient(ambient)
    bar = vtkScalarBarActor()
    bar.SetLookupTable(lut)
    bar.SetTitle("")
    bar.SetNumberOfLabels(0)
    place_bar(bar)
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
    place_camera(renderer, camera)
    window.Render()
    camera.SetClippingRange(0.1, 1000.0)
    capture_png(window, output)
