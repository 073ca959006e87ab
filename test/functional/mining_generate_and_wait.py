#!/usr/bin/env python3
"""generateblock with transactions given as raw hex and as pool txids: the block keeps the order given,
a child placed before its parent is refused by the validity test and nothing is mined; and the tip
waits, each on its own connection, released by a new block and by a shutdown with the last tip."""

import threading

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.messages import CBlock, from_bytes
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

FEE = 20_000


class Waiter(threading.Thread):
    """One wait command on a connection of its own; keeps its answer or its exception."""

    def __init__(self, node, method, *args):
        super().__init__(daemon=True)
        self.proxy = node.get_rpc_proxy(timeout=120)
        self.method, self.args = method, args
        self.answer = self.error = None

    def run(self):
        try:
            self.answer = getattr(self.proxy, self.method)(*self.args)
        except Exception as e:  # reported by the main thread
            self.error = e


class GenerateAndWaitTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-mocktime=%d" % TIME_AFTER_TIP]]

    def run_test(self):
        node = self.nodes[0]
        self.check_generateblock_order(node)
        self.check_wait_released_by_block(node)
        self.check_wait_released_by_shutdown(node)

    def check_generateblock_order(self, node):
        coins = CoinSource(node)
        parent = spend([coins.coinbase()], FEE, outputs=2)
        child = spend(outputs_of(parent), FEE)
        height = node.getblockcount()
        tip = node.getbestblockhash()

        assert_raises_rpc_error(-25, "TestBlockValidity failed: bad-txns-inputs-missingorspent", node.generateblock,
                                "raw(51)", [child.serialize().hex(), parent.serialize().hex()])
        assert_equal(node.getbestblockhash(), tip)

        result = node.generateblock("raw(51)", [parent.serialize().hex(), child.serialize().hex()], False)
        block = from_bytes(CBlock, bytes.fromhex(result["hex"]))
        assert_equal([tx.txid_hex for tx in block.vtx[1:]], [parent.txid_hex, child.txid_hex])
        assert_equal(block.hash_hex, result["hash"])
        assert_equal(node.getbestblockhash(), tip)

        # A transaction of the pool named by txid, next to one given in full.
        lone = spend([coins.coinbase()], FEE)
        node.sendrawtransaction(lone.serialize().hex())
        mined = node.generateblock("raw(51)", [lone.txid_hex, parent.serialize().hex(), child.serialize().hex()])
        assert_equal(node.getblockcount(), height + 1)
        assert_equal(node.getblock(mined["hash"])["tx"][1:], [lone.txid_hex, parent.txid_hex, child.txid_hex])
        assert_equal(node.getrawmempool(), [])

    def start_wait(self, node, method, *args):
        waiter = Waiter(node, method, *args)
        waiter.start()
        wait_until(lambda: "ThreadRPCServer method=%s " % method in node.debug_log_path.read_text(errors="replace"),
                   what="%s started" % method)
        return waiter

    def check_wait_released_by_block(self, node):
        tip = node.getbestblockhash()
        waiter = self.start_wait(node, "waitfornewblock", 0, tip)
        new_tip = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        waiter.join(60)
        assert not waiter.is_alive() and waiter.error is None, waiter.error
        assert_equal(waiter.answer, {"hash": new_tip, "height": node.getblockcount()})

    def check_wait_released_by_shutdown(self, node):
        tip, height = node.getbestblockhash(), node.getblockcount()
        waiter = self.start_wait(node, "waitforblockheight", height + 100)
        node.stop()
        waiter.join(60)
        # A shutdown during the wait is no error: the call answers the last tip it knew.
        assert not waiter.is_alive() and waiter.error is None, waiter.error
        assert_equal(waiter.answer, {"hash": tip, "height": height})


if __name__ == "__main__":
    GenerateAndWaitTest().main()
