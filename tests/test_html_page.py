"""The self-contained image page: exact text, embedded data, image list, MIME types, paths and errors."""

import base64
import os
import pathlib
import re
import sys

import pytest

from cases import write_png

GOLDEN_HEAD = """<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <style>
        body {
            font-family: Arial, sans-serif;
            margin: 0;
            padding: 20px;
            background-color: #f5f5f5;
        }
        .main-container {
            max-width: 1400px;
            margin: 0 auto;
            background-color: white;
            padding: 30px;
            border-radius: 8px;
            box-shadow: 0 2px 4px rgba(0,0,0,0.1);
        }
        .image-section {
            margin-bottom: 50px;
            padding-bottom: 30px;
            border-bottom: 2px solid #eee;
        }
        .image-section:last-child {
            border-bottom: none;
        }
        .image-container {
            text-align: center;
            margin: 20px 0;
        }
        img {
            max-width: 100%;
            height: auto;
            border: 1px solid #ddd;
            border-radius: 4px;
            box-shadow: 0 2px 8px rgba(0,0,0,0.1);
        }
        .image-info {
            text-align: center;
            color: #666;
            margin-top: 20px;
            font-size: 14px;
        }
    </style>
</head>
<body>
    <div class="main-container">
        """

GOLDEN_SECTIONS = """
        <div class="image-section">
            <div class="image-container">
                <img src="data:image/png;base64,AAEC/w==">
            </div>
            <div class="image-info">
                <p>Image: one.png</p>
            </div>
        </div>
        
        <div class="image-section">
            <div class="image-container">
                <img src="data:image/jpeg;base64,aMOpbGxv">
            </div>
            <div class="image-info">
                <p>Image: sub/tw\u00f6 &amp; &lt;three&gt;.JPEG</p>
            </div>
        </div>
        """

GOLDEN_TAIL = """
    </div>
</body>
</html>"""

URI = re.compile(r'<img src="data:([^;]*);base64,([^"]*)">')
CAPTION = re.compile(r"<p>Image: (.*)</p>")


def images_of(page_path):
    """(mime, base64 text, caption) of every section, in page order."""
    text = pathlib.Path(page_path).read_text(encoding="utf-8")
    return list(zip(*zip(*URI.findall(text)), CAPTION.findall(text)))


def test_two_images_give_the_golden_page_byte_for_byte(qp, tmp_path):
    (tmp_path / "one.png").write_bytes(b"\x00\x01\x02\xff")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "tw\u00f6 & <three>.JPEG").write_bytes("h\u00e9llo".encode())
    page = qp.general_create_image_html(str(tmp_path), ["one.png", "sub/tw\u00f6 & <three>.JPEG"])
    assert page == str(tmp_path / "plots" / "results.html")
    assert pathlib.Path(page).read_bytes() == (GOLDEN_HEAD + GOLDEN_SECTIONS + GOLDEN_TAIL).encode("utf-8")


@pytest.mark.parametrize("size", [0, 1, 2, 3, 4, 5, 786431, 786432, 786433, 2 * 786432 + 2, 5_000_011])
def test_embedded_data_is_the_standard_base64_of_the_whole_file(qp, tmp_path, size):
    content = os.urandom(size)
    (tmp_path / "image.png").write_bytes(content)
    page = qp.general_create_image_html(str(tmp_path), "image.png")
    [(mime, data, caption)] = images_of(page)
    assert (mime, data, caption) == ("image/png", base64.b64encode(content).decode(), "image.png")


MIME_CASES = [
    ("a.png", "image/png"), ("b.PNG", "image/png"), ("c.Png", "image/png"),
    ("d.jpg", "image/jpeg"), ("e.jpeg", "image/jpeg"), ("f.gif", "image/jpeg"), ("g.svg", "image/jpeg"),
    ("plot.png.bak", "image/jpeg"), ("no_extension", "image/jpeg"), (".png", "image/jpeg"),
    ("..png", "image/jpeg"), ("dir.d/x.png", "image/png"), ("dir.png/x", "image/jpeg"),
]


def test_mime_type_follows_the_lower_cased_extension_of_the_last_component(qp, tmp_path):
    for name, _ in MIME_CASES:
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_bytes(b"x")
    page = qp.general_create_image_html(str(tmp_path), [name for name, _ in MIME_CASES])
    assert [(caption, mime) for mime, _, caption in images_of(page)] == MIME_CASES


