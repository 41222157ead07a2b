#!/usr/bin/env python3
"""The bench table reads counters in the unit their names carry."""
import json
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
table = os.path.join(here, "..", "benchtable.py")

CASES = [
    # counter suffix, value, expected text
    ("ours_ns", 76.0, "76 ns"),
    ("ours_p99_ms", 76.0, "76 ms"),
    ("ours_p99_us", 76.0, "76 µs"),
    ("ours_s", 2.0, "2 s"),
]


def run_case(counter, value):
    with tempfile.TemporaryDirectory() as d:
        os.makedirs(os.path.join(d, "programs"))
        os.makedirs(os.path.join(d, "results"))
        rows = os.path.join(d, "p.rows")
        with open(rows, "w") as f:
            f.write(f"a path | BM_X[{counter}] | BM_X[reference_ns] | time | <= 1.1\n")
        with open(os.path.join(d, "programs", "p.bench"), "w") as f:
            f.write(f"program=/nonexistent\nrows={rows}\npeers=\nargs=\n")
        run = {"name": "BM_X", "run_name": "BM_X", "run_type": "iteration",
               counter: value, "reference_ns": 1e6, "real_time": 1, "time_unit": "ns"}
        with open(os.path.join(d, "results", "p.json"), "w") as f:
            json.dump({"benchmarks": [run]}, f)
        subprocess.run([sys.executable, table, d, "p"], check=True, capture_output=True)
        with open(os.path.join(d, "results.json")) as f:
            return json.load(f)[0]


failures = 0
for counter, value, text in CASES:
    entry = run_case(counter, value)
    if entry.get("ours_text") != text:
        print(f"FAIL {counter}={value}: got {entry.get('ours_text')!r}, want {text!r} ({entry})")
        failures += 1
    else:
        print(f"ok   {counter}={value} -> {text}")
sys.exit(1 if failures else 0)
