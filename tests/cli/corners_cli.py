"""siatkomir-corners and siatkomir-batch as a script sees them: the demo
sheet's frame corners as JSON, an unreadable file as four nulls with the
loader's message, a name that needs escaping and its bytes beside it, the
exit statuses; and a dry run of the batch that writes nothing.

usage: corners_cli.py SIATKOMIR_CORNERS SIATKOMIR_BATCH SIATKOMIR_MAKE_SHEET
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

corners_tool, batch_tool, make_sheet = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


with tempfile.TemporaryDirectory() as folder:
    subprocess.run([make_sheet, "--demo", folder], check=True, stdout=subprocess.DEVNULL)
    sheet = os.path.join(folder, "M-34-037-A.jpg")
    missing = os.path.join(folder, "brak.jpg")
    odd = os.path.join(folder, 'a"b\\c\n\x01\xb3.jpg').encode("utf-8", "surrogateescape")
    odd = odd.replace("\xb3".encode("utf-8"), b"\xb3")  # a Latin-1 byte, not UTF-8

    run = subprocess.run([corners_tool.encode(), sheet.encode(), missing.encode(), odd],
                         capture_output=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check(run.returncode == 0, "exit status 0 with files given, got %d" % run.returncode)
    lines = run.stdout.decode("utf-8").splitlines()
    check(len(lines) == 3, "one line per file: %r" % lines)
    records = [json.loads(line) for line in lines]

    # The demo sheet's frame corners: the top ones 150 x 130 px in, the bottom
    # ones where the sheet's true shape puts them; each line is centred on the
    # corner pixel, so that pixel is the corner.
    expected = [(150, 130), (2249, 130), (2253, 1569), (147, 1569)]
    first = records[0]
    check(first["file"] == sheet, "file as given: %r" % first["file"])
    for n, (found, (x, y)) in enumerate(zip(first["corners"], expected), 1):
        check(found is not None and found == [x, y],
              "corner %d at %r, expected %r" % (n, found, (x, y)))
    check(isinstance(first["ms"], (int, float)) and first["ms"] >= 0, "ms is a time: %r" % first["ms"])

    check(records[1] == {"file": missing, "corners": [None] * 4, "ms": None}, "unreadable: %r" % records[1])
    stderr = run.stderr.decode("utf-8", "replace")
    check("Cannot open file %s." % missing in stderr, "the loader's message on stderr: %r" % stderr)

    check(records[2]["file"] == os.path.join(folder, 'a"b\\c\n\x01\xb3.jpg'),
          "escaped name read back, the stray byte as its Latin-1 letter: %r" % records[2]["file"])
    check(records[2]["corners"] == [None] * 4, "odd name is unreadable too")
    check(bytes.fromhex(records[2].get("file_hex", "")) == odd,
          "the bytes of a name that is not UTF-8 beside it: %r" % records[2].get("file_hex"))
    check("file_hex" not in records[0] and "file_hex" not in records[1], "no bytes beside a UTF-8 name")

    usage = subprocess.run([corners_tool], capture_output=True)
    check(usage.returncode == 2 and b"usage" in usage.stderr and usage.stdout == b"",
          "no argument: usage on stderr, exit 2")

    # The sheet named on the command line: a copy of the demo sheet under a
    # name that does not decode gets the same corners with --sheet.
    os.mkdir(os.path.join(folder, "inne"))
    plain = os.path.join(folder, "inne", "skan.jpg")
    shutil.copyfile(sheet, plain)
    named = subprocess.run([corners_tool, "--sheet", "M-34-037-A", plain], capture_output=True,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check(named.returncode == 0 and json.loads(named.stdout)["corners"] == first["corners"],
          "--sheet NAME: the demo sheet's corners: %r" % named.stdout)
    wrong = subprocess.run([corners_tool, "--sheet", "nie-arkusz", plain], capture_output=True)
    check(wrong.returncode == 2 and b"nie-arkusz" in wrong.stderr and wrong.stdout == b"",
          "--sheet with a name that does not decode: said on stderr, exit 2")

    # The batch's dry run: says what it would write, writes nothing, and
    # draws no progress bar when stderr is no terminal.
    # The demo scans draw the sheet as a rectangle. At 51 N a 15' x 10' sheet is
    # some 8 px narrower at its top than at its bottom, which the shape check
    # rightly notices; at the equator it is a rectangle to well under a pixel,
    # so the same drawings named as band A sheets stand for true scans.
    for quarter in "AB":
        os.rename(os.path.join(folder, "M-34-037-%s.jpg" % quarter),
                  os.path.join(folder, "A-34-037-%s.jpg" % quarter))
    before = sorted(os.listdir(folder))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(folder, "config"))
    dry = subprocess.run([batch_tool, "--dry-run", folder], capture_output=True, cwd=folder, env=env)
    out = dry.stdout.decode("utf-8")
    check(dry.returncode == 0, "dry run of two good sheets exits 0, got %d: %s" % (dry.returncode, out))
    check("A-34-037-A.jpg: would write A-34-037-A.map" in out, "dry run names the .map: %r" % out)
    check(out.endswith("2 scans: 2 would be written, 0 need a look\n"), "summary: %r" % out)
    check(sorted(os.listdir(folder)) == before, "dry run wrote nothing")
    check(b"\r" not in dry.stderr, "no progress bar off a terminal")
    usage = subprocess.run([batch_tool], capture_output=True)
    check(usage.returncode == 2 and b"usage" in usage.stderr, "batch without folder: usage, exit 2")

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