def test_names_that_are_not_existing_files_are_skipped_silently(qp, tmp_path, capfd):
    for name in ("a.png", "c.png"):
        (tmp_path / name).write_bytes(name.encode())
    (tmp_path / "folder.png").mkdir()
    (tmp_path / "dangling.png").symlink_to(tmp_path / "nowhere.png")
    names = ["missing.png", "a.png", "folder.png", "dangling.png", "c.png", "a.png"]
    page = qp.general_create_image_html(str(tmp_path), names)
    assert [caption for _, _, caption in images_of(page)] == ["a.png", "c.png", "a.png"]
    assert capfd.readouterr() == ("", "")


class Name(str):
    pass


def names_generator():
    yield "b.png"
    yield "a.png"


@pytest.mark.parametrize(
    "image_files, captions",
    [
        ("a.png", ["a.png"]),
        (Name("a.png"), ["a.png"]),
        (("b.png", "a.png"), ["b.png", "a.png"]),
        (names_generator(), ["b.png", "a.png"]),
        ([pathlib.PurePosixPath("a.png"), pathlib.PurePosixPath("b.png")], ["a.png", "b.png"]),
        ({"b.png": 1}, ["b.png"]),
    ],
)
def test_image_list_forms(qp, tmp_path, image_files, captions):
    for name in ("a.png", "b.png"):
        (tmp_path / name).write_bytes(name.encode())
    page = qp.general_create_image_html(str(tmp_path), image_files)
    assert [(caption, base64.b64decode(data)) for _, data, caption in images_of(page)] == [
        (c, c.encode()) for c in captions
    ]


def test_absolute_name_outside_case_dir_keeps_its_absolute_caption(qp, tmp_path):
    outside = write_png(tmp_path / "elsewhere.png", 2, 1)
    case = tmp_path / "case"
    case.mkdir()
    page = qp.general_create_image_html(str(case), [outside])
    [(mime, data, caption)] = images_of(page)
    assert (mime, caption, page) == ("image/png", outside, str(case / "plots" / "results.html"))
    assert base64.b64decode(data) == pathlib.Path(outside).read_bytes()


@pytest.mark.parametrize("image_files", [None, [], ["missing.png", "folder"], "missing.png"])
def test_no_existing_image_raises_before_anything_is_created(qp, tmp_path, image_files):
    (tmp_path / "folder").mkdir()
    with pytest.raises(ValueError, match=r"^No valid image files were provided for HTML generation\.$"):
        qp.general_create_image_html(str(tmp_path), image_files)
    assert not (tmp_path / "plots").exists()


def test_type_errors_of_the_image_list_and_page_name(qp, tmp_path):
    (tmp_path / "a.png").write_bytes(b"x")
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        qp.general_create_image_html(str(tmp_path), 5)
    with pytest.raises(TypeError, match="not iterable"):
        qp.general_create_image_html(str(tmp_path), pathlib.PurePosixPath("a.png"))
    with pytest.raises(TypeError):
        qp.general_create_image_html(str(tmp_path), ["a.png"], None)
    with pytest.raises(TypeError):
        qp.general_create_image_html(None, ["a.png"])
    assert not (tmp_path / "plots").exists()


def test_a_read_failure_part_way_leaves_no_page(qp, tmp_path):
    (tmp_path / "a.png").write_bytes(b"x" * 100_000)
    (tmp_path / "plots").mkdir()
    (tmp_path / "plots" / "results.html").write_text("old page")
    # Opens like any file but fails on reading: the failure comes after the page was started.
    with pytest.raises(OSError):
        qp.general_create_image_html(str(tmp_path), ["a.png", "/proc/self/mem"])
    assert os.listdir(tmp_path / "plots") == []


def test_page_location_and_replacement(qp, tmp_path, monkeypatch):
    (tmp_path / "a.png").write_bytes(b"x")
    nested = qp.general_create_image_html(str(tmp_path), "a.png", "reports/index.html")
    assert nested == str(tmp_path / "plots" / "reports" / "index.html") and os.path.isfile(nested)

    absolute = str(tmp_path / "elsewhere" / "page.html")
    assert qp.general_create_image_html(str(tmp_path), "a.png", absolute) == absolute and os.path.isfile(absolute)

    # A relative case directory is taken against the working directory; an old, longer page is replaced.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "plots" / "results.html").write_text("x" * 100_000)
    page = qp.general_create_image_html(image_files=["a.png"])
    assert page == str(tmp_path / "plots" / "results.html")
    assert pathlib.Path(page).read_text().endswith("</html>") and len(images_of(page)) == 1


def test_a_blocked_base64_module_fails_the_call(qp, tmp_path, monkeypatch):
    (tmp_path / "a.png").write_bytes(b"x")
    monkeypatch.setitem(sys.modules, "base64", None)
    with pytest.raises(ImportError):
        qp.general_create_image_html(str(tmp_path), "a.png")
    assert not (tmp_path / "plots").exists()
