"""Native float text and table writing against the interpreter doing the same work."""

import os
import random
import tempfile

import quorvex_plot as qp
from timing import machine_load, same_files, side_by_side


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
                for row in rows:
                    handle.write(" ".join(str(v) for v in row) + "\n")
            return python_path

        for label, native, python in [
            ("float text, 10^6 doubles", native_floats, python_floats),
            ("write_dat_table, 10^6 rows x 4", native_table, python_table),
        ]:
            load = machine_load()
            timing = side_by_side(3, native, python, same=same_files)
            print(f"{label} (identical files): native {timing.first:.3f} s, Python {timing.second:.3f} s, "
                  f"Python/native {timing.ratios()}; {load}, after: {machine_load()}")


if __name__ == "__main__":
    main()
