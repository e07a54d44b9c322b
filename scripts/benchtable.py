#!/usr/bin/env python3
"""The table of scripts/bench: generates the models, converts each one
several times with one job (-j 1) and with the default jobs (the hardware's
threads), runs bench_stages on it the same two ways and once more beside
zlib's one-call compress2, and prints sizes, times, speed-up and memory;
then the converter's timeline of the largest model (bench_stages --trace)
and one conversion of a mirrored one-object model with --mirrors apply.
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
    ("sealed-save", "sealed save (streamed)"),
]

# The sealed save's parts, timed alone after it (not in the total).
PARTS = [
    ("sha1", "part: SHA-1 alone"),
    ("compression", "part: compression alone"),
    ("encipherment", "part: encipherment alone"),
    ("write", "part: write alone"),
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


def mirrored(build, folder, quads, seed):
    """One object of about quads quads, marked mirrored on X (converted with
    --mirrors apply it is the whole object, twice the modelled half)."""
    half = os.path.join(folder, "half%d.mqo" % quads)
    subprocess.run(
        [os.path.join(build, "mqogen"), half, "--quads", str(quads), "--tris-fraction", "0.1",
         "--objects", "1", "--materials", "8", "--seed", str(seed)],
        check=True, capture_output=True)
    path = os.path.join(folder, "mirror%d.mqo" % quads)
    with open(half, "rb") as src, open(path, "wb") as out:
        for line in src:
            out.write(line)
            if line.startswith(b"Object "):
                out.write(b"\tmirror 1\n\tmirror_axis 1\n")
    os.remove(half)
    return path


def trace(build, folder, mqo, extra=()):
    """The converter's timeline (bench_stages --trace, default jobs)."""
    out = os.path.join(folder, "trace.tgc")
    text = subprocess.run([os.path.join(build, "bench_stages"), mqo, "--trace", "--out", out] + list(extra),
                          check=True, capture_output=True, text=True).stdout
    os.remove(out)
    return {line.split()[1]: float(line.split()[2]) for line in text.splitlines() if line.startswith("trace ")}


def converterjobs(build, folder):
    """True when the converter takes -j N (its --help names --jobs)."""
    exe = os.path.join(build, "tr5-mqo-to-tgc")
    with open(os.devnull, "rb") as stdin:
        text = subprocess.run([exe, "--help"], cwd=folder, stdin=stdin, capture_output=True).stdout
    return b"--jobs" in text


def measured(command, folder, stdout):
    """One child process: (wall seconds, peak RSS in bytes)."""
    with open(os.devnull, "rb") as stdin:
        start = time.perf_counter()
        child = subprocess.Popen(command, cwd=folder, stdin=stdin, stdout=stdout)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("benchtable: %s failed (status %d)" % (" ".join(command), code))
    return wall, usage.ru_maxrss * 1024


def convert(build, folder, name, jobs, cli):
    """One converter run with the given jobs (None: the default). Without -j
    on the converter's command line, a run with one job is bench_stages's
    (the same work with the log off), which the table marks."""
    exe = os.path.join(build, "tr5-mqo-to-tgc")
    with open(os.path.join(folder, name + ".console"), "wb") as stdout:
        if jobs is None:
            return measured([exe, name, "1"], folder, stdout)
        if cli:
            return measured([exe, "-j", str(jobs), name, "1"], folder, stdout)
        out = os.path.join(folder, name + ".j%d.tgc" % jobs)
        result = measured([os.path.join(build, "bench_stages"), name + ".mqo", "--jobs", str(jobs), "--out", out],
                          folder, stdout)
        os.remove(out)
        return result


