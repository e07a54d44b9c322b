#!/usr/bin/env python3
"""tests/checkreports.py MODE --converter EXE [--emulator RUNNER] --schema FILE [FOLDER...]

The converter's --report, run end to end in fresh temporary folders; every
report it writes is validated against the schema (python3-jsonschema).

  models FOLDER...  every *.mqo of the folders (a missing folder adds none):
                    converted at -j 1 and at -j 3, with --mirrors apply,
                    --strict, --hidden skip and --textures, and as a .mqoz; each report validates and its
                    figures equal the console's (verdict, errors and warnings
                    in order, failure, parts with their numbers, names,
                    triangles, vertices, open surfaces and edge counts, axis
                    and pivot); the runs at both job counts write the same
                    bytes, and the .mqoz the .mqo's but for the model's name.
  failures          models that cannot be read (missing, not a model, an
                    empty, a truncated and a damaged .mqoz) still get their
                    report, with the failure.
  files FILE...     the files validate (reports kept as fixtures).
  unwritable        a report that cannot be written, or would replace the
                    model, the document or the log, is an error naming the
                    path and the reason; exit status 255, the document written.

RUNNER (the cross build's emulator, scripts/winerun) starts the converter
when given. Exit status 0 when every check holds, else 1, each fault named."""
import argparse
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

try:
    import jsonschema
except ImportError:
    sys.exit("checkreports: the Python module jsonschema is missing (scripts/setup installs python3-jsonschema)")

faults = []


def fault(where, what):
    faults.append(f"{where}: {what}")
    print(f"FAULT {where}: {what}", flush=True)


