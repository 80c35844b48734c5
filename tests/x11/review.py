#!/usr/bin/python3
"""The batch's leftovers finished in the window, in a real X server: a folder of
three sheets, two of them with ink spilt over a frame corner; siatkomir-batch
calibrates the clean one and lists the two; `siatkomir --review FOLDER` opens
the first listed, whose stained corner is clicked and the rest taken with
Ctrl+Enter; the second opens by itself, its four corners are clicked and Enter
saves it. Both .map files are checked, and the list is gone at the end.

Usage: review.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW BATCH
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from calibrate_demo import (FRAME, SIATKOMIR, MAKE_SHEET, CLOSE_WINDOW, TOLERANCE, VIEW_ORIGIN,  # noqa: E402
                            check_calibration, scroll_after_load)
from ctrl_enter import proposal_shown  # noqa: E402
from xsession import Xvfb, run, wait_for  # noqa: E402

BATCH = sys.argv[4]
LIST = "siatkomir-do-przejrzenia.txt"


def main():
    work = tempfile.mkdtemp(prefix="siatkomir-x11-")
    x = Xvfb()
    env = x.env(XDG_CONFIG_HOME=os.path.join(work, "config"))
    program = None
    try:
        demo = os.path.join(work, "demo")
        os.makedirs(demo)
        # The stained sheets first: the demo leaves scans already there alone.
        for name, corner in (("M-34-037-A.jpg", "3"), ("M-34-037-B.jpg", "2")):
            frame = run(MAKE_SHEET, "--stain", corner, os.path.join(demo, name), "2400", "1700").split()
            assert [tuple(map(int, p.split(","))) for p in frame] == FRAME, frame
        run(MAKE_SHEET, "M-34-038-A.jpg", "2400", "1700", cwd=demo)
        run(MAKE_SHEET, "--demo", demo)
        os.makedirs(os.path.join(work, "config", "siatkomir"))
        with open(os.path.join(work, "config", "siatkomir", "tyczkownia.ini"), "wb") as f:
            f.write(b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n")

        batch = subprocess.run([BATCH, "."], cwd=demo, env=env, capture_output=True, text=True)
        assert batch.returncode == 1, batch.stdout + batch.stderr
        assert batch.stdout == ("./M-34-037-A.jpg: needs a look: corner 3 (bottom right) not found\n"
                                "./M-34-037-B.jpg: needs a look: corner 2 (top right) not found\n"
                                "./M-34-038-A.jpg: written M-34-038-A.map\n"
                                "3 scans: 1 written, 2 need a look\n"), batch.stdout
        listed = open(os.path.join(demo, LIST), encoding="utf-8").read()
        assert listed.splitlines()[1:] == ["M-34-037-A.jpg\tcorner 3 (bottom right) not found",
                                           "M-34-037-B.jpg\tcorner 2 (top right) not found"], listed

        program = subprocess.Popen([SIATKOMIR, "--review", demo], cwd=demo, env=env)
        window = wait_for("the main window", lambda: x.windows("^Siatkomir \\(Ozi\\)"))[0]

        def click(px, py):
            x.xdo("mousemove", "--window", window, str(px), str(py))
            x.xdo("click", "1")

        def click_corner(view):
            sx, sy = scroll_after_load(view)
            ox, oy = VIEW_ORIGIN[view]
            click(ox + 2 + FRAME[view][0] - sx, oy + 2 + FRAME[view][1] - sy)

        # The first listed scan opens by itself, without the picture dialog.
        scan_a = os.path.join(demo, "M-34-037-A.jpg")
        wait_for("the first listed scan", lambda: x.name_of(window) == "Siatkomir (Ozi)   " + scan_a)
        assert len(x.windows()) == 1, "no dialog"
        x.xdo("mousemove", "--window", window, "390", "590")
        for view in (0, 1, 3):
            wait_for("the proposal in view %d" % (view + 1),
                     lambda: proposal_shown(x.display, env, window, view))
        time.sleep(0.3)  # Timer1 frees all four corners 100 ms after the load
        # Under the ink, where the frame's corner is; Ctrl+Enter takes the others.
        click_corner(2)
        time.sleep(0.2)
        x.xdo("key", "ctrl+Return")
        map_a = os.path.join(demo, "M-34-037-A.map")
        check_calibration(wait_for("the first .map", lambda: os.path.exists(map_a) and open(map_a, "rb").read()),
                          scan_a)

        # Taken off the list, and the next listed scan opened in its place.
        scan_b = os.path.join(demo, "M-34-037-B.jpg")
        wait_for("the next listed scan", lambda: x.name_of(window) == "Siatkomir (Ozi)   " + scan_b)
        listed = open(os.path.join(demo, LIST), encoding="utf-8").read()
        assert listed.splitlines()[1:] == ["M-34-037-B.jpg\tcorner 2 (top right) not found"], listed
        time.sleep(0.5)
        for view in range(4):
            click_corner(view)
        time.sleep(0.2)
        x.xdo("key", "Return")
        map_b = os.path.join(demo, "M-34-037-B.map")
        written = wait_for("the second .map", lambda: os.path.exists(map_b) and open(map_b, "rb").read())
        lines = written.decode("latin-1").split("\r\n")
        assert lines[1:3] == ["M-34-037-B", scan_b], lines[1:3]
        for n in range(4):
            fields = lines[45 + n].split(",")
            assert abs(int(fields[2]) - FRAME[n][0]) <= TOLERANCE and abs(int(fields[3]) - FRAME[n][1]) <= TOLERANCE, \
                lines[45 + n]
        assert lines[9].startswith("Point01,xy,  1") and ", 18, 15.0000,E" in lines[9], lines[9]

        # The list is done: gone from the folder; the window stays on the scan,
        # no dialog, no step.
        wait_for("the list removed", lambda: not os.path.exists(os.path.join(demo, LIST)))
        time.sleep(0.5)
        assert x.name_of(window) == "Siatkomir (Ozi)   " + scan_b
        assert len(x.windows()) == 1, "no dialog"
        check = subprocess.run([BATCH, "--check", "."], cwd=demo, env=env, capture_output=True, text=True)
        assert "3 .map files checked" in check.stdout, check.stdout

        run(CLOSE_WINDOW, window, env=env)
        assert program.wait(timeout=20) == 0, "exit code"
        program = None
        print("1 passed, 0 failed")
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "siatkomir-x11-review-failure.png")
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
