#!/usr/bin/env python3
"""An external miner written in Python: it takes getblocktemplate, builds its own coinbase, witness
commitment, merkle root and header of the template's version, grinds the nonce with its own header model
and hands the block to submitblock. Then proposals, long polling, submitheader, the request checks, and
a chain with version-2 (BLAKE2b) headers and the reduced-data limit until its expiry."""

import threading
import time

from test_framework.blocktools import (ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK, create_block, create_coinbase,
                                       solve)
from test_framework.messages import CTransaction, from_bytes, hash_from_hex
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_greater_than, assert_raises_rpc_error

GENESIS_TIME = 1758009600
FORK = 3
RDTS_EXPIRY = GENESIS_TIME + 200_000
SEGWIT = {"rules": ["segwit"]}


def block_from_template(tmpl, coinbase_value=None):
    """The block a miner builds from a template: coinbase with the height push paying the template's value,
    the template's transactions, the witness commitment, the merkle root and the header of its version."""
    height = tmpl["height"]
    coinbase = create_coinbase(height)
    coinbase.vout[0].nValue = tmpl["coinbasevalue"] if coinbase_value is None else coinbase_value
    txs = [from_bytes(CTransaction, bytes.fromhex(t["data"])) for t in tmpl["transactions"]]
    version = tmpl["version"]
    block = create_block(hash_from_hex(tmpl["previousblockhash"]), height, tmpl["curtime"], txs, coinbase,
                         v2=bool(version >> 31), version=version & 0x7fffffff, bits=int(tmpl["bits"], 16))
    assert_equal(block.vtx[0].vout[-1].scriptPubKey.hex(), tmpl["default_witness_commitment"])
    return block


class MiningTemplateTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        self.extra_args = [[], ["-testactivationheight=blake2b@%d" % FORK, "-rdtsexpiry=%d" % RDTS_EXPIRY,
                                "-mocktime=%d" % (GENESIS_TIME + 100_000)]]

    def setup_nodes(self):
        # The second node starts on its own fresh chain: the fork height lies below the cached chain.
        self.add_nodes(1, [self.extra_args[0]])
        self.setup_clean_chain = True
        self.add_nodes(1, [self.extra_args[1]])
        self.start_nodes()

    def run_test(self):
        self.node = self.nodes[0]
        self.check_python_miner()
        self.check_request_handling()
        self.check_proposals()
        self.check_long_poll()
        self.check_submitheader()
        self.check_weight_bound()
        self.check_blake2b_chain(self.nodes[1])

    def check_python_miner(self):
        node = self.node
        coins = CoinSource(node)
        parent = spend([coins.coinbase()], 30_000, outputs=2)
        child = spend(outputs_of(parent), 20_000)
        other = spend([coins.coinbase()], 10_000)
        for tx in (parent, child, other):
            node.sendrawtransaction(tx.serialize().hex())
        tmpl = node.getblocktemplate(SEGWIT)
        assert_equal(tmpl["height"], node.getblockcount() + 1)
        assert_equal(tmpl["previousblockhash"], node.getbestblockhash())
        assert_equal(tmpl["capabilities"], ["proposal"])
        assert_equal(tmpl["mutable"], ["time", "transactions", "prevblock"])
        assert_equal(tmpl["noncerange"], "00000000ffffffff")
        assert tmpl["rules"][:2] == ["csv", "!segwit"] and "!blake2b" not in tmpl["rules"]
        assert tmpl["curtime"] >= tmpl["mintime"]
        assert_equal((tmpl["sigoplimit"], tmpl["sizelimit"], tmpl["weightlimit"]), (80000, 4000000, 4000000))
        assert tmpl["version"] < 1 << 31
        by_txid = {t["txid"]: (n + 1, t) for n, t in enumerate(tmpl["transactions"])}
        assert_equal(set(by_txid), {parent.txid_hex, child.txid_hex, other.txid_hex})
        for tx, fee in ((parent, 30_000), (child, 20_000), (other, 10_000)):
            _, entry = by_txid[tx.txid_hex]
            assert_equal(entry["hash"], tx.wtxid_hex)
            assert_equal(entry["fee"], fee)
            assert_equal(entry["weight"], tx.weight())
            assert_equal(entry["data"], tx.serialize().hex())
        # The child spends both outputs of its parent: the parent's index twice.
        parent_index = by_txid[parent.txid_hex][0]
        assert_equal(by_txid[child.txid_hex][1]["depends"], [parent_index, parent_index])
        assert_equal(by_txid[other.txid_hex][1]["depends"], [])
        subsidy = create_coinbase(tmpl["height"]).vout[0].nValue
        assert_equal(tmpl["coinbasevalue"], subsidy + 60_000)
        assert_equal(tmpl["longpollid"], tmpl["previousblockhash"] + tmpl["longpollid"][64:])

        block = solve(block_from_template(tmpl))
        assert_equal(node.submitblock(block.serialize().hex()), None)
        assert_equal(node.getbestblockhash(), block.hash_hex)
        assert_equal(node.getrawmempool(), [])
        assert_equal(node.submitblock(block.serialize().hex()), "duplicate")
        assert_equal(node.submitblock(block.serialize().hex(), "ignored"), "duplicate")
        self.mined = block
        self.coins = coins

    def check_request_handling(self):
        node = self.node
        for request, code, text in (
            ({}, -8, "getblocktemplate must be called with the segwit rule set"),
            ({"rules": "segwit"}, -8, "getblocktemplate must be called with the segwit rule set"),
            ({"rules": [1]}, -3, None),
            ({"rules": ["segwit"], "mode": 5}, -8, "Invalid mode"),
            ({"rules": ["segwit"], "mode": "other"}, -8, "Invalid mode"),
            ({"rules": ["segwit"], "minfeerate": -1}, -3, "Amount out of range"),
            ({"rules": ["segwit"], "blockmaxweight": -1}, -1, "JSON integer out of range"),
            ({"rules": ["segwit"], "blockmaxweight": "1"}, -3, None),
            ({"rules": ["segwit"], "blockreservedweight": 1000}, -8, "blockreservedweight"),
            ({"rules": ["segwit"], "blockreservedweight": 4000001}, -8, "blockreservedweight"),
            ({"rules": ["segwit"], "blockreservedsize": 4000001}, -8, "blockreservedsize"),
            ({"rules": ["segwit"], "blockreservedsigops": 80001}, -8, "blockreservedsigops"),
            ({"rules": ["segwit"], "longpollid": "00" * 31}, -8, "longpollid must be of length 64"),
            ({"mode": "proposal"}, -3, "Missing data String key for proposal"),
            ({"mode": "proposal", "data": "zz"}, -22, "Block decode failed"),
        ):
            assert_raises_rpc_error(code, text, node.getblocktemplate, request)
        for limits in ({"blockreservedweight": 2000}, {"blockreservedweight": 4000000}, {"blockreservedsigops": 80000},
                       {"blockreservedsize": 4000000}, {"mode": "template"}, {"mode": None}, {"minfeerate": 1}):
            request = dict(SEGWIT, **limits)
            assert_equal(node.getblocktemplate(request)["height"], node.getblockcount() + 1)
        # The shared template stays for five seconds after a pool change; other options bypass it.
        now = int(time.time())
        node.setmocktime(now)
        node.getblocktemplate(SEGWIT)
        tx = spend([self.coins.coinbase()], 10_000)
        node.sendrawtransaction(tx.serialize().hex())
        assert_equal(node.getblocktemplate(SEGWIT)["transactions"], [])
        skipping = dict(SEGWIT, capabilities=["skip_validity_test"])
        assert_equal(node.getblocktemplate(skipping)["transactions"], [])
        assert_equal([t["txid"] for t in node.getblocktemplate(dict(SEGWIT, blockmaxweight=3_000_000))["transactions"]],
                     [tx.txid_hex])
        node.setmocktime(now + 5)
        assert_equal(node.getblocktemplate(SEGWIT)["transactions"], [])
        node.setmocktime(now + 6)
        # Stale now: a request that skips the validity test gets a template of its own.
        assert_equal([t["txid"] for t in node.getblocktemplate(skipping)["transactions"]], [tx.txid_hex])
        assert_equal([t["txid"] for t in node.getblocktemplate(SEGWIT)["transactions"]], [tx.txid_hex])
        node.setmocktime(0)
        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)

    def check_proposals(self):
        node = self.node
        propose = lambda block: node.getblocktemplate({"mode": "proposal", "data": block.serialize().hex()})
        assert_equal(propose(self.mined), "duplicate")
        tmpl = node.getblocktemplate(SEGWIT)
        assert_equal(propose(block_from_template(tmpl)), None)
        old = block_from_template(tmpl)
        old.hashPrevBlock = hash_from_hex(node.getblockhash(node.getblockcount() - 1))
        assert_equal(propose(old), "inconclusive-not-best-prevblk")
        greedy = block_from_template(tmpl, coinbase_value=tmpl["coinbasevalue"] + 1)
        assert_equal(propose(greedy), "bad-cb-amount")
        assert_equal(node.submitblock(solve(greedy).serialize().hex()), "bad-cb-amount")
        assert_raises_rpc_error(-22, "Block decode failed", node.submitblock, "0")

    def check_long_poll(self):
        node = self.node
        tmpl = node.getblocktemplate(SEGWIT)
        result = {}

        def poll():
            client = node.get_rpc_proxy(timeout=120)
            result["tmpl"] = client.getblocktemplate(dict(SEGWIT, longpollid=tmpl["longpollid"]))

        thread = threading.Thread(target=poll)
        thread.start()
        thread.join(1)
        assert thread.is_alive(), "the long poll returned without a new block"
        new_hash = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        thread.join(90)
        assert not thread.is_alive()
        assert_equal(result["tmpl"]["previousblockhash"], new_hash)
        # A long-poll id that is not text watches the current tip and returns once the pool moved on
        # (here the tip already differs from nothing, so it answers at once for a stale id).
        old_id = tmpl["longpollid"]
        assert_equal(node.getblocktemplate(dict(SEGWIT, longpollid=old_id))["previousblockhash"], new_hash)

    def check_submitheader(self):
        node = self.node
        tmpl = node.getblocktemplate(SEGWIT)
        block = solve(block_from_template(tmpl))
        header_hex = block.serialize()[:80].hex()
        orphan = block_from_template(tmpl)
        orphan.hashPrevBlock = bytes(range(32))
        assert_raises_rpc_error(-25, "Must submit previous header (%s) first" % bytes(range(32))[::-1].hex(),
                                node.submitheader, orphan.serialize()[:80].hex())
        assert_raises_rpc_error(-22, "Block header decode failed", node.submitheader, "00")
        assert_equal(node.submitheader(header_hex), None)
        tips = {t["hash"]: t for t in node.getchaintips()}
        assert_equal(tips[block.hash_hex]["status"], "headers-only")
        assert_equal(node.submitblock(block.serialize().hex()), None)
        assert_equal(node.getbestblockhash(), block.hash_hex)

    def check_weight_bound(self):
        # With -blockmaxweight=5000 the default reserve of 8000 lifts the node's own maximum to 8000, which
        # the reserve fills. A request lowering the reserve to 2000 still gets at most 5000 in all.
        node = self.node
        self.restart_node(0, ["-blockmaxweight=5000"])
        txs = [spend([self.coins.coinbase()], 10_000) for _ in range(20)]
        # More than the 6000 a maximum clamped up to the default reserve would leave room for.
        for tx in txs:
            node.sendrawtransaction(tx.serialize().hex())
        assert_greater_than(sum(tx.weight() for tx in txs), 8000 - 2000)
        assert_equal(node.getblocktemplate(SEGWIT)["transactions"], [])
        tmpl = node.getblocktemplate(dict(SEGWIT, blockreservedweight=2000))
        chosen = sum(t["weight"] for t in tmpl["transactions"])
        assert 0 < chosen <= 5000 - 2000, chosen
        # A request naming a higher maximum gets it, from the same reserve.
        tmpl = node.getblocktemplate(dict(SEGWIT, blockreservedweight=2000, blockmaxweight=8000))
        assert_greater_than(sum(t["weight"] for t in tmpl["transactions"]), 5000 - 2000)
        self.restart_node(0)

    def check_blake2b_chain(self, node):
        node.generatetoaddress(FORK - 1, ANYONE_CAN_SPEND_ADDRESS)
        assert_raises_rpc_error(-8, "Support for 'blake2b' rule requires explicit client support",
                                node.getblocktemplate, SEGWIT)
        rules = {"rules": ["segwit", "blake2b"]}
        for _ in range(2):
            tmpl = node.getblocktemplate(rules)
            assert tmpl["version"] >= 1 << 31
            assert_equal(tmpl["rules"][-1], "reduced_data")
            assert "!blake2b" in tmpl["rules"]
            assert_equal(tmpl["weightlimit"], 800000)
            block = solve(block_from_template(tmpl))
            assert block.is_v2 and len(block.serialize()) > 164
            assert_equal(node.submitblock(block.serialize().hex()), None)
            assert_equal(node.getbestblockhash(), block.hash_hex)
            assert_equal(node.getblockheader(block.hash_hex, False), block.serialize()[:164].hex())
        # Past the expiry of the reduced-data rule (by the median time) the full weight returns.
        node.setmocktime(RDTS_EXPIRY + 100_000)
        node.generatetoaddress(12, ANYONE_CAN_SPEND_ADDRESS)
        tmpl = node.getblocktemplate(rules)
        assert "reduced_data" not in tmpl["rules"]
        assert_equal(tmpl["weightlimit"], 4000000)
        block = solve(block_from_template(tmpl))
        assert_equal(node.submitblock(block.serialize().hex()), None)
        assert_equal(node.getbestblockhash(), block.hash_hex)


if __name__ == "__main__":
    MiningTemplateTest().main()
