#!/usr/bin/env python3
"""What a pool file brings back of transactions that enter only with their relatives, under enforced TRUC
rules: zero-fee parents written after the children that pay for them, or before them, come back with their
own entry times, from an imported file and from the node's own file over a restart; a zero-fee parent left in
the pool after its child was replaced lies below the relay floor and is not brought back. Two imports of one
file at once bring each transaction back once, each counting what the other added as already there; a file cut
short keeps what entered before the cut. A file of zero-fee pairs far larger than a pool of one megabyte fills
it with whole pairs, parents written first as a node writes them or children first, also while an import of
the same file cut short fails beside it, and also behind thousands of zero-fee parents that no child pays for."""

import os
import re

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.mempool_file import load_summary, pool_file
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import CHAIN_DIR, assert_equal, assert_raises_rpc_error, run_at_once, wait_until

FEE = 50_000
NOW = TIME_AFTER_TIP
ARGS = ["-mocktime=%d" % NOW, "-mempooltruc=enforce"]


class MempoolPersistPackagesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [ARGS]

    def run_test(self):
        self.node = self.nodes[0]
        self.coins = CoinSource(self.node)
        self.check_file_orders()
        self.check_two_imports_at_once()
        self.check_file_cut_short()
        self.check_parent_left_by_a_replaced_child()
        self.check_small_pool()

    def zero_fee_pair(self):
        """A zero-fee version-3 parent and the child paying for both: neither enters alone."""
        parent = spend([self.coins.coinbase()], 0, version=3)
        return parent, spend(outputs_of(parent), FEE, version=3)

    def check_file_orders(self):
        node = self.node
        pairs = [self.zero_fee_pair() for _ in range(3)]
        # Two pairs each written child first, one parent first; every parent older than its child.
        records = [(pairs[0][1], NOW - 100), (pairs[0][0], NOW - 300),
                   (pairs[1][1], NOW - 100), (pairs[1][0], NOW - 300),
                   (pairs[2][0], NOW - 300), (pairs[2][1], NOW - 100)]
        path = os.path.join(node.datadir, "orders.dat")
        with open(path, "wb") as f:
            f.write(pool_file(records))
        with node.assert_debug_log([load_summary(6, 0)]):
            assert_equal(node.importmempool(path, {"use_current_time": False}), {})
        assert_equal({tx.txid_hex: node.getmempoolentry(tx.txid_hex)["time"] for tx in node_txs(node, records)},
                     {tx.txid_hex: time for tx, time in records})

    def check_two_imports_at_once(self):
        node = self.node
        pairs = [self.zero_fee_pair() for _ in range(10)]
        lone = spend([self.coins.coinbase()], 0, version=3)
        records = [(tx, NOW - 10) for parent, child in pairs for tx in (child, parent)] + [(lone, NOW - 10)]
        path = os.path.join(node.datadir, "twice.dat")
        with open(path, "wb") as f:
            f.write(pool_file(records))
        start = node.debug_log_path.stat().st_size
        clients = [node.get_rpc_proxy() for _ in range(2)]
        answers = run_at_once([lambda c=c: c.importmempool(path, {"use_current_time": False}) for c in clients])
        assert_equal(answers, [{}, {}])
        held = set(node.getrawmempool())
        assert all(tx.txid_hex in held for pair in pairs for tx in pair) and lone.txid_hex not in held
        with open(node.debug_log_path, "rb") as f:
            f.seek(start)
            text = f.read().decode(errors="replace")
        counts = [tuple(map(int, m)) for m in re.findall(
            r"Imported mempool transactions from file: (\d+) succeeded, (\d+) failed, (\d+) expired, (\d+) already there", text)]
        assert_equal(len(counts), 2)
        # Each import: the twenty transactions of the pairs added or found there, the lone parent failed.
        for succeeded, failed, expired, there in counts:
            assert_equal((succeeded + there, failed, expired), (20, 1, 0))
        assert_equal(sum(c[0] for c in counts), 20)

    def check_file_cut_short(self):
        """A child written first waits for its parent; the file ends inside the record after the pair."""
        node = self.node
        parent, child = self.zero_fee_pair()
        after = spend([self.coins.coinbase()], FEE)
        data = pool_file([(child, NOW - 5), (parent, NOW - 5), (after, NOW - 5)])
        cut = len(pool_file([(child, NOW - 5), (parent, NOW - 5)])) - 2 + len(after.serialize()) // 2
        path = os.path.join(node.datadir, "cut.dat")
        with open(path, "wb") as f:
            f.write(data[:cut])
        with node.assert_debug_log(["Failed to deserialize mempool data on file: "]):
            assert_raises_rpc_error(-1, "Unable to import mempool file, see debug log for details.", node.importmempool, path)
        held = set(node.getrawmempool())
        assert parent.txid_hex in held and child.txid_hex in held and after.txid_hex not in held

    def check_parent_left_by_a_replaced_child(self):
        """The child also spends a coin of its own; its replacement spends only that coin. The zero-fee
        parent stays in the pool with nothing paying for it, below the relay floor: the restart does not
        bring it back, while every other transaction of the node's own file, the pairs of the import
        among them, comes back at its entry time."""
        node = self.node
        parent = spend([self.coins.coinbase()], 0, version=3)
        other = self.coins.coinbase()
        child = spend(outputs_of(parent) + [other], FEE, version=3)
        assert_equal(node.submitpackage([parent.serialize().hex(), child.serialize().hex()])["package_msg"], "success")
        replacement = spend([other], 4 * FEE, version=3)
        node.sendrawtransaction(replacement.serialize().hex())
        pool = sorted(node.getrawmempool())
        assert parent.txid_hex in pool and replacement.txid_hex in pool and child.txid_hex not in pool
        times = {txid: node.getmempoolentry(txid)["time"] for txid in pool if txid != parent.txid_hex}
        assert_equal(node.savemempool(), {"filename": os.path.join(node.datadir, CHAIN_DIR, "mempool.dat")})
        with node.assert_debug_log([load_summary(len(times), 1)]):
            self.restart_node(0, ARGS)
            wait_until(lambda: node.getmempoolinfo()["loaded"], what="the pool file loaded")
        assert_equal(sorted(node.getrawmempool()), sorted(times))
        assert_equal({txid: node.getmempoolentry(txid)["time"] for txid in times}, times)


    def small_pool_pairs(self, count):
        """Zero-fee pairs whose children pay 1,000 quintars, spending confirmed outputs of one fan-out."""
        fan = spend([self.coins.coinbase()], 200_000, outputs=count)
        self.node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [fan.serialize().hex()])
        pairs = []
        for coin in outputs_of(fan):
            parent = spend([coin], 0, version=3)
            pairs.append((parent, spend(outputs_of(parent), 1_000, version=3)))
        return pairs

    def check_filled(self, pairs, counts, exact=True, others=0):
        """The pool reached its limit (it pushed out what passed it and raised its floor), holds only whole
        pairs of the file, and the count line counts every record (`others` beside the pairs' records): with
        `exact`, what entered as well."""
        node = self.node
        info = node.getmempoolinfo()
        assert info["usage"] <= info["maxmempool"], info
        assert info["mempoolminfee"] > info["minrelaytxfee"], info
        held = set(node.getrawmempool())
        whole = [pair for pair in pairs if pair[0].txid_hex in held]
        assert all(child.txid_hex in held for _, child in whole)
        assert_equal(len(held), 2 * len(whole))
        assert len(whole) > 100, len(whole)
        succeeded, failed, expired, there = counts
        assert_equal((succeeded + failed + there, expired), (2 * len(pairs) + others, 0))
        if exact:
            # What the pool holds: a pair pushed out by a later one counts as failed.
            assert_equal(succeeded, len(held))
            assert_equal(there, 0)

    def check_small_pool(self):
        """1,500 pairs (3,000 records) in a pool of one megabyte, which holds a few hundred of them: the parents
        the loader keeps back for their children alone would pass the limit."""
        node = self.node
        # The smallest pool takes forty packages of the descendant limit.
        self.restart_node(0, ARGS + ["-limitdescendantsize=10", "-maxmempool=1"])
        wait_until(lambda: node.getmempoolinfo()["loaded"], what="the pool file loaded")
        now = NOW
        for name in ("parents first", "children first", "parents nothing pays for first"):
            self.log.info("A file far larger than a small pool fills it, %s" % name)
            node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
            pairs = self.small_pool_pairs(1_500)
            # The last fill raised the pool's floor: two days after the last block it has fallen back.
            now += 2 * 24 * 3600
            node.setmocktime(now)
            assert_equal(node.getmempoolinfo()["mempoolminfee"], node.getmempoolinfo()["minrelaytxfee"])
            first, second = (1, 0) if name == "children first" else (0, 1)
            records = [(pair[first], now - 10) for pair in pairs] + [(pair[second], now - 10) for pair in pairs]
            lone = []
            if name == "parents nothing pays for first":
                # More than the pool may keep back, whole or set aside; then each parent just before its child.
                lone = [parent for parent, _ in self.small_pool_pairs(6_000)]
                records = [(parent, now - 10) for parent in lone] + [(tx, now - 10) for pair in pairs for tx in pair]
            path = os.path.join(node.datadir, "small_pool.dat")
            data = pool_file(records)
            with open(path, "wb") as f:
                f.write(data)
            if name != "children first":
                start = node.debug_log_path.stat().st_size
                assert_equal(node.importmempool(path, {"use_current_time": False}), {})
                self.check_filled(pairs, self.count_lines(start)[0], others=len(lone))
                continue
            # Beside an import of the same file cut inside a record two thirds in.
            cut_path = os.path.join(node.datadir, "small_pool_cut.dat")
            with open(cut_path, "wb") as f:
                f.write(data[:len(data) * 2 // 3])
            start = node.debug_log_path.stat().st_size
            clients = [node.get_rpc_proxy() for _ in range(2)]
            answers = run_at_once([lambda: clients[0].importmempool(path, {"use_current_time": False}),
                                   lambda: clients[1].importmempool(cut_path, {"use_current_time": False})])
            assert_equal(answers[0], {})
            assert_equal(answers[1].error["message"], "Unable to import mempool file, see debug log for details.")
            with open(node.debug_log_path, "rb") as f:
                f.seek(start)
                assert "Failed to deserialize mempool data on file: " in f.read().decode(errors="replace")
            # The whole file's load counts every record; the cut one logs no count line.
            counts = self.count_lines(start)
            assert_equal(len(counts), 1)
            # What the cut load added first, the whole one found there, or refused once the pool was full.
            self.check_filled(pairs, counts[0], exact=False)

    def count_lines(self, start):
        """The figures of the count lines logged since `start`."""
        with open(self.node.debug_log_path, "rb") as f:
            f.seek(start)
            text = f.read().decode(errors="replace")
        return [tuple(map(int, m)) for m in re.findall(
            r"Imported mempool transactions from file: (\d+) succeeded, (\d+) failed, (\d+) expired, (\d+) already there", text)]


def node_txs(node, records):
    """The transactions of the records that the node's pool holds."""
    held = set(node.getrawmempool())
    return [tx for tx, _ in records if tx.txid_hex in held]


if __name__ == "__main__":
    MempoolPersistPackagesTest().main()
