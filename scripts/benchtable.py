#!/usr/bin/env python3
"""The table of scripts/bench: generates the models, converts each one
several times, runs bench_stages on it and prints sizes, times and memory.
Standard library only; called by scripts/bench after the Release build."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

STAGES = [
    ("read", "read"),
    ("smooth+split", "smooth and split"),
    ("weld+clean", "weld and clean"),
    ("strips", "strips"),
    ("layout", "vertex layout"),
    ("polyhedron", "polyhedron"),
    ("edges", "edges"),
    ("axis+pivot", "axis and pivot"),
    ("doc-tree", "document tree"),
    ("binary-stream", "binary stream"),
    ("sha1", "SHA-1"),
    ("compression", "compression"),
    ("encipherment", "encipherment"),
    ("write", "write"),
]

MB = 1e6


def label(quads):
    if quads >= 1000000 and quads % 1000000 == 0:
        return "%dM" % (quads // 1000000)
    if quads >= 1000 and quads % 1000 == 0:
        return "%dk" % (quads // 1000)
    return str(quads)


def generate(build, folder, quads, seed):
    path = os.path.join(folder, "q%d.mqo" % quads)
    out = subprocess.run(
        [os.path.join(build, "mqogen"), path, "--quads", str(quads), "--tris-fraction", "0.1",
         "--objects", "16", "--materials", "8", "--seed", str(seed)],
        check=True, capture_output=True, text=True).stdout
    # "NAME: 16 objects, 8 materials, V vertices, F faces (Q quads, T triangles)"
    faces = int(out.split(" faces")[0].rsplit(" ", 1)[1])
    return path, faces


def convert(build, folder, name):
    """One converter run: (wall seconds, peak RSS in bytes)."""
    exe = os.path.join(build, "tr5-mqo-to-tgc")
    with open(os.devnull, "rb") as stdin, open(os.path.join(folder, name + ".console"), "wb") as stdout:
        start = time.perf_counter()
        child = subprocess.Popen([exe, name, "1"], cwd=folder, stdin=stdin, stdout=stdout)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("benchtable: the converter failed on %s (status %d)" % (name, child.returncode))
    return wall, usage.ru_maxrss * 1024


def stages(build, folder, mqo, runs):
    """bench_stages, once per run in a fresh process (as every conversion is:
    a second run in the same process would find its memory already mapped);
    the median of each figure."""
    out = os.path.join(folder, "stages.tgc")
    samples = {}
    for _ in range(runs):
        text = subprocess.run([os.path.join(build, "bench_stages"), mqo, "--out", out],
                              check=True, capture_output=True, text=True).stdout
        for line in text.splitlines():
            kind, key, value = line.split()
            samples.setdefault(kind, {}).setdefault(key, []).append(float(value))
    result = {kind: {key: statistics.median(v) for key, v in keys.items()} for kind, keys in samples.items()}
    return result, out


def samefile(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            p, q = x.read(1 << 20), y.read(1 << 20)
            if p != q:
                return False
            if not p:
                return True


def table(rows, header, align):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    def line(r):
        cells = []
        for i, c in enumerate(r):
            cells.append(str(c).ljust(widths[i]) if align[i] == "l" else str(c).rjust(widths[i]))
        return "| " + " | ".join(cells) + " |"
    print(line(header))
    print("|" + "|".join((":" if align[i] == "l" else "-") + "-" * widths[i] + (":" if align[i] == "r" else "-")
                         for i in range(len(header))) + "|")
    for r in rows:
        print(line(r))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-release")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--sizes", default="10000 100000 1000000")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    sizes = [int(s) for s in a.sizes.split()]

    scratch = tempfile.mkdtemp(prefix="tmbench.", dir=os.environ.get("TMPDIR") or "/tmp")
    results = []
    try:
        for quads in sizes:
            mqo, faces = generate(build, scratch, quads, a.seed)
            name = os.path.splitext(os.path.basename(mqo))[0]
            print("benchtable: %s quads: %d faces, converting %d times" % (label(quads), faces, a.runs),
                  file=sys.stderr, flush=True)
            walls, rss = [], []
            for _ in range(a.runs):
                w, r = convert(build, scratch, name)
                walls.append(w)
                rss.append(r)
            tgc = os.path.join(scratch, name + ".tgc")
            st, stagesout = stages(build, scratch, mqo, a.runs)
            results.append({
                "label": label(quads), "faces": faces, "input": os.path.getsize(mqo),
                "output": os.path.getsize(tgc), "wall": statistics.median(walls), "rss": max(rss),
                "stream": st["size"]["stream"], "stages": st["stage"], "same": samefile(tgc, stagesout),
            })
            for f in (mqo, tgc, stagesout):
                os.remove(f)
    finally:
        if a.keep:
            print("benchtable: scratch folder kept: %s" % scratch, file=sys.stderr)
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    print()
    print("Converter (median of %d runs; peak RSS the largest of them):" % a.runs)
    print()
    table([[r["label"], r["faces"], "%.1f" % (r["input"] / MB), "%.1f" % (r["stream"] / MB),
            "%.1f" % (r["output"] / MB), "%.2f" % r["wall"], "%.0f" % (r["rss"] / MB),
            "%.2f" % (r["rss"] / r["stream"]) if r["stream"] else "-"] for r in results],
          ["model", "faces", "input MB", "stream P MB", "output MB", "wall s", "peak RSS MB", "RSS / P"],
          "lrrrrrrr")
    print()
    print("Stages (bench_stages, seconds, median of %d runs):" % a.runs)
    print()
    header = ["stage"] + [r["label"] for r in results]
    pair = None
    if len(results) >= 2:
        small, big = results[-2], results[-1]
        pair = (small, big)
        header += ["%s / %s" % (big["label"], small["label"]), "per face"]
    rows = []
    for key, text in STAGES + [("total", "all stages")]:
        row = [text] + ["%.3f" % r["stages"].get(key, 0.0) for r in results]
        if pair:
            s, b = pair[0]["stages"].get(key, 0.0), pair[1]["stages"].get(key, 0.0)
            growth = b / s if s > 0 else float("nan")
            row += ["%.1f" % growth, "%.2f" % (growth / (pair[1]["faces"] / pair[0]["faces"]))]
        rows.append(row)
    table(rows, header, "l" + "r" * (len(header) - 1))
    if pair:
        print()
        print("per face: the growth divided by the growth of the face count (%.2f); 1.00 is linear"
              % (pair[1]["faces"] / pair[0]["faces"]))

    big = results[-1]
    comp = big["stages"].get("compression", 0.0)
    if comp > 0:
        rest = sum(v for k, v in big["stages"].items() if k not in ("compression", "total"))
        print()
        print("%s model: wall / compression = %.2f / %.2f = %.3f (converter wall, median; compression in"
              " bench_stages, median)" % (big["label"], big["wall"], comp, big["wall"] / comp))
        print("%s model: in bench_stages, the stages other than compression take %.2f s = %.1f %% of the compression"
              " (all stages / compression = %.3f)" % (big["label"], rest, 100 * rest / comp, (comp + rest) / comp))
    if not all(r["same"] for r in results):
        print("WARNING: bench_stages wrote a document that differs from the converter's", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
