"""Mutates well-formed XDMF files by the hundreds and reads each, in its own process, with the VPM step reader
and with bare VTK. Ours must never crash or hang, and must read every file bare VTK reads soundly, to the same
dataset.

    PYTHONPATH=build python tests/fuzz/xdmf_fuzz.py --count 600 --jobs 4 --out /tmp/xdmf-fuzz

Prints the counts and writes every finding (the mutant and its heavy data, and what each reader did) under
--out. Not collected by pytest.
"""

import argparse
import copy
import json
import os
import random
import shutil
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor

import h5py
import numpy as np
from lxml import etree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

from harness import crashed, read_in_process, read_soundly, require_module  # noqa: E402

XI = "http://www.w3.org/2001/XInclude"


# ---- the well-formed files mutated


def _inline(values, number_type="Float"):
    values = np.asarray(values)
    dims = " ".join(map(str, values.shape))
    return (f'<DataItem Dimensions="{dims}" NumberType="{number_type}" Format="XML">'
            + " ".join(map(repr, values.ravel().tolist())) + "</DataItem>")


def _xdmf(body, version="2.0"):
    return (f'<?xml version="1.0" ?><Xdmf Version="{version}" xmlns:xi="{XI}"><Domain>{body}</Domain></Xdmf>')


def seed_sample_inline(d):
    from cases import write_xdmf, xdmf_particles
    write_xdmf(os.path.join(d, "case.xmf"), [xdmf_particles("p", np.eye(3), {"Gamma": np.ones((3, 3)),
                                                                            "sigma": [0.1, 0.2, 0.3]})])


def seed_sample_binary(d):
    from cases import write_xdmf, xdmf_particles
    write_xdmf(os.path.join(d, "case.xmf"), [xdmf_particles("p", np.eye(3), {"Gamma": np.ones((3, 3)),
                                                                            "sigma": [0.1, 0.2, 0.3]})],
               heavy_data=True)


def seed_vpm_hdf5(d):
    n = 5
    with h5py.File(os.path.join(d, "heavy.h5"), "w") as f:
        f["X"] = np.arange(3.0 * n).reshape(n, 3)
        f["Gamma"] = np.ones((n, 3))
        f["sigma"] = np.full(n, 0.5)
        f["group/inner"] = np.zeros(2)

    def hdf(name, dims):
        return f'<DataItem Dimensions="{dims}" NumberType="Float" Precision="8" Format="HDF">heavy.h5:/{name}</DataItem>'

    text = _xdmf(f'<Grid Name="particles" GridType="Uniform"><Time Value="0.25"/>'
                 f'<Topology Type="Polyvertex" Dimensions="{n}"/><Geometry Type="XYZ">{hdf("X", f"{n} 3")}</Geometry>'
                 f'<Attribute Name="Gamma" AttributeType="Vector" Center="Node">{hdf("Gamma", f"{n} 3")}</Attribute>'
                 f'<Attribute Name="sigma" AttributeType="Scalar" Center="Node">{hdf("sigma", str(n))}</Attribute>'
                 "</Grid>", "3.0")
    open(os.path.join(d, "case.xmf"), "w").write(text)


def seed_image(d):
    from cases import write_xdmf, xdmf_image
    write_xdmf(os.path.join(d, "case.xmf"), [xdmf_image("f", (0.0, 0.0, 0.0), (0.5, 0.5, 0.5), (4, 3, 2),
                                                        {"W": np.arange(72.0).reshape(24, 3)})])


def seed_smesh(d):
    z, y, x = np.meshgrid(np.arange(2.0), np.arange(3.0), np.arange(4.0), indexing="ij")
    xyz = np.stack([x, y, z], axis=-1).reshape(-1, 3)
    text = _xdmf('<Grid Name="s"><Topology TopologyType="3DSMesh" Dimensions="2 3 4"/>'
                 f'<Geometry GeometryType="XYZ">{_inline(xyz)}</Geometry>'
                 '<Attribute Name="p" AttributeType="Scalar" Center="Node">'
                 f'{_inline(np.arange(24.0).reshape(2, 3, 4))}</Attribute>'
                 '<Attribute Name="c" AttributeType="Scalar" Center="Cell">'
                 f'{_inline(np.arange(6.0).reshape(1, 2, 3))}</Attribute></Grid>')
    open(os.path.join(d, "case.xmf"), "w").write(text)


