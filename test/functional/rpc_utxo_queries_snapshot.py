#!/usr/bin/env python3
"""The unspent-output queries of a node whose chain state was loaded from a UTXO snapshot and whose blocks
have not arrived: gettxout counts a coin created below the snapshot's base as assumed confirmations
("confirmations" 0 and "confirmations_assumed"), a coin of the base block as confirmed, with or without the
memory pool; gettxoutsetinfo walks the snapshot's coins."""

from test_framework.snapshot import SNAPSHOT_HEIGHT, SnapshotSourceTest, copy_headers
from test_framework.util import assert_equal



class UtxoQueriesSnapshotTest(SnapshotSourceTest):
    def run_test(self):
        source, node = self.nodes
        result = source.dumptxoutset("snapshot.dat", "rollback")
        assert_equal(result["base_height"], SNAPSHOT_HEIGHT)
        copy_headers(source, node, source.getblockcount())
        node.loadtxoutset(str(source.chain_dir / "snapshot.dat"))
        assert_equal(len(node.getchainstates()["chainstates"]), 2)

        self.log.info("gettxout: coins below the base count as assumed confirmations")
        for height, confirmations, assumed in [(SNAPSHOT_HEIGHT - 1, 0, 2), (SNAPSHOT_HEIGHT - 150, 0, 151),
                                               (SNAPSHOT_HEIGHT, 1, None)]:
            txid = source.getblock(source.getblockhash(height))["tx"][0]
            for include_mempool in (True, False):
                out = node.gettxout(txid, 0, include_mempool)
                assert out is not None, (height, include_mempool)
                assert_equal(out["bestblock"], result["base_hash"])
                assert_equal(out["confirmations"], confirmations)
                assert_equal(out.get("confirmations_assumed"), assumed)
                assert_equal(list(out)[:3], ["bestblock", "confirmations"] + (["confirmations_assumed"] if assumed else ["value"]))
                assert_equal(out["coinbase"], True)

        # A walk of the coins database describes the snapshot's base.
        walked = node.gettxoutsetinfo("muhash")
        assert_equal((walked["height"], walked["bestblock"]), (SNAPSHOT_HEIGHT, result["base_hash"]))


if __name__ == "__main__":
    UtxoQueriesSnapshotTest().main()
