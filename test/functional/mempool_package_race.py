#!/usr/bin/env python3
"""submitpackage raced by other clients: while several clients submit parent-and-child packages, others mine
blocks that take them out of the pool. A package the pool accepted may be gone by the time its caller reads the
pool again, to check it or to broadcast it; the caller still gets the package's own answer, never an internal-bug
report or a broadcast failure. Bounded in time and seeded (--seed) so that a failing run can be repeated."""

import random
import threading
import time

from test_framework.authproxy import JSONRPCException
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import INTERNAL_BUG_TEXT
from test_framework.util import add_seed_option, assert_equal, race_seed

SUBMITTERS = 4
MINERS = 2
RACE_SECONDS = 20
SIDE_OUTPUT = 10_000


class MempoolPackageRaceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-rpcthreads=12", "-rpcworkqueue=64"]]

    def add_options(self, parser):
        add_seed_option(parser)

    def run_test(self):
        node = self.nodes[0]
        seed = race_seed(self.options, self.log)
        coins = CoinSource(node)
        starts = [coins.coinbase() for _ in range(SUBMITTERS)]
        deadline = time.monotonic() + RACE_SECONDS
        bugs = []
        accepted = [0] * SUBMITTERS
        refused = {}

        def record(e):
            # Neither an internal-bug report nor a broadcast failure is an answer for a package the pool
            # took: both come from reading the pool again after another client changed it.
            if INTERNAL_BUG_TEXT in e.message or "transaction broadcast failed" in e.message:
                bugs.append(e.message)
            else:
                refused[e.message[:40]] = refused.get(e.message[:40], 0) + 1

        def submitter(i):
            rnd = random.Random(seed * 100 + i)
            rpc = node.get_rpc_proxy()
            coin = starts[i]
            while time.monotonic() < deadline and not bugs:
                # The parent's small second output stays unspent, so a mined parent keeps an output in
                # the coins and a mined child does too.
                parent = spend([coin], rnd.randint(1_000, 5_000), extra_outputs=[(SIDE_OUTPUT, ANYONE_CAN_SPEND_SPK)])
                child = spend(outputs_of(parent)[:1], rnd.randint(1_000, 5_000))
                try:
                    result = rpc.submitpackage([parent.serialize().hex(), child.serialize().hex()])
                    if result["package_msg"] == "success":
                        accepted[i] += 1
                except JSONRPCException as e:
                    record(e)
                # Whatever the answer, the next package spends the child once the pool or the chain has it.
                if rpc.gettxout(child.txid_hex, 0, True) is not None:
                    coin = outputs_of(child)[0]
            rpc.close()

        def miner(i):
            rpc = node.get_rpc_proxy()
            while time.monotonic() < deadline and not bugs:
                try:
                    rpc.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
                except JSONRPCException as e:
                    record(e)
            rpc.close()

        threads = [threading.Thread(target=submitter, args=(i,)) for i in range(SUBMITTERS)]
        threads += [threading.Thread(target=miner, args=(i,)) for i in range(MINERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(RACE_SECONDS + 60)
            assert not t.is_alive(), "a client thread hung"
        self.log.info("packages accepted per client: %s; refusals: %s", accepted, refused)
        assert_equal(bugs, [])
        assert all(accepted), "a client never had a package accepted"
        # The node still answers; stopping it checks its log for internal-bug reports too.
        node.getrawmempool(True)


if __name__ == "__main__":
    MempoolPackageRaceTest().main()
