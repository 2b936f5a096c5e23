"""Native float text and table writing against the interpreter doing the same work."""

import os
import random
import tempfile

import quorvex_plot as qp
from timing import best_of


def main():
    rng = random.Random(1)
    values = [rng.uniform(-1e3, 1e3) * 10.0 ** rng.randint(-8, 8) for _ in range(1_000_000)]
    rows = [[i, values[i], values[-i], values[i // 2]] for i in range(1_000_000)]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "t.dat")

        def native_floats():
            qp.write_dat_table(path, [], [values])

        def python_floats():
            with open(path, "w", encoding="utf-8") as handle:
                handle.write("# \n" + " ".join(map(repr, values)) + "\n")

        def native_table():
            qp.write_dat_table(path, ["iter", "a", "b", "c"], rows)

        def python_table():
            with open(path, "w", encoding="utf-8") as handle:
                handle.write("# iter a b c\n")
                for row in rows:
                    handle.write(" ".join(str(v) for v in row) + "\n")

        for label, native, python in [
            ("float text, 10^6 doubles", native_floats, python_floats),
            ("write_dat_table, 10^6 rows x 4", native_table, python_table),
        ]:
            t_native, t_python = best_of(3, native)[0], best_of(3, python)[0]
            print(f"{label}: native {t_native:.3f} s, Python {t_python:.3f} s, ratio {t_python / t_native:.1f}x")


if __name__ == "__main__":
    main()
