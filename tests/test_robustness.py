"""No argument of any type, passed to any function, crashes the interpreter."""

import os
import subprocess
import sys

import pytest

import quorvex_plot

# These serve until interrupted.
BLOCKING = {"general_html_view", "general_trame_view", "vpm_trame_view"}
FUNCTIONS = sorted(
    name for name, value in vars(quorvex_plot).items()
    if callable(value) and not name.startswith("__") and name not in BLOCKING
)

SCRIPT = r"""
import inspect, math, sys
import quorvex_plot

class Weird:
    def __index__(self): raise ZeroDivisionError("index")
    def __float__(self): raise ZeroDivisionError("float")
    def __bool__(self): raise ZeroDivisionError("bool")
    def __str__(self): raise ZeroDivisionError("str")
    def __iter__(self): raise ZeroDivisionError("iter")
    def __len__(self): raise ZeroDivisionError("len")
    def __getitem__(self, key): raise ZeroDivisionError("getitem")
    def get(self, *args): raise ZeroDivisionError("get")

ODD = [None, 0, -1, 2**40, -(2**70), 1.5, math.nan, math.inf, -0.0, True, "", "\x00", "../..", "\udc80",
       b"x", [], (), {}, [None], [[]], {"x": None}, object(), Weird(), iter([1, 2]), 10**6]

name = sys.argv[1]
f = getattr(quorvex_plot, name)
n = len(inspect.signature(f).parameters)
for value in ODD:
    for args in ([value] * n, [value] * max(n - 1, 0)):
        try:
            f(*args)
        except Exception:
            pass
print("survived")
"""


@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_function_survives_odd_arguments(tmp_path, name):
    cwd = tmp_path / "a" / "b" / "c"
    cwd.mkdir(parents=True)
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=os.path.dirname(quorvex_plot.__file__))
    result = subprocess.run(
        [sys.executable, "-c", SCRIPT, name], cwd=cwd, capture_output=True, text=True, timeout=300, env=env
    )
    assert result.returncode == 0 and "survived" in result.stdout, (result.returncode, result.stderr[-2000:])
