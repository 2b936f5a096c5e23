"""The background and blocking file servers, with real HTTP requests on loopback."""

import asyncio
import functools
import http.server
import inspect
import os
import socket
import socketserver
import threading
import time
import urllib.error
import urllib.request

import pytest

from browser_harness import browser_page, free_port, needs_chromium
from cases import write_png

VARIABLES = ["_html_server", "_html_server_thread", "_html_server_root_dir", "_html_server_port"]
STOPPED = {"status": "stopped", "url": None, "root_dir": None, "port": None}


@pytest.fixture(autouse=True)
def no_recorded_server(qp):
    """Each test starts with no background server and leaves none behind."""
    yield
    server = qp._html_server
    if isinstance(server, socketserver.BaseServer):
        server.shutdown()
        server.server_close()
    for name in VARIABLES:
        setattr(qp, name, None)


def port_is_free(port):
    """Whether nothing listens on the port (connections of a closed server may linger in TIME_WAIT)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def get(port, path="/"):
    """(status code, body) of one GET on loopback."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=30) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


@pytest.fixture
def root(tmp_path):
    """A directory to serve, with one page in it."""
    (tmp_path / "page.html").write_bytes(b"<p>served</p>")
    return tmp_path


def running(root, port):
    return {"status": "running", "url": f"http://127.0.0.1:{port}", "root_dir": str(root), "port": port}


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("general_create_image_html", "(case_dir='.', image_files=None, html_filename='results.html')",
         "Create one HTML page under `plots/` that embeds the selected images directly."),
        ("general_start_html_server", "(root_dir='.', port=8000)",
         "Start or reuse one background HTML file server for the given root directory."),
        ("general_html_server_status", "()",
         "Return the current in-process HTML server status without starting or modifying it."),
        ("general_html_view", "(root_dir='.', port=8000)",
         "Start one blocking HTML file server for the given root directory."),
    ],
)
def test_signatures_and_docstrings(qp, name, signature, doc):
    f = getattr(qp, name)
    assert str(inspect.signature(f)) == signature
    assert f.__doc__ == f"\n    {doc}\n    "


def test_status_before_any_start_is_stopped(qp):
    assert qp.general_html_server_status() == STOPPED
    with pytest.raises(TypeError):
        qp.general_html_server_status(None)


def test_start_serves_the_root_on_loopback_and_reports_it(qp, root, monkeypatch):
    monkeypatch.chdir("/")  # the handler serves the root, not the working directory
    port = free_port()
    status = qp.general_start_html_server(str(root), float(port) + 0.5)
    assert status == running(root, port) and list(status) == ["status", "url", "root_dir", "port"]
    assert type(status["port"]) is int
    assert qp.general_html_server_status() == status
    assert qp._html_server.server_address == ("127.0.0.1", port)
    assert qp._html_server.daemon_threads is True and qp._html_server_thread.daemon is True
    assert get(port, "/page.html") == (200, b"<p>served</p>")
    assert get(port, "/missing.html")[0] == 404


def test_same_root_and_port_reuse_the_running_server(qp, root, monkeypatch):
    port = free_port()
    monkeypatch.chdir(root.parent)
    first = qp.general_start_html_server(root.name, port)
    recorded = [getattr(qp, name) for name in VARIABLES]
    handler = qp._html_server.RequestHandlerClass
    assert qp.general_start_html_server(str(root), port) == first == running(root, port)
    assert [getattr(qp, name) for name in VARIABLES] == recorded
    assert qp._html_server.RequestHandlerClass is handler
    assert get(port, "/page.html")[0] == 200


def test_another_port_retires_the_old_server(qp, root):
    old_port, new_port = free_port(), free_port()
    qp.general_start_html_server(str(root), old_port)
    old_server, old_thread = qp._html_server, qp._html_server_thread
    assert qp.general_start_html_server(str(root), new_port) == running(root, new_port)
    assert qp._html_server is not old_server and not old_thread.is_alive()
    assert old_server.socket.fileno() == -1 and port_is_free(old_port)
    assert get(new_port, "/page.html")[0] == 200


