"""The README is where a newcomer starts: what it says of the commands, the addresses `make view` serves and the
VPM viewer's step numbers must hold for the Makefile, the demo and the sample case."""

import inspect
import os
import re

import cases
import demo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read(name):
    with open(os.path.join(ROOT, name), encoding="utf-8") as handle:
        return handle.read()


README = read("README.md")


def words(text):
    return " ".join(text.split())


def test_setup_commands_are_make_targets_and_are_counted_as_listed():
    setup = README.split("## Set-up, demo and tests")[1].split("\n## ")[0]
    commands = re.findall(r"^    make (\w+)", setup, re.M)
    assert commands and set(commands) <= set(re.findall(r"^(\w+):", read("Makefile"), re.M))
    after = re.search(r"^    make .*\n\n(\S.*)", setup, re.M)[1]  # the paragraph under the commands
    assert after.startswith({2: "Both", 3: "All three", 4: "All four"}[len(commands)])


def test_make_view_names_the_page_and_both_viewers_where_the_demo_serves_them():
    ports = inspect.signature(demo._viewers).parameters
    text = words(README)
    for line in [f"case viewer: http://127.0.0.1:{ports['case_port'].default}/",
                 f"VPM viewer: http://127.0.0.1:{ports['vpm_port'].default}/",
                 "image page: http://127.0.0.1:<port>/results.html (a free port, chosen anew at each run)"]:
        assert line in text


def test_the_vpm_step_numbers_are_explained_on_the_sample_case():
    steps = sorted(cases.sample_case.VPM_STEPS)
    text = words(README)
    assert "take the step's position in the case, 0 to count − 1," in text
    assert "the label over the slider shows the solver's step numbers" in text
    assert f'says "({len(steps)} steps)" and the label starts at "step {steps[0]} / {steps[-1]}"' in text
    assert f"typing {len(steps) - 1} in the box shows step {steps[-1]}" in text
