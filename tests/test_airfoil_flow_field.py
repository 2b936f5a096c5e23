import math
import os
import sys

import numpy as np
import pytest

from cases import plate_file, png_pixels, surface_file, xz_grid

BLOCKED_VTK = ["vtkmodules.vtkIOXML", "vtkmodules.vtkRenderingAnnotation", "vtkmodules.vtkRenderingOpenGL2"]


def scene_of(render_window):
    """What a capture sees: the texts, the colour strip, the surface's plotted array and the camera."""
    renderer = render_window.GetRenderers().GetFirstRenderer()
    props = renderer.GetViewProps()
    props = [props.GetItemAsObject(i) for i in range(props.GetNumberOfItems())]
    texts = []
    for prop in props:
        if prop.IsA("vtkTextActor"):
            style = prop.GetTextProperty()
            texts.append({"text": prop.GetInput(), "at": tuple(int(v) for v in prop.GetPosition()),
                          "size": style.GetFontSize(), "bold": style.GetBold(), "italic": style.GetItalic(),
                          "justify": style.GetJustificationAsString(),
                          "vertical": style.GetVerticalJustificationAsString()})
    bar = next(p for p in props if p.IsA("vtkScalarBarActor"))
    mapper = props[0].GetMapper()
    point_data = mapper.GetInput().GetPointData()
    plotted = point_data.GetArray(mapper.GetArrayName())
    camera = renderer.GetActiveCamera()
    return {
        "label": texts[0], "ticks": texts[1:6], "title": texts[6],
        "bar": {"horizontal": bar.GetOrientation() == 0, "at": tuple(bar.GetPosition()), "width": bar.GetWidth(),
                "height": bar.GetHeight(), "labels": bar.GetNumberOfLabels(), "title": bar.GetTitle(),
                "same_lut": bar.GetLookupTable() is mapper.GetLookupTable()},
        "surface_first": props[0].IsA("vtkActor") and not props[0].IsA("vtkTextActor"),
        "ambient": props[0].GetProperty().GetAmbient(),
        "array": mapper.GetArrayName(),
        "x": np.array([mapper.GetInput().GetPoint(i)[0] for i in range(mapper.GetInput().GetNumberOfPoints())]),
        "values": np.array([plotted.GetTuple(i) for i in range(plotted.GetNumberOfTuples())]),
        "stored": {point_data.GetArrayName(i): point_data.GetArray(i) for i in range(point_data.GetNumberOfArrays())},
        "scalar_range": tuple(mapper.GetScalarRange()),
        "lut_range": tuple(mapper.GetLookupTable().GetRange()),
        "size": tuple(render_window.GetSize()),
        "camera": {"focal": camera.GetFocalPoint(), "position": camera.GetPosition(), "up": camera.GetViewUp(),
                   "scale": camera.GetParallelScale(), "clip": camera.GetClippingRange(),
                   "parallel": camera.GetParallelProjection()},
    }


@pytest.fixture
def captures(qp, monkeypatch):
    """Every capture's scene, in order; nothing is written."""
    seen = []

    def spy(render_window, output_file):
        seen.append(dict(scene_of(render_window), output_file=output_file))
        return output_file

    monkeypatch.setattr(qp, "save_render_window_png", spy)
    return seen


@pytest.fixture
def plate(tmp_path):
    """A plate over the default view, "p" = x, "U" a vector of length 2x, a single-precision "s" = x."""
    return plate_file(tmp_path / "plate.vtp", p=lambda pts: pts[:, 0],
                      U=lambda pts: np.stack([1.2 * pts[:, 0], 0 * pts[:, 0], 1.6 * pts[:, 0]], axis=-1),
                      s=lambda pts: (pts[:, 0] / 3).astype(np.float32))


def render(qp, field_file, output_file="out.png", flow_field="p", iteration_label="", width=120, height=100,
           **options):
    return qp.save_airfoil_flow_field_png(field_file=field_file, output_file=output_file, flow_field=flow_field,
                                          iteration_label=iteration_label, x_location=0.5, z_location=0.0,
                                          zoom_in_scale=0.5, colormap="coolwarm", image_width=width,
                                          image_height=height, **options)


# ---- overlay: strip, label, ticks, title ----

