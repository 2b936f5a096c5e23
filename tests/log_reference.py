"""Plain-Python solver-log and optimiser-log readers written to the same rules as the native ones, and how to
compare readers."""

import re
import struct

FORCE_RULES = [("CD:", 2), ("CL:", 2), ("CM:", 2)]
RESIDUAL_KEYS = ["U0", "U1", "U2", "he", "p", "nuTilda", "adjoint"]
RESIDUAL_RULES = [(key + " initRes:", 3) for key in RESIDUAL_KEYS[:6]] + [("KSP Residual norm ", 7)]


def read_values(path, rules):
    values = [[] for _ in rules]
    with open(path, "r", encoding="utf-8") as handle:
        for line in handle:
            for found, (marker, token) in zip(values, rules):
                if marker in line:
                    found.append(float(line.split()[token - 1]))
    return values


def read_force_history(path):
    cd, cl, cm = read_values(path, FORCE_RULES)
    return (cd[: len(cm)], cl[: len(cm)], cm)


def read_residual_history(path):
    values = read_values(path, RESIDUAL_RULES)
    n = len(values[5])
    return {key: (found[:n] if i < 5 else found) for i, (key, found) in enumerate(zip(RESIDUAL_KEYS, values))}


def outcome(read, path):
    """What a reader gives: its numbers with their types, floats bit for bit, or its error with its details."""
    try:
        result = read(path)
    except UnicodeDecodeError as error:
        return ("error", type(error), str(error), error.object, error.start, error.end, error.reason)
    except Exception as error:  # noqa: BLE001 - every error has to match
        return ("error", type(error), str(error))
    lists = result.values() if isinstance(result, dict) else result
    keys = list(result) if isinstance(result, dict) else None
    return ("ok", keys, [[exact(v) for v in values] for values in lists])


def exact(value):
    """A number with its type, a float bit for bit."""
    return (type(value), struct.pack("<d", value) if isinstance(value, float) else value)


IPOPT_HEADER = r"^\s*iter\s+objective\s+inf_pr\s+inf_du"
IPOPT_ROW = r"^\s*(\d+)\s+[\d.eE+\-]+\s+([\d.eE+\-]+)\s+([\d.eE+\-]+)"
SNOPT_HEADER = r"^\s*Major\s+Minors\s+Step\s+nCon\s+Feasible\s+Optimal\s+MeritFunction"
SNOPT_ROW = r"^\s*(\d+)\s+\d+\s+(?:[\d.eE+\-]+\s+)?\d+\s+([\d.eE+\-]+)\s+([\d.eE+\-]+)\s+[\d.eE+\-]+"


def read_optimizer_progress(path):
    """The optimiser's iteration table by the regular expressions the native reader follows."""
    progress = {"iterations": [], "feasibility": [], "optimality": []}
    with open(path, "r", encoding="utf-8", errors="ignore") as handle:
        content = handle.read()
    if re.search(IPOPT_HEADER, content, re.MULTILINE):
        row = IPOPT_ROW
    elif re.search(SNOPT_HEADER, content, re.MULTILINE):
        row = SNOPT_ROW
    else:
        return progress
    for match in re.finditer(row, content, re.MULTILINE):
        progress["iterations"].append(int(match.group(1)))
        progress["feasibility"].append(max(float(match.group(2)), 1e-16))
        progress["optimality"].append(max(float(match.group(3)), 1e-16))
    return progress
