#!/usr/bin/env python3
"""vessaro-qt with wallets in a real X server (Xvfb): a wallet created over RPC while the program runs
appears in the main window (its name joins the window title); started again with -wallet, the program
loads and shows it at start-up; on the receive page (Alt+3) the request button (Alt+C) makes a new
receiving address of the wallet, shown in a payment request dialog with its QR code; a second wallet
brings the wallet selector. Screenshots of the
main window and the request dialog are kept in the test's directory. Started with -disablewallet the
title names no wallet and the wallet is not loaded. Skipped when the build has no GUI or wallet, or the
machine has no Xvfb, xdotool or ImageMagick."""

import pathlib

from test_framework import gui
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, wait_until

PLAIN_TITLE = "^Vessaro Tolvy Zund - \\[regtest\\]$"
WALLET_TITLE = "^Vessaro Tolvy Zund - shop - \\[regtest\\]$"
REQUEST_PREFIX = "Request payment to "


class GuiWalletTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        self.skip_unless_built("GUI", "WALLET")
        self.qt = gui.require_tools(self.options.build_dir)
        self.xvfb = gui.start_display(self.options.tmpdir)
        self.shots = pathlib.Path(self.options.tmpdir)
        try:
            self.check_wallet_created_while_running()
            self.check_wallet_loaded_at_startup_and_receive()
            self.check_disablewallet()
            self.log.info("Screenshots in %s" % self.shots)
        finally:
            gui.stop_display(self.xvfb)

    def start_gui(self, *args):
        if not self.nodes:
            settings = self.shots / "guisettings"
            settings.mkdir()
            self.nodes.append(TestNode(0, self.options.tmpdir, self.qt,
                                       extra_args=["-server", "-guisettingsdir=%s" % settings], log=self.log))
        node = self.nodes[0]
        node.start(extra_args=node.extra_args + list(args))
        node.wait_for_rpc_connection()
        return node

    def check_wallet_created_while_running(self):
        node = self.start_gui()
        gui.find_window(node.process.pid, PLAIN_TITLE)
        node.createwallet("shop")
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        gui.settled_screenshot(window, self.shots / "main_window_wallet_created.png")
        node.stop(expected_status=0)

    def check_wallet_loaded_at_startup_and_receive(self):
        node = self.start_gui("-wallet=shop")
        assert_equal(node.listwallets(), ["shop"])
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        # A block of today ends the initial download, and with it the sync overlay over the pages.
        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        gui.settled_screenshot(window, self.shots / "main_window_wallet.png")
        gui.send_keys(window, "alt+3")
        gui.settled_screenshot(window, self.shots / "receive_page.png")
        gui.send_keys(window, "alt+c")
        wait_until(lambda: gui.window_titled(node.process.pid, REQUEST_PREFIX), what="the payment request dialog")
        dialog, title = gui.window_titled(node.process.pid, REQUEST_PREFIX)
        address = title[len(REQUEST_PREFIX):]
        self.log.info("Payment request dialog: %r" % title)
        info = node.getaddressinfo(address)
        assert info["ismine"], info
        # The one receiving address the request made is the one the dialog shows.
        assert_equal([entry["address"] for entry in node.listreceivedbyaddress(0, True)], [address])
        gui.settled_screenshot(dialog, self.shots / "payment_request.png")
        gui.send_keys(dialog, "Return")
        wait_until(lambda: not gui.window_titled(node.process.pid, REQUEST_PREFIX), what="the request dialog closed")
        # A second wallet brings the wallet selector into the toolbar; the shown wallet stays.
        one = gui.settled_screenshot(window, self.shots / "receive_page_one_wallet.png")
        node.createwallet("cafe")
        wait_until(lambda: gui.settled_screenshot(window, self.shots / "receive_page_two_wallets.png") != one,
                   what="the wallet selector")
        gui.find_window(node.process.pid, WALLET_TITLE)
        node.stop(expected_status=0)

    def check_disablewallet(self):
        node = self.start_gui("-disablewallet")
        gui.find_window(node.process.pid, PLAIN_TITLE)
        node.stop(expected_status=0)


if __name__ == "__main__":
    GuiWalletTest().main()
