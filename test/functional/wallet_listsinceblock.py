#!/usr/bin/env python3
"""listsinceblock across a reorganisation between two nodes. The wallet's node confirms two Python
payments to the wallet in two blocks while the other node, cut off, mines a longer branch; once they
meet, the wallet's blocks leave the chain. "removed" must hold the payments of the branch that left
(block by block, newest first), "transactions" everything above the fork point, "lastblock" the block
target_confirmations - 1 below the tip (the genesis block when that is more than the height). Then the
same again with invalidateblock on the wallet's node itself, which mines the payments once more."""

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import (assert_equal, assert_raises_rpc_error, connect_nodes, disconnect_nodes,
                                 sync_blocks)
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, to_coins

COIN = 100_000_000


class ListSinceBlockTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        for i in range(self.num_nodes):
            self.start_node(i, WALLET_NODE_ARGS)
        connect_nodes(self.nodes[1], self.nodes[0])
        sync_blocks(self.nodes)

    def entries(self, listing):
        return sorted((e["txid"], e["category"], e["amount"], e["vout"]) for e in listing)

    def run_test(self):
        node, other = self.nodes
        w = create_wallet(node, "w")
        funder = Funder(node)
        fork = node.getbestblockhash()
        fork_height = node.getblockcount()

        disconnect_nodes(other, node)
        a = funder.pay([(w.getnewaddress("a"), 5 * COIN)])
        b1 = funder.confirm()[0]
        c = funder.pay([(w.getnewaddress("c"), 3 * COIN)])
        b2 = funder.confirm()[0]
        expected_a = ("%s" % a.txid, "receive", to_coins(5 * COIN), 0)
        expected_c = ("%s" % c.txid, "receive", to_coins(3 * COIN), 0)
        since_fork = w.listsinceblock(fork)
        assert_equal(self.entries(since_fork["transactions"]), sorted([expected_a, expected_c]))
        assert_equal(since_fork["removed"], [])
        assert_equal(since_fork["lastblock"], b2)
        # The tip itself: only transactions at depth 0 are listed; none here.
        assert_equal(w.listsinceblock(b2)["transactions"], [])
        assert_equal(self.entries(w.listsinceblock(b1)["transactions"]), [expected_c])

        # The other node's longer branch replaces the wallet's two blocks.
        other.generatetoaddress(3, ANYONE_CAN_SPEND_ADDRESS)
        connect_nodes(other, node)
        sync_blocks(self.nodes)
        tip = node.getbestblockhash()
        assert tip != b2
        assert_equal(node.getblockcount(), fork_height + 3)

        result = w.listsinceblock(b2)
        # Newest block first: c from b2, then a from b1; the payments are back in the pool, above the fork.
        assert_equal([(e["txid"], e["category"], e["amount"]) for e in result["removed"]],
                     [expected_c[:3], expected_a[:3]])
        assert_equal(self.entries(result["transactions"]), sorted([expected_a, expected_c]))
        for e in result["transactions"]:
            assert_equal(e["confirmations"], 0)
        assert_equal(result["lastblock"], tip)
        assert_equal([e["txid"] for e in w.listsinceblock(b1)["removed"]], [a.txid])
        assert "removed" not in w.listsinceblock(b2, 1, False, False)

        height = node.getblockcount()
        for target, want in [(1, tip), (3, node.getblockhash(height - 2)), (height + 1, node.getblockhash(0)),
                             (height + 50, node.getblockhash(0))]:
            assert_equal(w.listsinceblock(b2, target)["lastblock"], want)
        assert_raises_rpc_error(-8, "Invalid parameter", w.listsinceblock, b2, 0)
        assert_raises_rpc_error(-5, "Block not found", w.listsinceblock, "00" * 32)
        assert_raises_rpc_error(-8, "blockhash must be of length 64", w.listsinceblock, "00")
        assert_raises_rpc_error(-11, "Invalid label name", w.listsinceblock, None, 1, False, True, False, "*")
        assert_equal(self.entries(w.listsinceblock(None, 1, False, True, False, "c")["transactions"]), [expected_c])

        # invalidateblock on the wallet's node: the payments, mined again, show in both arrays.
        sync_blocks(self.nodes)
        disconnect_nodes(other, node)
        b3 = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        mined = set(node.getblock(b3)["tx"][1:])
        assert_equal(mined, {a.txid, c.txid})
        node.invalidateblock(b3)
        # A later clock, so the new block differs from the invalidated one.
        node.setmocktime(TIME_AFTER_TIP + 600)
        b4 = node.generatetoaddress(2, ANYONE_CAN_SPEND_ADDRESS)[-1]
        result = w.listsinceblock(b3)
        assert_equal(sorted(e["txid"] for e in result["removed"]), sorted([a.txid, c.txid]))
        for e in result["removed"] + result["transactions"]:
            assert e["confirmations"] >= 1, e
        assert_equal(self.entries(result["transactions"]), sorted([expected_a, expected_c]))
        assert_equal(result["lastblock"], b4)


if __name__ == "__main__":
    ListSinceBlockTest().main()
