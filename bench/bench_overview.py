"""aircraft_plot_mesh on an aircraft surface of about 10^6 cells against the bare VTK pipeline that renders the
same four views and writes the same PNGs from Python (read, focus patch, mesh actor, cameras, captures), the images
compared every round; then the memory of 200 consecutive calls on the small sample case, in a fresh process beside
the bare pipeline in another (bench_soak's loops)."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))

import quorvex_plot as qp  # noqa: E402
import sample_case  # noqa: E402
from bare_flow_field import TEXT_PIXELS, pixel_difference, same_images  # noqa: E402
from bare_overview import bare_pipeline  # noqa: E402
from timing import compare, within  # noqa: E402


def main():
    from bench_soak import memory_per_call

    with tempfile.TemporaryDirectory() as case_dir:
        sample_case.write_aircraft_case(case_dir, resolution=22)
        cells = qp.load_trame_actor(os.path.join(case_dir, "VTK", "boundary.vtp"))[2].GetNumberOfCells()
        result = compare(f"aircraft_plot_mesh, 4 views of a surface of {cells} cells at 1920 x 1150", 5,
                         lambda: qp.aircraft_plot_mesh(case_dir), lambda: bare_pipeline(case_dir), within(1.15),
                         same_images, "bare VTK from Python")
        print(f"  pixels differing in the last round: {pixel_difference(*result.results):.2%}, at most "
              f"{TEXT_PIXELS:.0%} allowed")
    memory_per_call([("aircraft_plot_mesh", "bare mesh overview")], warm_up=20, calls=200)


if __name__ == "__main__":
    main()
