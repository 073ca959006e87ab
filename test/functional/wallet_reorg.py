#!/usr/bin/env python3
"""A reorganisation seen by a wallet of a real vessarod: node 0 confirms a payment to its wallet and then
mines a block whose coinbase pays the wallet; node 1, apart from it, mines a longer chain whose first
block spends the payment's coin otherwise. Once connected, node 0 follows the longer chain. After the
stop the wallet file, read here with sqlite3, holds the payment conflicted by that first block (its
hash with index -1) and the coinbase of the disconnected block abandoned (the marker hash with -1)."""

import pathlib
import subprocess

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.spending import CoinSource, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, connect_nodes, sync_blocks
from test_framework.wallet_file import ABANDONED_MARK, receiving_address, tx_records

DAY = 86400
FEE = 20_000
AMOUNT = 1_000_000


class WalletReorgTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        node, rival_node = self.nodes
        tool = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(tool), "-regtest", "-datadir=%s" % node.datadir, "-wallet=w1", "create"],
                              capture_output=True, text=True, timeout=120)
        assert_equal((proc.returncode, proc.stderr), (0, ""))
        wallet_file = node.chain_dir / "w1" / "wallet.dat"
        address, script_hex = receiving_address(wallet_file)

        clock = "-mocktime=%d" % (TIME_AFTER_TIP + DAY)
        node.start([clock, "-wallet=w1"])
        rival_node.start([clock])
        node.wait_for_rpc_connection()
        rival_node.wait_for_rpc_connection()

        coin = CoinSource(node).coinbase()
        payment = spend([coin], FEE, extra_outputs=[(AMOUNT, bytes.fromhex(script_hex))])
        node.sendrawtransaction(payment.serialize().hex())
        confirming = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        assert_equal(node.getblock(confirming)["tx"][1:], [payment.txid_hex])
        paid_block = node.generatetoaddress(1, address)[0]
        wallet_coinbase = node.getblock(paid_block)["tx"][0]

        # The competing chain: its first block spends the same coin to someone else.
        double_spend = spend([coin], 2 * FEE)
        rival_node.sendrawtransaction(double_spend.serialize().hex())
        rival_blocks = rival_node.generatetoaddress(3, ANYONE_CAN_SPEND_ADDRESS)
        assert_equal(rival_node.getblock(rival_blocks[0])["tx"][1:], [double_spend.txid_hex])

        connect_nodes(node, rival_node)
        sync_blocks([node, rival_node])
        assert_equal(node.getbestblockhash(), rival_blocks[-1])
        # The wallet follows on the notification thread; notifications still queued at the stop would
        # only be caught up by the rescan of the next start.
        node.syncwithvalidationinterfacequeue()
        assert_equal(node.getrawmempool(), [])
        node.stop()
        rival_node.stop()

        stored = tx_records(wallet_file)
        assert_equal(sorted(stored), sorted([payment.txid_hex, wallet_coinbase]))
        assert_equal(stored[payment.txid_hex][1:3], (rival_blocks[0], -1))
        assert_equal(stored[wallet_coinbase][1:3], (ABANDONED_MARK, -1))


if __name__ == "__main__":
    WalletReorgTest().main()
