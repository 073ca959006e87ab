#!/usr/bin/env python3
"""A pool file of zero-fee version-3 parents first, as the node writes its own, then the children that pay for
them, far more pairs than a pool of one megabyte holds: so many parents that a loader of bounded memory lets most
of them go before their children come, and the children read first find their parents gone. The pool still fills
to within one pair of what its limit holds of these pairs (measured by submitting the same pairs one after the
other to the empty pool), whole pairs only: from a version-2 file at start-up with the children in their parents'
order, and through importmempool with the children reversed and shuffled."""

import os
import random
import struct

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.mempool_file import pool_file
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import CHAIN_DIR, assert_equal, wait_until

NOW = TIME_AFTER_TIP
# The smallest pool takes forty packages of the descendant limit.
SMALL = ["-mocktime=%d" % NOW, "-mempooltruc=enforce", "-limitdescendantsize=10", "-maxmempool=1"]
# Set aside with only their txids and places in the file, this many parents still take several times a
# megabyte, and far more than a thousand or so of them are let go before the first child is read.
PAIRS = 8_000
COUNT_LINE = "Imported mempool transactions from file: %d succeeded, %d failed, 0 expired, 0 already there"


def behind_a_key(version_one, key):
    """The version-1 file's records behind a key (version 2): every byte from offset 17 on XORed with the key
    byte of its offset."""
    head = struct.pack("<Q", 2) + bytes([8]) + key
    body = bytearray(version_one[8:])
    for i in range(len(body)):
        body[i] ^= key[(len(head) + i) % 8]
    return head + bytes(body)


class MempoolPersistParentsFirstTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [SMALL]

    def run_test(self):
        self.node = self.nodes[0]
        self.coins = CoinSource(self.node)
        self.pairs = self.make_pairs()
        self.best = self.best_fill()
        self.log.info("%d pairs, of which a pool of one megabyte holds %d" % (PAIRS, self.best))
        children = [child for _, child in self.pairs]
        self.check_start_up(children)
        shuffled = list(children)
        random.Random(7).shuffle(shuffled)
        for name, order in (("reversed", children[::-1]), ("shuffled", shuffled)):
            self.check_import(name, order)

    def make_pairs(self):
        """Zero-fee pairs whose children pay 1,000 quintars, spending confirmed outputs of one fan-out."""
        fan = spend([self.coins.coinbase()], 2_000_000, outputs=PAIRS)
        self.node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [fan.serialize().hex()])
        pairs = []
        for coin in outputs_of(fan):
            parent = spend([coin], 0, version=3)
            pairs.append((parent, spend(outputs_of(parent), 1_000, version=3)))
        return pairs

    def best_fill(self):
        """The most pairs the empty pool holds, taking them one after the other until it passes its limit and
        raises its floor; then an empty pool again."""
        node = self.node
        best = 0
        for parent, child in self.pairs:
            node.submitpackage([parent.serialize().hex(), child.serialize().hex()])
            best = max(best, len(node.getrawmempool()) // 2)
            info = node.getmempoolinfo()
            if info["mempoolminfee"] > info["minrelaytxfee"]:
                break
        assert best > 100, best
        self.restart_empty()
        return best

    def restart_empty(self):
        """The node restarted with an empty pool and its floor back at the relay fee."""
        self.stop_node(0)
        path = os.path.join(self.node.datadir, CHAIN_DIR, "mempool.dat")
        if os.path.exists(path):
            os.remove(path)
        self.start_node(0, SMALL)
        wait_until(lambda: self.node.getmempoolinfo()["loaded"], what="the pool file loaded")
        assert_equal(self.node.getmempoolinfo()["size"], 0)

    def records(self, children):
        return [(parent, NOW - 20) for parent, _ in self.pairs] + [(child, NOW - 10) for child in children]

    def check_filled(self, log_start):
        """Whole pairs only, to within one of the best, each record counted."""
        node = self.node
        held = set(node.getrawmempool())
        whole = [pair for pair in self.pairs if pair[0].txid_hex in held]
        assert all(child.txid_hex in held for _, child in whole)
        assert_equal(len(held), 2 * len(whole))
        assert len(whole) in (self.best, self.best - 1), (len(whole), self.best)
        with open(node.debug_log_path, "rb") as f:
            f.seek(log_start)
            text = f.read().decode(errors="replace")
        assert COUNT_LINE % (len(held), 2 * PAIRS - len(held)) in text

    def check_start_up(self, children):
        self.log.info("The node's own kind of file, version 2, children in their parents' order, at start-up")
        node = self.node
        self.stop_node(0)
        with open(os.path.join(node.datadir, CHAIN_DIR, "mempool.dat"), "wb") as f:
            f.write(behind_a_key(pool_file(self.records(children)), bytes([0x5a, 0xa5, 0x3c, 0xc3, 0x0f, 0xf0, 0x99, 0x66])))
        log_start = node.debug_log_path.stat().st_size
        self.start_node(0, SMALL)
        wait_until(lambda: node.getmempoolinfo()["loaded"], what="the pool file loaded")
        self.check_filled(log_start)

    def check_import(self, name, children):
        self.log.info("A version-1 file, children %s, through importmempool" % name)
        node = self.node
        self.restart_empty()
        path = os.path.join(node.datadir, "parents_first.dat")
        with open(path, "wb") as f:
            f.write(pool_file(self.records(children)))
        log_start = node.debug_log_path.stat().st_size
        assert_equal(node.importmempool(path, {"use_current_time": False}), {})
        self.check_filled(log_start)


if __name__ == "__main__":
    MempoolPersistParentsFirstTest().main()
