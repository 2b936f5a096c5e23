"""Runs every driver on the sample case and prints what each one wrote.

With --view it then keeps serving until interrupted (Ctrl-C): the image page in the background, the case viewer on
the aircraft case and the VPM viewer on the `vpm/` sub-case.
"""

import glob
import os
import socket
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import quorvex_plot as qp  # noqa: E402
from sample_case import DYNAMIC_PRESSURE, FREESTREAM_PRESSURE, write_case  # noqa: E402


def run(case_dir, view=False):
    case_dir = write_case(case_dir)
    for name, step in STEPS:
        print(f"{name}: {step(case_dir)}")
    if view:
        _viewers(case_dir)


def _tables(case_dir):
    image = os.path.join(case_dir, "plots", "example.png")
    profile = {"label": "Baseline", "x": [0.0, 0.5, 1.0], "z": [0.0, 0.06, 0.0], "cp": [1.0, -0.8, 0.2]}
    qp.save_pressure_profile_dat([profile], image)
    return qp.dat_path_from_image_path(image, "_surface_ordered")


def _optimization_history(case_dir):
    # The platform's quorvex_base is not part of this project; the demo uses the stand-in beside it.
    support = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support")
    if support not in sys.path:
        sys.path.insert(0, support)
    return qp.general_plot_optimization_history(case_dir)


def _surface_through_helpers(case_dir):
    """The aircraft surface coloured by pressure, rendered off screen with the shared helpers."""
    import vtkmodules.vtkRenderingOpenGL2  # noqa: F401
    from vtkmodules.vtkRenderingCore import vtkRenderer, vtkRenderWindow

    surface = os.path.join(case_dir, "VTK", "boundary.vtp")
    low, high = qp.compute_flow_field_range([surface], "p")
    actor, mapper, _ = qp.load_trame_actor(surface)
    mapper.SetLookupTable(qp.build_lookup_table("coolwarm", low, high))
    mapper.SetScalarRange(low, high)
    mapper.SetScalarModeToUsePointFieldData()
    mapper.SelectColorArray("p")
    renderer = vtkRenderer()
    renderer.AddActor(actor)
    renderer.SetBackground(1.0, 1.0, 1.0)
    window = vtkRenderWindow()
    window.OffScreenRenderingOn()
    window.AddRenderer(renderer)
    window.SetSize(960, 575)
    camera = renderer.GetActiveCamera()
    camera.SetPosition(-6.0, -9.0, 6.0)
    camera.SetFocalPoint(3.0, 0.0, 0.0)
    camera.SetViewUp(0.0, 0.0, 1.0)
    renderer.ResetCamera()
    window.Render()
    os.makedirs(os.path.join(case_dir, "plots"), exist_ok=True)
    section = qp.extract_sectional_data(surface, [0.0, 1.5, 0.0], [0.0, 1.0, 0.0], keep_most_upstream_component=True)
    print(f"  wing section at y = 1.5: {len(section['x'])} points, perimeter {section['s'][-1]:.3f} m")
    return qp.save_render_window_png(window, os.path.join(case_dir, "plots", "helpers_surface_p.png"))


def _airfoil_cp(case_dir, **options):
    return qp.airfoil_plot_flow_field(os.path.join(case_dir, "airfoil"), "Cp", var_ref=FREESTREAM_PRESSURE,
                                      var_scaling=1.0 / DYNAMIC_PRESSURE, field_label="Cp", **options)


PRESSURE = {"reference_pressure": FREESTREAM_PRESSURE, "pressure_coefficient_scale": DYNAMIC_PRESSURE}


def _airfoil_pressure_profiles(case_dir):
    return qp.airfoil_plot_pressure_profile(os.path.join(case_dir, "airfoil"), **PRESSURE,
                                            mesh_file=["VTK/boundary_baseline.vtp", "VTK/boundary_optimized.vtp"])


def _aircraft_pressure_profile(case_dir):
    return qp.aircraft_plot_pressure_profile(case_dir, **PRESSURE)


def _wing_pressure_profile(case_dir):
    return qp.wing_plot_pressure_profile(os.path.join(case_dir, "wing"), spanwise_fractions=[0.25, 0.5, 0.75, 0.95],
                                         spanwise_chords=[1.0] * 4, spanwise_x=[0.0] * 4, **PRESSURE)


def _aircraft_cp(case_dir):
    return qp.aircraft_plot_flow_field(case_dir, flow_field="Cp", var_ref=FREESTREAM_PRESSURE,
                                       var_scaling=1.0 / DYNAMIC_PRESSURE, var_lower=-1.5, var_upper=1.0)


