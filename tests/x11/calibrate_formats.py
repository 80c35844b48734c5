#!/usr/bin/python3
"""TIFF and PNG scans in a real X server: a sheet like the demo's (a rectangular
frame) written as a tiled LZW TIFF, a striped Deflate TIFF and a PNG, each opened from the command line,
its four frame corners clicked in the corner views once they are painted,
"Zapisz" pressed, and the .map compared byte for byte with what the JPEG scan
gives (the path on line 3 is the scan's own, the size on the IWH line). GDAL
(gdalinfo) then reads the .map written for the tiled TIFF: the scan's size and
its four points.

Usage: calibrate_formats.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from xsession import Xvfb, run, wait_for
import calibrate_demo
from calibrate_demo import VIEW_ORIGIN, check_calibration, scroll_after_load

# A sheet made by its size alone has a rectangular frame 150 x 130 pixels in
# from the picture's corners.
FRAME = [(150, 130), (2249, 130), (2249, 1569), (150, 1569)]

SIATKOMIR, MAKE_SHEET, CLOSE_WINDOW = sys.argv[1:4]
SCANS = [("M-34-037-A.tif", "tiled-lzw"), ("M-34-037-A.tiff", "strips-deflate"), ("M-34-037-A.png", None)]


def calibrate(x, demo, config, name, layout):
    scan = os.path.join(demo, name)
    args = [MAKE_SHEET, scan, str(calibrate_demo.SCAN_WIDTH), str(calibrate_demo.SCAN_HEIGHT)]
    run(*(args + ([layout] if layout else [])))
    map_path = os.path.join(demo, "M-34-037-A.map")
    if os.path.exists(map_path):
        os.remove(map_path)
    env = x.env(XDG_CONFIG_HOME=config)
    program = subprocess.Popen([SIATKOMIR, name], cwd=demo, env=env)
    try:
        window = wait_for("the main window with " + name,
                          lambda: x.windows("^Siatkomir \\(Ozi\\)   " + scan.replace(".", "\\.") + "$"))[0]
        assert x.windows() == [window], "no message box: %r" % [x.name_of(w) for w in x.windows()]
        time.sleep(0.6)  # Timer1 frees the corners; the decoding runs on meanwhile

        def click(px, py):
            x.xdo("mousemove", "--window", window, str(px), str(py))
            x.xdo("click", "1")

        for view, (px, py) in enumerate(FRAME):
            sx, sy = scroll_after_load(view)
            ox, oy = VIEW_ORIGIN[view]
            click(ox + 2 + px - sx, oy + 2 + py - sy)
        time.sleep(0.2)
        click(408 + 48, 232 + 20)  # "Zapisz"
        written = wait_for("the calibration file of " + name,
                           lambda: os.path.exists(map_path) and open(map_path, "rb").read())
        check_calibration(written, scan, FRAME)
        if layout == "tiled-lzw":
            check_with_gdal(map_path)
        run(CLOSE_WINDOW, window, env=env)
        assert program.wait(timeout=20) == 0, "exit code"
        program = None
    finally:
        if program is not None:
            program.kill()


def check_with_gdal(map_path):
    info = run("gdalinfo", map_path)
    assert "Driver: MAP/OziExplorer" in info, info
    assert "Size is %d, %d" % (calibrate_demo.SCAN_WIDTH, calibrate_demo.SCAN_HEIGHT) in info, info
    gcps = [line for line in info.splitlines() if line.startswith("GCP[")]
    assert len(gcps) == 4, info
    for n, (px, py) in enumerate(FRAME):
        # "GCP[  0]: Id=, Info=" then "(x,y) -> (easting,northing,0)" on the next line.
        pixel = info.split(gcps[n], 1)[1].split("->", 1)[0]
        x, y = (float(v) for v in pixel.strip().strip("()").split(","))
        assert abs(x - px) <= calibrate_demo.TOLERANCE + 1 and abs(y - py) <= calibrate_demo.TOLERANCE + 1, pixel


def main():
    work = tempfile.mkdtemp(prefix="siatkomir-x11-formats-")
    x = Xvfb()
    try:
        demo = os.path.join(work, "demo")
        run(MAKE_SHEET, "--demo", demo)
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "siatkomir"))
        for name, layout in SCANS:
            with open(os.path.join(config, "siatkomir", "tyczkownia.ini"), "wb") as f:
                f.write(b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n")
            calibrate(x, demo, config, name, layout)
        print("%d passed, 0 failed" % len(SCANS))
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "siatkomir-x11-formats-failure.png")
        x.screenshot(shot)
        print("screenshot of the failure: " + shot, file=sys.stderr)
        raise
    finally:
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
