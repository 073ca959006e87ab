#!/usr/bin/env python3
"""A loaded UTXO snapshot whose background validation ends while the node runs: the node offers the full
chain to peers at once (NODE_NETWORK in getnetworkinfo's "localservices" and in the version message),
and -txindex and -coinstatsindex restart on the snapshot chain and follow the blocks that come after it,
so that the coinbase of a new block is found without its block hash and gettxoutsetinfo answers with the
MuHash digest of the new tip, the one the source node computes from its own coins. No restart."""

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.messages import NODE_NETWORK, NODE_NETWORK_LIMITED
from test_framework.p2p import offered_services
from test_framework.snapshot import SNAPSHOT_HEIGHT, SnapshotSourceTest, copy_headers
from test_framework.util import assert_equal, p2p_port, wait_until

PINNED_HASH = "428811449e0ee77a4d913c023712bd210f0b5f3e418d63bd52450ddad034a132"


class SnapshotCompletionTest(SnapshotSourceTest):
    EMPTY_NODE_ARGS = ["-txindex", "-coinstatsindex"]

    @staticmethod
    def services(node):
        return int(node.getnetworkinfo()["localservices"], 16)

    def run_test(self):
        source, node = self.nodes
        assert_equal(source.getblockhash(SNAPSHOT_HEIGHT), PINNED_HASH)
        result = source.dumptxoutset("snapshot.dat", "rollback")
        assert_equal(result["base_hash"], PINNED_HASH)

        copy_headers(source, node, SNAPSHOT_HEIGHT + 10)
        node.loadtxoutset(str(source.chain_dir / "snapshot.dat"))
        assert_equal(len(node.getchainstates()["chainstates"]), 2)
        assert_equal(self.services(node) & (NODE_NETWORK | NODE_NETWORK_LIMITED), NODE_NETWORK_LIMITED)

        with node.assert_debug_log(["[snapshot] re-enabling NODE_NETWORK services", "[snapshot] restarting indexes"],
                                   timeout=120):
            node.addnode("127.0.0.1:%d" % p2p_port(0), "onetry")
            tip = source.getbestblockhash()
            wait_until(lambda: node.getbestblockhash() == tip, timeout=300, what="snapshot node synced")
            wait_until(lambda: len(node.getchainstates()["chainstates"]) == 1, timeout=300,
                       what="background validation done")
        assert_equal(node.getchainstates()["chainstates"][0]["validated"], True)
        # Full service at once, without a restart: in the RPC answer and towards a new peer.
        wait_until(lambda: self.services(node) & NODE_NETWORK, what="NODE_NETWORK offered")
        assert_equal(offered_services(node) & (NODE_NETWORK | NODE_NETWORK_LIMITED), NODE_NETWORK | NODE_NETWORK_LIMITED)

        # The indexes catch up with the snapshot chain, then follow it.
        height = source.getblockcount()
        self.wait_indexes(node, height)
        with node.assert_debug_log([], unexpected_msgs=["not updating index"]):
            new = source.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
            wait_until(lambda: node.getbestblockhash() == new, what="new block")
            self.wait_indexes(node, height + 1)
        coinbase = source.getblock(new)["tx"][0]
        assert_equal(node.getrawtransaction(coinbase, True)["blockhash"], new)
        expected = source.gettxoutsetinfo("muhash")
        info = node.gettxoutsetinfo("muhash")
        assert_equal((info["height"], info["bestblock"], info["muhash"]), (height + 1, new, expected["muhash"]))

    @staticmethod
    def wait_indexes(node, height):
        def caught_up():
            info = node.getindexinfo()
            return all(info[name]["best_block_height"] == height and info[name]["synced"]
                       for name in ("txindex", "coinstatsindex"))
        wait_until(caught_up, timeout=120, what="indexes at height %d" % height)


if __name__ == "__main__":
    SnapshotCompletionTest().main()