def seed_rectmesh(d):
    text = _xdmf('<Grid Name="r"><Topology TopologyType="3DRectMesh" Dimensions="2 3 4"/>'
                 f'<Geometry GeometryType="VXVYVZ">{_inline(np.arange(4.0))}{_inline(np.arange(3.0))}'
                 f'{_inline(np.arange(2.0))}</Geometry>'
                 '<Attribute Name="W" AttributeType="Vector" Center="Node">'
                 f'{_inline(np.arange(72.0).reshape(2, 3, 4, 3))}</Attribute></Grid>')
    open(os.path.join(d, "case.xmf"), "w").write(text)


def _mesh():
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [0, 0, 1]], float)
    cells = [("triangle", np.array([[0, 1, 2], [1, 3, 2]])), ("tetra", np.array([[0, 1, 2, 4]]))]
    return points, cells


def seed_meshio_series(d):
    import meshio
    points, cells = _mesh()
    here = os.getcwd()
    os.chdir(d)  # the writer puts its HDF5 file in the working directory
    try:
        with meshio.xdmf.TimeSeriesWriter("case.xmf", data_format="HDF") as writer:
            writer.write_points_cells(points, cells[:1])
            for t in (0.0, 1.0, 2.0):
                writer.write_data(t, point_data={"phi": np.arange(5.0) + t}, cell_data={"c": [np.array([1.0, t])]})
    finally:
        os.chdir(here)


def seed_meshio_mixed(d):
    import meshio
    points, cells = _mesh()
    meshio.write(os.path.join(d, "case.xmf"),
                 meshio.Mesh(points, cells, point_data={"v": np.ones((5, 3))},
                             cell_data={"k": [np.array([1.0, 2.0]), np.array([3.0])]}),
                 file_format="xdmf", data_format="Binary")
    path = os.path.join(d, "case.xmf")  # the writer names its heavy data by absolute paths: keep them beside
    text = open(path).read().replace(os.path.join(d, ""), "")
    open(path, "w").write(text)


def seed_shared_reference(d):
    steps = "".join(
        f'<Grid Name="s{k}"><Time Value="{k}"/><Topology TopologyType="Polyvertex" NumberOfElements="3"/>'
        '<Geometry GeometryType="XYZ"><DataItem Reference="XML">/Xdmf/Domain/DataItem[@Name="points"]</DataItem>'
        f'</Geometry><Attribute Name="v" Center="Node">{_inline(np.full(3, float(k)))}</Attribute></Grid>'
        for k in range(2))
    text = _xdmf(_inline(np.eye(3)).replace("<DataItem", '<DataItem Name="points"')
                 + f'<Grid Name="t" GridType="Collection" CollectionType="Temporal">{steps}</Grid>')
    open(os.path.join(d, "case.xmf"), "w").write(text)


SEEDS = {f.__name__[5:]: f for f in (seed_sample_inline, seed_sample_binary, seed_vpm_hdf5, seed_image, seed_smesh,
                                     seed_rectmesh, seed_meshio_series, seed_meshio_mixed, seed_shared_reference)}


# ---- mutations, each of the document (an lxml tree) or of the files beside it


def elements(tree, tag=None):
    return [e for e in tree.iter() if isinstance(e.tag, str) and (tag is None or etree.QName(e).localname == tag)]


def pick(rng, items):
    return rng.choice(items) if items else None


