"""The case viewer served to headless Chromium: the page draws the model, the View select turns the
camera, a Files box hides its file."""

import io
import os
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

from cases import aircraft_case
from test_html_server import CHROMIUM, free_port

pytestmark = pytest.mark.skipif(not os.path.exists(CHROMIUM), reason="needs Debian's chromium")

SERVE = """
import os, sys
import quorvex_plot
os.chdir(sys.argv[1])
quorvex_plot.general_trame_view(["VTK/boundary.vtp", "wing.stl"], port=int(sys.argv[2]), default_field="p")
"""


@pytest.fixture
def viewer(tmp_path):
    """The viewer on the sample aircraft case in its own process; yields its port. Its output goes to a
    file: a pipe nobody reads would stall the server once it filled."""
    case = aircraft_case(tmp_path / "case")
    port = free_port()
    log_path = tmp_path / "viewer.log"
    with open(log_path, "wb") as log:
        process = subprocess.Popen([sys.executable, "-c", SERVE, str(case), str(port)], stdout=log,
                                   stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 180
        while True:
            assert process.poll() is None, log_path.read_text(errors="replace")
            try:
                socket.create_connection(("127.0.0.1", port), timeout=10).close()
                break
            except OSError:
                assert time.monotonic() < deadline, "the viewer did not start listening"
                time.sleep(0.2)
        yield port
    finally:
        process.kill()
        process.wait()


def pixels(locator):
    from PIL import Image

    return np.asarray(Image.open(io.BytesIO(locator.screenshot())).convert("RGB")).astype(int)


def drawn(image):
    """Pixels that are not the white background."""
    return int((image.min(axis=2) < 235).sum())


def until_changed(canvas, before, timeout=120.0):
    """The view's picture once it differs from `before` and has settled: the same in two screenshots in a
    row."""
    deadline = time.monotonic() + timeout
    previous = None
    while True:
        image = pixels(canvas)
        if np.count_nonzero(np.abs(image - before).max(axis=2) > 40) > 200 and np.array_equal(image, previous):
            return image
        previous = image
        assert time.monotonic() < deadline, "the view did not change"
        time.sleep(0.2)


def test_viewer_in_chromium(viewer):
    from playwright.sync_api import sync_playwright

    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        try:
            page = browser.new_page(viewport={"width": 1000, "height": 700})
            page.set_default_timeout(120_000)  # a loaded machine takes its time; a wait still ends
            page.goto(f"http://127.0.0.1:{viewer}/")
            canvas = page.locator("canvas").first
            canvas.wait_for()
            blank = np.full_like(pixels(canvas), 255)
            first = until_changed(canvas, blank)
            assert drawn(first) > 2000
            # the first frame shows "p" coloured on the cool-warm map: saturated reds and blues on the
            # model, left of the colour bar
            model = first[:, : first.shape[1] * 4 // 5]
            red = (model[..., 0] > 150) & (model[..., 2] < 110)
            blue = (model[..., 2] > 150) & (model[..., 0] < 110)
            assert red.sum() > 20 and blue.sum() > 20

            page.locator(".v-select", has_text="View").click()
            page.get_by_role("option", name="x+", exact=True).click()
            side = until_changed(canvas, first)
            assert drawn(side) > 500

            page.get_by_role("button", name="Files").click()
            page.get_by_label("boundary.vtp").uncheck()
            page.keyboard.press("Escape")
            wing_only = until_changed(canvas, side)
            assert 0 < drawn(wing_only) < drawn(side)
        finally:
            browser.close()
