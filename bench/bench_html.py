"""The image page for 100 images of 2 MB: native streaming against the standard library's base64 and joins."""

import html
import json
import os
import subprocess
import sys
import tempfile

from timing import machine_load, same_files, side_by_side, status_kib

IMAGES, IMAGE_BYTES, REPEATS = 100, 2 * 1024 * 1024, 5


def python_page(case_dir, names, head, tail):
    """The same page built the interpreter's way: every image encoded, the page joined, then written at once."""
    import base64

    records = []
    for name in names:
        path = os.path.join(case_dir, name)
        with open(path, "rb") as handle:
            data = base64.b64encode(handle.read()).decode("ascii")
        mime = "image/png" if os.path.splitext(path)[1].lower() == ".png" else "image/jpeg"
        records.append({"data": data, "mime": mime, "filename": name})
    sections = "".join(
        f"""
        <div class="image-section">
            <div class="image-container">
                <img src="data:{r['mime']};base64,{r['data']}">
            </div>
            <div class="image-info">
                <p>Image: {html.escape(r['filename'], quote=False)}</p>
            </div>
        </div>
        """
        for r in records
    )
    page = os.path.join(case_dir, "plots", "python.html")
    os.makedirs(os.path.dirname(page), exist_ok=True)
    with open(page, "w", encoding="utf-8") as handle:
        handle.write(head + sections + tail)
    return page


def page_builders(case_dir, layout):
    """The native and the plain-Python page builders over the images of `case_dir`."""
    import quorvex_plot as qp

    names = sorted(n for n in os.listdir(case_dir) if n.endswith(".png"))
    return (lambda: qp.general_create_image_html(case_dir, names, "native.html"),
            lambda: python_page(case_dir, names, layout["head"], layout["tail"]))


def peak_memory(variant, case_dir):
    """Builds one page in this (fresh) process and prints its peak resident memory above the start, in MiB."""
    with open(os.path.join(case_dir, "layout.json")) as handle:
        build = page_builders(case_dir, json.load(handle))[variant == "python"]
    baseline = status_kib("VmRSS")
    build()
    print((status_kib("VmHWM") - baseline) / 1024)


def main():
    import quorvex_plot as qp

    with tempfile.TemporaryDirectory() as case_dir:
        for i in range(IMAGES):
            with open(os.path.join(case_dir, f"image_{i:03d}.png"), "wb") as handle:
                handle.write(os.urandom(IMAGE_BYTES))
        # Head and tail of the page, taken from the native page of one empty image.
        open(os.path.join(case_dir, "empty.jpg"), "wb").close()
        text = open(qp.general_create_image_html(case_dir, "empty.jpg", "layout.html"), encoding="utf-8").read()
        layout = {"head": text[: text.index("\n        <div")], "tail": text[text.rindex("\n    </div>"):]}
        with open(os.path.join(case_dir, "layout.json"), "w") as handle:
            json.dump(layout, handle)

        load = machine_load()
        timing = side_by_side(REPEATS, *page_builders(case_dir, layout), same=same_files)
        peaks = {variant: float(subprocess.run([sys.executable, __file__, variant, case_dir], check=True,
                                               capture_output=True, text=True).stdout)
                 for variant in ("native", "python")}
        print(f"page of {IMAGES} images x {IMAGE_BYTES >> 20} MB (identical pages): native {timing.first:.3f} s, "
              f"Python {timing.second:.3f} s, Python/native {timing.ratios()}; peak memory native "
              f"{peaks['native']:.0f} MiB, Python {peaks['python']:.0f} MiB, ratio "
              f"{peaks['python'] / max(peaks['native'], 1):.0f}x; {load}, after: {machine_load()}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] in ("native", "python"):
        peak_memory(sys.argv[1], sys.argv[2])
    else:
        main()
