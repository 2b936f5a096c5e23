"""The fuzzers' harness as the README runs it: from the checkout's root, the module's folder named relatively."""

import os
import subprocess
import sys

import numpy as np
import pytest

import quorvex_plot
from cases import write_xdmf, xdmf_particles

FUZZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz")
sys.path.insert(0, FUZZ)
from harness import read_in_process  # noqa: E402


def test_child_in_another_folder_finds_a_module_named_relatively(tmp_path, monkeypatch):
    path = write_xdmf(str(tmp_path / "case.xmf"), [xdmf_particles("p", np.eye(3), {"Gamma": np.ones((3, 3))})])
    build = os.path.dirname(quorvex_plot.__file__)
    monkeypatch.chdir(os.path.dirname(build))
    monkeypatch.setenv("PYTHONPATH", os.path.basename(build))
    report = read_in_process("ours", "xmf", path, cwd=str(tmp_path))
    assert report["outcome"] == "read", report
    assert report["summary"]["points"] == 3


@pytest.mark.parametrize("fuzzer, options", [
    ("xdmf_fuzz.py", ["--count", "2", "--jobs", "2", "--out"]),  # the folder to write in follows
    ("legacy_fuzz.py", ["--limit", "1", "--jobs", "2"]),  # writes in TMPDIR
])
def test_fuzzer_stops_before_any_file_when_the_module_does_not_import(tmp_path, fuzzer, options):
    nowhere = str(tmp_path / "no build here")
    env = dict(os.environ, PYTHONPATH=nowhere, TMPDIR=str(tmp_path))
    if options[-1] == "--out":
        options = options + [str(tmp_path / "out")]
    done = subprocess.run([sys.executable, os.path.join(FUZZ, fuzzer), *options], capture_output=True, text=True,
                          env=env, timeout=120)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.splitlines() == [
        "quorvex_plot does not import in a child process (ModuleNotFoundError: No module named 'quorvex_plot'); "
        f"build it and name its folder in PYTHONPATH (now {nowhere!r})"]
    assert os.listdir(tmp_path) == []
