"""The case viewer served to headless Chromium: the page draws the model, the View select turns the
camera, a Files box hides its file."""

import time

import numpy as np
import pytest

from browser_harness import browser_page, needs_chromium, serve_viewer, shown_pixels
from cases import aircraft_case

pytestmark = needs_chromium

SERVE = """
import os, sys
import quorvex_plot
os.chdir(sys.argv[1])
quorvex_plot.general_trame_view(["VTK/boundary.vtp", "wing.stl"], port=int(sys.argv[2]), default_field="p")
"""


@pytest.fixture
def viewer(tmp_path):
    """The viewer on the sample aircraft case in its own process; yields its port."""
    with serve_viewer(SERVE, aircraft_case(tmp_path / "case"), tmp_path / "viewer.log") as port:
        yield port


def drawn(image):
    """Pixels that are not the white background."""
    return int((image.min(axis=2) < 235).sum())


def until_changed(canvas, before, timeout=120.0):
    """The view's picture once it differs from `before` and has settled: the same in two screenshots in a
    row."""
    deadline = time.monotonic() + timeout
    previous = None
    while True:
        image = shown_pixels(canvas)
        if np.count_nonzero(np.abs(image - before).max(axis=2) > 40) > 200 and np.array_equal(image, previous):
            return image
        previous = image
        assert time.monotonic() < deadline, "the view did not change"
        time.sleep(0.2)


def test_viewer_in_chromium(viewer):
    with browser_page(viewport={"width": 1000, "height": 700}) as page:
        page.goto(f"http://127.0.0.1:{viewer}/")
        canvas = page.locator("canvas").first
        canvas.wait_for()
        blank = np.full_like(shown_pixels(canvas), 255)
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
