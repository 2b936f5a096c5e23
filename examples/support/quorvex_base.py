"""A stand-in for the platform's `quorvex_base`: just the two history functions the plots use.

The history file is JSON: a list of records, one per major iteration, each
{"design_variables": {name: value}, "objectives": {...}, "constraints": {...}} with a value
being a number, a list of numbers (a vector variable) or null. The scaling report only has
to exist: the values in the history file are already physical.
"""

import json


def read_opt_hst(hist_path, scaling_report_path):
    """Return the records of the history file, in iteration order."""
    with open(hist_path, encoding="utf-8") as handle:
        return json.load(handle)


def extract_opt_hst_data(records, variables):
    """One sample per record: {"iteration": i, key: value, ...} for each requested variable.

    A variable is {"key", "source", "name"} and, for one component of a vector, "index";
    a value the record does not hold is None.
    """
    samples = []
    for iteration, record in enumerate(records):
        sample = {"iteration": iteration}
        for variable in variables:
            value = record[variable["source"]].get(variable["name"])
            if "index" in variable and value is not None:
                index = variable["index"]
                value = value[index] if index < len(value) else None
            sample[variable["key"]] = value
        samples.append(sample)
    return samples
