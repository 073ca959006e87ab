#!/usr/bin/env python3
"""The optional indexes on the daemon: a node started on the cached chain with -txindex, -blockfilterindex
and -coinstatsindex catches all three up and reports them in getindexinfo; they follow new blocks, keep
their place across a restart, and an index switched off for a while catches up when switched on again.
gettxoutproof finds a transaction whose outputs are all spent only through the transaction index. After a
reorganisation the three answer for the new branch, before and after a restart."""

from test_framework.test_framework import VessaroTestFramework
from test_framework.blocktools import (
    ANYONE_CAN_SPEND_ADDRESS,
    ANYONE_CAN_SPEND_SPK,
    block_subsidy,
    spend_anyone_can_spend,
)
from test_framework.cache import CACHE_HEIGHT
from test_framework.messages import COutPoint, hash_from_hex
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

ALL_INDEXES = ["-txindex", "-blockfilterindex", "-coinstatsindex"]
INDEX_NAMES = ["txindex", "coinstatsindex", "basic block filter index", "v0 block filter index"]


def expected_info(height, names=INDEX_NAMES):
    return {name: {"synced": True, "best_block_height": height} for name in names}


def wait_synced(node, height, names=INDEX_NAMES):
    wait_until(lambda: node.getindexinfo() == expected_info(height, names), what="indexes synced at %d" % height)


class IndexesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [ALL_INDEXES]

    def run_test(self):
        node = self.nodes[0]
        # The node starts from the copied cache: its chain is there before any block is mined.
        assert_equal(node.getblockcount(), CACHE_HEIGHT)
        wait_synced(node, CACHE_HEIGHT)
        # The order of the answer: transaction index, coin statistics, then the filter indexes by type;
        # a bare -blockfilterindex enables every filter type.
        assert_equal(list(node.getindexinfo().keys()), INDEX_NAMES)
        assert_equal(node.getindexinfo("txindex"), expected_info(CACHE_HEIGHT, ["txindex"]))
        assert_equal(node.getindexinfo("basic block filter index"),
                     expected_info(CACHE_HEIGHT, ["basic block filter index"]))
        assert_equal(node.getindexinfo("no such index"), {})

        # Spend the first coinbase completely: afterwards no coin names its transaction.
        block1 = node.getblock(node.getblockhash(1), 1)
        coinbase1 = block1["tx"][0]
        spend = spend_anyone_can_spend([COutPoint(hash_from_hex(coinbase1), 0)],
                                       [(block_subsidy(1) - 10000, ANYONE_CAN_SPEND_SPK)])
        node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [spend.serialize().hex()])
        height = CACHE_HEIGHT + 1
        wait_synced(node, height)

        header1 = node.getblockheader(block1["hash"], False)
        proof = node.gettxoutproof([coinbase1])
        assert proof.startswith(header1), "the proof starts with the header of block 1"
        assert_equal(node.verifytxoutproof(proof), [coinbase1])
        # The spending transaction still has a coin, so it is found without the index too.
        assert node.gettxoutproof([spend.txid_hex]).startswith(node.getblockheader(node.getbestblockhash(), False))

        # A restart keeps every index where it was.
        self.restart_node(0, ALL_INDEXES)
        wait_synced(node, height)
        assert node.gettxoutproof([coinbase1]).startswith(header1)

        # Without the transaction index the spent transaction cannot be found.
        self.restart_node(0, [])
        assert_equal(node.getindexinfo(), {})
        assert_raises_rpc_error(-5, "Transaction not yet in block", node.gettxoutproof, [coinbase1])
        node.generatetoaddress(2, ANYONE_CAN_SPEND_ADDRESS)
        height += 2

        # Switched on again, the transaction index catches up over the blocks it missed.
        self.restart_node(0, ["-txindex"])
        wait_synced(node, height, ["txindex"])
        assert node.gettxoutproof([coinbase1]).startswith(header1)

        # The indexes that were off catch up as well, and all three follow the next block.
        self.restart_node(0, ALL_INDEXES)
        wait_synced(node, height)
        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        height += 1
        wait_synced(node, height)
        self.check_reorganisation(node, height)

    def check_reorganisation(self, node, height):
        """A transaction mined in a block that a reorganisation replaces is found, through the index, in
        the block of the new branch that mined it again, before and after a restart; the coin statistics
        and the filters follow the new branch."""
        block2 = node.getblock(node.getblockhash(2), 1)
        tx = spend_anyone_can_spend([COutPoint(hash_from_hex(block2["tx"][0]), 0)],
                                    [(block_subsidy(2) - 10000, ANYONE_CAN_SPEND_SPK)])
        stale = node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [tx.serialize().hex()])["hash"]
        wait_synced(node, height + 1)
        assert_equal(node.getrawtransaction(tx.txid_hex, True)["blockhash"], stale)

        # The stale block's transaction returns to the pool and the longer branch mines it again.
        node.invalidateblock(stale)
        assert_equal(node.getrawmempool(), [tx.txid_hex])
        branch = node.generatetoaddress(2, ANYONE_CAN_SPEND_ADDRESS)
        height += 2
        assert tx.txid_hex in node.getblock(branch[0], 1)["tx"]
        wait_synced(node, height)

        def check_answers():
            found = node.getrawtransaction(tx.txid_hex, True)
            assert_equal((found["blockhash"], found["confirmations"]), (branch[0], 2))
            assert_equal(node.getrawtransaction(tx.txid_hex, False), tx.serialize().hex())
            indexed = node.gettxoutsetinfo("muhash")
            walked = node.gettxoutsetinfo("muhash", None, False)
            assert_equal((indexed["height"], indexed["bestblock"]), (height, branch[1]))
            assert_equal(indexed["muhash"], walked["muhash"])
            assert_equal(node.getblockfilter(branch[1])["filter"], node.getblockfilter(branch[1], "basic")["filter"])

        check_answers()
        self.restart_node(0, ALL_INDEXES)
        wait_synced(node, height)
        check_answers()


if __name__ == "__main__":
    IndexesTest().main()
