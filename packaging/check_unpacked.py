#!/usr/bin/python3
"""Starts a package unpacked into a scratch root the way a user starts the
installed program: from a folder without pusty.map, with a settings file of
its own, a metafile named on the command line. It must find the installed
template (no «Cannot open file pusty.map.» box at start) and its metafile
helper (the picture loads). A first start, without a settings file, must take
the installed defaults without a box too. The same run with the template taken
out of the root must show the box, so the check is seen to see it.

Usage: check_unpacked.py ROOT METAFILE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "x11"))
from xsession import Xvfb, run, wait_for  # noqa: E402

ROOT, METAFILE = (os.path.abspath(a) for a in sys.argv[1:3])
SETTINGS = b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.\r\n"


def start(x, root, work, settings=SETTINGS):
    """Runs ROOT's program; returns it and the windows it shows once settled.
    settings None: no settings file (a first start)."""
    start_folder = os.path.join(work, "start")
    config = os.path.join(work, "config")
    os.makedirs(start_folder)
    os.makedirs(os.path.join(config, "siatkomir"))
    if settings is not None:
        with open(os.path.join(config, "siatkomir", "tyczkownia.ini"), "wb") as f:
            f.write(settings)
    scan = os.path.join(start_folder, os.path.basename(METAFILE))
    shutil.copy(METAFILE, scan)
    program = subprocess.Popen([os.path.join(root, "usr/bin/siatkomir"), os.path.basename(scan)],
                               cwd=start_folder, env=x.env(XDG_CONFIG_HOME=config))
    wait_for("a window of the unpacked program", lambda: x.windows())
    time.sleep(1.5)
    return program, scan, {w: x.name_of(w) for w in x.windows()}


def main():
    for tool in ("--version", "--help"):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        out = run(os.path.join(ROOT, "usr/bin/siatkomir"), tool, env=env)
        assert "siatkomir" in out.lower(), out
    assert os.path.exists(os.path.join(ROOT, "usr/share/siatkomir/pusty.map"))
    assert os.path.exists(os.path.join(ROOT, "usr/share/siatkomir/tyczkownia.ini"))
    assert os.access(os.path.join(ROOT, "usr/libexec/siatkomir/siatkomir-metafile"), os.X_OK)

    x = Xvfb()
    work = tempfile.mkdtemp(prefix="siatkomir-unpacked-")
    program = None
    try:
        program, scan, shown = start(x, ROOT, os.path.join(work, "installed"))
        assert list(shown.values()) == ["Siatkomir (Ozi)   " + scan], \
            "expected only the main window with the metafile loaded, got %r" % shown
        program.kill()
        program.wait()
        print("unpacked program: installed template and metafile helper found")

        program, scan, shown = start(x, ROOT, os.path.join(work, "first"), settings=None)
        assert list(shown.values()) == ["Siatkomir (Ozi)   " + scan], \
            "a first start is expected to be silent, got %r" % shown
        program.kill()
        program.wait()
        print("unpacked program: a first start takes the installed settings without a box")

        # The same without the installed template: the start-up says so.
        bare = os.path.join(work, "bare-root")
        shutil.copytree(ROOT, bare, symlinks=True)
        os.remove(os.path.join(bare, "usr/share/siatkomir/pusty.map"))
        program, scan, shown = start(x, bare, os.path.join(work, "bare"))
        # The box comes before the main window is shown.
        assert "siatkomir" in shown.values(), \
            "without the template a message box was expected, got %r" % shown
        program.kill()
        program.wait()
        program = None
        print("control: without the installed template the start-up reports it")
    finally:
        if program is not None:
            program.kill()
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
