"""Two siatkomir-batch runs at once over the same folder of scans, each with a
template of its own so that every .map tells which run wrote it: each .map is
written by exactly one run, the one that says "written" for it, and the other
says ".map already exists" and leaves it as it is (checked when it decides,
while the first may be writing, and again in the step that writes).

usage: two_batches.py SIATKOMIR_BATCH SIATKOMIR_MAKE_SHEET
"""
import os
import shutil
import subprocess
import sys
import tempfile

batch_tool, make_sheet = sys.argv[1:3]
ROUNDS = 3
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


with tempfile.TemporaryDirectory() as root:
    demo = os.path.join(root, "demo")
    os.mkdir(demo)
    subprocess.run([make_sheet, "--demo", demo], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Two starting folders, each with a template that differs in a line the
    # writer copies as it is.
    runs = {}
    for run in ("first", "second"):
        folder = os.path.join(root, run)
        os.mkdir(folder)
        with open(os.path.join(demo, "pusty.map"), "rb") as source:
            text = source.read()
        with open(os.path.join(folder, "pusty.map"), "wb") as target:
            target.write(text.replace(b"\r\nReserved 1\r\n", b"\r\nReserved 1 " + run.encode() + b"\r\n", 1))
        runs[run] = folder
    # Sheets near the equator, where the demo's rectangle is the sheet's shape.
    names = ["A-34-%03d-%s" % (sheet, quarter) for sheet in range(37, 42) for quarter in "ABCD"]

    for round_number in range(1, ROUNDS + 1):
        scans = os.path.join(root, "scans%d" % round_number)
        os.mkdir(scans)
        for name in names:
            shutil.copyfile(os.path.join(demo, "M-34-037-A.jpg"), os.path.join(scans, name + ".jpg"))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(root, "config"))
        started = {run: subprocess.Popen([batch_tool, scans], cwd=folder, env=env, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL)
                   for run, folder in runs.items()}
        reports = {}
        for run, process in started.items():
            out, _ = process.communicate(timeout=300)
            check(process.returncode in (0, 1), "round %d, %s run: exit status %d" % (round_number, run,
                                                                                   process.returncode))
            reports[run] = out.decode("utf-8")
        for name in names:
            said = {}
            for run, report in reports.items():
                line = os.path.join(scans, name + ".jpg") + ": "
                found = [l[len(line):] for l in report.splitlines() if l.startswith(line)]
                said[run] = found[0] if len(found) == 1 else "(%d lines)" % len(found)
            writers = [run for run, what in said.items() if what == "written %s.map" % name]
            others = [run for run, what in said.items() if what == "needs a look: .map already exists"]
            what = "round %d, %s: %r" % (round_number, name, said)
            check(len(writers) == 1 and len(others) == 1, "one run writes, the other finds it: " + what)
            path = os.path.join(scans, name + ".map")
            if len(writers) == 1 and os.path.exists(path):
                with open(path, "rb") as written:
                    text = written.read()
                check(b"\r\nReserved 1 " + writers[0].encode() + b"\r\n" in text,
                      "the .map is the one its writer wrote: " + what)
            else:
                check(os.path.exists(path), "a .map written: " + what)
        left = [entry for entry in os.listdir(scans) if entry.startswith(".siatkomir-")]
        check(not left, "round %d: no temporary left: %r" % (round_number, left))

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
