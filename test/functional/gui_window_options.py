#!/usr/bin/env python3
"""The options of vessaro-qt's window in a real X server (Xvfb), driven with xdotool: with "Minimize on
close" Ctrl+W leaves the program running with its window minimised, without it Ctrl+W ends the program
with status 0, and -min with minimising to the tray on a desktop without a tray starts minimised, the
window staying on the desktop (as it does when minimised later); the
values masked with Ctrl+Shift+M stay masked across a restart; a second instance started
without a URI fails on the data directory's lock (the only box it shows) and leaves the running instance's
payment socket, so that
a third instance started with a payment URI hands it over and the running instance shows its send page;
unchecking "Request Replace-By-Fee" and choosing the Bech32 address type in the options dialog reach the
loaded wallet at once (the next send does not signal replaceability, the next address is Bech32) without
asking for a restart. Screenshots (the main window before and after the URI, the masked overview, the
options dialog's wallet tab) are kept in the test's directory. Skipped when the build has no GUI or wallet, or the machine has no Xvfb, xdotool or ImageMagick."""

import os
import pathlib
import re
import subprocess
import time

from gui_startup_shutdown import LOCK_TEXT, GuiStartupShutdownTest
from test_framework import gui
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, COINBASE_MATURITY
from test_framework.util import assert_equal, wait_until

MAIN_WINDOW_TITLE = "^Vessaro Tolvy Zund - \\[regtest\\]$"
WALLET_TITLE = "^Vessaro Tolvy Zund - shop - \\[regtest\\]$"