@pytest.mark.parametrize("size, label, tick_xs, tick_y, title", [
    ((1200, 1000), (600, 125), [120, 360, 600, 840, 1080], 66, (400, 950)),
    ((1923, 1158), (961, 143), [192, 576, 961, 1346, 1730], 77, (641, 1108)),
    ((1201, 999), (600, 124), [120, 360, 600, 840, 1080], 65, (400, 949)),
    ((63, 57), (31, 11), [6, 18, 31, 44, 56], -1, (21, 7)),
    ((62, 40), (31, 9), [6, 18, 31, 43, 55], -2, (20, -10)),
])
def test_overlay_positions_follow_the_image_size(qp, plate, captures, size, label, tick_xs, tick_y, title):
    render(qp, plate, width=size[0], height=size[1])
    scene = captures[0]
    assert scene["size"] == size
    assert scene["label"]["at"] == label
    assert [t["at"] for t in scene["ticks"]] == [(x, tick_y) for x in tick_xs]
    assert scene["title"]["at"] == title


def test_overlay_styles_and_strip(qp, plate, captures):
    render(qp, plate, field_label="Pressure")
    scene = captures[0]
    assert scene["bar"] == {"horizontal": True, "at": (0.1, 0.07), "width": 0.8, "height": 0.05, "labels": 0,
                            "title": "", "same_lut": True}
    assert scene["surface_first"] and scene["ambient"] == 0.0
    assert scene["label"] == {"text": "Pressure", "at": (60, 17), "size": 27, "bold": 0, "italic": 0,
                              "justify": "Centered", "vertical": "Bottom"}
    for tick in scene["ticks"]:
        assert (tick["size"], tick["bold"], tick["italic"], tick["justify"], tick["vertical"]) == \
            (24, 0, 0, "Centered", "Top")
    assert (scene["title"]["size"], scene["title"]["bold"], scene["title"]["justify"],
            scene["title"]["vertical"]) == (38, 1, "Left", "Bottom")


@pytest.mark.parametrize("bounds, texts", [
    ((0.0, 1.0), ["0", "0.25", "0.5", "0.75", "1"]),
    ((-1.5, 0.5), ["-1.5", "-1", "-0.5", "0", "0.5"]),
    ((0.0, 1000.0), ["0", "250", "500", "750", "1e+03"]),
    ((0.0, 0.0001), ["0", "2.5e-05", "5e-05", "7.5e-05", "0.0001"]),
    ((1.0, 1.0), ["1"] * 5),
    ((1.0, -1.0), ["1", "0.5", "0", "-0.5", "-1"]),
    (("2", "6"), ["2", "3", "4", "5", "6"]),
])
def test_tick_texts_span_the_colour_range(qp, plate, captures, bounds, texts):
    render(qp, plate, var_lower=bounds[0], var_upper=bounds[1])
    scene = captures[0]
    assert [t["text"] for t in scene["ticks"]] == texts
    expected = (float(bounds[0]), float(bounds[1]))
    assert scene["scalar_range"] == expected
    if expected[0] <= expected[1]:  # VTK's table refuses a reversed range and keeps its own
        assert scene["lut_range"] == expected


@pytest.mark.parametrize("bounds", [{}, {"var_lower": 0.5}, {"var_upper": 0.5}])
def test_bounds_are_used_only_as_a_pair(qp, plate, captures, bounds):
    render(qp, plate, **bounds)
    assert captures[0]["scalar_range"] == (-1.0, 2.0)
    assert [t["text"] for t in captures[0]["ticks"]] == ["-1", "-0.25", "0.5", "1.25", "2"]


@pytest.mark.parametrize("field_label, iteration_label, label, title", [
    (None, "", "p", "Flow Field: p"),
    ("", "Baseline", "p", "Flow Field: p. Baseline"),
    ("Pressure [Pa]", None, "Pressure [Pa]", "Flow Field: Pressure [Pa]. None"),
    (" ", " ", " ", "Flow Field:  .  "),
])
def test_label_and_title_texts(qp, plate, captures, field_label, iteration_label, label, title):
    render(qp, plate, field_label=field_label, iteration_label=iteration_label)
    assert captures[0]["label"]["text"] == label
    assert captures[0]["title"]["text"] == title


def test_side_camera_is_placed_before_the_capture(qp, plate, captures):
    qp.save_airfoil_flow_field_png(plate, "out.png", "p", "", 0.25, -0.125, 0.2, "jet", 40, 30)
    camera = captures[0]["camera"]
    assert camera == {"focal": (0.25, 0.0, -0.125), "position": (0.25, -10.0, -0.125), "up": (0.0, 0.0, 1.0),
                      "scale": 0.2, "clip": (0.1, 1000.0), "parallel": 1}


