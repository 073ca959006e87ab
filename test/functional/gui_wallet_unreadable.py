#!/usr/bin/env python3
"""vessaro-qt in a real X server (Xvfb) started with wallets whose records it cannot sum: "fmax" holds a
confirmed payment to its own address of one quintar past the money range, "fneg" one of -1 quintar, both
written into the files while the program was stopped. Listed before a sound wallet at start-up, neither
gets a model: the program unloads both (`listwallets` names only the sound one), shows one "Open wallet
failed" box that names each with its reason (its text found in the process's memory as Qt holds it
while the box is shown), opens the sound wallet (its name in the main window's title) and runs
on until `stop`, which ends it with status 0. The same once more with a duplicate -wallet, whose warning
box is answered first. Skipped when the build has no GUI or wallet, or the machine has no Xvfb, xdotool
or ImageMagick."""

import sqlite3

from gui_passphrase import found_in_memory
from test_framework import gui
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, wait_until

wallet_records = load("wallet_records")

MAX_MONEY = 21_000_000 * 100_000_000
# The payment each forged wallet holds: past either end of the money range.
FORGED = {"fmax": MAX_MONEY + 1, "fneg": -1}
FAILURE_TITLE = "^Open wallet failed$"
DUPLICATE_TITLE = "^Vessaro Tolvy Zund - Warning$"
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
            self.forge_wallets()
            self.log.info("Two wallets without a model at start-up: both unloaded, one box names both")
            self.check_startup([])
            self.log.info("The same after the duplicate -wallet warning was answered")
            self.check_startup(["fmax"])
        finally:
            gui.stop_display(self.xvfb)

    def forge_wallets(self):
        node = self.nodes[0]
        node.start()
        node.wait_for_rpc_connection()
        node.createwallet("sound")
        scripts = {}
        for name in FORGED:
            node.createwallet(name)
            wallet = node.get_wallet_rpc(name)
            scripts[name] = bytes.fromhex(wallet.getaddressinfo(wallet.getnewaddress())["scriptPubKey"])
        genesis = bytes.fromhex(node.getblockhash(0))[::-1]
        node.stop(expected_status=0)
        node.expected_stderr.clear()

        for name, value in FORGED.items():
            # Confirmed in the genesis block at position 0, so that every balance counts it.
            tx = wallet_records.the_tx(value, scripts[name])
            record = wallet_records.wallet_tx_value(genesis, 0, {"fromaccount": ""}, time_received=1700000000, tx=tx)
            db = sqlite3.connect(node.chain_dir / "wallets" / name / "wallet.dat")
            with db:
                db.execute("INSERT INTO main(key, value) VALUES(?, ?)",
                           (wallet_records.key("tx", wallet_records.dsha(tx)), record))
            db.close()

    def check_startup(self, duplicate):
        node = self.nodes[0]
        node.expected_stderr.extend("Warning: Ignoring duplicate -wallet %s." % name for name in duplicate)
        # The forged wallets first: before the sound one's model is made, theirs would end the load.
        node.start(extra_args=node.extra_args + ["-wallet=%s" % name for name in ["fmax", "fneg"] + duplicate + ["sound"]])
        pid = node.process.pid
        if duplicate:
            # Start-up waits for the answer.
            gui.send_keys(gui.find_window(pid, DUPLICATE_TITLE), "Return")
            wait_until(lambda: not gui.visible_windows(pid, DUPLICATE_TITLE), what="the warning box closed")
        node.wait_for_rpc_connection()

        box = gui.find_window(pid, FAILURE_TITLE)
        assert node.process.poll() is None, "vessaro-qt ended with status %s" % node.process.returncode
        # Unloaded as soon as their models failed, before the box.
        assert_equal(node.listwallets(), ["sound"])
        # Qt holds the box's text in UTF-16 while it shows it.
        lines = {("The wallet '%s' could not be opened and was closed: %s" % (name, UNSUMMABLE)).encode("utf-16-le"): name
                 for name in FORGED}
        found = found_in_memory(pid, list(lines))
        assert_equal(sorted(lines[line] for line in found), sorted(FORGED))
        gui.send_keys(box, "Return")
        wait_until(lambda: not gui.visible_windows(pid, FAILURE_TITLE), what="the failure box closed")
        # The sound wallet is shown, and the program goes on answering.
        gui.find_window(pid, SOUND_TITLE)
        assert not gui.visible_windows(pid, FAILURE_TITLE), "a second failure box"
        assert_equal(node.get_wallet_rpc("sound").getbalances()["mine"]["trusted"], 0)
        assert_equal(node.listwallets(), ["sound"])
        node.stop(expected_status=0)
        node.expected_stderr.clear()



if __name__ == "__main__":
    GuiWalletUnreadableTest().main()
