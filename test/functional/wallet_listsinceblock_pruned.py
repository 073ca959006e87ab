#!/usr/bin/env python3
"""listsinceblock from a block that left the chain and whose data a pruned node has since deleted. On a
node run with -prune=1 -fastprune, a wallet sees block S at height 100 paying it; S is invalidated and the
chain grows past 700 blocks on another branch; `pruneblockchain 400` deletes the block files up to there
(S's among them). `listsinceblock S` must then answer -32603 "Can't read block from disk" (the removed
transactions cannot be listed without S's data), while the same call without the removed list, and from a
block of the active chain, still answer."""

import time

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error

OFFLINE = ["-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-upnp=0", "-listenonion=0", "-discover=0"]
STALE_HEIGHT = 100
PRUNE_HEIGHT = 400
# Manual pruning keeps the newest 288 blocks: the tip must stand that far above the pruned height.
TIP_HEIGHT = PRUNE_HEIGHT + 288 + 20


class ListSinceBlockPrunedTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        # Blocks younger than the node's clock, so that the node leaves the initial download at once.
        self.start_node(0, OFFLINE + ["-mocktime=%d" % (int(time.time()) + 3600), "-prune=1", "-fastprune"])

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        w = node.get_wallet_rpc("w")
        node.generatetoaddress(STALE_HEIGHT - 1, ANYONE_CAN_SPEND_ADDRESS)
        fork = node.getbestblockhash()
        # The stale block's reward goes to the wallet: the listing's removed part would name it.
        stale = node.generatetoaddress(1, w.getnewaddress())[0]
        reward = node.getblock(stale)["tx"][0]
        assert_equal([e["txid"] for e in w.listsinceblock(fork)["transactions"]], [reward])
        node.invalidateblock(stale)
        assert_equal(node.getbestblockhash(), fork)
        for _ in range(TIP_HEIGHT // 100 + 1):
            node.generatetoaddress(100, ANYONE_CAN_SPEND_ADDRESS)
        assert node.getblockcount() >= TIP_HEIGHT
        # Before pruning the stale block's data is there: its reward is listed as removed.
        removed = w.listsinceblock(stale)["removed"]
        assert_equal([e["txid"] for e in removed], [reward])

        pruned = node.pruneblockchain(PRUNE_HEIGHT)
        assert pruned > STALE_HEIGHT, pruned
        assert_raises_rpc_error(-1, None, node.getblock, stale)
        error = assert_raises_rpc_error(-32603, "Can't read block from disk", w.listsinceblock, stale)
        assert_equal(error.message, "Can't read block from disk")
        # Without the removed list the stale block's data is not needed.
        result = w.listsinceblock(stale, 1, False, False)
        assert "removed" not in result
        assert_equal(result["lastblock"], node.getbestblockhash())
        assert_equal(w.listsinceblock(node.getblockhash(PRUNE_HEIGHT - 10))["removed"], [])


if __name__ == "__main__":
    ListSinceBlockPrunedTest().main()
