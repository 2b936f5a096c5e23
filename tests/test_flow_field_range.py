import sys

import numpy as np
import pytest

from cases import quad_strip, surface_file


def strip_with(path, low, high, **arrays):
    """A strip whose point array "p" runs from `low` to `high` along x."""
    points, quads = quad_strip(0.0, 1.0, 0.0, 1.0, n=4)
    return surface_file(path, [(points, quads)], point_arrays={"p": lambda pts: low + (high - low) * pts[:, 0]},
                        **arrays)


@pytest.mark.parametrize("order", [(0, 1), (1, 0)])
def test_range_spans_all_files_in_any_order(qp, tmp_path, order):
    files = [strip_with(tmp_path / "a.vtp", 0.0, 2.0), strip_with(tmp_path / "b.vtp", -1.0, 1.5)]
    assert qp.compute_flow_field_range([files[i] for i in order], "p") == (-1.0, 2.0)
    assert qp.compute_flow_field_range(iter(files[:1]), "p") == (0.0, 2.0)


def test_vector_magnitude_and_cell_arrays(qp, tmp_path):
    velocity = lambda pts: np.stack([pts[:, 0] - 0.5, 0 * pts[:, 0], 0 * pts[:, 0]], axis=-1)  # noqa: E731
    path = surface_file(tmp_path / "v.vtp", [quad_strip(0.0, 1.0, 0.0, 1.0, n=4)], point_arrays={"U": velocity},
                        cell_arrays={"T": lambda part: part + 300.0})
    assert qp.compute_flow_field_range([path], "U") == (0.0, 0.5)  # |U| over x = -0.5 .. 0.5
    assert qp.compute_flow_field_range((path,), "T") == (300.0, 300.0)


def test_no_files_give_none_none(qp):
    assert qp.compute_flow_field_range([], "p") == (None, None)


def test_missing_array_names_the_first_file_without_it(qp, tmp_path):
    good = strip_with(tmp_path / "good.vtp", 0.0, 1.0)
    with pytest.raises(RuntimeError) as failure:
        qp.compute_flow_field_range([good, str(tmp_path / "missing.vtp"), str(tmp_path / "other.vtp")], "p")
    assert str(failure.value) == f"Flow-field array 'p' is not available in {tmp_path / 'missing.vtp'}."
    assert failure.value.__cause__ is None
    with pytest.raises(RuntimeError, match=r"^Flow-field array 'Cp' is not available in "):
        qp.compute_flow_field_range([good], "Cp")
    with pytest.raises(RuntimeError, match=r"^Flow-field array 'None' is not available in "):
        qp.compute_flow_field_range([good], None)
    with pytest.raises(RuntimeError, match=r"^Flow-field array 'p' is not available in x\.$"):
        qp.compute_flow_field_range("xy", "p")  # text is walked character by character


def test_argument_errors(qp):
    with pytest.raises(TypeError):
        qp.compute_flow_field_range(5, "p")
    with pytest.raises(TypeError, match="flow_field"):
        qp.compute_flow_field_range([], b"p")


@pytest.mark.parametrize("blocked", ["vtkmodules.vtkIOXML", "vtkmodules.vtkFiltersCore"])
def test_missing_vtk_raises_even_without_files(qp, monkeypatch, blocked):
    monkeypatch.setitem(sys.modules, blocked, None)
    with pytest.raises(RuntimeError) as failure:
        qp.compute_flow_field_range([], "p")
    assert str(failure.value) == "VTK XML reader modules are required to compute the flow-field range."
    assert isinstance(failure.value.__cause__, ImportError)


def test_docstring(qp):
    assert qp.compute_flow_field_range.__doc__ == (
        "\n    Compute one scalar range across one or more static VTP surface files.\n\n    Inputs:\n"
        "    - surface_files: iterable of VTP surface-file paths\n    - flow_field: scalar array name to inspect\n\n"
        "    Returns:\n    - `(range_min, range_max)` covering all requested files\n    ")
