"""The native log readers against plain-Python readers of the same rules: equal values, equal errors."""

import math
import random
import struct

import pytest

import log_reference
from log_reference import outcome

MARKERS = ["CD:", "CL:", "CM:", "U0 initRes:", "U1 initRes:", "p initRes:", "nuTilda initRes:",
           "KSP Residual norm ", "CD :", "cd:", "KSP Residual norm", "initRes:"]
SPACES = [" ", " ", "  ", "\t", "\x0b", "\x0c", "\x1c", "\x1f", "\x85", "\xa0", "\u1680", "\u2000", "\u200a",
          "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u200b", "\ufeff"]
NUMBERS = ["1.5", "-2e-3", "0.0123", "7", "-0", ".5", "5.", "+.5e+3", "1E5", "1e", "e5", "1_0", "1__0", "_1",
           "inf", "-Infinity", "nan", "-nan", "0x1", "1e400", "-1e-400", "4.9e-324", "2.4703282292062327e-324",
           "abc", "\uff11\uff12", "\u0661.\u0665", "\u22121", "1.5\u00e9", "=", "12345678901234567890123456789e-10",
           "0." + "0" * 400 + "1", "9" * 330, "1.7976931348623157e308", "1.7976931348623159e308"]
BAD_BYTES = [b"\xff", b"\x80", b"\xc0\x80", b"\xed\xa0\x80", b"\xed\xa0", b"\xe2\x82", b"\xf4\x90\x80\x80",
             b"\xe0\x80\x80", b"\xf0\x9f\x98"]
GOOD_BYTES = ["\u20ac", "\U0001f600", "\u00e9"]
ENDINGS = ["\n", "\n", "\r\n", "\r"]


def random_line(rng, dirty):
    words = []
    for _ in range(rng.randint(0, 6)):
        pick = rng.random()
        if pick < 0.35:
            words.append(rng.choice(MARKERS))
        elif pick < 0.75:
            words.append(rng.choice(NUMBERS) if dirty else repr(rng.uniform(-1e3, 1e3) * 10 ** rng.randint(-12, 6)))
        else:
            words.append(rng.choice(["Time", "=", "iter", "x", rng.choice(GOOD_BYTES)]))
    gaps = [rng.choice(SPACES) if dirty else rng.choice([" ", "  ", "\t"]) for _ in range(len(words) + 1)]
    text = gaps[0] + "".join(word + gap for word, gap in zip(words, gaps[1:]))
    return text + rng.choice(ENDINGS)


def random_log(rng):
    dirty = rng.random() < 0.6
    chunks = []
    size = 0
    target = rng.choice([0, 50, 3000, 9000, 20000, 40000])
    while size < target:
        if rng.random() < 0.3:  # filler to move content across the interpreter's 8192-byte reads
            line = "# " + "=" * rng.randint(0, 3000) + rng.choice(ENDINGS)
        else:
            line = random_line(rng, dirty)
        data = line.encode("utf-8")
        if dirty and rng.random() < 0.02:
            cut = rng.randint(0, len(data))
            data = data[:cut] + rng.choice(BAD_BYTES) + data[cut:]
        chunks.append(data)
        size += len(data)
    data = b"".join(chunks)
    if dirty and rng.random() < 0.3 and data:  # a bad byte right at a read boundary
        at = min(len(data), rng.choice([8191, 8192, 8193, 16383, 16384]) + rng.randint(-3, 3))
        data = data[:at] + rng.choice(BAD_BYTES) + data[at:]
    if rng.random() < 0.1:
        data += rng.choice([b"\r", b"\xe2\x82", b"CM: 1\r", b"CD: 2"])
    return data


@pytest.mark.parametrize("seed", range(8))
def test_native_readers_match_the_interpreter_on_generated_logs(qp, tmp_path, seed):
    rng = random.Random(seed)
    path = tmp_path / "log.txt"
    kinds = set()
    for _ in range(80):
        path.write_bytes(random_log(rng))
        for native, reference in ((qp.read_force_history, log_reference.read_force_history),
                                  (qp.read_residual_history, log_reference.read_residual_history)):
            expected = outcome(reference, str(path))
            assert outcome(native, str(path)) == expected, path.read_bytes()
            kinds.add(expected[1] if expected[0] == "error" else "ok")
    # The generator reaches every kind of result.
    assert {"ok", UnicodeDecodeError, ValueError, IndexError} <= kinds


@pytest.mark.parametrize("seed", range(4))
def test_random_bytes_read_like_the_interpreter(qp, tmp_path, seed):
    rng = random.Random(1000 + seed)
    path = tmp_path / "noise.txt"
    pieces = [b"CD:", b"CM:", b"U0 initRes:", b"nuTilda initRes:", b"KSP Residual norm ", b"\n", b"\r", b" ", b"1.5"]
    for _ in range(100):
        data = bytearray(rng.randbytes(rng.randint(0, 20000)))
        for _ in range(rng.randint(0, 30)):
            at = rng.randint(0, len(data))
            data[at:at] = rng.choice(pieces)
        if rng.random() < 0.5:  # mostly ASCII noise gets further than the first bad byte
            data = bytearray(b & 0x7F for b in data)
        path.write_bytes(bytes(data))
        for native, reference in ((qp.read_force_history, log_reference.read_force_history),
                                  (qp.read_residual_history, log_reference.read_residual_history)):
            assert outcome(native, str(path)) == outcome(reference, str(path))


