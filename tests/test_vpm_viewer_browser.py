"""The VPM viewer served for real on a loopback port and driven by headless Chromium."""

import contextlib
import io

import numpy as np
import pytest

import cases
from browser_harness import browser_page, needs_chromium, serve_viewer, shown_pixels, wait_until
from test_vpm_viewer import STEPS
from trame_harness import VpmViewer, made, started, window_pixels  # noqa: F401 (fixtures)

SERVE = "import sys, quorvex_plot; quorvex_plot.vpm_trame_view(sys.argv[1], port=int(sys.argv[2]))"


@pytest.fixture
def vpm_case_dir(tmp_path):
    return cases.vpm_case(tmp_path / "case")


@pytest.fixture
def viewer_url(vpm_case_dir, tmp_path):
    """The viewer on the sample VPM case in its own process; yields its page's URL."""
    with serve_viewer(SERVE, vpm_case_dir, tmp_path / "viewer.log") as port:
        yield f"http://127.0.0.1:{port}/"


def view_pixels(page):
    """The RGB pixels of the remote view as the browser shows it."""
    return shown_pixels(page.locator(".v-main canvas"))


def coloured(pixels):
    """How many pixels are clearly coloured rather than white, grey or black."""
    return int(np.count_nonzero(pixels.max(axis=2) - pixels.min(axis=2) > 60))


@contextlib.contextmanager
def viewer_page(viewer_url, init_script="() => {}"):
    """The viewer's page in headless Chromium (the script run before the page's own), once it shows the first
    step and the server's first frame."""
    with browser_page(viewport={"width": 1200, "height": 800}) as page:
        page.add_init_script(f"({init_script})()")
        page.goto(viewer_url)
        page.get_by_text("step 0 / 10").wait_for()
        page.wait_for_function("() => { const i = document.querySelector('.v-main img');"
                               " return i && i.complete && i.naturalWidth > 0; }")
        yield page


@needs_chromium
def test_viewer_in_a_browser(viewer_url):
    with viewer_page(viewer_url) as page:
        page.get_by_text("VPM viewer (5 steps)").wait_for()

        # The server's frame: grey blades on white.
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


# Logs, in the page, every websocket message in the order it comes and goes: when, which way, its bytes; and
# notes by its index which of those that came are frames (their topic stands at the start of their first chunk).
LOG_WIRE = """() => {
    window.wire = [];
    window.frame_at = [];
    const note = (way, data) => {
        const index = window.wire.push([performance.now(), way, new Blob([data])]) - 1;
        if (way === 'in') window.wire[index][2].slice(0, 200).text().then(start => {
            window.frame_at[index] = start.includes('viewport.image.push.subscription');
        });
    };
    window.WebSocket = class extends window.WebSocket {
        constructor(...args) {
            super(...args);
            this.addEventListener('message', event => note('in', event.data));
        }
        send(data) {
            note('out', data);
            super.send(data);
        }
    };
}"""

# Counts, in the page, the changes of the step label.
COUNT_STEP_CHANGES = """() => {
    const label = Array.from(document.querySelectorAll('.v-app-bar .v-label'))
                       .find(l => l.textContent.trim().startsWith('step '));
    window.step_changes = 0;
    new MutationObserver(() => window.step_changes++)
        .observe(label, {childList: true, characterData: true, subtree: true});
}"""

# The logged messages, their bytes as data URLs.
WIRE = """() => Promise.all(window.wire.map(([at, way, bytes]) => new Promise(resolve => {
    const reader = new FileReader();
    reader.onload = () => resolve([at, way, reader.result]);
    reader.readAsDataURL(bytes);
})))"""


def page_frames(wire):
    """The frames the page received, in order, each with what the page held when it came (the step label,
    the step index and the particles switch): (time, label, index, particles, JPEG bytes). Also the changes
    of those three, made by the page or the server: (time, key, value)."""
    import base64

    from wslink.chunking import UnChunker

    unchunkers = {"in": UnChunker(), "out": UnChunker()}
    for unchunker in unchunkers.values():
        unchunker.set_max_message_size(1 << 30)
    shown = {"timestep_label": "step 0 / 10", "timestep_idx": 0, "show_points": False}
    frames, changed = [], []
    for at, way, data in wire:
        message = unchunkers[way].process_chunk(base64.b64decode(data.split(",", 1)[1]))
        if message is None:
            continue
        changes = {}
        if message.get("method") == "trame.state.update":  # the page's own changes
            changes = {change["key"]: change["value"] for change in message["args"][0]}
        elif str(message.get("id")).startswith("publish:trame.state.topic:"):
            changes = message["result"]
        elif str(message.get("id")).startswith("publish:viewport.image.push.subscription:"):
            frames.append((at, shown["timestep_label"], shown["timestep_idx"], shown["show_points"],
                           message["result"]["image"]))
        changed += [(at, key, value) for key, value in changes.items() if key in shown]
        shown.update(changes)
    return frames, changed


