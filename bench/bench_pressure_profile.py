"""wing_plot_pressure_profile on two wing surfaces of about 10^6 cells at five stations, against the same work
written plainly in Python with VTK, NumPy and Matplotlib (tables and charts compared every round); beside it, a script
that reads each surface once for all stations, which the module's per-station section calls do not. VTK's
filters are shared by both sides; the rest runs on one thread on both."""

import os
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from vtkmodules.util import numpy_support  # noqa: E402
from vtkmodules.vtkCommonCore import vtkIdTypeArray  # noqa: E402

import quorvex_plot as qp  # noqa: E402
from timing import NO_SLOWER, compare  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "examples"), os.path.join(ROOT, "tests")]
import sample_case  # noqa: E402
from section_reference import cut_section  # noqa: E402
from bare_flow_field import pixel_difference  # noqa: E402

FRACTIONS = [0.1, 0.3, 0.5, 0.7, 0.9]
CHORDS = [1.0] * 5
LEADING_EDGES = [0.0] * 5
PRESSURE = {"reference_pressure": sample_case.FREESTREAM_PRESSURE,
            "pressure_coefficient_scale": sample_case.DYNAMIC_PRESSURE}


def read_surface(path):
    """The surface with its cell data averaged onto the points, as the cut reads it."""
    from vtkmodules.vtkFiltersCore import vtkCellDataToPointData
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader

    reader = vtkXMLPolyDataReader()
    reader.SetFileName(path)
    cell_to_point = vtkCellDataToPointData()
    cell_to_point.SetInputConnection(reader.GetOutputPort())
    cell_to_point.Update()
    return cell_to_point.GetOutput()


def cut_surface(surface, y):
    """The section at span y of a surface read before: plane, cutter and stripper as the cut sets them up."""
    from vtkmodules.vtkCommonDataModel import vtkPlane
    from vtkmodules.vtkFiltersCore import vtkCutter, vtkStripper

    plane = vtkPlane()
    plane.SetOrigin(0.0, y, 0.0)
    plane.SetNormal(0.0, 1.0, 0.0)
    cutter = vtkCutter()
    cutter.SetCutFunction(plane)
    cutter.SetInputData(surface)
    stripper = vtkStripper()
    stripper.SetInputConnection(cutter.GetOutputPort())
    stripper.JoinContiguousSegmentsOn()
    stripper.Update()
    return stripper.GetOutput()


def python_section(section):
    points = numpy_support.vtk_to_numpy(section.GetPoints().GetData())
    values = numpy_support.vtk_to_numpy(section.GetPointData().GetArray("p"))
    legacy = vtkIdTypeArray()
    section.GetLines().ExportLegacyFormat(legacy)
    lines = numpy_support.vtk_to_numpy(legacy)
    best, best_key, offset = None, None, 0
    while offset < len(lines):
        count = int(lines[offset])
        ids = lines[offset + 1:offset + 1 + count]
        offset += 1 + count
        if count > 1:
            pts = points[ids]
            x_range = float(pts[:, 0].max() - pts[:, 0].min())
            key = (x_range / max(float(pts[:, 1].max() - pts[:, 1].min()), 1e-12), x_range, count)
            if best_key is None or key > best_key:
                best, best_key = ids, key
    return points[best, 0], points[best, 2], values[best]


def python_figure(profiles, output_file, span_label):
    fig, (ax1, ax2) = plt.subplots(2, 1, figsize=(10, 8), gridspec_kw={"height_ratios": [2, 1], "hspace": 0.05})
    ax1.set_title("Pressure profile on the airfoil. Span = " + span_label, fontsize=18, fontweight="bold")
    for p in profiles:
        x, z, cp = (np.append(p[k], p[k][0]) for k in ("x", "z", "cp"))
        ax1.plot(x, cp, p["style"], linewidth=2, label=p["label"])
        ax2.plot(x, z, p["style"], linewidth=2, label=p["label"])
    ax1.set_ylim([-2, 2])
    ax1.invert_yaxis()
    ax1.set_ylabel("$C_p$", fontsize=16, fontweight="bold")
    ax1.tick_params(axis="x", labelsize=15)
    ax1.tick_params(axis="y", labelsize=15)
    ax1.spines["bottom"].set_visible(False)
    ax1.set_xticks([])
    ax1.spines["top"].set_visible(False)
    ax1.spines["right"].set_visible(False)
    if len(profiles) > 1:
        ax1.legend(frameon=False, fontsize=14, loc="best")
    ax2.set_xlabel("x/c", fontsize=16, fontweight="bold")
    ax2.set_ylabel("z/c", fontsize=16, fontweight="bold")
    ax2.tick_params(axis="x", labelsize=15)
    ax2.tick_params(axis="y", labelsize=15)
    ax2.set_aspect("equal", adjustable="datalim")
    ax2.set_xlim([-0.05, 1.05])
    ax2.spines["top"].set_visible(False)
    ax2.spines["right"].set_visible(False)
    plt.savefig(output_file, dpi=200, bbox_inches="tight")
    plt.close(fig)


