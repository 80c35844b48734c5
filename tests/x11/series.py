#!/usr/bin/python3
"""A series of twelve adjacent sheets worked with the fast keys in a real X server,
as a series worker does: JPEG, PNG and TIFF scans mixed, two of them with ink
spilt over a frame corner, and on one sheet a corner clicked 10 px off. The first
scan is typed into the picture dialog; from then on every sheet is Ctrl+Enter,
then Enter in the dialog, which has the next sheet's scan picked whatever its
format. Where a sheet is not done, Ctrl+Enter must stop with nothing saved and
no dialog: the stained corner is clicked, the wrong one clicked again where it
belongs, and Ctrl+Enter goes on. At the end every sheet has a .map whose four
corners lie within a pixel of the frame's, and none was skipped.

Prints the keys, clicks and seconds per sheet.

Usage: series.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from calibrate_demo import SIATKOMIR, MAKE_SHEET, CLOSE_WINDOW, VIEW_ORIGIN, scroll_after_load  # noqa: E402
from ctrl_enter import pixels, stop_framed  # noqa: E402
from xsession import Xvfb, run, wait_for  # noqa: E402

# Twelve sheets in a row, west to east, as save-and-next steps through them.
SHEETS = ["M-34-%03d-%s" % (37 + i // 2, "AB"[i % 2]) for i in range(12)]
FORMATS = [".jpg", ".png", ".tif"]
STAINED = {3: 3, 8: 1}  # sheet index -> frame corner (1 top left .. 4 bottom left) under ink
OFF_SHEET, OFF_CORNER, OFF_BY = 6, 2, 10  # a corner clicked this many pixels right of the frame's


def scan_name(i):
    return SHEETS[i] + FORMATS[i % 3]


def make_scan(folder, i):
    args = [MAKE_SHEET]
    if i in STAINED:
        args += ["--stain", str(STAINED[i])]
    args += [scan_name(i), "2400", "1700"]
    if FORMATS[i % 3] == ".tif":
        args.append("tiled-lzw")
    frame = run(*args, cwd=folder).split()
    return [tuple(map(int, point.split(","))) for point in frame]


def corners_written(path):
    """The four corner pixels of a written .map (its MMPXY lines)."""
    lines = open(path, "rb").read().decode("latin-1").split("\r\n")
    points = [line.split(",") for line in lines if line.startswith("MMPXY,")]
    return [(int(p[2]), int(p[3])) for p in points]


def main():
    work = tempfile.mkdtemp(prefix="siatkomir-x11-")
    x = Xvfb()
    env = x.env(XDG_CONFIG_HOME=os.path.join(work, "config"))
    program = None
    try:
        folder = os.path.join(work, "seria")
        run(MAKE_SHEET, "--demo", folder)  # the template and the settings' folder
        for name in os.listdir(folder):
            if name.startswith("M-"):
                os.remove(os.path.join(folder, name))
        frames = [make_scan(folder, i) for i in range(12)]
        os.makedirs(os.path.join(work, "config", "siatkomir"))
        with open(os.path.join(work, "config", "siatkomir", "tyczkownia.ini"), "wb") as f:
            f.write(b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n")

        program = subprocess.Popen([SIATKOMIR], cwd=folder, env=env)
        window = wait_for("the main window", lambda: x.windows("^Siatkomir \\(Ozi\\)"))[0]

        def click(px, py):
            x.xdo("mousemove", "--window", window, str(px), str(py))
            x.xdo("click", "1")

        def view_point(view, point):
            sx, sy = scroll_after_load(view)
            ox, oy = VIEW_ORIGIN[view]
            return ox + 2 + point[0] - sx, oy + 2 + point[1] - sy

        def proposal_shown(view, point):
            px, py = view_point(view, point)
            return any(r < 60 and g > 180 and b > 180
                       for r, g, b in pixels(x.display, env, window, px - 12, py - 12, 24, 24))

        def dialog_open():
            return len(x.windows()) > 1

        # The first scan typed into the dialog.
        click(272 + 60, 232 + 20)
        wait_for("the picture dialog", dialog_open)
        time.sleep(0.5)
        x.xdo("type", "--delay", "5", os.path.join(folder, scan_name(0)))
        x.xdo("key", "Return")

        figures = []
        for i in range(12):
            started = time.monotonic()
            keys, clicks = (1, 0) if i > 0 else (0, 0)  # Enter in the dialog that picked it
            scan = os.path.join(folder, scan_name(i))
            wait_for("sheet %d's scan" % (i + 1), lambda: x.name_of(window) == "Siatkomir (Ozi)   " + scan, 30)
            x.xdo("mousemove", "--window", window, "390", "590")  # out of the views
            frame = frames[i]
            # The proposals of the corners that are not under ink (the bottom
            # left one's rows come last: once it is in, every search is).
            clean = [view for view in range(4) if STAINED.get(i) != view + 1]
            for view in clean:
                try:
                    wait_for("a proposal in view %d" % (view + 1), lambda: proposal_shown(view, frame[view]), 10)
                except AssertionError:
                    pass  # declined beside the stain: the stop below must catch it
            map_path = os.path.join(folder, SHEETS[i] + ".map")

            if i == OFF_SHEET:
                view = OFF_CORNER - 1
                click(*view_point(view, (frame[view][0] + OFF_BY, frame[view][1])))
                clicks += 1
                x.xdo("mousemove", "--window", window, "390", "590")
                x.xdo("key", "ctrl+Return")
                keys += 1
                time.sleep(1.5)
                assert not os.path.exists(map_path), "a corner 10 px off saved by one Ctrl+Enter"
                assert not dialog_open(), "went on with a corner 10 px off"
                click(*view_point(view, frame[view]))  # where it belongs
                clicks += 1
                x.xdo("mousemove", "--window", window, "390", "590")

            x.xdo("key", "ctrl+Return")
            keys += 1
            if i in STAINED:
                # Stopped: the free corners framed, nothing saved, no dialog.
                wait_for("the stop's frame", lambda: any(stop_framed(x.display, env, window, v) for v in range(4)))
                assert not os.path.exists(map_path), "saved with a corner under ink"
                assert not dialog_open(), "went on with a corner free"
                framed = [view for view in range(4) if stop_framed(x.display, env, window, view)]
                assert STAINED[i] - 1 in framed, framed
                for view in framed:
                    click(*view_point(view, frame[view]))
                    clicks += 1
                    wait_for("view %d's frame gone" % (view + 1),
                             lambda: not stop_framed(x.display, env, window, view))
                x.xdo("mousemove", "--window", window, "390", "590")
                x.xdo("key", "ctrl+Return")
                keys += 1

            wait_for("sheet %d's .map" % (i + 1), lambda: os.path.exists(map_path), 20)
            written = corners_written(map_path)
            assert len(written) == 4 and all(abs(a[0] - b[0]) <= 1 and abs(a[1] - b[1]) <= 1
                                             for a, b in zip(written, frame)), (SHEETS[i], written, frame)
            wait_for("the dialog for the next sheet", dialog_open)
            time.sleep(0.3)
            figures.append((SHEETS[i], keys, clicks, time.monotonic() - started))
            if i < 11:
                x.xdo("key", "Return")

        # The dialog after the last sheet offers nothing further: closed.
        x.xdo("key", "Escape")
        wait_for("the dialog closed", lambda: not dialog_open())
        maps = sorted(name for name in os.listdir(folder) if name.endswith(".map") and name != "pusty.map")
        assert maps == sorted(sheet + ".map" for sheet in SHEETS), maps
        for sheet, keys, clicks, seconds in figures:
            print("%s: %d keys, %d clicks, %.1f s" % (sheet, keys, clicks, seconds))
        print("%d sheets: %d keys, %d clicks, %.1f s" % (
            len(figures), sum(f[1] for f in figures), sum(f[2] for f in figures), sum(f[3] for f in figures)))

        run(CLOSE_WINDOW, window, env=env)
        assert program.wait(timeout=20) == 0, "exit code"
        program = None
        print("1 passed, 0 failed")
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "siatkomir-x11-series-failure.png")
        x.screenshot(shot)
        print("screenshot of the failure: " + shot, file=sys.stderr)
        raise
    finally:
        if program is not None:
            program.kill()
            program.wait()
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