def mutate_dimensions(rng, tree, d):
    holders = [e for e in elements(tree) if any(a in e.attrib for a in ("Dimensions", "NumberOfElements"))]
    e = pick(rng, holders)
    if e is None:
        return
    name = "Dimensions" if "Dimensions" in e.attrib else "NumberOfElements"
    dims = [int(w) for w in e.get(name).split()]
    k = rng.randrange(len(dims))
    choice = rng.randrange(8)
    if choice == 0:
        dims[k] += rng.choice([-1, 1])
    elif choice == 1:
        dims[k] *= 2
    elif choice == 2:
        dims[k] = 0
    elif choice == 3:
        dims[k] = rng.choice([3 * 10**9, 10**12, 2**31, 2**63])
    elif choice == 4 and len(dims) > 1:
        dims.pop(k)
    elif choice == 5:
        dims.insert(rng.randrange(len(dims) + 1), 1)
    elif choice == 6:
        dims = dims[::-1]
    else:
        dims = [int(np.prod(dims))]
    e.set(name, " ".join(str(max(n, 0)) for n in dims))


def mutate_center(rng, tree, d):
    e = pick(rng, elements(tree, "Attribute"))
    if e is not None:
        e.set("Center", rng.choice(["Node", "Cell", "Grid", "Edge", "Face", "", "Bogus", "node"]))


def set_type(rng, tree, tag, name, choices):
    """Gives a random `tag` element another type, under its XDMF 2 `name` unless it uses XDMF 3's "Type"."""
    e = pick(rng, elements(tree, tag))
    if e is not None:
        key = name if name in e.attrib or "Type" not in e.attrib else "Type"
        e.set(key, rng.choice(choices))


def mutate_attribute_type(rng, tree, d):
    set_type(rng, tree, "Attribute", "AttributeType",
             ["Scalar", "Vector", "Tensor", "Tensor6", "Matrix", "GlobalID", "Bogus"])


def mutate_topology_type(rng, tree, d):
    set_type(rng, tree, "Topology", "TopologyType",
             ["Polyvertex", "Polyline", "Triangle", "Quadrilateral", "Tetrahedron", "Mixed", "Hexahedron",
              "3DCoRectMesh", "3DSMesh", "3DRectMesh", "2DCoRectMesh", "NoTopology", "Edge_3"])


def mutate_geometry_type(rng, tree, d):
    set_type(rng, tree, "Geometry", "GeometryType",
             ["XYZ", "XY", "X_Y_Z", "VXVYVZ", "ORIGIN_DXDYDZ", "ORIGIN_DXDY", "Bogus"])


def mutate_format(rng, tree, d):
    e = pick(rng, [i for i in elements(tree, "DataItem") if "Reference" not in i.attrib])
    if e is None:
        return
    choice = rng.randrange(5)
    if choice == 0:
        e.set("Format", rng.choice(["XML", "Binary", "HDF", "Bogus"]))
    elif choice == 1:
        e.set("NumberType", rng.choice(["Float", "Int", "UInt", "Char", "UChar", "Bogus"]))
    elif choice == 2:
        e.set("Precision", rng.choice(["1", "2", "4", "8", "3"]))
    elif choice == 3:
        e.set("ItemType", rng.choice(["Uniform", "HyperSlab", "Function", "Collection"]))
    else:
        # Heavy data behind a zlib stream: a good one of the values, or bytes that are not one.
        name = f"z{rng.randrange(1000)}.bin"
        n = int(np.prod([int(w) for w in (e.get("Dimensions") or "1").split()] or [1]))
        good = rng.random() < 0.5 and n < 10**6
        data = zlib.compress(np.zeros(n).tobytes()) if good else os.urandom(rng.randrange(1, 64))
        open(os.path.join(d, name), "wb").write(data)
        e.attrib.update({"Format": "Binary", "Compression": "Zlib", "Precision": "8", "NumberType": "Float"})
        e.text = name


