"""Fuzzes the surface and mesh reads with damaged legacy .vtk and XML .vtp files.

Well-formed files (poly data and unstructured grids; ASCII and BINARY; the 4.2 and 5.1 legacy layouts; written
by VTK, pyvista and meshio; .vtp in ASCII, inline binary, and appended raw or base64 data, compressed or not,
under UInt32 or UInt64 headers) are damaged by the hundreds: cut at many points, their counts, offsets and ids
edited, appended offsets moved onto other arrays and into headers, their header lines damaged. Each damaged file is read
in a process of its own, under an address-space limit and a timeout, by the module (the case viewer's loader and
the blade-loft reader) and by bare VTK. A read of the module must either match bare VTK's read of the untouched
file, refuse the file (RuntimeError, or None for a loft), or give what bare VTK reads from the damaged file when
that read is sound: every part of it as the untouched file has it. Anything else is a finding: a crash, a hang,
another exception, or data that is wrong without a word.

    PYTHONPATH=build python tests/fuzz/legacy_fuzz.py [--jobs 4] [--limit N] [--seed 1] [--keep DIR]

Not collected by pytest; the minimal forms of what it found live in tests/test_failed_reads.py.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import crashed, main_child, read_in_process, register_reporter, require_module  # noqa: E402

ADDRESS_SPACE = 3 << 30
TIMEOUT = 120


# ---- one read in one process, through the harness


def run_child(role, path):
    """What reading `path` as `role` gave in a process of its own, or how that process ended."""
    return read_in_process(role, "legacy", path, limit_bytes=ADDRESS_SPACE, timeout=TIMEOUT,
                           module=os.path.abspath(__file__))


def ended(report):
    """How a read's process ended, when it did not end well (a crash, a hang, an exception outside the reads)."""
    if crashed(report) or report["outcome"] == "error":
        return " ".join(str(report.get(key, "")) for key in ("outcome", "signal", "code", "error")).strip()
    return None


def values(array):
    from vtkmodules.util.numpy_support import vtk_to_numpy

    if array is None:
        return None
    if not array.IsA("vtkDataArray"):
        return [array.GetValue(i) for i in range(array.GetNumberOfValues())]
    if array.IsA("vtkBitArray"):
        return [array.GetValue(i) for i in range(array.GetNumberOfValues())]
    return vtk_to_numpy(array).astype(float).ravel().tolist()


def signature(dataset):
    """Everything a read gave, as plain lists: points, cells, and every point and cell array."""
    if dataset is None:
        return None
    out = {"class": dataset.GetClassName(), "points": dataset.GetNumberOfPoints(),
           "cells": dataset.GetNumberOfCells()}
    if hasattr(dataset, "GetPoints") and dataset.GetPoints() is not None:
        out["xyz"] = values(dataset.GetPoints().GetData())
    lists = {}
    if dataset.IsA("vtkPolyData"):
        lists = {"verts": dataset.GetVerts(), "lines": dataset.GetLines(), "polys": dataset.GetPolys(),
                 "strips": dataset.GetStrips()}
    elif dataset.IsA("vtkUnstructuredGrid") and dataset.GetCells() is not None:
        lists = {"cells": dataset.GetCells()}
        out["types"] = values(dataset.GetCellTypes())
    for name, cells in lists.items():
        out[name] = [values(cells.GetOffsetsArray()), values(cells.GetConnectivityArray())]
    for kind, data in (("point", dataset.GetPointData()), ("cell", dataset.GetCellData())):
        for i in range(data.GetNumberOfArrays()):
            array = data.GetAbstractArray(i)
            out[f"{kind}:{array.GetName()}"] = values(array)
    return out


