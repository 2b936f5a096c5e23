"""`.dat` tables beside images, the pressure-profile table, iteration axes."""

import math
import os
import random
import struct

import numpy as np
import pytest

import quorvex_plot as qp


@pytest.mark.parametrize(
    "image, suffix, table",
    [
        ("plots/general_function_cd.png", "", "plots/data/general_function_cd.dat"),
        ("plots/airfoil_pressure_profile.png", "_surface_ordered", "plots/data/airfoil_pressure_profile_surface_ordered.dat"),
        ("plots/a.b.png", "", "plots/data/a.b.dat"),
        ("plots/report", "", "plots/data/report.dat"),
        ("plots/.png", "", "plots/data/.png.dat"),
        ("plots/..png", "", "plots/data/..png.dat"),
        ("cd.png", "", "data/cd.dat"),
        ("deep/er/x.svg", "_s", "deep/er/data/x_s.dat"),
        ("plots//x.png", "", "plots/data/x.dat"),
        ("plots/", "", "plots/data/.dat"),
    ],
)
def test_table_path_rule(image, suffix, table, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert qp.dat_path_from_image_path(image, suffix) == table
    assert os.path.isdir(os.path.dirname(table))
    assert qp.dat_path_from_image_path(image, suffix) == table  # again: harmless


def test_table_path_stays_absolute_and_fails_on_a_file_named_data(tmp_path):
    image = str(tmp_path / "plots" / "x.png")
    assert qp.dat_path_from_image_path(image) == str(tmp_path / "plots" / "data" / "x.dat")
    (tmp_path / "other").mkdir()
    (tmp_path / "other" / "data").write_text("")
    with pytest.raises(FileExistsError):
        qp.dat_path_from_image_path(str(tmp_path / "other" / "x.png"))


def test_none_suffix_fails_after_the_directory_exists(tmp_path):
    with pytest.raises(TypeError):
        qp.dat_path_from_image_path(str(tmp_path / "p" / "x.png"), None)
    assert (tmp_path / "p" / "data").is_dir()
    with pytest.raises(TypeError):
        qp.dat_path_from_image_path(None)


def test_write_dat_table_text(tmp_path):
    path = tmp_path / "t.dat"
    path.write_text("old content that must go\n" * 3)
    rows = [
        [1, -2, 0.25, 1e-05, 1e16, 1e15, float("nan"), float("inf"), -0.0, True, None],
        (),
        ["1 2", "", "Ünï"],
        (v for v in [np.float64(0.1), np.int64(3), np.float32(0.1)]),
        [2**70],
    ]
    qp.write_dat_table(str(path), ["iter", "Cd", "α"], rows)
    assert path.read_bytes().decode("utf-8") == (
        "# iter Cd α\n"
        "1 -2 0.25 1e-05 1e+16 1000000000000000.0 nan inf -0.0 True None\n"
        "\n"
        "1 2  Ünï\n"
        f"{str(np.float64(0.1))} 3 {str(np.float32(0.1))}\n"
        "1180591620717411303424\n"
    )


def test_write_dat_table_empty_header_and_rows(tmp_path):
    path = tmp_path / "t.dat"
    qp.write_dat_table(str(path), [], [])
    assert path.read_bytes() == b"# \n"


@pytest.mark.parametrize(
    "rows, error",
    [
        ([[1, 2], 5, [3]], TypeError),
        ([[1, 2], ["ok", "\udc80"], [3]], UnicodeEncodeError),
        ([[1, 2], [1, type("Bad", (), {"__str__": lambda self: 1 / 0})()]], ZeroDivisionError),
    ],
)
def test_write_dat_table_keeps_completed_lines_on_failure(rows, error, tmp_path):
    path = tmp_path / "t.dat"
    with pytest.raises(error):
        qp.write_dat_table(str(path), ["a"], rows)
    assert path.read_text() == "# a\n1 2\n"


def test_write_dat_table_open_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        qp.write_dat_table(str(tmp_path / "missing" / "t.dat"), [], [])
    with pytest.raises(IsADirectoryError):
        qp.write_dat_table(str(tmp_path), [], [])


def random_doubles(count, seed=7):
    rng = random.Random(seed)
    values = [0.0, -0.0, 1.0, 0.1, 1e-4, 9.999e-5, 1e-5, 1e15, 9999999999999998.0, 1e16, 1e22, 1e23,
              5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, float("nan"), float("inf"), -float("inf")]
    while len(values) < count:
        kind = rng.random()
        if kind < 0.4:  # any bit pattern
            values.append(struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0])
        elif kind < 0.7:  # decimal-looking values of every magnitude
            values.append(round(rng.uniform(-1, 1), rng.randint(0, 17)) * 10.0 ** rng.randint(-25, 25))
        else:  # integral values around the notation switch
            values.append(float(rng.randint(-(10**17), 10**17)))
    return values


