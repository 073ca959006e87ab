"""Helpers for functional tests of the GUI program in a real X server (Xvfb, the xcb platform): the
display, windows found by process and title through xdotool, keys sent to them, and screenshots
taken with ImageMagick's import."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time

from test_framework.test_framework import SkipTest
from test_framework.util import wait_until


def require_tools(build_dir):
    """The vessaro-qt binary of a build with the GUI (the caller has checked that); skips the test
    without Xvfb, xdotool and import."""
    qt = pathlib.Path(build_dir) / "src" / "qt" / "vessaro-qt"
    assert qt.is_file(), "the build has the GUI but no %s" % qt
    for tool in ("Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            raise SkipTest("Xvfb, xdotool and ImageMagick's import are needed")
    return qt


def open_display(test, *features, size="1280x800"):
    """Skips the test unless the build has the GUI and the features and the machine the tools; then
    starts the display (test.xvfb), with the program at test.qt and test.shots the directory kept for
    screenshots."""
    test.skip_unless_built("GUI", *features)
    test.qt = require_tools(test.options.build_dir)
    test.xvfb = start_display(test.options.tmpdir, size)
    test.shots = pathlib.Path(test.options.tmpdir)


def start_display(tmpdir, size="1280x800"):
    """Starts Xvfb on a free display and points this process's environment at it; returns the server."""
    runtime = pathlib.Path(tempfile.mkdtemp(prefix="xdg", dir=tmpdir))
    os.chmod(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = str(runtime)
    # A program started without -guisettingsdir keeps its settings in the test's directory, never
    # in the user's own configuration folder.
    config = pathlib.Path(tmpdir) / "xdg_config"
    config.mkdir(exist_ok=True)
    os.environ["XDG_CONFIG_HOME"] = str(config)
    os.environ["QT_QPA_PLATFORM"] = "xcb"
    for number in range(140 + os.getpid() % 50, 400):
        if pathlib.Path("/tmp/.X%d-lock" % number).exists():
            continue
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", size + "x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ["DISPLAY"] = ":%d" % number
        time.sleep(1)
        if server.poll() is None:
            return server
    raise AssertionError("no free X display")


def stop_display(server):
    server.terminate()
    server.wait(timeout=30)


def visible_windows(pid, title_regex):
    """The ids of the visible windows of the process whose titles match (--all: xdotool's default is
    windows meeting any one of the conditions)."""
    out = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--onlyvisible", "--name", title_regex],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split()
    return [w.decode() for w in out]


def find_window(pid, title_regex, timeout=60):
    """The id of the first visible window of the process whose title matches."""
    wait_until(lambda: visible_windows(pid, title_regex), timeout=timeout, what="window %s" % title_regex)
    return visible_windows(pid, title_regex)[0]


def window_name(window):
    return subprocess.run(["xdotool", "getwindowname", window], stdout=subprocess.PIPE).stdout.decode().strip()


def resize_window(window, width, height):
    """Resizes a window (there is no window manager; the program lays its widgets out again)."""
    subprocess.run(["xdotool", "windowsize", "--sync", window, str(width), str(height)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def window_titled(pid, prefix):
    """(window, title) of a visible window of the process whose title starts with the prefix, or None
    while there is none."""
    for window in visible_windows(pid, "^" + re.escape(prefix)):
        title = window_name(window)
        if title.startswith(prefix):
            return window, title
    return None


def window_geometry(window):
    """(x, y, width, height) of the window on the screen."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], stdout=subprocess.PIPE, check=True).stdout
    values = dict(line.split("=", 1) for line in out.decode().split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def window_origin(window):
    return window_geometry(window)[:2]


def click(window, x, y, button=1):
    """Clicks at a point given relative to the window's top left corner. Pointer events need no input
    focus, and a menu opened so takes the keyboard: keys typed next reach it."""
    subprocess.run(["xdotool", "windowraise", window], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    left, top = window_origin(window)
    subprocess.run(["xdotool", "mousemove", "--sync", str(left + x), str(top + y), "click", str(button)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.4)


def double_click(window, x, y):
    """Two clicks at a point relative to the window, within the double-click time."""
    subprocess.run(["xdotool", "windowraise", window], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    left, top = window_origin(window)
    subprocess.run(["xdotool", "mousemove", "--sync", str(left + x), str(top + y), "click", "--repeat", "2",
                    "--delay", "80", "1"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.4)


def drag(window, start, end):
    """Presses the left button at one point relative to the window, moves to the other and releases
    it there, as a mouse selection of text is made."""
    subprocess.run(["xdotool", "windowraise", window], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    left, top = window_origin(window)
    steps = [["mousemove", "--sync", str(left + start[0]), str(top + start[1])], ["mousedown", "1"]]
    for i in range(1, 5):
        x = start[0] + (end[0] - start[0]) * i // 4
        y = start[1] + (end[1] - start[1]) * i // 4
        steps.append(["mousemove", "--sync", str(left + x), str(top + y)])
    steps.append(["mouseup", "1"])
    for step in steps:
        subprocess.run(["xdotool"] + step, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.1)
    time.sleep(0.4)


def type_keys(*keys):
    """Types the keys (xdotool key names) into whatever holds the keyboard."""
    for key in keys:
        subprocess.run(["xdotool", "key", key], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)


def type_text(text):
    """Types a text, character by character, into whatever holds the keyboard."""
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    time.sleep(0.3)


def send_keys(window, *keys):
    """Gives the window the input focus (there is no window manager to activate it) and types the keys
    (xdotool key names) into it, one after the other."""
    subprocess.run(["xdotool", "windowraise", window], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for key in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        time.sleep(0.3)


def screenshot(window, path):
    """What the screen shows of the window, raised above the others first."""
    subprocess.run(["xdotool", "windowraise", window], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["import", "-window", window, str(path)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return path


def settled_screenshot(window, path, attempts=40, interval=0.6):
    """A screenshot taken once two in a row, `interval` seconds apart, are the same (models poll and the
    sync overlay slides); returns its bytes. An interval above one second also waits out a count-down
    that changes a caption every second."""
    path = pathlib.Path(path)
    scratch = path.with_name(path.name + ".try.png")
    previous = None
    for _ in range(attempts):
        screenshot(window, scratch)
        data = scratch.read_bytes()
        if previous is not None and data == previous:
            scratch.rename(path)
            return data
        previous = data
        time.sleep(interval)
    raise AssertionError("window %s does not settle" % window)


def raw_pixels(path, crop=None):
    """The picture's pixels as raw RGB bytes, read with ImageMagick's convert; only the rectangle
    (x, y, width, height) when one is given."""
    area = ["-crop", "%dx%d+%d+%d" % (crop[2], crop[3], crop[0], crop[1])] if crop else []
    return subprocess.run(["convert", str(path)] + area + ["-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                          check=True).stdout


def count_pixels(path, rgb):
    """How many pixels of the picture have exactly this colour (red, green, blue)."""
    raw = raw_pixels(path)
    wanted = bytes(rgb)
    return sum(1 for i in range(0, len(raw) - 2, 3) if raw[i:i + 3] == wanted)