def jpeg_pixels(jpeg):
    from PIL import Image

    with Image.open(io.BytesIO(jpeg)) as image:
        return np.asarray(image.convert("RGB")).astype(int)


def reference_frames(qp, made, case, sizes):
    """Off-screen renders of the viewer's own scene as a browser sees it (the first step applied, then the
    camera fitted as for a connecting browser), by window size (width, height), particles shown or not and
    step index."""
    assert qp.vpm_trame_view(case) is None
    v = VpmViewer(made).ready()
    v.renderer.ResetCamera()
    frames = {}
    for width, height in sizes:
        for points in (False, True):
            for idx in range(len(STEPS)):
                v.set(timestep_idx=idx, show_points=points)
                frames[width, height, points, idx] = window_pixels(v.render_window, width, height)
    return frames


@needs_chromium
def test_each_frame_shows_the_step_and_settings_the_page_shows(qp, viewer_url, vpm_case_dir, made, started):
    def frame_after(page, change, label):
        """Makes a change, then waits until the page shows `label` and a frame has come after the change."""
        sent = page.evaluate("() => window.wire.length")
        change()
        page.get_by_text(label).wait_for()
        page.wait_for_function("sent => window.frame_at.slice(sent).includes(true)", arg=sent, timeout=60_000)

    with viewer_page(viewer_url, LOG_WIRE) as page:
        # Two rounds of playback; then steps typed in the number field and chosen on the slider, in an order
        # in which each step's picture differs from the one before (steps 1 and 10 show the blades at one
        # angle); then the particles switched on, and one more step.
        page.evaluate(COUNT_STEP_CHANGES)
        page.get_by_role("button", name="Play").click()
        page.wait_for_function("() => window.step_changes >= 10", timeout=120_000)
        page.get_by_role("button", name="Pause").click()
        page.get_by_role("button", name="Play").wait_for()
        field = page.locator(".v-app-bar input[type=number]")
        thumb = page.locator(".v-app-bar .v-slider-thumb").nth(1)
        steps = [(lambda: field.fill("3"), "step 4 / 10"), (lambda: thumb.press("End"), "step 10 / 10"),
                 (lambda: thumb.press("Home"), "step 0 / 10"), (lambda: field.fill("1"), "step 1 / 10")]
        for change, label in steps:
            frame_after(page, change, label)
        page.get_by_role("button", name="Fields").click()
        frame_after(page, page.get_by_label("Particles").check, "step 1 / 10")
        page.keyboard.press("Escape")
        frame_after(page, lambda: field.fill("2"), "step 2 / 10")
        frames, changed = page_frames(page.evaluate(WIRE))

    pixels = [jpeg_pixels(jpeg) for *_, jpeg in frames]
    references = reference_frames(qp, made, vpm_case_dir, {(p.shape[1], p.shape[0]) for p in pixels})

    def differing(frame, points, idx):
        """How many pixels of the frame stand clearly apart from the reference of that step and switch."""
        reference = references[frame.shape[1], frame.shape[0], points, idx]
        return np.count_nonzero(np.abs(frame - reference).max(axis=2) > 64)

    # Each frame is the picture of what the page held when it came, up to the loss of the JPEG it travelled
    # as: the off-screen render of that step (named alike by the label and the index) and switch. Pictures of
    # other steps differ from it in 80 pixels or more.
    wrong = []
    for (_, label, idx, points, _), frame in zip(frames, pixels):
        if int(idx) != STEPS.index(int(label.split()[1])) or differing(frame, points, int(idx)) > 20:
            shown = min(range(len(STEPS)), key=lambda i: differing(frame, points, i))
            wrong.append(f"{label}, index {idx}: shows step {STEPS[shown]}")
    assert wrong == [], f"{len(wrong)} of {len(frames)} frames"

    # How long after its step label, and after the particles were switched on, each picture came.
    labels = [(at, label) for at, key, label in changed if key == "timestep_label"]
    delays = []
    for (at, label), (until, _) in zip(labels, labels[1:] + [(float("inf"), None)]):
        came = [t for t, frame_label, *_ in frames if at <= t < until and frame_label == label]
        delays.append(came[0] - at if came else float("inf"))
    switched = next(at for at, key, on in changed if key == "show_points" and on)
    after_switch = next(at for at, *_, points, _ in frames if points) - switched
    print(f"\npicture after its step label: median {np.median(delays):.0f} ms, longest {max(delays):.0f} ms over "
          f"{len(delays)} step changes (goal: within 150 ms); after the particles switch: {after_switch:.0f} ms")
