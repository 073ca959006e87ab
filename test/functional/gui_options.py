#!/usr/bin/env python3
"""The options of the GUI program vessaro-qt on regtest in a real X server (Xvfb): the program loads the
options model over its settings (the GUI settings file gets its defaults), the Settings menu's options
action opens the options dialog, which is pictured for a person to look at (options_dialog.png in the
test's directory) and closed with Escape without writing, and the program still ends with status 0;
-resetguisettings backs the settings up before it clears them.
Skipped when the build has no GUI or the machine has no Xvfb."""

import pathlib
import shutil
import subprocess
import time

from gui_startup_shutdown import GuiStartupShutdownTest
from test_framework import gui
from test_framework.util import assert_equal, wait_until


def xdotool(*args):
    return subprocess.run(["xdotool", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().split()


class GuiOptionsTest(GuiStartupShutdownTest):
    def run_test(self):
        self.skip_unless_built("GUI")
        self.qt = gui.require_tools(self.options.build_dir)
        self.xvfb = gui.start_display(self.options.tmpdir)
        try:
            self.check_options_dialog()
        finally:
            gui.stop_display(self.xvfb)

    def windows(self, pid, name):
        return xdotool("search", "--all", "--pid", str(pid), "--onlyvisible", "--name", name)

    def check_options_dialog(self):
        node = self.gui_node()
        node.start()
        node.wait_for_rpc_connection()
        pid = node.process.pid
        # The main window's title joins the suffix with " - "; the splash screen's, which also ends in
        # "[regtest]", with a space. What a search found is kept: the next search may find none.
        found = []

        def main_window():
            found[:] = self.windows(pid, r" - \[regtest\]$")
            return found
        wait_until(main_window, timeout=60)
        main = found[0]

        def open_options():
            if not self.windows(pid, "^Options$"):
                xdotool("windowfocus", "--sync", main, "key", "--window", main, "alt+s")
                time.sleep(0.5)
                # The menu's "&Options…" by its mnemonic: wallet actions come before it.
                xdotool("key", "--window", main, "o")
                time.sleep(0.5)
            found[:] = self.windows(pid, "^Options$")
            return found
        wait_until(open_options, timeout=60)
        dialog = found[0]
        if shutil.which("import") is not None:
            picture = pathlib.Path(self.options.tmpdir) / "options_dialog.png"
            subprocess.run(["import", "-window", dialog, str(picture)], check=True)
            self.log.info("The options dialog is pictured in %s" % picture)

        def close_options():
            if self.windows(pid, "^Options$"):
                xdotool("windowfocus", "--sync", dialog)
                xdotool("key", "Escape")
                time.sleep(0.5)
            return not self.windows(pid, "^Options$")
        wait_until(close_options, timeout=30)
        assert_equal(node.getblockcount(), 0)
        node.stop(expected_status=0)

        settings = list((pathlib.Path(self.options.tmpdir) / "guisettings0").rglob("*.ini"))
        assert_equal(len(settings), 1)
        text = settings[0].read_text()
        assert "nSettingsVersion=290401" in text, text
        assert "strDataDir=" in text, text

        # -resetguisettings backs the GUI settings up in the data directory before clearing them.
        node.start(extra_args=node.extra_args + ["-resetguisettings"])
        node.wait_for_rpc_connection()
        node.stop(expected_status=0)
        backup = pathlib.Path(node.datadir) / "regtest" / "guisettings.ini.bak"
        assert "nSettingsVersion=290401" in backup.read_text()
        assert "fReset=true" in settings[0].read_text()


if __name__ == "__main__":
    GuiOptionsTest().main()
