#!/usr/bin/env python3
"""loadwallet and unloadwallet when the settings file cannot be written (a directory stands where its
temporary copy goes): the wallet is loaded or unloaded all the same, and the answer warns that the
startup list could not follow, in the one text for removing and the other for adding. The list in the
file is as before."""

import json
import shutil

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal

NOT_ADDED = "Wallet load on startup setting could not be updated, so wallet may not be loaded next node startup."
NOT_REMOVED = ("Wallet load on startup setting could not be updated, so wallet may still be loaded next node "
               "startup.")


class WalletStartupSettingUnwritableTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def startup_list(self):
        settings = self.nodes[0].chain_dir / "settings.json"
        if not settings.exists():
            return None
        return json.loads(settings.read_text()).get("wallet")

    def block_writes(self, blocked):
        blocker = self.nodes[0].chain_dir / "settings.json.tmp"
        if blocked:
            blocker.mkdir()
            (blocker / "keep").write_text("")
        else:
            shutil.rmtree(blocker)

    def run_test(self):
        node = self.nodes[0]
        node.createwallet(wallet_name="w", load_on_startup=True)
        assert_equal(self.startup_list(), ["w"])

        # Off the list while the file cannot be written: unloaded, still listed in the file.
        self.block_writes(True)
        assert_equal(node.unloadwallet("w", False), {"warnings": [NOT_REMOVED]})
        assert_equal(node.listwallets(), [])
        assert_equal(self.startup_list(), ["w"])
        self.block_writes(False)

        # Onto the list while the file cannot be written: loaded, not listed in the file.
        node.createwallet(wallet_name="v")
        node.unloadwallet("v")
        self.block_writes(True)
        assert_equal(node.loadwallet("v", True), {"name": "v", "warnings": [NOT_ADDED]})
        assert_equal(node.listwallets(), ["v"])
        assert_equal(self.startup_list(), ["w"])
        self.block_writes(False)


if __name__ == "__main__":
    WalletStartupSettingUnwritableTest().main()