def test_another_root_rebinds_the_same_port(qp, root, tmp_path_factory):
    other = tmp_path_factory.mktemp("other")
    (other / "page.html").write_bytes(b"<p>other</p>")
    port = free_port()
    qp.general_start_html_server(str(root), port)
    assert qp.general_start_html_server(str(other), port) == running(other, port)
    assert get(port, "/page.html") == (200, b"<p>other</p>")


@pytest.mark.parametrize("function", ["general_start_html_server", "general_html_view"])
def test_a_root_that_is_no_directory_is_refused_and_a_running_server_stays(qp, root, function):
    port = free_port()
    status = qp.general_start_html_server(str(root), port)
    for bad in (root / "page.html", root / "missing"):
        with pytest.raises(ValueError) as error:
            getattr(qp, function)(str(bad), free_port())
        assert str(error.value) == f"HTML server root directory does not exist: {bad}"
    assert qp.general_html_server_status() == status
    assert get(port, "/page.html")[0] == 200


def test_a_taken_port_fails_after_the_old_server_is_retired(qp, root):
    port = free_port()
    qp.general_start_html_server(str(root), port)
    old_server = qp._html_server
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        with pytest.raises(OSError):
            qp.general_start_html_server(str(root), holder.getsockname()[1])
    assert qp.general_html_server_status() == STOPPED
    assert all(getattr(qp, name) is None for name in VARIABLES)
    assert old_server.socket.fileno() == -1 and port_is_free(port)


def test_a_serving_thread_that_cannot_start_releases_its_socket(qp, root, monkeypatch):
    class NoThread(threading.Thread):
        def start(self):
            raise RuntimeError("can't start new thread")

    made = []

    class Recording(http.server.ThreadingHTTPServer):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            made.append(self)

    monkeypatch.setattr(threading, "Thread", NoThread)
    monkeypatch.setattr(http.server, "ThreadingHTTPServer", Recording)
    port = free_port()
    with pytest.raises(RuntimeError, match="can't start new thread"):
        qp.general_start_html_server(str(root), port)
    assert made[0].socket.fileno() == -1 and port_is_free(port)
    assert qp.general_html_server_status() == STOPPED


class FailingServer:
    """Stands in for a recorded server whose shutdown raises."""

    def __init__(self, error):
        self.error = error
        self.closed = False

    def shutdown(self):
        raise self.error

    def server_close(self):
        self.closed = True


def test_an_ordinary_error_while_retiring_is_ignored(qp, root):
    dead = threading.Thread(target=lambda: None)
    dead.start()
    dead.join()
    failing = FailingServer(ValueError("broken"))
    for name, value in zip(VARIABLES, [failing, dead, str(root), 1]):
        setattr(qp, name, value)
    port = free_port()
    assert qp.general_start_html_server(str(root), port) == running(root, port)
    assert not failing.closed  # the error in shutdown skipped the close


def test_an_interrupt_while_retiring_leaves_the_state(qp, root):
    recorded = [FailingServer(KeyboardInterrupt()), None, str(root), 1]
    for name, value in zip(VARIABLES, recorded):
        setattr(qp, name, value)
    with pytest.raises(KeyboardInterrupt):
        qp.general_start_html_server(str(root), free_port())
    assert [getattr(qp, name) for name in VARIABLES] == recorded


def test_status_reads_the_variables_by_name(qp, root):
    port = free_port()
    status = qp.general_start_html_server(str(root), port)
    recorded = {name: getattr(qp, name) for name in VARIABLES}
    dead = threading.Thread(target=lambda: None)
    dead.start()
    dead.join()
    cases = [
        ({"_html_server_port": 9}, running(root, 9)),
        ({"_html_server_root_dir": "/elsewhere"}, dict(status, root_dir="/elsewhere")),
        ({"_html_server_port": None}, dict(STOPPED, root_dir=str(root))),
        ({"_html_server_root_dir": None}, dict(STOPPED, port=port)),
        ({"_html_server_thread": None}, dict(STOPPED, root_dir=str(root), port=port)),
        ({"_html_server_thread": dead}, dict(STOPPED, root_dir=str(root), port=port)),
        ({"_html_server": None}, dict(STOPPED, root_dir=str(root), port=port)),
    ]
    for rebound, expected in cases:
        for name, value in {**recorded, **rebound}.items():
            setattr(qp, name, value)
        assert qp.general_html_server_status() == expected, rebound
    for name, value in recorded.items():
        setattr(qp, name, value)