def python_table(profiles, output_file, dataset_label):
    data_dir = os.path.join(os.path.dirname(output_file), "data")
    os.makedirs(data_dir, exist_ok=True)
    stem = os.path.splitext(os.path.basename(output_file))[0]
    with open(os.path.join(data_dir, stem + "_surface_ordered.dat"), "w", encoding="utf-8") as handle:
        handle.write("# " + dataset_label + "\n# ordered_surface_path: true\n# do_not_sort_by: x_over_c\n"
                     "# row_order: use rows exactly as written for plotting and overlays\n")
        for n, p in enumerate(profiles):
            handle.write(f"# profile {n + 1}: {p['label'] or 'profile_' + str(n + 1)}\n")
            handle.write("# point_order x_over_c z_over_c cp\n")
            for i in range(len(p["x"])):
                handle.write(f"{i} {float(p['x'][i])} {float(p['z'][i])} {float(p['cp'][i])}\n")
            if n < len(profiles) - 1:
                handle.write("\n")


def python_driver(case_dir, mesh_files, read_once=False):
    """The driver's work: each surface read again for each station, as the module's section call reads it, or
    once for all stations (`read_once`), which a script of its own could do."""
    paths = [os.path.join(case_dir, mesh_file) for mesh_file in mesh_files]
    surfaces = [read_surface(path) for path in paths] if read_once else None
    plot_dir = os.path.join(case_dir, "plots_read_once" if read_once else "plots_python")
    os.makedirs(plot_dir, exist_ok=True)
    styles = [{"label": "Baseline", "style": "-k"}, {"label": "Optimized", "style": "-r"}]
    outputs = []
    for fraction, chord, x_le in zip(FRACTIONS, CHORDS, LEADING_EDGES):
        label = f"span_{round(fraction * 100.0)}%"
        profiles = []
        for k, style in enumerate(styles[:len(paths)]):
            y = fraction * 3.0
            x, z, p = python_section(cut_surface(surfaces[k], y) if read_once else
                                     cut_section(paths[k], [0.0, y, 0.0], [0.0, 1.0, 0.0]))
            profiles.append({"x": (x - x_le) / chord, "z": z / chord,
                             "cp": (p - PRESSURE["reference_pressure"]) / PRESSURE["pressure_coefficient_scale"],
                             **style})
        output_file = os.path.join(plot_dir, "wing_pressure_profile_" + label + ".png")
        python_figure(profiles, output_file, label)
        python_table(profiles, output_file, "Wing pressure-profile raw data at " + label)
        outputs.append(output_file)
    return outputs


def main():
    surface = sample_case.wing_surface(resolution=32)
    mesh_files = ["VTK/baseline.vtp", "VTK/optimized.vtp"]
    with tempfile.TemporaryDirectory() as case_dir:
        for mesh_file in mesh_files:
            sample_case.write_vtp(os.path.join(case_dir, mesh_file), surface)

        def native():
            return qp.wing_plot_pressure_profile(case_dir, mesh_file=mesh_files, spanwise_fractions=FRACTIONS,
                                                 spanwise_chords=CHORDS, spanwise_x=LEADING_EDGES, **PRESSURE)

        compare(f"wing_plot_pressure_profile, 2 x {surface.GetNumberOfCells()} cells, 5 stations (identical tables "
                "and charts every round)", 3, native, lambda: python_driver(case_dir, mesh_files), NO_SLOWER,
                same_outputs, "plain Python")
        compare("  beside it, plain Python reading each surface once for all stations", 3, native,
                lambda: python_driver(case_dir, mesh_files, read_once=True), None, same_outputs, "read-once Python")

def same_outputs(charts, other_charts):
    """The charts have the same pixels and their data tables the same text."""
    def table(chart):
        stem = os.path.splitext(os.path.basename(chart))[0]
        with open(os.path.join(os.path.dirname(chart), "data", stem + "_surface_ordered.dat"), "rb") as handle:
            return handle.read()

    return (len(charts) == len(other_charts) and all(table(a) == table(b) for a, b in zip(charts, other_charts))
            and pixel_difference(charts, other_charts) == 0)


if __name__ == "__main__":
    main()
