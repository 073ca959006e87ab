#!/usr/bin/env python3
"""importdescriptors whose rescan cannot read a block (its header damaged in the block file while the
node was stopped): each request whose timestamp the failure concerns is answered as failed with the
rescan text (the request's timestamp, the failed block's time, the 7200-second window and the
data-corruption advice of an unpruned node); a request dated at the end of the window after the
failed block keeps its success."""

import struct

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal

GAP = 100_000
CORRUPT_HEIGHT = 60
WINDOW = 7200
CORRUPT_ADVICE = (" This error could potentially caused by data corruption. If the issue persists you may want to "
                  "reindex (see -reindex option).")


class ImportDescriptorsRescanFailureTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        # Plain block files, so that the test finds the block it damages.
        self.extra_args = [["-blocksxor=0"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def damage_block(self, height):
        """Changes one byte of the previous-block hash in the header of the block at `height`; the
        file holds the blocks in height order, each after its 4-byte network magic and 4-byte size."""
        path = self.nodes[0].chain_dir / "blocks" / "blk00000.dat"
        data = bytearray(path.read_bytes())
        offset = 0
        for _ in range(height):
            size = struct.unpack_from("<I", data, offset + 4)[0]
            offset += 8 + size
        data[offset + 8 + 4] ^= 0xFF
        path.write_bytes(bytes(data))

    def run_test(self):
        node = self.nodes[0]
        t0 = node.getblockheader(node.getblockhash(0))["time"] + 1000
        node.createwallet(wallet_name="miner")
        miner_address = node.get_wallet_rpc("miner").getnewaddress()
        node.setmocktime(t0)
        node.generatetoaddress(50, miner_address)
        node.setmocktime(t0 + GAP)
        node.generatetoaddress(50, miner_address)
        times = [node.getblockheader(node.getblockhash(h))["time"] for h in range(CORRUPT_HEIGHT + 1)]
        failed_time = max(times)

        self.stop_node(0)
        self.damage_block(CORRUPT_HEIGHT)
        self.start_node(0, ["-blocksxor=0", "-mocktime=%d" % (t0 + 2 * GAP)])
        node = self.nodes[0]

        node.createwallet(wallet_name="watch", disable_private_keys=True, blank=True)
        watch = node.get_wallet_rpc("watch")
        node.loadwallet("miner")
        miner = node.get_wallet_rpc("miner")
        early = node.getdescriptorinfo("addr(%s)" % miner.getnewaddress())["descriptor"]
        late = node.getdescriptorinfo("addr(%s)" % miner.getnewaddress())["descriptor"]
        early_time = t0 + GAP
        # The scan stopped at the failed block: a request dated at or after its time plus the window
        # and one second is not concerned.
        late_time = failed_time + WINDOW + 1
        result = watch.importdescriptors([{"desc": early, "timestamp": early_time},
                                          {"desc": late, "timestamp": late_time}])
        message = ("Rescan failed for descriptor with timestamp %d. There was an error reading a block from time %d, "
                   "which is after or within %d seconds of key creation, and could contain transactions pertaining "
                   "to the desc. As a result, transactions and coins using this desc may not appear in the wallet."
                   % (early_time, failed_time, WINDOW)) + CORRUPT_ADVICE
        assert_equal(result[0], {"success": False, "error": {"code": -1, "message": message}})
        assert_equal(result[1], {"success": True})


if __name__ == "__main__":
    ImportDescriptorsRescanFailureTest().main()