def test_every_unicode_white_space_separates_tokens(qp, tmp_path):
    path = tmp_path / "log.txt"
    spaces = [chr(c) for c in range(0x110000) if chr(c).isspace() and chr(c) not in "\n\r"]
    others = ["\u200b", "\ufeff", "\u180e", "_", "\u00b7", "\x7f"] + [chr(c) for c in range(32) if not chr(c).isspace()]
    for separator in spaces + others:
        path.write_text(f"CM:{separator}2.5\n", encoding="utf-8")
        assert outcome(qp.read_force_history, str(path)) == outcome(log_reference.read_force_history, str(path))
    path.write_text("".join(f"CM:{s}2.5\n" for s in spaces), encoding="utf-8")
    assert qp.read_force_history(str(path))[2] == [2.5] * len(spaces)


def test_numbers_convert_exactly_as_float_does(qp, tmp_path):
    rng = random.Random(7)
    texts = list(NUMBERS)
    for _ in range(3000):
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 40)))
        point = rng.randint(0, len(digits))
        texts.append(rng.choice(["", "-", "+"]) + digits[:point] + "." + digits[point:]
                     + rng.choice(["", f"e{rng.randint(-340, 320)}", f"E+{rng.randint(0, 30)}"]))
    texts += [repr(struct.unpack("<d", rng.randbytes(8))[0]) for _ in range(3000)]
    path = tmp_path / "log.txt"
    path.write_text("".join(f"CM: {text}\n" for text in texts if _is_float(text)), encoding="utf-8")
    got = qp.read_force_history(str(path))[2]
    want = [float(text) for text in texts if _is_float(text)]
    assert [struct.pack("<d", v) for v in got] == [struct.pack("<d", v) for v in want]
    assert any(math.isnan(v) for v in got) and any(math.isinf(v) for v in got)


def _is_float(text):
    try:
        float(text)
    except ValueError:
        return False
    return True


def solver_lines(rng, count):
    """Clean solver output: every marker with plain numbers, a unit in a non-ASCII character, each line end."""
    lines = []
    for k in range(count):
        value = repr(rng.uniform(-1, 1) * 10 ** rng.randint(-9, 2))
        lines.append(rng.choice(["CD: ", "CL:\t", "CM:\u00a0", "U0 initRes: ", "nuTilda initRes:\u2000",
                                 "KSP Residual norm 1 2 3 4 "]) + value + rng.choice(["", " \u00b5s", " 1e5"])
                     + rng.choice(ENDINGS))
        if k % 7 == 0:
            lines.append(f"Time = {k} ExecutionTime = 0.1 s\n")
    return "".join(lines).encode("utf-8")


# What goes into a log of several megabytes, each at its own place: large files are read in chunks on several
# threads, and the first error in line order must still win.
LARGE_LOG_INSERTS = {
    "clean": [],
    "numbers only float() reads": [b"CM: nan\n", b"CD: 1_0\n", b"CL: \xd9\xa3\n", b"CM: 1e400\n"],
    "a bad number before a missing token": [b"CM: 1.2.3\n", b"CD:\n"],
    "a missing token before a bad number": [b"CD:\n", b"CM: 1.2.3\n"],
    "a bad number before undecodable bytes": [b"CL: x\n", b"CM: 1 \xff\n"],
    "undecodable bytes": [b"CM: 1 \xed\xa0\x80 2\n"],
    "an unfinished character at the end": [b"CM: 1\n\xe2\x82"],
}


@pytest.mark.parametrize("name", LARGE_LOG_INSERTS)
def test_large_logs_read_in_chunks_like_the_interpreter(qp, tmp_path, name):
    rng = random.Random(name)
    data = solver_lines(rng, 110000)
    for piece in LARGE_LOG_INSERTS[name]:
        at = data.index(b"\n", rng.randint(0, len(data) - 1)) + 1 if piece[-1:] == b"\n" else len(data)
        data = data[:at] + piece + data[at:]
    path = tmp_path / "log.txt"
    path.write_bytes(data)
    assert len(data) > 4 << 20
    for native, reference in ((qp.read_force_history, log_reference.read_force_history),
                              (qp.read_residual_history, log_reference.read_residual_history)):
        assert outcome(native, str(path)) == outcome(reference, str(path))
    # The inserts reach the force reader.
    assert (outcome(qp.read_force_history, str(path))[0] == "ok") == (name in ("clean", "numbers only float() reads"))
