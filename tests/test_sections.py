import sys

import numpy as np
import pytest

from cases import airfoil_case, aircraft_case, box, quad_strip, surface_file, wing_case
from section_reference import cut_section, reference_section

KEYS = ["points", "x", "y", "z", "values", "s"]


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    root = tmp_path_factory.mktemp("sample")
    return {
        "aircraft": aircraft_case(root / "aircraft") + "/VTK/boundary.vtp",
        "wing": wing_case(root / "wing") + "/VTK/boundary.vtp",
        "airfoil": airfoil_case(root / "airfoil") + "/VTK/boundary.vtp",
    }


def assert_same_section(result, expected):
    assert list(result) == KEYS
    for key in KEYS:
        assert result[key].dtype == np.float64
        np.testing.assert_array_equal(result[key], expected[key], err_msg=key)


@pytest.mark.parametrize(
    "surface, origin, normal, array_name, upstream",
    [("wing", [0.0, 0.3, 0.0], [0.0, 1.0, 0.0], "p", False),
     ("wing", [0.0, 2.7, 0.0], [0.0, 1.0, 0.0], "p", False),
     ("wing", [0.25, 0.0, 0.0], [1.0, 0.0, 0.0], "patchID", False),
     ("aircraft", [0.0, 0.3, 0.0], [0.0, 1.0, 0.0], "p", True),
     ("aircraft", [0.0, 0.3, 0.0], [0.0, 1.0, 0.0], "p", False),
     ("aircraft", [0.0, -1.5, 0.0], [0.0, 1.0, 0.0], "U", True),
     ("aircraft", [3.0, 0.0, 0.0], [1.0, 0.0, 0.2], "p", False),
     ("airfoil", [0.5, 0.005, 0.0], [0.0, 1.0, 0.0], "p", False)],
)
def test_section_is_the_stripper_polyline_chosen_by_the_ranking(qp, sample, surface, origin, normal, array_name,
                                                                 upstream):
    result = qp.extract_sectional_data(sample[surface], origin, normal, array_name, upstream)
    assert_same_section(result, reference_section(sample[surface], origin, normal, array_name, upstream))


def test_order_follows_the_stripper_connectivity(qp, sample):
    section = cut_section(sample["wing"], [0.0, 1.5, 0.0], [0.0, 1.0, 0.0])
    assert section.GetNumberOfLines() == 1
    ids = [section.GetLines().GetConnectivityArray().GetValue(i)
           for i in range(section.GetLines().GetConnectivityArray().GetNumberOfTuples())]
    result = qp.extract_sectional_data(input_file=sample["wing"], section_origin=(0.0, 1.5, 0.0),
                                       section_normal=(0.0, 1.0, 0.0))
    np.testing.assert_array_equal(result["points"], [section.GetPoint(i) for i in ids])
    assert not np.all(np.diff(result["x"]) >= 0)  # not sorted by x
    assert result["s"][0] == 0.0 and np.all(np.diff(result["s"]) >= 0)
    steps = np.sqrt(np.sum(np.diff(result["points"], axis=0) ** 2, axis=1))
    assert result["s"][-1] == pytest.approx(steps.sum(), rel=1e-14)


def two_bodies(path, first, second, **arrays):
    return surface_file(path, [first, second], point_arrays={"p": lambda pts: pts[:, 0] + 10 * pts[:, 1]}, **arrays)


@pytest.mark.parametrize(
    "first, second, upstream, chosen",
    [
        # flat strips cut across: both y ranges are 0, so the longer x extent wins; upstream, the smaller x_min
        (quad_strip(0.0, 1.0, -1.0, 1.0), quad_strip(2.0, 4.0, -1.0, 1.0), False, 1),
        (quad_strip(0.0, 1.0, -1.0, 1.0), quad_strip(2.0, 4.0, -1.0, 1.0), True, 0),
        # boxes cut by z = 0.5: the slender one wins the ratio although the other is longer and upstream
        (box(3.0, 4.0, 0.0, 0.1, 0.0, 1.0), box(2.0, 6.0, 0.0, 2.0, 0.0, 1.0), False, 0),
        (box(3.0, 4.0, 0.0, 0.1, 0.0, 1.0), box(2.0, 6.0, 0.0, 2.0, 0.0, 1.0), True, 1),
    ],
)
def test_body_choice_follows_both_ranking_rules(qp, tmp_path, first, second, upstream, chosen):
    path = two_bodies(tmp_path / "two.vtp", first, second)
    strips = first[0][0, 2] == first[0][-1, 2]
    origin, normal = ([0.0, 0.0, 0.0], [0.0, 1.0, 0.0]) if strips else ([0.0, 0.0, 0.5], [0.0, 0.0, 1.0])
    result = qp.extract_sectional_data(path, origin, normal, keep_most_upstream_component=upstream)
    body = (first, second)[chosen][0]
    assert (result["x"].min(), result["x"].max()) == (body[:, 0].min(), body[:, 0].max())
    assert_same_section(result, reference_section(path, origin, normal, "p", upstream))