def child(role, path):
    """Reads `path` as `role`: what came of each read, by reader."""
    result = {}
    if role == "ours":
        import quorvex_plot as qp

        for name, read in (("viewer", lambda: qp.load_trame_actor(path)[2]), ("loft", lambda: qp._vpm_read_vtk(path))):
            if name == "loft" and not path.endswith(".vtk"):
                continue
            try:
                got = read()
                result[name] = {"returned": signature(got)}
            except Exception as error:  # every exception is recorded; the judge tells which are allowed
                result[name] = {"raised": [type(error).__name__, str(error)]}
    else:
        from vtkmodules.vtkCommonCore import vtkOutputWindow, vtkStringOutputWindow
        from vtkmodules.vtkFiltersCore import vtkCellDataToPointData
        from vtkmodules.vtkIOLegacy import vtkDataSetReader
        from vtkmodules.vtkIOXML import vtkXMLPolyDataReader

        window = vtkStringOutputWindow()
        vtkOutputWindow.SetInstance(window)
        flags = {"viewer": ("Scalars", "Vectors", "Normals", "Tensors", "ColorScalars", "TCoords", "Fields"),
                 "loft": ("Scalars", "Vectors", "Normals")}
        for name, kinds in flags.items():
            if path.endswith(".vtk"):
                reader = vtkDataSetReader()
                for kind in kinds:
                    getattr(reader, f"ReadAll{kind}On")()
            elif name == "viewer":
                reader = vtkXMLPolyDataReader()
            else:
                continue
            reader.SetFileName(path)
            reader.Update()
            dataset = reader.GetOutput()
            if name == "viewer" and dataset is not None:
                to_points = vtkCellDataToPointData()
                to_points.SetInputConnection(reader.GetOutputPort())
                to_points.PassCellDataOn()
                to_points.Update()
                dataset = to_points.GetOutput()
            result[name] = {"returned": signature(dataset), "messages": window.GetOutput()}
    return {"reads": result}


register_reporter("legacy", child)


# ---- well-formed files


def source_datasets():
    """A surface with cells of every kind and an unstructured grid, each with point and cell arrays of several
    kinds."""
    import numpy as np
    from vtkmodules.util import numpy_support
    from vtkmodules.vtkCommonCore import vtkPoints
    from vtkmodules.vtkCommonDataModel import (VTK_HEXAHEDRON, VTK_QUAD, VTK_TRIANGLE, vtkCellArray, vtkPolyData,
                                               vtkUnstructuredGrid)

    rng = np.random.default_rng(7)
    xyz = np.array([[x, y, z] for z in (0.0, 1.0) for y in (0.0, 1.0, 2.0) for x in (0.0, 1.0, 2.0)])
    points = vtkPoints()
    points.SetData(numpy_support.numpy_to_vtk(xyz + rng.normal(0, 0.01, xyz.shape), deep=True))

    def cells(*lists):
        array = vtkCellArray()
        for ids in lists:
            array.InsertNextCell(len(ids), ids)
        return array

    poly = vtkPolyData()
    poly.SetPoints(points)
    poly.SetVerts(cells([17], [16]))
    poly.SetLines(cells([9, 10, 11], [12, 13]))
    poly.SetPolys(cells([0, 1, 4, 3], [1, 2, 5], [3, 4, 7, 6], [4, 5, 8]))
    poly.SetStrips(cells([9, 12, 10, 13, 11, 14]))
    grid = vtkUnstructuredGrid()
    grid.SetPoints(points)
    grid.InsertNextCell(VTK_HEXAHEDRON, 8, [0, 1, 4, 3, 9, 10, 13, 12])
    grid.InsertNextCell(VTK_QUAD, 4, [1, 2, 5, 4])
    grid.InsertNextCell(VTK_TRIANGLE, 3, [5, 8, 7])
    for dataset in (poly, grid):
        n, m = dataset.GetNumberOfPoints(), dataset.GetNumberOfCells()
        for name, array, on_points in (("p", rng.normal(size=n), True), ("U", rng.normal(size=(n, 3)), True),
                                       ("q", rng.normal(size=n).astype(np.float32), True),
                                       ("patchID", np.arange(m, dtype=np.int32) + 3, False),
                                       ("F", rng.normal(size=(m, 3)), False)):
            vtk_array = numpy_support.numpy_to_vtk(array, deep=True)
            vtk_array.SetName(name)
            data = dataset.GetPointData() if on_points else dataset.GetCellData()
            data.AddArray(vtk_array)
        dataset.GetPointData().SetActiveScalars("p")
        dataset.GetPointData().SetActiveVectors("U")
        dataset.GetCellData().SetActiveScalars("patchID")
    return {"poly": poly, "grid": grid}


