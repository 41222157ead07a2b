#!/usr/bin/env python3
"""Makes the ratio table of scripts/bench.sh.

Usage: benchtable.py <build>/bench <program>...

For each program it reads <build>/bench/programs/<program>.bench (where its
rows file is), results/<program>.json (Google Benchmark's JSON output) or
results/<program>.why (why it did not run). A rows file has one row per line:

    path | ours | reference | measure | target

ours and reference are benchmark names as the program reports them
("BM_WaitCycle/1000"), or a benchmark's counter of nanoseconds per call,
"BM_Name[ours_ns]" (tests/support/paired_bench.h runs a path and its
reference in alternating blocks and reports both so); a counter whose name
ends in "_us", "_ms" or "_s" holds that unit instead; measure is
    time            real time per iteration; ratio = ours / reference
    rate            bytes/s, else items/s, else iterations/s; ratio = ours / reference
    counter:NAME    the user counter NAME; ratio = ours / reference
and target is ">= X", "<= X" or "-" (none). The median of the repetitions
counts. The table goes to standard output, results.md and results.json.
"""
import json
import os
import statistics
import sys

TIME_TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# Counters named after their unit ("ours_p99_ms"); unnamed ones are nanoseconds.
COUNTER_SUFFIX_TO_NS = {"us": 1e3, "ms": 1e6, "s": 1e9}


def read_registration(path):
    reg = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key:
                reg[key] = value
    return reg


def read_rows(path):
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [x.strip() for x in line.split("|")]
            if len(fields) != 5:
                rows.append({"path": f"{os.path.basename(path)} line {number}",
                             "error": "a row needs 5 fields separated by |"})
                continue
            path_, ours, ref, measure, target = fields
            rows.append({"path": path_, "ours": ours, "reference": ref,
                         "measure": measure, "target": target})
    return rows


def format_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def format_rate(value, unit):
    for prefix, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if value >= scale:
            return f"{value / scale:.3g} {prefix}{unit}"
    return f"{value:.3g} {unit}"


def base_name(run_name):
    """The name a rows file uses: without what the program set about the run
    ("BM_Post/real_time", "BM_Login/iterations:30/manual_time")."""
    parts = run_name.split("/")
    return "/".join(p for p in parts[:1] + [p for p in parts[1:]
                                            if ":" not in p and p not in ("real_time", "manual_time")])


class Results:
    """One program's runs, by benchmark name."""

    def __init__(self, path):
        with open(path) as f:
            data = json.load(f)
        self.runs = {}
        for b in data.get("benchmarks", []):
            self.runs.setdefault(base_name(b.get("run_name", b.get("name"))), []).append(b)

    def value(self, name, measure):
        """(value, text) of the median run of |name|; raises ValueError with why."""
        counter = None
        if name.endswith("]") and "[" in name:
            name, counter = name[:-1].split("[", 1)
        runs = self.runs.get(base_name(name))
        if not runs:
            raise ValueError(f"no result for {name}")
        errors = [r for r in runs if r.get("error_occurred")]
        if errors:
            raise ValueError(f"{name}: {errors[0].get('error_message', 'error')}")
        iterations = [r for r in runs if r.get("run_type") != "aggregate"]
        if counter:
            samples = [self._counter_ns(r, counter, measure) for r in iterations]
        else:
            samples = [self._measure(r, measure) for r in iterations]
        value = statistics.median(v for v, _ in samples)
        unit = samples[0][1]
        if unit == "time":
            return value, format_time(value)
        return value, format_rate(value, unit)

    @staticmethod
    def _counter_ns(run, counter, measure):
        if counter not in run:
            raise ValueError(f"{run.get('run_name')} has no counter {counter}")
        ns = run[counter] * COUNTER_SUFFIX_TO_NS.get(counter.rsplit("_", 1)[-1], 1.0)
        if measure == "time":
            return ns, "time"
        if measure == "rate":
            return 1e9 / ns, "/s"
        raise ValueError(f"a counter of nanoseconds is measured as time or rate, not {measure}")

    @staticmethod
    def _measure(run, measure):
        if measure == "time":
            return run["real_time"] * TIME_TO_NS[run.get("time_unit", "ns")], "time"
        if measure == "rate":
            if "bytes_per_second" in run:
                return run["bytes_per_second"], "B/s"
            if "items_per_second" in run:
                return run["items_per_second"], "/s"
            ns = run["real_time"] * TIME_TO_NS[run.get("time_unit", "ns")]
            return 1e9 / ns, "/s"
        if measure.startswith("counter:"):
            counter = measure[len("counter:"):]
            if counter not in run:
                raise ValueError(f"{run.get('run_name')} has no counter {counter}")
            return run[counter], " " + counter
        raise ValueError(f"unknown measure {measure}")


