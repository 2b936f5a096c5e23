"""Plain-Python solver-log readers written to the same rules as the native ones, and how to compare readers."""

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
    """What a reader gives: its values bit for bit, or its error with its details."""
    try:
        result = read(path)
    except UnicodeDecodeError as error:
        return ("error", type(error), str(error), error.object, error.start, error.end, error.reason)
    except Exception as error:  # noqa: BLE001 - every error has to match
        return ("error", type(error), str(error))
    lists = result.values() if isinstance(result, dict) else result
    keys = list(result) if isinstance(result, dict) else None
    return ("ok", keys, [[struct.pack("<d", v) for v in values] for values in lists])
