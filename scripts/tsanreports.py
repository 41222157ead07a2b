#!/usr/bin/env python3
"""Folds the ThreadSanitizer reports of verbose CTest logs into distinct ones.

Usage: tsanreports.py OUT.md LOG [LOG ...]

Each LOG is the output of one `ctest -V` run, whose lines carry the test's
number ("12: WARNING: ThreadSanitizer: ..."). A report is known by its kind
and the top frames of its first two stacks, so the same race seen by several
tests or runs counts once, with the tests and runs that showed it. OUT.md gets
one section per distinct report with its first full text. Prints a one-line
summary and exits 1 when any report was found.
"""
import re
import sys

LINE = re.compile(r"^(\d+): (.*)$")
START = re.compile(r"^\s*Start\s+(\d+): (\S+)")
# "    #0 netbase::Thread::Clear(...) net/base/thread.cc:244 (prog+0x1234)"
FRAME = re.compile(r"^\s+#(\d+) (.*?)(?: \(\S+\+0x[0-9a-f]+\))?$")
KIND = re.compile(r"WARNING: ThreadSanitizer: (.*?)(?: \(pid=\d+\))?$")
TOP_FRAMES = 2
# Frames that say nothing about which code took a lock or touched the memory:
# the sanitizer's interceptors, the standard library, and our lock wrappers.
OUTSIDE = ("libsanitizer", "/usr/include/", "<null>", "netbase::CriticalSection::Enter",
           "netbase::CritScope::CritScope", "sigs::multi_threaded_local::lock",
           "sigs::lock_block")


def frame_key(text):
    # Keep the function and the file, not the line: a change elsewhere in
    # the file must not make a known report look new.
    text = re.sub(r"\s+\S*?([^/\s]+\.(?:cc|h|cpp|c|hpp)):\d+(?::\d+)?$", r" \1", text)
    text = re.sub(r"\s+<null>$", "", text)
    return text.strip()


def reports_of(lines):
    """Yields (kind, key, text) for each report in one test's output."""
    report = None
    for line in lines:
        if report is None:
            m = KIND.search(line)
            if m:
                report = {"kind": m.group(1), "lines": [line], "stacks": [], "cur": None}
            continue
        report["lines"].append(line)
        if line.startswith("SUMMARY: ThreadSanitizer:"):
            stacks = [s[:TOP_FRAMES] for s in report["stacks"][:2]]
            key = report["kind"] + " | " + " || ".join(" < ".join(s) for s in stacks)
            yield report["kind"], key, "\n".join(report["lines"])
            report = None
            continue
        m = FRAME.match(line)
        if m:
            if m.group(1) == "0":
                report["stacks"].append([])
            if not any(s in m.group(2) for s in OUTSIDE):
                report["stacks"][-1].append(frame_key(m.group(2)))


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    out, logs = argv[1], argv[2:]
    found = {}  # key -> {"kind", "text", "tests": set, "runs": set, "count"}
    for run, path in enumerate(logs, 1):
        names, per_test = {}, {}
        with open(path, errors="replace") as f:
            for raw in f:
                raw = raw.rstrip("\n")
                m = START.search(raw)
                if m:
                    names[m.group(1)] = m.group(2)
                m = LINE.match(raw)
                if m:
                    per_test.setdefault(m.group(1), []).append(m.group(2))
        for number, lines in per_test.items():
            test = names.get(number, "#" + number)
            for kind, key, text in reports_of(lines):
                entry = found.setdefault(key, {"kind": kind, "text": text, "tests": set(),
                                               "runs": set(), "count": 0})
                entry["tests"].add(test)
                entry["runs"].add(run)
                entry["count"] += 1
    with open(out, "w") as f:
        f.write("# ThreadSanitizer reports\n\n")
        f.write("%d distinct reports in %d runs\n\n" % (len(found), len(logs)))
        for i, (key, e) in enumerate(sorted(found.items(), key=lambda kv: -kv[1]["count"]), 1):
            f.write("## %d. %s\n\n" % (i, e["kind"]))
            f.write("- key: `%s`\n" % key)
            f.write("- seen %d times, in runs %s\n" % (e["count"], sorted(e["runs"])))
            f.write("- tests: %s\n\n" % ", ".join(sorted(e["tests"])[:20]))
            f.write("```\n%s\n```\n\n" % e["text"])
    total = sum(e["count"] for e in found.values())
    print("tsan: %d distinct reports (%d in all) in %d runs; see %s" %
          (len(found), total, len(logs), out))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
