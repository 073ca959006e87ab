#!/usr/bin/env python3
"""The GUI program vessaro-qt on regtest in a real X server (Xvfb): it answers RPC with -server, mines
blocks over RPC and shows them in its node window (screenshots of the main window before and after, saved
under the test's directory), ends with status 0 after `stop` over RPC and after SIGTERM, refuses a second instance on
the same data directory with the lock message and status 1, and ends with status 1 on bad command lines.
Error boxes are answered by pressing Return through xdotool. Skipped when the build has no GUI or the
machine has no Xvfb."""

import pathlib
import signal
import subprocess
import time

from test_framework import gui
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, wait_until

LOCK_TEXT = "Cannot obtain a lock on directory"
MAIN_WINDOW_TITLE = "^Vessaro Tolvy Zund - \\[regtest\\]$"


class GuiStartupShutdownTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        self.skip_unless_built("GUI")
        self.qt = gui.require_tools(self.options.build_dir)
        self.xvfb = gui.start_display(self.options.tmpdir)
        try:
            self.check_rpc_and_stop()
            self.check_sigterm()
            self.check_second_instance()
            self.check_bad_command_lines()
            self.check_node_window_position()
        finally:
            gui.stop_display(self.xvfb)

    def gui_node(self):
        index = len(self.nodes)
        settings = pathlib.Path(self.options.tmpdir) / ("guisettings%d" % index)
        settings.mkdir()
        node = TestNode(index, self.options.tmpdir, self.qt, extra_args=["-server", "-guisettingsdir=%s" % settings],
                        log=self.log)
        self.nodes.append(node)
        return node

    def gui_node_with_wallet(self, wallet):
        """A GUI node started, answering RPC, with a new wallet of that name loaded."""
        node = self.gui_node()
        node.start()
        node.wait_for_rpc_connection()
        node.createwallet(wallet)
        return node

    def check_rpc_and_stop(self):
        node = self.gui_node()
        node.start()
        node.wait_for_rpc_connection()
        assert_equal(node.getblockcount(), 0)
        window = gui.find_window(node.process.pid, MAIN_WINDOW_TITLE)
        shots = pathlib.Path(self.options.tmpdir)
        before = gui.settled_screenshot(window, shots / "main_window_height0.png")
        node.generatetoaddress(5, ANYONE_CAN_SPEND_ADDRESS)
        assert_equal(node.getblockcount(), 5)
        after = gui.settled_screenshot(window, shots / "main_window_height5.png")
        # The node window (the central widget) shows the new height and the status bar the synced state.
        assert before != after, "the main window did not change after mining"
        self.log.info("Main window screenshots in %s" % shots)
        node.stop(expected_status=0)

    def check_sigterm(self):
        node = self.nodes[0]
        node.start()
        node.wait_for_rpc_connection()
        assert_equal(node.getblockcount(), 5)
        node.process.send_signal(signal.SIGTERM)
        node.wait_until_stopped(expected_status=0)

    def run_answering(self, args):
        """Runs vessaro-qt to its end, pressing Return in every window it shows (its error boxes). The
        titles of the windows it showed are kept in self.answered_titles."""
        proc = subprocess.Popen([str(self.qt)] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        self.answered_titles = []
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.5)
            windows = subprocess.run(["xdotool", "search", "--pid", str(proc.pid), "--onlyvisible", "--name", ""],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split()
            for window in windows:
                title = subprocess.run(["xdotool", "getwindowname", window], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL).stdout.decode().strip()
                if title and title not in self.answered_titles:
                    self.answered_titles.append(title)
                subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--window", window, "Return"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if proc.poll() is None:
            proc.kill()
            raise AssertionError("vessaro-qt %s did not end" % args)
        return proc.returncode, proc.stdout.read().decode(), proc.stderr.read().decode()

    def check_second_instance(self):
        node = self.nodes[0]
        node.start()
        node.wait_for_rpc_connection()
        status, _, err = self.run_answering(["-datadir=%s" % node.datadir, "-server"])
        assert_equal(status, 1)
        assert LOCK_TEXT in err, err
        assert_equal(node.getblockcount(), 5)
        node.stop(expected_status=0)

    def check_bad_command_lines(self):
        datadir = self.nodes[0].datadir
        status, _, err = self.run_answering(["-datadir=%s" % datadir, "stray"])
        assert_equal(status, 1)
        assert "Command line contains unexpected token 'stray'" in err, err
        status, _, err = self.run_answering(["-datadir=%s" % datadir, "-nosuchoption"])
        assert_equal(status, 1)
        assert "Error parsing command line arguments" in err, err

    def check_node_window_position(self):
        """The node window (Ctrl+Shift+D) opens centred on the screen at its first start, and where it
        last was on every later one, also after a start that never showed it."""
        node = self.gui_node()

        def run(moved_to=None, show=True):
            node.start()
            node.wait_for_rpc_connection()
            place = None
            if show:
                main = gui.find_window(node.process.pid, MAIN_WINDOW_TITLE)
                gui.send_keys(main, "ctrl+shift+d")
                window = gui.find_window(node.process.pid, "^Node window - \\[regtest\\]$")
                place = gui.window_geometry(window)
                if moved_to:
                    subprocess.run(["xdotool", "windowmove", "--sync", window] + [str(v) for v in moved_to], check=True)
                    wait_until(lambda: gui.window_geometry(window)[:2] == moved_to, what="the node window moved")
            node.stop(expected_status=0)
            return place

        run(show=False)
        x, y, width, height = run(moved_to=(100, 120))
        screen_width, screen_height = (int(v) for v in subprocess.run(
            ["xdotool", "getdisplaygeometry"], stdout=subprocess.PIPE, check=True).stdout.split())
        # The centre of a rectangle is its middle pixel, rounded down, as the toolkit counts it.
        assert_equal((x + (width - 1) // 2, y + (height - 1) // 2), ((screen_width - 1) // 2, (screen_height - 1) // 2))
        run(show=False)
        assert_equal(run(), (100, 120, width, height))


if __name__ == "__main__":
    GuiStartupShutdownTest().main()
