"""A file that a VTK reader fails on raises RuntimeError naming the file before anything runs on the reader's
output: a file a reader cannot read at all, a legacy file whose inner reader reports errors, a surface whose
cells name points it does not have, a legacy file that holds less than it declares, and a file declaring more
than any machine holds. A blade loft that fails the same checks reads as None. VTK's own messages stay off
stderr. Each case runs in a process of its own under an address-space limit: fed onward, an interrupted read or
a cell naming a missing point crashes the interpreter, and a declared size is allocated before anything is read."""

import glob
import json
import base64
import os
import re
import resource
import signal
import struct
import subprocess
import sys
import threading
import time

import pytest

GARBAGE = {"text": b"not a mesh\n", "bytes": bytes(range(256)) * 4, "empty": b""}

LEGACY = "# vtk DataFile Version 3.0\nmalformed\nASCII\nDATASET POLYDATA\n"
LEGACY_GRID = LEGACY.replace("POLYDATA", "UNSTRUCTURED_GRID")
FOUR_POINTS = "POINTS 4 float\n0 0 0 1 0 0 1 1 0 0 1 0\n"
QUAD = "POLYGONS 1 5\n4 0 1 2 3\n"
SCALARS = "SCALARS p float 1\nLOOKUP_TABLE default\n"

# Legacy files whose errors vtkDataSetReader's inner reader reports on itself only.
LEGACY_READ_ERRORS = {
    "points_short_of_their_count": LEGACY + "POINTS 1000 float\n0 0 0 1 0 0 1 1 0 0 1 0\n" + QUAD,
    "negative_point_count": LEGACY + "POINTS -4 float\n0 0 0 1 0 0 1 1 0 0 1 0\n" + QUAD,
    "cells_short_of_their_count": LEGACY + FOUR_POINTS + "POLYGONS 2 10\n4 0 1 2 3\n",
    "point_data_short_of_the_points": LEGACY + FOUR_POINTS + QUAD + "POINT_DATA 4\n" + SCALARS + "0 1\n",
    "point_data_of_more_points": LEGACY + FOUR_POINTS + QUAD + "POINT_DATA 9\n" + SCALARS + "0 1 2 3 4 5 6 7 8\n",
    "cell_data_of_more_cells": LEGACY + FOUR_POINTS + QUAD + "CELL_DATA 3\n" + SCALARS + "0 1 2\n",
    "cell_types_of_more_cells": LEGACY_GRID + FOUR_POINTS + "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 3\n9\n",
}


def xml_surface(cells, connectivity, offsets, id_type="Int64"):
    """A four-point XML surface with one kind of cells (Verts, Lines, Strips or Polys) and a cell array "p"."""
    counts = " ".join(f'NumberOf{kind}="{len(offsets.split()) if kind == cells else 0}"'
                      for kind in ("Verts", "Lines", "Strips", "Polys"))
    values = " ".join("1" for _ in offsets.split())
    return f"""<?xml version="1.0"?>
<VTKFile type="PolyData" version="1.0" byte_order="LittleEndian" header_type="UInt64">
<PolyData><Piece NumberOfPoints="4" {counts}>
<Points><DataArray type="Float32" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 1 1 0 0 1 0</DataArray></Points>
<CellData><DataArray type="Float64" Name="p" format="ascii">{values}</DataArray></CellData>
<{cells}><DataArray type="{id_type}" Name="connectivity" format="ascii">{connectivity}</DataArray>
<DataArray type="{id_type}" Name="offsets" format="ascii">{offsets}</DataArray></{cells}>
</Piece></PolyData></VTKFile>
"""


