"""The VPM viewer served for real on a loopback port and driven by headless Chromium."""

import io
import os
import subprocess
import sys
import time
import urllib.request

import numpy as np
import pytest

import cases
from test_html_server import CHROMIUM, free_port

SERVE = "import sys, quorvex_plot; quorvex_plot.vpm_trame_view(sys.argv[1], port=int(sys.argv[2]))"


@pytest.fixture
def viewer_url(tmp_path):
    case = cases.vpm_case(tmp_path / "case")
    port = free_port()
    server = subprocess.Popen([sys.executable, "-c", SERVE, case, str(port)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
    url = f"http://127.0.0.1:{port}/"
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                urllib.request.urlopen(url, timeout=1).close()
                break
            except OSError:
                if server.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError(server.communicate()[0].decode())
                time.sleep(0.1)
        yield url
    finally:
        server.terminate()
        server.communicate(timeout=30)


def view_pixels(page):
    """The RGB pixels of the remote view as the browser shows them."""
    from PIL import Image

    shot = page.locator(".v-main canvas").screenshot()
    with Image.open(io.BytesIO(shot)) as image:
        return np.asarray(image.convert("RGB")).astype(int)


def coloured(pixels):
    """How many pixels are clearly coloured rather than white, grey or black."""
    return int(np.count_nonzero(pixels.max(axis=2) - pixels.min(axis=2) > 60))


def wait_until(predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "the page did not change in time"
        time.sleep(0.1)


@pytest.mark.skipif(not os.path.exists(CHROMIUM), reason="needs Debian's chromium")
def test_viewer_in_a_browser(viewer_url):
    from playwright.sync_api import sync_playwright

    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        try:
            page = browser.new_page(viewport={"width": 1200, "height": 800})
            page.goto(viewer_url)
            page.get_by_text("VPM viewer (5 steps)").wait_for()
            label = page.get_by_text("step 0 / 10")
            label.wait_for()

            # The server's frame arrives: grey blades on white.
            page.wait_for_function("() => { const i = document.querySelector('.v-main img');"
                                   " return i && i.complete && i.naturalWidth > 0; }")
            wait_until(lambda: np.count_nonzero(view_pixels(page).sum(axis=2) < 700) > 500)
            assert coloured(view_pixels(page)) == 0

            # Play advances the step label; Pause stops it.
            page.get_by_role("button", name="Play").click()
            page.locator("text=/^step (1|2|4|10) \\/ 10$/").first.wait_for()
            page.get_by_role("button", name="Pause").click()
            page.get_by_role("button", name="Play").wait_for()

            # The step slider jumps to its first and last step, through its thumb's keys: a click on the thin
            # track sometimes went unnoticed on a loaded machine.
            thumb = page.locator(".v-app-bar .v-slider-thumb").nth(1)
            for key, text in [("Home", "step 0 / 10"), ("End", "step 10 / 10")]:
                thumb.press(key)
                page.get_by_text(text).wait_for()

            # Choosing a blade array colours the blades.
            page.get_by_role("button", name="Geometry: None").click()
            page.get_by_role("listitem").filter(has_text="Gamma").first.click()
            page.get_by_role("button", name="Geometry: Gamma").wait_for()
            wait_until(lambda: coloured(view_pixels(page)) > 200)
        finally:
            browser.close()