# ---- plotted field: Cp, transform, missing arrays ----

def test_cp_is_derived_from_p_and_coloured_over_its_own_range(qp, plate, captures):
    render(qp, plate, flow_field="Cp", var_ref=0.5, var_scaling=-2)
    scene = captures[0]
    p = scene["x"]
    assert scene["array"] == "Cp"
    assert scene["stored"]["Cp"].GetDataTypeAsString() == "double"
    np.testing.assert_array_equal(scene["values"][:, 0], (p - 0.5) * -2.0)
    assert scene["scalar_range"] == (-3.0, 3.0)  # (2 - 0.5) * -2 and (-1 - 0.5) * -2
    assert scene["label"]["text"] == "Cp" and scene["title"]["text"] == "Flow Field: Cp"


def test_vector_source_is_reduced_to_its_magnitude_first(qp, plate, captures):
    render(qp, plate, flow_field="U", var_ref=1, var_scaling="0.5")
    scene = captures[0]
    expected = (2.0 * np.abs(scene["x"]) - 1.0) * 0.5
    np.testing.assert_allclose(scene["values"][:, 0], expected, rtol=1e-12)
    assert scene["stored"]["U"].GetNumberOfComponents() == 1  # the derived array took the source's place
    assert scene["scalar_range"] == pytest.approx((expected.min(), expected.max()))


def test_single_precision_source_is_transformed_in_single_precision(qp, plate, captures):
    render(qp, plate, flow_field="s", var_ref=0.1, var_scaling=3.0)
    expected = ((captures[0]["x"] / 3).astype(np.float32) - np.float32(0.1)) * np.float32(3.0)
    np.testing.assert_array_equal(captures[0]["values"][:, 0], expected.astype(np.float64))
    assert captures[0]["stored"]["s"].GetDataTypeAsString() == "double"


def test_unscaled_multicomponent_field_is_coloured_by_magnitude(qp, plate, captures):
    render(qp, plate, flow_field="U", var_ref=0.0)  # a lone transform value does nothing
    assert captures[0]["values"].shape[1] == 3
    assert captures[0]["scalar_range"] == pytest.approx((0.25, 4.0))  # |U| = 2|x|, x from -1 in steps of 3/8


def test_cell_array_is_plotted_on_the_points(qp, tmp_path, captures):
    path = surface_file(tmp_path / "cells.vtp", [xz_grid(0.0, 1.0, 0.0, 1.0)],
                        cell_arrays={"q": lambda part: part + 7.0})
    render(qp, path, flow_field="q")
    assert captures[0]["scalar_range"] == (7.0, 7.0)


@pytest.mark.parametrize("flow_field, options, error, message", [
    ("Cp", {}, ValueError, "Plotting the Cp flow field requires var_ref and var_scaling."),
    ("Cp", {"var_ref": 1.0}, ValueError, "Plotting the Cp flow field requires var_ref and var_scaling."),
    ("Cp", {"var_scaling": 1.0}, ValueError, "Plotting the Cp flow field requires var_ref and var_scaling."),
    ("Cp", {"var_ref": 0, "var_scaling": 1},
     RuntimeError, "Source array 'p' is required to derive 'Cp' but is not available in {}."),
    ("cp", {}, RuntimeError, "Flow-field array 'cp' is not available in {}."),
    ("W", {"var_ref": 0, "var_scaling": 1},
     RuntimeError, "Source array 'W' is required to derive 'W' but is not available in {}."),
    (None, {}, RuntimeError, "Flow-field array 'None' is not available in {}."),
])
def test_missing_arrays_and_cp_without_transform(qp, tmp_path, captures, flow_field, options, error, message):
    path = plate_file(tmp_path / "only_q.vtp", q=lambda pts: pts[:, 0])
    with pytest.raises(error) as failure:
        render(qp, path, flow_field=flow_field, **options)
    assert str(failure.value) == message.format(path)
    assert failure.value.__cause__ is None
    assert captures == []


def test_transform_value_that_is_no_number_fails_after_the_source_check(qp, plate, captures):
    with pytest.raises(ValueError, match="could not convert string to float"):
        render(qp, plate, var_ref="zero", var_scaling=1)
    with pytest.raises(TypeError):
        render(qp, plate, var_lower=[0], var_upper=1)