def stages(build, folder, mqo, runs, jobs, compare=False, extra=()):
    """bench_stages, once per run in a fresh process (as every conversion is:
    a second run in the same process would find its memory already mapped);
    the median of each figure. jobs None: the default."""
    out = os.path.join(folder, "stages.tgc")
    samples = {}
    command = [os.path.join(build, "bench_stages"), mqo, "--out", out]
    if jobs is not None:
        command += ["--jobs", str(jobs)]
    if compare:
        command += ["--compare"]
    command += list(extra)
    for _ in range(runs):
        text = subprocess.run(command, check=True, capture_output=True, text=True).stdout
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
    ap.add_argument("--mirror", type=int, default=500000,
                    help="quads of the mirrored one-object model (--mirrors apply); 0: none")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    sizes = [int(s) for s in a.sizes.split()]

    scratch = tempfile.mkdtemp(prefix="tmbench.", dir=os.environ.get("TMPDIR") or "/tmp")
    results = []
    try:
        cli = converterjobs(build, scratch)
        for quads in sizes:
            mqo, faces = generate(build, scratch, quads, a.seed)
            name = os.path.splitext(os.path.basename(mqo))[0]
            print("benchtable: %s quads: %d faces, converting %d times with -j 1 and the default jobs"
                  % (label(quads), faces, a.runs), file=sys.stderr, flush=True)
            r = {"label": label(quads), "faces": faces, "input": os.path.getsize(mqo)}
            for key, jobs in (("one", 1), ("all", None)):
                walls, rss = [], []
                for _ in range(a.runs):
                    w, m = convert(build, scratch, name, jobs, cli)
                    walls.append(w)
                    rss.append(m)
                r["wall " + key] = statistics.median(walls)
                r["rss " + key] = max(rss)
            tgc = os.path.join(scratch, name + ".tgc")
            r["output"] = os.path.getsize(tgc)
            st1, _ = stages(build, scratch, mqo, a.runs, 1)
            stn, stagesout = stages(build, scratch, mqo, a.runs, None)
            r["same"] = samefile(tgc, stagesout)
            cmp, _ = stages(build, scratch, mqo, 1, None, compare=True)
            r.update({"stream": stn["size"]["stream"], "zlib": stn["size"]["zlib"],
                      "compress2": cmp["size"]["compress2"], "compress2 s": cmp["stage"]["compress2"],
                      "stages one": st1["stage"], "stages all": stn["stage"], "jobs": int(stn["jobs"]["jobs"]),
                      "parts one": st1.get("part", {}), "parts all": stn.get("part", {})})
            if quads == sizes[-1]:
                r["trace"] = trace(build, scratch, mqo)
            results.append(r)
            for f in (mqo, tgc, stagesout):
                os.remove(f)
        mirror = None
        if a.mirror > 0:
            mqo = mirrored(build, scratch, a.mirror, a.seed)
            name = os.path.splitext(os.path.basename(mqo))[0]
            print("benchtable: a %s-quad object mirrored on X, converted with --mirrors apply"
                  % label(a.mirror), file=sys.stderr, flush=True)
            exe = os.path.join(build, "tr5-mqo-to-tgc")
            with open(os.path.join(scratch, name + ".console"), "wb") as stdout:
                wall, rss = measured([exe, "--mirrors", "apply", name, "1"], scratch, stdout)
            st, out = stages(build, scratch, mqo, 1, None, extra=["--mirrors", "apply"])
            mirror = {"label": label(a.mirror), "wall": wall, "rss": rss, "stream": st["size"]["stream"]}
            for f in (mqo, os.path.join(scratch, name + ".tgc"), out):
                if os.path.exists(f):
                    os.remove(f)
    finally:
        if a.keep:
            print("benchtable: scratch folder kept: %s" % scratch, file=sys.stderr)
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    jobs = results[0]["jobs"] if results else 0
    print()
    print("Converter, -j 1 and the default (%d jobs); median of %d runs, peak RSS the largest of them%s:"
          % (jobs, a.runs, "" if cli else "; * -j 1 by bench_stages, as the converter has no -j yet"))
    print()
    star = "" if cli else "*"
    table([[r["label"], r["faces"], "%.1f" % (r["input"] / MB), "%.1f" % (r["stream"] / MB),
            "%.1f" % (r["output"] / MB), "%.2f%s" % (r["wall one"], star), "%.2f" % r["wall all"],
            "%.1f" % (r["wall one"] / r["wall all"]), "%.0f%s" % (r["rss one"] / MB, star),
            "%.0f" % (r["rss all"] / MB),
            "%.2f" % (max(r["rss one"], r["rss all"]) / r["stream"]) if r["stream"] else "-"] for r in results],
          ["model", "faces", "input MB", "stream P MB", "output MB", "wall -j 1 s", "wall s", "speed-up",
           "RSS -j 1 MB", "RSS MB", "RSS / P"],
          "lrrrrrrrrrr")
    print()
    print("Compression of the same stream: the converter's chunked level 9 against zlib's compress2 level 9"
          " (one bench_stages run):")
    print()
    table([[r["label"], "%d" % r["zlib"], "%d" % r["compress2"], "%+.3f %%" % (100 * (r["zlib"] / r["compress2"] - 1)),
            "%.2f" % r["compress2 s"], "%.3f" % (r["wall all"] / r["compress2 s"]) if r["compress2 s"] else "-"]
           for r in results],
          ["model", "zlib stream bytes", "compress2 bytes", "size vs compress2", "compress2 s", "wall / compress2"],
          "lrrrrr")
    print()
    print("Stages (bench_stages, seconds, median of %d runs; default jobs unless -j 1 is named):" % a.runs)
    print()
    header = ["stage"] + [r["label"] for r in results]
    big = results[-1] if results else None
    if big:
        header += ["%s -j 1" % big["label"]]
    pair = None
    if len(results) >= 2:
        small = results[-2]
        pair = (small, big)
        header += ["%s / %s" % (big["label"], small["label"]), "per face"]
    rows = []
    kinds = [("stages", key, text) for key, text in STAGES + [("total", "all stages")]]
    kinds += [("parts", key, text) for key, text in PARTS]
    for kind, key, text in kinds:
        row = [text] + ["%.3f" % r[kind + " all"].get(key, 0.0) for r in results]
        if big:
            row += ["%.3f" % big[kind + " one"].get(key, 0.0)]
        if pair:
            s, b = pair[0][kind + " all"].get(key, 0.0), pair[1][kind + " all"].get(key, 0.0)
            growth = b / s if s > 0 else float("nan")
            row += ["%.1f" % growth, "%.2f" % (growth / (pair[1]["faces"] / pair[0]["faces"]))]
        rows.append(row)
    table(rows, header, "l" + "r" * (len(header) - 1))
    if pair:
        print()
        print("per face: the growth divided by the growth of the face count (%.2f); 1.00 is linear"
              % (pair[1]["faces"] / pair[0]["faces"]))

    if mirror:
        print()
        print("A %s-quad object mirrored on X (--mirrors apply, default jobs): wall %.2f s, peak RSS %.0f MB, "
              "stream P %.1f MB, RSS / P %.2f" % (mirror["label"], mirror["wall"], mirror["rss"] / MB,
                                                  mirror["stream"] / MB, mirror["rss"] / mirror["stream"]))
    if big and big.get("trace"):
        t = big["trace"]
        print()
        print("%s model: the converter's timeline (seconds from the start, default jobs): read %.2f, objects %.2f, "
              "compressed %.2f, committed %.2f, total %.2f"
              % (big["label"], t.get("read", -1), t.get("objects", -1), t.get("compressed", -1),
                 t.get("committed", -1), t.get("total", -1)))
    if big:
        st = big["stages all"]
        top = max((k for k, _ in STAGES), key=lambda k: st.get(k, 0.0))
        names = dict(STAGES)
        print()
        print("%s model: the largest stage with the default jobs is %s (%.2f s of %.2f s)"
              % (big["label"], names[top], st.get(top, 0.0), st.get("total", 0.0)))
        print("%s model: speed-up of the converter %.2f / %.2f = %.1f; wall / compress2 alone = %.3f"
              % (big["label"], big["wall one"], big["wall all"], big["wall one"] / big["wall all"],
                 big["wall all"] / big["compress2 s"] if big["compress2 s"] else float("nan")))
    if not all(r["same"] for r in results):
        print("WARNING: bench_stages wrote a document that differs from the converter's", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
