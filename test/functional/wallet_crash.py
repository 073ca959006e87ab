#!/usr/bin/env python3
"""A wallet node killed while it syncs: node 1 mines 500 blocks, every fifth paying its coinbase to the
wallet's first address and one holding a payment to it. Node 0 syncs them with the wallet loaded and is
killed (SIGKILL) partway; restarted, its wallet rescans from the locator it stored and catches up. Node 2,
with a copy of the same wallet file, syncs undisturbed. After the stops, the two files (read here with
sqlite3) hold the same transactions in the same stored states, and both locators name the tip."""

import pathlib
import shutil
import subprocess
import time

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.spending import CoinSource, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, connect_nodes, sync_blocks, wait_until
from test_framework.wallet_file import best_block, receiving_address, tx_records

FEE = 20_000
AMOUNT = 1_000_000
ROUNDS = 100  # of five blocks each


class WalletCrashTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        crashing, miner, twin = self.nodes
        tool = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(tool), "-regtest", "-datadir=%s" % crashing.datadir, "-wallet=w1", "create"],
                              capture_output=True, text=True, timeout=120)
        assert_equal((proc.returncode, proc.stderr), (0, ""))
        shutil.copytree(crashing.chain_dir / "w1", twin.chain_dir / "w1")
        address, script_hex = receiving_address(crashing.chain_dir / "w1" / "wallet.dat")
        # The wallet was born on the machine's clock: the new blocks must not look older than it.
        clock = "-mocktime=%d" % (int(time.time()) + 3600)

        miner.start([clock])
        miner.wait_for_rpc_connection()
        start_height = miner.getblockcount()
        coins = CoinSource(miner)
        expected = set()
        for i in range(ROUNDS):
            if i == ROUNDS // 2:
                payment = spend([coins.coinbase()], FEE, extra_outputs=[(AMOUNT, bytes.fromhex(script_hex))])
                miner.sendrawtransaction(payment.serialize().hex())
                expected.add(payment.txid_hex)
            miner.generatetoaddress(4, ANYONE_CAN_SPEND_ADDRESS)
            paid = miner.generatetoaddress(1, address)[0]
            expected.add(miner.getblock(paid)["tx"][0])
        tip = miner.getbestblockhash()
        assert_equal(miner.getblockcount(), start_height + 5 * ROUNDS)

        crashing.start([clock, "-wallet=w1"])
        crashing.wait_for_rpc_connection()
        connect_nodes(crashing, miner)
        wait_until(lambda: crashing.getblockcount() >= start_height + 100, interval=0.01, what="a partial sync")
        crashing.kill()
        self.log.info("killed at about height %d of %d", start_height + 100, start_height + 5 * ROUNDS)

        twin.start([clock, "-wallet=w1"])
        twin.wait_for_rpc_connection()
        connect_nodes(twin, miner)
        crashing.start([clock, "-wallet=w1"])
        crashing.wait_for_rpc_connection()
        connect_nodes(crashing, miner)
        sync_blocks([crashing, miner, twin], timeout=120)
        for node in (crashing, twin):
            node.syncwithvalidationinterfacequeue()
        for node in (crashing, twin, miner):
            node.stop()

        files = [n.chain_dir / "w1" / "wallet.dat" for n in (crashing, twin)]
        crashed, undisturbed = (tx_records(f) for f in files)
        assert_equal(sorted(undisturbed), sorted(expected))
        assert_equal(sorted(crashed), sorted(expected))
        for txid in expected:
            # The time received is each node's own clock reading; what the chain decides must agree.
            tx_a, hash_a, index_a, _ = crashed[txid]
            tx_b, hash_b, index_b, _ = undisturbed[txid]
            assert_equal((tx_a.serialize().hex(), hash_a, index_a), (tx_b.serialize().hex(), hash_b, index_b))
            assert index_a >= 0, txid
        assert_equal([best_block(f) for f in files], [tip, tip])


if __name__ == "__main__":
    WalletCrashTest().main()
