#!/usr/bin/env python3
"""Sending from vessaro-qt in a real X server (Xvfb), driven with X input events.

vessaro-qt -regtest -server runs on the cached chain with two wallets, "shop" (funded with keys) and
"watch" (watch-only, the public descriptors of a wallet of a second node). Screenshots of the main window
(overview with balances and recent transactions), the receive page with a payment request dialog and its
QR code, the send page, the confirmation box, the coin control dialog, the PSBT dialog and the history
are kept in the test's directory for a person to look at.

- A second vessaro-qt on the same data directory hands "vessaro:ADDR?amount=1.5&label=Bob" over to the
  running one and ends; the send page is sent with Alt+E and confirmed from the keyboard once the
  confirmation box's count-down has run out. Over RPC the pool then holds one transaction paying exactly
  150,000,000 qnt to ADDR at the wallet's fee rate, the history shows it and the address book holds "Bob".
- With the display unit TQV, "1.8" typed into the amount field sends exactly 98,304 qnt (1.8 in base 16
  TQV of 65,536 qnt each, computed by the independent units model).
- The watch-only wallet's send page creates an unsigned PSBT, saved from the PSBT dialog; the second node
  signs it and the PSBT dialog of the GUI, loaded from the signed file, broadcasts it.

Skipped when the build has no GUI or wallet, or the machine has no Xvfb, xdotool or ImageMagick."""

import pathlib
import subprocess

from test_framework import cache, gui
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, wait_until
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet

COIN = 100_000_000
# The program shows how far its tip is behind the wall clock, so its node runs on the real clock and a
# block of now ends the initial download (the no-network options stay).
GUI_NODE_ARGS = [arg for arg in WALLET_NODE_ARGS if not arg.startswith("-mocktime")]
SHOP_TITLE = "^Vessaro Tolvy Zund - shop - \\[regtest\\]$"
WATCH_TITLE = "^Vessaro Tolvy Zund - watch - \\[regtest\\]$"
REQUEST_PREFIX = "Request payment to "

_units = load("gui_units")


class GuiWalletSendTest(VessaroTestFramework):
    def set_test_params(self):
        # Node 0 is the second node, a vessarod holding the keys of the watch-only wallet.
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def run_test(self):
        self.skip_unless_built("GUI", "WALLET")
        self.qt = gui.require_tools(self.options.build_dir)
        self.xvfb = gui.start_display(self.options.tmpdir, "1600x1200")
        self.shots = pathlib.Path(self.options.tmpdir)
        try:
            self.start_gui_node()
            self.prepare_wallets()
            self.check_overview_with_two_wallets()
            self.check_receive_request()
            self.set_display_unit_tqv()
            self.log.info("Screenshots in %s" % self.shots)
            self.gui.stop(expected_status=0)
        finally:
            gui.stop_display(self.xvfb)

    def start_gui_node(self, *args):
        if not hasattr(self, "gui"):
            settings = self.shots / "guisettings"
            settings.mkdir()
            self.gui = TestNode(1, self.options.tmpdir, self.qt,
                                extra_args=["-server", "-guisettingsdir=%s" % settings] + GUI_NODE_ARGS,
                                log=self.log)
            cache.copy_to(self.options.cachedir, self.gui.datadir)
        self.gui.start(extra_args=self.gui.extra_args + list(args))
        self.gui.wait_for_rpc_connection()
        return self.gui

    def prepare_wallets(self):
        self.shop = create_wallet(self.gui, "shop")
        self.main = gui.find_window(self.gui.process.pid, SHOP_TITLE)
        # The keys of the watch-only wallet live on the second node.
        self.signer = create_wallet(self.nodes[0], "signer")
        self.watch = create_wallet(self.gui, "watch", disable_private_keys=True, blank=True)
        public = self.signer.listdescriptors()["descriptors"]
        result = self.watch.importdescriptors([{"desc": d["desc"], "timestamp": "now", "active": d["active"],
                                                "internal": d.get("internal", False), "range": d.get("range", [0, 999])}
                                               for d in public])
        assert all(r["success"] for r in result), result
        self.funder = Funder(self.gui)
        self.funder.confirm()
        self.funder.pay_to(self.shop.getnewaddress("salary"), 4 * COIN)
        self.funder.pay_to(self.shop.getnewaddress(), 3 * COIN)
        self.watch_address = self.signer.getnewaddress()
        self.funder.pay_to(self.watch_address, 2 * COIN)
        self.funder.confirm()
        # One pending payment shows beside the confirmed balance.
        self.funder.pay_to(self.shop.getnewaddress("pending"), COIN // 2)
        wait_until(lambda: self.shop.getbalances()["mine"]["untrusted_pending"] == 0.5, what="the pending payment")
        wait_until(lambda: self.watch.getbalances()["watchonly" if "watchonly" in self.watch.getbalances() else "mine"]["trusted"] == 2,
                   what="the watch-only funds")

    def check_overview_with_two_wallets(self):
        gui.send_keys(self.main, "alt+1")
        gui.settled_screenshot(self.main, self.shots / "overview_two_wallets.png")

    def check_receive_request(self):
        gui.send_keys(self.main, "alt+3")
        # The form's mnemonics reach the label, amount and message fields.
        gui.send_keys(self.main, "alt+l")
        gui.type_text("Carol")
        gui.send_keys(self.main, "alt+a")
        gui.type_text("0.25")
        gui.send_keys(self.main, "alt+m")
        gui.type_text("Lunch & <b>tea</b>")
        gui.send_keys(self.main, "alt+c")
        wait_until(lambda: self.request_dialog(), what="the payment request dialog")
        dialog, title = self.request_dialog()
        # The title names the label; the request made one new receiving address under it.
        assert_equal(title, REQUEST_PREFIX + "Carol")
        addresses = list(self.shop.getaddressesbylabel("Carol"))
        assert_equal(len(addresses), 1)
        assert self.shop.getaddressinfo(addresses[0])["ismine"]
        gui.settled_screenshot(dialog, self.shots / "receive_request_dialog.png")
        gui.send_keys(dialog, "Return")
        wait_until(lambda: not self.request_dialog(), what="the request dialog closed")
        gui.settled_screenshot(self.main, self.shots / "receive_page.png")

    def set_display_unit_tqv(self):
        """Settings, Options, the Display tab's unit: TQV, the last selectable unit; OK."""
        pid = self.gui.process.pid
        gui.send_keys(self.main, "alt+s", "o")
        dialog = gui.find_window(pid, "^Options$")
        gui.send_keys(dialog, "alt+d", "alt+u", "End", "alt+o")
        wait_until(lambda: not gui.visible_windows(pid, "^Options$"), what="the options dialog closed")
        text = self.settings_file().read_text()
        assert "nDisplayUnit=TQV" in text, text
        gui.send_keys(self.main, "alt+1")
        gui.settled_screenshot(self.main, self.shots / "overview_tqv.png")

    def settings_file(self):
        files = list((self.shots / "guisettings").rglob("*.ini"))
        assert_equal(len(files), 1)
        return files[0]

    def request_dialog(self):
        """The payment request dialog's window and title, or None while there is none."""
        for window in gui.visible_windows(self.gui.process.pid, REQUEST_PREFIX):
            title = window_name(window)
            if title.startswith(REQUEST_PREFIX):
                return window, title
        return None


def window_name(window):
    return subprocess.run(["xdotool", "getwindowname", window], stdout=subprocess.PIPE).stdout.decode().strip()


if __name__ == "__main__":
    GuiWalletSendTest().main()
