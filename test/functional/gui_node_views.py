#!/usr/bin/env python3
"""The node views of vessaro-qt in a real X server (Xvfb): a second node connected over P2P appears in
the peers tab, is banned for a year through the peer table's context menu and unbanned through the
ban table's (both seen over RPC); a transaction sent over RPC reaches the network watch, and the block
view shows the block that mined it; the program ends with status 0 with both windows open. It runs with
-disablewallet, where the node window is the main window's central widget. Screenshots of the windows are kept in the test's directory. Skipped when the build has no
GUI or the machine has no Xvfb, xdotool or ImageMagick."""

import pathlib
import subprocess

from test_framework import cache, gui
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK, block_subsidy, spend_anyone_can_spend
from test_framework.messages import COutPoint, hash_from_hex
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, connect_nodes, sync_blocks, wait_until

MAIN_WINDOW_TITLE = "^Vessaro Tolvy Zund - \\[regtest\\]$"
# Points in the main window (850 x 550 at its first start): the Window menu's title, and the first row of
# the peer table below the menu bar, the tab bar and the table's header.
WINDOW_MENU = (140, 10)
PEERS_TAB = (410, 46)
# The first row of the ban table, which shows under the peer table once there is a ban.
FIRST_BAN_ROW = (120, 347)
FIRST_PEER_ROW = (120, 118)
YEAR = 365 * 24 * 60 * 60
FEE = 10000


class GuiNodeViewsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Mature coins to spend.
        self.setup_clean_chain = False

    def run_test(self):
        self.skip_unless_built("GUI")
        self.qt = gui.require_tools(self.options.build_dir)
        # Tall enough that the network watch, which opens at the top, leaves the centred main window's menu
        # bar uncovered (there is no window manager to stack or move windows; moving them makes Xvfb drop
        # the program's connection).
        self.xvfb = gui.start_display(self.options.tmpdir, "1600x1600")
        try:
            self.shots = pathlib.Path(self.options.tmpdir)
            self.start_gui_node()
            self.check_ban_from_the_peers_tab()
            self.check_network_watch_and_block_view()
            self.log.info("Screenshots in %s" % self.shots)
            # With the block view and the network watch still open.
            self.gui.stop(expected_status=0)
        finally:
            gui.stop_display(self.xvfb)

    def start_gui_node(self):
        settings = pathlib.Path(self.options.tmpdir) / "guisettings"
        settings.mkdir()
        self.gui = TestNode(1, self.options.tmpdir, self.qt, extra_args=["-server", "-disablewallet",
                                                                           "-guisettingsdir=%s" % settings],
                            log=self.log)
        cache.copy_to(self.options.cachedir, self.gui.datadir)
        self.gui.start()
        self.gui.wait_for_rpc_connection()
        self.main = gui.find_window(self.gui.process.pid, MAIN_WINDOW_TITLE)
        # A block of today ends the initial download, and with it the sync overlay.
        self.gui.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        connect_nodes(self.nodes[0], self.gui)
        sync_blocks([self.nodes[0], self.gui])

    def open_from_window_menu(self, accelerator, title):
        """Opens a window through the main window's Window menu; returns the new window's id."""
        before = set(gui.visible_windows(self.gui.process.pid, ""))
        gui.click(self.main, *WINDOW_MENU)
        gui.type_keys(accelerator)
        wait_until(lambda: set(gui.visible_windows(self.gui.process.pid, "")) - before, what="the new window")
        window = (set(gui.visible_windows(self.gui.process.pid, "")) - before).pop()
        name = subprocess.run(["xdotool", "getwindowname", window], stdout=subprocess.PIPE, check=True).stdout.decode()
        assert title in name, name
        return window

    def check_network_watch_and_block_view(self):
        watch = self.open_from_window_menu("w", "Network Watch")
        coinbase = self.gui.getblock(self.gui.getblockhash(1), 1)["tx"][0]
        spend = spend_anyone_can_spend([COutPoint(hash_from_hex(coinbase), 0)],
                                       [(block_subsidy(1) - FEE, ANYONE_CAN_SPEND_SPK)])
        txid = self.gui.sendrawtransaction(spend.serialize().hex())
        wait_until(lambda: txid in self.gui.getrawmempool(), what="the transaction in the pool")
        gui.click(watch, 300, 20)
        subprocess.run(["xdotool", "type", "--delay", "20", txid], check=True)
        gui.settled_screenshot(watch, self.shots / "network_watch.png")
        block = self.gui.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        assert_equal(self.gui.getblock(block, 1)["tx"][1], txid)
        view = self.open_from_window_menu("v", "Block View")
        gui.settled_screenshot(view, self.shots / "block_view.png")
        # Left open: the program ends with it at the end of the test.

    def check_ban_from_the_peers_tab(self):
        assert_equal(len(self.gui.getpeerinfo()), 1)
        gui.click(self.main, *PEERS_TAB)
        gui.click(self.main, *FIRST_PEER_ROW)
        gui.settled_screenshot(self.main, self.shots / "peers_tab_selected.png")
        # The context menu of the row, then its "Ban for 1 &year".
        gui.click(self.main, *FIRST_PEER_ROW, button=3)
        gui.type_keys("y")
        wait_until(lambda: len(self.gui.listbanned()) == 1, what="the ban")
        ban = self.gui.listbanned()[0]
        assert_equal(ban["address"], "127.0.0.1/32")
        assert_equal(ban["ban_duration"], YEAR)
        wait_until(lambda: len(self.gui.getpeerinfo()) == 0, what="the banned peer gone")
        gui.settled_screenshot(self.main, self.shots / "peers_tab_banned.png")
        # The ban table's context menu, then its "&Unban".
        gui.click(self.main, *FIRST_BAN_ROW, button=3)
        gui.type_keys("u")
        wait_until(lambda: self.gui.listbanned() == [], what="the unban")
        connect_nodes(self.nodes[0], self.gui)


if __name__ == "__main__":
    GuiNodeViewsTest().main()
