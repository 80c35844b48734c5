#!/usr/bin/python3
"""The command line in a real X server: --help and --version answer without a
display; `siatkomir M-34-037-A.jpg` started in the demo folder opens the scan as
if it had been confirmed in the picture dialog (caption, coordinates from the
name); a second copy started meanwhile without a file says that Siatkomir is
running and ends without touching the settings; a second copy with a file hands
it to the running window, which opens it, and ends without a box; the first copy
then writes the settings at its close.

Usage: command_line.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW
"""
import os
import shutil
import subprocess
import sys
import tempfile

from xsession import Xvfb, run, wait_for

SIATKOMIR, MAKE_SHEET, CLOSE_WINDOW = sys.argv[1:4]


def without_display():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["LC_ALL"] = "C.UTF-8"
    cases = [
        (["--version"], 0, "siatkomir "),
        (["--help"], 0, "Użycie: siatkomir [PLIK]"),
        (["-h", "scan.jpg"], 0, "Użycie: siatkomir [PLIK]"),
    ]
    for args, status, start in cases:
        done = subprocess.run([SIATKOMIR] + args, env=env, capture_output=True, text=True, timeout=20)
        assert done.returncode == status, (args, done.returncode, done.stderr)
        assert done.stdout.startswith(start), (args, done.stdout)
    # A wrong command line is refused before any window opens; these need the
    # toolkit to have taken its own options out, so they run with offscreen.
    env["QT_QPA_PLATFORM"] = "offscreen"
    for args, says in ((["--frobnicate"], "nieznana opcja --frobnicate"),
                       (["a.jpg", "b.jpg"], "tylko jeden plik")):
        done = subprocess.run([SIATKOMIR] + args, env=env, capture_output=True, text=True, timeout=20)
        assert done.returncode == 2, (args, done.returncode)
        assert says in done.stderr, (args, done.stderr)


def main():
    without_display()
    work = tempfile.mkdtemp(prefix="siatkomir-x11-cli-")
    x = Xvfb()
    first = second = None
    try:
        demo = os.path.join(work, "demo")
        run(MAKE_SHEET, "--demo", demo)
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "siatkomir"))
        settings_path = os.path.join(config, "siatkomir", "tyczkownia.ini")
        with open(settings_path, "wb") as f:
            f.write(b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n")
        env = x.env(XDG_CONFIG_HOME=config)

        # A relative name, from the folder it is started in.
        first = subprocess.Popen([SIATKOMIR, "M-34-037-A.jpg"], cwd=demo, env=env)
        scan = os.path.join(demo, "M-34-037-A.jpg")
        window = wait_for("the main window with the scan loaded",
                          lambda: x.windows("^Siatkomir \\(Ozi\\)   " + scan.replace(".", "\\.") + "$"))[0]
        assert x.windows() == [window], "no message box: %r" % [x.name_of(w) for w in x.windows()]

        # A second copy without a file: says so and ends, leaving the settings to the first.
        settings_before = open(settings_path, "rb").read()
        second = subprocess.Popen([SIATKOMIR], cwd=demo, env=env)
        box = wait_for("the second copy's message", lambda: [w for w in x.windows() if w != window])[0]
        assert x.name_of(box) == "siatkomir", x.name_of(box)
        assert x.name_of(window) == "Siatkomir (Ozi)   " + scan, "the first copy goes on as it was"
        x.xdo("windowfocus", "--sync", box)
        x.xdo("key", "Return")
        assert second.wait(timeout=20) == 1, "exit code of the second copy"
        second = None
        assert open(settings_path, "rb").read() == settings_before

        # A second copy with a file (a file manager's "Open with"): the running
        # window opens it, and the second copy ends quietly.
        second = subprocess.Popen([SIATKOMIR, "M-34-037-B.jpg"], cwd=demo, env=env)
        assert second.wait(timeout=20) == 0, "exit code of the copy that handed its file over"
        second = None
        scan = os.path.join(demo, "M-34-037-B.jpg")
        wait_for("the scan handed over opened in the first window",
                 lambda: x.name_of(window) == "Siatkomir (Ozi)   " + scan)
        assert x.windows() == [window], "no box: %r" % [x.name_of(w) for w in x.windows()]
        assert open(settings_path, "rb").read() == settings_before

        run(CLOSE_WINDOW, window, env=env)
        assert first.wait(timeout=20) == 0, "exit code"
        first = None
        settings = open(settings_path, "rb").read()
        assert settings.startswith(b"MaskEdit1=18\r\nMaskEdit2=15.0000\r\nMaskEdit3=51\r\nMaskEdit4=00.0000\r\n"), \
            settings
        print("1 passed, 0 failed")
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "siatkomir-x11-cli-failure.png")
        x.screenshot(shot)
        print("screenshot of the failure: " + shot, file=sys.stderr)
        raise
    finally:
        for program in (first, second):
            if program is not None:
                program.kill()
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
