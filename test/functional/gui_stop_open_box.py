#!/usr/bin/env python3
"""`stop` over RPC ends vessaro-qt while a box or dialog waits for a person: the About Qt box (a message
box) and the Encrypt wallet dialog are answered as cancelled, and the program ends with status 0 without
anyone touching them; the wallet stays unencrypted. Skipped when the build has no GUI or wallet, or the
machine has no Xvfb or xdotool."""

from gui_startup_shutdown import GuiStartupShutdownTest
from test_framework import gui
from test_framework.util import assert_equal

MAIN_TITLE = "^Vessaro Tolvy Zund - .*\\[regtest\\]$"


class GuiStopOpenBoxTest(GuiStartupShutdownTest):
    def run_test(self):
        gui.open_display(self, "WALLET")
        try:
            node = self.gui_node_with_wallet("boxes")
            self.stop_under(node, ("alt+h", "q"), "^About Qt$")
            node.start()
            node.wait_for_rpc_connection()
            node.loadwallet("boxes")
            self.stop_under(node, ("alt+s", "e"), "^Encrypt wallet$")
            node.start()
            node.wait_for_rpc_connection()
            info = node.loadwallet("boxes")
            assert_equal(info["name"], "boxes")
            assert "unlocked_until" not in node.get_wallet_rpc("boxes").getwalletinfo()
            node.stop(expected_status=0)
        finally:
            gui.stop_display(self.xvfb)

    def stop_under(self, node, keys, title):
        self.log.info("stop while %s is open" % title)
        window = gui.find_window(node.process.pid, MAIN_TITLE)
        gui.send_keys(window, *keys)
        gui.find_window(node.process.pid, title)
        node.stop(timeout=60, expected_status=0)


if __name__ == "__main__":
    GuiStopOpenBoxTest().main()
