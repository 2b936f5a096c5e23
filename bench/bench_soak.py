"""Memory held over many calls: wing_plot_flow_field and aircraft_plot_mesh, each beside the bare VTK loop that
reads, renders and writes the PNGs of the same scene from Python. Every loop runs in a process of its own; the
four processes run each block of calls side by side, so that a busy machine weighs on them alike. Printed per
call after the warm-up: the bytes malloc holds in use (what is really kept) and the anonymous resident memory
(what `top` shows, which allocator fragmentation makes noisy), for each driver beside its bare loop."""

import ctypes
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "examples"))
sys.path.insert(0, here)

from timing import machine_load, status_kib  # noqa: E402

WIDTH, HEIGHT = 320, 200
WARM_UP = 40  # first-use allocations of VTK, Matplotlib and the GL driver
CALLS = 400
BLOCK = 20


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def memory_kb():
    """(KB that malloc holds in use, KB of anonymous resident memory) of this process."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return (info.uordblks + info.hblkhd) / 1024, status_kib("RssAnon")


def loops(case_dir):
    """The four loops by name: one call of each."""
    import quorvex_plot as qp
    from bare_flow_field import bare_image, read, tick_texts
    from bench_overview import bare_pipeline
    from bench_wing_flow_field import isometric_camera, vertical_strip

    wing_dir, aircraft_dir = os.path.join(case_dir, "wing"), os.path.join(case_dir, "aircraft")
    surface_path = os.path.join(wing_dir, "VTK", "boundary.vtp")
    bare_output = os.path.join(wing_dir, "plots", "bare_flow_field.png")

    def bare_flow_field():
        surface = read(surface_path)
        low, high = surface.GetPointData().GetArray("p").GetRange(-1)
        ticks = [(text, (int(WIDTH * 0.88) + 2, int(HEIGHT * 0.2 + i / 4.0 * 0.6 * HEIGHT)), 24)
                 for i, text in enumerate(tick_texts(low, high))]
        texts = [("p", (int(WIDTH * 0.86), int(0.8 * HEIGHT) + 8), 27)] + ticks + \
                [("Flow Field: p", (max(WIDTH // 3, 20), HEIGHT - 50), 38)]
        bare_image(surface, "p", bare_output, low, high, WIDTH, HEIGHT, 0.2, vertical_strip, texts,
                   isometric_camera(surface))

    return {
        "wing_plot_flow_field": lambda: qp.wing_plot_flow_field(wing_dir, image_width=WIDTH, image_height=HEIGHT),
        "bare flow field": bare_flow_field,
        "aircraft_plot_mesh": lambda: qp.aircraft_plot_mesh(aircraft_dir, image_width=WIDTH, image_height=HEIGHT),
        "bare mesh overview": lambda: bare_pipeline(aircraft_dir, WIDTH, HEIGHT),
    }


def worker(name, case_dir):
    """Runs the loop `name` for as many calls as each line of stdin asks, answering with its memory."""
    call = loops(case_dir)[name]
    for line in sys.stdin:
        for _ in range(int(line)):
            call()
        print(*memory_kb(), flush=True)


def main():
    import sample_case

    with tempfile.TemporaryDirectory() as case_dir:
        sample_case.write_wing_case(os.path.join(case_dir, "wing"))
        sample_case.write_aircraft_case(os.path.join(case_dir, "aircraft"))
        os.makedirs(os.path.join(case_dir, "wing", "plots"), exist_ok=True)
        names = list(loops(case_dir))
        workers = {name: subprocess.Popen([sys.executable, __file__, name, case_dir], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, text=True) for name in names}

        def run_all(calls):
            """Every loop runs `calls` calls at once; their memory afterwards."""
            for process in workers.values():
                process.stdin.write(f"{calls}\n")
                process.stdin.flush()
            return {name: [float(x) for x in process.stdout.readline().split()]
                    for name, process in workers.items()}

        start = run_all(WARM_UP)
        for _ in range(CALLS // BLOCK):
            end = run_all(BLOCK)
        for process in workers.values():
            process.stdin.close()
            process.wait()

    print(f"memory added per call over {CALLS} calls after {WARM_UP} warm-up calls, {WIDTH} x {HEIGHT}, "
          f"{machine_load()}:")
    for driver, bare in ((names[0], names[1]), (names[2], names[3])):
        for i, what in enumerate(("malloc in use", "anonymous resident")):
            module, reference = ((end[n][i] - start[n][i]) / CALLS for n in (driver, bare))
            ratio = f"{module / reference:.2f}x" if reference > 0 else "n/a"
            print(f"  {what:18}  {driver:20} {module:6.2f} KB   {bare:18} {reference:6.2f} KB   ratio {ratio}")


if __name__ == "__main__":
    if len(sys.argv) == 3:
        worker(*sys.argv[1:])
    else:
        main()