# Surfaces whose cells name points they do not have, of four points 0 to 3: (extension, text).
MISSING_POINTS = {
    "polygon_at_the_point_count": (".vtp", xml_surface("Polys", "0 1 2 4", "4")),
    "polygon_far_beyond": (".vtp", xml_surface("Polys", "0 1 2 100000000", "4")),
    "negative_polygon_id": (".vtp", xml_surface("Polys", "0 1 2 -1", "4")),
    "polygon_beyond_in_32_bit_ids": (".vtp", xml_surface("Polys", "0 1 2 7", "4", "Int32")),
    "line_beyond": (".vtp", xml_surface("Lines", "0 5", "2")),
    "strip_beyond": (".vtp", xml_surface("Strips", "0 1 2 6", "4")),
    "vertex_at_the_point_count": (".vtp", xml_surface("Verts", "4", "1")),
    "legacy_polygon_beyond": (".vtk", LEGACY + FOUR_POINTS + "POLYGONS 1 5\n4 0 1 2 9\n"),
    "legacy_negative_polygon_id": (".vtk", LEGACY + FOUR_POINTS + "POLYGONS 1 5\n4 0 1 2 -3\n"),
    "legacy_line_beyond": (".vtk", LEGACY + FOUR_POINTS + QUAD + "LINES 1 3\n2 0 7\n"),
    "legacy_vertex_at_the_point_count": (".vtk", LEGACY + FOUR_POINTS + QUAD + "VERTICES 1 2\n1 4\n"),
    "legacy_strip_beyond": (".vtk", LEGACY + FOUR_POINTS + "TRIANGLE_STRIPS 1 5\n4 0 1 2 4\n"),
    "legacy_grid_cell_beyond": (".vtk", LEGACY_GRID + FOUR_POINTS + "CELLS 1 5\n4 0 1 2 8\nCELL_TYPES 1\n9\n"),
    "legacy_offsets_past_the_ids": (
        ".vtk", LEGACY.replace("3.0", "5.1") + FOUR_POINTS
        + "POLYGONS 2 4\nOFFSETS vtktypeint64\n0 9\nCONNECTIVITY vtktypeint64\n0 1 2 3\n"),
}

BINARY_LEGACY = "# vtk DataFile Version 4.2\nmalformed\nBINARY\nDATASET POLYDATA\n"
STRUCTURED = "# vtk DataFile Version 4.2\nmalformed\nASCII\nDATASET {}\nDIMENSIONS 3 3 3\n"

# Legacy files holding less than they declare, or whose counts disagree: VTK's reader reads each without an
# error, as zeros, without an array, past the end of an array or not at all.
HOLDING_LESS = {
    "points_cut_short": LEGACY + "POINTS 4 float\n0 0 0 1 0 0 1\n",
    "binary_points_cut_short": BINARY_LEGACY + "POINTS 4 float\n" + "\0" * 20,
    "vectors_cut_short": LEGACY + FOUR_POINTS + QUAD + "POINT_DATA 4\nVECTORS U float\n1 0 0 0 1 0\n",
    "field_array_cut_short": LEGACY + FOUR_POINTS + QUAD + "POINT_DATA 4\nFIELD FieldData 1\np 1 4 float\n0 1\n",
    "field_array_of_fewer_tuples": LEGACY + FOUR_POINTS + QUAD + "POINT_DATA 4\nFIELD FieldData 1\np 1 2 float\n0 1\n",
    "field_header_unreadable": LEGACY + "FIELD FieldData 1000000000000\n",
    "connectivity_cut_short": LEGACY.replace("3.0", "5.1") + FOUR_POINTS
    + "POLYGONS 2 4\nOFFSETS vtktypeint64\n0 4\nCONNECTIVITY vtktypeint64\n0 1\n",
    "fewer_cells_than_declared": LEGACY + FOUR_POINTS + "POLYGONS 3 10\n4 0 1 2 3\n4 0 1 2 3\n",
    "cell_past_its_list": LEGACY + FOUR_POINTS + "POLYGONS 1 5\n6 0 1 2 3\n",
    "cells_without_types": LEGACY_GRID + FOUR_POINTS + "CELLS 1 5\n4 0 1 2 3\n",
    "types_of_fewer_cells": LEGACY_GRID + FOUR_POINTS + "CELLS 2 10\n4 0 1 2 3\n4 0 1 2 3\nCELL_TYPES 1\n9\n",
    "structured_grid_short_of_its_dimensions": STRUCTURED.format("STRUCTURED_GRID") + "POINTS 8 float\n" + "0 0 0 " * 8,
    "rectilinear_grid_short_of_its_dimensions": STRUCTURED.format("RECTILINEAR_GRID")
    + "X_COORDINATES 2 float\n0 1\nY_COORDINATES 3 float\n0 1 2\nZ_COORDINATES 3 float\n0 1 2\n",
}

# Files declaring more than any machine holds: (extension, text).
OVERSIZED = {
    "surface_of_a_trillion_points": (".vtp", xml_surface("Polys", "0 1 2 3", "4").replace(
        'NumberOfPoints="4"', 'NumberOfPoints="1000000000000"')),
    "surface_of_a_trillion_cells": (".vtp", xml_surface("Polys", "0 1 2 3", "4").replace(
        'NumberOfPolys="1"', 'NumberOfPolys="1000000000000"')),
    "surface_of_a_negative_line_count": (".vtp", xml_surface("Lines", "0 1", "2").replace(
        'NumberOfLines="1"', 'NumberOfLines="-1"')),
    "legacy_trillion_points": (".vtk", LEGACY + "POINTS 1000000000000 float\n0 0 0\n"),
    "legacy_image_of_a_quadrillion_points": (".vtk", STRUCTURED.format("STRUCTURED_POINTS").replace(
        "3 3 3", "100000 100000 100000") + "SPACING 1 1 1\nORIGIN 0 0 0\n"),
}