def mutate_heavy_path(rng, tree, d):
    items = [i for i in elements(tree, "DataItem") if (i.get("Format") or "").upper() in ("HDF", "BINARY")]
    e = pick(rng, items)
    if e is None:
        return
    text = (e.text or "").strip()
    if (e.get("Format") or "").upper() == "HDF":
        file = text.split(":", 1)[0]
        e.text = rng.choice([f"{file}:/", f"{file}:/group", f"{file}:/nothere", "missing.h5:/X", file, "",
                             f"{file}:/group/inner", f"{file}:/X", f"{file}:/sigma"])
        if rng.random() < 0.2 and os.path.exists(os.path.join(d, file)):
            with open(os.path.join(d, file), "r+b") as f:  # damage the file itself
                f.truncate(rng.randrange(0, 2048))
    else:
        e.text = rng.choice(["", "missing.bin", text])
        if text and os.path.exists(os.path.join(d, text)) and rng.random() < 0.7:
            with open(os.path.join(d, text), "r+b") as f:
                f.truncate(rng.randrange(0, max(os.path.getsize(os.path.join(d, text)), 1)))


def mutate_structure(rng, tree, d):
    nodes = [e for e in elements(tree) if e.getparent() is not None]
    e = pick(rng, nodes)
    if e is None:
        return
    choice = rng.randrange(5)
    parent = e.getparent()
    if choice == 0:
        parent.remove(e)
    elif choice == 1:
        parent.insert(parent.index(e), copy.deepcopy(e))
    elif choice == 2:
        grid = pick(rng, elements(tree, "Grid"))
        if grid is not None and grid.getparent() is not None:
            wrapper = etree.Element("Grid", Name="w", GridType="Collection",
                                    CollectionType=rng.choice(["Temporal", "Spatial"]))
            grid.addprevious(wrapper)
            wrapper.append(grid)
    elif choice == 3:
        target = pick(rng, nodes)
        if target is not None and e not in target.iterancestors() and e is not target:
            target.append(e)
    else:
        grid = pick(rng, elements(tree, "Grid"))
        if grid is not None:
            grid.set("GridType", rng.choice(["Uniform", "Collection", "Tree", "Subset", "Bogus"]))


def mutate_nesting(rng, tree, d):
    """Wraps a grid in collections of one kind, two to many deep (temporal in temporal, spatial in spatial)."""
    grid = pick(rng, [g for g in elements(tree, "Grid") if g.getparent() is not None])
    if grid is None:
        return
    kind = rng.choice(["Temporal", "Spatial"])
    for _ in range(rng.choice([2, 2, 3, 5, 16])):
        wrapper = etree.Element("Grid", Name="n", GridType="Collection", CollectionType=kind)
        grid.addprevious(wrapper)
        wrapper.append(grid)
        grid = wrapper


def mutate_include(rng, tree, d):
    """Shares a grid's topology and geometry with another grid through an include, or breaks one."""
    includes = [e for e in tree.iter(f"{{{XI}}}include", "{http://www.w3.org/2003/XInclude}include")]
    if includes and rng.random() < 0.5:
        e = rng.choice(includes)
        pointer = e.get("xpointer") or ""
        e.set("xpointer", rng.choice([pointer[:rng.randrange(len(pointer) + 1)], pointer.replace("mesh", "none"),
                                      "xpointer(//Grid[1]/Topology | //Grid[1]/Geometry)", "xpointer(//Domain)",
                                      "element(/1/1)"]))
        return
    grids = [g for g in elements(tree, "Grid") if g.findall("Topology") and g.findall("Geometry")]
    source = pick(rng, grids)
    if source is None:
        return
    source.set("Name", "mesh")
    step = etree.SubElement(source.getparent(), "Grid", Name="step")
    etree.SubElement(step, f"{{{XI}}}include",
                     xpointer='xpointer(//Grid[@Name="mesh"]/*[self::Topology or self::Geometry])')
    for field in source.findall("Attribute"):
        step.append(copy.deepcopy(field))


