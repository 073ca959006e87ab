#!/usr/bin/env python3
"""gettxoutsetinfo raced by cache resizes: a loadtxoutset of a snapshot below the node's own tip resizes the
coins database twice (shrinking it for the snapshot chain state, then giving the memory back) before it is
refused, while walks of the set run without the main lock. Four clients loop gettxoutsetinfo muhash without
the index while a fifth loads the snapshot again and again: the node stays up, every load is refused with
the same error, and every walk answers the statistics of the unchanged tip, as Python derives them from the
blocks it decodes."""

import decimal
import threading
import time

from test_framework import cache
from test_framework.authproxy import JSONRPCException
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal

utxo_digest = load("utxo_digest")

# The highest regtest snapshot entry of the chain parameters (where "rollback" goes): block 299 of the cached chain.
SNAPSHOT_HEIGHT = 299
RACE_SECONDS = 5
WALKERS = 4
REFUSAL = "Unable to load UTXO snapshot: Population failed: Work does not exceed active chainstate."
# What a walk of the set tells that no flush or resize may change while the tip stays.
FIELDS = ("height", "bestblock", "txouts", "transactions", "bogosize", "muhash", "total_amount")


def walk_of_set(rpc):
    info = rpc.gettxoutsetinfo("muhash", None, False)
    return {key: info[key] for key in FIELDS}


class UtxoStatsResizeRaceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-rpcthreads=8"]]

    def run_test(self):
        node = self.nodes[0]
        tip = node.getbestblockhash()
        dumped = node.dumptxoutset("pinned.dat", "rollback")
        assert_equal(dumped["base_height"], SNAPSHOT_HEIGHT)
        assert_equal(node.getbestblockhash(), tip)
        snapshot = str(node.chain_dir / "pinned.dat")
        height = node.getblockcount()
        coins = cache.coins_at(node, height)
        expected = {
            "height": height,
            "bestblock": tip,
            "txouts": len(coins),
            "transactions": len({c[0] for c in coins}),
            "bogosize": sum(50 + len(c[5]) for c in coins),
            "muhash": utxo_digest.muhash_digest(coins),
            "total_amount": decimal.Decimal(sum(c[4] for c in coins)) / 100_000_000,
        }
        assert_equal(walk_of_set(node), expected)

        deadline = time.monotonic() + RACE_SECONDS
        faults = []
        walks = []
        loads = []

        def walk():
            rpc = node.get_rpc_proxy()
            try:
                while (time.monotonic() < deadline or not loads) and not faults:
                    answer = walk_of_set(rpc)
                    if answer != expected:
                        faults.append("walk answered %r" % answer)
                    walks.append(answer["height"])
            except Exception as e:
                faults.append("walk: %r" % e)
            finally:
                rpc.close()

        def load():
            rpc = node.get_rpc_proxy()
            try:
                while time.monotonic() < deadline and not faults:
                    try:
                        rpc.loadtxoutset(snapshot)
                        faults.append("a snapshot below the tip was loaded")
                    except JSONRPCException as e:
                        if REFUSAL not in e.message:
                            faults.append("load refused with %r" % e.message)
                        loads.append(e.message)
            except Exception as e:
                faults.append("load: %r" % e)
            finally:
                rpc.close()

        threads = [threading.Thread(target=walk) for _ in range(WALKERS)] + [threading.Thread(target=load)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(RACE_SECONDS + 120)
            assert not t.is_alive(), "a client thread hung"
        self.log.info("%d walks, %d refused loads", len(walks), len(loads))
        assert_equal(faults, [])
        assert loads and walks, "the race did not run"

        # Still up, on the same tip, with the one chain state.
        assert_equal(node.getbestblockhash(), tip)
        assert_equal(len(node.getchainstates()["chainstates"]), 1)
        assert_equal(walk_of_set(node), expected)


if __name__ == "__main__":
    UtxoStatsResizeRaceTest().main()
