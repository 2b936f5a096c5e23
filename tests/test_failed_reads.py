"""A file that a VTK reader fails on raises RuntimeError naming the file before anything runs on the reader's
output. Each case runs in a process of its own: fed onward, an interrupted read crashes the interpreter."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

GARBAGE = {"text": b"not a mesh\n", "bytes": bytes(range(256)) * 4, "empty": b""}

# What each reading function raises for a file it cannot read, and how it is called.
READERS = {
    "load_trame_actor": "Could not read the mesh file: {}",
    "compute_flow_field_range": "Flow-field array 'p' is not available in {}.",
    "extract_sectional_data": "Could not read a non-empty VTP surface: {}",
    "save_wing_flow_field_png": "Could not read a non-empty VTP surface: {}",
}
CASES = [("load_trame_actor", ".vtp"), ("load_trame_actor", ".stl"), ("load_trame_actor", ".vtk"),
         ("compute_flow_field_range", ".vtp"), ("extract_sectional_data", ".vtp"),
         ("save_wing_flow_field_png", ".vtp")]


def call(name, path, work):
    import quorvex_plot as qp

    if name == "load_trame_actor":
        return qp.load_trame_actor(path)[2].GetNumberOfPoints()
    if name == "compute_flow_field_range":
        return qp.compute_flow_field_range([path], "p")
    if name == "extract_sectional_data":
        return len(qp.extract_sectional_data(path, [0.0, 0.5, 0.0], [0.0, 1.0, 0.0])["x"])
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
    good_file = os.path.join(good, "VTK", "boundary.vtp")
    if extension == ".stl":
        good_file = os.path.join(good, "wing.stl")
    call(name, good_file, work)  # every import made before the clock runs
    if os.path.exists(os.path.join(work, "out.png")):
        os.remove(os.path.join(work, "out.png"))

    path = os.path.join(work, "surface" + extension)
    fired = []
    if kind == "fifo":
        os.mkfifo(path)
        writer = threading.Thread(target=open_when_read, args=(path, 1.0, time.monotonic() + 20.0), daemon=True)
        writer.start()
        signal.signal(signal.SIGALRM, lambda *_: fired.append(True))
        signal.setitimer(signal.ITIMER_REAL, 0.3)  # interrupts the open, which waits for a writer
    else:
        with open(path, "wb") as garbage:
            garbage.write(GARBAGE[kind])
    result = {"path": path}
    try:
        result["returned"] = call(name, path, work)
    except Exception as error:
        result["raised"] = [type(error).__name__, str(error)]
    result["interrupted"] = bool(fired)
    result["written"] = os.path.exists(os.path.join(work, "out.png"))
    print(json.dumps(result))


@pytest.mark.parametrize("kind", ["fifo", *GARBAGE])
@pytest.mark.parametrize("name, extension", CASES)
def test_unreadable_file_raises_naming_it(tmp_path, name, extension, kind):
    env = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, __file__, name, extension, kind, str(tmp_path)], capture_output=True,
                          text=True, timeout=60, env=env)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    result = json.loads(done.stdout.splitlines()[-1])
    assert result.get("raised") == ["RuntimeError", READERS[name].format(result["path"])], result
    assert result["interrupted"] == (kind == "fifo")
    assert not result["written"]


if __name__ == "__main__":
    run_case(*sys.argv[1:])
