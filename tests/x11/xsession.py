"""A bare X server (Xvfb, no window manager) of a test's own, and the few xdotool
calls the tests drive the program with."""
import os
import shutil
import subprocess
import tempfile
import time


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def wait_for(what, predicate, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class Xvfb:
    def __init__(self, width=1024, height=768):
        self.width, self.height = width, height
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise AssertionError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        # The program keeps its last scan in the state folder and listens in the
        # runtime folder: a test's own, never the user's.
        self.private = tempfile.mkdtemp(prefix="siatkomir-x11-session-")
        self.state = os.path.join(self.private, "state")
        self.runtime = os.path.join(self.private, "run")
        os.makedirs(self.state)
        os.makedirs(self.runtime, mode=0o700)

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8",
                   XDG_STATE_HOME=self.state, XDG_RUNTIME_DIR=self.runtime)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def windows(self, name="."):
        """Visible windows whose name matches the regular expression."""
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.env(),
                              capture_output=True, text=True).stdout.split()

    def xdo(self, *args):
        return run("xdotool", *args, env=self.env())

    def name_of(self, window):
        return self.xdo("getwindowname", window).strip()

    def geometry(self, window):
        """Outer position and size of a window in screen pixels."""
        values = dict(line.split("=", 1) for line in self.xdo("getwindowgeometry", "--shell", window).split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], env=self.env())

    def close(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.private, ignore_errors=True)