def test_an_ended_loop_reports_stopped_and_the_next_start_replaces_it(qp, root):
    port = free_port()
    qp.general_start_html_server(str(root), port)
    ended = qp._html_server
    ended.shutdown()
    qp._html_server_thread.join(timeout=120)
    assert qp.general_html_server_status() == dict(STOPPED, root_dir=str(root), port=port)
    ended.server_close()
    assert qp.general_start_html_server(str(root), port) == running(root, port)
    assert qp._html_server is not ended and get(port, "/page.html")[0] == 200


def python_defined_handler():
    class QuietHandler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, format, *args):
            pass

    return QuietHandler


def check_handler_class(factory, root, outer):
    assert isinstance(factory, functools.partial) and factory.keywords == {"directory": str(root)}
    cls = factory.func
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (
        "QuietHandler", f"{outer}.<locals>.QuietHandler", "quorvex_plot")
    assert cls.__bases__ == (http.server.SimpleHTTPRequestHandler,) and cls.__doc__ is None
    assert list(vars(cls)) == list(vars(python_defined_handler()))
    log_message = vars(cls)["log_message"]
    assert log_message.__qualname__ == f"{outer}.<locals>.QuietHandler.log_message"
    assert str(inspect.signature(log_message)) == "(self, format, *args)"
    handler = object.__new__(cls)
    assert handler.log_message('"%s" %s %s', "GET / HTTP/1.1", "200", "-") is None
    assert handler.log_message("x") is None
    return cls


def test_handler_class_is_made_anew_by_each_start(qp, root):
    qp.general_start_html_server(str(root), free_port())
    first = check_handler_class(qp._html_server.RequestHandlerClass, root, "general_start_html_server")
    qp.general_start_html_server(str(root), free_port())
    second = check_handler_class(qp._html_server.RequestHandlerClass, root, "general_start_html_server")
    assert first is not second


