#!/usr/bin/python3
"""The series in a real X server. Mixed formats: after save-and-next on a JPEG
scan the real picture dialog has the next sheet's PNG scan picked, so that Enter
loads it. Kept across runs: started from the home folder
with the scan opened last recorded, "Wczytaj Mapę" opens the real picture dialog
in that scan's folder with the next scan without a .map already picked, so that
Enter loads it; Ctrl+N then opens the folder's next scan without a .map, and the
scan opened last is recorded for the next run.

Usage: resume_series.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW
"""
import os
import shutil
import subprocess
import sys
import tempfile

from xsession import Xvfb, run, wait_for

SIATKOMIR, MAKE_SHEET, CLOSE_WINDOW = sys.argv[1:4]
CAPTION = "Siatkomir (Ozi)   "


def program_windows(x):
    """The program's visible windows, also those without a title (its plain message box)."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "."], env=x.env(),
                          capture_output=True, text=True).stdout.split()


def mixed_formats(x, work, config):
    demo = os.path.join(work, "mixed")
    run(MAKE_SHEET, "--demo", demo)
    os.remove(os.path.join(demo, "M-34-037-B.jpg"))
    run(MAKE_SHEET, os.path.join(demo, "M-34-037-B.png"), "1200", "800")
    env = x.env(XDG_CONFIG_HOME=config)
    program = subprocess.Popen([SIATKOMIR, "M-34-037-A.jpg"], cwd=demo, env=env)
    try:
        window = wait_for("the main window with the JPEG scan",
                          lambda: x.windows("^Siatkomir \\(Ozi\\)   .*M-34-037-A\\.jpg$"))[0]
        # "Zapisz, na wschód, wczytaj mapę" with no corner placed: the save says
        # so, then the step and the dialog come as always.
        x.xdo("mousemove", "--window", window, str(272 + 116), str(184 + 20))
        x.xdo("click", "1")
        box = wait_for("the save's message", lambda: [w for w in program_windows(x) if w != window])[0]
        x.xdo("windowfocus", "--sync", box)
        x.xdo("key", "Return")
        dialog = wait_for("the picture dialog", lambda: [w for w in program_windows(x) if w not in (window, box)])[0]
        x.xdo("windowfocus", "--sync", dialog)
        x.xdo("key", "Return")
        wait_for("the next sheet's PNG scan loaded",
                 lambda: x.name_of(window) == CAPTION + os.path.join(demo, "M-34-037-B.png"))
        run(CLOSE_WINDOW, window, env=env)
        assert program.wait(timeout=20) == 0, "exit code"
        program = None
    finally:
        if program is not None:
            program.kill()


def main():
    work = tempfile.mkdtemp(prefix="siatkomir-x11-resume-")
    x = Xvfb()
    program = None
    try:
        demo = os.path.join(work, "demo")
        run(MAKE_SHEET, "--demo", demo)
        first = os.path.join(demo, "M-34-037-A.jpg")
        second = os.path.join(demo, "M-34-037-B.jpg")
        with open(os.path.join(demo, "M-34-037-A.map"), "wb") as f:
            f.write(b"done yesterday\r\n")
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "siatkomir"))
        with open(os.path.join(config, "siatkomir", "tyczkownia.ini"), "wb") as f:
            f.write(b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n")
        # The template where a user keeps it: the home folder has none.
        shutil.copy(os.path.join(demo, "pusty.map"), os.path.join(config, "siatkomir", "pusty.map"))
        mixed_formats(x, work, config)

        state = os.path.join(work, "state")
        state_file = os.path.join(state, "siatkomir", "ostatni-skan.txt")
        os.makedirs(os.path.dirname(state_file))
        with open(state_file, "wb") as f:
            f.write(b"ostatni_skan=" + first.encode() + b"\n")
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = x.env(XDG_CONFIG_HOME=config, XDG_STATE_HOME=state, HOME=home)

        # As a desktop's menu starts it: in the home folder, no scan.
        program = subprocess.Popen([SIATKOMIR], cwd=home, env=env)
        window = wait_for("the main window", lambda: x.windows("^Siatkomir \\(Ozi\\)"))[0]
        x.xdo("mousemove", "--window", window, str(272 + 60), str(232 + 20))
        x.xdo("click", "1")  # "Wczytaj Mapę"
        dialog = wait_for("the picture dialog", lambda: [w for w in x.windows() if w != window])[0]
        x.xdo("windowfocus", "--sync", dialog)
        x.xdo("key", "Return")
        wait_for("the next scan without a .map loaded from yesterday's folder",
                 lambda: x.name_of(window) == CAPTION + second)

        # Ctrl+N: the folder's next scan without a .map, round to its start.
        os.remove(os.path.join(demo, "M-34-037-A.map"))
        x.xdo("windowfocus", "--sync", window)
        x.xdo("key", "ctrl+n")
        wait_for("the scan opened by Ctrl+N", lambda: x.name_of(window) == CAPTION + first)
        assert x.windows() == [window], "no box: %r" % [x.name_of(w) for w in x.windows()]

        run(CLOSE_WINDOW, window, env=env)
        assert program.wait(timeout=20) == 0, "exit code"
        program = None
        assert open(state_file, "rb").read() == b"ostatni_skan=" + first.encode() + b"\n"
        print("1 passed, 0 failed")
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "siatkomir-x11-resume-failure.png")
        x.screenshot(shot)
        print("screenshot of the failure: " + shot, file=sys.stderr)
        raise
    finally:
        if program is not None:
            program.kill()
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