def check(ratio, target):
    if target in ("", "-"):
        return "no target"
    op, _, number = target.partition(" ")
    limit = float(number)
    if op == ">=":
        return "met" if ratio >= limit else "NOT MET"
    if op == "<=":
        return "met" if ratio <= limit else "NOT MET"
    return f"bad target {target}"


def table_rows(bench_dir, programs):
    out = []
    for program in programs:
        reg = read_registration(os.path.join(bench_dir, "programs", program + ".bench"))
        rows_file = reg.get("rows", "")
        if not os.path.exists(rows_file):
            out.append({"program": program, "path": program, "why": f"no rows file {rows_file}"})
            continue
        why_file = os.path.join(bench_dir, "results", program + ".why")
        json_file = os.path.join(bench_dir, "results", program + ".json")
        results, why = None, None
        if os.path.exists(why_file):
            why = open(why_file).read().strip()
        else:
            try:
                results = Results(json_file)
            except (OSError, ValueError) as e:
                why = f"no readable results: {e}"
        for row in read_rows(rows_file):
            entry = {"program": program, "path": row["path"], "target": row.get("target", "-")}
            if "error" in row:
                entry["why"] = row["error"]
            elif why:
                entry["why"] = why
            else:
                try:
                    ours, ours_text = results.value(row["ours"], row["measure"])
                    ref, ref_text = results.value(row["reference"], row["measure"])
                    entry.update(ours=ours, reference=ref, ours_text=ours_text,
                                 reference_text=ref_text,
                                 ratio=ours / ref if ref else float("inf"))
                    entry["met"] = check(entry["ratio"], entry["target"])
                except (ValueError, KeyError) as e:
                    entry["why"] = str(e)
            out.append(entry)
    return out


def cells(entry):
    if "why" in entry:
        return [entry["path"], entry["why"], "", "", entry.get("target", "-"), "not run"]
    return [entry["path"], entry["ours_text"], entry["reference_text"],
            f"{entry['ratio']:.3g}", entry["target"], entry["met"]]


HEADER = ["path", "ours", "reference", "ratio", "target", "met"]


def main():
    bench_dir, programs = sys.argv[1], sys.argv[2:]
    entries = table_rows(bench_dir, programs)
    lines = [cells(e) for e in entries]
    widths = [max(len(str(c)) for c in col) for col in zip(HEADER, *lines)]
    for line in [HEADER] + lines:
        print("  ".join(str(c).ljust(w) for c, w in zip(line, widths)).rstrip())
    with open(os.path.join(bench_dir, "results.md"), "w") as f:
        f.write("| " + " | ".join(HEADER) + " |\n|" + "---|" * len(HEADER) + "\n")
        for line in lines:
            f.write("| " + " | ".join(str(c).replace("|", "\\|") for c in line) + " |\n")
    with open(os.path.join(bench_dir, "results.json"), "w") as f:
        json.dump(entries, f, indent=2, ensure_ascii=False)
    print(f"\n(also in {bench_dir}/results.md and results.json)")


if __name__ == "__main__":
    main()
