"""`make view`: what the demo prints is where everything it serves can be reached."""

import re
import socketserver
import urllib.request

import pytest

import cases  # noqa: F401 (puts examples/ on the path)
import demo


@pytest.fixture
def page_server(qp):
    """The demo's page server, shut down afterwards so that no other test finds it."""
    yield
    server = qp._html_server
    if isinstance(server, socketserver.BaseServer):
        server.shutdown()
        server.server_close()
    for name in ["_html_server", "_html_server_thread", "_html_server_root_dir", "_html_server_port"]:
        setattr(qp, name, None)


def test_view_prints_the_image_page_with_the_viewers(qp, tmp_path, monkeypatch, capsys, page_server):
    (tmp_path / "plots").mkdir()
    (tmp_path / "plots" / "results.html").write_text("<p>images</p>")
    viewers = []

    class Process:
        def __init__(self, args):
            viewers.append(args)

        def terminate(self):
            pass

        def wait(self):
            pass

    monkeypatch.setattr(demo.subprocess, "Popen", Process)
    monkeypatch.setattr(qp, "general_trame_view", lambda files, **options: viewers.append(options))
    monkeypatch.chdir(tmp_path)
    demo._page_server(str(tmp_path))
    capsys.readouterr()
    demo._viewers(str(tmp_path))
    out = capsys.readouterr().out

    page = re.search(r"^image page: +(http://127\.0\.0\.1:(\d+)/results\.html)$", out, re.M)
    assert page, out
    with urllib.request.urlopen(page[1], timeout=30) as response:
        assert response.read() == b"<p>images</p>"
    assert re.search(r"^case viewer: +http://127\.0\.0\.1:8002/$", out, re.M)
    assert re.search(r"^VPM viewer: +http://127\.0\.0\.1:8003/$", out, re.M)
    assert f"-L {page[2]}:127.0.0.1:{page[2]} " in out
    assert viewers[0][-1] == "8003" and viewers[1] == {"port": 8002, "default_field": "p"}