def _image_page(case_dir):
    """Every image the steps above wrote, on one page."""
    images = sorted(glob.glob(os.path.join(case_dir, "**", "*.png"), recursive=True))
    return qp.general_create_image_html(case_dir, [os.path.relpath(path, case_dir) for path in images])


def _page_server(case_dir):
    """The plots directory served in the background, and the page fetched from it."""
    with socket.socket() as probe:  # a free port, so that the demo runs beside other servers
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    status = qp.general_start_html_server(os.path.join(case_dir, "plots"), port)
    with urllib.request.urlopen(status["url"] + "/results.html", timeout=60) as response:
        print(f"  fetched results.html: HTTP {response.status}, {len(response.read())} bytes")
    return (f"{status['url']}/results.html, served only while the demo runs: it stops when the demo exits "
            "(`make view` keeps the page and both viewers up until interrupted)")


def _viewers(case_dir, case_port=8002, vpm_port=8003):
    """Both viewers, served until interrupted; the page server above keeps serving too, so its address (a free
    port, different at each run) is printed with theirs. The VPM viewer runs in a process of its own (a process
    holds one trame server); Ctrl-C in the terminal reaches both."""
    page = qp.general_html_server_status()
    vpm_viewer = subprocess.Popen([sys.executable, "-c", "import sys, quorvex_plot; "
                                   "quorvex_plot.vpm_trame_view(sys.argv[1], port=int(sys.argv[2]))",
                                   os.path.join(case_dir, "vpm"), str(vpm_port)])
    try:
        forwards = " ".join(f"-L {port}:127.0.0.1:{port}" for port in (page["port"], case_port, vpm_port))
        print(f"image page:  {page['url']}/results.html\n"
              f"case viewer: http://127.0.0.1:{case_port}/\nVPM viewer:  http://127.0.0.1:{vpm_port}/\n"
              f"Ctrl-C stops all three; from another machine forward the ports: ssh {forwards} user@this-host",
              flush=True)
        os.chdir(case_dir)  # the case viewer takes its files relative to the working directory
        qp.general_trame_view(["VTK/boundary.vtp", "wingbox.bdf"], port=case_port, default_field="p")
    finally:
        vpm_viewer.terminate()
        vpm_viewer.wait()


# (label, function of the case directory), in the order they run.
STEPS = [
    ("surface through the shared helpers", _surface_through_helpers),
    ("pressure-profile table", _tables),
    ("aircraft geometry overview", qp.aircraft_plot_geometry),
    ("aircraft mesh overview", qp.aircraft_plot_mesh),
    ("wing mesh overview", lambda case_dir: qp.wing_plot_mesh(os.path.join(case_dir, "wing"))),
    ("wingbox mesh", lambda case_dir: qp.wing_plot_wingbox_mesh(os.path.join(case_dir, "wing"))),
    ("optimisation history", _optimization_history),
    ("force-coefficient histories", lambda case_dir: qp.general_plot_function(case_dir)),
    ("residual histories", lambda case_dir: qp.general_plot_residual(case_dir)),
    ("airfoil mesh", lambda case_dir: qp.airfoil_plot_mesh(os.path.join(case_dir, "airfoil"))),
    ("airfoil mesh close-ups", lambda case_dir: qp.airfoil_plot_mesh(os.path.join(case_dir, "airfoil"),
                                                                     plot_all_views=True)),
    ("airfoil pressure field", lambda case_dir: qp.airfoil_plot_flow_field(os.path.join(case_dir, "airfoil"))),
    ("airfoil Cp field", _airfoil_cp),
    ("airfoil Cp comparison",
     lambda case_dir: _airfoil_cp(case_dir, field_file=["VTK/boundary_baseline.vtp", "VTK/boundary_optimized.vtp"])),
    ("airfoil pressure-profile comparison", _airfoil_pressure_profiles),
    ("aircraft pressure profiles", _aircraft_pressure_profile),
    ("wing pressure profiles", _wing_pressure_profile),
    ("aircraft flow field", lambda case_dir: qp.aircraft_plot_flow_field(case_dir)),
    ("aircraft Cp flow field", _aircraft_cp),
    ("wing flow field", lambda case_dir: qp.wing_plot_flow_field(os.path.join(case_dir, "wing"))),
    ("image page", _image_page),
    ("page server", _page_server),
]


if __name__ == "__main__":
    arguments = [a for a in sys.argv[1:] if a != "--view"]
    run(arguments[0] if arguments else "demo_case", view="--view" in sys.argv[1:])
