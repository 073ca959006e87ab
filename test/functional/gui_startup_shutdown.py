#!/usr/bin/env python3
"""The GUI program vessaro-qt on regtest in a real X server (Xvfb): it answers RPC with -server, mines
blocks over RPC, ends with status 0 after `stop` over RPC and after SIGTERM, refuses a second instance on
the same data directory with the lock message and status 1, and ends with status 1 on bad command lines.
Error boxes are answered by pressing Return through xdotool. Skipped when the build has no GUI or the
machine has no Xvfb."""

import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, wait_until

LOCK_TEXT = "Cannot obtain a lock on directory"


class GuiStartupShutdownTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        self.skip_unless_built("GUI")
        self.qt = pathlib.Path(self.options.build_dir) / "src" / "qt" / "vessaro-qt"
        assert self.qt.is_file(), "the build has the GUI but no %s" % self.qt
        if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
            raise SkipTest("Xvfb and xdotool are needed")
        self.start_display()
        try:
            self.check_rpc_and_stop()
            self.check_sigterm()
            self.check_second_instance()
            self.check_bad_command_lines()
        finally:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=30)

    def start_display(self):
        runtime = pathlib.Path(tempfile.mkdtemp(prefix="xdg", dir=self.options.tmpdir))
        os.chmod(runtime, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = str(runtime)
        os.environ["QT_QPA_PLATFORM"] = "xcb"
        for number in range(140 + os.getpid() % 50, 400):
            if pathlib.Path("/tmp/.X%d-lock" % number).exists():
                continue
            self.xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.environ["DISPLAY"] = ":%d" % number
            time.sleep(1)
            if self.xvfb.poll() is None:
                return
        raise AssertionError("no free X display")

    def gui_node(self):
        index = len(self.nodes)
        settings = pathlib.Path(self.options.tmpdir) / ("guisettings%d" % index)
        settings.mkdir()
        node = TestNode(index, self.options.tmpdir, self.qt, extra_args=["-server", "-guisettingsdir=%s" % settings],
                        log=self.log)
        self.nodes.append(node)
        return node

    def check_rpc_and_stop(self):
        node = self.gui_node()
        node.start()
        node.wait_for_rpc_connection()
        assert_equal(node.getblockcount(), 0)
        node.generatetoaddress(5, ANYONE_CAN_SPEND_ADDRESS)
        assert_equal(node.getblockcount(), 5)
        node.stop(expected_status=0)

    def check_sigterm(self):
        node = self.nodes[0]
        node.start()
        node.wait_for_rpc_connection()
        assert_equal(node.getblockcount(), 5)
        node.process.send_signal(signal.SIGTERM)
        node.wait_until_stopped(expected_status=0)

    def run_answering(self, args):
        """Runs vessaro-qt to its end, pressing Return in every window it shows (its error boxes)."""
        proc = subprocess.Popen([str(self.qt)] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.5)
            windows = subprocess.run(["xdotool", "search", "--pid", str(proc.pid), "--onlyvisible", "--name", ""],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split()
            for window in windows:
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


if __name__ == "__main__":
    GuiStartupShutdownTest().main()
