#!/usr/bin/python3
"""A whole calibration in a real X server, as a person does it: start Siatkomir in a
folder with a template and a sheet scan, open the scan by typing its path into the
picture dialog, click the four frame corners, press "Zapisz", compare the .map with
the expected bytes, measure the scale in the "Ustal MM1B" window through its
right-button menu, press Enter to save and go on to the next sheet east, close the
window and check the settings file it wrote.

Usage: calibrate_demo.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Xvfb, run, wait_for  # noqa: E402

SIATKOMIR, MAKE_SHEET, CLOSE_WINDOW = sys.argv[1:4]
SCAN_WIDTH, SCAN_HEIGHT = 2400, 1700
# The demo sheets' frame corners: the top ones 150 x 130 pixels in from the
# picture's corners, the bottom ones where the sheet's true shape puts them.
FRAME = [(150, 130), (2249, 130), (2253, 1569), (147, 1569)]
# Corner views in the window's client area (left, top) and how far each is scrolled
# right after a load: every view keeps its offset from its own corner of the picture.
VIEW_ORIGIN = [(8, 8), (512, 8), (512, 288), (8, 288)]
EMPTY_VIEW = [(249, 209), (249, 209), (249, 273), (249, 273)]
TOLERANCE = 3  # the scroll areas' frame width belongs to the style
# Start and end point measured in the scale window (picture pixels, shown at 1:1).
MEASURED = [(150, 130), (650, 230)]


def scroll_after_load(view):
    right = view in (1, 2)
    bottom = view in (2, 3)
    x = SCAN_WIDTH - EMPTY_VIEW[view][0] if right else 0
    y = SCAN_HEIGHT - EMPTY_VIEW[view][1] if bottom else 0
    return x, y


def start_xvfb():
    x = Xvfb()
    return x.process, x.display


def main():
    work = tempfile.mkdtemp(prefix="siatkomir-x11-")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               XDG_CONFIG_HOME=os.path.join(work, "config"), LC_ALL="C.UTF-8")
    env.pop("WAYLAND_DISPLAY", None)
    program = None
    try:
        demo = os.path.join(work, "demo")
        run(MAKE_SHEET, "--demo", demo)
        os.makedirs(os.path.join(work, "config", "siatkomir"))
        with open(os.path.join(work, "config", "siatkomir", "tyczkownia.ini"), "wb") as f:
            f.write(b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n")

        program = subprocess.Popen([SIATKOMIR], cwd=demo, env=env)
        xdo = lambda *args: run("xdotool", *args, env=env)
        # xdotool search fails while nothing matches yet.
        search = lambda *args: subprocess.run(("xdotool", "search", "--onlyvisible") + args, env=env,
                                              capture_output=True, text=True).stdout.split()
        window = wait_for("the main window", lambda: search("--name", "^Siatkomir \\(Ozi\\)$"))[0]

        def click(x, y):
            xdo("mousemove", "--window", window, str(x), str(y))
            xdo("click", "1")

        # "Wczytaj Mapę", type the scan's path, confirm.
        click(272 + 60, 232 + 20)
        scan = os.path.join(demo, "M-34-037-A.jpg")
        wait_for("the picture dialog", lambda: len(search("--name", ".")) > 1)
        time.sleep(0.5)
        xdo("type", "--delay", "5", scan)
        xdo("key", "Return")
        wait_for("the caption with the scan's path",
                 lambda: xdo("getwindowname", window).strip() == "Siatkomir (Ozi)   " + scan)
        time.sleep(0.4)  # Timer1 frees all four corners 100 ms after the load

        # Click each frame corner in its own view.
        for view, (px, py) in enumerate(FRAME):
            sx, sy = scroll_after_load(view)
            ox, oy = VIEW_ORIGIN[view]
            click(ox + 2 + px - sx, oy + 2 + py - sy)
        time.sleep(0.2)
        click(408 + 48, 232 + 20)  # "Zapisz"

        map_path = os.path.join(demo, "M-34-037-A.map")
        written = wait_for("the calibration file", lambda: os.path.exists(map_path) and open(map_path, "rb").read())
        check_calibration(written, scan)

        # "Ustal MM1B": mark two points through the right-button menu, keep the
        # 4 km distance, "OK" carries the metres per pixel into Edit_MM1B.
        click(435, 332)
        scale = wait_for("the scale window", lambda: search("--name", "^Parametr MM1B"))[0]
        time.sleep(0.5)
        for (px, py), item in ((MEASURED[0], 1), (MEASURED[1], 2)):
            xdo("mousemove", "--window", scale, str(px + 1), str(py + 1))
            xdo("click", "3")
            time.sleep(0.3)
            xdo("key", *(["Down"] * item), "Return")
            time.sleep(0.2)
        xdo("mousemove", "--window", scale, "621", "532")
        xdo("click", "1")
        time.sleep(0.3)

        # Enter from a text field: save, step one sheet east, open the dialog for
        # the next scan, whose name then gives the new corner.
        os.remove(map_path)
        click(336, 334)  # into Edit_MM1B
        xdo("key", "Return")
        check_calibration(wait_for("the calibration file saved again",
                                   lambda: os.path.exists(map_path) and open(map_path, "rb").read()), scan)
        wait_for("the picture dialog again", lambda: len(search("--name", ".")) > 1)
        time.sleep(0.5)
        next_scan = os.path.join(demo, "M-34-037-B.jpg")
        xdo("type", "--delay", "5", next_scan)
        xdo("key", "Return")
        wait_for("the caption with the next scan's path",
                 lambda: xdo("getwindowname", window).strip() == "Siatkomir (Ozi)   " + next_scan)

        run(CLOSE_WINDOW, window, env=env)
        assert program.wait(timeout=20) == 0, "exit code"
        program = None
        settings = open(os.path.join(work, "config", "siatkomir", "tyczkownia.ini"), "rb").read()
        lines = settings.split(b"\r\n")
        check_scale(lines.pop(4))
        expected = (b"MaskEdit1=18\r\nMaskEdit2=15.0000\r\nMaskEdit3=51\r\nMaskEdit4=00.0000\r\n"
                    b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n")
        assert b"\r\n".join(lines) == expected, settings
        print("1 passed, 0 failed")
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "siatkomir-x11-failure.png")
        subprocess.run(["import", "-display", display, "-window", "root", shot], env=env)
        print("screenshot of the failure: " + shot, file=sys.stderr)
        raise
    finally:
        if program is not None:
            program.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


def check_scale(line):
    # 4000 m over the measured segment, written with up to 15 significant digits;
    # the clicks may land a pixel or two off through the scroll area's frame.
    assert line.startswith(b"MM1B="), line
    value = float(line[5:])
    (x0, y0), (x1, y1) = MEASURED
    dx, dy = x1 - x0, y1 - y0
    low = 4000 / math.hypot(dx + TOLERANCE, dy + TOLERANCE)
    high = 4000 / math.hypot(dx - TOLERANCE, dy - TOLERANCE)
    assert low <= value <= high, line
    assert len(line[5:].replace(b".", b"").lstrip(b"0")) >= 14, line


def expected_map(scan, pixels):
    """The template beside the scan with the sheet's name, the scan, 18°00' E
    51°00' N (15 by 10 minutes, decoded from the name) and the corners' pixels."""
    corners = [("51", "  0.0000", "18", "  0.0000"), ("51", "  0.0000", "18", " 15.0000"),
               ("50", " 50.0000", "18", " 15.0000"), ("50", " 50.0000", "18", "  0.0000")]
    decimals = [("  18.000000", "  51.000000"), ("  18.250000", "  51.000000"),
                ("  18.250000", "  50.833300"), ("  18.000000", "  50.833300")]
    expected = open(os.path.join(os.path.dirname(scan), "pusty.map"), "rb").read().decode("latin-1").split("\r\n")
    expected[1] = "M-34-037-A"
    expected[2] = scan
    for n, ((x, y), (latd, latm, lond, lonm), (lon, lat)) in enumerate(zip(pixels, corners, decimals)):
        expected[9 + n] = ("Point0%d,xy, %4d, %4d,in, deg, %s,%s,N, %s,%s,E, grid,   ,           ,           ,N"
                           % (n + 1, x, y, latd, latm, lond, lonm))
        expected[45 + n] = "MMPXY,%d,%4d,%4d" % (n + 1, x, y)
        expected[49 + n] = "MMPLL,%d,%s,%s" % (n + 1, lon, lat)
    expected[39] = ("Projection Setup,     0.000000000,    21.000000000,     1.000000000,"
                    "      4500000.00,            0.00,,,,,")
    expected[55] = "IWH,Map Image Width/Height,%d,%d" % (SCAN_WIDTH, SCAN_HEIGHT)
    return expected


def check_calibration(written, scan, frame=FRAME):
    lines = written.decode("latin-1").split("\r\n")
    pixels = []
    for n in range(4):
        match = re.fullmatch(r"MMPXY,%d,\s*(-?\d+),\s*(-?\d+)" % (n + 1), lines[45 + n])
        assert match, lines[45 + n]
        x, y = int(match.group(1)), int(match.group(2))
        assert abs(x - frame[n][0]) <= TOLERANCE and abs(y - frame[n][1]) <= TOLERANCE, (n, x, y)
        pixels.append((x, y))
    expected = expected_map(scan, pixels)
    assert lines == expected, "\n".join(a + "\n" + b for a, b in zip(lines, expected) if a != b)


if __name__ == "__main__":
    main()
