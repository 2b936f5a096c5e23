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

CHROMIUM = "/usr/bin/chromium"
pytestmark = pytest.mark.skipif(not os.path.exists(CHROMIUM), reason="needs Debian's chromium")

SERVE = """
import os, sys
import quorvex_plot
os.chdir(sys.argv[1])
quorvex_plot.general_trame_view(["VTK/boundary.vtp", "wing.stl"], port=int(sys.argv[2]), default_field="p")
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def viewer(tmp_path):
    """The viewer on the sample aircraft case in its own process; yields its port."""
    case = aircraft_case(tmp_path / "case")
    port = free_port()
    process = subprocess.Popen([sys.executable, "-c", SERVE, str(case), str(port)], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while True:
            assert process.poll() is None, process.stdout.read().decode(errors="replace")
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                assert time.monotonic() < deadline, "the viewer did not start listening"
                time.sleep(0.2)
        yield port
    finally:
        process.kill()
        process.wait()
        process.stdout.close()


def pixels(locator):
    from PIL import Image

    return np.asarray(Image.open(io.BytesIO(locator.screenshot())).convert("RGB")).astype(int)


def drawn(image):
    """Pixels that are not the white background."""
    return int((image.min(axis=2) < 235).sum())


def until_changed(canvas, before, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        image = pixels(canvas)
        if np.abs(image - before).max() > 40 and np.count_nonzero(np.abs(image - before).max(axis=2) > 40) > 200:
            time.sleep(0.5)  # let the frame settle
            return pixels(canvas)
        time.sleep(0.2)
    raise AssertionError("the view did not change")


def test_viewer_in_chromium(viewer):
    from playwright.sync_api import sync_playwright

    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        try:
            page = browser.new_page(viewport={"width": 1000, "height": 700})
            page.goto(f"http://127.0.0.1:{viewer}/")
            canvas = page.locator("canvas").first
            canvas.wait_for(timeout=30000)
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