def write_sources(directory):
    """The well-formed files, by name."""
    import meshio
    import pyvista
    from vtkmodules.vtkIOLegacy import vtkDataSetWriter
    from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter

    files = []
    for kind, dataset in source_datasets().items():
        for version in (42, 51):
            for binary in (False, True):
                path = os.path.join(directory, f"vtk_{kind}_{version}_{'bin' if binary else 'ascii'}.vtk")
                writer = vtkDataSetWriter()
                writer.SetFileName(path)
                writer.SetInputData(dataset)
                writer.SetFileVersion(version)
                if binary:
                    writer.SetFileTypeToBinary()
                assert writer.Write() == 1
                files.append(path)
        mesh = pyvista.wrap(dataset)
        for binary in (False, True):
            path = os.path.join(directory, f"pyvista_{kind}_{'bin' if binary else 'ascii'}.vtk")
            mesh.save(path, binary=binary)
            files.append(path)
        converted = meshio.Mesh(mesh.points, {"triangle": [[0, 1, 4], [1, 2, 5], [4, 5, 8]], "quad": [[3, 4, 7, 6]]},
                                point_data={"p": mesh.point_data["p"], "U": mesh.point_data["U"]},
                                cell_data={"patchID": [[1, 2, 3], [4]]})
        if kind == "grid":
            continue
        for version in ("4.2", "5.1"):
            for binary in (False, True):
                path = os.path.join(directory, f"meshio_{version.replace('.', '')}_{'bin' if binary else 'ascii'}.vtk")
                meshio.vtk.write(path, converted, fmt_version=version, binary=binary)
                files.append(path)
        # (mode, base64, compressed, UInt64 headers)
        for mode, base64, compressed, wide in (("Ascii", 0, 0, 0), ("Binary", 0, 1, 0), ("Appended", 0, 1, 0),
                                               ("Appended", 0, 0, 1), ("Appended", 1, 0, 0), ("Appended", 1, 1, 1)):
            path = os.path.join(directory, f"vtk_{kind}_{mode.lower()}{'_b64' * base64}{'_z' * compressed}"
                                           f"{'_64' * wide}.vtp")
            writer = vtkXMLPolyDataWriter()
            writer.SetFileName(path)
            writer.SetInputData(dataset)
            getattr(writer, f"SetDataModeTo{mode}")()
            writer.SetEncodeAppendedData(base64)
            if not compressed:
                writer.SetCompressorTypeToNone()
            if wide:
                writer.SetHeaderTypeToUInt64()
            assert writer.Write() == 1
            files.append(path)
        path = os.path.join(directory, f"pyvista_{kind}.vtp")
        mesh.save(path)
        files.append(path)
    return files


# ---- damage

NUMBER = re.compile(rb"\d+")
HEADER = re.compile(rb"^(POINTS|VERTICES|LINES|POLYGONS|TRIANGLE_STRIPS|CELLS|CELL_TYPES|POINT_DATA|CELL_DATA|"
                    rb"OFFSETS|CONNECTIVITY|SCALARS|VECTORS|NORMALS|FIELD|LOOKUP_TABLE|METADATA|[A-Za-z_]+ \d+ \d+ "
                    rb"\w+$)[^\n]*$", re.M)
PIECE = re.compile(rb'(NumberOf\w+|offset|NumberOfComponents)="(\d+)"')


