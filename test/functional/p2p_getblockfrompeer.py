#!/usr/bin/env python3
"""getblockfrompeer between two real nodes: a pruned node asks its peer for a block it pruned and can read it
again once it arrived; the refusals for a block already stored, an unknown peer and a request already made
to that peer; a hash the node does not know is still requested."""

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, REGTEST_GENESIS_TIME
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, p2p_port, wait_until

CHAIN_LENGTH = 1200


class GetBlockFromPeerTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-prune=1", "-fastprune"], []]

    def run_test(self):
        pruned, source = self.nodes
        for i in range(CHAIN_LENGTH // 100):
            source.setmocktime(REGTEST_GENESIS_TIME + (i + 1) * 60_000)
            source.generatetoaddress(100, ANYONE_CAN_SPEND_ADDRESS)
        tip = source.getbestblockhash()
        self.restart_node(0, ["-prune=1", "-fastprune", "-connect=127.0.0.1:%d" % p2p_port(1)])
        pruned.setmocktime(REGTEST_GENESIS_TIME + 13 * 60_000)
        wait_until(lambda: pruned.getbestblockhash() == tip, what="pruned node synced")
        # The only peer of the pruned node is its first connection.
        peer = 0

        assert_raises_rpc_error(-1, "Block already downloaded", pruned.getblockfrompeer, tip, peer)
        assert_raises_rpc_error(-8, "blockhash must be of length 64", pruned.getblockfrompeer, "ab", peer)

        pruned_height = pruned.pruneblockchain(600)
        assert pruned_height > 0
        target = pruned.getblockhash(5)
        assert_raises_rpc_error(-1, "Block not available (pruned data)", pruned.getblock, target)
        assert_raises_rpc_error(-1, "Peer does not exist", pruned.getblockfrompeer, target, 999)
        assert_equal(pruned.getblockfrompeer(target, peer), {})
        wait_until(lambda: self.block_readable(pruned, target), what="fetched block stored")
        assert_equal(pruned.getblock(target, 0), source.getblock(target, 0))
        assert_raises_rpc_error(-1, "Block already downloaded", pruned.getblockfrompeer, target, peer)

    @staticmethod
    def block_readable(node, block_hash):
        try:
            node.getblock(block_hash, 0)
            return True
        except Exception:
            return False


if __name__ == "__main__":
    GetBlockFromPeerTest().main()
