"""Real servers on loopback and headless Chromium for the tests that serve: a free port held for its server, a
viewer in its own process, its page in Debian's chromium. Every wait is generous: a loaded machine takes its time,
and a wait still ends."""

import contextlib
import os
import socket
import subprocess
import sys
import time
import urllib.request

import pytest

from cases import png_pixels

CHROMIUM = "/usr/bin/chromium"
needs_chromium = pytest.mark.skipif(not os.path.exists(CHROMIUM), reason="needs Debian's chromium")

_handed_out = set()


def free_port():
    """A port nothing listens on, never the same twice in one test process, and kept from other processes
    until a server binds it: one connection to it is accepted and closed on the listening side, which leaves
    the port in TIME_WAIT. The kernel then hands it to no other bind(0) or outgoing connection (of the other
    test workers, browsers, servers) for a minute, while a server that sets SO_REUSEADDR, as the file
    servers and the viewers do, binds it at once."""
    while True:
        with socket.socket() as listener:
            # a server's SO_REUSEADDR bind passes the TIME_WAIT only when this socket had the option too
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            with socket.create_connection(("127.0.0.1", port), timeout=30):
                accepted, _ = listener.accept()
                accepted.close()  # the side that closes first keeps the port in TIME_WAIT
        if port not in _handed_out:
            _handed_out.add(port)
            return port



@contextlib.contextmanager
def serve_viewer(program, case, log_path):
    """Runs `program` (a viewer on the case named by its first argument and the port by its second) in its own
    process on a free port; yields the port once its page is served. Its output goes to `log_path`: a pipe
    nobody reads would stall the server once it filled."""
    port = free_port()
    with open(log_path, "wb") as log:
        server = subprocess.Popen([sys.executable, "-c", program, str(case), str(port)], stdout=log,
                                  stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 180
        while True:
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10).close()
                break
            except OSError:
                if server.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError(log_path.read_text(errors="replace"))
                time.sleep(0.1)
        yield port
    finally:
        server.kill()
        server.wait(timeout=120)


@contextlib.contextmanager
def browser_page(**options):
    """A fresh page (of these `new_page` options) in headless Chromium."""
    from playwright.sync_api import sync_playwright

    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        try:
            page = browser.new_page(**options)
            page.set_default_timeout(120_000)
            yield page
        finally:
            browser.close()


def shown_pixels(locator):
    """The RGB pixels of the element as the browser shows it, top row first."""
    return png_pixels(locator.screenshot())[..., :3].astype(int)


def wait_until(predicate, timeout=120.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "the page did not change in time"
        time.sleep(0.1)
