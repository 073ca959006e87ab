#!/usr/bin/env python3
"""vessaro-qt in a real X server (Xvfb) started with a wallet whose records it cannot sum: a confirmed
payment to the wallet's own address of one quintar past the money range, written into the file while the
program was stopped. The node answers getbalances of that wallet with "OutputGetCredit: value out of
range"; at start-up, with that wallet listed before a sound one, the program shows "Open wallet failed",
opens the sound wallet (its name in the main window's title) and runs on until `stop`, which ends it with
status 0. Skipped when the build has no GUI or wallet, or the machine has no Xvfb, xdotool or
ImageMagick."""

import sqlite3

from test_framework import gui
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

wallet_records = load("wallet_records")

MAX_MONEY = 21_000_000 * 100_000_000
FAILURE_TITLE = "^Open wallet failed$"
SOUND_TITLE = "^Vessaro Tolvy Zund - sound - \\[regtest\\]$"
UNSUMMABLE = "OutputGetCredit: value out of range"


class GuiWalletUnreadableTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        gui.open_display(self, "WALLET")
        try:
            settings = self.shots / "guisettings"
            settings.mkdir()
            self.nodes.append(TestNode(0, self.options.tmpdir, self.qt,
                                       extra_args=["-server", "-guisettingsdir=%s" % settings], log=self.log))
            self.forge_wallet()
            self.check_startup()
        finally:
            gui.stop_display(self.xvfb)

    def forge_wallet(self):
        node = self.nodes[0]
        node.start()
        node.wait_for_rpc_connection()
        node.createwallet("sound")
        node.createwallet("forged")
        forged = node.get_wallet_rpc("forged")
        script = bytes.fromhex(forged.getaddressinfo(forged.getnewaddress())["scriptPubKey"])
        genesis = bytes.fromhex(node.getblockhash(0))[::-1]
        node.stop(expected_status=0)

        # Confirmed in the genesis block at position 0, so that every balance counts it.
        tx = wallet_records.the_tx(MAX_MONEY + 1, script)
        value = wallet_records.wallet_tx_value(genesis, 0, {"fromaccount": ""}, time_received=1700000000, tx=tx)
        path = node.chain_dir / "wallets" / "forged" / "wallet.dat"
        db = sqlite3.connect(path)
        with db:
            db.execute("INSERT INTO main(key, value) VALUES(?, ?)",
                       (wallet_records.key("tx", wallet_records.dsha(tx)), value))
        db.close()

    def check_startup(self):
        node = self.nodes[0]
        # The forged wallet first: before the sound one's model is made, its own would end the load.
        node.start(extra_args=node.extra_args + ["-wallet=forged", "-wallet=sound"])
        node.wait_for_rpc_connection()
        assert_equal(sorted(node.listwallets()), ["forged", "sound"])
        assert_raises_rpc_error(None, UNSUMMABLE, node.get_wallet_rpc("forged").getbalances)

        box = gui.find_window(node.process.pid, FAILURE_TITLE)
        self.log.info("vessaro-qt shows the failure box and runs on")
        assert node.process.poll() is None, "vessaro-qt ended with status %s" % node.process.returncode
        gui.send_keys(box, "Return")
        wait_until(lambda: not gui.visible_windows(node.process.pid, FAILURE_TITLE), what="the failure box closed")
        # The sound wallet is shown, and the program goes on answering.
        gui.find_window(node.process.pid, SOUND_TITLE)
        assert_equal(node.get_wallet_rpc("sound").getbalances()["mine"]["trusted"], 0)
        assert_equal(node.getblockcount(), 0)
        node.stop(expected_status=0)


if __name__ == "__main__":
    GuiWalletUnreadableTest().main()
