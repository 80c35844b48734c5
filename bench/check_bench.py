#!/usr/bin/python3
"""siatkomir-batch --check on a folder of 100 sheets with 10 planted wrong .map
files: how many of the planted it finds, how many of the good ones it reports,
and its time against the batch's own on the same folder. Prints figures; fails
on nothing but a broken run.

    python3 bench/check_bench.py [--build build] [--size 12000x9000] [--runs 3]
                                 [--folder /tmp/siatkomir-check-bench]

The scans are drawn once by siatkomir-make-sheet in their sheets' true shape,
one per quarter letter (M-34-037-A..D), and each is hard-linked under 25
sheet names of its letter (M-34-037-x .. M-34-061-x): one file in the page
cache per letter, as the batch bench does. Each run: the .map files removed,
the batch timed, 10 of its .map files moved off by 1.4 to 50 px at one corner
(the Point and MMPXY lines, as a wrong click writes them), --check timed.
"""
import argparse
import math
import os
import resource
import statistics
import subprocess
import sys
import time

# (dx, dy) of the planted corner, one per planted .map: from one pixel each
# way (1.4 px; a pixel along one axis is within what the check allows) to 50.
PLANTS = [(1, 1), (2, 0), (0, -3), (3, 4), (-7, 0), (0, 10), (12, -9), (20, 0), (0, -30), (30, 40)]
TEMPLATE_SETTINGS = b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n"


def sheet_names():
    return ["M-34-%03d-%s.jpg" % (number, letter) for number in range(37, 62) for letter in "ABCD"]


def make_folder(build, folder, width, height):
    maker = os.path.join(build, "ui", "siatkomir-make-sheet")
    scans = os.path.join(folder, "drawn-%dx%d" % (width, height))
    os.makedirs(scans, exist_ok=True)
    for letter in "ABCD":
        drawn = os.path.join(scans, "M-34-037-%s.jpg" % letter)
        if not os.path.exists(drawn):
            subprocess.run([maker, drawn, str(width), str(height)], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    sheets = os.path.join(folder, "sheets-%dx%d" % (width, height))
    os.makedirs(os.path.join(sheets, "config", "siatkomir"), exist_ok=True)
    with open(os.path.join(sheets, "config", "siatkomir", "tyczkownia.ini"), "wb") as f:
        f.write(TEMPLATE_SETTINGS)
    template = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "pusty.map")
    with open(template, "rb") as source, open(os.path.join(sheets, "pusty.map"), "wb") as target:
        target.write(source.read())
    for name in sheet_names():
        path = os.path.join(sheets, name)
        if not os.path.exists(path):
            os.link(os.path.join(scans, "M-34-037-%s.jpg" % name[-5]), path)
    return sheets


def remove_maps(sheets):
    for name in os.listdir(sheets):
        if name.endswith(".map") and name != "pusty.map":
            os.remove(os.path.join(sheets, name))


def timed(command, cwd, env):
    """Wall-clock seconds, CPU seconds (user and system) and the finished run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return wall, cpu, done


def plant(sheets):
    """Moves one corner of 10 .map files, spread over the folder; returns
    {scan name: (corner, distance)}."""
    names = sheet_names()
    planted = {}
    for k, (dx, dy) in enumerate(PLANTS):
        name = names[5 + 10 * k]
        corner = k % 4 + 1
        path = os.path.join(sheets, name[:-4] + ".map")
        lines = open(path, "rb").read().decode("latin-1").split("\r\n")
        point = lines[8 + corner].split(",")
        x, y = int(point[2]) + dx, int(point[3]) + dy
        point[2], point[3] = " %4d" % x, " %4d" % y
        lines[8 + corner] = ",".join(point)
        lines[44 + corner] = "MMPXY,%d,%4d,%4d" % (corner, x, y)
        with open(path, "wb") as f:
            f.write("\r\n".join(lines).encode("latin-1"))
        planted[name] = (corner, math.hypot(dx, dy))
    return planted


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", default="12000x9000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--folder", default="/tmp/siatkomir-check-bench")
    options = parser.parse_args()
    width, height = (int(v) for v in options.size.split("x"))
    batch = os.path.abspath(os.path.join(options.build, "ui", "siatkomir-batch"))
    sheets = make_folder(options.build, options.folder, width, height)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(sheets, "config"), QT_QPA_PLATFORM="offscreen")
    with open("/proc/loadavg") as f:
        print("siatkomir-batch --check: %d sheets of %d x %d (%.0f MP), %d planted; %d runs; load %s"
              % (len(sheet_names()), width, height, width * height / 1e6, len(PLANTS), options.runs,
                 " ".join(f.read().split()[:2])))
    batch_times, check_times, ratios, cpu_ratios = [], [], [], []
    failures = 0
    for run in range(options.runs):
        remove_maps(sheets)
        batch_time, batch_cpu, batch_run = timed([batch, "."], sheets, env)
        if batch_run.returncode != 0:
            print("the batch left scans for a look:\n" + batch_run.stdout)
            failures += 1
        planted = plant(sheets)
        check_time, check_cpu, check_run = timed([batch, "--check", "."], sheets, env)
        reported = {}
        for line in check_run.stdout.splitlines():
            name, _, rest = line.partition(": ")
            if name.startswith("./") and " agrees" not in rest:
                reported[name[2:]] = rest
        found = [name for name in planted if name in reported]
        false = [name for name in reported if name not in planted]
        batch_times.append(batch_time)
        check_times.append(check_time)
        ratios.append(check_time / batch_time)
        cpu_ratios.append(check_cpu / batch_cpu)
        print("run %d: batch %.1f s (%.3f s a sheet, CPU %.1f s), --check %.1f s (%.3f s a sheet, CPU %.1f s), "
              "%.2fx (CPU %.2fx); planted found %d of %d, good ones reported %d of %d; exit status %d"
              % (run + 1, batch_time, batch_time / len(sheet_names()), batch_cpu, check_time,
                 check_time / len(sheet_names()), check_cpu, check_time / batch_time, check_cpu / batch_cpu,
                 len(found), len(planted), len(false), len(sheet_names()) - len(planted), check_run.returncode))
        if run == 0:
            for name, (corner, distance) in planted.items():
                print("  %-16s corner %d moved %5.1f px: %s" % (name, corner, distance, reported.get(name, "NOT REPORTED")))
        for name in false:
            print("  reported but good: %s: %s" % (name, reported[name]))
        if len(found) != len(planted) or false or check_run.returncode != 1:
            failures += 1
    print("median: batch %.1f s, --check %.1f s, ratio %.2fx (runs %s); CPU ratio %.2fx (runs %s)"
          % (statistics.median(batch_times), statistics.median(check_times), statistics.median(ratios),
             ", ".join("%.2fx" % r for r in ratios), statistics.median(cpu_ratios),
             ", ".join("%.2fx" % r for r in cpu_ratios)))
    with open("/proc/loadavg") as f:
        print("load at the end: %s" % " ".join(f.read().split()[:2]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