def exchange(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        return b"".join(iter(lambda: s.recv(65536), b""))


def requests_of_every_kind(port):
    assert get(port, "/page.html")[0] == 200
    assert get(port, "/")[0] == 200  # directory listing
    assert get(port, "/missing.png")[0] == 404
    assert b"Error code: 400" in exchange(port, b"NONSENSE\r\n\r\n")  # bad request line
    assert exchange(port, b"BREW / HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 501")


def test_requests_to_the_background_server_log_nothing(qp, root, capfd):
    port = free_port()
    qp.general_start_html_server(str(root), port)
    requests_of_every_kind(port)
    assert capfd.readouterr() == ("", "")


@pytest.fixture
def blocking_servers(monkeypatch):
    """Records the servers general_html_view makes as their loop starts (bound, listening and set up by
    then), so that a test can send them requests and stop their loop."""
    made = []

    class Recording(http.server.ThreadingHTTPServer):
        def serve_forever(self, *args, **kwargs):
            made.append(self)
            super().serve_forever(*args, **kwargs)

    monkeypatch.setattr(http.server, "ThreadingHTTPServer", Recording)
    return made


def run_view(qp, root, port):
    """Runs general_html_view on a thread; returns the thread and where its outcome lands."""
    outcome = {}

    def serve():
        try:
            outcome["result"] = qp.general_html_view(str(root), port)
        except BaseException as error:  # noqa: BLE001 - handed to the test
            outcome["error"] = error

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return thread, outcome


def wait_for(servers, thread, outcome):
    """The first recorded server, once its loop starts."""
    deadline = time.monotonic() + 120
    while not servers and thread.is_alive() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert servers, outcome
    return servers[0]


def test_blocking_server_serves_quietly_and_closes_its_socket_when_it_returns(qp, root, blocking_servers, capfd):
    port = free_port()
    thread, outcome = run_view(qp, root, port)
    server = wait_for(blocking_servers, thread, outcome)
    assert server.server_address == ("127.0.0.1", port) and server.daemon_threads is True
    check_handler_class(server.RequestHandlerClass, root, "general_html_view")
    requests_of_every_kind(port)
    assert get(port, "/page.html") == (200, b"<p>served</p>")
    assert qp.general_html_server_status() == STOPPED
    server.shutdown()
    thread.join(timeout=120)
    assert outcome == {"result": None}
    assert server.socket.fileno() == -1 and port_is_free(port)
    assert capfd.readouterr() == ("", "")


def test_blocking_server_closes_its_socket_when_its_loop_raises(qp, root, blocking_servers, monkeypatch):
    def fail(self):
        raise KeyboardInterrupt

    monkeypatch.setattr(http.server.ThreadingHTTPServer, "service_actions", fail)
    port = free_port()
    thread, outcome = run_view(qp, root, port)
    thread.join(timeout=120)
    assert isinstance(outcome["error"], KeyboardInterrupt)
    assert blocking_servers[0].socket.fileno() == -1 and port_is_free(port)


def test_blocking_server_on_the_background_port_fails_and_leaves_it_running(qp, root):
    port = free_port()
    status = qp.general_start_html_server(str(root), port)
    with pytest.raises(OSError):
        qp.general_html_view(str(root), port)
    assert qp.general_html_server_status() == status
    assert get(port, "/page.html")[0] == 200


async def fetch(port, path):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(f"GET {path} HTTP/1.0\r\n\r\n".encode())
    await writer.drain()
    response = await reader.read()
    writer.close()
    head, _, body = response.partition(b"\r\n\r\n")
    return int(head.split()[1]), body


def test_five_hundred_concurrent_requests_are_all_answered(qp, tmp_path):
    pages = {f"/page{i}.html": os.urandom(1000 + i) for i in range(10)}
    for path, body in pages.items():
        (tmp_path / path[1:]).write_bytes(body)
    port = free_port()
    qp.general_start_html_server(str(tmp_path), port)
    paths = [list(pages)[i % 10] if i % 5 else f"/missing{i}.png" for i in range(500)]

    async def all_requests():
        return await asyncio.wait_for(asyncio.gather(*(fetch(port, p) for p in paths)), timeout=120)

    answers = asyncio.run(all_requests())
    for path, (code, body) in zip(paths, answers):
        assert (code, body) == ((200, pages[path]) if path in pages else (404, body))
    assert qp.general_html_server_status()["status"] == "running"
    assert get(port, "/page0.html") == (200, pages["/page0.html"])


@needs_chromium
def test_a_browser_decodes_every_image_of_the_served_page(qp, tmp_path):
    import matplotlib.pyplot as plt
    import numpy as np

    write_png(tmp_path / "chart.png", 37, 21)
    plt.imsave(tmp_path / "photo.jpg", np.random.default_rng(0).random((13, 29, 3)))
    (tmp_path / "photo.jpg").rename(tmp_path / "photo & co.jpeg")
    page_path = qp.general_create_image_html(str(tmp_path), ["chart.png", "photo & co.jpeg", "chart.png"])
    port = free_port()
    status = qp.general_start_html_server(os.path.dirname(page_path), port)

    with browser_page() as page:
        page.goto(status["url"] + "/results.html")
        decoded = page.evaluate(
            """() => Promise.all(Array.from(document.images).map(
                   img => img.decode().then(() => [img.naturalWidth, img.naturalHeight], e => String(e))))"""
        )
        captions = page.eval_on_selector_all(".image-info p", "ps => ps.map(p => p.textContent)")
    assert decoded == [[37, 21], [29, 13], [37, 21]]
    assert captions == ["Image: chart.png", "Image: photo & co.jpeg", "Image: chart.png"]
