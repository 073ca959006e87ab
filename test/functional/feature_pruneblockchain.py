#!/usr/bin/env python3
"""Manual pruning and block-file queries on a node with -prune=1 -fastprune: pruneblockchain by height and by
time answers the height below which Python no longer finds any block in the block files it parses itself,
keeps the last 288 blocks, respects a prune lock (also after a restart), and ignores a temporary lock after a
restart; getblocklocations offsets checked by reading the block file at "data" and hashing the header found
there; getblockfileinfo counts checked against the files."""

import io
import struct

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, REGTEST_GENESIS_TIME
from test_framework.messages import CBlock, hash_hex
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error

REGTEST_MAGIC = bytes([0xfa, 0xbf, 0xb5, 0xda])
CHAIN_LENGTH = 1300


def coinbase_height(block):
    script = block.vtx[0].vin[0].scriptSig
    if 0x51 <= script[0] <= 0x60:
        return script[0] - 0x50
    size = script[0]
    return int.from_bytes(script[1:1 + size], "little")


class PruneBlockchainTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-prune=1", "-fastprune", "-blocksxor=0"], ["-blocksxor=0"]]

    def blocks_on_disk(self, node):
        """Height -> (file number, offset of the block's data) of every block in the node's block files."""
        found = {}
        for path in sorted((node.chain_dir / "blocks").glob("blk*.dat")):
            number = int(path.name[3:8])
            data = path.read_bytes()
            pos = 0
            while pos + 8 <= len(data) and data[pos:pos + 4] == REGTEST_MAGIC:
                size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
                block = CBlock.deserialize(io.BytesIO(data[pos + 8:pos + 8 + size]))
                height = 0 if block.hashPrevBlock == bytes(32) else coinbase_height(block)
                found[height] = (number, pos + 8, block)
                pos += 8 + size
        return found

    def run_test(self):
        pruned, full = self.nodes
        for i in range(CHAIN_LENGTH // 100):
            pruned.setmocktime(REGTEST_GENESIS_TIME + (i + 1) * 60_000)
            pruned.generatetoaddress(100, ANYONE_CAN_SPEND_ADDRESS)
        self.hashes = [pruned.getblockhash(h) for h in range(CHAIN_LENGTH + 1)]
        assert_equal(full.getblockcount(), 0)
        self.check_locations(full)
        self.check_pruning(pruned)

    def check_locations(self, node):
        assert_raises_rpc_error(-1, "Block locations are not available in prune mode", self.nodes[0].getblocklocations,
                                "zz", 1)
        node.setmocktime(REGTEST_GENESIS_TIME + 1000)
        hashes = [node.getblockhash(0)] + node.generatetoaddress(30, ANYONE_CAN_SPEND_ADDRESS)
        locations = node.getblocklocations(hashes[-1], 100)
        assert_equal(len(locations), 31)
        assert_equal(len(node.getblocklocations(hashes[-1], 0)), 1)
        assert_equal(len(node.getblocklocations(hashes[-1], 1)), 1)
        files = {}
        for height, location in zip(range(30, -1, -1), locations):
            data = files.setdefault(location["file"], (node.chain_dir / "blocks" / ("blk%05d.dat" % location["file"])).read_bytes())
            block = CBlock.deserialize(io.BytesIO(data[location["data"]:]))
            assert_equal(hash_hex(block.hash()), hashes[height])
            assert_equal(data[location["data"] - 8:location["data"] - 4], REGTEST_MAGIC)
            assert_equal(location["prev"], hashes[height - 1] if height else "0" * 64)
            assert_equal("undo" in location, height > 0)
        on_disk = self.blocks_on_disk(node)
        assert_equal(sorted(on_disk), list(range(31)))
        info = node.getblockfileinfo(0)
        last_offset, last_block = max((v[1], v[2]) for v in on_disk.values())
        used = last_offset + len(last_block.serialize())
        assert_equal(info, {"blocks_num": 31, "lowest_block": 0, "highest_block": 30, "data_size": used,
                            "undo_size": info["undo_size"]})
        assert info["undo_size"] > 0
        assert_raises_rpc_error(-5, "Block not found", node.getblocklocations, "55" * 32, 1)

    def check_pruning(self, node):
        assert_raises_rpc_error(-8, "Negative block height.", node.pruneblockchain, -1)
        assert_equal(node.pruneblockchain(0), 0)
        assert_raises_rpc_error(-8, "Blockchain is shorter than the attempted prune height.", node.pruneblockchain,
                                CHAIN_LENGTH + 1)
        # Nothing pruned yet.
        assert_equal(node.listprunelocks(), {"prune_locks": []})
        before = self.blocks_on_disk(node)
        assert_equal(sorted(before), list(range(CHAIN_LENGTH + 1)))
        files_before = node.getblockfileinfo(0)
        first_file_heights = sorted(h for h, v in before.items() if v[0] == 0)
        assert_equal(files_before["blocks_num"], len(first_file_heights))
        assert_equal((files_before["lowest_block"], files_before["highest_block"]),
                     (first_file_heights[0], first_file_heights[-1]))
        assert_raises_rpc_error(-8, "Invalid block number", node.getblockfileinfo, -1)
        last_file = max(v[0] for v in before.values())
        assert_raises_rpc_error(-8, "block file not found", node.getblockfileinfo, last_file + 1)

        # A lock over [300, 400] keeps the files holding those heights.
        assert_equal(node.setprunelock("keep", {"desc": "middle", "height": [300, 400], "sync": True}), {"success": True})
        result = node.pruneblockchain(500)
        after = self.blocks_on_disk(node)
        self.assert_pruned_below(after, result)
        for h in range(300, 401):
            assert h in after, h
        # Pruning by time: a time 7200 s after block 700's picks block 700 (times rise by 600 s every 100 blocks
        # in steps of one second per block, so use the block's own time).
        node.setprunelock("keep", {})
        t = node.getblockheader(self.hashes[700])["time"] + 7200
        result = node.pruneblockchain(t)
        self.assert_pruned_below(self.blocks_on_disk(node), result)
        # The last 288 blocks are always kept.
        result = node.pruneblockchain(CHAIN_LENGTH)
        after = self.blocks_on_disk(node)
        self.assert_pruned_below(after, result)
        assert result <= CHAIN_LENGTH - 288
        for h in range(CHAIN_LENGTH - 287, CHAIN_LENGTH + 1):
            assert h in after, h

        # Locks after a restart: the stored one stays, the temporary one does not.
        node.setprunelock("stored", {"desc": "s", "height": [10], "sync": True})
        node.setprunelock("temp", {"desc": "t", "height": [10, 20], "temporary": True})
        self.restart_node(0)
        assert_equal(node.listprunelocks(), {"prune_locks": [{"id": "stored", "desc": "s", "height": [10], "temporary": False}]})
        assert_equal(node.setprunelock("*", {}), {"success": True})
        assert_equal(node.listprunelocks(), {"prune_locks": []})

    def assert_pruned_below(self, on_disk, result):
        assert result >= 0
        assert all(h not in on_disk for h in range(1, result + 1)), result
        assert result + 1 in on_disk


if __name__ == "__main__":
    PruneBlockchainTest().main()
