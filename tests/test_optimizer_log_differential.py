"""The native optimiser-log reader against the regular expressions it follows: equal results, equal errors."""

import random

import pytest

import log_reference
from log_reference import outcome

IPOPT_WORDS = ["iter", "objective", "inf_pr", "inf_du", "lg(mu)", "||d||", "lg(rg)", "alpha_du", "alpha_pr", "ls"]
SNOPT_WORDS = ["Major", "Minors", "Step", "nCon", "Feasible", "Optimal", "MeritFunction", "nS", "Penalty"]
# White space for \s (Unicode's included), and characters that are not.
GAPS = [" ", " ", "  ", "   ", "\t", "\n", "\r\n", "\r", "\x0b", "\x0c", "\x1c", "\x85", "\xa0", "\u2003", "\u3000",
        "\u2028"]
NOT_GAPS = ["\u200b", "\ufeff", "_", ""]
NUMBERS = ["0", "7", "116", "007", "1.0", "-2.5e-03", "3.00e+00", "0.00e+00", "-0.0", "1e-16", "9.9e-17", "1.5e-16",
           "1E+03", "+4.", ".5", "1e999", "-1e999", "1e-400", "12345678901234567890", "\u0663", "\uff11\uff12",
           "\u0661.\u0665e-\u0662", "\u00b2", "-", "e", "E+", "1.2.3", "1e5e5", "+-1", "."]
SUFFIXES = ["", "", "", "r", "f", "h", "w", "(", ")", "\u00b5", "x"]
BAD_BYTES = [b"\xff", b"\x80", b"\xc3", b"\xe2\x82", b"\xed\xa0\x80", b"\xf0\x9f\x98", b"\xc0\xaf"]


def token(rng):
    if rng.random() < 0.7:
        return repr(rng.uniform(-1, 10) * 10 ** rng.randint(-20, 5)) if rng.random() < 0.5 else f"{rng.random():.2e}"
    return rng.choice(NUMBERS) + rng.choice(SUFFIXES)


def gap(rng):
    pick = rng.random()
    if pick < 0.8:
        return rng.choice([" ", "  ", "   "])
    return rng.choice(GAPS + NOT_GAPS)


def row(rng):
    words = [str(rng.randint(0, 300)) + rng.choice(SUFFIXES)] + [token(rng) for _ in range(rng.randint(0, 9))]
    if rng.random() < 0.3:  # SNOPT's bracketed values and flags
        at = rng.randrange(len(words))
        words[at] = f"({words[at]})"
    return rng.choice(["", " ", "   ", "\t"]) + "".join(word + gap(rng) for word in words)


def header(rng):
    words = list(rng.choice([IPOPT_WORDS, SNOPT_WORDS]))
    if rng.random() < 0.2:  # a header the expressions do not take
        at = rng.randrange(len(words))
        words[at] = rng.choice([words[at].upper(), words[at].lower(), words[at] + "x", "x" + words[at]])
    return rng.choice(["", " ", "\n", " \u3000"]) + "".join(word + gap(rng) for word in words)


def generated_log(rng):
    lines = []
    for _ in range(rng.randint(0, 120)):
        pick = rng.random()
        if pick < 0.08:
            lines.append(header(rng))
        elif pick < 0.85:
            lines.append(row(rng))
        else:
            lines.append(rng.choice(["", "   ", "\t\x0c", "EXIT: Optimal Solution Found.", "Major iterations 5",
                                     "Number of Iterations....: 12"]))
    data = "".join(line + rng.choice(["\n", "\n", "\r\n", "\r", ""]) for line in lines).encode("utf-8")
    for _ in range(rng.choice([0, 0, 1, 5])):
        at = rng.randint(0, len(data))
        data = data[:at] + rng.choice(BAD_BYTES) + data[at:]
    return data


