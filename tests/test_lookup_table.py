import sys

import numpy as np
import pytest


def entries(lut, indices=(0, 1, 77, 128, 254, 255)):
    return [lut.GetTableValue(i) for i in indices]


def matplotlib_entries(name, indices=(0, 1, 77, 128, 254, 255)):
    import matplotlib

    cmap = matplotlib.colormaps[name].resampled(256)
    return [tuple(cmap(i / 255.0)[:3]) + (1.0,) for i in indices]


@pytest.mark.parametrize(
    "colormap, expected",
    [("coolwarm", "coolwarm"), ("CoolWarm", "coolwarm"), ("COOLWARM", "coolwarm"), ("viridis", "viridis"),
     ("Jet", "jet"), ("rainbow", "rainbow"), ("GrayScale", "gray"), ("Gray", "gray"), ("magma", "rainbow"),
     ("Greys", "rainbow"), ("", "rainbow")],
)
def test_names_map_to_matplotlib_colour_maps(qp, colormap, expected):
    lut = qp.build_lookup_table(colormap, -2.5, 4.0)
    # the table stores bytes: half a step of 1/255 at most
    np.testing.assert_allclose(entries(lut), matplotlib_entries(expected), atol=0.5 / 255 + 1e-12, rtol=0)
    assert lut.GetNumberOfTableValues() == 256
    assert lut.GetRange() == (-2.5, 4.0)
    assert lut.GetVectorMode() == lut.MAGNITUDE


def test_opacity_is_one_even_for_a_transparent_colour_map(qp, monkeypatch):
    import matplotlib
    from matplotlib.colors import ListedColormap

    see_through = ListedColormap([(1.0, 0.0, 0.0, 0.2), (0.0, 0.0, 1.0, 0.5)])
    monkeypatch.setattr(matplotlib.colormaps, "get_cmap", lambda name: see_through)
    lut = qp.build_lookup_table("jet", 0.0, 1.0)
    assert {lut.GetTableValue(i)[3] for i in range(256)} == {1.0}
    assert lut.GetTableValue(0)[:3] == (1.0, 0.0, 0.0)
    assert lut.GetTableValue(255)[:3] == (0.0, 0.0, 1.0)


def test_equal_range_is_passed_unchanged(qp):
    assert qp.build_lookup_table("jet", 3.0, 3.0).GetRange() == (3.0, 3.0)


def test_without_matplotlib_fixed_ramps_are_used(qp, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    rainbow = qp.build_lookup_table("rainbow", 0.0, 1.0)
    assert rainbow.GetHueRange() == pytest.approx((0.667, 0.0))
    for name in ("viridis", "coolwarm", "jet", "magma"):
        lut = qp.build_lookup_table(name, 0.0, 1.0)
        assert [lut.GetTableValue(i) for i in range(256)] == [rainbow.GetTableValue(i) for i in range(256)]
    assert rainbow.GetTableValue(0)[:3] == pytest.approx((0.0, 0.0, 1.0), abs=0.02)  # blue at the low end
    assert rainbow.GetTableValue(255)[:3] == pytest.approx((1.0, 0.0, 0.0))  # red at the high end
    for name in ("GRAY", "grayscale"):
        gray = qp.build_lookup_table(name, 0.0, 1.0)
        assert gray.GetTableValue(0) == (0.0, 0.0, 0.0, 1.0)
        assert gray.GetTableValue(255) == (1.0, 1.0, 1.0, 1.0)
        assert gray.GetSaturationRange() == (0.0, 0.0)


@pytest.mark.parametrize("block_matplotlib", [False, True])
def test_none_colormap_raises_type_error(qp, monkeypatch, block_matplotlib):
    if block_matplotlib:
        monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(TypeError, match="colormap"):
        qp.build_lookup_table(None, 0.0, 1.0)


def test_other_matplotlib_errors_propagate(qp, monkeypatch):
    import matplotlib

    monkeypatch.setattr(matplotlib.colormaps, "get_cmap", lambda name: (lambda x: (0.0, 0.0, 0.0)))
    with pytest.raises(AttributeError):
        qp.build_lookup_table("jet", 0.0, 1.0)
    monkeypatch.setattr(matplotlib.colormaps, "get_cmap",
                        lambda name: type("Map", (), {"resampled": lambda self, n: (lambda x: (0.0, 0.0, 0.0))})())
    with pytest.raises(ValueError, match="unpack"):
        qp.build_lookup_table("jet", 0.0, 1.0)


def test_missing_vtk_raises_its_import_error(qp, monkeypatch):
    monkeypatch.setitem(sys.modules, "vtkmodules.vtkCommonCore", None)
    with pytest.raises(ImportError):
        qp.build_lookup_table("jet", 0.0, 1.0)


def test_bounds_must_be_numbers(qp):
    with pytest.raises(TypeError):
        qp.build_lookup_table("jet", "0", 1.0)


def test_signature(qp):
    assert qp.build_lookup_table.__doc__ is None
    assert qp.build_lookup_table.__defaults__ is None