def written_surface(form):
    """A four-point surface of one quad with a point array "p" and a cell array "patchID", as VTK's XML writer
    writes it in `form`: appended raw or base64 or inline, zlib-compressed or not, UInt64 headers or not."""
    import numpy as np
    from vtkmodules.util import numpy_support
    from vtkmodules.vtkCommonCore import vtkPoints
    from vtkmodules.vtkCommonDataModel import vtkCellArray, vtkPolyData
    from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter

    points = vtkPoints()
    points.SetData(numpy_support.numpy_to_vtk(np.array([[0.0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]), deep=True))
    polys = vtkCellArray()
    polys.InsertNextCell(4, [0, 1, 2, 3])
    surface = vtkPolyData()
    surface.SetPoints(points)
    surface.SetPolys(polys)
    for data, name, values in ((surface.GetPointData(), "p", np.array([1.5, 2.5, 3.5, 4.5])),
                               (surface.GetCellData(), "patchID", np.array([3], dtype=np.int32))):
        array = numpy_support.numpy_to_vtk(values, deep=True)
        array.SetName(name)
        data.AddArray(array)
    writer = vtkXMLPolyDataWriter()
    writer.SetInputData(surface)
    writer.WriteToOutputStringOn()
    getattr(writer, "SetDataModeToBinary" if "inline" in form else "SetDataModeToAppended")()
    writer.SetEncodeAppendedData("base64" in form)
    if "zlib" not in form:
        writer.SetCompressorTypeToNone()
    if "UInt64" in form:
        writer.SetHeaderTypeToUInt64()
    assert writer.Write() == 1
    text = writer.GetOutputString()  # str when it decodes as UTF-8
    return text.encode() if isinstance(text, str) else text


def with_offset_edited(form, name, to):
    """written_surface(form) with the offset of array `name` moved by `to` bytes, or onto array `to`."""
    data = written_surface(form)
    offsets = {m.group(1).decode(): m for m in re.finditer(rb'Name="(\w+)"[^>]*offset="(\d+)"', data)}
    edited = offsets[name]
    new = int(edited.group(2)) + to if isinstance(to, int) else int(offsets[to].group(2))
    return data[:edited.start(2)] + str(new).encode() + data[edited.end(2):]


# Surfaces whose appended arrays lie elsewhere than their offsets say: (form, array, its offset moved by so many
# bytes or onto another array). VTK's reader takes what it finds there for a block table or for cell offsets,
# allocates what they declare, or inflates past its array: the process aborts or segfaults.
EDITED_OFFSETS = {
    "cell_offsets_onto_a_point_array": ("raw", "offsets", "p"),
    "cell_offsets_onto_a_point_array_under_64_bit_headers": ("raw UInt64", "offsets", "p"),
    "cell_offsets_into_their_own_values": ("raw UInt64", "offsets", 4),
    "compressed_cell_offsets_onto_a_point_array": ("zlib", "offsets", "p"),
    "compressed_array_a_byte_into_its_block_table": ("zlib", "p", 1),
    "compressed_array_two_words_into_its_block_table": ("zlib", "p", 8),
    "compressed_array_a_byte_into_its_64_bit_block_table": ("zlib UInt64", "p", 1),
    "compressed_array_half_a_word_into_its_block_table": ("zlib UInt64", "p", 4),
    "compressed_points_half_a_word_into_their_block_table": ("zlib UInt64", "Points", 4),
    "compressed_connectivity_onto_a_table_of_no_blocks": ("zlib", "connectivity", 1),
    "compressed_connectivity_onto_no_blocks_of_an_endless_size": ("zlib UInt64", "connectivity", 1),
    "base64_cell_offsets_onto_a_point_array": ("base64", "offsets", "p"),
    "base64_compressed_cell_offsets_onto_a_point_array": ("base64 zlib", "offsets", "p"),
}


def with_inline_header(form, words):
    """written_surface(form), inline, with the block table of its point array "p" replaced by UInt32 `words`."""
    data = written_surface(form)
    at = data.index(b">", data.index(b'Name="p"')) + 1
    start = at + len(data[at:]) - len(data[at:].lstrip())
    end = data.index(b"=", start) + 1  # the table is encoded on its own, padded
    return data[:start] + base64.b64encode(struct.pack(f"<{len(words)}I", *words)) + data[end:]


# Inline compressed arrays whose block table is edited: (UInt32 words). VTK's reader allocates the table and
# each block it declares, or reads blocks it has not.
EDITED_INLINE_TABLES = {
    "inline_table_of_two_billion_blocks": (0x7FFFFFFF, 32768, 32, 43),
    "inline_table_of_no_blocks_yet_a_last_one": (0, 0x10000080, 0x0E000000, 43),
}

CONTENTS = {**GARBAGE, **{kind: text.encode() for kind, text in {**LEGACY_READ_ERRORS, **HOLDING_LESS}.items()},
            **{kind: text.encode() for kind, (_, text) in {**MISSING_POINTS, **OVERSIZED}.items()}}


def contents(kind):
    if kind in EDITED_INLINE_TABLES:
        return with_inline_header("inline zlib", EDITED_INLINE_TABLES[kind])
    return with_offset_edited(*EDITED_OFFSETS[kind]) if kind in EDITED_OFFSETS else CONTENTS[kind]

# An address space well above what a read and a small render map (about 2.2 GiB), far below the machine.
ADDRESS_SPACE = 4 << 30

# What each reading function raises for a file it cannot read, and how it is called. The case viewer's loader
# (under the mesh overviews too) follows the absolute path with why the read failed.
READERS = {
    "load_trame_actor": "Could not read the mesh file {}: ",
    "compute_flow_field_range": "Flow-field array 'p' is not available in {}.",
    "extract_sectional_data": "Could not read a non-empty VTP surface: {}",
    "save_wing_flow_field_png": "Could not read a non-empty VTP surface: {}",
    "airfoil_plot_mesh": "Could not read a non-empty VTP surface: {}",
    "aircraft_plot_mesh": "Could not read the mesh file {}: ",
}
WITH_REASON = {"load_trame_actor", "aircraft_plot_mesh"}
CASES = [("load_trame_actor", ".vtp"), ("load_trame_actor", ".stl"), ("load_trame_actor", ".vtk"),
         ("compute_flow_field_range", ".vtp"), ("extract_sectional_data", ".vtp"),
         ("save_wing_flow_field_png", ".vtp")]
# The functions that read each kind of surface: the case viewer's loader, the overview drivers, and for XML
# surfaces the flow-field image, its range, the sections and the airfoil mesh image.
READERS_OF = {".vtk": ["load_trame_actor", "aircraft_plot_mesh"],
              ".vtp": ["load_trame_actor", "aircraft_plot_mesh", "airfoil_plot_mesh", "compute_flow_field_range",
                       "extract_sectional_data", "save_wing_flow_field_png"]}


def call(name, path, work):
    import quorvex_plot as qp

    if name == "_vpm_read_vtk":
        return qp._vpm_read_vtk(path)
    if name == "load_trame_actor":
        return qp.load_trame_actor(path)[2].GetNumberOfPoints()
    if name == "compute_flow_field_range":
        return qp.compute_flow_field_range([path], "p")
    if name == "extract_sectional_data":
        return len(qp.extract_sectional_data(path, [0.0, 0.5, 0.0], [0.0, 1.0, 0.0])["x"])
    if name in ("airfoil_plot_mesh", "aircraft_plot_mesh"):
        return getattr(qp, name)(work, mesh_file=path, image_width=64, image_height=48)
    return qp.save_wing_flow_field_png(path, os.path.join(work, "out.png"), "p", "", 0.9, "coolwarm", 64, 48)


def open_when_read(path, after, until):
    """Opens the FIFO for writing whenever a reader waits on it, from `after` seconds on: a read that is tried
    again finds a writer, and the end of the file."""
    time.sleep(after)
    while time.monotonic() < until:
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            time.sleep(0.01)


def run_case(name, extension, kind, work):
    """Calls `name` once on an unreadable file of `kind` in this process and prints what came of it as JSON."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import cases

    good = os.path.join(work, "good")
    cases.wing_case(good)
    good_file = os.path.join(good, "wing.stl" if extension == ".stl" else os.path.join("VTK", "boundary.vtp"))
    if name != "_vpm_read_vtk":
        call(name, good_file, good)  # every import made before the clock runs

    case = os.path.join(work, "case")
    os.makedirs(case)
    path = os.path.join(case, "surface" + extension)
    fired = []
    if kind == "fifo":
        os.mkfifo(path)
        writer = threading.Thread(target=open_when_read, args=(path, 1.0, time.monotonic() + 240.0), daemon=True)
        writer.start()
        signal.signal(signal.SIGALRM, lambda *_: fired.append(True))
        signal.setitimer(signal.ITIMER_REAL, 0.3)  # interrupts the open, which waits for a writer
    else:
        with open(path, "wb") as garbage:
            garbage.write(contents(kind))
    result = {"path": path}
    try:
        result["returned"] = repr(call(name, path, case))
    except Exception as error:
        result["raised"] = [type(error).__name__, str(error)]
    result["interrupted"] = bool(fired)
    result["written"] = glob.glob(os.path.join(case, "**", "*.png"), recursive=True)
    print(json.dumps(result))


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def run(tmp_path, name, extension, kind):
    """What came of calling `name` on a file of `kind` in a process of its own, once it has been checked that
    the process ended well and printed nothing on stderr."""
    env = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, __file__, name, extension, kind, str(tmp_path)], capture_output=True,
                          text=True, errors="replace", timeout=300, env=env, preexec_fn=limit_address_space)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert done.stderr == "", done.stderr[-2000:]  # VTK's own messages are kept off stderr
    return json.loads(done.stdout.splitlines()[-1])


def refused(tmp_path, name, extension, kind):
    """What came of calling `name` on a file of `kind`, once it has been checked that the call raised
    RuntimeError naming the file and wrote no image."""
    result = run(tmp_path, name, extension, kind)
    expected = READERS[name].format(result["path"])
    kind, message = result.get("raised", [None, ""])
    assert kind == "RuntimeError", result
    if name in WITH_REASON:
        assert message.startswith(expected) and message[len(expected):].strip(), result
    else:
        assert message == expected, result
    assert not result["written"]
    return result


@pytest.mark.parametrize("kind", ["fifo", *GARBAGE])
@pytest.mark.parametrize("name, extension", CASES)
def test_unreadable_file_raises_naming_it(tmp_path, name, extension, kind):
    assert refused(tmp_path, name, extension, kind)["interrupted"] == (kind == "fifo")


@pytest.mark.parametrize("kind", LEGACY_READ_ERRORS)
@pytest.mark.parametrize("name", READERS_OF[".vtk"])
def test_legacy_file_whose_inner_reader_fails_raises_naming_it(tmp_path, name, kind):
    refused(tmp_path, name, ".vtk", kind)


@pytest.mark.parametrize("name, kind", [(name, kind) for kind, (extension, _) in MISSING_POINTS.items()
                                        for name in READERS_OF[extension]])
def test_surface_whose_cells_name_missing_points_raises_naming_it(tmp_path, name, kind):
    refused(tmp_path, name, MISSING_POINTS[kind][0], kind)


@pytest.mark.parametrize("kind", HOLDING_LESS)
@pytest.mark.parametrize("name", READERS_OF[".vtk"])
def test_legacy_file_holding_less_than_it_declares_raises_naming_it(tmp_path, name, kind):
    refused(tmp_path, name, ".vtk", kind)


@pytest.mark.parametrize("name, kind", [(name, kind) for kind, (extension, _) in OVERSIZED.items()
                                        for name in READERS_OF[extension]])
def test_file_declaring_more_than_memory_raises_naming_it(tmp_path, name, kind):
    refused(tmp_path, name, OVERSIZED[kind][0], kind)


@pytest.mark.parametrize("kind", [*EDITED_OFFSETS, *EDITED_INLINE_TABLES])
@pytest.mark.parametrize("name", READERS_OF[".vtp"])
def test_surface_whose_binary_headers_are_misplaced_or_edited_raises_naming_it(tmp_path, name, kind):
    refused(tmp_path, name, ".vtp", kind)


LEGACY_KINDS = [*LEGACY_READ_ERRORS, *HOLDING_LESS, *(kind for kind, (extension, _) in {**MISSING_POINTS, **OVERSIZED}.items()
                                                      if extension == ".vtk"), "text", "empty"]


@pytest.mark.parametrize("kind", LEGACY_KINDS)
def test_loft_that_fails_the_checks_reads_as_none(tmp_path, kind):
    assert run(tmp_path, "_vpm_read_vtk", ".vtk", kind).get("returned") == "None"


if __name__ == "__main__":
    run_case(*sys.argv[1:])
