"""Both viewers served for real on loopback: they serve until interrupted, and their websocket opens only
to their own page."""

import http.server
import socket
import subprocess
import sys
import threading

import pytest

import cases
from browser_harness import browser_page, free_port, needs_chromium, serve_viewer

# Each viewer on a case of its own, from the case directory and port given on the command line.
VIEWERS = {
    "case viewer": "import os, sys, quorvex_plot\n"
    "os.chdir(sys.argv[1])\n"
    "quorvex_plot.general_trame_view(['VTK/boundary.vtp'], port=int(sys.argv[2]))\n",
    "VPM viewer": "import sys, quorvex_plot\nquorvex_plot.vpm_trame_view(sys.argv[1], port=int(sys.argv[2]))\n",
}
CASES = {"case viewer": cases.aircraft_case, "VPM viewer": cases.vpm_case}

# Once the server is up, reports the idle shutdown its start was given (0: none) and stops it.
REPORT_IDLE_SHUTDOWN = """
import asyncio
import wslink.server
from trame.app import get_server

def report_and_stop(**_):
    def later():  # after the start has scheduled (or not) its idle shutdown
        print("idle shutdown after", wslink.server.ws_server.timeout, "s", flush=True)
        asyncio.ensure_future(get_server().stop())
    asyncio.get_event_loop().call_soon(later)

get_server().controller.on_server_ready.add(report_and_stop)
"""


@pytest.mark.parametrize("viewer", VIEWERS)
def test_started_server_has_no_idle_shutdown(tmp_path, viewer):
    case = CASES[viewer](tmp_path / "case")
    done = subprocess.run([sys.executable, "-c", REPORT_IDLE_SHUTDOWN + VIEWERS[viewer], str(case), str(free_port())],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "idle shutdown after 0 s" in done.stdout, done.stdout + done.stderr


@pytest.fixture(scope="module", params=VIEWERS)
def viewer_port(request, tmp_path_factory):
    """The viewer serving in its own process; yields its port."""
    work = tmp_path_factory.mktemp("case")
    with serve_viewer(VIEWERS[request.param], CASES[request.param](work / "case"), work / "viewer.log") as port:
        yield port


def handshake_status(port, headers):
    """The status code the viewer answers a websocket upgrade of /ws with these extra headers."""
    request = ["GET /ws HTTP/1.1", *(f"{name}: {value}" for name, value in headers),
               "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
               "Sec-WebSocket-Version: 13", "", ""]
    with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
        connection.sendall("\r\n".join(request).encode())
        answer = b""
        while b"\r\n" not in answer:
            chunk = connection.recv(4096)
            assert chunk, f"connection closed after {answer!r}"
            answer += chunk
    return int(answer.split()[1])


# (Host, Origin: None for none sent, a list for several headers; status); {port} is the viewer's port.
HANDSHAKES = [
    ("127.0.0.1:{port}", "http://127.0.0.1:{port}", 101),
    ("localhost:{port}", "http://localhost:{port}", 101),
    ("[::1]:{port}", "http://[::1]:{port}", 101),
    ("127.0.0.1:9000", "http://127.0.0.1:9000", 101),  # ssh -L 9000:127.0.0.1:<port>
    ("localhost", "http://localhost", 101),  # port 80 goes unnamed
    ("LocalHost:{port}", "http://localhost:{port}", 101),  # host names ignore case
    ("127.0.0.1:{port}", None, 101),  # no browser: nothing to protect against
    ("127.0.0.1:{port}", "http://evil.example", 403),
    ("127.0.0.1:{port}", "http://localhost:{port}", 403),
    ("localhost:{port}", "http://127.0.0.1:{port}", 403),
    ("127.0.0.1:{port}", "http://127.0.0.1:9000", 403),
    ("127.0.0.1:{port}", "https://127.0.0.1:{port}", 403),
    ("127.0.0.1:{port}", "null", 403),
    ("127.0.0.1:{port}", "http://127.0.0.1:{port}/", 403),
    ("127.0.0.1:{port}", ["http://127.0.0.1:{port}", "http://evil.example"], 403),
    ("evil.example:{port}", "http://evil.example:{port}", 403),  # DNS rebinding
    ("evil.example:{port}", None, 403),
    ("127.0.0.1.evil.example:{port}", "http://127.0.0.1.evil.example:{port}", 403),
    ("localhost.evil.example:{port}", "http://localhost.evil.example:{port}", 403),
    ("0.0.0.0:{port}", "http://0.0.0.0:{port}", 403),
    ("192.168.1.5:{port}", "http://192.168.1.5:{port}", 403),
    ("::1:{port}", "http://::1:{port}", 403),
    ("127.0.0.1:", "http://127.0.0.1:", 403),
    ("127.0.0.1:{port}x", "http://127.0.0.1:{port}x", 403),
    ("127.0.0.1:{port}@evil.example", "http://127.0.0.1:{port}@evil.example", 403),
]


@pytest.mark.parametrize("host, origin, status", HANDSHAKES)
def test_websocket_opens_only_to_a_loopback_host_and_its_own_origin(viewer_port, host, origin, status):
    origins = [] if origin is None else [origin] if isinstance(origin, str) else origin
    headers = [("Host", host)] + [("Origin", each) for each in origins]
    assert handshake_status(viewer_port, [(name, value.format(port=viewer_port)) for name, value in headers]) == status


# Opens a websocket to the given URL: "open" when it opens, "refused" when it fails.
PROBE = """(url) => new Promise((resolve) => {
  const socket = new WebSocket(url);
  socket.onopen = () => { socket.close(); resolve("open"); };
  socket.onerror = () => resolve("refused");
  socket.onclose = () => resolve("refused");
})"""


@pytest.fixture
def foreign_page():
    """Another loopback site: a page whose script tries the viewer's websocket, at http://localhost:<port>/."""

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            viewer = self.path.lstrip("/?")
            body = (f"<!doctype html><title>elsewhere</title><script>"
                    f"window.outcome = ({PROBE})('ws://127.0.0.1:{viewer}/ws');</script>").encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    thread = threading.Thread(target=server.serve_forever)
    thread.start()
    try:
        yield f"http://localhost:{server.server_address[1]}/"
    finally:
        server.shutdown()
        thread.join()
        server.server_close()


@needs_chromium
def test_page_of_another_site_cannot_open_the_viewers_websocket(viewer_port, foreign_page):
    with browser_page() as page:
        page.goto(f"{foreign_page}?{viewer_port}")
        assert page.evaluate("window.outcome") == "refused"

        page.goto(f"http://127.0.0.1:{viewer_port}/")
        assert page.evaluate(PROBE, f"ws://127.0.0.1:{viewer_port}/ws") == "open"
