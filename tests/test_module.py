"""Module start-up and the function objects' binding behaviour."""

import inspect
import json
import math
import os
import subprocess
import sys

import pytest

import quorvex_plot

# The namespace in binding order; it grows with each unit built.
BODY_ORDER = [
    "DEFAULT_ITERATION_PLOT_STRIDE",
    "dat_path_from_image_path", "write_dat_table", "save_pressure_profile_dat", "build_iteration_axis",
    "format_iteration_sampling_label", "extract_sectional_data", "compute_flow_field_range",
    "save_render_window_png", "airfoil_plot_mesh", "aircraft_plot_geometry", "aircraft_plot_mesh",
    "wing_plot_mesh", "wing_plot_wingbox_mesh",
    "extract_airfoil_surface_profile", "save_airfoil_pressure_profile_figure", "airfoil_plot_pressure_profile",
    "build_lookup_table", "save_airfoil_flow_field_png", "airfoil_plot_flow_field",
    "save_aircraft_flow_field_png", "aircraft_plot_flow_field",
    "extract_aircraft_section_pressure", "save_aircraft_pressure_profile_figure", "aircraft_plot_pressure_profile",
    "save_wing_flow_field_png", "wing_plot_flow_field",
    "extract_wing_section_pressure", "save_wing_pressure_profile_figure", "wing_plot_pressure_profile",
    "read_force_history", "save_force_history_plot", "save_force_history_dat", "general_plot_function",
    "_read_optimizer_progress", "_save_optimization_line_plot", "_save_optimization_grouped_plot",
    "_save_patchv_plot", "general_plot_optimization_history",
    "read_residual_history", "save_residual_plot", "save_residual_dat", "general_plot_residual",
    "read_bdf", "load_trame_actor", "build_trame_lut", "general_trame_view",
    "_html_server", "_html_server_thread", "_html_server_root_dir", "_html_server_port",
    "general_create_image_html", "general_start_html_server", "general_html_server_status", "general_html_view",
    "_vpm_discover_timesteps", "_vpm_read_xmf", "_vpm_read_vtk", "_vpm_add_magnitude", "_vpm_load_timestep",
    "vpm_trame_view",
]
SERVER_VARIABLES = ["_html_server", "_html_server_thread", "_html_server_root_dir", "_html_server_port"]
IMPORT_SYSTEM = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
FUNCTIONS = [name for name in BODY_ORDER if name in vars(quorvex_plot) and callable(getattr(quorvex_plot, name))]

# Parameters and defaults of the functions built so far; `None` marks "no defaults".
SIGNATURES = {
    "dat_path_from_image_path": (["image_path", "data_suffix"], ("",)),
    "write_dat_table": (["dat_path", "headers", "rows"], None),
    "save_pressure_profile_dat": (["profiles", "output_file", "dataset_label"], ("Pressure-profile raw data",)),
    "build_iteration_axis": (["n_samples", "iteration_stride"], (10,)),
    "format_iteration_sampling_label": (["iteration_stride"], (10,)),
}

DOCSTRINGS = {
    "dat_path_from_image_path": "\n    Return the sibling `.dat` path for a plot image path.\n    ",
    "write_dat_table": "\n    Write a whitespace-separated table with a comment header.\n    ",
    "save_pressure_profile_dat": (
        "\n    Save one or more pressure profiles into a same-name `.dat` file.\n"
        "    Each profile dict must contain `x`, `z`, `cp`, and optional `label`.\n    "
    ),
    "build_iteration_axis": (
        "\n    Build the x-axis values for histories sampled every `iteration_stride` iterations.\n\n"
        "    Example:\n        `build_iteration_axis(4, iteration_stride=10)` returns `[0, 10, 20, 30]`.\n    "
    ),
    "format_iteration_sampling_label": "\n    Return a human-readable sampling label for iteration-history plot titles.\n    ",
}


