"""The plane-section walk written with NumPy and Python loops, one step at a time; the native walk must give
exactly its answer (and the benchmark times it)."""

import numpy as np


def cut_section(input_file, section_origin, section_normal):
    """Reader, cell-to-point, plane, cutter and stripper as the module sets them up; returns the section."""
    from vtkmodules.vtkCommonDataModel import vtkPlane
    from vtkmodules.vtkFiltersCore import vtkCellDataToPointData, vtkCutter, vtkStripper
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader

    reader = vtkXMLPolyDataReader()
    reader.SetFileName(input_file)
    reader.Update()
    cell_to_point = vtkCellDataToPointData()
    cell_to_point.SetInputConnection(reader.GetOutputPort())
    cell_to_point.Update()
    plane = vtkPlane()
    plane.SetOrigin(*(float(section_origin[i]) for i in range(3)))
    plane.SetNormal(*(float(section_normal[i]) for i in range(3)))
    cutter = vtkCutter()
    cutter.SetCutFunction(plane)
    cutter.SetInputData(cell_to_point.GetOutput())
    cutter.Update()
    stripper = vtkStripper()
    stripper.SetInputConnection(cutter.GetOutputPort())
    stripper.JoinContiguousSegmentsOn()
    stripper.Update()
    return stripper.GetOutput()


def walk_section(section, array_name="p", keep_most_upstream_component=False):
    """Decoding, candidates, ranking and the result dictionary, from the section's VTK objects."""
    data_array = section.GetPointData().GetArray(array_name)
    lines = section.GetLines()
    id_list = lines.GetConnectivityArray()
    offsets = lines.GetOffsetsArray()
    # the flat layout: count, ids, count, ids, ...
    flat = []
    for cell in range(offsets.GetNumberOfTuples() - 1):
        start, stop = int(offsets.GetValue(cell)), int(offsets.GetValue(cell + 1))
        flat.append(stop - start)
        flat.extend(int(id_list.GetValue(i)) for i in range(start, stop))
    component_ids = []
    offset = 0
    while offset < len(flat):
        npts = int(flat[offset])
        start = offset + 1
        stop = start + npts
        if npts > 1:
            component_ids.append([int(flat[i]) for i in range(start, stop)])
        offset = stop

    candidate_components = []
    for ids in component_ids:
        points = np.array([section.GetPoint(i) for i in ids], dtype=np.float64)
        candidate_components.append({
            "ids": ids,
            "points": points,
            "x_min": float(np.min(points[:, 0])),
            "x_range": float(np.max(points[:, 0]) - np.min(points[:, 0])),
            "y_range": float(np.max(points[:, 1]) - np.min(points[:, 1])),
            "npts": len(ids),
        })
    if keep_most_upstream_component:
        def key(c):
            return (-c["x_min"], c["x_range"], c["npts"])
    else:
        def key(c):
            return (c["x_range"] / max(c["y_range"], 1e-12), c["x_range"], c["npts"])
    best_component = max(candidate_components, key=key)

    points = best_component["points"]
    components = data_array.GetNumberOfComponents()
    if components == 1:
        values = np.array([data_array.GetValue(i) for i in best_component["ids"]], dtype=np.float64)
    else:
        values = np.array([np.sqrt(sum(v * v for v in data_array.GetTuple(i))) for i in best_component["ids"]],
                          dtype=np.float64)
    cumulative_distance = np.zeros(len(points), dtype=np.float64)
    if len(points) >= 2:
        step = np.linalg.norm(points[1:] - points[:-1], axis=1)
        cumulative_distance[1:] = np.cumsum(step)
    return {"points": points, "x": points[:, 0], "y": points[:, 1], "z": points[:, 2], "values": values,
            "s": cumulative_distance}


def reference_section(input_file, section_origin, section_normal, array_name="p",
                      keep_most_upstream_component=False):
    return walk_section(cut_section(input_file, section_origin, section_normal), array_name,
                        keep_most_upstream_component)