def test_float_text_equals_repr(tmp_path):
    values = random_doubles(200_000)
    path = tmp_path / "floats.dat"
    qp.write_dat_table(str(path), [], [values[i : i + 100] for i in range(0, len(values), 100)])
    lines = path.read_text().split("\n")[1:-1]
    expected = [" ".join(map(repr, values[i : i + 100])) for i in range(0, len(values), 100)]
    assert lines == expected


def test_pressure_profile_table(tmp_path):
    image = tmp_path / "plots" / "wing_pressure_profile_span_50%.png"
    table = tmp_path / "plots" / "data" / "wing_pressure_profile_span_50%_surface_ordered.dat"
    table.parent.mkdir(parents=True)
    table.write_text("stale\n")
    profiles = [
        {"label": "Baseline", "x": [1, "2.5", 1e-5], "z": np.array([0.0, -0.0, 1e16]), "cp": (np.float32(0.1), 2, 3),
         "style": "k-"},
        {"label": "Optimized", "x": [0.5], "z": [0.25], "cp": [-1.0, 99.0]},
        {"x": [], "z": [], "cp": []},
        {"label": "  ", "x": [1.0], "z": [2.0], "cp": [3.0]},
        {"label": " wing ", "x": [], "z": [], "cp": []},
        {"label": None, "x": [], "z": [], "cp": []},
        {"label": 0, "x": [], "z": [], "cp": []},
    ]
    assert qp.save_pressure_profile_dat(profiles, str(image), "Wing data") is None
    assert table.read_text() == (
        "# Wing data\n"
        "# ordered_surface_path: true\n"
        "# do_not_sort_by: x_over_c\n"
        "# row_order: use rows exactly as written for plotting and overlays\n"
        "# profile 1: Baseline\n# point_order x_over_c z_over_c cp\n"
        "0 1.0 0.0 0.10000000149011612\n1 2.5 -0.0 2.0\n2 1e-05 1e+16 3.0\n\n"
        "# profile 2: Optimized\n# point_order x_over_c z_over_c cp\n0 0.5 0.25 -1.0\n\n"
        "# profile 3: profile_3\n# point_order x_over_c z_over_c cp\n\n"
        "# profile 4: profile_4\n# point_order x_over_c z_over_c cp\n0 1.0 2.0 3.0\n\n"
        "# profile 5:  wing \n# point_order x_over_c z_over_c cp\n\n"
        "# profile 6: None\n# point_order x_over_c z_over_c cp\n\n"
        "# profile 7: 0\n# point_order x_over_c z_over_c cp\n"
    )


HEADER = (
    "# {}\n# ordered_surface_path: true\n# do_not_sort_by: x_over_c\n"
    "# row_order: use rows exactly as written for plotting and overlays\n"
)


