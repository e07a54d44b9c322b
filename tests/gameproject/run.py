#!/usr/bin/env python3
"""The installed package in a game's build (CMakeLists.txt beside this file).

run.py BUILD REPOSITORY GENERATOR: installs BUILD into a fresh prefix, lays
out a game with the repository's corpus models (some in a folder of their
own, two sharing one texture) and builds it with GENERATOR ("Ninja" or "Unix
Makefiles") from that prefix: the first build converts every model; a second
converts none; touching one model converts it alone; touching a texture
converts only the models that use it; removing a document converts it again;
with GAME_STRICT a model with errors fails the build and is named. Prints the
time of the full build against the sum of the single conversions.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

build, repository, generator = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def png(rgb):
    """A 2 x 2 PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def cmake(*arguments, fail=False):
    run = subprocess.run(["cmake", *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if (run.returncode != 0) != fail:
        print(run.stdout)
        raise SystemExit("cmake %s: exit status %d" % (" ".join(arguments), run.returncode))
    return run.stdout


scratch = tempfile.mkdtemp(prefix="tmgame.")
try:
    prefix = os.path.join(scratch, "prefix")
    cmake("--install", build, "--prefix", prefix)
    converter = os.path.join(prefix, "bin", "tr5-mqo-to-tgc")

    # The game: the corpus models, the rail car and the screen door in
    # cars/ with their images beside them, the box twice in props/ sharing
    # textures/box_color.png.
    game = os.path.join(scratch, "game source ゲーム")
    os.makedirs(os.path.join(game, "cars"))
    os.makedirs(os.path.join(game, "props", "textures"))
    shutil.copy(os.path.join(repository, "tests", "gameproject", "CMakeLists.txt"), game)
    corpus = os.path.join(repository, "tests", "corpus")
    models = []
    for name in sorted(os.listdir(corpus)):
        if not name.endswith(".mqo"):
            continue
        folder = "cars" if name.startswith(("railcar", "screendoor")) else ""
        shutil.copy(os.path.join(corpus, name), os.path.join(game, folder))
        models.append(os.path.join(folder, name).replace(os.sep, "/"))
    for name in ("YHkit_b_Tc", "parts", "alpha", "steker", "parts_tc", "ATS_PANEL", "ATS_PANEL_text", "black",
                 "YRgate"):
        with open(os.path.join(game, "cars", name + ".png"), "wb") as f:
            f.write(png((200, 40, len(name))))
    for name in ("box", "crate"):
        shutil.copy(os.path.join(repository, "examples", "box.mqo"), os.path.join(game, "props", name + ".mqo"))
        models.append("props/%s.mqo" % name)
    with open(os.path.join(game, "props", "textures", "box_color.png"), "wb") as f:
        f.write(png((10, 200, 30)))
    with open(os.path.join(game, "props", "textures", "box_normal.png"), "wb") as f:
        f.write(png((128, 128, 255)))

    out = os.path.join(scratch, "game build")
    cmake("-S", game, "-B", out, "-G", generator, "-DCMAKE_PREFIX_PATH=" + prefix,
          "-DGAME_MODELS=" + ";".join(models))
    jobs = str(os.cpu_count() or 2)

    def document(model):
        return os.path.join(out, "assets", os.path.splitext(model)[0] + ".tgc")

    def stamps():
        return {m: os.stat(document(m)).st_mtime_ns if os.path.exists(document(m)) else None for m in models}

    def rebuild(what):
        before = stamps()
        time.sleep(0.02)
        cmake("--build", out, "-j", jobs)
        after = stamps()
        return sorted(m for m in models if after[m] != before[m] or after[m] is None)

    start = time.monotonic()
    cmake("--build", out, "-j", jobs)
    whole = time.monotonic() - start
    for m in models:
        base = os.path.join(out, "assets", os.path.splitext(m)[0])
        for extension in (".tgc", ".log", ".json", ".d"):
            check(os.path.isfile(base + extension), "%s: %s%s is written" % (generator, m, extension))
    for name in ("parts.png", "YRgate.png", "box_color.png", "box_normal.png"):
        check(os.path.isfile(os.path.join(out, "textures", name)), "%s: textures/%s is collected" % (generator, name))

    check(rebuild("nothing") == [], "%s: a second build converts nothing" % generator)
    os.utime(os.path.join(game, "cars", "screendoor_dbls_matex2.mqo"))
    check(rebuild("model") == ["cars/screendoor_dbls_matex2.mqo"],
          "%s: touching one model converts it alone" % generator)
    os.utime(os.path.join(game, "props", "textures", "box_color.png"))
    check(rebuild("texture") == ["props/box.mqo", "props/crate.mqo"],
          "%s: touching a texture converts the models that use it" % generator)
    os.utime(os.path.join(game, "props", "textures", "box_normal.png"))
    check(rebuild("normal map") == ["props/box.mqo", "props/crate.mqo"],
          "%s: touching a normal map converts the models that use it" % generator)
    os.remove(document("empty_document.mqo"))
    check(rebuild("removed") == ["empty_document.mqo"], "%s: a removed document is converted again" % generator)
    check(rebuild("nothing") == [], "%s: then nothing is left to convert" % generator)

    # The same conversions one after the other, as a script without the
    # build would run them.
    start = time.monotonic()
    single = os.path.join(scratch, "single")
    os.makedirs(single)
    for m in models:
        subprocess.run([converter, "--no-wait", "-j", "1", "--log", os.path.join(single, "tm.log"), "-o",
                        os.path.join(single, "m.tgc"), os.path.join(game, m)], stdout=subprocess.DEVNULL, check=True)
    singles = time.monotonic() - start
    print("%s: %d models, full build %.2f s on %s jobs, single conversions one after the other %.2f s" %
          (generator, len(models), whole, jobs, singles))

    # STRICT: a model with errors stops the build, names the model, and is
    # converted again by the next build.
    strict = os.path.join(scratch, "strict build")
    cmake("-S", game, "-B", strict, "-G", generator, "-DCMAKE_PREFIX_PATH=" + prefix, "-DGAME_STRICT=ON",
          "-DGAME_MODELS=props/box.mqo;edges_with_quads.mqo")
    for attempt in ("first", "second"):
        text = cmake("--build", strict, fail=True)
        check("edges_with_quads.mqo: the model has errors" in text,
              "%s: the %s strict build names the model with errors" % (generator, attempt))
        check("ERROR:  6 faces of object" in text, "%s: the %s strict build shows its console text" % (generator, attempt))
        check(not os.path.exists(os.path.join(strict, "assets", "edges_with_quads.tgc")),
              "%s: a model that failed the build leaves no document" % generator)
    check(os.path.isfile(os.path.join(strict, "assets", "props", "box.tgc")),
          "%s: the model without errors is converted" % generator)
finally:
    shutil.rmtree(scratch, ignore_errors=True)

sys.exit(1 if failures else 0)