def mutations(data, rng, xml):
    """(name, damaged bytes) pairs for one well-formed file."""
    out = []
    size = len(data)
    marks = [m.start() for m in (re.finditer(rb"<", data[:20000]) if xml else HEADER.finditer(data))]
    cuts = {size * f // 40 for f in range(1, 40)} | {rng.randrange(1, size) for _ in range(12)}
    # Cuts at the start of every header line and beside it, where a reader is most easily fooled.
    cuts |= {m + d for m in marks for d in (-1, 0, 1)}
    out += [(f"cut@{cut}", data[:cut]) for cut in sorted(cuts) if 0 < cut < size]
    if xml:
        head = data[: data.find(b"<AppendedData")] if b"<AppendedData" in data else data
        counts = [m.span(2) for m in PIECE.finditer(head)]
    else:
        counts = [m.span() for line in HEADER.finditer(data) for m in NUMBER.finditer(data, line.start(), line.end())]
    if xml:
        # Appended offsets moved onto other arrays, and into their own headers.
        offsets = [m.span(1) for m in re.finditer(rb'offset="(\d+)"', head)]
        targets = sorted({int(data[start:end]) for start, end in offsets})
        for start, end in rng.sample(offsets, min(len(offsets), 6)):
            value = int(data[start:end])
            for new in {value + 1, value + 4, value + 8, *rng.sample(targets, min(len(targets), 3))} - {value}:
                out.append((f"offset@{start}:{new}", data[:start] + str(new).encode() + data[end:]))
    for start, end in rng.sample(counts, min(len(counts), 14)):
        value = int(data[start:end])
        for new in sorted({0, max(value - 1, 0), value + 1, value * 2 + 3, 10 ** 12, 2 ** 31, -1}):
            out.append((f"count@{start}:{new}", data[:start] + str(new).encode() + data[end:]))
    if not xml:
        # The first id or offset after each cell header.
        for keyword in (b"OFFSETS", b"CONNECTIVITY", b"POLYGONS", b"CELLS", b"LINES", b"CELL_TYPES"):
            if keyword not in data:
                continue
            at = data.find(b"\n", data.find(keyword)) + 1
            stop = at + max(data[at:at + 12].find(b" "), 1)
            for new in (b"99999", b"-5", b"7"):
                out.append((f"ids@{keyword.decode()}:{new.decode()}", data[:at] + new + data[stop:]))
        lines = data.split(b"\n")
        header_lines = [i for i, line in enumerate(lines[:4000]) if HEADER.match(line)]
        for i in rng.sample(header_lines, min(len(header_lines), 8)):
            out.append((f"halfline@{i}", b"\n".join(lines[:i] + [lines[i][: max(len(lines[i]) // 2, 1)]] + lines[i + 1:])))
            out.append((f"dropline@{i}", b"\n".join(lines[:i] + lines[i + 1:])))
        for old, new in ((b"5.1", b"4.2"), (b"4.2", b"5.1"), (b"ASCII", b"BINARY"), (b"BINARY", b"ASCII"),
                         (b"POLYDATA", b"UNSTRUCTURED_GRID"), (b"UNSTRUCTURED_GRID", b"POLYDATA")):
            if old in data[:120]:
                out.append((f"swap:{old.decode()}", data.replace(old, new, 1)))
    for _ in range(8):
        at = rng.randrange(size)
        out.append((f"byte@{at}", data[:at] + bytes([rng.randrange(256)]) + data[at + 1:]))
    return out


# ---- the judge


def same(a, b):
    import numpy as np

    if a is None or b is None or set(a) != set(b):
        return a is b
    for key in a:
        x, y = a[key], b[key]
        if isinstance(x, list) and isinstance(y, list) and key not in ("verts", "lines", "polys", "strips", "cells"):
            if len(x) != len(y):
                return False
            if x and isinstance(x[0], float):
                if not np.allclose(np.array(x), np.array(y), rtol=1e-6, atol=0, equal_nan=True):
                    return False
                continue
        if x != y:
            return False
    return True


CELL_LISTS = ("verts", "lines", "polys", "strips", "cells", "types")


def part_of(read, whole):
    """Whether every part of `read` is that part of `whole`, a cell list possibly missing: what a file cut
    between its sections holds."""
    for key, value in read.items():
        if key in ("points", "cells") and not isinstance(value, list):
            continue
        if key in CELL_LISTS and (not value or not value[-1]):
            continue
        if key not in whole or not same({key: value}, {key: whole[key]}):
            return False
    return True


def judge(name, ours, bare, pristine, untouched):
    """None when `ours` is allowed for a damaged file; the finding otherwise."""
    if ended(ours):
        return f"{ended(ours)}: {ours.get('stderr', '')[-300:]}"
    bare_messages = ended(bare) or any(read["messages"] for read in bare["reads"].values())
    if ours["stderr"] and not bare_messages:
        return "printed on stderr: " + ours["stderr"][-300:]  # VTK's warnings of a read that worked are shown
    for reader, got in ours["reads"].items():
        if "raised" in got:
            kind = got["raised"][0]
            if kind != "RuntimeError":
                return f"{reader} raised {got['raised']}"
            if pristine:
                return f"{reader} refused a well-formed file: {got['raised'][1]}"
            continue
        returned = got["returned"]
        if returned is None:
            if reader == "loft" and not pristine:
                continue
            return f"{reader} returned None"
        if same(returned, untouched["reads"][reader]["returned"]):
            continue
        if pristine:
            return f"{reader} read a well-formed file otherwise than bare VTK"
        # What bare VTK reads from the damaged file, when that is what the file holds: part of the whole (a
        # file cut between its sections), or, read without a word, values edited in place.
        bare_read = bare["reads"].get(reader, {}) if not ended(bare) else {}
        if bare_read and same(returned, bare_read["returned"]):
            if part_of(returned, untouched["reads"][reader]["returned"]):
                continue
            if not bare_read["messages"] and not name.startswith("cut@"):
                continue
        return f"{reader} returned other data than the file holds"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--limit", type=int, default=0, help="at most this many damaged files per source")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", help="copy the files of the findings here")
    args = parser.parse_args()
    require_module()

    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="legacy_fuzz_")
    sources = write_sources(work)
    jobs = []
    for source in sources:
        with open(source, "rb") as handle:
            data = handle.read()
        damaged = mutations(data, rng, source.endswith(".vtp"))
        if args.limit:
            damaged = rng.sample(damaged, min(args.limit, len(damaged)))
        for k, (name, content) in enumerate(damaged):
            path = os.path.join(work, f"{os.path.basename(source)[:-4]}.{k}{source[-4:]}")
            with open(path, "wb") as handle:
                handle.write(content)
            jobs.append((source, name, path))

    counts = collections.Counter()
    findings = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs // 2, 1)) as pool:
        untouched = dict(zip(sources, pool.map(lambda s: run_child("bare", s), sources)))
        pristine = dict(zip(sources, pool.map(lambda s: run_child("ours", s), sources)))
        for source in sources:
            finding = judge("pristine", pristine[source], untouched[source], True, untouched[source])
            counts["well-formed files"] += 1
            if finding:
                findings.append((source, "untouched", finding))

        def one(job):
            source, name, path = job
            return job, run_child("ours", path), run_child("bare", path)

        for (source, name, path), ours, bare in pool.map(one, jobs):
            counts["damaged files"] += 1
            finding = judge(name, ours, bare, False, untouched[source])
            reads = [] if ended(ours) else ours["reads"].values()
            refused = any("raised" in r or r.get("returned") is None for r in reads)
            counts["refused (RuntimeError or None)"] += refused
            # A damage bare VTK reads past without a word, to the untouched file's data, is no fault to refuse.
            if refused and not ended(bare) and all(
                    not read["messages"] and same(read["returned"], untouched[source]["reads"][key]["returned"])
                    for key, read in bare["reads"].items()):
                counts["refused, though bare VTK read it as the untouched file"] += 1
                print(f"refused, though bare VTK read it whole: {os.path.basename(source)} {name}", flush=True)
            counts["bare VTK crashed or hung"] += crashed(bare)
            if finding:
                findings.append((source, name, finding))
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    shutil.copy(path, args.keep)
    for key, value in counts.items():
        print(f"{key}: {value}")
    print(f"findings: {len(findings)}")
    for source, name, finding in findings:
        print(f"  {os.path.basename(source)} {name}: {finding}")
    shutil.rmtree(work, ignore_errors=True)
    return 1 if findings else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        main_child(sys.argv[1:])
    else:
        sys.exit(main())
