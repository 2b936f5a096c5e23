"""The image page for 100 images of 2 MB: native streaming against the standard library's base64 writing as it
goes, with the literal form (the page joined whole) beside it, one thread on every side; then the peak memory of
each, built in a fresh process."""

import html
import json
import os
import subprocess
import sys
import tempfile

from timing import NO_SLOWER, compare, same_files, status_kib, verdict

IMAGES, IMAGE_BYTES, REPEATS = 100, 2 * 1024 * 1024, 5


SECTION = """
        <div class="image-section">
            <div class="image-container">
                <img src="data:{mime};base64,{data}">
            </div>
            <div class="image-info">
                <p>Image: {name}</p>
            </div>
        </div>
        """


def python_page(case_dir, names, head, tail, literal=False):
    """The same page built in Python with the standard library's base64: each image encoded and written as it
    comes, as a good engineer writes it, or literally as the page is described, every image encoded and the
    whole page joined before a single write."""
    import base64

    def section(name):
        with open(os.path.join(case_dir, name), "rb") as handle:
            data = base64.b64encode(handle.read()).decode("ascii")
        mime = "image/png" if os.path.splitext(name)[1].lower() == ".png" else "image/jpeg"
        return SECTION.format(mime=mime, data=data, name=html.escape(name, quote=False))

    page = os.path.join(case_dir, "plots", "literal.html" if literal else "python.html")
    os.makedirs(os.path.dirname(page), exist_ok=True)
    with open(page, "w", encoding="utf-8") as handle:
        if literal:
            handle.write(head + "".join([section(name) for name in names]) + tail)
        else:
            handle.write(head)
            for name in names:
                handle.write(section(name))
            handle.write(tail)
    return page


def page_builders(case_dir, layout):
    """The native, the plain-Python and the literal page builders over the images of `case_dir`."""
    import quorvex_plot as qp

    names = sorted(n for n in os.listdir(case_dir) if n.endswith(".png"))
    return {"native": lambda: qp.general_create_image_html(case_dir, names, "native.html"),
            "python": lambda: python_page(case_dir, names, layout["head"], layout["tail"]),
            "literal": lambda: python_page(case_dir, names, layout["head"], layout["tail"], literal=True)}


def peak_memory(variant, case_dir):
    """Builds one page in this (fresh) process and prints its peak resident memory above the start, in MiB."""
    with open(os.path.join(case_dir, "layout.json")) as handle:
        build = page_builders(case_dir, json.load(handle))[variant]
    baseline = status_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # the high-water mark starts again from here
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

        builders = page_builders(case_dir, layout)
        compare(f"page of {IMAGES} images x {IMAGE_BYTES >> 20} MB (identical pages every round)", REPEATS,
                builders["native"], builders["python"], NO_SLOWER, same_files, "plain Python")
        compare("  beside it, the literal page (joined whole, then written)", REPEATS, builders["native"],
                builders["literal"], None, same_files, "literal Python")
        peaks = {variant: float(subprocess.run([sys.executable, __file__, variant, case_dir], check=True,
                                               capture_output=True, text=True).stdout) for variant in builders}
        largest = IMAGE_BYTES * (1 + 4 / 3) / 2**20  # the largest image and its base64 text, MiB
        verdict("  image page, peak memory above the start, each page built in a fresh process",
                f"module {peaks['native']:.1f} MiB, plain Python {peaks['python']:.1f} MiB, literal Python "
                f"{peaks['literal']:.0f} MiB", "near the largest image, not all of them: under twice its bytes and "
                f"base64 text ({2 * largest:.1f} MiB)", peaks["native"] < 2 * largest)

if __name__ == "__main__":
    if len(sys.argv) == 3:
        peak_memory(sys.argv[1], sys.argv[2])
    else:
        main()
