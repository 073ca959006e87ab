#!/usr/bin/env python3
"""Block filters and filter scans on the cached chain with -blockfilterindex: every filter and filter header
equal to the BIP 158 model's over blocks the test decodes itself, scanblocks finding the blocks that Python
finds (with and without the false-positive check), getdescriptoractivity equal to Python's walk of the same
blocks, and the refusals of the three commands (a block off the active chain among them)."""

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK, spend_anyone_can_spend
from test_framework.messages import COIN, CBlock, COutPoint, from_bytes, hash_hex
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

gcs = load("gen_block_filter")
descriptor_checksum = load("descriptor_checksum")

WATCHED = bytes([0x51] * 25)


def with_checksum(desc):
    return desc + "#" + descriptor_checksum.checksum(desc)


class BlockFiltersTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-blockfilterindex"]]

    def run_test(self):
        node = self.nodes[0]
        self.coins = {}
        self.blocks = []
        for height in range(node.getblockcount() + 1):
            self.decode(node, node.getblockhash(height))
        # Pay the watched script, then spend that output again into it and into another script.
        mature = sorted((c[0], k) for k, c in self.coins.items() if c[0] > 0)[:2]
        pay = spend_anyone_can_spend([COutPoint(*k) for _, k in mature],
                                     [(self.coins[mature[0][1]][1] + self.coins[mature[1][1]][1] - 10_000, WATCHED)])
        self.mine(node, [pay])
        # A second block pays the watched script twice.
        third = sorted((c[0], k) for k, c in self.coins.items() if c[0] > 0 and c[2] == ANYONE_CAN_SPEND_SPK and c[1] > 2 * COIN)[0][1]
        twice = spend_anyone_can_spend([COutPoint(*third)], [(1 * COIN, WATCHED), (self.coins[third][1] - 2 * COIN, WATCHED)])
        self.mine(node, [twice])
        wait_until(lambda: node.getindexinfo()["basic block filter index"]["synced"], what="filter index sync")

        self.check_filters(node)
        self.check_scanblocks(node)
        self.check_activity(node, pay, twice)

    def decode(self, node, block_hash):
        block = from_bytes(CBlock, bytes.fromhex(node.getblock(block_hash, 0)))
        height = len(self.blocks)
        spent_scripts = []
        for tx in block.vtx:
            if not tx.is_coinbase():
                for txin in tx.vin:
                    spent_scripts.append(self.coins.pop((txin.prevout.hash, txin.prevout.n))[2])
            for n, out in enumerate(tx.vout):
                if height > 0 and not (out.scriptPubKey and out.scriptPubKey[0] == 0x6a):
                    self.coins[(tx.txid, n)] = (height, out.nValue, out.scriptPubKey)
        self.blocks.append((block_hash, block, spent_scripts))

    def mine(self, node, txs):
        block_hash = node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [tx.serialize().hex() for tx in txs])["hash"]
        self.decode(node, block_hash)

    def model_filter(self, block, spent_scripts):
        key = block.hash()
        k0 = int.from_bytes(key[0:8], "little")
        k1 = int.from_bytes(key[8:16], "little")
        outputs = [[out.scriptPubKey for out in tx.vout] for tx in block.vtx]
        return gcs.gcs_encode(k0, k1, sorted(gcs.elements(outputs, spent_scripts, False)))

    def check_filters(self, node):
        header = bytes(32)
        self.matches = []
        for block_hash, block, spent in self.blocks:
            encoded = self.model_filter(block, spent)
            header = gcs.dsha(gcs.dsha(encoded) + header)
            got = node.getblockfilter(block_hash)
            assert_equal(got, {"filter": encoded.hex(), "header": header[::-1].hex()})
        assert_equal(node.getblockfilter(self.blocks[5][0], "basic"), node.getblockfilter(self.blocks[5][0]))
        assert_raises_rpc_error(-5, "Unknown filtertype", node.getblockfilter, self.blocks[5][0], "Basic")
        assert_raises_rpc_error(-5, "Block not found", node.getblockfilter, "33" * 32)

    def python_matches(self, scripts, first, last):
        found = []
        for height in range(first, last + 1):
            block_hash, block, spent = self.blocks[height]
            outputs = {out.scriptPubKey for tx in block.vtx for out in tx.vout}
            if outputs & scripts or set(spent) & scripts:
                found.append(block_hash)
        return found

    def check_scanblocks(self, node):
        tip = len(self.blocks) - 1
        desc = with_checksum("raw(%s)" % WATCHED.hex())
        exact = node.scanblocks("start", [desc], 0, None, "basic", {"filter_false_positives": True})
        assert_equal(exact, {"from_height": 0, "to_height": tip, "relevant_blocks": self.python_matches({WATCHED}, 0, tip),
                             "completed": True})
        loose = node.scanblocks("start", [desc])
        # Without the check the filters may add false positives, never lose a block.
        assert set(exact["relevant_blocks"]) <= set(loose["relevant_blocks"])
        assert_equal(loose["completed"], True)
        every = node.scanblocks("start", ["addr(%s)" % ANYONE_CAN_SPEND_ADDRESS], 100, 200, "basic",
                                {"filter_false_positives": True})
        assert_equal(every["relevant_blocks"], self.python_matches({ANYONE_CAN_SPEND_SPK}, 100, 200))
        one = node.scanblocks("start", [desc], tip, tip)
        assert_equal((one["from_height"], one["to_height"], one["completed"]), (tip, tip, True))
        assert_equal(node.scanblocks("start", [])["relevant_blocks"], [])
        assert_equal(node.scanblocks("status"), None)
        assert_equal(node.scanblocks("abort"), False)
        assert_raises_rpc_error(-1, "Invalid start_height", node.scanblocks, "start", [desc], tip + 1)
        assert_raises_rpc_error(-1, "Invalid stop_height", node.scanblocks, "start", [desc], 10, 9)
        assert_raises_rpc_error(-5, "Unknown filtertype", node.scanblocks, "start", [desc], 0, 10, "Basic")
        assert_raises_rpc_error(-8, "Invalid action 'begin'", node.scanblocks, "begin")
        # A failed start left no reservation behind.
        assert_equal(node.scanblocks("start", [desc], 0, 1)["completed"], True)

    def check_activity(self, node, pay, twice):
        pay_block, twice_block = self.blocks[-2], self.blocks[-1]
        desc = with_checksum("raw(%s)" % WATCHED.hex())
        got = node.getdescriptoractivity([twice_block[0], pay_block[0], twice_block[0]], [desc], False)["activity"]
        expected = []
        for height in (len(self.blocks) - 2, len(self.blocks) - 1):
            block_hash, block, _ = self.blocks[height]
            for tx in block.vtx:
                for n, out in enumerate(tx.vout):
                    if out.scriptPubKey == WATCHED:
                        expected.append(("receive", out.nValue, block_hash, height, tx.txid_hex, n))
        assert_equal([(e["type"], int(e["amount"] * COIN), e["blockhash"], e["height"], e["txid"], e["vout"])
                      for e in got], expected)
        assert_equal(got[0]["output_spk"]["hex"], WATCHED.hex())
        # The spends of the anyone-can-spend coins by these blocks.
        spends = node.getdescriptoractivity([pay_block[0]], ["addr(%s)" % ANYONE_CAN_SPEND_ADDRESS], False)["activity"]
        spend_events = [e for e in spends if e["type"] == "spend"]
        assert_equal([(e["spend_txid"], e["spend_vin"], e["prevout_txid"], e["prevout_vout"]) for e in spend_events],
                     [(pay.txid_hex, i, hash_hex(txin.prevout.hash), txin.prevout.n) for i, txin in enumerate(pay.vin)])
        assert_equal(node.getdescriptoractivity([], [desc], False), {"activity": []})
        assert_equal(node.getdescriptoractivity([], [desc]), {"activity": []})
        assert_raises_rpc_error(-5, "Block not found", node.getdescriptoractivity, ["44" * 32], [desc])
        # A block the node knows but that left the active chain.
        stale = twice_block[0]
        node.invalidateblock(stale)
        error = assert_raises_rpc_error(-8, None, node.getdescriptoractivity, [pay_block[0], stale], [desc], False)
        assert_equal(error.message, "Block is not in main chain")
        node.reconsiderblock(stale)
        assert_equal(node.getbestblockhash(), stale)


if __name__ == "__main__":
    BlockFiltersTest().main()
