#!/usr/bin/env python3
"""Two wallets a real vessarod must refuse because of where their locator points. A node run with
-prune=1 -fastprune stores a wallet's locator near the genesis block, then mines on without the wallet and
prunes the blocks behind it: loading the wallet again ends the start with the prune message (the clean
stop saved the locator of the last block, which no wallet change had saved). A wallet created on the pruned
node starts at its tip and loads again. The same regtest wallet
file, placed in the wallet directory of another network (signet, started offline), is not recognised
there: the file carries its network's mark, and the start ends with the unrecognised-format error."""

import pathlib
import shutil
import subprocess
import time

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import CONFIG_FILE_NAME, assert_equal
from test_framework.wallet_file import best_block

PRUNE_MESSAGE = ("Error: Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex "
                 "(download the whole blockchain again in case of a pruned node)\n")
UNRECOGNISED_MESSAGE = "Error: Failed to load database path '%s'. Data is not in recognized format.\n"
OFFLINE = ["-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-upnp=0", "-listenonion=0", "-discover=0"]
# Enough new blocks that the block files holding the wallet's locator fall outside the 288 kept ones.
NEW_BLOCKS = 1000


class WalletPrunedAndOtherNetworkTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        node = self.nodes[0]
        tool = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(tool), "-regtest", "-datadir=%s" % node.datadir, "-wallet=w1", "create"],
                              capture_output=True, text=True, timeout=120)
        assert_equal((proc.returncode, proc.stderr), (0, ""))
        wallet_file = node.chain_dir / "w1" / "wallet.dat"
        # Blocks younger than the wallet, which was born on the machine's clock.
        prune = OFFLINE + ["-mocktime=%d" % (int(time.time()) + 3600), "-prune=1", "-fastprune"]

        node.start(prune + ["-wallet=w1"])
        node.wait_for_rpc_connection()
        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        first = node.getbestblockhash()
        node.stop()
        assert_equal(best_block(wallet_file), first)
        self.other_network(wallet_file)

        node.start(prune)
        node.wait_for_rpc_connection()
        for _ in range(NEW_BLOCKS // 100):
            node.generatetoaddress(100, ANYONE_CAN_SPEND_ADDRESS)
        pruned = node.pruneblockchain(node.getblockcount())
        assert pruned > 1, pruned
        assert_equal(node.getblockchaininfo()["pruned"], True)
        # A wallet created now has nothing to look for in the pruned blocks: it starts at the tip and loads
        # again after a restart.
        node.createwallet("fresh")
        tip = node.getbestblockhash()
        assert_equal(node.get_wallet_rpc("fresh").getwalletinfo()["lastprocessedblock"]["hash"], tip)
        node.stop()
        assert_equal(best_block(node.chain_dir / "fresh" / "wallet.dat"), tip)
        node.start(prune + ["-wallet=fresh"])
        node.wait_for_rpc_connection()
        assert_equal(node.listwallets(), ["fresh"])
        node.stop()
        node.assert_start_raises_init_error(prune + ["-wallet=w1"], PRUNE_MESSAGE)

    def other_network(self, wallet_file):
        """The regtest wallet in a fresh signet data directory, started without network or RPC."""
        datadir = pathlib.Path(self.options.tmpdir) / "signet_node"
        (datadir / "signet").mkdir(parents=True)
        (datadir / CONFIG_FILE_NAME).write_text("")
        shutil.copytree(wallet_file.parent, datadir / "signet" / "w1")
        proc = subprocess.run([self.node_binary(), "-datadir=%s" % datadir, "-signet", "-connect=0", "-listen=0",
                               "-server=0", "-printtoconsole=0", "-wallet=w1"] + OFFLINE,
                              capture_output=True, text=True, timeout=120)
        assert_equal((proc.returncode, proc.stderr), (1, UNRECOGNISED_MESSAGE % (datadir / "signet" / "w1")))
        # Refused, not taken over: the file still names the regtest block.
        assert_equal(best_block(datadir / "signet" / "w1" / "wallet.dat"), best_block(wallet_file))


if __name__ == "__main__":
    WalletPrunedAndOtherNetworkTest().main()