@pytest.mark.parametrize("name", ["missing.vtp", "empty.vtp", ""])
def test_surface_without_cells_is_refused(qp, tmp_path, captures, name):
    path = str(tmp_path / name) if name else ""
    if name == "empty.vtp":
        surface_file(path, [(np.zeros((3, 3)), np.zeros((0, 4), dtype=np.int64))], point_arrays={"p": lambda pts: pts[:, 0]})
    with pytest.raises(RuntimeError) as failure:
        render(qp, path, flow_field="Cp")
    assert str(failure.value) == "Could not read a non-empty VTP surface: " + path
    assert captures == []


@pytest.mark.parametrize("blocked", BLOCKED_VTK)
def test_missing_vtk_module_is_reported_before_reading(qp, tmp_path, monkeypatch, blocked):
    monkeypatch.setitem(sys.modules, blocked, None)
    with pytest.raises(RuntimeError) as failure:
        render(qp, str(tmp_path / "missing.vtp"))
    assert str(failure.value) == "VTK XML reader modules are required to plot the airfoil flow field."
    assert isinstance(failure.value.__cause__, ImportError)


def test_numpy_is_needed_only_for_a_transform(qp, plate, captures, monkeypatch):
    monkeypatch.setitem(sys.modules, "vtkmodules.util.numpy_support", None)
    render(qp, plate)
    with pytest.raises(ImportError) as failure:
        render(qp, plate, var_ref=0, var_scaling=1)
    assert not isinstance(failure.value, RuntimeError)
    assert len(captures) == 1


def test_result_is_what_the_capture_returns(qp, plate, monkeypatch):
    marker = object()
    monkeypatch.setattr(qp, "save_render_window_png", lambda window, path: marker)
    assert render(qp, plate) is marker


def test_lookup_table_comes_from_the_namespace(qp, plate, captures, monkeypatch):
    calls = []
    build = qp.build_lookup_table
    monkeypatch.setattr(qp, "build_lookup_table", lambda *args: calls.append(args) or build(*args))
    render(qp, plate, var_lower="1", var_upper=3)
    assert calls == [("coolwarm", 1.0, 3.0)]


# ---- real renders ----

COLORMAP_ENDS = {"coolwarm": ((59, 76, 192), (180, 4, 38)), "viridis": ((68, 1, 84), (253, 231, 37))}


@pytest.mark.parametrize("colormap", sorted(COLORMAP_ENDS))
def test_rendered_image_gradient_strip_and_colour_order(qp, plate, tmp_path, colormap):
    output = str(tmp_path / "flow.png")
    width, height = 200, 160
    assert qp.save_airfoil_flow_field_png(plate, output, "p", "", 0.5, 0.0, 0.5, colormap, width, height) == output
    pixels = png_pixels(output).astype(int)
    assert pixels.shape == (height, width, 3)

    # Off the plate (camera far away): the gradient, blue-grey at the bottom, navy at the top.
    far = str(tmp_path / "far.png")
    qp.save_airfoil_flow_field_png(plate, far, "p", "", 50.0, 0.0, 0.5, colormap, width, height)
    background = png_pixels(far).astype(int)
    assert np.abs(background[-1, 0] - (82, 87, 110)).max() <= 3
    assert np.abs(background[0, 0] - (0, 0, 41)).max() <= 3
    assert np.abs(background[0, -1] - background[0, 0]).max() <= 1

    # The strip, the only saturated colours near the bottom, starts at 0.1 of the width and its ends
    # show the colormap's ends, unlit.
    bottom = background[::-1][: height // 5]  # rows counted from the bottom
    rows, cols = np.nonzero(bottom.max(axis=2) - bottom.min(axis=2) > 60)
    assert cols.min() == int(width * 0.1) and int(height * 0.07) <= rows.min() <= rows.max() < int(height * 0.12)
    strip_row = bottom[(rows.min() + rows.max()) // 2]
    low, high = COLORMAP_ENDS[colormap]
    assert np.abs(strip_row[cols.min()] - low).max() <= 6
    assert np.abs(strip_row[cols.max()] - high).max() <= 6

    # The plate's colours advance along the map from left to right, as "p" = x rises.
    row = pixels[height - 1 - height // 2]
    lut = qp.build_lookup_table(colormap, -1.0, 2.0)
    table = np.array([lut.GetTableValue(i)[:3] for i in range(256)]) * 255
    shade = [row[x] / max(row[x].max(), 1) for x in range(10, width - 10, 20)]
    index = [np.argmin(np.linalg.norm(table / table.max(axis=1, keepdims=True) - s, axis=1)) for s in shade]
    assert index == sorted(index) and index[-1] - index[0] > 60