def ipopt_log(rng, iterations):
    """IPOPT's console output: banner, a header every ten rows, restoration rows, the closing statistics."""
    out = ["", "*" * 78, "This program contains Ipopt, a library for large-scale nonlinear optimization.", "*" * 78,
           "", "This is Ipopt version 3.14.12, running with linear solver MUMPS 5.5.1.", "",
           "Number of nonzeros in equality constraint Jacobian...:       24", "Total number of variables............................:        8",
           ""]
    for it in range(iterations):
        if it % 10 == 0:
            out.append("iter    objective    inf_pr   inf_du lg(mu)  ||d||  lg(rg) alpha_du alpha_pr  ls")
        mark = "r" if iterations // 3 < it < iterations // 3 + 4 else " "
        inf_pr = 0.0 if rng.random() < 0.1 else rng.uniform(0, 1) * 10 ** -rng.randint(0, 20)
        out.append(f"{it:4d}{mark} {rng.uniform(-1, 1) * 10 ** rng.randint(-3, 3):.7e} {inf_pr:.2e} "
                   f"{rng.uniform(0, 1) * 10 ** -rng.randint(0, 18):.2e} {rng.uniform(-11, 0):5.1f} "
                   f"{rng.random():.2e} {rng.choice(['  -', '2.0', ' - '])} {rng.random():.2e} "
                   f"{rng.random():.2e}{rng.choice('fhFHw')} {rng.randint(1, 9):2d}")
    out += ["", f"Number of Iterations....: {iterations - 1}", "", "                                   (scaled)"
            "                 (unscaled)", "Objective...............:   1.2345678901234567e-02    1.2345678901234567e-02",
            "Constraint violation....:   0.0000000000000000e+00    0.0000000000000000e+00", "",
            "Total seconds in IPOPT                               = 0.123", "", "EXIT: Optimal Solution Found."]
    return "\n".join(out) + "\n"


def snopt_log(rng, iterations):
    """SNOPT's summary file: banner, the major-iteration table with its bracketed values and flags, the exit."""
    out = [" ==============================", " S N O P T  7.7.7    (Feb 2021)", " ==============================",
           "", " SNMEMA EXIT 100 -- finished successfully", "", " Nonlinear constraints       8     Linear constraints"
           "          1", ""]
    for it in range(iterations):
        if it % 20 == 0:
            out.append("")
            out.append(" Major Minors     Step   nCon Feasible  Optimal  MeritFunction     nS Penalty")
        step = "" if it == 0 else f"{rng.choice([1.0, 0.5, 2.7e-1, 1.3e-3]):.1E}"
        feasible = f"{rng.random():.1E}"
        if rng.random() < 0.3:
            feasible = f"({feasible})"
        optimal = f"{rng.random() * 10 ** -rng.randint(0, 8):.1E}"
        out.append(f"{it:6d} {rng.randint(1, 40):6d} {step:>8} {it + 1:6d} {feasible:>9} {optimal:>8} "
                   f"{rng.uniform(-1, 1):14.7E} {rng.randint(0, 9):6d} {rng.random():.1E}{rng.choice(['', ' _', ' s', 'r'])}")
    out += ["", " SNOPTC EXIT   0 -- finished successfully", " SNOPTC INFO   1 -- optimality conditions satisfied",
            "", " Problem name                 opt", " No. of iterations                 240"]
    return "\n".join(out) + "\n"


def optimizer_outcome(qp, path):
    got, want = outcome(qp._read_optimizer_progress, path), outcome(log_reference.read_optimizer_progress, path)
    assert got == want, open(path, "rb").read()
    return want


@pytest.mark.parametrize("seed", range(6))
def test_generated_logs_read_like_the_expressions(qp, tmp_path, seed):
    rng = random.Random(seed)
    path = str(tmp_path / "opt.txt")
    kinds = set()
    for _ in range(150):
        with open(path, "wb") as handle:
            handle.write(generated_log(rng))
        result = optimizer_outcome(qp, path)
        kinds.add(result[1] if result[0] == "error" else ("rows" if result[2][0] else "empty"))
    # The generator reaches rows, logs without a table and bad numbers.
    assert {"rows", "empty", ValueError} <= kinds


