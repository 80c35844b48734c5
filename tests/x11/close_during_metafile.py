#!/usr/bin/python3
"""Closing the window, from the window manager's close button, while a metafile
picked in the picture dialog is being drawn: the dialog is still up (and modal),
the helper has been drawing for a while. The program calls the drawing off,
kills the helper and what it started, and ends as a close always ends it,
settings written at the end. A copy of the program runs with a helper beside it that
never finishes; the program finds its helper only there.

Usage: close_during_metafile.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from xsession import Xvfb, run, wait_for

SIATKOMIR, MAKE_SHEET, CLOSE_WINDOW = sys.argv[1:4]


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def main():
    work = tempfile.mkdtemp(prefix="siatkomir-x11-close-")
    x = Xvfb()
    program = None
    helper_pids = []
    try:
        demo = os.path.join(work, "demo")
        run(MAKE_SHEET, "--demo", demo)
        with open(os.path.join(demo, "M-34-037-A.emf"), "wb") as f:
            f.write(b"never read: the helper below draws nothing")
        bin_folder = os.path.join(work, "bin")
        os.makedirs(bin_folder)
        siatkomir = os.path.join(bin_folder, "siatkomir")
        shutil.copy2(SIATKOMIR, siatkomir)
        pids = os.path.join(work, "helper.pids")
        helper = os.path.join(bin_folder, "siatkomir-metafile")
        with open(helper, "w") as f:
            f.write("#!/bin/sh\nsleep 60 &\necho $$ $! > '%s.part'\nmv '%s.part' '%s'\nwait\n" % (pids, pids, pids))
        os.chmod(helper, stat.S_IRWXU)
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "siatkomir"))
        settings_path = os.path.join(config, "siatkomir", "tyczkownia.ini")
        settings = b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n"
        with open(settings_path, "wb") as f:
            f.write(settings)

        program = subprocess.Popen([siatkomir], cwd=demo, env=x.env(XDG_CONFIG_HOME=config))
        window = wait_for("the main window", lambda: x.windows("^Siatkomir \\(Ozi\\)$"))[0]
        # Read at the start; written again at the end, as every close writes it.
        os.remove(settings_path)
        # "Wczytaj Mapę", the metafile's path, confirmed.
        x.xdo("mousemove", "--window", window, str(272 + 60), str(232 + 20))
        x.xdo("click", "1")
        dialog = wait_for("the picture dialog", lambda: [w for w in x.windows() if w != window])[0]
        time.sleep(0.5)
        x.xdo("type", "--delay", "5", os.path.join(demo, "M-34-037-A.emf"))
        x.xdo("key", "Return")
        wait_for("the helper", lambda: os.path.exists(pids))
        helper_pids = [int(p) for p in open(pids).read().split()]
        time.sleep(1)
        assert program.poll() is None
        assert all(running(p) for p in helper_pids), "the helper ended by itself"
        assert dialog in x.windows(), "the dialog is up while its load runs"

        started = time.monotonic()
        run(CLOSE_WINDOW, window, env=x.env())
        assert program.wait(timeout=20) == 0, "exit code"
        took = time.monotonic() - started
        program = None
        assert took < 10, "the close took %.1f s" % took
        wait_for("the helper and its child to be gone", lambda: not any(running(p) for p in helper_pids), 5)
        assert open(settings_path, "rb").read() == settings, "the settings written at the end"
        print("1 passed, 0 failed (closed in %.2f s)" % took)
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "siatkomir-x11-close-failure.png")
        x.screenshot(shot)
        print("screenshot of the failure: " + shot, file=sys.stderr)
        raise
    finally:
        if program is not None:
            program.kill()
        for pid in helper_pids:
            if running(pid):
                os.kill(pid, 9)
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
