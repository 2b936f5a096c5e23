"""Native float text and table writing against the interpreter doing the same work, one thread on both sides."""

import os
import random
import tempfile

import quorvex_plot as qp
from timing import compare, faster, same_files


def main():
    rng = random.Random(1)
    values = [rng.uniform(-1e3, 1e3) * 10.0 ** rng.randint(-8, 8) for _ in range(1_000_000)]
    rows = [[i, values[i], values[-i], values[i // 2]] for i in range(1_000_000)]
    with tempfile.TemporaryDirectory() as tmp:
        native_path, python_path = os.path.join(tmp, "native.dat"), os.path.join(tmp, "python.dat")

        def native_floats():
            qp.write_dat_table(native_path, [], [values])
            return native_path

        def python_floats():
            with open(python_path, "w", encoding="utf-8") as handle:
                handle.write("# \n" + " ".join(map(repr, values)) + "\n")
            return python_path

        def native_table():
            qp.write_dat_table(native_path, ["iter", "a", "b", "c"], rows)
            return native_path

        def python_table():
            with open(python_path, "w", encoding="utf-8") as handle:
                handle.write("# iter a b c\n")
                handle.writelines(" ".join(map(str, row)) + "\n" for row in rows)
            return python_path

        for label, native, python in [
            ("float text, 10^6 doubles (identical files)", native_floats, python_floats),
            ("write_dat_table, 10^6 rows x 4 (identical files)", native_table, python_table),
        ]:
            compare(label, 3, native, python, faster(3), same_files, "plain Python")

if __name__ == "__main__":
    main()