class converter:
    def __init__(self, exe, emulator, schema):
        self.command = ([emulator] if emulator else []) + [exe]
        with open(schema, encoding="utf-8") as f:
            self.schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(self.schema)
        self.validator = jsonschema.Draft202012Validator(self.schema)

    def run(self, folder, args):
        """Runs the converter in folder; (exit status, console text as bytes, LF line ends)."""
        done = subprocess.run(self.command + ["--no-wait"] + args, cwd=folder, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        return done.returncode & 0xFF, done.stdout.replace(b"\r\n", b"\n")

    def report(self, where, path):
        """The report at path, read and validated; None (with the fault) when it is not there or not valid."""
        if not os.path.isfile(path):
            fault(where, "no report was written")
            return None
        with open(path, "rb") as f:
            data = f.read()
        try:
            report = json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            fault(where, f"the report is not UTF-8 JSON: {e}")
            return None
        problems = sorted(self.validator.iter_errors(report), key=lambda e: list(e.absolute_path))
        for e in problems[:5]:
            fault(where, f"the report does not validate at {'/'.join(map(str, e.absolute_path))}: {e.message}")
        return None if problems else report


def decoded(raw):
    """Console bytes as the report decodes names: UTF-8 as it is, else Shift-JIS."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("cp932", errors="replace")


PARTHEADER = re.compile(rb"^(\d\d+): \(name=(.*?)\)(?=ERROR:  | \(v=|$)")
RECORD = re.compile(rb"\(v=(\d+) (\d+)\) \(dgn=\d+\) \(t=(\d+)\)")
VECTOR = re.compile(rb"^<\[tmvector3d\]\[(Axis|Pivot)\]\[(\S+) (\S+) (\S+)\]>$")
EDGECOUNT = re.compile(rb"is open! \(wrong number of edges (\d+)!=(\d+)\)")


def consolefigures(console):
    """What the console says: its errors and warnings, the verdict, the parts."""
    messages, parts, verdict = [], [], None
    part = None
    for line in console.split(b"\n"):
        header = PARTHEADER.match(line)
        if header:
            part = {"index": int(header.group(1)), "name": decoded(header.group(2)), "open": False, "edges": None,
                    "repeated": False, "openedges": False, "record": None, "axis": None, "pivot": None,
                    "noforward": False}
            parts.append(part)
        if line.startswith(b"WARNING:"):
            messages.append(("warning", decoded(line[len(b"WARNING:"):].lstrip(b" "))))
        at = line.find(b"ERROR:  ")
        if at >= 0:
            text = line[at + 8:]
            messages.append(("error", decoded(text)))
            if part is not None and (b"is open!" in text or b"has open edges" in text):
                part["open"] = True
                counts = EDGECOUNT.search(text)
                if counts:
                    part["edges"] = (int(counts.group(1)), int(counts.group(2)))
                part["repeated"] = b"more than two identical edges" in text
                part["openedges"] = b"has open edges" in text
            if part is not None and text.startswith(b"no forward facing found"):
                part["noforward"] = True
            found = re.match(rb"(\d+) ERRORs found\. please fix them\.$", text)
            if found and at == 0:
                verdict = int(found.group(1))
        if line == b"no errors found. good job.":
            verdict = 0
        record = RECORD.search(line)
        if record and part is not None and part["record"] is None:
            part["record"] = (int(record.group(2)), int(record.group(3)))
        vector = VECTOR.match(line)
        if vector and part is not None:
            part[vector.group(1).decode().lower()] = [v.decode() for v in vector.group(2, 3, 4)]
        if line.startswith(b"-----"):
            part = None
    return messages, parts, verdict


def threedecimals(value):
    """A float as the console's %.3f shows it (a NaN: the report's null)."""
    return "-nan" if value is None else "%.3f" % value


def compare(where, report, console, status):
    """The report's figures against the console's."""
    messages, parts, verdict = consolefigures(console)
    if report["status"] != status:
        fault(where, f"status {report['status']}, the run ended with {status}")
    if report["errors"] != verdict:
        fault(where, f"errors {report['errors']}, the console's verdict {verdict}")
    kept = [(m["kind"], m["text"]) for m in report["messages"]]
    if kept != messages:
        for i, (a, b) in enumerate(zip(kept + [None] * len(messages), messages + [None] * len(kept))):
            if a != b:
                fault(where, f"message {i}: the report has {a}, the console {b}")
                break
    errors = [text for kind, text in messages if kind == "error"]
    expected = errors[-1] if status == 255 and errors else None
    if report["failure"] != expected:
        fault(where, f"failure {report['failure']!r}, the console's last error {expected!r}")
    if report["saved"] != (status != 255 and verdict is not None):
        fault(where, f"saved {report['saved']} with status {status}")
    if len(report["parts"]) != len(parts):
        fault(where, f"{len(report['parts'])} parts, the console has {len(parts)} records")
        return
    for got, want in zip(report["parts"], parts):
        at = f"{where}: part {want['index']}"
        if got["index"] != want["index"] or got["name"] != want["name"]:
            fault(at, f"is {got['index']} {got['name']!r}, the console's {want['index']} {want['name']!r}")
        if want["record"] != (got["vertices"], got["triangles"]):
            fault(at, f"vertices and triangles {got['vertices']} {got['triangles']}, the record {want['record']}")
        if got["open"] != want["open"]:
            fault(at, f"open {got['open']}, the console says {'open' if want['open'] else 'closed'}")
        edges = got["edges"]
        closed = edges["found"] == edges["expected"] and edges["open"] == 0 and edges["repeated"] == 0
        if closed == got["open"]:
            fault(at, f"edge counts {edges} with open {got['open']}")
        # The check's first finding is what the console says.
        if want["repeated"] and edges["repeated"] == 0:
            fault(at, f"edge counts {edges}, the console says more than two identical edges")
        if want["edges"] and (want["edges"] != (edges["expected"], edges["found"]) or edges["repeated"]):
            fault(at, f"edge counts {edges}, the console says wrong number of edges {want['edges']}")
        if want["openedges"] and (edges["open"] == 0 or edges["found"] != edges["expected"] or edges["repeated"]):
            fault(at, f"edge counts {edges}, the console says open edges")
        if (got["axis"] is None) != want["noforward"]:
            fault(at, f"axis {got['axis']}, the console says {'no' if want['noforward'] else 'a'} forward facing")
        for key in ("axis", "pivot"):
            if got[key] is not None and [threedecimals(v) for v in got[key]] != want[key]:
                fault(at, f"{key} {got[key]}, the console's {want[key]}")
    triangles = sum(p["triangles"] for p in report["parts"])
    if triangles != sum(p["record"][1] for p in parts if p["record"]):
        fault(where, f"{triangles} triangles in all, not the console's")


def readbytes(path):
    with open(path, "rb") as f:
        return f.read()


def convertone(tool, where, folder, name, args, expectstatus=None):
    """Converts name in folder with --report name.json; the report (validated and compared) and its bytes."""
    status, console = tool.run(folder, args + ["--report", name + ".json", name])
    if expectstatus is not None and status != expectstatus:
        fault(where, f"exit status {status}, expected {expectstatus}")
    report = tool.report(where, os.path.join(folder, name + ".json"))
    if report is None:
        return None, b""
    if report["model"] == "" or report["document"] != name + ".tgc":
        fault(where, f"model {report['model']!r}, document {report['document']!r}")
    compare(where, report, console, status)
    return report, readbytes(os.path.join(folder, name + ".json"))


def models(tool, folders):
    paths = []
    for folder in folders:
        if os.path.isdir(folder):
            paths += sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.lower().endswith(".mqo"))
    if not paths:
        fault("models", "no model found")
    seen = set()
    for path in paths:
        name = os.path.splitext(os.path.basename(path))[0]
        if name in seen:
            continue
        seen.add(name)
        with tempfile.TemporaryDirectory(prefix="tmreport") as scratch:
            shutil.copyfile(path, os.path.join(scratch, name + ".mqo"))
            one, onebytes = convertone(tool, f"{name} -j 1", scratch, name, ["-j", "1"])
            three, threebytes = convertone(tool, f"{name} -j 3", scratch, name, ["-j", "3"])
            if one is not None and three is not None and onebytes != threebytes:
                fault(name, "the reports at -j 1 and -j 3 differ")
            os.mkdir(os.path.join(scratch, "textures"))
            convertone(tool, f"{name} --mirrors apply --strict --hidden skip --textures", scratch, name,
                       ["--mirrors", "apply", "--strict", "--hidden", "skip", "--textures", "textures"])
            # The same model from an archive: the same report but for its name.
            with zipfile.ZipFile(os.path.join(scratch, name + "z.mqoz"), "w", zipfile.ZIP_DEFLATED) as z:
                z.write(os.path.join(scratch, name + ".mqo"), name + ".mqo")
            os.remove(os.path.join(scratch, name + ".json"))
            status, _ = tool.run(scratch, ["-j", "2", "--report", name + ".json", name + "z.mqoz"])
            archived = tool.report(f"{name}.mqoz", os.path.join(scratch, name + ".json"))
            if one is not None and archived is not None:
                archived["model"], archived["document"] = one["model"], one["document"]
                if archived != one:
                    fault(f"{name}.mqoz", "the report differs from the .mqo's in more than the model's name")
        print(f"checkreports: {name}: {len(one['parts']) if one else '?'} parts", flush=True)
    print(f"checkreports: {len(seen)} models")


def damagedarchive(good):
    """The archive with its central directory cut off."""
    at = good.rfind(b"PK\x01\x02")
    return good[:at] if at > 0 else good[: len(good) // 2]


def failures(tool, folders):
    model = b"Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 1 {\n\t\"m\" col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(5)\n}\nObject \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n}\nEof\n"
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("m.mqo", model)
    good = buffer.getvalue()
    # The stored model with its last bytes changed: its CRC does not match.
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
        z.writestr("m.mqo", model)
    crc = bytearray(buffer.getvalue())
    at = bytes(crc).find(b"Eof")
    crc[at:at + 3] = b"EOX"
    cases = [
        # name, the files in the folder, the model argument, the failure's start, parts listed
        ("missing", {}, "car", "file >car.mqo< not found.", 0),
        ("not a model", {"car.mqo": b"o 1 2 3\nv 0 0 0\n"}, "car", "cannot read 'car.mqo': not a Metasequoia document", 0),
        ("empty archive file", {"car.mqoz": b""}, "car.mqoz", "cannot read 'car.mqoz': ", 0),
        ("truncated archive", {"car.mqoz": damagedarchive(good)}, "car.mqoz", "cannot read 'car.mqoz': ", 0),
        ("model that fails its CRC", {"car.mqoz": bytes(crc)}, "car.mqoz", "cannot read 'car.mqoz': ", 1),
    ]
    for what, files, argument, start, nparts in cases:
        with tempfile.TemporaryDirectory(prefix="tmreport") as scratch:
            for name, data in files.items():
                with open(os.path.join(scratch, name), "wb") as f:
                    f.write(data)
            status, console = tool.run(scratch, ["--report", "car.json", argument])
            if status != 255:
                fault(what, f"exit status {status}, expected 255")
            report = tool.report(what, os.path.join(scratch, "car.json"))
            if report is None:
                continue
            compare(what, report, console, status)
            if not (report["failure"] or "").startswith(start):
                fault(what, f"failure {report['failure']!r}, expected it to begin {start!r}")
            if report["saved"] or report["errors"] is not None or len(report["parts"]) != nparts:
                fault(what, f"saved {report['saved']}, errors {report['errors']}, {len(report['parts'])} parts")
            if report["document"] != "car.tgc" or os.path.exists(os.path.join(scratch, "car.tgc")):
                fault(what, f"document {report['document']!r}, or a document was written")
            print(f"checkreports: {what}: {report['failure']}", flush=True)


def unwritable(tool, folders):
    model = os.path.join(folders[0], "box.mqo") if folders else ""
    if not os.path.isfile(model):
        fault("unwritable", f"no model {model}")
        return
    cases = [
        # what, the report's path, what the error says after the path
        ("a missing folder", "nofolder/box.json", "No such file or directory"),
        ("a folder", "afolder", "Is a directory"),
        ("the model", "box.mqo", "it would replace the model 'box.mqo'"),
        ("the document", "box.tgc", "it would replace the document 'box.tgc'"),
        ("the log", "tm.log", "it would replace the log 'tm.log'"),
    ]
    for what, path, reason in cases:
        with tempfile.TemporaryDirectory(prefix="tmreport") as scratch:
            shutil.copyfile(model, os.path.join(scratch, "box.mqo"))
            os.mkdir(os.path.join(scratch, "afolder"))
            before = readbytes(os.path.join(scratch, "box.mqo"))
            status, console = tool.run(scratch, ["--report", path, "box"])
            line = f"ERROR:  cannot write the report '{path}': {reason}\n".encode()
            if status != 255:
                fault(what, f"exit status {status}, expected 255")
            if line not in console:
                fault(what, f"the console lacks {line!r}: ...{console[-300:]!r}")
            if not os.path.isfile(os.path.join(scratch, "box.tgc")):
                fault(what, "the document was not written")
            if readbytes(os.path.join(scratch, "box.mqo")) != before:
                fault(what, "the model changed")
            if what == "the log" and not readbytes(os.path.join(scratch, "tm.log")).replace(b"\r\n", b"\n").endswith(line):
                fault(what, "the log was replaced or lacks the error")
            print(f"checkreports: a report in {what}: {line.decode().strip()}", flush=True)


def files(tool, paths):
    for path in paths:
        if tool.report(path, path) is not None:
            print(f"checkreports: {path} validates", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["models", "failures", "files", "unwritable"])
    parser.add_argument("--converter", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--schema", required=True)
    parser.add_argument("folders", nargs="*")
    args = parser.parse_intermixed_args()
    tool = converter(os.path.abspath(args.converter), args.emulator, args.schema)
    modes = {"models": models, "failures": failures, "files": files, "unwritable": unwritable}
    modes[args.mode](tool, args.folders)
    if faults:
        print(f"checkreports: {len(faults)} fault(s)")
        return 1
    print("checkreports: every check holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
