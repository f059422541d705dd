"""Joins the Google Benchmark results and the Python benchmark rows into one Markdown table.

usage: bench_table.py CPP_JSON PYTHON_ROWS_JSONL
Each row: operation, our time, the reference measured in the same run, and reference/ours (above
1: ours is faster). C++ benchmarks pair by name: <X>Reference, or <X> with a "ref" argument
component, is the reference for <X>; the reference's label (state.SetLabel) names it in the row.
Both sides are medians of rounds that alternate ours and the reference: repetitions run in random
interleaved order in C++, bench_python.interleaved in Python.
"""

import datetime
import json
import os
import platform
import re
import sys


def seconds(value, unit):
    return value * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]


def pretty(t, unit="s"):
    if t is None:
        return "-"
    if unit == "bytes":
        return f"{t / 1e6:.3g} MB" if t >= 1e6 else f"{t / 1e3:.3g} kB"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if t >= scale:
            return f"{t / scale:.3g} {unit}"
    return f"{t / 1e-9:.3g} ns"


def ratio_text(r):
    """Three significant figures, so that a small ratio is not shown as 0.00x."""
    return f"{r:.3g}x" if r < 1000 else f"{r:,.0f}x"


def cpp_key(run_name):
    """(figure key, is_reference) of a benchmark run name."""
    parts = run_name.split("/")
    reference = "ref" in parts[1:]
    parts = [parts[0]] + [p for p in parts[1:] if p != "ref"]
    if parts[0].endswith("Reference"):
        parts[0] = parts[0][: -len("Reference")]
        reference = True
    key = "/".join(parts)
    return (key[3:] if key.startswith("BM_") else key), reference


def cpp_rows(path):
    if not os.path.exists(path):
        return [], []
    with open(path) as f:
        benchmarks = json.load(f).get("benchmarks", [])
    # Medians when the run repeated, else the single runs.
    medians = [b for b in benchmarks if b.get("aggregate_name") == "median"]
    chosen = medians or [b for b in benchmarks if b.get("run_type", "iteration") == "iteration"]
    ours, refs, labels, failed = {}, {}, {}, []
    for b in chosen:
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            failed.append(f"{name}: {b.get('error_message', 'error')}")
            continue
        key, is_ref = cpp_key(name)
        (refs if is_ref else ours)[key] = seconds(b["real_time"], b.get("time_unit", "ns"))
        if is_ref and b.get("label"):
            labels[key] = b["label"]
    # Interleaved repetitions come in random order: list them by name, numbers by value.
    def order(key):
        return [(0, int(p), "") if p.isdigit() else (1, 0, p) for p in re.split(r"[/:]", key)]

    rows = [(f"{key} (vs {labels[key]})" if key in labels else key, ours[key], refs.get(key))
            for key in sorted(ours, key=order)]
    rows += [(key + " (reference only)", None, refs[key])
             for key in sorted(refs, key=order) if key not in ours]
    return rows, failed


def python_sections(path):
    sections = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip():
                    r = json.loads(line)
                    sections.setdefault(r["section"], []).append(
                        (r["operation"], r["ours"], r["reference"], r.get("unit", "s")))
    return sections


def machine():
    cpu = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    system = platform.system()
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    memory = ""
    try:
        pages = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
        memory = f", {pages / 2**30:.0f} GiB"
    except (ValueError, OSError):
        pass
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    # Others' work on a shared machine moves absolute figures: the load over the run says how much.
    load = f"; load average {os.getloadavg()[0]:.1f} at the end"
    if os.environ.get("BENCH_LOAD_START"):
        load += f", {float(os.environ['BENCH_LOAD_START']):.1f} at the start"
    return (f"{cpu}, {os.cpu_count()} cores{memory}; {system}; Python {platform.python_version()}; "
            f"{when}{load}")


def main(cpp_json, python_rows):
    print(f"Machine: {machine()}\n")
    print("| operation | ours | reference | reference / ours |")
    print("|---|---:|---:|---:|")

    def emit(title, rows):
        print(f"| **{title}** | | | |")
        for name, ours, ref, *unit in rows:
            unit = unit[0] if unit else "s"
            ratio = ratio_text(ref / ours) if ours and ref else "-"
            print(f"| {name} | {pretty(ours, unit)} | {pretty(ref, unit)} | {ratio} |")

    rows, failed = cpp_rows(cpp_json)
    if rows:
        emit("C++ core, Google Benchmark medians of repetitions in random interleaved order "
             "(reference: the <X>Reference benchmark)", rows)
    for title, section_rows in python_sections(python_rows).items():
        emit(f"Python: {title}", section_rows)
    for line in failed:
        print(f"\nnot measured: {line}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