def test_pressure_profile_table_defaults_and_generators(tmp_path):
    image = str(tmp_path / "p.png")
    table = tmp_path / "data" / "p_surface_ordered.dat"
    qp.save_pressure_profile_dat([], image)
    assert table.read_text() == HEADER.format("Pressure-profile raw data")
    qp.save_pressure_profile_dat((p for p in [{"x": [1], "z": [2], "cp": [3]}] * 2), image, None)
    assert table.read_text() == HEADER.format("None") + (
        "# profile 1: profile_1\n# point_order x_over_c z_over_c cp\n0 1.0 2.0 3.0\n\n"
        "# profile 2: profile_2\n# point_order x_over_c z_over_c cp\n0 1.0 2.0 3.0\n"
    )


@pytest.mark.parametrize(
    "profiles, error, tail",
    [
        (5, TypeError, ""),
        ([object()], AttributeError, ""),
        ([{"x": [1]}], KeyError, "# profile 1: profile_1\n# point_order x_over_c z_over_c cp\n"),
        ([{"x": [1, 2], "z": [1, 2], "cp": [1]}], IndexError,
         "# profile 1: profile_1\n# point_order x_over_c z_over_c cp\n0 1.0 1.0 1.0\n"),
        ([{"x": [1, 2], "z": [1, "a"], "cp": [1, 2]}], ValueError,
         "# profile 1: profile_1\n# point_order x_over_c z_over_c cp\n0 1.0 1.0 1.0\n"),
        ([{"x": [None], "z": [1], "cp": [1]}], TypeError, "# profile 1: profile_1\n# point_order x_over_c z_over_c cp\n"),
    ],
)
def test_pressure_profile_table_failures_keep_earlier_lines(profiles, error, tail, tmp_path):
    with pytest.raises(error):
        qp.save_pressure_profile_dat(profiles, str(tmp_path / "p.png"))
    assert (tmp_path / "data" / "p_surface_ordered.dat").read_text() == HEADER.format("Pressure-profile raw data") + tail


def test_pressure_profile_table_indexes_each_value_once(tmp_path):
    calls = []

    class Failing:
        def __len__(self):
            return 1

        def __getitem__(self, index):
            calls.append(index)
            raise LookupError("no value")

    with pytest.raises(LookupError, match="no value"):
        qp.save_pressure_profile_dat([{"x": [1], "z": Failing(), "cp": [1]}], str(tmp_path / "p.png"))
    assert calls == [0]
    # mappings keyed by position index too
    qp.save_pressure_profile_dat([{"x": {0: 1}, "z": {0: 2}, "cp": {0: 3}}], str(tmp_path / "p.png"))
    assert (tmp_path / "data" / "p_surface_ordered.dat").read_text().endswith("\n0 1.0 2.0 3.0\n")


def test_pressure_profile_table_needs_an_output_path(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError):
        qp.save_pressure_profile_dat([], None)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "args, expected",
    [((4, 10), [0, 10, 20, 30]), ((3, 1), [0, 1, 2]), ((3,), [0, 10, 20]), ((0, 5), []), ((-5, 5), []),
     ((3, 2.9), [0, 2, 4]), ((3.7, 2), [0, 2, 4])],
)
def test_iteration_axis(args, expected):
    axis = qp.build_iteration_axis(*args)
    assert axis.dtype == np.dtype(int) and axis.ndim == 1
    assert axis.tolist() == expected


@pytest.mark.parametrize("n_samples, stride", [(3, 0), (0, 0), (3, -10)])
def test_iteration_axis_refuses_strides_below_one(n_samples, stride):
    with pytest.raises(ValueError) as info:
        qp.build_iteration_axis(n_samples, stride)
    assert str(info.value) == "iteration_stride must be a positive integer."


@pytest.mark.parametrize(
    "stride, label",
    [(1, "printed every iteration"), (10, "printed every 10 iterations"), (0, "printed every 0 iterations"),
     (-5, "printed every -5 iterations"), (True, "printed every iteration")],
)
def test_sampling_label(stride, label):
    assert qp.format_iteration_sampling_label(stride) == label
    assert qp.format_iteration_sampling_label() == "printed every 10 iterations"
