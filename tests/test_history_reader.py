"""Solver-log reading rules of the force and residual histories."""

import pytest

import log_reference
from cases import write_log
from log_reference import outcome

FORCE_CASES = [
    # (log lines, (CD, CL, CM) or (error type, message))
    (["CD: 0.5", "CL: 0.25", "CM: -0.1"], ([0.5], [0.25], [-0.1])),
    (["  CD:\t0.5  trailing words", "\tCM:   2"], ([0.5], [], [2.0])),
    (["CD: 1 CL: 2 CM: 3"], ([1.0], [1.0], [1.0])),  # one line feeds all three, second token each
    (["iter CD: 7", "CM: 1"], (ValueError, "could not convert string to float: 'CD:'")),
    (["xCD:y 4 CM: 5"], ([4.0], [], [4.0])),  # the marker anywhere, even inside a word
    (["CD: 1", "CD: 2", "CD: 3", "CL: 4", "CL: 5", "CL: 6", "CM: 7", "CM: 8"], ([1.0, 2.0], [4.0, 5.0], [7.0, 8.0])),
    (["CD: 1", "CM: 7", "CM: 8", "CM: 9"], ([1.0], [], [7.0, 8.0, 9.0])),  # shorter lists are not padded
    (["CD: 1", "CL: 2"], ([], [], [])),  # no CM: the cut empties CD and CL
    (["CD:", "CM: 1"], (IndexError, "list index out of range")),
    (["CM: 1_0", "CM: inf", "CM: -nan", "CM: 1e400"], ([], [], [10.0, float("inf"), float("nan"), float("inf")])),
    (["cd: 1", "CD : 2", "CM: 3"], ([], [], [3.0])),  # case and spelling matter
    ([], ([], [], [])),
]


@pytest.mark.parametrize("lines, expected", FORCE_CASES)
@pytest.mark.parametrize("newline", ["\n", "\r\n", "\r"])
def test_force_history_rules(qp, tmp_path, lines, expected, newline):
    path = write_log(tmp_path / "log.txt", lines, newline)
    if isinstance(expected[0], type):
        with pytest.raises(expected[0]) as error:
            qp.read_force_history(path)
        assert str(error.value) == expected[1]
    else:
        assert repr(qp.read_force_history(path)) == repr(expected)


RESIDUAL_CASES = [
    (["U0 initRes: 1e-3", "U1 initRes: 2e-3", "U2 initRes: 3e-3", "he initRes: 4e-3", "p initRes: 5e-3",
      "nuTilda initRes: 6e-3", "a b c d e f 7e-3 KSP Residual norm "],
     {"U0": [1e-3], "U1": [2e-3], "U2": [3e-3], "he": [4e-3], "p": [5e-3], "nuTilda": [6e-3], "adjoint": [7e-3]}),
    (["U0 initRes: 1", "U0 initRes: 2", "U0 initRes: 3", "nuTilda initRes: 9", "nuTilda initRes: 8"],
     {"U0": [1.0, 2.0], "U1": [], "U2": [], "he": [], "p": [], "nuTilda": [9.0, 8.0], "adjoint": []}),
    (["U0 initRes: 5 U1 initRes: 6", "nuTilda initRes: 1"],  # both markers, the 3rd token for both
     {"U0": [5.0], "U1": [5.0], "U2": [], "he": [], "p": [], "nuTilda": [1.0], "adjoint": []}),
    (["main step 3 KSP Residual norm 2.5e-4", "Adjoint iter 4 KSP Residual norm 1e-5"],  # adjoint never cut
     {"U0": [], "U1": [], "U2": [], "he": [], "p": [], "nuTilda": [], "adjoint": [2.5e-4, 1e-5]}),
    (["KSP Residual norm 1"], (IndexError, "list index out of range")),
    (["0 KSP Residual norm 1 % max 2"], (ValueError, "could not convert string to float: 'max'")),
    (["KSP Residual norm", "p initRes:x 1 2"],  # no blank after norm; "p initRes:x" still holds its marker
     {"U0": [], "U1": [], "U2": [], "he": [], "p": [], "nuTilda": [], "adjoint": []}),
]


@pytest.mark.parametrize("lines, expected", RESIDUAL_CASES)
@pytest.mark.parametrize("newline", ["\n", "\r\n", "\r"])
def test_residual_history_rules(qp, tmp_path, lines, expected, newline):
    path = write_log(tmp_path / "log.txt", lines, newline)
    if isinstance(expected, tuple):
        with pytest.raises(expected[0]) as error:
            qp.read_residual_history(path)
        assert str(error.value) == expected[1]
    else:
        result = qp.read_residual_history(path)
        assert list(result) == ["U0", "U1", "U2", "he", "p", "nuTilda", "adjoint"]
        assert result == expected


FILLER = "#" * 8185  # puts the next byte at the end of the interpreter's first 8192-byte read

ENCODING_CASES = [
    b"CM: 1\n\xff\n",
    b"CM: \xe2\x82\xac\n",
    "CM: 1\n".encode() + FILLER.encode() + b"\xe2\x82\xac CM: 2\n",  # a character split by the read
    FILLER.encode() + b"\nCM: x\r\xff",  # a \r ending a read waits for the next one, which fails
    FILLER.encode() + b"\nCM: x\r\nCM: 1",
    b"CM: x\n" + FILLER.encode() + b"\xff\xff",  # the line before the bad read fails first
    FILLER.encode() + b"\xed\xa0\x80 CM: 1\n",  # a surrogate split by the read fails in the next one
    b"CM: 1\n\xe2\x82",  # an unfinished character at the end
    b"\xef\xbb\xbfCM: 1\n",  # a byte-order mark stays part of the line
]


@pytest.mark.parametrize("data", ENCODING_CASES)
def test_decoding_matches_the_interpreter(qp, tmp_path, data):
    path = tmp_path / "log.txt"
    path.write_bytes(data)
    assert outcome(qp.read_force_history, str(path)) == outcome(log_reference.read_force_history, str(path))


def test_invalid_utf8_raises_the_interpreters_error(qp, tmp_path):
    path = tmp_path / "log.txt"
    path.write_bytes(b"CM: 1\nCM: \xff2\n")
    with pytest.raises(UnicodeDecodeError) as error:
        qp.read_force_history(str(path))
    assert str(error.value) == "'utf-8' codec can't decode byte 0xff in position 10: invalid start byte"


def test_missing_and_unreadable_paths_fail_as_open_does(qp, tmp_path):
    for path in (str(tmp_path / "absent.txt"), str(tmp_path), "bad\0name"):
        with pytest.raises(Exception) as native:
            qp.read_residual_history(path)
        with pytest.raises(Exception) as reference:
            log_reference.read_residual_history(path)
        assert (type(native.value), str(native.value)) == (type(reference.value), str(reference.value))


def test_a_pipe_reads_like_a_file(qp, tmp_path):
    import os
    import threading

    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    data = b"".join(b"CM: %d\n" % i for i in range(5000))

    def feed():
        with open(fifo, "wb") as handle:
            for at in range(0, len(data), 1000):
                handle.write(data[at:at + 1000])
                handle.flush()

    # A daemon: should the reader never open the pipe, the blocked writer must not keep the process alive.
    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    assert qp.read_force_history(fifo)[2] == [float(i) for i in range(5000)]
    writer.join(timeout=30)
    assert not writer.is_alive()