def minimized(window):
    """Whether the program asked for its window to be iconified. There is no window manager to carry
    it out, but the toolkit marks a minimised window's hints with the iconic state."""
    out = subprocess.run(["xprop", "-id", window, "WM_HINTS"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return b"Initial state is Iconic State" in out


class GuiWindowOptionsTest(GuiStartupShutdownTest):
    def run_test(self):
        gui.open_display(self, "WALLET")
        try:
            self.node = self.gui_node()
            self.node.start()
            self.node.wait_for_rpc_connection()
            self.node.createwallet("shop")
            self.node.stop(expected_status=0)
            self.check_close_and_minimize_on_close()
            self.check_mask_survives_a_restart()
            self.check_uris_reach_the_running_instance()
            self.check_wallet_options_reach_the_wallet()
            self.log.info("Screenshots in %s" % self.shots)
        finally:
            gui.stop_display(self.xvfb)

    def settings_file(self):
        found = list((self.shots / "guisettings0").rglob("*.ini"))
        assert_equal(len(found), 1)
        return found[0]

    def set_setting(self, key, value):
        path = self.settings_file()
        text = path.read_text()
        text, count = re.subn(r"(?m)^%s=.*$" % re.escape(key), "%s=%s" % (key, value), text)
        if count == 0:
            text = text.replace("[General]\n", "[General]\n%s=%s\n" % (key, value), 1)
        path.write_text(text)

    def setting(self, key):
        match = re.search(r"(?m)^%s=(.*)$" % re.escape(key), self.settings_file().read_text())
        return match.group(1) if match else None

    def start(self, *args):
        self.node.start(extra_args=self.node.extra_args + ["-wallet=shop"] + list(args))
        self.node.wait_for_rpc_connection()
        return self.node

    def check_close_and_minimize_on_close(self):
        self.set_setting("fMinimizeOnClose", "true")
        node = self.start()
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        assert not minimized(window)
        gui.send_keys(window, "ctrl+w")
        wait_until(lambda: minimized(window), timeout=30, what="the window minimised")
        # The program goes on: it still answers, and its window is still there.
        time.sleep(1)
        assert node.process.poll() is None
        assert_equal(node.getblockcount(), 0)
        assert minimized(window)
        assert gui.visible_windows(node.process.pid, WALLET_TITLE)
        node.stop(expected_status=0)

        # -min with minimising to the tray, on a desktop without a tray: the window starts minimised,
        # and stays on the desktop, where it can be brought back (no tray icon could).
        self.set_setting("fMinimizeToTray", "true")
        node = self.start("-min")

        def started_minimised():
            # Look among all windows, mapped or not.
            found = subprocess.run(["xdotool", "search", "--all", "--pid", str(node.process.pid), "--name", WALLET_TITLE],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split()
            return found and minimized(found[0].decode())
        wait_until(started_minimised, timeout=60, what="the window started minimised")
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        gui.settled_screenshot(window, self.shots / "started_minimised.png")
        assert gui.visible_windows(node.process.pid, WALLET_TITLE)
        node.stop(expected_status=0)

        # Minimised while running (Ctrl+W with minimising on close), still without a tray: the window
        # is not hidden either.
        node = self.start()
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        gui.send_keys(window, "ctrl+w")
        wait_until(lambda: minimized(window), timeout=30, what="the window minimised")
        gui.settled_screenshot(window, self.shots / "minimised_without_tray.png")
        assert gui.visible_windows(node.process.pid, WALLET_TITLE)
        assert node.process.poll() is None
        node.stop(expected_status=0)
        self.set_setting("fMinimizeToTray", "false")

        # Without the option Ctrl+W is the close button: the program ends.
        self.set_setting("fMinimizeOnClose", "false")
        node = self.start()
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        gui.send_keys(window, "ctrl+w")
        node.wait_until_stopped(expected_status=0)

    def check_mask_survives_a_restart(self):
        node = self.start()
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        # A block of today ends the initial download, and with it the sync overlay over the pages.
        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        plain = gui.settled_screenshot(window, self.shots / "overview_plain.png")
        gui.send_keys(window, "ctrl+shift+m")
        masked = gui.settled_screenshot(window, self.shots / "overview_masked.png")
        assert plain != masked, "masking changed nothing in the overview"
        node.stop(expected_status=0)
        assert_equal(self.setting("mask_values"), "true")

        node = self.start()
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        again = gui.settled_screenshot(window, self.shots / "overview_after_restart.png")
        assert again == masked, "the overview after the restart is not the masked one"
        node.stop(expected_status=0)
        assert_equal(self.setting("mask_values"), "true")
        # Unmasked again for the checks that follow.
        self.set_setting("mask_values", "false")

    def check_uris_reach_the_running_instance(self):
        node = self.start()
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        address = node.getnewaddress()
        before = gui.settled_screenshot(window, self.shots / "main_window_before_uri.png")

        # A second instance without a URI: the lock refuses it, and the payment socket stays.
        status, _, err = self.run_answering(["-datadir=%s" % node.datadir])
        assert_equal(status, 1)
        assert LOCK_TEXT in err, err
        # Only the lock error is shown: no box about the running instance's URI handler.
        assert "Payment request error" not in self.answered_titles, self.answered_titles
        sockets = [p for p in pathlib.Path(os.environ["XDG_RUNTIME_DIR"]).iterdir() if p.name.startswith("VessaroQt")]
        assert_equal(len(sockets), 1)

        # A third instance with a URI hands it over and ends at once.
        third = subprocess.run([str(self.qt), "-datadir=%s" % node.datadir, "vessaro:%s?amount=2" % address],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        assert_equal(third.returncode, 0)
        after = gui.settled_screenshot(window, self.shots / "main_window_after_uri.png")
        assert after != before, "the running instance did not show the payment"
        # The send page (Alt+2) is the page shown: choosing it again changes nothing.
        gui.send_keys(window, "alt+2")
        assert_equal(gui.settled_screenshot(window, self.shots / "send_page.png"), after)
        gui.send_keys(window, "alt+1")
        assert gui.settled_screenshot(window, self.shots / "overview_again.png") != after
        node.stop(expected_status=0)

    def open_options(self, node, main):
        pid = node.process.pid

        def opened():
            if not gui.visible_windows(pid, "^Options$"):
                gui.send_keys(main, "alt+s")
                # The menu's "&Options…" by its mnemonic.
                gui.type_keys("o")
            return gui.visible_windows(pid, "^Options$")
        wait_until(opened, timeout=60, what="the options dialog")
        return gui.visible_windows(pid, "^Options$")[0]

    def check_wallet_options_reach_the_wallet(self):
        # A fresh regtest chain has no fee estimates: the fallback rate prices the send.
        node = self.start("-fallbackfee=0.0002")
        main = gui.find_window(node.process.pid, WALLET_TITLE)
        wallet = node.get_wallet_rpc("shop")
        funding = wallet.getnewaddress()
        # One mature coinbase of the wallet's.
        node.generatetoaddress(1, funding)
        node.generatetoaddress(COINBASE_MATURITY, ANYONE_CAN_SPEND_ADDRESS)
        # Before: replaceable sends and Base58 addresses (the defaults here).
        assert_equal(wallet.getaddressinfo(wallet.getnewaddress())["iswitness"], False)

        dialog = self.open_options(node, main)
        gui.send_keys(dialog, "alt+a")
        before = gui.settled_screenshot(dialog, self.shots / "options_wallet_before.png")
        # "Request Replace-By-Fee" has no mnemonic: its box is clicked where the tab draws it.
        gui.click(dialog, 29, 60)
        # The address types in their order: Base58 (Legacy), Base58 (P2SH-SegWit), Native Segwit (Bech32), Taproot.
        gui.click(dialog, 740, 119)
        gui.type_keys("Down", "Down", "Return")
        assert gui.settled_screenshot(dialog, self.shots / "options_wallet_after.png") != before, "the clicks changed nothing"
        gui.send_keys(dialog, "alt+o")
        wait_until(lambda: not gui.visible_windows(node.process.pid, "^Options$"), timeout=30, what="the options dialog closed")
        # Both options apply to the loaded wallet at once: no restart asked for.
        assert not gui.visible_windows(node.process.pid, "^Vessaro Tolvy Zund$"), "a restart message was shown"

        address = wallet.getnewaddress()
        info = wallet.getaddressinfo(address)
        assert_equal(info["iswitness"], True)
        assert_equal(info["witness_version"], 0)
        txid = wallet.sendtoaddress(address, 1)
        tx = node.getrawtransaction(txid, True)
        assert all(vin["sequence"] == 0xFFFFFFFE for vin in tx["vin"]), tx["vin"]
        node.stop(expected_status=0)
        assert_equal(self.setting("fRestartRequired"), "false")
        stored = (pathlib.Path(node.datadir) / "regtest" / "settings.json").read_text()
        assert '"walletrbf"' in stored and '"addresstype"' in stored, stored


if __name__ == "__main__":
    GuiWindowOptionsTest().main()