@pytest.mark.parametrize("seed", range(4))
def test_realistic_logs_read_like_the_expressions(qp, tmp_path, seed):
    rng = random.Random(100 + seed)
    path = tmp_path / "opt.txt"
    for write in (ipopt_log, snopt_log):
        text = write(rng, rng.randint(1, 300))
        ending = rng.choice(["\n", "\r\n", "\r"])
        path.write_bytes(text.replace("\n", ending).encode("utf-8"))
        result = optimizer_outcome(qp, str(path))
        assert result[0] == "ok" and result[2][0]


# Cases the generators reach only by chance: the expressions' \s crossing line ends, a restoration row,
# the SNOPT step column tried with and without, digits beyond ASCII, numbers int() and float() refuse.
EDGE_LOGS = {
    "row after blank lines": b"iter objective inf_pr inf_du\n\n  \n\t 3 1.0 2.0 3.0\n",
    "row across lines": b"iter objective inf_pr inf_du\n 3\n 1.0\n\n 2.0\r\n 3.0",
    "restoration row": b"iter objective inf_pr inf_du\n 116r 1.0 2.0 3.0\n 117 1.0 2.0 3.0\n",
    "header after the rows": b" 1 1.0 2.0 3.0\n 2 1.0 2.0 3.0\niter objective inf_pr inf_du\n",
    "header only in the middle of a line": b"x iter objective inf_pr inf_du\n 1 1.0 2.0 3.0\n",
    "CR between header words": b"iter\robjective\r\ninf_pr inf_du\n 1 1.0 2.0 3.0\n",
    "dropped byte joins words": b"iter objective inf_\xffpr inf_du\n 1 1.0 2.0 3.0\n",
    "dropped byte between CR and LF": b"iter objective inf_pr inf_du\r\xff\n 1 1.0 2.0 3.0\r\xc3\n 2 1 2 3",
    "SNOPT with and without step": b" Major Minors Step nCon Feasible Optimal MeritFunction\n"
                                   b" 1 2 3 4 5 6 7\n 1 2 3 4 5 6\n 1 2 1.0 4 5 6\n 1 2 1.0 4 5 6 7 8\n",
    "SNOPT step that is no number": b" Major Minors Step nCon Feasible Optimal MeritFunction\n 1 2 - 4 5 6 7\n",
    "digits beyond ASCII": "iter objective inf_pr inf_du\n \u0663\u0664 \u0661 \u0662.\u0665 \uff13e\uff12\n"
                           " \u00b2 1 2 3\n".encode("utf-8"),
    "a bad number": b"iter objective inf_pr inf_du\n 1 1.0 2.0 3.0\n 2 1.0 1e+ 3.0\n",
    "the floor": b"iter objective inf_pr inf_du\n 1 1 0 -1\n 2 1 1e-16 9.99e-17\n 3 1 1e-999 -1e999\n",
    "an iteration number int() refuses": b"iter objective inf_pr inf_du\n " + b"9" * 5000 + b" 1 2 3\n",
    "a long iteration number": b"iter objective inf_pr inf_du\n " + b"1" * 40 + b" 1 2 3\n 1234567890123456789 1 2 3\n",
    "byte order mark": "\ufeffiter objective inf_pr inf_du\n\ufeff 1 1 2 3\n 2 1 2 3\n".encode("utf-8"),
    "unfinished character at the end": b"iter objective inf_pr inf_du\n 1 1 2 3\xe2\x82",
}


@pytest.mark.parametrize("name", EDGE_LOGS)
def test_edge_logs_read_like_the_expressions(qp, tmp_path, name):
    path = tmp_path / "opt.txt"
    path.write_bytes(EDGE_LOGS[name])
    optimizer_outcome(qp, str(path))
