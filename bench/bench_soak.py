"""Memory held over many calls: wing_plot_flow_field and aircraft_plot_mesh, each beside the bare VTK loop that
reads, renders and writes the PNGs of the same scene from Python. Every loop runs in a fresh process of its own,
so that what a call leaves behind shows; the processes run each block of calls side by side, so that a busy
machine weighs on them alike. Printed per call after the warm-up: the bytes malloc holds in use (what is really
kept), the anonymous resident memory (what `top` shows, which allocator fragmentation makes noisy) and the
interpreter's blocks in use, for each driver beside its bare loop, against the goal of leaving no more behind
than the bare loop does."""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "examples"))
sys.path.insert(0, here)

from timing import Memory, machine_load, memory, verdict  # noqa: E402

WIDTH, HEIGHT = 320, 200
WARM_UP = 40  # first-use allocations of VTK, Matplotlib and the GL driver
CALLS = 400
BLOCK = 20


def loops(case_dir):
    """The four loops by name: one call of each."""
    import quorvex_plot as qp
    from bare_flow_field import bare_image, read, tick_texts
    from bare_overview import bare_pipeline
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
        print(*memory(), flush=True)


# What a call may leave beyond the bare loop before it counts as a leak (KiB, or interpreter blocks).
NOISE_PER_CALL = 1


def memory_per_call(names, warm_up, calls, block=BLOCK):
    """The loops `names` (pairs of a driver and its bare loop), each in a fresh process, run side by side: after
    `warm_up` calls, the memory each call adds over `calls` more. Judges each driver against its bare loop."""
    import sample_case

    with tempfile.TemporaryDirectory() as case_dir:
        sample_case.write_wing_case(os.path.join(case_dir, "wing"))
        sample_case.write_aircraft_case(os.path.join(case_dir, "aircraft"))
        os.makedirs(os.path.join(case_dir, "wing", "plots"), exist_ok=True)
        workers = {name: subprocess.Popen([sys.executable, __file__, name, case_dir], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, text=True) for pair in names for name in pair}

        def run_all(count):
            """Every loop runs `count` calls at once; their memory afterwards."""
            for process in workers.values():
                process.stdin.write(f"{count}\n")
                process.stdin.flush()
            return {name: Memory(*map(float, process.stdout.readline().split())) for name, process in workers.items()}

        start = run_all(warm_up)
        for _ in range(calls // block):
            end = run_all(block)
        for process in workers.values():
            process.stdin.close()
            process.wait()

    print(f"memory added per call over {calls} calls after {warm_up} warm-up calls, {WIDTH} x {HEIGHT}, each loop in "
          f"a fresh process; {machine_load()}:")
    for driver, bare in names:
        module, reference = ((end[n] - start[n]) for n in (driver, bare))
        for what, unit, a, b in (("malloc in use", "KiB", module.malloc_kib, reference.malloc_kib),
                                 ("anonymous resident", "KiB", module.resident_kib, reference.resident_kib),
                                 ("interpreter blocks", "blocks", module.python_blocks, reference.python_blocks)):
            # The allocator's and the interpreter's own churn moves these by a few bytes or blocks a call; a
            # leaked reader, window or figure is tens of KiB a call.
            verdict(f"  {driver}, {what} per call", f"{a / calls:+.2f} {unit} against {b / calls:+.2f} {unit} for "
                    f"the {bare} loop", f"no more than the bare loop leaves, give or take {NOISE_PER_CALL} {unit}",
                    a / calls <= b / calls + NOISE_PER_CALL)


def main():
    memory_per_call([("wing_plot_flow_field", "bare flow field"), ("aircraft_plot_mesh", "bare mesh overview")],
                    WARM_UP, CALLS)


if __name__ == "__main__":
    if len(sys.argv) == 3:
        worker(*sys.argv[1:])
    else:
        main()