@pytest.mark.parametrize("upstream", ["", "yes"])
def test_equal_keys_go_to_the_first_polyline_of_the_cut(qp, tmp_path, upstream):
    low, high = box(0.0, 1.0, 0.0, 0.5, 0.0, 1.0), box(0.0, 1.0, 2.0, 2.5, 0.0, 1.0)
    for order in ((low, high), (high, low)):
        path = two_bodies(tmp_path / "equal.vtp", *order)
        section = cut_section(path, [0.0, 0.0, 0.5], [0.0, 0.0, 1.0])
        assert section.GetNumberOfLines() == 2
        first_line_y = section.GetPoint(section.GetLines().GetConnectivityArray().GetValue(0))[1]
        result = qp.extract_sectional_data(path, [0.0, 0.0, 0.5], [0.0, 0.0, 1.0], "p", upstream)
        assert np.all(np.abs(result["y"] - first_line_y) <= 0.5)


def test_origin_items_are_taken_by_index_and_converted_with_float(qp, sample):
    expected = qp.extract_sectional_data(sample["wing"], [0.0, 1.5, 0.0], [0.0, 1.0, 0.0])
    for origin in ((0.0, 1.5, 0.0), np.array([0.0, 1.5, 0.0]), [0, 1.5, 0, 99.0], ["0", "1.5", "0.0"]):
        assert_same_section(qp.extract_sectional_data(sample["wing"], origin, [0, 1, 0]), expected)
    with pytest.raises(IndexError):
        qp.extract_sectional_data(sample["wing"], [0.0, 1.5], [0.0, 1.0, 0.0])
    with pytest.raises(ValueError):
        qp.extract_sectional_data(sample["wing"], [0.0, 1.5, 0.0], [0.0, "one", 0.0])
    with pytest.raises(TypeError):
        qp.extract_sectional_data(sample["wing"], [0.0, 1.5, 0.0], [0.0, None, 0.0])


def test_cell_arrays_and_vector_arrays(qp, tmp_path):
    velocity = lambda pts: np.stack([3.0 + pts[:, 0], 4.0 + 0 * pts[:, 0], 0 * pts[:, 0]], axis=-1)  # noqa: E731
    path = surface_file(tmp_path / "s.vtp", [quad_strip(0.0, 2.0, -1.0, 1.0, n=8)],
                        point_arrays={"U": velocity}, cell_arrays={"zone": lambda part: part + 7})
    zone = qp.extract_sectional_data(path, [0, 0, 0], [0, 1, 0], "zone")
    np.testing.assert_array_equal(zone["values"], np.full(9, 7.0))
    speed = qp.extract_sectional_data(path, [0, 0, 0], [0, 1, 0], "U")
    np.testing.assert_allclose(speed["values"], np.hypot(3.0 + speed["x"], 4.0), rtol=1e-12)


def test_coordinate_arrays_are_views_of_points(qp, sample):
    result = qp.extract_sectional_data(sample["wing"], [0.0, 1.5, 0.0], [0.0, 1.0, 0.0])
    result["x"][0] = 123.0
    assert result["points"][0, 0] == 123.0
    result["points"][1, 2] = -7.0
    assert result["z"][1] == -7.0


def test_failures_come_in_step_order(qp, sample, tmp_path):
    with pytest.raises(RuntimeError) as failure:
        qp.extract_sectional_data(str(tmp_path / "missing.vtp"), [0, 0, "bad"], [0, 1, 0], "nothing")
    assert str(failure.value) == "Could not read a non-empty VTP surface: " + str(tmp_path / "missing.vtp")
    with pytest.raises(RuntimeError, match="^Could not read a non-empty VTP surface: None$"):
        qp.extract_sectional_data(None, [0, 0, 0], [0, 1, 0])
    # the plane is formed before the cut: a bad item is reported before a plane that misses
    with pytest.raises(ValueError):
        qp.extract_sectional_data(sample["wing"], [0, 50.0, 0], [0, 1, "bad"])
    with pytest.raises(RuntimeError, match=r"^Could not extract a non-empty section from the VTP surface\.$"):
        qp.extract_sectional_data(sample["wing"], [0, 50.0, 0], [0, 1, 0], "nothing")
    with pytest.raises(RuntimeError) as failure:
        qp.extract_sectional_data(sample["wing"], [0, 1.5, 0], [0, 1, 0], "Cp")
    assert str(failure.value) == "Array 'Cp' is not available on the extracted section."
    with pytest.raises(RuntimeError, match="^Array 'None' is not available"):
        qp.extract_sectional_data(sample["wing"], [0, 1.5, 0], [0, 1, 0], None)


@pytest.mark.parametrize("blocked", ["vtkmodules.vtkIOXML", "vtkmodules.vtkFiltersCore",
                                     "vtkmodules.vtkCommonDataModel"])
def test_missing_vtk_raises_the_guard_message(qp, monkeypatch, sample, blocked):
    monkeypatch.setitem(sys.modules, blocked, None)
    with pytest.raises(RuntimeError) as failure:
        qp.extract_sectional_data(sample["wing"], [0, 1.5, 0], [0, 1, 0])
    assert str(failure.value) == "VTK modules are required to extract sectional data from a VTP surface."
    assert isinstance(failure.value.__cause__, ImportError)


def test_missing_numpy_raises_its_own_import_error(qp, monkeypatch, sample):
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ImportError) as failure:
        qp.extract_sectional_data(sample["wing"], [0, 1.5, 0], [0, 1, 0])
    assert not isinstance(failure.value, RuntimeError)


def test_signature(qp):
    assert qp.extract_sectional_data.__defaults__ == ("p", False)
    assert qp.extract_sectional_data.__doc__ == (
        "\n    Cut one `.vtp` surface with a plane and return one ordered section.\n\n"
        "    The returned order comes from the cut-line connectivity produced by VTK,\n"
        "    not from any manual geometric sorting.\n    ")