def mutate_reference(rng, tree, d):
    e = pick(rng, [i for i in elements(tree) if "Reference" in i.attrib])
    if e is not None:
        e.text = rng.choice(["/Xdmf/Domain/Grid[1]", "//DataItem", "count(//Grid)", "/Xdmf/Domain/DataItem[@Name=",
                             "//Grid[1]/Geometry/DataItem | //DataItem[1]", "/Xdmf"])
        return
    item = pick(rng, [i for i in elements(tree, "DataItem") if i.getparent() is not None])
    if item is not None:
        item.set("Name", "shared")
        ref = etree.Element("DataItem", Reference="XML")
        ref.text = '//DataItem[@Name="shared"]'
        target = pick(rng, elements(tree, "DataItem"))
        if target is not None and target is not item and target.getparent() is not None:
            target.getparent().replace(target, ref)


MUTATIONS = [mutate_dimensions, mutate_center, mutate_attribute_type, mutate_topology_type, mutate_geometry_type,
             mutate_format, mutate_heavy_path, mutate_structure, mutate_nesting, mutate_include, mutate_reference]


def make_mutant(rng, seeds_dir, seed, d):
    shutil.copytree(os.path.join(seeds_dir, seed), d)
    path = os.path.join(d, "case.xmf")
    if rng.random() < 0.1:  # truncated text
        text = open(path, "rb").read()
        open(path, "wb").write(text[:rng.randrange(len(text))])
        return ["truncate"]
    tree = etree.parse(path)
    done = []
    for _ in range(rng.choice([1, 1, 2, 3])):
        mutation = rng.choice(MUTATIONS)
        mutation(rng, tree, d)
        done.append(mutation.__name__[7:])
    tree.write(path)
    return done


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=600)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "xdmf-fuzz"))
    args = parser.parse_args()
    require_module()
    rng = random.Random(args.seed)
    shutil.rmtree(args.out, ignore_errors=True)
    seeds_dir = os.path.join(args.out, "seeds")
    for name, write in SEEDS.items():
        os.makedirs(os.path.join(seeds_dir, name))
        write(os.path.join(seeds_dir, name))
    mutants = []
    for k in range(args.count):
        seed = list(SEEDS)[k % len(SEEDS)]
        d = os.path.join(args.out, "mutants", f"{k:05d}-{seed}")
        mutants.append((d, make_mutant(rng, seeds_dir, seed, d)))
    mutants += [(os.path.join(seeds_dir, name), ["none"]) for name in SEEDS]

    def read(job):
        which, d = job
        return read_in_process(which, "xmf", os.path.join(d, "case.xmf"), cwd=d)

    jobs = [(which, d) for d, _ in mutants for which in ("bare", "ours")]
    with ThreadPoolExecutor(args.jobs) as pool:
        reports = list(pool.map(read, jobs))
    counts = {"files": len(mutants), "bare crashes": 0, "our crashes": 0, "sound files refused": 0,
              "different reads": 0, "bare sound": 0}
    findings = []
    for (d, done), bare, ours in zip(mutants, reports[::2], reports[1::2]):
        kind = None
        counts["bare crashes"] += crashed(bare)
        counts["bare sound"] += read_soundly(bare)
        if crashed(ours) or ours["outcome"] == "error":
            counts["our crashes"] += 1
            kind = "our crash"
        elif read_soundly(bare) and ours["outcome"] == "none":
            counts["sound files refused"] += 1
            kind = "sound file refused"
        elif ours["outcome"] == "read" and read_soundly(bare) and ours["summary"] != bare["summary"]:
            counts["different reads"] += 1
            kind = "different read"
        if kind:
            findings.append({"kind": kind, "dir": d, "mutations": done, "bare": bare, "ours": ours})
    with open(os.path.join(args.out, "findings.json"), "w") as f:
        json.dump(findings, f, indent=1)
    print(json.dumps(counts))
    for finding in findings:
        print(finding["kind"], finding["dir"], finding["mutations"], finding["bare"]["outcome"],
              finding["ours"].get("outcome"), finding["ours"].get("signal", ""))
    return 1 if counts["our crashes"] or counts["sound files refused"] or counts["different reads"] else 0


if __name__ == "__main__":
    sys.exit(main())