def run_python(code, **env):
    """Runs `code` in a fresh interpreter with the module on the path; returns stdout."""
    full_env = dict(os.environ, **env)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=full_env, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_namespace_holds_exactly_the_bound_names_in_body_order():
    names = [name for name in vars(quorvex_plot) if name not in IMPORT_SYSTEM]
    assert names == [name for name in BODY_ORDER if name in names]
    assert quorvex_plot.DEFAULT_ITERATION_PLOT_STRIDE == 10
    assert quorvex_plot.__doc__ is None
    assert not hasattr(quorvex_plot, "__all__")
    for name in SERVER_VARIABLES:
        assert getattr(quorvex_plot, name) is None


def test_star_import_binds_public_names_only():
    scope = {}
    exec("from quorvex_plot import *", scope)
    bound = {name for name in scope if name != "__builtins__"}
    assert bound == {name for name in BODY_ORDER if not name.startswith("_") and hasattr(quorvex_plot, name)}


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_attributes(name):
    f = getattr(quorvex_plot, name)
    assert f.__name__ == f.__qualname__ == name
    assert f.__module__ == "quorvex_plot"
    sig = inspect.signature(f)
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    defaults = tuple(p.default for p in sig.parameters.values() if p.default is not inspect.Parameter.empty)
    assert f.__defaults__ == (defaults or None)
    if name in SIGNATURES:
        params, expected = SIGNATURES[name]
        assert list(sig.parameters) == params
        assert f.__defaults__ == expected
    if name in DOCSTRINGS:
        assert f.__doc__ == DOCSTRINGS[name]


def test_help_shows_the_real_signature():
    text = inspect.signature(quorvex_plot.save_pressure_profile_dat)
    assert str(text) == "(profiles, output_file, dataset_label='Pressure-profile raw data')"
    import pydoc

    assert "build_iteration_axis(n_samples, iteration_stride=10)" in pydoc.render_doc(
        quorvex_plot.build_iteration_axis, renderer=pydoc.plaintext
    )


def test_functions_bind_as_methods():
    Holder = type("Holder", (), {"label": quorvex_plot.format_iteration_sampling_label})
    assert Holder.label is quorvex_plot.format_iteration_sampling_label
    with pytest.raises(TypeError, match="an integer is required"):
        Holder().label()  # the instance arrives as the stride


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda q: q.build_iteration_axis(), "build_iteration_axis() missing 1 required positional argument: 'n_samples'"),
        (lambda q: q.write_dat_table(), "write_dat_table() missing 3 required positional arguments: 'dat_path', 'headers', and 'rows'"),
        (lambda q: q.write_dat_table("a"), "write_dat_table() missing 2 required positional arguments: 'headers' and 'rows'"),
        (lambda q: q.write_dat_table(1, 2, 3, 4), "write_dat_table() takes 3 positional arguments but 4 were given"),
        (lambda q: q.dat_path_from_image_path("a", "b", "c"), "dat_path_from_image_path() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda q: q.format_iteration_sampling_label(1, 2), "format_iteration_sampling_label() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda q: q.build_iteration_axis(1, n_samples=2), "build_iteration_axis() got multiple values for argument 'n_samples'"),
        (lambda q: q.build_iteration_axis(1, stride=2), "build_iteration_axis() got an unexpected keyword argument 'stride'"),
    ],
)
def test_binding_errors_use_the_interpreters_messages(call, message):
    with pytest.raises(TypeError) as info:
        call(quorvex_plot)
    assert str(info.value) == message


class Indexable:
    def __index__(self):
        return 7


class Real:
    def __float__(self):
        return 2.5


@pytest.mark.parametrize(
    "value, expected",
    [(3, 3), (True, 1), (2.9, 2), (-2.9, -2), (Indexable(), 7), (2**31 - 1, 2**31 - 1), (-(2**31), -(2**31))],
)
def test_int32_parameters_convert(value, expected):
    label = "printed every iteration" if expected == 1 else f"printed every {expected} iterations"
    assert quorvex_plot.format_iteration_sampling_label(value) == label


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("3", TypeError, "an integer is required"),
        (None, TypeError, "an integer is required"),
        (Real(), TypeError, "an integer is required"),
        (2**31, OverflowError, "value too large to convert to int"),
        (-(2**31) - 1, OverflowError, "value too large to convert to int"),
        (float("nan"), ValueError, "cannot convert float NaN to integer"),
        (float("inf"), OverflowError, "cannot convert float infinity to integer"),
    ],
)
def test_int32_parameters_refuse(value, error, message):
    with pytest.raises(error) as info:
        quorvex_plot.format_iteration_sampling_label(value)
    assert str(info.value) == message


@pytest.mark.parametrize("value", [None, 3, b"x", ["x"], type("S", (str,), {})("x")])
def test_text_parameters_take_exactly_str_or_none(value, tmp_path):
    if value is None:
        with pytest.raises(TypeError):  # None reaches os.path.dirname, as the interpreter would have it
            quorvex_plot.dat_path_from_image_path(value)
        return
    with pytest.raises(TypeError) as info:
        quorvex_plot.dat_path_from_image_path(value)
    expected = f"Argument 'image_path' has incorrect type (expected str, got {type(value).__name__})"
    assert str(info.value) == expected


def test_numbers_are_converted_before_text_is_checked():
    # Both arguments are wrong: the int32 parameter's error wins although it comes second.
    with pytest.raises(TypeError, match="an integer is required"):
        quorvex_plot.build_iteration_axis("4", "10")
    with pytest.raises(TypeError, match="Argument 'data_suffix' has incorrect type"):
        quorvex_plot.dat_path_from_image_path("x.png", 5)


def test_stride_default_is_frozen_at_definition():
    out = run_python(
        "import quorvex_plot as q, json\n"
        "q.DEFAULT_ITERATION_PLOT_STRIDE = 3\n"
        "print(json.dumps([q.build_iteration_axis.__defaults__, q.format_iteration_sampling_label.__defaults__,\n"
        "  q.format_iteration_sampling_label(), q.build_iteration_axis(4).tolist()]))"
    )
    assert json.loads(out) == [[10], [10], "printed every 10 iterations", [0, 10, 20, 30]]


def test_rebinding_a_helper_redirects_its_callers(tmp_path, monkeypatch):
    target = tmp_path / "elsewhere.dat"
    calls = []

    def fake(image_path, data_suffix=""):
        calls.append((image_path, data_suffix))
        return str(target)

    monkeypatch.setattr(quorvex_plot, "dat_path_from_image_path", fake)
    quorvex_plot.save_pressure_profile_dat([], str(tmp_path / "img.png"))
    assert calls == [(str(tmp_path / "img.png"), "_surface_ordered")]
    assert target.read_text().startswith("# Pressure-profile raw data\n")


BLOCKED = ["numpy", "vtk", "vtkmodules", "matplotlib", "trame", "pyNastran", "quorvex_base"]


def test_import_needs_no_package_and_imports_none():
    out = run_python(
        "import sys, json\n"
        f"for name in {BLOCKED!r}: sys.modules[name] = None\n"
        "before = set(sys.modules)\n"
        "import quorvex_plot\n"
        "print(json.dumps(sorted(set(sys.modules) - before)))"
    )
    assert json.loads(out) == ["quorvex_plot"]


def test_import_time_pulls_in_no_package():
    result = subprocess.run(
        [sys.executable, "-X", "importtime", "-c", "import quorvex_plot"], capture_output=True, text=True, timeout=60
    )
    imported = [line.split("|")[-1].strip() for line in result.stderr.splitlines() if line.startswith("import time:")]
    assert imported[-1] == "quorvex_plot"
    # Everything before it is the interpreter's own start-up (site, encodings, ...).
    baseline = subprocess.run(
        [sys.executable, "-X", "importtime", "-c", "pass"], capture_output=True, text=True, timeout=60
    ).stderr
    assert set(imported[:-1]) <= {line.split("|")[-1].strip() for line in baseline.splitlines()}


def test_missing_numpy_fails_only_the_call_that_needs_it():
    out = run_python(
        "import sys\nsys.modules['numpy'] = None\nimport quorvex_plot as q\n"
        "try:\n    q.build_iteration_axis(3, 0)\nexcept ImportError as e:\n    print(type(e).__name__)\n"
        "print(q.format_iteration_sampling_label(1))"
    )
    assert out.split("\n")[:2] == ["ModuleNotFoundError", "printed every iteration"]
